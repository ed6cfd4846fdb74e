// The host frame: what runs once per guest vblank (installed as the GPU's
// vblank callback), and the window it presents into. In order: window events
// and hotkeys, the pause loop (which keeps answering debug requests; sound
// fades back in and the audio clock resyncs when it ends), rewind's frame
// note, the save-state menu (host_savestate.h) and the rewind panel
// (host_rewind.h), each holding the guest while open, a debug server poll,
// pad sampling into the serial port with PSX_HOLD_PADS over it, the plugins'
// frame hooks, rumble and force feedback, memory-card publishing, the audio
// pump, the frame pacer (host clock, at the guest's vblank rate; off during
// fast forward and in headless runs) and the presentation: through the
// OpenGL renderer when it runs (host_renderer.h: the composed window, the
// overlays drawn by its composition; present shots are the composed
// window), else the displayed picture as the player sees it (screen colour
// model, black while the display is off, a movie's frame held while its
// geometry settles) scaled into the window with the overlays on top
// (host_overlay.h), plus a staged present shot (PNG of that picture). A run
// ends when the window closes, at Escape, on a termination signal, or after
// KELVANE_EXIT_AFTER_FRAMES frames, each recorded as the exit origin of the
// crash report; the frame then asks the scheduler to return. The reset key
// (F5) returns to the lobby instead, and start-up boots the disc again.
// Main thread.
#pragma once
#include <cstdint>
#include <string>

#include "diag/diag_marks.h"
#include "host/host_renderer.h"

extern bool g_headless;         // no window and no audio device

struct HostFrameConfig {
  bool headless = false;
  bool hidden_window = false;
  std::string window_title = "Kelvane";
  int window_scale = 2;
  // Pixels (height follows at 4:3); 0: a shown window takes the largest whole
  // multiple of the picture that fits 80% of the usable desktop, a hidden or
  // headless one 320 x window_scale.
  int window_width = 0;
  int aspect_num = 4, aspect_den = 3;  // a wider picture widens the window, its height kept
  int fullscreen = 0;    // 0 windowed, 1 borderless over the display, 2 exclusive
  uint32_t depth24_trailing_margin = 8;  // black columns at a movie frame's right edge
  // Present through the OpenGL renderer (a hidden window when headless);
  // when it cannot start, the software presentation (none when headless).
  bool opengl = false;
  HostRendererSettings renderer;
};

// The host output volume in percent (0..100; the audio pump scales by it
// below 100). Set from the launcher's settings; 100 until then.
int host_volume_get();
void host_volume_set(int percent);

// 1 when windows can be shown (SDL's video starts on a real display, or on a
// driver named in SDL_VIDEODRIVER); else 0 with the reason in why.
int host_frame_probe_display(char* why, size_t why_len);
// Opens the window (not in headless runs); 0, or -1 with the reason in err.
int host_frame_open(const HostFrameConfig& config, char* err, size_t err_len);
void host_frame_close();
// After any state load, before the guest resumes: presentation and pacing
// start over from the restored machine.
void psx_frontend_on_savestate_loaded();
// Stops the render and present threads (the renderer goes on, drawing on
// the calling thread) so that what they read while composing (the rewind
// strip, the overlay callbacks, captures) can be torn down; at the run's end.
void host_frame_quiesce();
// Fences the render thread: it finishes what it was given and hands its
// context over until the next frame boundary. Before a pass tears down what
// it composes but the window stays (back to the lobby).
void host_frame_fence(const char* reason);
// The vblank callback, and its body.
void sdl_vblank_present();
void sdl_vblank_present_body();
// Holds the guest while the player has paused (P or Pause toggles).
void host_pause_service();

// Present shots (present_shot_request and friends) are staged through the
// host's render services.
#include "render/link/host_render_services.h"

// Whether the run should end (window closed, Escape, frame limit reached);
// main checks this when the scheduler returns.
int host_frame_quit_requested();
// 1 while the guest is held on purpose: a pause (the player's, a pushed
// one, the in-game menu's) or a panel or menu holding it.
extern "C" int psx_host_guest_held(void);
// Presents the last picture again, uncomposed (a match waiting on its
// peers); false when there is no window or no picture yet.
bool host_frame_present_held();
// Offers an SDL event to the in-game menu as the frame's own loop does
// (not while a panel of the host's holds the keys); true when it took it.
bool host_frame_menu_takes_event(const void* sdl_event);
// The window's mode now (the in-game menu's Screen row): 0 windowed, 1
// fullscreen over the display, 2 exclusive fullscreen.
void host_frame_set_fullscreen(int mode);
// Asks for the orderly end from outside the frame (the debug server's quit):
// the origin is recorded now, the run ends at the frame's next turn.
// A test the frame asks after presenting: nonzero ends the run as a quit
// does (a program of ours that says it is done). Null: none.
void host_frame_set_end_check(int (*done)());
void host_frame_request_quit(const char* origin);
void host_frame_reset_for_boot();
// Whether the player's launcher key ended the run (asked once; clears it).
bool host_frame_take_open_launcher();
// Whether the reset key ended the run (asked once; clears it).
bool host_frame_take_reset();
// A long step of start-up done on another thread while the window is open:
// the window stays drawn with line(ctx) on screen until done(ctx) holds;
// Escape, or closing the window, sets *cancel (closing also ends the run).
void host_frame_hold_for(bool (*done)(void* ctx), std::string (*line)(void* ctx), void* ctx, int* cancel);
// Frames after which a run ends (KELVANE_EXIT_AFTER_FRAMES, read once; 0
// means never) and the picture saved then (KELVANE_EXIT_SHOT, a PNG path).
uint64_t host_frame_exit_after();
void host_frame_set_exit(uint64_t frames, const char* shot_path);
// 1 when a picture was asked for at the end of the run (KELVANE_EXIT_SHOT,
// the headless demo's) and was not written, with its path.
int host_frame_exit_shot_missing(std::string* path);
// Host seconds since the first frame, for the frames-per-second report.
double host_frame_elapsed_seconds();

// Presents that took longer than two frames; whether vsync is off.
extern uint32_t g_present_slow_count;
extern int g_present_vsync_disabled;

// After a rollback or self-check load (the session's step): sound
// resynchronised, the movie's present hold restarted, the renderers restaged.
void psx_frontend_on_rb_snap_loaded();
