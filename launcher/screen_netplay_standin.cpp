// STAND-IN: the Netplay screen is not built yet; it draws only its title.
// Weak, so the screen's own definition replaces it; delete this file then.
#include "launcher/kxl_app.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_widgets.h"

namespace kxl {

__attribute__((weak)) void App::draw_netplay() { screen_title(tr("Netplay")); }

}  // namespace kxl
