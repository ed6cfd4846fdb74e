// STAND-IN: the Graphics, Mods and Controls screens are not built yet; each
// draws only its title. Weak, so the screens' own definitions replace
// these; delete this file then.
#include "launcher/kxl_app.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_widgets.h"

namespace kxl {

__attribute__((weak)) void App::draw_graphics() { screen_title(tr("Graphics")); }

__attribute__((weak)) void App::draw_mods() { screen_title(tr("Mods")); }

__attribute__((weak)) void App::draw_controls() { screen_title(tr("Controls")); }

}  // namespace kxl
