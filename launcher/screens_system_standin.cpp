// STAND-IN: the Play, About, Disc setup and Settings screens and the
// binding-capture dialog are not built yet. Each screen draws only its
// title; no capture dialog is shown. Weak, so the screens' own definitions
// replace these; delete this file then.
#include "launcher/kxl_app.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_widgets.h"

namespace kxl {

__attribute__((weak)) void App::draw_home() { screen_title(tr("Play")); }

__attribute__((weak)) void App::draw_about() { screen_title(tr("About")); }

__attribute__((weak)) void App::draw_setup() { screen_title(tr("Disc setup")); }

__attribute__((weak)) void App::draw_system() { screen_title(tr("Settings")); }

__attribute__((weak)) void App::draw_capture_modal() {}

}  // namespace kxl
