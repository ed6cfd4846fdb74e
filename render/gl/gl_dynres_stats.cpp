// The two renderer getters the host's dynamic-resolution control reads: the
// ceiling it may scale up to and the step statistics. The statistics are
// written by the scale-step code on whichever thread owns GL; readers copy
// them under a one-byte spin flag. While the render thread owns GL, the
// renderer's own current scale and pending flag are that thread's, so a
// caller that neither is the render thread nor holds the context reads the
// main-thread mirror of the scale and no pending step.
#include "render/gl/gl_internal.h"

int gl_renderer_dynamic_resolution_ceiling() {
  if (!s_dyn_on || !s_raster_ok) return 0;
  return s_alloc_scale;
}

void gl_renderer_dynres_stats(PsxGlDynresStats* out) {
  if (!out) return;
  while (__atomic_exchange_n(&s_dyn_stats_lock, 1, __ATOMIC_ACQUIRE)) {
  }
  *out = s_dyn_stats;
  __atomic_store_n(&s_dyn_stats_lock, 0, __ATOMIC_RELEASE);
  const bool mirrored = s_rth_on && !gl_rth_is_render_thread() && !gl_rth_holds_context();
  out->scale = !s_raster_ok ? 0 : mirrored ? s_rthm_scale : s_hr_scale;
  out->alloc_scale = s_dyn_on && s_raster_ok ? s_alloc_scale : 0;
  out->pending = mirrored ? 0 : s_dyn_pending;
}
