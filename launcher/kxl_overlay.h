// The in-game menu: the launcher's application object drawn over the
// running game, in the host's own window and GL context, with a UI context
// of its own. The host knows only the provider table (PsxMenuProvider) the
// launcher registers at static initialisation; after it has a window it
// attaches the provider with its own table (PsxMenuHost), feeds it every
// SDL event, lets it draw once per presented frame and detaches it before
// the window goes.
//
// The menu in turn talks to the host only through the launcher-side host
// table below (g_overlay_host), which forwards to the attached PsxMenuHost
// and answers neutrally for a slot the host lacks. Opening pauses the game
// (not during netplay), closing resumes it; settings changed in the menu are
// handed to the host every frame, and closing may ask the host to relaunch
// for changes that apply only after a restart.
//
// Threads: events may arrive on one host thread while another draws; the
// pending events are queued under a lock and the open flags change by
// atomic exchange (kxl_overlay_inbox.h). Everything else, the App included,
// belongs to the drawing thread.
#pragma once
#include <cstdint>

#include "launcher/api/psx_menu_api.h"

union SDL_Event;
struct ImGuiContext;

namespace kxl {

struct App;

// The table the in-game menu's App calls (its `menu_host`). Every slot
// takes `ctx` first; a null slot is not offered.
struct OverlayHost {
  uint32_t version;  // kOverlayHostVersion
  void* ctx;
  int (*set_paused)(void* ctx, int paused);
  int (*netplay_active)(void* ctx);
  // The host's restart bits for these settings: bits 0..2, and the sign
  // bit when the host answered negative; 0 means everything applied live.
  int (*apply_settings)(void* ctx, const VantroCSettings* settings);
  // Non-zero when the mod change took effect in the running game.
  int (*mod_set)(void* ctx, const char* package, const char* feature, const char* option, const char* value);
  int (*reload_bindings)(void* ctx);
  // 0 quit the game, 1 start the agreed netplay match, 2 relaunch; any
  // other code is sent as 0. Returns at once.
  void (*request_exit)(void* ctx, int code);
  int (*disc_count)(void* ctx);
  int (*disc_mounted)(void* ctx);  // 1-based, 0 unknown
  const char* (*disc_path)(void* ctx, int index);
  int (*disc_insert)(void* ctx, int index);  // 0 queued, -1 not offered
  // The restart bits a change from `before` to `after` needs, nothing
  // applied; -1 when the host cannot tell.
  int (*restart_bits)(void* ctx, const VantroCSettings* before, const VantroCSettings* after);
};
constexpr uint32_t kOverlayHostVersion = 2;

// Forwards to the PsxMenuHost recorded at attach.
extern const OverlayHost g_overlay_host;

// The menu's application object and UI context while a menu exists, else
// null; for scripts and tests, on the drawing thread.
App* overlay_app();
ImGuiContext* overlay_ui();

}  // namespace kxl

VANTRO_EXTERN_C_BEGIN

/* Creates the menu over the host's window (an SDL_Window*); `host_table`
 * is a kxl::OverlayHost or null. Returns 1, also when a menu exists. */
int recomp_overlay_init(void* window, void* gl_context, const VantroCGameInfo* game_info, VantroCSettings* settings,
                        const void* host_table, const char* assets_dir);
/* One SDL event; 1 when the menu took it. Any thread. */
int recomp_overlay_handle_event(const SDL_Event* event);
int recomp_overlay_is_open(void);
void recomp_overlay_set_open(int open);
/* One menu frame into the bound framebuffer, `width` x `height` pixels;
 * nothing while the menu is closed and no script runs. */
void recomp_overlay_render(int width, int height);
/* Destroys the menu; returns the UI context current before, or null. */
ImGuiContext* recomp_overlay_shutdown(void);
/* The menu on `screen` (a screen name) over a placeholder picture, drawn
 * off-screen in a hidden window of its own and saved as a PNG; non-zero
 * when written, 0 also while a menu exists (it would be destroyed). */
int kxl_render_overlay_png(const char* out_png, int width, int height, const VantroCGameInfo* game_info,
                           VantroCSettings* settings, const void* host_table, const char* assets_dir,
                           const char* screen);
/* The launcher's provider table (version 1, "vantro"). */
const PsxMenuProvider* vantro_psx_menu_provider(void);

VANTRO_EXTERN_C_END
