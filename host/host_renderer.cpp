// The renderer of a run (see host_renderer.h).
#include "host/host_renderer.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_dynres.h"
#include "host/host_menus.h"
#include "host/host_overlay.h"
#include "host/host_quality.h"
#include "host/host_widescreen.h"
#include "render/link/host_render_services.h"
#include "net/session/netplay_bridge.h"
#include "render/enhance/render_pass.h"
#include "render/gl/gl_interp.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "runtime/core/psx_env.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_scanout.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/core/psx_vblank.h"

namespace {

int s_backend = GR_BACKEND_SOFTWARE;
int s_aspect_num = 0, s_aspect_den = 0;  // what the renderer was last told; 0: nothing yet
int s_swap_interval = 1;                 // the settings' interval
bool s_fast = false;                     // fast forward swaps without waiting for the display
std::vector<uint32_t> s_frame;           // 24-bit frames, and the scan-out slot 24 makes first
bool s_rth_asked = false;                // the render thread was asked for in this run

// Frame interpolation: the settings, what plugins asked for (-1: nothing),
// and what the renderer was last told, re-told when any of it or the video
// standard changes.
struct InterpRequest {
  int on = 0, fps = 0;
  int mod_rate = -1, mod_blend = -1, mod_source = -1;
};
InterpRequest s_interp;
struct InterpTold {
  int valid = 0, on = 0, fps = 0, blend = 0, source = 0;
  uint32_t timing_gen = 0;
  SDL_Window* window = nullptr;
};
InterpTold s_interp_told;
SDL_Window* s_gl_window = nullptr;  // the window the renderer presents on

// The display's refresh rate in Hz; 60 when SDL cannot tell.
double display_refresh(SDL_Window* window) {
  SDL_DisplayMode mode{};
  const int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
  if (SDL_GetCurrentDisplayMode(index < 0 ? 0 : index, &mode) == 0 && mode.refresh_rate > 0)
    return double(mode.refresh_rate);
  return 60.0;
}

// The guest's frame rate as its video standard has it.
double guest_rate() { return psx_video_timing_is_pal() ? 50.0 : 60000.0 / 1001.0; }

void interpolation_sync() {
  const InterpRequest& r = s_interp;
  const int on = r.mod_rate >= 0 ? 1 : r.on;
  const int fps = r.mod_rate >= 0 ? r.mod_rate : r.fps;
  const int blend = r.mod_blend >= 0 ? r.mod_blend : 0;
  const int source = r.mod_source >= 0 ? r.mod_source : 0;
  SDL_Window* window = s_gl_window;
  const uint32_t gen = psx_video_timing_generation();
  InterpTold& t = s_interp_told;
  if (t.valid && t.on == on && t.fps == fps && t.timing_gen == gen && t.window == window) {
    if (t.blend != blend) gl_renderer_set_interpolation_blend(blend), t.blend = blend;
    if (t.source != source) gl_renderer_set_interpolation_source(source), t.source = source;
    return;
  }
  if (!t.valid && !on) {
    // Never on: nothing to say.
    t = InterpTold{1, 0, fps, blend, source, gen, window};
    return;
  }
  gl_renderer_set_interpolation(on, display_refresh(window), double(fps), guest_rate(), blend);
  if (t.source != source || !t.valid) gl_renderer_set_interpolation_source(source);
  t = InterpTold{1, on, fps, blend, source, gen, window};
}

// Frame generation plans by the display's refresh and the guest's rate:
// told again when the window or the video standard changes.
void frame_gen_sync() {
  static SDL_Window* told_window = nullptr;
  static uint32_t told_gen = 0;
  static bool told = false;
  const uint32_t gen = psx_video_timing_generation();
  if (told && told_window == s_gl_window && told_gen == gen) return;
  gl_renderer_frame_gen_configure(display_refresh(s_gl_window), guest_rate());
  told = true;
  told_window = s_gl_window;
  told_gen = gen;
}

// The render thread, once per run at the first frame after the player
// asked for it; the present thread's switch and slot count come from the
// settings unless PSX_PRESENT_THREAD (on unless empty or beginning with
// "0") or PSX_PRESENT_THREAD_SLOTS (when positive) say otherwise.
void maybe_start_render_thread() {
  if (s_rth_asked || !g_render_thread) return;
  s_rth_asked = true;
  int present = g_present_thread ? 1 : 0;
  if (const char* v = std::getenv("PSX_PRESENT_THREAD")) present = (v[0] && v[0] != '0') ? 1 : 0;
  int slots = g_present_thread_slots;
  if (const char* v = std::getenv("PSX_PRESENT_THREAD_SLOTS"); v && *v) {
    const int64_t n = psx_env_int("PSX_PRESENT_THREAD_SLOTS", 0, 1, 1 << 20, PSX_ENV_CLAMP);
    if (n > 0) slots = int(n);
  } else if (gl_renderer_interpolation_owns_cadence() && slots < 5) {
    // Interpolation queues the in-between presents of up to two source
    // intervals ahead: with the slot being drawn and the one on screen
    // that is five, or every other present is refused.
    slots = 5;
  }
  gl_renderer_set_present_thread(present, slots);
  const int frames = int(psx_env_int("PSX_RENDER_THREAD_FRAMES", 2, 1, 8, PSX_ENV_CLAMP));
  if (gl_renderer_render_thread_start(frames))
    std::printf("kelvane: render thread on (OpenGL, %d frame(s) in flight)\n", frames);
  else
    std::printf(
        "kelvane: render thread requested but not started (needs the OpenGL backend without netplay, frame "
        "interpolation or a 24-bit display)\n");
  std::fflush(stdout);
}

// A switch given in the environment: on when its first character is
// neither absent nor "0"; unset leaves the setting.
void env_switch(const char* name, int* value) {
  const char* v = std::getenv(name);
  if (v) *value = (v[0] && v[0] != '0') ? 1 : 0;
}

}  // namespace

