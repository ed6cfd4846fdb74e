// State the gpu module's files share: the register file (gpu.cpp), the GP0
// collector (gpu_gp0.cpp) and primitive preparation (gpu_prim.cpp). Not for
// use outside runtime/gpu/.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"

struct GpuRegs {
  // Draw environment (GP0 E1-E6).
  int texpage_x, texpage_y, semi_transparency, texpage_colors;
  int dither_enabled, draw_to_display, texture_disable;
  int rect_flip_x, rect_flip_y;  // E1 bits 12-13: textured rectangles only; not in GPUSTAT
  uint32_t texture_window_value;
  int draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
  int draw_offset_x, draw_offset_y;
  int set_mask_bit, check_mask_bit;

  // Display state (GP1).
  int display_disabled, dma_direction, irq1_flag;
  int texture_disable_allowed;  // GP1(09h) bit 0
  int display_area_x, display_area_y;
  int h_display_x1, h_display_x2, v_display_y1, v_display_y2;
  int hres1, vres, video_mode, display_depth, vertical_interlace, hres2, reverse_flag;
  int interlace_field, lcf;
  uint32_t gpuread_latch;

  // VRAM-to-CPU read (GP0 C0, drained by GPUREAD).
  uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
  int vram_read_active;

  // 24-bit (movie) display bookkeeping.
  int d24_prev_disp_h, d24_present_hold, d24_present_skip, d24_upload_x1;

  uint32_t gpustat_poll_count;

  // Display-start X positions seen (framebuffers), oldest first.
  int ws_fb_base[4];
  int ws_fb_n;

  // Drawing-offset Y statistics: this frame's and the last frame that saw E5.
  int doff_min_this, doff_max_this, doff_cnt_this;
  int doff_min_last, doff_max_last, doff_cnt_last;
};

extern GpuRegs g_gpu;

// The guest cycle the drawing in progress ends at, and the cycle it was
// last extended at: a guest clock that went back (another machine, a reset
// of the counter) finds no drawing. While it draws a primitive the GPU
// still takes DMA blocks (GPUSTAT bit 28 stays); a fill or a copy takes
// nothing.
struct GpuDrawTime {
  uint64_t done_at, noted_at;
  bool takes_blocks;
};
extern GpuDrawTime g_gpu_draw_time;
static inline bool gpu_drawing_at(uint64_t now) {
  return now >= g_gpu_draw_time.noted_at && g_gpu_draw_time.done_at > now;
}
// A drawing command of `pixels` pixels keeps the GPU busy after any drawing
// still going on: GPUSTAT's ready bits (26, 28) read 0 until it is done.
// takes_blocks: a primitive (GPUSTAT keeps bit 28), not a fill or a copy.
// Inline: every drawing command notes itself, and the call cost more than
// the note.
static inline void gpu_note_drawing(uint32_t pixels, bool takes_blocks) {
  if (!pixels) return;
  GpuDrawTime& d = g_gpu_draw_time;
  const uint64_t now = psx_cycle_count_now();
  const bool busy = gpu_drawing_at(now);
  // The GPU draws one pixel per GPU clock, which runs at 11/7 of the CPU's.
  d.done_at = (busy ? d.done_at : now) + (uint64_t(pixels) * 7 + 10) / 11;
  d.noted_at = now;
  d.takes_blocks = takes_blocks && (!busy || d.takes_blocks);
}
// No drawing in progress any more (a loaded state).
void gpu_drawing_forget();
extern uint16_t g_vram[1024 * 512];

struct GpuGp0 {
  int state;  // 0 idle, 1 parameters, 2 upload data, 3 flat polyline, 4 shaded polyline
  uint32_t cmd_buf[16];
  int words_needed, words_collected;
  uint32_t next_source_addr;  // 0xFFFFFFFF when unknown
  uint32_t cmd_source_addr;   // latched with the command word
  uint16_t ot_rank;

  uint16_t write_x, write_y, write_w, write_h, write_col, write_row;
  uint32_t write_remaining;

  int poly_has_prev;
  int poly_prev_x, poly_prev_y;
  uint16_t poly_prev_c, poly_color;
  int poly_semi;
};

extern GpuGp0 g_gp0;

enum : uint32_t { GPU_NO_SOURCE = 0xFFFFFFFFu };

// Cross-file helpers of the gpu module.
// The register snapshot parsed and applied (no backend push), and the draw
// environment pushed to the backend as the registers hold it.
int gpu_snapshot_apply(const uint8_t* buffer, size_t size);
void gpu_push_draw_environment();
void gpu_fatal(const char* message);
void gpu_gp0_reset(int whole);         // whole = 0: GP1 01 (collector only)
void gpu_prim_reset();
void gpu_c0_capture_word(uint32_t word);  // GPUREAD result into the read history
uint64_t gpu_frame_number();
void gpu_display_epoch_bump();  // cached display geometry must be recomputed

