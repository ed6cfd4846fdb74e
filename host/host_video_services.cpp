// The host's video services for the debug server: what resolution the run
// asked for and got, a live change of the internal resolution and
// supersampling, the window's size and the display aspect. The settings
// are the run's video globals (host_render_services.h); a change the
// renderer cannot step to while running is kept as the request and
// reported as waiting for a relaunch. Main thread.
#include <SDL2/SDL.h>

#include <cstdio>

#include "host/host_display_aspect.h"
#include "host/host_quality.h"
#include "host/host_video_settings.h"
#include "render/link/host_render_services.h"
#include "render/gl/gl_renderer.h"

namespace {

int s_restart_pending = 0;

bool aspect_valid(unsigned num, unsigned den) {
  return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}

int gl_running() { return g_gl_active && g_video_renderer == 1; }

}  // namespace

void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi, int* window_w,
                               int* window_h, int* drawable_w, int* drawable_h) {
  int ww = 0, wh = 0, dw = 0, dh = 0;
  if (sdl_window) {
    SDL_GetWindowSize(sdl_window, &ww, &wh);
    SDL_GL_GetDrawableSize(sdl_window, &dw, &dh);
  }
  if (preset) *preset = g_quality_picked;
  if (reference_lines) *reference_lines = g_video_ref_lines;
  if (requested_scale) *requested_scale = g_video_scale;
  if (hidpi) *hidpi = sdl_window && (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_ALLOW_HIGHDPI) ? 1 : 0;
  if (window_w) *window_w = ww;
  if (window_h) *window_h = wh;
  if (drawable_w) *drawable_w = dw;
  if (drawable_h) *drawable_h = dh;
}

void psx_video_current(PsxHostVideoSettings* out) {
  *out = {};
  out->texture_filter = g_video_texfilter;
  out->fmv_filter = g_video_fmv_filter;
  out->antialiasing = g_video_aa;
  out->dynamic_resolution = g_video_dynres;
  out->frame_generation = g_frame_generation;
  out->internal_scale = g_video_scale;
  out->supersampling = g_video_ss_milli;
  out->render_thread = g_render_thread;
  out->present_thread = g_present_thread;
  out->internal_resolution = quality_resolution_request();
}

int psx_video_apply_live(const PsxHostVideoSettings* s) {
  const int old_scale = g_video_scale;
  g_video_internal_res = s->internal_resolution;
  g_video_ss_milli = s->supersampling;
  apply_internal_resolution(quality_display_lines(sdl_window));
  const int want = g_video_scale;
  s_restart_pending = 0;
  if (want == old_scale) return 0;
  // Only the OpenGL renderer steps its surfaces while running; any other
  // stays at its scale and the request takes effect next run.
  if (gl_running() && gl_renderer_internal_scale_live_capable() && gl_renderer_set_internal_scale_live(want) > 0)
    return 0;
  g_video_scale = old_scale;
  s_restart_pending = 1;
  return 1;
}

void host_video_take_mod_resolution() {
  // The window came up with the player's scale; the plugins ask at each
  // boot's activation, after it. Without a request any more, the scale the
  // player had before the first one comes back.
  static uint32_t s_lines = 0;
  static int s_player_scale = 0;
  const uint32_t lines = psx_mod_internal_resolution_request();
  if (lines == s_lines) return;
  if (!s_lines) s_player_scale = g_video_scale;
  s_lines = lines;
  const int old_scale = g_video_scale;
  if (lines)
    apply_internal_resolution(quality_display_lines(sdl_window));
  else
    g_video_scale = s_player_scale;
  const int want = g_video_scale;
  if (want == old_scale) return;
  if (gl_running() && gl_renderer_internal_scale_live_capable() && gl_renderer_set_internal_scale_live(want) > 0) {
    std::fprintf(stderr, "kelvane: internal scale %dx for the mods' request of %u lines\n", want, unsigned(lines));
    return;
  }
  g_video_scale = old_scale;
}

void psx_video_resolution_applied(int* internal_resolution, int* supersample, int* live_capable,
                                  int* restart_pending) {
  if (internal_resolution) *internal_resolution = quality_resolution_request();
  if (supersample) *supersample = g_video_ss_milli;
  if (live_capable) *live_capable = gl_running() && gl_renderer_internal_scale_live_capable() ? 1 : 0;
  if (restart_pending) *restart_pending = s_restart_pending;
}

int psx_debug_window_size(unsigned w, unsigned h) {
  if (!sdl_window || w < 64 || h < 64 || w > 16384 || h > 16384) return 0;
  SDL_SetWindowSize(sdl_window, int(w), int(h));
  return 1;
}

int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive) {
  if (adaptive) return host_mod_set_adaptive_display_aspect(num, den);
  if (!aspect_valid(num, den)) {
    std::fprintf(stderr, "kelvane: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  return host_mod_set_fixed_display_aspect(num, den);
}