HostRendererSettings host_renderer_settings(const KelvaneV4::RuntimeConfig& rc) {
  HostRendererSettings s;
  s.scale = std::clamp(g_video_scale, 1, 32);
  // Variable refresh has no SDL switch of its own: the display follows vsync.
  s.swap_interval = rc.vsync == 0 ? 0 : rc.vsync < 0 ? -1 : 1;
  s.scanlines = rc.scanlines ? 1 : 0;
  s.scanline_strength = float(rc.scanline_strength);
  s.fmv_filter = rc.fmv_filter;
  s.smooth_scaling = rc.antialiasing ? 1 : 0;
  s.fmv_chroma = rc.fmv_chroma_smoothing ? 1 : 0;
  s.pgxp_depth = rc.pgxp_depth_buffer ? 1 : 0;
  s.pgxp_color = rc.pgxp_color_correction ? 1 : 0;
  s.pgxp_seam = int(rc.pgxp_seam);
  s.pgxp_depth_threshold = float(rc.pgxp_depth_threshold);
  s.texwin_batching = rc.texture_window_batching ? 1 : 0;
  s.frame_gen = rc.frame_generation ? 1 : 0;
  s.frame_gen_method = rc.frame_generation_method == 1 ? 1 : 0;
  s.texture_filter = rc.texture_filtering;
  s.dithering = rc.dithering;
  s.texture_lod = rc.texture_lod ? 1 : 0;
  s.anisotropy = rc.anisotropic_filtering;
  s.accurate_blending = rc.accurate_blending ? 1 : 0;
  s.dynres = g_video_dynres_env >= 0 ? g_video_dynres_env : (rc.dynamic_resolution ? 1 : 0);
  s.bloom = rc.bloom;
  s.post_aa = rc.antialiasing_mode;
  s.post_shader = rc.post_shader.string();
  s.interpolation = rc.frame_interpolation ? 1 : 0;
  s.interpolation_fps = rc.frame_interpolation_fps;
  env_switch("PSX_PGXP_DEPTH", &s.pgxp_depth);
  env_switch("PSX_PGXP_COLOR", &s.pgxp_color);
  s.pgxp_seam = int(psx_env_int("PSX_PGXP_SEAM", s.pgxp_seam, 0, 2, PSX_ENV_CLAMP));
  if (const char* t = std::getenv("PSX_PGXP_DEPTH_THRESHOLD"); t && *t) {
    char* end = nullptr;
    const float f = std::strtof(t, &end);
    if (end && *end == 0)
      s.pgxp_depth_threshold = f;
    else
      std::fprintf(stderr, "kelvane: PSX_PGXP_DEPTH_THRESHOLD=%s is not a decimal number; keeping %g\n", t,
                   double(s.pgxp_depth_threshold));
  }
  env_switch("PSX_GL_TEXWIN_BATCH", &s.texwin_batching);
  env_switch("PSX_FRAME_GEN", &s.frame_gen);
  if (const char* m = std::getenv("PSX_FRAME_GEN_METHOD")) {
    if (std::strcmp(m, "reprojection") == 0)
      s.frame_gen_method = 1;
    else if (std::strcmp(m, "redraw") == 0)
      s.frame_gen_method = 0;
  }
  return s;
}