static inline uint16_t gpu_colour15(uint32_t c) {
  return uint16_t(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}
static inline int gpu_sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

// The texture page of textured rectangles: the draw mode with its flips
// (GR_TEXPAGE_FLIP_X/Y of gpu_render.h, bits 12 and 13).
static inline uint16_t gpu_rect_texpage() {
  const GpuRegs& g = g_gpu;
  return uint16_t(g.texpage_x | g.texpage_y << 4 | g.semi_transparency << 5 | g.texpage_colors << 7 |
                  g.rect_flip_x << 12 | g.rect_flip_y << 13);
}

// The bounding box of n vertices, and whether a box, or a w x h rectangle,
// misses the columns left..right or the drawing area's rows. Widescreen
// passes the columns of the wide surface it draws into; otherwise they are
// the drawing area's own.
struct GpuBox {
  int lx, hx, ly, hy;
};
static inline GpuBox gpu_vertex_box(const int* xs, const int* ys, int n) {
  GpuBox v{xs[0], xs[0], ys[0], ys[0]};
  for (int k = 1; k < n; ++k) {
    v.lx = xs[k] < v.lx ? xs[k] : v.lx;
    v.hx = xs[k] > v.hx ? xs[k] : v.hx;
    v.ly = ys[k] < v.ly ? ys[k] : v.ly;
    v.hy = ys[k] > v.hy ? ys[k] : v.hy;
  }
  return v;
}
static inline bool gpu_box_outside(const GpuBox& v, int left, int right) {
  const GpuRegs& g = g_gpu;
  return right < v.lx || v.hx < left || v.hy < g.draw_area_top || g.draw_area_bottom < v.ly;
}
static inline bool gpu_rect_outside(int x, int y, int w, int h, int left, int right) {
  const GpuRegs& g = g_gpu;
  return !(left < x + w && right >= x && g.draw_area_top < y + h && y <= g.draw_area_bottom);
}

// The forwarding layer's current table and what texture dumping keeps of
// the last state changes (gpu_render.cpp). The setters a primitive calls for
// every triangle forward from here, inline, as gr_* does for everyone else.
extern const GpuRenderBackend* g_gr_table;
extern int g_gr_effective;  // gr_backend()
extern int g_gr_hd_semi, g_gr_hd_perspective;
// What the software backend holds of the blend setting and the one-shot
// triangle data, as this layer last set them. Its setters only store (the
// blend pair; the one-shot data cleared, or kept until its next triangle),
// so a call that would store what is there already is left out; other
// backends get every call (recorders and the OpenGL renderer count them).
// `on` while SW_BACKEND is the table; what it knows is forgotten whenever
// the table changes or is initialised (gr_sw_shadow_reset).
struct GrSwShadow {
  bool on;
  bool perspective_off;  // cleared with zero weights: the state an "off" call leaves
  bool precise_off;      // no precise vertices held
  int semi_enabled, semi_mode;  // -1: unknown
  bool modulation_known;
  uint32_t modulation;  // r | g << 8 | b << 16, as stored
  int modulation_raw;
};
extern GrSwShadow g_gr_sw;
void gr_sw_shadow_reset();
static inline void gpu_set_semi_transparency(int enabled, int mode) {
  g_gr_hd_semi = enabled;
  if (g_gr_sw.on) {
    // With blending off the software backend draws no mode: it keeps the
    // one it has, and its queue sees no change of state.
    if (enabled == g_gr_sw.semi_enabled && (!enabled || (mode & 3) == g_gr_sw.semi_mode)) return;
    g_gr_sw.semi_enabled = enabled;
    g_gr_sw.semi_mode = mode & 3;
  }
  g_gr_table->set_semi_transparency(enabled, mode);
}
static inline void gpu_set_color_modulation(int r, int g, int b, int raw) {
  if (g_gr_sw.on) {
    const uint32_t rgb = uint32_t(r & 0xFF) | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF) << 16;
    if (g_gr_sw.modulation_known && rgb == g_gr_sw.modulation && raw == g_gr_sw.modulation_raw) return;
    g_gr_sw.modulation_known = true;
    g_gr_sw.modulation = rgb;
    g_gr_sw.modulation_raw = raw;
  }
  g_gr_table->set_color_modulation(r, g, b, raw);
}
static inline void gpu_set_precise_triangle(int en, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                            int32_t y2) {
  if (g_gr_sw.on) {
    if (!en && g_gr_sw.precise_off) return;
    g_gr_sw.precise_off = !en;
  }
  if (g_gr_table->set_precise_triangle) g_gr_table->set_precise_triangle(en, x0, y0, x1, y1, x2, y2);
}
static inline void gpu_set_perspective_triangle(int en, float q0, float q1, float q2) {
  g_gr_hd_perspective = en && q0 > 0 && q1 > 0 && q2 > 0;
  if (g_gr_sw.on) {
    const bool off = !en && (std::bit_cast<uint32_t>(q0) | std::bit_cast<uint32_t>(q1) | std::bit_cast<uint32_t>(q2)) == 0;
    if (off && g_gr_sw.perspective_off) return;
    g_gr_sw.perspective_off = off;
  }
  if (g_gr_table->set_perspective_triangle) g_gr_table->set_perspective_triangle(en, q0, q1, q2);
}
static inline void gpu_set_depth_triangle(int en, float z0, float z1, float z2) {
  if (g_gr_table->set_depth_triangle) g_gr_table->set_depth_triangle(en, z0, z1, z2);
}

