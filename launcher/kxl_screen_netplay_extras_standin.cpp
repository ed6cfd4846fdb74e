// STAND-INS (weak) for the Netplay screen's extra panels (lobby server,
// account, quick match, match settings, spectators, memory cards, lobby
// mods, the password and report dialogs, the player menu), which are not
// built yet: they draw nothing. Their module's strong definitions replace
// these; delete this file then.
#include "launcher/kxl_app.h"
#include "launcher/kxl_netplay.h"

namespace kxl {

__attribute__((weak)) void netplay_load_blocks(App&) {}
__attribute__((weak)) void netplay_draw_modals(App&) {}
__attribute__((weak)) void netplay_draw_outside(App&) {}
__attribute__((weak)) void netplay_draw_lobby_extras(App&, bool) {}
__attribute__((weak)) void netplay_player_menu(App&, const char*, const char*) {}

}  // namespace kxl