int host_renderer_apply_software(const KelvaneV4::RuntimeConfig& rc) {
  gr_set_texture_filter(rc.texture_filtering);
  static bool s_told = false;
  if (s_told) return 0;
  s_told = true;
  const KelvaneV4::RuntimeConfig defaults;
  struct {
    const char* key;
    bool off_default;
  } const gl_only[] = {
      {"dithering", rc.dithering != defaults.dithering},
      {"texture_lod", rc.texture_lod != defaults.texture_lod},
      {"anisotropic_filtering", rc.anisotropic_filtering != defaults.anisotropic_filtering},
      {"accurate_blending", rc.accurate_blending != defaults.accurate_blending},
  };
  int lines = 0;
  for (const auto& k : gl_only)
    if (k.off_default) {
      std::printf("kelvane: [video] %s needs the OpenGL renderer; ignored\n", k.key);
      ++lines;
    }
  std::fflush(stdout);
  return lines;
}

int host_renderer_requested(const HostOptions& o, const KelvaneV4::RuntimeConfig& rc) {
  if (o.headless_opengl) return GR_BACKEND_OPENGL;
  int id = o.renderer.empty() ? rc.renderer : gr_backend_id_from_name(o.renderer.c_str());
  if (id < GR_BACKEND_SOFTWARE || id > GR_BACKEND_VULKAN) id = GR_BACKEND_SOFTWARE;
  if (o.headless && id != GR_BACKEND_SOFTWARE) {
    if (!o.renderer.empty())
      std::fprintf(stderr,
                   "kelvane: --headless has no window to draw in with --renderer %s; the software renderer draws "
                   "(--headless-opengl draws with OpenGL without a visible window)\n",
                   o.renderer.c_str());
    return GR_BACKEND_SOFTWARE;
  }
  return id;
}

void host_renderer_apply_gl_settings(const HostRendererSettings& s) {
  GL_BACKEND.set_scale(s.scale);
  s_swap_interval = s.swap_interval;
  s_fast = false;
  gl_renderer_set_swap_interval(s.swap_interval);
  gl_renderer_set_scanlines(s.scanlines, s.scanline_strength);
  gl_renderer_set_fmv_filter(s.fmv_filter);
  gl_renderer_set_smooth_scaling(s.smooth_scaling);
  gl_renderer_set_fmv_chroma_smoothing(s.fmv_chroma);
  gl_renderer_set_pgxp_depth(s.pgxp_depth);
  gl_renderer_set_pgxp_color_perspective(s.pgxp_color);
  gl_renderer_set_pgxp_seam(s.pgxp_seam);
  gl_renderer_set_pgxp_depth_threshold(s.pgxp_depth_threshold);
  gl_renderer_set_texture_window_batching(s.texwin_batching);
  gl_renderer_set_frame_generation_method(s.frame_gen_method);
  gl_renderer_set_frame_generation(s.frame_gen);
  GL_BACKEND.set_texture_filter(s.texture_filter);
  gl_renderer_set_dithering(s.dithering);
  gl_renderer_set_texture_lod(s.texture_lod, s.anisotropy);
  gl_renderer_set_accurate_blending(s.accurate_blending);
  gl_renderer_set_dynamic_resolution(s.dynres);
  gl_renderer_set_bloom(s.bloom);
  gl_renderer_set_post_aa(s.post_aa);
  gl_renderer_set_post_shader(s.post_shader.c_str());
  s_interp.on = s.interpolation;
  s_interp.fps = s.interpolation_fps;
  // A developer asks for the source a plugin would choose, through the
  // plugins' own call ("flip": one capture per guest flip; "vblank").
  if (const char* v = std::getenv("PSX_INTERP_SOURCE"); v && *v) {
    if (!std::strcmp(v, "flip") || !std::strcmp(v, "vblank"))
      psx_mod_set_frame_interpolation_source(v[0] == 'f' ? 1 : 0, 0);
    else
      std::printf("kelvane: PSX_INTERP_SOURCE '%s' ignored (\"flip\" or \"vblank\")\n", v);
  }
  s_interp_told.valid = 0;
}

