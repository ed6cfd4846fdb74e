// The host frame (see host_frame.h). Presentation is a switch: with the
// OpenGL renderer live the window is its GL window and host_renderer.cpp
// presents (the renderer's composition takes present shots of the composed
// window). Otherwise the window uses SDL's 2D renderer: the display area
// arrives as 0xAARRGGBB pixels from the GPU's colour scan-out (at the
// internal scale when there is one; the wide surface while native-wide
// rendering widens the frame), goes into a streaming texture and is scaled to
// the window keeping the picture's aspect: 4:3, or the display aspect while
// the view is widened (projection widening squeezing it into the 4:3 frame,
// or the native-wide picture). Present shots save the picture last
// composed, so a PNG shows exactly what the window showed.
#include "host/host_frame.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_disc_menu.h"
#include "host/host_display_aspect.h"
#include "host/host_dynres.h"
#include "host/host_keymap.h"
#include "host/host_load_turbo.h"
#include "host/host_menu_mail.h"
#include "host/host_menus.h"
#include "host/host_mod_bridge.h"
#include "host/host_mod_input.h"
#include "host/host_mod_requests.h"
#include "host/host_netplay.h"
#include "host/host_pause_stack.h"
#include "host/host_osd.h"
#include "host/host_overlay.h"
#include "host/host_renderer.h"
#include "host/host_rewind.h"
#include "host/host_savestate.h"
#include "host/host_shots.h"
#include "host/host_widescreen.h"
#include "launcher/lnch_netplay.h"
#include "mods/mod_hooks.h"
#include "mods/mod_host_ops.h"
#include "mods/mod_neighbours.h"
#include "render/link/host_render_services.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "net/session/netplay_bridge.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/selfcheck.h"
#include "net/session/session_neighbours.h"
#include "textures/hd_textures.h"
#include "codegen/autocompile.h"
#include "codegen/overlay_capture.h"
#include "diag/crash_trace.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/freeze_heartbeat.h"
#include "diag/gpu_timeline.h"
#include "diag/host_span_ring.h"
#include "diag/latency_ring.h"
#include "diag/present_image_ring.h"
#include "diag/profilers.h"
#include "diag/psx_diag.h"
#include "platform/plat_paths.h"
#include "platform/plat_signal.h"
#include "platform/plat_time.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/psx_env.h"
#include "render/enhance/frame_pacing.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/audio_trace.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/psx_png.h"
#include "runtime/devices/psx_sdl_audio.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_scanout.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_config.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_guard.h"
#include "runtime/input/input_upper.h"
#include "runtime/input/local_mouse.h"
#include "runtime/input/memcard.h"
#include "runtime/input/mod_pad.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/pad_sampling.h"
#include "runtime/input/sio.h"
#include "state/state_overlay_toast.h"

// Presents that took longer than two frames, and whether presents run
// without vertical sync (the freeze dumps report both).
uint32_t g_present_slow_count = 0;
int g_present_vsync_disabled = 0;

bool g_headless = false;

// The sound output reads the volume from its flag record.
int host_volume_get() { return g_psx_audio_host.volume; }
void host_volume_set(int percent) { g_psx_audio_host.volume = percent < 0 ? 0 : percent > 100 ? 100 : percent; }

namespace {

constexpr double kGuestClockHz = 33868800.0;
constexpr int kFadeInFrames = 1764;  // 40 ms of 44,100 Hz output

struct HostFrameState {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int tex_w = 0, tex_h = 0;
  bool gl = false;  // the window is the OpenGL renderer's
  bool headless = true;
  bool paused = false;
  bool fast_forward = false;  // held Tab
  bool fast_toggle = false;   // F toggles
  bool fast_shown = false;    // the fast-forward indicator is up
  int quit = 0;
  int boot_again = 0;  // the reset key: back to the lobby, the same disc boots again
  int match_exit_asked = 0;  // the menu's room started: the game's exit for it is asked once
  int open_launcher = 0;  // the launcher key: the run stops and the launcher chooses what comes next
  int reset = 0;          // the reset key ended the run
  int term_seen = 0;
  uint64_t exit_after = 0;
  std::string exit_shot;
  int exit_shot_result = -1;  // -1 not taken yet, 0 failed, 1 written
  // A staged exit shot waiting for a generated present
  // (PSX_PRESENT_SHOT_GENERATED): frames still to wait, the shot count then.
  int exit_shot_wait = 0;
  uint64_t exit_shot_seq = 0;
  FramePacer pacer = {};
  uint32_t timing_gen = 0;
  bool period_known = false;
  uint64_t first_frame_ns = 0, last_frame_ns = 0;
  uint32_t trailing_margin = 8;
  // The picture last composed (what the window shows).
  std::vector<uint32_t> pixels;
  int frame_w = 0, frame_h = 0;
  bool frame_valid = false;
  bool rb_catching_up = false;  // the last frame was a rollback replay's
  uint64_t turbo_shown_ns = 0;  // host time of load turbo's last presented frame
};
HostFrameState hf;

int env_exit_after = -1;  // read once
bool s_holding = false;   // hold_guest runs
int s_fmv_playing = -1;   // the movie state the debug server was last told
int (*s_end_check)() = nullptr;  // host_frame_set_end_check

// origin: how the run is ending, for the crash report (null keeps the one
// already recorded, as a termination signal's).
void request_quit(const char* origin) {
  if (!hf.quit) psx_crash_trace_set_exit_origin(origin);
  hf.quit = 1;
  host_savestate_run_ends();
  psx_request_return_to_lobby();  // leaves the scheduler at once
}

// The reset key (F5): the run stops at once and start-up boots again.
void request_boot_again() {
  hf.boot_again = 1;
  hf.reset = 1;
  std::fprintf(stderr, "kelvane: reset\n");
  psx_request_return_to_lobby();
}

// The player's key back to the launcher: the run ends as a reset does, and
// start-up opens the launcher instead of booting again. A match would stall
// every peer, so it waits for the match's end; so does a run with no window.
void request_open_launcher() {
  if (hf.headless) return;
  if (psx_netplay_active()) {
    host_osd_push("The launcher opens after the match.", 2500);
    return;
  }
  hf.boot_again = 1;
  hf.open_launcher = 1;
  std::fprintf(stderr, "kelvane: back to the launcher\n");
  psx_request_return_to_lobby();
}

// The in-game menu's relaunch for changes that apply only after a restart:
// the run stops and start-up boots again with the changed settings.
void request_relaunch() {
  hf.boot_again = 1;
  std::fprintf(stderr, "kelvane: relaunching for the in-game menu's changes\n");
  psx_request_return_to_lobby();
}

// The in-game menu's room started a match: the game ends, and start-up's
// launcher pass takes the held start (without a window of its own when the
// launcher lives in the menu) and boots the match.
void request_match_start() {
  if (hf.headless || psx_netplay_active()) return;
  hf.boot_again = 1;
  hf.open_launcher = 1;
  std::fprintf(stderr, "kelvane: the in-game menu started a match; leaving the game for it\n");
  psx_request_return_to_lobby();
}

// While the menu holds a game that plays no match, its room goes on: a
// start there leaves the game for the match.
void netplay_menu_service() {
  if (!g_lnch_netplay_available || psx_netplay_active() || hf.open_launcher) return;
  const VantroCNetplayCallbacks& np = g_lnch_netplay_callbacks;
  if (np.launch_pending && np.launch_pending(np.ctx) && !hf.match_exit_asked) {
    hf.match_exit_asked = 1;
    menu_mail_request_exit(1);
  }
  if (np.pump) np.pump(np.ctx);
}

// What the in-game menu asked for since the last frame (its settings,
// bindings and disc swap are served inside), and the exit it asked for.
void menu_requests() {
  switch (host_menus_service()) {
    case HOST_MENU_EXIT_QUIT:
      if (psx_netplay_active())
        netplay_soft_exit("menu_quit");  // every peer's match ends
      else
        request_quit("menu_quit");
      break;
    case HOST_MENU_EXIT_RELAUNCH: request_relaunch(); break;
    case HOST_MENU_EXIT_MATCH: request_match_start(); break;
    default: break;
  }
}

// A termination signal was recorded by its handler; here, at a safe point,
// the run ends in order (the caller then leaves the scheduler).
bool termination_requested() {
  int sig = psx_termination_signal();
  if (!sig) return false;
  if (!hf.term_seen) {
    hf.term_seen = 1;
    std::fprintf(stderr, "kelvane: %s received; saving and shutting down\n", plat_signal_name(sig));
  }
  return true;
}

// A match's own view that the game published (a part of the display, its
// seat's quadrant) fills the composed picture instead of the whole display,
// when the picture is the display at a whole scale.
void show_local_view() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  uint32_t x = 0, y = 0, w = 0, h = 0;
  if (d.is_24bit || !d.width || !d.visible || !psx_netplay_local_view(d.width, d.visible, &x, &y, &w, &h)) return;
  const int fw = hf.frame_w, fh = hf.frame_h;
  if (fw % int(d.width) || fh % int(d.visible) || fw / int(d.width) != fh / int(d.visible)) return;
  const int s = fw / int(d.width);
  std::vector<uint32_t> out(size_t(fw) * size_t(fh));
  for (int oy = 0; oy < fh; ++oy)
    for (int ox = 0; ox < fw; ++ox)
      out[size_t(oy) * size_t(fw) + size_t(ox)] =
          hf.pixels[size_t(int(y) * s + oy * int(h) / int(d.visible)) * size_t(fw) + size_t(int(x) * s + ox * int(w) / int(d.width))];
  std::copy(out.begin(), out.end(), hf.pixels.begin());
}