// The triangle draws of the primitive paths, as gr_draw_*_triangle make
// them: texture replacement observes and is told of overwrites out of line,
// only while it is on.
void gr_hd_observe_triangle(const int* xs, const int* ys, const int* us, const int* vs, uint16_t cx, uint16_t cy,
                            uint16_t tp);
void gr_hd_report_triangle(int x0, int y0, int x1, int y1, int x2, int y2);
static inline bool gpu_hd_dump_mode() {
  return g_gr_effective != GR_BACKEND_OPENGL && g_gpu_hd.dump;
}
static inline void gpu_hd_after_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
  if (g_gpu_hd.active) [[unlikely]]
    gr_hd_report_triangle(x0, y0, x1, y1, x2, y2);
  g_gr_hd_perspective = 0;
}
static inline void gpu_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  g_gr_table->draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
  gpu_hd_after_triangle(x0, y0, x1, y1, x2, y2);
}
static inline void gpu_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                             uint16_t c2) {
  g_gr_table->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  gpu_hd_after_triangle(x0, y0, x1, y1, x2, y2);
}
static inline void gpu_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                              int y2, int u2, int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
  if (gpu_hd_dump_mode()) [[unlikely]] {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    gr_hd_observe_triangle(xs, ys, us, vs, cx, cy, tp);
  }
  g_gr_table->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
  gpu_hd_after_triangle(x0, y0, x1, y1, x2, y2);
}
static inline void gpu_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                                     int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                                     uint32_t c2, uint16_t cx, uint16_t cy, uint16_t tp, int raw) {
  if (gpu_hd_dump_mode()) [[unlikely]] {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    gr_hd_observe_triangle(xs, ys, us, vs, cx, cy, tp);
  }
  g_gr_table->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp,
                                            raw);
  gpu_hd_after_triangle(x0, y0, x1, y1, x2, y2);
}

// Textured rectangles as gr_draw_textured_rect(_scaled) make them: texture
// dumping observes them there, out of line; texture replacement is told of
// the overwrite after the draw.
void gr_hd_report_rect(int x, int y, int w, int h);
static inline void gpu_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy,
                                          uint16_t tp) {
  if (gpu_hd_dump_mode()) [[unlikely]]
    return gr_draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
  g_gr_table->draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
  if (g_gpu_hd.active) [[unlikely]]
    gr_hd_report_rect(x, y, w, h);
}

// A textured quad in one backend call, as gr_draw_textured_quad makes it;
// the triangle-by-triangle forms (no quad slot, texture replacement
// watching) stay out of line there.
static inline void gpu_draw_textured_quad(const GrTexQuad& q) {
  if (g_gr_table->draw_textured_quad && !g_gpu_hd.active && !gpu_hd_dump_mode()) [[likely]] {
    g_gr_table->draw_textured_quad(&q);
    g_gr_hd_perspective = 0;
    return;
  }
  gr_draw_textured_quad(q);
}

// Primitive paths (gpu_prim.cpp), run on the collected command.
// Triangles and Gouraud quads by shading, vertex count and texturing (the
// six kinds other than 28-2F, instantiated in gpu_prim.cpp).
template <bool gouraud, bool quad, bool textured>
void gp0_polygon(uint32_t op);
void gp0_exec_mono_quad();
void gp0_exec_textured_quad();
void gp0_exec_textured_rect();
// A flat-modulated textured draw's colour and blend.
static inline void setup_textured_draw(uint32_t colour24, int semi_flag, int raw_flag) {
  gpu_set_color_modulation(int(colour24 & 0xFF), int((colour24 >> 8) & 0xFF), int((colour24 >> 16) & 0xFF),
                           raw_flag);
  gpu_set_semi_transparency(semi_flag, g_gpu.semi_transparency);
}