SDL_Window* host_renderer_open_gl(const HostRendererSettings& s, const char* title, int width, int height,
                                  uint32_t window_flags) {
  // The settings first: context creation applies them.
  host_renderer_apply_gl_settings(s);
  configure_core_gl_context_attributes();
  const Uint32 flags = window_flags;
  SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                        flags | SDL_WINDOW_OPENGL);
  if (!window) {
    // The renderer still says why it cannot start, on a plain window.
    std::fprintf(stderr, "kelvane: the video driver gives no OpenGL window (%s)\n", SDL_GetError());
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
  }
  // A request that depends on the display is resolved again now that the
  // window says which display it is on.
  if (window) {
    const int scale = quality_resolve_at_window(quality_display_lines(window));
    if (scale > 0) GL_BACKEND.set_scale(scale);
  }
  if (gl_renderer_init_context(window)) {
    g_gl_active = true;
    s_gl_window = window;
    s_aspect_num = s_aspect_den = 0;
    return window;
  }
  if (window) SDL_DestroyWindow(window);
  // The software presentation asks SDL for a context of its own kind.
  SDL_GL_ResetAttributes();
  return nullptr;
}

void host_renderer_close_gl() {
  if (!g_gl_active) return;
  gl_renderer_render_thread_stop();
  gl_renderer_shutdown();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  g_gl_active = false;
  s_gl_window = nullptr;
  s_interp_told.valid = 0;
}

int host_renderer_backend() { return s_backend; }

void host_renderer_set_backend(int id) { s_backend = id; }

static void present_gl_frame(bool hold);

void host_renderer_present_gl(bool hold) {
  // Before the render thread: its start needs to know whether
  // interpolation is on (it then starts only with the present thread).
  interpolation_sync();
  frame_gen_sync();
  maybe_start_render_thread();
  present_gl_frame(hold);
  gl_renderer_render_thread_frame_boundary();
  dynres_tick();
}

static void present_gl_frame(bool hold) {
  const bool overlays_moved = host_overlay_gl_advance();
  if (hold && gl_renderer_present_hold_last()) return;
  // An open in-game menu is drawn anew every frame, over a picture that
  // may not have changed.
  if (overlays_moved || host_menus_open()) gl_renderer_invalidate_present();
  // Projection widening presents at the display aspect; a new fit shows at
  // once even when the picture did not change.
  int num = 4, den = 3;
  host_ws_present_aspect(&num, &den);
  // A native-wide surface wider than the GPU allows is narrowed: the
  // aspect follows what it can hold.
  if (num * 3 > den * 4) gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &num, &den);
  if (num != s_aspect_num || den != s_aspect_den) {
    gl_renderer_set_display_aspect(num, den);
    if (s_aspect_num) gl_renderer_invalidate_present();
    s_aspect_num = num;
    s_aspect_den = den;
  }
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled || info.width == 0 || info.visible == 0) {
    gl_renderer_present_blank();
    return;
  }
  gl_renderer_note_present_depth24(info.is_24bit ? 1 : 0);
  if (!info.is_24bit) {
    // A match's own view that the game published (a part of the display,
    // its seat's quadrant) is shown over the whole window instead.
    uint32_t lx = 0, ly = 0, lw = 0, lh = 0;
    if (psx_netplay_local_view(info.width, info.visible, &lx, &ly, &lw, &lh)) {
      gl_renderer_present_vram(int(info.x + lx), int(info.y + ly), int(lw), int(lh), 0, 0);
      return;
    }
    // The display buffer's native-wide surface when it has one; in a local
    // split, the surface of this seat's half (it starts at the half).
    const int local = int(gpu_ws_netplay_local_viewport_width());
    const int base = local > 0 ? int(gpu_ws_netplay_local_viewport_base_x()) : int(info.x);
    if (gl_renderer_present_wide_fbo(base, int(info.y), int(info.visible), 0)) return;
    gl_renderer_present_vram(int(info.x), int(info.y), int(info.width), int(info.visible), 0, 0);
    return;
  }
  // A movie frame: slot 24 brings the 1x copy current, the 24-bit staging
  // reads it as bytes.
  const int w = int(info.width);
  const size_t need = size_t(w) * std::max(info.visible, info.frame_height);
  if (s_frame.size() < need) s_frame.resize(need);
  gr_render_display(s_frame.data(), w * 4, int(info.x), int(info.y), w, int(info.visible));
  int fw = 0, fh = 0;
  if (gpu_scanout_display_argb(s_frame.data(), int(s_frame.size()), &fw, &fh, 0) <= 0) {
    gl_renderer_present_blank();
    return;
  }
  gl_renderer_present(s_frame.data(), fw, fh, 1, 0, 0);
}