// The displayed picture as the player sees it, at the internal scale, into
// hf.pixels; false when nothing is displayed.
bool compose_frame() {
  const int hires = gr_scale() > 1;
  int w = 0, h = 0;
  gpu_scanout_display_colour(nullptr, 0, &w, &h, hires, hf.trailing_margin);
  hf.frame_valid = false;
  if (w <= 0 || h <= 0) return false;
  if (hf.pixels.size() < size_t(w) * size_t(h)) hf.pixels.resize(size_t(w) * size_t(h));
  if (!gpu_scanout_display_colour(hf.pixels.data(), int(hf.pixels.size()), &w, &h, hires, hf.trailing_margin))
    return false;
  hf.frame_w = w;
  hf.frame_h = h;
  hf.frame_valid = true;
  show_local_view();
  return true;
}

// The composed picture into the present image ring, once per presentation.
void push_thumbnail() {
  present_image_ring_push_argb(uint32_t(s_frame_count), hf.pixels.data(), hf.frame_w, hf.frame_h, hf.frame_w);
}

// A headless run's thumbnail: a display twice the thumbnail's size (320 x
// 240) reduces straight from VRAM to the same pixels, without composing a
// picture nothing shows, and only the rows whose pixels changed since the
// last frame's (a game that redraws the same picture reduces nothing); any
// other display (and a match, whose own view may crop it) is composed first.
//
// It is pushed right after the debug server's record of the frame: when
// that record captured the emulated VRAM, and the last thumbnail was made
// right after the capture before it, the capture's changed bands say which
// rows can differ from the kept ones (the capture compared them already).
// `captures_before` is the capture count before this frame's record.
void push_headless_thumbnail(uint64_t captures_before) {
  static uint16_t half[PRESENT_IMAGE_THUMB_MAX_W * PRESENT_IMAGE_THUMB_H];
  static GpuHalfKeep keep;
  static uint64_t kept_after = 0;  // the capture the kept rows were made right after; 0: none
  const uint64_t captures = debug_display_ring_vram_captures();
  const bool captured = captures == captures_before + 1;
  keep.changed = captured && kept_after && kept_after + 1 == captures ? debug_display_ring_changed_bands() : nullptr;
  kept_after = 0;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int tw = present_image_ring_thumb_w(int(d.width), int(d.visible));
  if (tw > 0 && !psx_netplay_active() && gpu_scanout_half_565(half, tw, int(PRESENT_IMAGE_THUMB_H), &keep)) {
    present_image_ring_push_565(uint32_t(s_frame_count), half, tw);
    if (captured) kept_after = captures;
    return;
  }
  if (compose_frame()) push_thumbnail();
}

// A staged present shot: the picture last presented (headless runs compose
// it now) as a PNG. With OpenGL the composition takes staged shots itself.
void take_shot() {
  if (hf.gl) return;
  char path[4096];
  if (!present_shot_take(path, sizeof path)) return;
  if (hf.headless || !hf.frame_valid) compose_frame();
  char err[256] = "nothing is displayed";
  int ok = 0;
  if (hf.frame_valid && present_shot_taken_new()) {
    std::vector<uint8_t> rgb(size_t(hf.frame_w) * size_t(hf.frame_h) * 3);
    for (size_t i = 0; i < size_t(hf.frame_w) * size_t(hf.frame_h); ++i) {
      const uint32_t p = hf.pixels[i];
      rgb[3 * i] = uint8_t(p >> 16), rgb[3 * i + 1] = uint8_t(p >> 8), rgb[3 * i + 2] = uint8_t(p);
    }
    ok = png_write_new(path, rgb.data(), uint32_t(hf.frame_w), uint32_t(hf.frame_h), 3, err, sizeof err);
  } else if (hf.frame_valid) {
    ok = gpu_png_write_argb(path, hf.pixels.data(), hf.frame_w, hf.frame_h, hf.frame_w * 4, err, sizeof err) == 0;
  }
  if (!ok) std::fprintf(stderr, "kelvane: present shot %s failed: %s\n", path, err);
  present_shot_done(ok);
}

