// STAND-INS. Native-wide surfaces and high-resolution window tiles are not
// in the tree yet: the wide slots forward to the software rasteriser's wide
// surfaces, no GL wide surface or tile exists (no stencil to rebuild, no
// wide target current, nothing to redraw), and the deferred draw queue is
// always empty. Their strong definitions replace these at link time; delete
// them when wide surfaces and tiles land.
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

// The draw paths' view of the wide surfaces: none is current, so no
// primitive is backdrop, nothing is redrawn and no band is drawn.
KV_STANDIN int wide_target_current() { return 0; }
KV_STANDIN int s_wide_suppress = 0;
KV_STANDIN int bd_prim_gate(const float*, int, int) { return 0; }
KV_STANDIN void wide_stencil_ready() {}
KV_STANDIN void wide_redraw_flat(const GlFlatVertex*, int, int, int, int, int) {}
KV_STANDIN void wide_redraw_tex(const GlTexVertex*, int, int, int, int, int, int) {}
KV_STANDIN int wide_backdrop_rect(int, int) { return 0; }
KV_STANDIN void wide_backdrop_band(int, int, int, int) {}
KV_STANDIN int wide_view_span(int*, int*) { return 0; }

// No window tiles: the changes of VRAM need no repeating and nothing is
// queued. Entering and leaving the internal-resolution target is the whole
// job without tiles.
KV_STANDIN int hiw_tiles_active() { return 0; }
KV_STANDIN void hiw_upload_rects(const int (*)[5], int) {}
KV_STANDIN void hiw_fill_segment(int, int, int, int, float, float, float) {}
KV_STANDIN void hiw_copy_rect(int, int, int, int, int, int) {}
KV_STANDIN void hiw_clear_band(int, int, int, int) {}
KV_STANDIN int hiw_enqueue_flat(const GlFlatVertex*, int, int, int, int) { return 0; }
KV_STANDIN int hiw_enqueue_tex(const GlTexVertex*, int, int, int, GLuint, GLuint, GLuint, int) { return 0; }
KV_STANDIN void flat_batch_draw_hr_lines(int vertex_count, int) { glDrawArrays(GL_TRIANGLES, 0, vertex_count); }

KV_STANDIN void hr_begin(int with_area) {
  const int S = s_hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * S, 512 * S);
  glEnable(GL_SCISSOR_TEST);
  if (with_area) {
    const int w = s_area_x2 - s_area_x1 + 1, h = s_area_y2 - s_area_y1 + 1;
    glScissor(s_area_x1 * S, s_area_y1 * S, (w > 0 ? w : 0) * S, (h > 0 ? h : 0) * S);
  }
}

KV_STANDIN void hr_end() {
  glcap_set(GL_BLEND, 0);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glcap_set(GL_STENCIL_TEST, 0);
  glDisable(GL_SCISSOR_TEST);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Presentation's view: no wide surface exists (so a wide present answers
// 0 and the VRAM rectangle is shown), no tile covers the display, and a
// capture keeps its size.
KV_STANDIN int g_wide_w = 0;
KV_STANDIN int g_wide_off = 0;
KV_STANDIN GLuint s_wide_fbo[4] = {0, 0, 0, 0};
KV_STANDIN GLuint s_wide_tex[4] = {0, 0, 0, 0};
KV_STANDIN int s_wide_base[4] = {-1, -1, -1, -1};
KV_STANDIN int s_wide_as[4] = {0, 0, 0, 0};
KV_STANDIN int s_dyn_wide_y0[4] = {0, 0, 0, 0};
KV_STANDIN int s_dyn_wide_y1[4] = {0, 0, 0, 0};
KV_STANDIN int s_wide_fast = 1;
KV_STANDIN void wide_blit_center(GLuint, int) {}
KV_STANDIN void wide_present_publish() {}
KV_STANDIN int hiw_ensure(int, int, GLuint*, GLuint*, int*, int*) { return 0; }
KV_STANDIN int s_hiw_last_x0 = 0;
KV_STANDIN int s_hiw_last_x1 = 0;
KV_STANDIN void hiw_capture_size(int w, int h, int, int* out_w, int* out_h) {
  *out_w = w;
  *out_h = h;
}
