// STAND-INS. Frame generation is not in the tree yet: it never asks for
// the real frame, nothing was generated or measured, it holds no surfaces
// or capture lists (a fresh capture list opens with nothing in it), and a
// hold asked for by dynamic resolution has nothing to hold; no draw is
// for a generated frame and no triangle source is taken. Its strong
// definitions replace these at link time; delete them when it lands.
#include "render/gl/gl_internal.h"
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int s_fg_drawing = 0;
KV_STANDIN int s_fg_capture_real = 0;
KV_STANDIN int s_fg_presenting = 0;
KV_STANDIN uint64_t s_fg_flips = 0;
KV_STANDIN GLuint s_fg_real_tex = 0;
KV_STANDIN GLuint s_fg_real_fbo = 0;
KV_STANDIN int s_fg_real_w = 0;
KV_STANDIN int s_fg_real_h = 0;
KV_STANDIN int s_fg_real_kept = 0;
KV_STANDIN double s_fg_swap_ema = 0.0;
KV_STANDIN void fg_mark_broken() {}
KV_STANDIN void fg_capture_free() {}
KV_STANDIN void fg_surfaces_free() {}
KV_STANDIN int fg_capture_reset() { return 0; }
KV_STANDIN void fg_reset_statics() {}
KV_STANDIN void gl_renderer_frame_gen_hold(int, double) {}
KV_STANDIN void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
  if (generated) *generated = 0;
  if (measured) *measured = 0;
  if (cost_ns) *cost_ns = 0;
}
KV_STANDIN int gl_renderer_frame_generation() { return 0; }
KV_STANDIN void gl_renderer_fg_source(const GpuFgTriangle*) {}