// The runtime disc menu's keys while it is open.
bool disc_menu_key(SDL_Keycode key, bool down) {
  if (!psx_runtime_menu_is_open()) return false;
  switch (key) {
    case SDLK_UP: psx_runtime_menu_input(DISC_MENU_UP, down); break;
    case SDLK_DOWN: psx_runtime_menu_input(DISC_MENU_DOWN, down); break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: psx_runtime_menu_input(DISC_MENU_ACCEPT, down); break;
    case SDLK_ESCAPE:
    case SDLK_BACKSPACE: psx_runtime_menu_input(DISC_MENU_BACK, down); break;
    default: break;
  }
  return true;
}

void handle_key(const SDL_KeyboardEvent& k, bool down) {
  if (disc_menu_key(k.keysym.sym, down)) return;
  if (host_rewind_key(k.keysym.sym, k.keysym.mod, down, k.repeat != 0)) return;
  if (host_savestate_key(k.keysym.sym, k.keysym.mod, down, k.repeat != 0)) return;
  // A bound key wins over the fixed keys below (a player may take F5 for it).
  if (host_keymap_matches(HOST_ACTION_OPEN_LAUNCHER, k.keysym.sym, k.keysym.mod)) {
    if (down && !k.repeat) request_open_launcher();
    return;
  }
  switch (k.keysym.sym) {
    case SDLK_ESCAPE:
      // A match ends for every peer: this one says goodbye on its way out.
      if (down && psx_netplay_active())
        netplay_soft_exit("netplay_escape");
      else if (down)
        request_quit("menu_quit");
      break;
    case SDLK_F5:
      if (down && !k.repeat) request_boot_again();
      break;
    case SDLK_p:
    case SDLK_PAUSE:
      if (down && !k.repeat) hf.paused = !hf.paused;
      break;
    case SDLK_TAB: hf.fast_forward = down; break;
    case SDLK_f:
      if (down && !k.repeat) hf.fast_toggle = !hf.fast_toggle;
      break;
    case SDLK_F11:
      if (down && !k.repeat && hf.window) {
        bool full = SDL_GetWindowFlags(hf.window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
        SDL_SetWindowFullscreen(hf.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
      }
      break;
    case SDLK_F12:
      if (down && !k.repeat) {
        // An unchanged picture is not presented again; this one must be.
        if (host_shots_request() && hf.gl && !hf.paused) gl_renderer_invalidate_present();
      }
      break;
    default: break;
  }
}

bool host_panel_open() { return host_savestate_menu_is_open() || host_rewind_is_open() || psx_runtime_menu_is_open(); }

// live: the guest runs on after this drain (pause loops and menus pass
// false, so the mouse policy lets go of the mouse there).
void drain_events(bool live) {
  psx_local_mouse_begin(hf.window, live && local_mouse_live());
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (psx_local_mouse_event(&e)) continue;
    // The in-game menu first, unless a panel of the host's own holds the
    // game: that panel's keys (Escape closes it) stay its own.
    if (host_frame_menu_takes_event(&e)) continue;
    switch (e.type) {
      case SDL_QUIT:
        if (psx_netplay_active())
          netplay_soft_exit("sdl_window_close");
        else
          request_quit("sdl_window_close");
        break;
      case SDL_WINDOWEVENT:
        // A resized window shows the picture fitted anew, changed or not.
        if (hf.gl && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) gl_renderer_invalidate_present();
        break;
      case SDL_KEYDOWN: handle_key(e.key, true); break;
      case SDL_KEYUP: handle_key(e.key, false); break;
      case SDL_CONTROLLERDEVICEADDED: host_input_on_gamepad_added(); break;
      case SDL_CONTROLLERDEVICEREMOVED: host_input_on_gamepad_removed(e.cdevice.which); break;
      default: break;
    }
  }
}

// A staged shot of the whole window (the in-game menu's pages): the
// composed window read back before it is presented.
void take_window_shot(int ww, int wh) {
  char path[4096];
  if (ww <= 0 || wh <= 0 || !present_shot_take_window(path, sizeof path)) return;
  std::vector<uint32_t> argb(size_t(ww) * size_t(wh));
  char err[256] = "the window could not be read back";
  int ok = SDL_RenderReadPixels(hf.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, argb.data(), ww * 4) == 0 &&
           gpu_png_write_argb(path, argb.data(), ww, wh, ww * 4, err, sizeof err) == 0;
  if (!ok) std::fprintf(stderr, "kelvane: present shot %s failed: %s\n", path, err);
  present_shot_done(ok);
}

// The software presentation's swap; SDL's 2D renderer reports no failure.
void software_present_with_telemetry(SDL_Renderer* renderer) {
  SDL_RenderPresent(renderer);
  psx_video_telemetry_present(1);
}

// compose false keeps the picture presented last (a movie's frame held
// while its geometry settles).
void present_window(bool compose = true) {
  const uint64_t t0 = plat_mono_ns();
  struct SlowCount {
    uint64_t t0;
    ~SlowCount() {
      // A present that took longer than two 60 Hz frames.
      if (plat_mono_ns() - t0 > 33000000ull) __atomic_add_fetch(&g_present_slow_count, 1u, __ATOMIC_RELAXED);
    }
  } slow{t0};
  // Thumbnails only while a client can read them: without the debug
  // server the ring stays unallocated. A headless run composes for them;
  // the OpenGL presenter reduces each picture it draws itself.
  if (hf.gl) {
    gl_renderer_set_present_thumbnails(compose && debug_server_listening());
    return host_renderer_present_gl(!compose);
  }
  const bool thumbs = compose && debug_server_listening() && present_image_ring_accepting();
  if (!hf.renderer) {
    if (thumbs && compose_frame()) push_thumbnail();
    return;
  }
  if (compose && compose_frame() && thumbs) push_thumbnail();
  const int w = hf.frame_w, h = hf.frame_h;
  SDL_SetRenderDrawColor(hf.renderer, 0, 0, 0, 255);
  SDL_RenderClear(hf.renderer);
  int ww = 0, wh = 0;
  SDL_GetRendererOutputSize(hf.renderer, &ww, &wh);
  if (hf.frame_valid && w > 0 && h > 0) {
    if (!hf.texture || w != hf.tex_w || h != hf.tex_h) {
      if (hf.texture) SDL_DestroyTexture(hf.texture);
      hf.texture = SDL_CreateTexture(hf.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
      hf.tex_w = w;
      hf.tex_h = h;
    }
    if (hf.texture) {
      SDL_UpdateTexture(hf.texture, nullptr, hf.pixels.data(), w * 4);
      // Smooth scaling (settings.toml's antialiasing, changed live by the menu).
      SDL_SetTextureScaleMode(hf.texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
      // The picture at its aspect, as large as the window allows, centred.
      int an = 4, ad = 3;
      host_ws_present_aspect(&an, &ad);
      int dw = ww, dh = int(int64_t(ww) * ad / an);
      if (dh > wh) {
        dh = wh;
        dw = int(int64_t(wh) * an / ad);
      }
      SDL_Rect dst = {(ww - dw) / 2, (wh - dh) / 2, dw, dh};
      SDL_RenderCopy(hf.renderer, hf.texture, nullptr, &dst);
      psx_video_telemetry_compose(2, 1, w, h, ww, wh, dw, dh);
    }
  }
  // The on-screen display and the in-game menu, with a picture or without.
  host_osd_draw_sdl(hf.renderer, ww, wh);
  take_window_shot(ww, wh);
  software_present_with_telemetry(hf.renderer);
}

// Keeps the presents at the guest's video rate: the frame period follows
// the video standard (re-derived when its generation moves) and the pacer
// holds the cadence's phase through late frames.
void pace() {
  uint32_t gen = psx_video_timing_generation();
  if (!hf.period_known || gen != hf.timing_gen) {
    hf.timing_gen = gen;
    hf.period_known = true;
    g_frame_period_ms = g_psx_vblank_cycles * 1000.0 / kGuestClockHz;
  }
  // Time spent waiting here is not host load.
  const uint64_t t0 = SDL_GetPerformanceCounter();
  frame_pacer_wait(&hf.pacer, g_frame_period_ms);
  dynres_note_pacer_wait(SDL_GetPerformanceCounter() - t0);
}

// Holds the guest while `held` says so (a pause, an open menu), keeping the
// window alive and its events served, `step` once per turn; afterwards
// pacing and the audio clock start over. A quit meanwhile leaves for the
// lobby path.
void hold_guest(bool (*held)(), void (*step)()) {
  g_psx_audio_host.gate = 1;
  s_holding = true;
  // The guest stands still on purpose: not a wedge.
  freeze_heartbeat_set_paused(1);
  while (held() && !hf.quit && !hf.boot_again) {
    if (termination_requested()) hf.quit = 1;
    starvation_watchdog_heartbeat();
    debug_server_poll_safe_point();  // a paused game still answers its debug clients
    freeze_heartbeat_checkpoint();
    drain_events(false);
    if (step) step();
    if (hf.gl)
      host_renderer_present_gl_paused();
    else
      present_window();
    take_shot();
    host_shots_poll();
    plat_sleep_ns(16000000);
  }
  // Sound comes back from silence, and what the SPU made before the pause
  // is not played late.
  freeze_heartbeat_set_paused(0);
  s_holding = false;
  g_psx_audio_host.gate = 0;
  sdl_audio_fadein_left = kFadeInFrames;
  g_audio_unmute_resync = 1;
  g_audio_cycle_resync = 1;
  hf.pacer = {};
  // The ticks spent held say nothing about the host's load.
  dynres_arm_savestate_hold(2.0);
  if (hf.quit) host_savestate_run_ends();
  if (hf.quit || hf.boot_again) psx_request_return_to_lobby();
}

// The pads of this frame onto the serial ports. A headless run has a
// digital pad in port 1 that nobody holds, unless the self-check mashes it.
void sample_pads() {
  if (!hf.headless) {
    host_menus_claim_buttons();
    return sample_pad_into_sio();
  }
  sio_set_pad_connected(0, 1);
  sio_set_pad_state_slot(0, 0xFFFF);
  sio_set_pad_state_slot(1, 0xFFFF);
  uint16_t word = 0xFFFF;
  if (psx_selfcheck_mash_override(&word)) apply_input_override_to_sio(word);
}

// More local pads than the two ports hold without a multitap: the
// self-check could not replay them, so no window starts.
int selfcheck_skip_windows() { return g_offline_pad_count > 2 && !sio_get_multitap() ? 1 : 0; }

// The save-state menu holds the guest while it is open; the choice made
// there is served at the next safe point once the guest runs on.
void savestate_menu_service() {
  hold_guest([] { return host_savestate_menu_is_open(); }, host_savestate_menu_pad);
  host_savestate_menu_close();
}

// The rewind panel holds the guest while it is open; a jump chosen there
// is made at the next safe point once the guest runs on.
void rewind_panel_service() {
  hold_guest([] { return host_rewind_is_open(); }, host_rewind_hold_step);
  psx_input_guard_arm();
}

// The runtime disc menu holds the guest while it is open; an insert made
// there runs inside the hold, between guest instructions.
void disc_menu_service() {
  hold_guest([] { return psx_runtime_menu_is_open() != 0; }, nullptr);
  psx_input_guard_arm();
}

}  // namespace

extern "C" int psx_host_guest_held(void) {
  return s_holding || hf.paused || psx_host_pause_depth() > 0 || host_menus_pause_wanted() ? 1 : 0;
}

void host_frame_hold_for(bool (*done)(void*), std::string (*line)(void*), void* ctx, int* cancel) {
  freeze_heartbeat_set_paused(1);
  std::string shown;
  while (!done(ctx)) {
    starvation_watchdog_heartbeat();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) {
        __atomic_store_n(cancel, 1, __ATOMIC_RELAXED);
        request_quit("sdl_window_close");
      } else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE && !e.key.repeat) {
        __atomic_store_n(cancel, 1, __ATOMIC_RELAXED);
      }
    }
    const std::string text = line(ctx);
    if (text != shown) {
      shown = text;
      host_osd_push(text.c_str(), 24 * 3600 * 1000);
    }
    if (hf.gl)
      host_renderer_present_gl_paused();
    else
      present_window();
    plat_sleep_ns(16000000);
  }
  if (!shown.empty() && ovl_toast_text() && shown == ovl_toast_text()) ovl_toast_clear();
  freeze_heartbeat_set_paused(0);
}

