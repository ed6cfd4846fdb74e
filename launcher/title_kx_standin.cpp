// STAND-IN: the title descriptor is not built yet. This one carries the
// title's id, names and accents only: no serial, no capability surface (so
// every capability keeps the table's default), no features, controllers or
// credits, and no art extraction or hero. Weak, so the title's own
// descriptor replaces it; delete this file then.
#include "launcher/kxl_title.h"

namespace kxl {

__attribute__((weak)) const TitleLayer& active_title() {
  static const TitleLayer kKX = {
      "kx", "KX: Zephrun", "Native PC recompilation \xC2\xB7 SLUS-09999", nullptr, {255, 92, 54}, {120, 92, 255},
  };
  return kKX;
}

}  // namespace kxl
