// The launcher's window: one SDL window with an OpenGL 3.3 core context, a
// UI context of its own drawn by the UI library's OpenGL 3 renderer, the
// launcher's two fonts, the event pump (through our own input layer, see
// kxl_input.h), and an off-screen target of the size given to open from
// which a frame can be saved as a PNG file. The launcher entry opens one
// per launcher window; scripts and tests take screenshots through it. The
// in-game menu does not use it: it draws on the host's window.
//
// Calling order: open; per frame pump (false: the player asked to close),
// begin_frame, the application's frame, end_frame; close, also after a
// failed open. UI thread only, the thread that owns the GL context.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

#include "launcher/kxl_input.h"

struct ImGuiContext;

namespace kxl {

struct App;

// A window of w x h made to fit inside avail_w x avail_h (the display's
// usable bounds), its aspect kept; unchanged when it fits or no bounds are
// known (a side of 0).
void fit_window_size(int* w, int* h, int avail_w, int avail_h);

class Platform {
 public:
  SDL_Window* window = nullptr;  // null when closed
  SDL_GLContext gl = nullptr;
  bool owns_sdl = false;  // open initialised SDL's video, so close may shut SDL down
  bool hidden = false;    // the UI's display is (width, height) at scale 1, not the window's
  int32_t width = 1280;   // logical size asked for at open; also the off-screen target's size
  int32_t height = 800;
  uint32_t capture_fbo = 0;  // off-screen target, made on first use; 0 = none
  uint32_t capture_tex = 0;
  ImGuiContext* ui = nullptr;  // the window's own UI context
  UiInput input;
  // Pumps left in which a shown window still waits for the window
  // manager's frame to be known (fit_frame).
  int32_t frame_checks = 0;

  // Creates the window, its context, the UI context and renderer, and the
  // fonts from `assets`/fonts. False when SDL, the window or the context
  // cannot be made (no message; the caller closes the platform).
  bool open(const char* title, int width, int height, bool hidden, const char* icon, const char* assets);
  // Drains pending events: each goes first to the application, and one it
  // consumes goes nowhere else. False when the player asked to close
  // (polling still empties the queue).
  bool pump(App& app);
  // Starts a UI frame (fonts asked for since the last one are baked first).
  void begin_frame();
  // Renders the frame: into the off-screen target, not presented, when
  // `offscreen` and the GL offers framebuffers; else to the window, which
  // is presented.
  void end_frame(bool offscreen);
  // Binds the off-screen target (made on first use) as the GL framebuffer;
  // false when the GL offers no framebuffers.
  bool bind_target();
  // Saves the off-screen target, top row first. False when no off-screen
  // frame was ever rendered (nothing is written) or the file failed.
  bool capture_png(const char* path);
  // Once the window manager's frame around a shown window is known (some
  // tell it only after the window shows): a window that with its frame
  // would not fit the display's usable area is made smaller and centred,
  // so the title bar does not push the footer off the screen. True once
  // the frame was known.
  bool fit_frame();
  // Releases the window's UI context, its renderer and fonts, keeping the
  // window and GL context (for a caller that draws its own UI there).
  void drop_ui();
  // Releases everything open made; shuts SDL down only when open started it
  // and `keep_sdl` is false.
  void close(bool keep_sdl);
};

// Applies the live skin's font changes left from the last frame, bakes the
// font sizes asked for since then and uploads the atlas again when it
// changed, for the current UI context with the UI library's OpenGL 3
// renderer. Between frames only.
void fonts_upload_pending();

}  // namespace kxl