// The pause service: holds the guest while the player has paused or the
// in-game menu asks (serving the menu's requests meanwhile); closing
// it arms the input guard, so the key that ends the pause stays out of the
// game.
void host_pause_service() {
  // The player's pause says so on screen while it holds (a menu's does not).
  const bool shown = hf.paused;
  if (shown) host_osd_push("Paused", 24 * 3600 * 1000);
  // Mod changes the menu queued apply while the guest is held.
  hold_guest([] { return hf.paused || host_menus_pause_wanted() || psx_host_pause_depth() > 0; }, [] {
    netplay_menu_service();
    menu_requests();
    host_mod_menu_apply();
  });
  host_mod_menu_apply();
  if (shown && ovl_toast_text() && std::strcmp(ovl_toast_text(), "Paused") == 0) ovl_toast_clear();
  psx_input_guard_arm();
}

// The restored VRAM to the renderer. Texture tracking described the VRAM
// before the load: it is rebuilt from what the restored VRAM holds (the
// OpenGL renderer does it while it holds its render thread).
static void state_loaded_renderers() {
  if (hf.gl)
    host_renderer_state_loaded();
  else
    gpu_hd_textures_restage();
}

// After a rollback or self-check load: sound resynchronises to the restored
// guest time, a movie's present hold starts over (so the restored frame
// shows), and the renderers take VRAM from the restored machine and present
// anew.
void psx_frontend_on_rb_snap_loaded() {
  g_audio_cycle_resync = 1;
  gpu_depth24_on_savestate_loaded();
  state_loaded_renderers();
}

