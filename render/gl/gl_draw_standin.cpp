// STAND-INS. The transfer and drawing slots of GL_BACKEND (VRAM coherence
// and transfers, draw operations) are not in the tree yet: until they land
// each slot forwards to the software rasteriser, which keeps the 1x VRAM
// exact, and the side channels of precise geometry reach it the same way.
// The strong definitions of those files replace these at link time; delete
// each one as its slot lands.
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN void glb_fill_rect(int x, int y, int w, int h, uint16_t c) { sw_fill_rect(x, y, w, h, c); }
KV_STANDIN void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { sw_copy_rect(sx, sy, dx, dy, w, h); }
// The rasteriser's return value goes back unchanged, and dst and pitch are passed on without a
// check or conversion.
KV_STANDIN int glb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  return sw_render_display_hires(dst, pitch, x, y, w, h);
}
KV_STANDIN void glb_vram_write(int x, int y, uint16_t value) { sw_vram_write(x, y, value); }
KV_STANDIN uint16_t glb_vram_read(int x, int y) { return sw_vram_read(x, y); }
// No copy of src is made at this level; the caller's pointer itself goes down.
KV_STANDIN void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  sw_vram_transfer_in(x, y, w, h, src);
}
KV_STANDIN void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  sw_vram_transfer_out(x, y, w, h, dst);
}

// A call with valid at 0 is forwarded too, so the rasteriser also hears when there are no precise
// coordinates.
KV_STANDIN void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                         int32_t y2) {
  sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
KV_STANDIN void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  sw_set_perspective_triangle(valid, q0, q1, q2);
}
// Depth values end here: the parameters are unnamed because nothing reads them, and the software
// rasteriser receives no depth from this slot.
KV_STANDIN void glb_set_depth_triangle(int, float, float, float) {}
// Vertices go down without the draw offset added; glb_set_draw_offset gives that to the rasteriser
// separately.
KV_STANDIN void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}
KV_STANDIN void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                          uint16_t c2) {
  sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
// There is no colour parameter; the modulation colour reaches the rasteriser beforehand through
// glb_set_color_modulation.
KV_STANDIN void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                           int y2, int u2, int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
  sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
// Here colour travels with the call instead: one 32-bit value per vertex, plus the raw flag.
KV_STANDIN void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                                  int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                                  uint32_t c2, uint16_t cx, uint16_t cy, uint16_t tp, int raw) {
  sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
}
KV_STANDIN void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) { sw_draw_flat_rect(x, y, w, h, c); }
KV_STANDIN void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy,
                                       uint16_t tp) {
  sw_draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
}
// Unlike the unscaled slot, this takes a second texture coordinate pair, so the texture span is
// given apart from w and h.
KV_STANDIN void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                              uint16_t cx, uint16_t cy, uint16_t tp) {
  sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
KV_STANDIN void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) { sw_draw_line(x0, y0, x1, y1, c); }
KV_STANDIN void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
