// STAND-INS. Native-wide surfaces and high-resolution window tiles are not
// in the tree yet: the wide slots forward to the software rasteriser's wide
// surfaces, no GL wide surface or tile exists (no stencil to rebuild), and
// the deferred draw queue is always empty. Their strong definitions replace
// these at link time; delete them when wide surfaces and tiles land.
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN void glb_wide_configure(int width, int offset) { sw_wide_configure(width, offset); }
KV_STANDIN void glb_wide_set_view(int enable, int shift, int left_pad, int right_pad) {
  sw_wide_set_view(enable, shift, left_pad, right_pad);
}
KV_STANDIN void glb_wide_set_target(int vram_x) { sw_wide_set_target(vram_x); }
KV_STANDIN void glb_wide_disable_target() { sw_wide_disable_target(); }
KV_STANDIN void glb_wide_clear(int target, int row, int rows, uint16_t c) { sw_wide_clear(target, row, rows, c); }
KV_STANDIN void glb_wide_clear_margins(int target, int row, int rows, uint16_t c, int flags) {
  sw_wide_clear_margins(target, row, rows, c, flags);
}
KV_STANDIN int glb_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h) {
  return sw_render_wide_display(dst, pitch, base, y, h);
}
KV_STANDIN int glb_wide_dump_full(uint32_t* dst, int capacity, int* w, int* h, int base) {
  return sw_wide_dump_full(dst, capacity, w, h, base);
}
KV_STANDIN void glb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g,
                                       int b, int raw, int blend) {
  sw_wide_feedback_rect(src_base, sx, sy, dx, dy, w, h, r, g, b, raw, blend);
}
KV_STANDIN void wide_reset_for_context() {}
KV_STANDIN void wide_rebuild_stencils(int) {}
KV_STANDIN void hiw_drain() {}
KV_STANDIN void hiw_rebuild_stencil_rect(int, int, int, int) {}