// After a state load: the projection sessions and the local mouse forget
// what they had, the mod plan is written again over the restored program,
// the restored machine's picture shows at once (a movie's present hold
// dropped so it shows too), and pacing and the audio clock start over from
// the restored guest time.
void psx_frontend_on_savestate_loaded() {
  debug_server_note_savestate_loaded();
  psx_projection_reset_session();
  psx_local_mouse_reset();
  if (const char* why = mod_runtime_on_savestate_loaded()) host_osd_push(why, 5000);
  gpu_depth24_on_savestate_loaded();
  hf.pacer = {};
  g_audio_cycle_resync = 1;
  state_loaded_renderers();
  dynres_arm_savestate_hold(2.0);
  present_window();
}

int host_frame_probe_display(char* why, size_t n) {
  // SDL's own SIGINT/SIGTERM handlers would turn a termination request into
  // a window close; ours are installed and do the orderly end.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  const char* forced = std::getenv("SDL_VIDEODRIVER");
  bool chosen = forced && *forced;
  const char* x11 = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if (!chosen && !(x11 && *x11) && !(wl && *wl)) {
    std::snprintf(why, n, "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    return 0;
  }
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::snprintf(why, n, "the video system could not start: %s", SDL_GetError());
    return 0;
  }
  // Without a reachable display SDL falls back to a driver whose windows
  // nobody sees; that only counts when it was asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!chosen && driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (x11 && *x11) {
      // A busy X server can refuse a connection for a moment: it is asked
      // again by name a few times, which also gives X's own reason.
      std::string reason;
      for (uint32_t wait_ms = 250; wait_ms <= 1000; wait_ms *= 2) {
        SDL_Delay(wait_ms);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        const int rc = SDL_InitSubSystem(SDL_INIT_VIDEO);
        if (rc != 0) reason = SDL_GetError();
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        if (rc == 0) return 1;
      }
      std::snprintf(why, n, "the display DISPLAY=%s cannot be reached%s%s%s", x11, reason.empty() ? "" : " (",
                    reason.c_str(), reason.empty() ? "" : ")");
    } else
      std::snprintf(why, n, "the display WAYLAND_DISPLAY=%s cannot be reached", wl ? wl : "");
    return 0;
  }
  return 1;
}

// The composition's overlay hook: the in-game menu over everything (the
// composition drew the on-screen display's layers before it).
static void compose_overlays(int width, int height, void*) { host_menus_draw(width, height); }

// The first window's width at 4:3 when no size was chosen: the largest
// whole multiple of the console's 320 x 240 picture (at the display's
// aspect) that fits 80% of the usable desktop, at least one; twice the
// picture when the desktop cannot be asked.
static int first_window_base(int num, int den) {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return 640;
  const double picture_w = 240.0 * num / den;
  const int n = std::min(int(usable.w * 0.8 / picture_w), int(usable.h * 0.8 / 240.0));
  return 320 * std::max(n, 1);
}

int host_frame_open(const HostFrameConfig& c, char* err, size_t n) {
  hf.headless = c.headless;
  g_headless = c.headless;
  g_input_host.headless = c.headless;
  hf.trailing_margin = c.depth24_trailing_margin;
  latency_ring_set_present_mode(0);
  host_osd_install();
  if (c.headless && !c.opengl) return 0;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (c.headless) return 0;  // headless OpenGL without video: the software run
    std::snprintf(err, n, "the video system could not start: %s", SDL_GetError());
    return -1;
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (c.hidden_window ? SDL_WINDOW_HIDDEN : 0);
  if (c.fullscreen == 1) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (c.fullscreen == 2) flags |= SDL_WINDOW_FULLSCREEN;
  const bool wide = !c.headless && c.aspect_den > 0 && int64_t(c.aspect_num) * 3 > int64_t(c.aspect_den) * 4;
  // The settings' width wins; a window the player sees opens as large as
  // the desktop comfortably holds; a hidden or headless one keeps its scale.
  const int base = c.window_width > 0 && !c.headless ? c.window_width
                   : c.headless || c.hidden_window   ? 320 * c.window_scale
                                                     : first_window_base(wide ? c.aspect_num : 4, wide ? c.aspect_den : 3);
  const int height = base * 3 / 4;
  const int width = wide ? int(int64_t(height) * c.aspect_num / c.aspect_den) : base;
  if (c.opengl) {
    hf.window = host_renderer_open_gl(c.renderer, c.window_title.c_str(), width, height,
                                      c.headless ? (flags & ~Uint32(SDL_WINDOW_FULLSCREEN_DESKTOP)) | SDL_WINDOW_HIDDEN
                                                 : flags);
    if (hf.window) {
      hf.gl = true;
      if (!c.headless && !c.hidden_window) psx_window_set_minimum_size(hf.window);
      if (!c.headless) {
        const int interval = gl_renderer_get_swap_interval();
        latency_ring_set_present_mode(interval);
        g_present_vsync_disabled = interval == 0;
      }
      psx_host_set_overlay_draw_cb(compose_overlays, nullptr);
      host_input_sdl_set_window(SDL_GetWindowID(hf.window));
      sdl_window = hf.window;
      host_menus_attach(hf.window, SDL_GL_GetCurrentContext());
      return 0;
    }
    if (c.headless) return 0;
  }
  hf.window = SDL_CreateWindow(c.window_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               flags);
  if (!hf.window) {
    std::snprintf(err, n, "the window could not be created: %s", SDL_GetError());
    return -1;
  }
  if (!c.hidden_window) psx_window_set_minimum_size(hf.window);
  hf.renderer = SDL_CreateRenderer(hf.window, -1, SDL_RENDERER_ACCELERATED);
  if (!hf.renderer) hf.renderer = SDL_CreateRenderer(hf.window, -1, SDL_RENDERER_SOFTWARE);
  if (!hf.renderer) {
    std::snprintf(err, n, "the window has no renderer: %s", SDL_GetError());
    return -1;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(hf.renderer, &info) == 0) {
    latency_ring_set_present_mode((info.flags & SDL_RENDERER_PRESENTVSYNC) ? 1 : 0);
    g_present_vsync_disabled = (info.flags & SDL_RENDERER_PRESENTVSYNC) ? 0 : 1;
  }
  host_input_sdl_set_window(SDL_GetWindowID(hf.window));
  sdl_window = hf.window;
  host_menus_attach(hf.window, nullptr);
  return 0;
}

