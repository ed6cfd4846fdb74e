// STAND-INS for the OpenGL renderer's services the debug server calls, for
// programs linked without the renderer (the diagnostics tests): no VRAM
// copy, nothing to bring up to date, no render thread to drain. The
// renderer's own definitions replace them in the program.
#include "diag/diag_links.h"
#include "render/gl/gl_renderer.h"

#define GL_WEAK __attribute__((weak))

GL_WEAK int gl_renderer_fbo_peek_deferred(int, int, int, int, uint16_t*) { return 0; }
GL_WEAK uint64_t gl_renderer_pres_total() { return 0; }
GL_WEAK int gl_renderer_pres_get(uint64_t, GlPresRecord*) { return 0; }
GL_WEAK uint32_t gl_renderer_pres_now_ms() { return 0; }
GL_WEAK uint64_t gl_renderer_coh_total() { return 0; }
GL_WEAK int gl_renderer_coh_get(uint64_t, void*) { return 0; }
GL_WEAK void gl_renderer_sync_cpu() {}
GL_WEAK void gl_renderer_render_thread_sync(const char*) {}
GL_WEAK int gl_renderer_render_thread_json(char*, size_t) { return 0; }
GL_WEAK int gl_renderer_frame_gen_json(char*, int) { return 0; }
GL_WEAK int gl_renderer_vram_diff(uint32_t*, int*, int (*)[2], uint32_t*) { return 0; }
GL_WEAK void gl_renderer_diag(int* gpu_dirty, GlDiagRects*, GlDiagPack*) {
  if (gpu_dirty) *gpu_dirty = 0;
}
GL_WEAK int gl_renderer_set_post_aa(int) { return 1; }
GL_WEAK int gl_renderer_post_aa() { return 0; }
GL_WEAK uint64_t gl_renderer_post_aa_passes() { return 0; }
GL_WEAK double gl_renderer_post_aa_gpu_us() { return 0.0; }
GL_WEAK void gl_renderer_set_post_shader(const char*) {}
GL_WEAK int gl_renderer_post_shader_loaded() { return 0; }
GL_WEAK int gl_renderer_post_shader_debug(char* buf, size_t size) {
  if (size) buf[0] = 0;
  return 0;
}
GL_WEAK void gl_renderer_bloom_debug(float, float, PfxBloomStats* stats) {
  if (stats) *stats = PfxBloomStats{};
}
GL_WEAK void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz,
                                            double* target_hz, uint64_t* swaps) {
  *enabled = *suspended = *history = 0;
  *host_hz = *target_hz = 0.0;
  *swaps = 0;
}
GL_WEAK void gl_renderer_interpolation_source_diag(int* flip_source, int* flip_period, uint64_t* captures,
                                                   uint64_t* duplicates) {
  *flip_source = 0;
  *flip_period = 1;
  *captures = *duplicates = 0;
}
