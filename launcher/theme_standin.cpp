// STAND-IN: the widgets and their theme are not built yet, so there is no
// theme to rebuild. Weak, so the theme's own definition replaces it; delete
// this file then.
#include "launcher/kxl_theme.h"

namespace kxl {

__attribute__((weak)) void apply_theme(const TitleLayer&, float) {}

}  // namespace kxl