void host_frame_quiesce() {
  if (hf.gl) gl_renderer_render_thread_stop();
}

void host_frame_fence(const char* reason) {
  if (hf.gl && gl_renderer_render_thread_active()) gl_renderer_render_thread_sync(reason);
}

void host_frame_close() {
  // The mouse policy lets go of the window before it goes.
  psx_local_mouse_begin(nullptr, false);
  // The menu, then the renderer, go before their window; the menu lets go
  // of its GL objects on this thread, which holds the context once the
  // render thread has stopped.
  if (hf.gl) {
    gl_renderer_render_thread_stop();
    host_menus_detach();
    psx_host_set_overlay_draw_cb(nullptr, nullptr);
    host_renderer_close_gl();
  } else {
    host_menus_detach();  // its textures live in the renderer
  }
  hf.gl = false;
  host_overlay_release();
  if (hf.texture) SDL_DestroyTexture(hf.texture);
  if (hf.renderer) SDL_DestroyRenderer(hf.renderer);
  if (hf.window) SDL_DestroyWindow(hf.window);
  hf.texture = nullptr;
  hf.renderer = nullptr;
  hf.window = nullptr;
  sdl_window = nullptr;
  hf.tex_w = hf.tex_h = 0;
}

void sdl_vblank_present() { sdl_vblank_present_body(); }

// The software present, with its marks: the latency ring's swap stamps
// around it and a GPU timeline note of the display start it showed.
static void present_marked(bool compose) {
  latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
  present_window(compose);
  latency_ring_mark(LATENCY_MARK_SWAP_END);
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  gpu_timeline_note(GPU_TL_PRESENT, GPU_TL_PATH_SOFTWARE, uint32_t(d.y) << 16 | (uint32_t(d.x) & 0xFFFFu));
}

