// The host's side of the in-game menu: the provider registration, the
// host's table of services (`g_menu_host`) through which the menu drives
// the game, and the menu's life on the game window.
//
// The launcher registers its provider before main runs. Once start-up has
// a window, the host attaches the provider with the window's OpenGL
// context, or on the software presentation with none (the menu then draws
// with that presentation's SDL renderer), unless PSX_OVERLAY begins with
// "0"; the host frame then offers it every SDL event first, the
// composition lets it draw over the picture, and it is detached before the
// window goes. While the menu is open the game's pads read neutral.
//
// The table's slots may be called from the thread that draws the menu
// (the render thread with OpenGL's render thread on): they only leave
// requests in the mailbox (host_menu_mail.h), which host_menus_service
// takes on the main thread once per host frame and per turn of a hold
// loop: the pause, live settings (volume, vsync, scanlines, movie filter,
// aspect, dead zones) and the write-back of everything else to
// settings.toml once the menu has closed, a reload of the binding files, a
// disc swap through the tray (origin "menu"), and exits (quit, start a
// match, relaunch). Also the buttons of player 1's gamepad that the pad
// shortcuts claim from the game, rebuilt every frame.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/api/psx_menu_api.h"

struct SDL_Window;
namespace KelvaneV4 {
struct GameConfig;
struct StartupSettings;
}  // namespace KelvaneV4

// The host's table; its assets folder is set by host_menus_bind.
extern PsxMenuHost g_menu_host;

// Restart bits of launcher_settings_apply: a changed setting of that group
// takes effect only after a restart.
enum : int {
  HOST_RESTART_VIDEO = 1,
  HOST_RESTART_AUDIO = 2,
  HOST_RESTART_SYSTEM = 4,
};

// What the menu's records are filled from and settings are written back
// to (start-up's, alive for the run); boots_straight: the run came into the
// game without a launcher window, so a relaunch comes straight back into
// it. Until bound, the records hold the defaults and nothing is saved.
void host_menus_bind(const KelvaneV4::GameConfig* game, KelvaneV4::StartupSettings* settings, bool boots_straight);

// After the window opened: attaches the registered provider, with the
// window's GL context (current on this thread) on the OpenGL presentation,
// or null on the software presentation, whose SDL renderer the menu then
// draws with.
void host_menus_attach(SDL_Window* window, void* gl_context);
// Before the window goes (OpenGL's render thread stopped, its context
// current here; or before its SDL renderer goes): settings still unsaved
// are written back first.
void host_menus_detach();
bool host_menus_attached();
// One menu frame into the bound framebuffer (OpenGL: the composition's
// overlay hook, any thread that holds the context) or the SDL renderer's
// window, width x height pixels.
void host_menus_draw(int width, int height);
// The menu is open: the renderer presents every frame (it skips a picture
// that did not change), and the host frame holds the game while it asks.
bool host_menus_open();
bool host_menus_pause_wanted();

// What the host frame must do after host_menus_service.
enum : int {
  HOST_MENU_EXIT_NONE = 0,
  HOST_MENU_EXIT_QUIT = 1,      // "Quit game": the run ends with status 0
  HOST_MENU_EXIT_MATCH = 2,     // start the match the menu agreed
  HOST_MENU_EXIT_RELAUNCH = 3,  // boot again for changes that need a restart
};
// The menu's requests since the last call (main thread); the exit asked
// for, which the caller carries out.
int host_menus_service();
// A relaunch asked by the menu is pending for start-up (cleared by take).
bool host_menus_take_relaunch();
// The disc a relaunch boots: the disc the menu chose (disc.cfg changed
// since the menu was attached), else empty.
std::string host_menus_relaunch_disc();

// Offers a window event to the input sink (the attached menu); non-zero
// when it took the event.
int psx_host_input_sink_dispatch(const void* sdl_event);

// Once per vblank, before the pads are sampled: g_p1_claimed_buttons.
void host_menus_claim_buttons();

// What the menu's launcher_settings_apply answers for a record: the
// restart bits of the fields that differ from the settings the run
// started with.
int host_menus_restart_bits(const VantroCSettings& before, const VantroCSettings& after);
