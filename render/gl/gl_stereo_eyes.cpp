// Stereo eyes as render transactions of kind 1: the renderer's status for
// them, the common pass begin, and the end that captures the eye into the
// staging pair before the pass backup goes back. Installs the renderer's
// stereo table.
#include <algorithm>
#include <cstdint>

#include "render/enhance/render_pass.h"
#include "render/enhance/xr_stereo.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_stereo.h"
#include "runtime/gpu/gpu_display_colour.h"

uint32_t gl_renderer_stereo_unavailable() {
  const int refuse = gl_renderer_pass_forced_refusal();
  if (!s_ctx || !s_raster_ok || !s_hr_fbo || (gpu_display_is_depth24() && !gl_rth_is_render_thread()))
    return PSX_RENDER_PASS_NOT_CAPABLE;
  bool wide = false;
  for (GLuint f : s_wide_fbo) wide = wide || f != 0;
  if (s_cpu_auth_dual || s_hd_native_authority || hiw_tiles_active() || wide || refuse)
    return PSX_RENDER_PASS_REFUSED;
  return PSX_RENDER_PASS_AVAILABLE;
}

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse) {
  gl_rth_acquire("stereo_begin");
  return transaction_begin(x, y, w, h, 0, 0, reuse, 1);
}

int gl_renderer_stereo_end(int eye, int ok) {
  gl_rth_acquire("stereo_end");
  int rect[4];
  if (!transaction_eye_flush(rect)) return 0;
  int result = ok ? 0 : 1;
  if (ok && eye >= 0 && eye < 2) result = stereo_stage_capture(eye, rect[0], rect[1], rect[2], rect[3]);
  transaction_eye_restore();
  return result;
}


namespace {

// An eye's counts, read while the eye holds the context (its begin took it).
void stereo_counts(uint64_t out[3]) {
  out[0] = s_scene_prims;
  out[1] = s_scene_prims_tex;
  out[2] = s_texture_upload_bytes;
}

const StereoGlOps k_stereo_ops = {
    gl_renderer_stereo_unavailable, gl_renderer_stereo_begin,   gl_renderer_stereo_end,
    gl_renderer_stereo_stage_reset, gl_renderer_stereo_publish, gl_renderer_stereo_stage_readback_pair,
    gl_renderer_stereo_reset,       gl_renderer_stereo_set_presentation, stereo_counts,
};

__attribute__((constructor)) void install_stereo_ops() { render_stereo_set_gl_ops(&k_stereo_ops); }

}  // namespace