// Whether the exit shot waits for a frame the renderer's frame generation
// made (PSX_PRESENT_SHOT_GENERATED): the run goes on until one came.
static bool exit_shot_waits_generated() {
  if (hf.exit_shot.empty() || !hf.gl) return false;
  // Read once: a rollback match asks every frame.
  static const bool gen_only = [] {
    const char* v = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return gen_only && gl_renderer_frame_generation();
}

// The run's end at its frame limit: the exit shot of what the frame holds,
// then the quit (or the wait for a generated frame to shoot).
static void stop_at_limit() {
  const uint64_t shots = present_shot_seq();
  if (exit_shot_waits_generated() && present_shot_request(hf.exit_shot.c_str())) {
    hf.exit_shot_seq = shots;
    hf.exit_shot_wait = 240;
  } else if (!hf.exit_shot.empty() && present_shot_request(hf.exit_shot.c_str())) {
    if (hf.gl) {
      // The composed window, presented once more so the composition takes
      // it: what the window shows, a stereo pair's side by side too.
      gl_renderer_present_anew();
      present_window();
    } else {
      take_shot();
    }
    hf.exit_shot_result = present_shot_seq() != shots ? present_shot_last_ok() : 0;
  }
  if (!hf.exit_shot_wait) request_quit("frame_limit");
}

// Whether this frame is a replayed tick of a rollback episode. The first
// frame of a replay says where it runs to and how much of the way the
// peers have already confirmed.
static bool rb_replay_frame(bool match) {
  const bool replaying = match && psx_netplay_rb_phase() == RNET_RB_REPLAY;
  if (replaying && !hf.rb_catching_up)
    std::fprintf(stderr, "kelvane: rb catchup frontier_rem=%u sim=%u target=%u present=live\n",
                 psx_netplay_rb_confirmed_remaining(), psx_netplay_sim_tick(), psx_netplay_rb_episode_target());
  hf.rb_catching_up = replaying;
  return replaying;
}

void sdl_vblank_present_body() {
  latency_ring_frame_begin();
  if (termination_requested()) return request_quit(nullptr);
  if (!hf.headless) drain_events(true);
  menu_requests();
  if (hf.quit) return request_quit(nullptr);
  if (hf.boot_again) return psx_request_return_to_lobby();
  // A match never holds its guest for a pause or the menu: the peers would
  // stall on this one. The menu stays open over the running game.
  if ((hf.paused || host_menus_pause_wanted() || psx_host_pause_depth() > 0) && !psx_netplay_active())
    host_pause_service();
  // One step of the post-load drive boost per guest vblank; the pause above
  // runs no guest, so it counts none.
  cdrom_savestate_boost_vblank();
  debug_server_poll_safe_point();
  host_mod_disc_request_frame();
  host_rewind_frame();
  host_savestate_frame(s_frame_count);
  if (host_savestate_menu_is_open()) savestate_menu_service();
  if (host_rewind_is_open()) rewind_panel_service();
  if (psx_runtime_menu_is_open() && !psx_netplay_active()) disc_menu_service();
  host_display_aspect_frame();
  host_ws_frame_refresh();
  // Native code from what ran: the capture's tick, then the provider's step
  // (it commits at most one module a frame).
  overlay_autocapture_tick();
  {
    const uint64_t t = host_span_begin();
    code_provider_active()->poll_main();
    host_span_end(HOST_SPAN_PROVIDER_POLL, t, 0);
  }

  mod_controller_source_begin_frame();
  // While the self-check replays a span its recorded pads drive the ports
  // (its frame finish puts them there); the pads held or overridden below
  // go on top either way, as they did while it recorded.
  // In a match the barrier puts every seat's pad on the ports; the frame's
  // own pad writes would make this peer's guest differ from the others'.
  const bool match = psx_netplay_active() != 0;
  if (!match && !psx_selfcheck_replay_input()) sample_pads();
  psx_selfcheck_finish_frame(selfcheck_skip_windows());
  if (!match) {
    env_pad_hold_apply();
    debug_pad_overrides_apply();
  }
  // Plugins' frame hooks see the frame's pads on the ports and may set them.
  mod_frame_hooks_run();
  latency_ring_restamp_input();
  // The motors the game drives reach the player's gamepad (and a wheel's
  // force feedback); a headless run has no devices.
  // Plugins add a level for pads whose game-side type has no motors.
  uint8_t mod_rumble[4];
  host_mod_rumble_levels(mod_rumble);
  if (!hf.headless) host_input_rumble_vblank(g_host_rumble_config, mod_rumble);
  memcard_service_frame();

  // Headless runs have no device; the pump still drains the SPU's output.
  bool fast = hf.fast_forward || hf.fast_toggle || debug_server_turbo_enabled();
  // A mod's load acceleration runs the frames of a disc load unpaced; a
  // match keeps every peer's pace.
  const bool loading = cdrom_load_in_progress() != 0;
  const bool load_accel = !match && host_mod_load_accel_frame(loading);
  // Load turbo: the frames of a disc load at fast-forward pace (no toast:
  // the player did not ask for fast-forward).
  const bool load_turbo = host_load_turbo_frame(cdrom_data_read_active() != 0, loading,
                                                psx_bios_hle_boot_turbo_active() != 0, match,
                                                uint32_t(s_frame_count), uint32_t(plat_mono_ns() / 1000000u));
  g_turbo_audio_sink_active = load_turbo && g_turbo_audio_sink_enabled ? 1 : 0;
  // Fast-forward shows while it lasts.
  if (fast != hf.fast_shown) {
    hf.fast_shown = fast;
    if (fast)
      host_osd_push("Fast-forward", 24 * 3600 * 1000);
    else if (ovl_toast_text() && std::strcmp(ovl_toast_text(), "Fast-forward") == 0)
      ovl_toast_clear();
  }
  fast = fast || load_turbo;
  g_psx_audio_host.gate = fast ? 2 : 0;
  s_presentation_fast_forward = fast ? 1 : 0;
  if (hf.gl) host_renderer_fast_forward(fast);
  audio_trace_note_frame(uint32_t(s_frame_count));
  sdl_audio_pump(fast || load_accel || hf.headless);
  // A movie's frame is held for a few vblanks while its geometry settles.
  const bool hold = gpu_depth24_present_hold_tick() != 0;
  // A match's peer that fell behind runs its catch-up frames unpresented,
  // and so does a rollback replay: its ticks are the past run again on the
  // corrected inputs, and the window keeps the live picture until the
  // replay has caught up.
  const bool rb_replaying = rb_replay_frame(match);
  const bool catchup = rb_replaying || (match && psx_netplay_catchup_budget() > 0);
  if (catchup && !rb_replaying) psx_netplay_catchup_consume_frame();
  // Frames the self-check replays are not the player's: they run unpaced.
  // Interpolation presenting on this thread waits out each source interval
  // itself: one pacing authority.
  // A rollback replay and a held tip run unpaced too: the replay catches up
  // with the wall clock, the held tip waits on its peers, not on vblank.
  const bool rb_unpaced = match && (psx_netplay_is_resimulating() || psx_netplay_rb_tip_holding());
  if (!hf.headless && !fast && !load_accel && !catchup && !rb_unpaced && !psx_selfcheck_replay_input() &&
      !host_renderer_interpolation_paces())
    pace();
  latency_ring_mark(LATENCY_MARK_PACED);  // also when pacing is skipped
  // Load turbo runs a load's frames faster than a display shows them: a
  // window gets at most one of them per 60 Hz of host time, and the frame a
  // shot is staged on (the player's own fast-forward presents every frame).
  bool turbo_unshown = false;
  if (load_turbo && !hf.headless && !catchup) {
    const uint64_t now = plat_mono_ns();
    turbo_unshown = now - hf.turbo_shown_ns < 16666667u && !present_shot_staged();
    if (!turbo_unshown) hf.turbo_shown_ns = now;
  }
  // The OpenGL present marks its own swap and notes its own path.
  if (!catchup && !turbo_unshown && hf.gl)
    present_window(!hold);
  else if (!catchup && !turbo_unshown && !hf.headless)
    present_marked(!hold);
  // headless: nothing is shown, but a client sees what would be (pushed
  // after the frame's record, below)
  const bool thumbnail = !catchup && !hf.gl && hf.headless && !hold && debug_server_listening() &&
                         present_image_ring_accepting();
  if (!catchup) host_ws_present_note();
  if (!catchup && !hf.headless) netplay_note_present();
  psx_scheduler_top_level_resume_clear();
  // A self-check load waits for the frame's presentation; it resumes the
  // guest at the snapshot and does not return.
  psx_selfcheck_flush_load();

  uint64_t now = plat_mono_ns();
  if (!hf.first_frame_ns) hf.first_frame_ns = now;
  hf.last_frame_ns = now;
  // While a movie plays the debug server only counts frames (its per-frame
  // records would slow the decoder's frames).
  const int playing = mdec_recently_active(8) != 0;
  if (playing != s_fmv_playing) {
    s_fmv_playing = playing;
    debug_server_set_fmv_quiet(playing);
  }
  // The debug server's history, display ring and fingerprint of the frame
  // just presented (the host frame keeps counting frames itself).
  const uint64_t captures_before = debug_display_ring_vram_captures();
  if (debug_server_listening()) debug_server_record_frame();
  if (thumbnail) push_headless_thumbnail(captures_before);
  // Stored whole: the render thread stamps its records with it.
  __atomic_store_n(&s_frame_count, s_frame_count + 1, __ATOMIC_RELAXED);
  // The stamp's second value counts the rollback ticks replayed since the last frame.
  host_frame_stamp(uint32_t(s_frame_count), uint32_t(g_dirty_ram_insns_run),
                   uint32_t(psx_netplay_rb_take_replay_ticks()));
  stack_profile_sample(s_frame_count);
  freeze_heartbeat_checkpoint();
  uint64_t limit = host_frame_exit_after();
  if (s_end_check && !hf.quit && s_end_check()) request_quit("program_done");
  take_shot();
  host_shots_poll();
  // A rollback match replays ticks as frames of their own, and each peer
  // replays differently often: the limit counts the match's live ticks,
  // so every peer stops at the same one.
  const bool rb_match = match && psx_netplay_rollback_mode();
  const uint64_t counted = rb_match ? uint64_t(psx_netplay_sim_tick()) + 1 : s_frame_count;
  const bool at_limit = limit && counted >= limit && !(rb_match && psx_netplay_is_resimulating());
  // A rollback seat may reach the limit first, on guesses of the others'
  // pads, while the seats behind still need it for their last ticks' inputs
  // and episodes: it holds there (the barrier admits no new live tick but
  // still follows replays and loads) until the last tick is final on every
  // seat, and ends from the barrier. A shot that waits for a generated
  // frame needs frames to run and stops as before.
  const bool limit_known = rb_match && limit <= UINT32_MAX && !hf.exit_shot_wait && !exit_shot_waits_generated() &&
                           psx_netplay_set_tick_limit(uint32_t(limit));
  const bool limit_hold = at_limit && limit_known;
  if (at_limit && hf.exit_shot_wait > 0) {
    // Only a generated frame takes the shot: the run goes on until one did.
    if (present_shot_seq() != hf.exit_shot_seq) {
      hf.exit_shot_result = present_shot_last_ok();
      hf.exit_shot_wait = 0;
      request_quit("frame_limit");
    } else if (--hf.exit_shot_wait == 0) {
      char staged[4096];
      if (present_shot_take(staged, sizeof staged)) present_shot_done(0);
      std::fprintf(stderr, "kelvane: no generated frame was presented for the exit shot %s\n",
                   hf.exit_shot.c_str());
      hf.exit_shot_result = 0;
      request_quit("frame_limit");
    }
  } else if (at_limit && !limit_hold) {
    stop_at_limit();
  }
  // The frame's commit, then the wait for the next tick's pads.
  if (match) {
    psx_netplay_finish_frame();
    if (!hf.quit && psx_netplay_active() && !psx_return_to_lobby_requested() && netplay_barrier_admit(-1)) {
      stop_at_limit();
      return;
    }
    // A rollback load applied at the barrier resumes the guest at its PC.
    if (!hf.quit && psx_netplay_active()) psx_netplay_rb_flush_resume();
  }
}

int host_frame_quit_requested() { return hf.quit; }

void host_frame_set_end_check(int (*done)()) { s_end_check = done; }

bool host_frame_menu_takes_event(const void* sdl_event) {
  return !host_panel_open() && psx_host_input_sink_dispatch(sdl_event);
}

bool host_frame_present_held() {
  if (hf.headless || (!hf.gl && !hf.frame_valid)) return false;
  present_window(false);
  return true;
}

void host_frame_set_fullscreen(int mode) {
  if (!hf.window || hf.headless) return;
  const Uint32 flags = mode == 2 ? SDL_WINDOW_FULLSCREEN : mode == 1 ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
  if (SDL_SetWindowFullscreen(hf.window, flags) != 0)
    std::fprintf(stderr, "kelvane: the window mode could not be changed: %s\n", SDL_GetError());
  if (hf.gl) gl_renderer_invalidate_present();
}

void host_frame_request_quit(const char* origin) {
  if (!hf.quit) psx_crash_trace_set_exit_origin(origin);
  hf.quit = 1;
}

bool host_frame_take_open_launcher() {
  const bool wanted = hf.open_launcher != 0;
  hf.open_launcher = 0;
  return wanted;
}

bool host_frame_take_reset() {
  const bool wanted = hf.reset != 0;
  hf.reset = 0;
  return wanted;
}

void host_frame_reset_for_boot() {
  hf.quit = 0;
  hf.boot_again = 0;
  hf.open_launcher = 0;
  hf.reset = 0;
  hf.match_exit_asked = 0;
  hf.exit_shot_result = -1;
  hf.exit_shot_wait = 0;
  hf.paused = false;
  hf.pacer = {};
  hf.first_frame_ns = hf.last_frame_ns = 0;
  hf.frame_valid = false;
  hf.rb_catching_up = false;
  hf.turbo_shown_ns = 0;
  __atomic_store_n(&s_frame_count, uint64_t(0), __ATOMIC_RELAXED);
  debug_server_frame_counter_owned(1);
}

uint64_t host_frame_exit_after() {
  if (env_exit_after < 0) {
    env_exit_after = 0;
    hf.exit_after = (uint64_t)psx_env_int("KELVANE_EXIT_AFTER_FRAMES", 0, 1, INT64_MAX, PSX_ENV_REFUSE);
    const char* s = std::getenv("KELVANE_EXIT_SHOT");
    if (s && *s && hf.exit_shot.empty()) hf.exit_shot = s;
  }
  return hf.exit_after;
}

void host_frame_set_exit(uint64_t frames, const char* shot_path) {
  host_frame_exit_after();
  hf.exit_after = frames;
  hf.exit_shot = shot_path ? shot_path : "";
}

int host_frame_exit_shot_missing(std::string* path) {
  host_frame_exit_after();
  if (hf.exit_shot.empty() || hf.exit_shot_result == 1) return 0;
  if (path) *path = hf.exit_shot;
  return 1;
}

double host_frame_elapsed_seconds() {
  return hf.first_frame_ns ? (hf.last_frame_ns - hf.first_frame_ns) / 1e9 : 0.0;
}

// The in-game menu host's state for the debug server, as JSON object fields.
// This host keeps no default menu selection and presents through the
// renderer's own scaling, so those two report 0.
extern "C" int psx_debug_menu_host_json(char* out, size_t size) {
  const PsxMenuProvider* provider = psx_menu_provider();
  const bool full = hf.window && (SDL_GetWindowFlags(hf.window) & SDL_WINDOW_FULLSCREEN) != 0;
  const int n = std::snprintf(
      out, size,
      "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":0,\"open\":%d,\"paused\":%d,\"pause_depth\":%d,"
      "\"ui_capture\":%d,\"netplay\":%d,\"texture_filter\":%d,\"fmv_filter\":%d,\"present_linear\":0,"
      "\"fullscreen\":%d,\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,\"disc_mounted\":%d",
      provider && provider->name ? provider->name : "", host_menus_attached() ? 1 : 0, host_menus_open() ? 1 : 0,
      hf.paused || host_menus_pause_wanted() || psx_host_pause_depth() > 0 ? 1 : 0, psx_host_pause_depth(),
      host_menus_open() ? 1 : 0, psx_netplay_active() ? 1 : 0, g_video_texfilter, g_video_fmv_filter, full ? 1 : 0,
      g_render_thread, g_frame_generation, g_menu_host.disc_count ? g_menu_host.disc_count() : 0,
      g_menu_host.disc_mounted ? g_menu_host.disc_mounted() : 0);
  return n > 0 && size_t(n) < size ? n : 0;
}