// A match presents without waiting for the display: its frames already
// wait at the barrier for the peers, and a blocking swap on top of that
// would cost the time the admit needs.
namespace {
bool s_match_vsync_off = false;
}  // namespace

void host_renderer_set_swap_interval(int interval) {
  s_swap_interval = interval;
  if (g_gl_active && !s_fast && !s_match_vsync_off) gl_renderer_set_swap_interval(interval);
}

void host_renderer_fast_forward(bool on) {
  if (on == s_fast || !g_gl_active) return;
  s_fast = on;
  gl_renderer_set_swap_interval(on || s_match_vsync_off ? 0 : s_swap_interval);
}

bool host_renderer_match_vsync_off(bool off) {
  if (!g_gl_active || off == s_match_vsync_off) return false;
  s_match_vsync_off = off;
  if (!s_fast) gl_renderer_set_swap_interval(off ? 0 : s_swap_interval);
  return true;
}

void host_renderer_state_loaded() {
  gl_renderer_restage_vram_after_savestate();
  gl_renderer_invalidate_present();
}

void host_renderer_present_gl_paused() {
  // Without a held picture (a resized window lets it go, a loaded state
  // too) the display area is presented anew as the guest left it: the
  // game stays behind the menu, fitted to the new window.
  const bool overlays_moved = host_overlay_gl_advance();
  if (!gl_renderer_present_hold_last()) {
    if (overlays_moved) gl_renderer_invalidate_present();
    present_gl_frame(false);
  }
  gl_renderer_render_thread_frame_boundary();
}

bool host_renderer_interpolation_paces() {
  // The last frame's present waited out its interval: this one is paced
  // already. A present that took another route leaves the pacer to pace.
  static uint64_t s_seen = 0;
  const uint64_t waited = gl_renderer_interpolation_waited_intervals();
  const bool paced = waited != s_seen;
  s_seen = waited;
  return g_gl_active && paced && gl_renderer_interpolation_owns_cadence() && !gl_renderer_present_thread_active();
}

int psx_mod_set_frame_interpolation(int rate) {
  if (rate != 0 && (rate < 60 || rate > 1000)) {
    std::printf("kelvane: frame interpolation at %d presents/s refused (0 for the display's rate, or 60..1000)\n",
                rate);
    std::fflush(stdout);
    return 0;
  }
  s_interp.mod_rate = rate;
  return 1;
}

int psx_mod_set_frame_interpolation_blend(int mode) {
  if (mode < 0 || mode > 2) return 0;
  s_interp.mod_blend = mode;
  return 1;
}

int psx_mod_set_frame_interpolation_source(int source, int) {
  if (source != 0 && source != 1) return 0;
  s_interp.mod_source = source;
  return 1;
}

// The scanline switch a client turns: the OpenGL presenter draws the lines;
// the software presentation draws none, so it reports them off and keeps
// nothing.
int psx_video_get_scanlines(float* strength) {
  if (!g_gl_active) {
    if (strength) *strength = 0.0f;
    return 0;
  }
  return gl_renderer_get_scanlines(strength);
}

void psx_video_set_scanlines(int on, float strength) {
  if (g_gl_active) gl_renderer_set_scanlines(on ? 1 : 0, strength);
}
namespace {
// Render passes switch interpolation over through these.
const RenderPassHostOps k_render_pass_host = {psx_mod_set_frame_interpolation, psx_mod_set_frame_interpolation_blend,
                                              psx_mod_set_frame_interpolation_source, psx_netplay_local_view_shed};
__attribute__((constructor)) void install_render_pass_host() { render_pass_set_host_ops(&k_render_pass_host); }
}  // namespace
