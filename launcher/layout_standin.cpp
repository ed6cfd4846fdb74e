// STAND-IN: the launcher frame is not built yet, so a skin has no theme to
// be laid over. Weak, so the frame's own definition replaces it; delete
// this file then.
#include "launcher/kxl_theme.h"

namespace kxl {

__attribute__((weak)) void apply_skin_theme() {}

}  // namespace kxl
