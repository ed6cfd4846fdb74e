// STAND-IN: the disc auto-scan and the disc-derived title art are not built
// yet: the launcher starts with the disc it was given or remembered, and
// the skin takes no art from the disc. Weak, so their own definitions
// replace these; delete this file then.
#include "launcher/kxl_app.h"

namespace kxl {

__attribute__((weak)) void App::autoscan_disc() {}

__attribute__((weak)) void App::ensure_disc_assets() {}

}  // namespace kxl
