// STAND-INS for the host's video services and the renderer's scale record,
// for programs linked without the host (the diagnostics tests): no window,
// no OpenGL renderer, nothing changes live. The host's and the renderer's
// own definitions replace them in the program.
#include <cstring>
#include <initializer_list>

#include "diag/diag_links.h"
#include "host/host_video_settings.h"
#include "render/gl/gl_settings.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi,
                                          int* window_w, int* window_h, int* drawable_w, int* drawable_h) {
  for (int* p : {preset, reference_lines, requested_scale, hidpi, window_w, window_h, drawable_w, drawable_h})
    if (p) *p = 0;
}
KV_STANDIN void psx_video_current(PsxHostVideoSettings* out) { std::memset(out, 0, sizeof *out); }
KV_STANDIN int psx_video_apply_live(const PsxHostVideoSettings*) { return 1; }
KV_STANDIN void psx_video_resolution_applied(int* internal_resolution, int* supersample, int* live_capable,
                                             int* restart_pending) {
  for (int* p : {internal_resolution, supersample, live_capable, restart_pending})
    if (p) *p = 0;
}
KV_STANDIN int psx_debug_window_size(unsigned, unsigned) { return 0; }
KV_STANDIN int psx_debug_display_aspect(unsigned, unsigned, int) { return 0; }
KV_STANDIN void psx_dynres_summary(int* active, int* scale, int* floor, int* ceiling) {
  for (int* p : {active, scale, floor, ceiling})
    if (p) *p = 0;
}
KV_STANDIN int gl_renderer_scale_info(GlScaleInfo* out) {
  if (out) std::memset(out, 0, sizeof *out);
  return 0;
}
KV_STANDIN int gl_renderer_get_swap_interval() { return -2; }
KV_STANDIN int gr_texture_filter() { return 0; }
KV_STANDIN int gl_renderer_perf_aggregate(int, GlPerfAggregate* out) {
  if (out) *out = GlPerfAggregate{};
  return 0;
}
KV_STANDIN int gl_renderer_batch_sites(int, uint32_t*, uint64_t*, int) { return 0; }
