// STAND-INS for the render-pass services the debug server reads, for
// programs linked without the renderer and the rendering enhancements (the
// diagnostics tests): no statistics, no renderer, every pass unavailable.
// The owners' definitions replace them in the program.
#include <cstring>

#include "diag/debug_server/debug_render_pass_links.h"

#define RP_WEAK __attribute__((weak))

RP_WEAK void render_pass_get_stats(PsxRenderPassStats* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
RP_WEAK uint32_t psx_mod_render_pass_status(void) { return PSX_RENDER_PASS_NOT_CAPABLE; }
RP_WEAK uint32_t psx_mod_render_local_view_status(void) { return PSX_RENDER_PASS_NOT_CAPABLE; }
RP_WEAK void dirty_ram_span_last_failure(DirtyRamSpanFailure* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
RP_WEAK int gl_renderer_pass_queued() { return 0; }
RP_WEAK int gl_renderer_pass_force_refuse(int flag) { return flag ? 1 : 0; }
RP_WEAK int gl_renderer_pass_dump_arm(const char*, int) { return 0; }
RP_WEAK void gl_renderer_pass_queued_counts(uint64_t* shed, uint64_t* refused, uint64_t* leaks) {
  *shed = *refused = *leaks = 0;
}
RP_WEAK void gl_renderer_pass_diag(uint64_t* promotions, uint64_t* presents, uint64_t* blends, uint64_t* expired,
                                   uint64_t* unmatched, uint64_t* late, uint64_t* early, double* cost_us,
                                   uint32_t* images, uint64_t* rewarms) {
  *promotions = *presents = *blends = *expired = *unmatched = *late = *early = *rewarms = 0;
  *cost_us = 0;
  *images = 0;
}
RP_WEAK uint64_t gl_renderer_pass_journaled() { return 0; }
RP_WEAK uint64_t gl_renderer_pass_backups_reused() { return 0; }
RP_WEAK uint64_t gl_renderer_pass_image_textures(uint64_t* bytes_out) {
  if (bytes_out) *bytes_out = 0;
  return 0;
}
RP_WEAK void gl_renderer_pass_plan_diag(RenderPassPlanDiag* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
RP_WEAK void gl_renderer_pass_async_stats(RenderPassAsyncCounters* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
