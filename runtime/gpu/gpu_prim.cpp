// Primitive preparation and draw submission: turns a collected polygon or
// sprite command into backend calls. Parses vertex words (signed 11-bit X and
// Y), applies the drawing offset and the console's size and drawing-area
// rejections, attaches the precise sub-pixel positions and depths that the
// precision tracker kept for the words the game wrote (16.16 VRAM pixels),
// computes perspective weights for texture correction, and runs the quad and
// sprite paths that are more than one backend call. Precise, perspective and
// depth data always apply to exactly the next triangle. Guest thread only.
#include <algorithm>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws_internal.h"

static int s_texture_correction_enabled = 0;
static int s_render_projective = 0;
static int s_render_scope = 0;
static PgxpProjectiveScope s_render_pgxp_scope;
static int s_native_wide_projection_correction = 0;
static uint64_t s_native_wide_projection_vertices = 0;  // corrected since the switch was last set

struct TexCorrStats {
  uint64_t seen, applied, off, no_address, no_depth;
};
static TexCorrStats s_texcorr;

static int sq_cap_armed = 0;
static int sq_cap_count = 0;
static GpuShadedQuadCapture sq_cap_buf[32];

void gpu_prim_reset() {}

// ---- switches ----------------------------------------------------------------------

static int precision_needed_without_texcorr() {
  return gte_geometry_correction_enabled() || s_native_wide_projection_correction || ws_precise_nclip_cfg;
}

void gpu_texture_correction_set(int on) {
  s_texture_correction_enabled = on != 0;
  gpu_pgxp_rederive_enable();
}

void gpu_pgxp_rederive_enable() {
  pgxp_set_enabled(s_texture_correction_enabled ? 1 : (precision_needed_without_texcorr() ? 1 : 0));
}

int gpu_texture_correction_enabled() { return s_texture_correction_enabled; }
int gpu_texture_correction_hits() { return sw_perspective_triangle_count(); }

void gpu_texture_correction_stats(uint64_t* seen, uint64_t* applied, uint64_t* off,
                                  uint64_t* no_address, uint64_t* no_depth) {
  if (seen) *seen = s_texcorr.seen;
  if (applied) *applied = s_texcorr.applied;
  if (off) *off = s_texcorr.off;
  if (no_address) *no_address = s_texcorr.no_address;
  if (no_depth) *no_depth = s_texcorr.no_depth;
}

void psx_mod_set_render_projective(int on) {
  s_render_projective = on != 0;
  pgxp_set_projection_tracking(s_render_projective || s_native_wide_projection_correction);
}

void psx_mod_set_native_wide_projection_correction(int on) {
  s_native_wide_projection_vertices = 0;
  s_native_wide_projection_correction = on != 0;
  pgxp_set_projection_tracking(s_native_wide_projection_correction || s_render_projective);
  gpu_pgxp_rederive_enable();
}

int gpu_ws_native_wide_projection_correction(uint64_t* corrected_vertices) {
  if (corrected_vertices) *corrected_vertices = s_native_wide_projection_vertices;
  return s_native_wide_projection_correction;
}

int gpu_render_projective_begin() {
  if (!s_render_projective || s_render_scope) return 1;
  if (!pgxp_projective_scope_begin(&s_render_pgxp_scope)) return 0;
  s_render_scope = 1;
  return 1;
}

void gpu_render_projective_end() {
  if (!s_render_scope) return;
  pgxp_projective_scope_end(&s_render_pgxp_scope);
  s_render_scope = 0;
}

int gpu_render_projective_enabled() {
  return s_render_projective && s_render_scope && g_psx_render_pass_active;
}

int psx_mod_texture_banks_supported() {
  return gr_backend() == GR_BACKEND_OPENGL && gl_renderer_texture_banks_supported() ? 1 : 0;
}

void gpu_arm_shaded_quad_capture() {
  sq_cap_armed = 1;
  sq_cap_count = 0;
}

int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** buffer) {
  sq_cap_armed = 0;
  if (buffer) *buffer = sq_cap_buf;
  return sq_cap_count;
}

// ---- vertex and triangle helpers ----------------------------------------------------

static inline void parse_vertex(uint32_t word, int* x, int* y) {
  *x = gpu_sext11(word);
  *y = gpu_sext11(word >> 16);
}

static inline int32_t fixed16(int v) { return int32_t(uint32_t(v) << 16); }

static inline uint32_t packet_word_key(int index) {
  return psx_gpu_packet_key(g_gp0.cmd_source_addr + 4u * uint32_t(index));
}

// The console refuses triangles wider than 1023 or taller than 511 pixels.
static int gpu_triangle_rejected(const int* xs, const int* ys, int a, int b, int c) {
  int lx = std::min({xs[a], xs[b], xs[c]}), hx = std::max({xs[a], xs[b], xs[c]});
  int ly = std::min({ys[a], ys[b], ys[c]}), hy = std::max({ys[a], ys[b], ys[c]});
  return hx - lx > 1023 || hy - ly > 511;
}

static int draw_area_out_box(const int* xs, const int* ys, int n) {
  const GpuRegs& g = g_gpu;
  int lx = xs[0], hx = xs[0], ly = ys[0], hy = ys[0];
  for (int i = 1; i < n; ++i) {
    lx = std::min(lx, xs[i]);
    hx = std::max(hx, xs[i]);
    ly = std::min(ly, ys[i]);
    hy = std::max(hy, ys[i]);
  }
  return g.draw_area_right < lx || hx < g.draw_area_left || hy < g.draw_area_top ||
         g.draw_area_bottom < ly;
}

static void add_offset(int* xs, int* ys, int n) {
  for (int i = 0; i < n; ++i) {
    xs[i] += g_gpu.draw_offset_x;
    ys[i] += g_gpu.draw_offset_y;
  }
}

// The texture-page field of a textured polygon replaces the draw mode's page.
static uint16_t apply_page_field(uint32_t texel_word) {
  GpuRegs& g = g_gpu;
  uint32_t f = texel_word >> 16;
  g.texpage_x = int(f & 0xF);
  g.texpage_y = int((f >> 4) & 1);
  g.semi_transparency = int((f >> 5) & 3);
  g.texpage_colors = int((f >> 7) & 3);
  return uint16_t(f & 0x1FF);
}

static inline uint16_t clut_x_of(uint32_t texel_word) { return uint16_t(((texel_word >> 16) & 0x3F) * 16); }
static inline uint16_t clut_y_of(uint32_t texel_word) { return uint16_t((texel_word >> 22) & 0x1FF); }

void setup_textured_draw(uint32_t colour24, int semi_flag, int raw_flag) {
  gr_set_color_modulation(int(colour24 & 0xFF), int((colour24 >> 8) & 0xFF),
                          int((colour24 >> 16) & 0xFF), raw_flag);
  gr_set_semi_transparency(semi_flag, g_gpu.semi_transparency);
}

// Perspective weights of the next triangle from the depths the precision
// tracker stored for its vertex words.
static void prepare_texture_triangle(int i0, int i1, int i2) {
  gr_set_perspective_triangle(0, 0, 0, 0);
  ++s_texcorr.seen;
  if (!s_texture_correction_enabled) {
    ++s_texcorr.off;
    return;
  }
  if (g_gp0.cmd_source_addr == GPU_NO_SOURCE) {
    ++s_texcorr.no_address;
    return;
  }
  const int idx[3] = {i0, i1, i2};
  float q[3];
  for (int k = 0; k < 3; ++k) {
    uint32_t key = packet_word_key(idx[k]);
    uint32_t word = g_gp0.cmd_buf[idx[k]];
    int32_t px = 0, py = 0;
    uint16_t z = 0;
    if (!gte_precision_load_word(key, word, &px, &py, &z) || z == 0) {
      ++s_texcorr.no_depth;
      return;
    }
    float w = float(z);
    if (z == 0xFFFF) {
      float u = pgxp_get_unclamped_depth(key, word);
      if (u > 0) w = u;
    }
    q[k] = 1.0f / w;
  }
  float m = std::max({q[0], q[1], q[2]});
  if (!(m > 0)) {
    ++s_texcorr.no_depth;
    return;
  }
  ++s_texcorr.applied;
  gr_set_perspective_triangle(1, q[0] / m, q[1] / m, q[2] / m);
}

// Frame-generation sources of a triangle's vertices. A vertex with two
// candidate sources takes the one from the same caller as a source already
// chosen for the triangle, else the one nearest in camera depth to a vertex
// that had a single candidate.
static void report_fg_sources(const int* idx, const int* xs, const int* ys) {
  GpuFgTriangle t{};
  GteFgSource cand[3][2];
  int n[3];
  int any = 0;
  for (int k = 0; k < 3; ++k) {
    n[k] = gte_fg_source_lookup(g_gp0.cmd_buf[idx[k]], cand[k]);
    if (n[k] < 0 || n[k] > 2) n[k] = 0;
    if (n[k] == 1) {
      t.source[k] = cand[k][0];
      t.valid[k] = 1;
    }
    any |= n[k];
    t.x[k] = xs[k];
    t.y[k] = ys[k];
  }
  if (!any) return;
  for (int k = 0; k < 3; ++k) {
    if (n[k] != 2) continue;
    int pick = -1;
    for (int j = 0; j < 3 && pick < 0; ++j) {
      if (j == k || !t.valid[j]) continue;
      for (int c = 0; c < 2; ++c)
        if (cand[k][c].caller == t.source[j].caller) {
          pick = c;
          break;
        }
    }
    for (int j = 0; j < 3 && pick < 0; ++j) {
      if (n[j] != 1) continue;
      long long d0 = (long long)cand[k][0].cz - cand[j][0].cz, d1 = (long long)cand[k][1].cz - cand[j][0].cz;
      pick = (d1 < 0 ? -d1 : d1) < (d0 < 0 ? -d0 : d0) ? 1 : 0;
    }
    t.source[k] = cand[k][pick < 0 ? 0 : pick];
    t.valid[k] = 1;
  }
  gl_renderer_fg_source(&t);
}

// Precise positions (and depth) of the next triangle. xs/ys are its final
// integer vertices (offset applied); i0..i2 the command positions of its
// vertex words. The fraction the tracker kept rides on the final vertex, so
// any shift applied to the integer vertex carries over to the precise one.
static void prepare_precise_triangle(int i0, int i1, int i2, const int* xs, const int* ys) {
  const int idx[3] = {i0, i1, i2};
  if (gr_backend() == GR_BACKEND_OPENGL) {
    gl_renderer_note_wide_triangle_recovery(0);  // only native-wide rendering keeps oversized triangles
    static int s_fg_on = -1;
    int fg = gl_renderer_frame_generation() ? 1 : 0;
    if (fg != s_fg_on) {
      gte_fg_source_set(fg);
      s_fg_on = fg;
    }
    if (fg) report_fg_sources(idx, xs, ys);
  }
  gr_set_perspective_triangle(0, 0, 0, 0);
  const int depth_wanted = gl_renderer_pgxp_render_wanted();
  if (depth_wanted) gr_set_depth_triangle(0, 0, 0, 0);
  if (!gte_geometry_correction_enabled() && !s_native_wide_projection_correction) {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    return;
  }
  const bool lookups = gte_geometry_correction_enabled() != 0;
  GpuTriangleDetail d{};
  d.packet = g_gp0.cmd_source_addr;
  d.opcode = uint8_t(g_gp0.cmd_buf[0] >> 24);
  d.backend = uint8_t(gr_backend());
  int precise = 0;
  for (int k = 0; k < 3; ++k) {
    uint32_t word = g_gp0.cmd_buf[idx[k]];
    int ix, iy;
    parse_vertex(word, &ix, &iy);
    int32_t px = fixed16(ix), py = fixed16(iy);
    if (lookups) {
      uint32_t key = g_gp0.cmd_source_addr == GPU_NO_SOURCE ? GPU_NO_SOURCE : packet_word_key(idx[k]);
      uint16_t pz = 0;
      if (pgxp_get_precise_vertex(key, word, ix, iy, &px, &py, &pz)) {
        ++precise;
        d.precise_mask |= uint8_t(1u << k);
        d.z[k] = float(pz);
        if (pz == 0xFFFF) {
          float u = pgxp_get_unclamped_depth(key, word);
          if (u > 0) d.z[k] = u;
        }
      } else {
        px = fixed16(ix);
        py = fixed16(iy);
      }
    }
    d.x[k] = xs[k];
    d.y[k] = ys[k];
    d.px[k] = int32_t(uint32_t(fixed16(xs[k])) + uint32_t(px - fixed16(ix)));
    d.py[k] = int32_t(uint32_t(fixed16(ys[k])) + uint32_t(py - fixed16(iy)));
  }
  d.depth_ok = d.z[0] != 0 && d.z[1] != 0 && d.z[2] != 0;
  if (lookups) {
    pgxp_note_triangle(precise);
    if (precise) pgxp_note_triangle_detail(&d);
  }
  if (depth_wanted && d.depth_ok) {
    gr_set_precise_triangle(1, d.px[0], d.py[0], d.px[1], d.py[1], d.px[2], d.py[2]);
    gr_set_depth_triangle(1, d.z[0], d.z[1], d.z[2]);
  } else if (precise) {
    gr_set_precise_triangle(1, d.px[0], d.py[0], d.px[1], d.py[1], d.px[2], d.py[2]);
  } else {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  }
}

// ---- polygons --------------------------------------------------------------------------

// Word positions of a polygon's parts: vertex k, its colour and its texel word.
struct PolyLayout {
  int stride;
  int vertex(int k) const { return 1 + k * stride; }
  int colour(int k) const { return k * stride; }
  int texel(int k) const { return 2 + k * stride; }
};

static void capture_shaded_quad(const int* xs, const int* ys, const uint32_t* b, PolyLayout L) {
  if (!sq_cap_armed || sq_cap_count >= 32) return;
  GpuShadedQuadCapture& r = sq_cap_buf[sq_cap_count++];
  for (int k = 0; k < 4; ++k) {
    r.x[k] = xs[k];
    r.y[k] = ys[k];
    r.colour[k] = b[L.colour(k)] & 0xFFFFFF;
  }
}

// Triangles and the gouraud quads (20-27, 30-3F); 28-2F have their own paths.
void gp0_draw_polygon(uint32_t op) {
  if (op >= 0x28 && op <= 0x2B) return gp0_exec_mono_quad();
  if (op >= 0x2C && op <= 0x2F) return gp0_exec_textured_quad();
  const uint32_t* b = g_gp0.cmd_buf;
  const bool gouraud = op & 0x10, quad = op & 0x08, textured = op & 0x04;
  const int semi = int((b[0] >> 25) & 1), raw = int((b[0] >> 24) & 1);
  const PolyLayout L{1 + int(textured) + int(gouraud)};
  const int n = quad ? 4 : 3;

  int xs[4], ys[4];
  for (int k = 0; k < n; ++k) parse_vertex(b[L.vertex(k)], &xs[k], &ys[k]);
  uint16_t page = 0, cx = 0, cy = 0;
  if (textured) {
    page = apply_page_field(b[L.texel(1)]);
    cx = clut_x_of(b[L.texel(0)]);
    cy = clut_y_of(b[L.texel(0)]);
  }
  static const int tri[2][3] = {{0, 1, 2}, {2, 1, 3}};
  int rejected[2] = {gpu_triangle_rejected(xs, ys, 0, 1, 2), quad ? gpu_triangle_rejected(xs, ys, 2, 1, 3) : 1};
  if (rejected[0] && rejected[1]) return;
  add_offset(xs, ys, n);
  if (draw_area_out_box(xs, ys, n)) return;
  if (gouraud && quad && !textured) capture_shaded_quad(xs, ys, b, L);

  // A mod may give a gouraud textured triangle its own texture bank; it is
  // drawn only when the renderer accepts that bank.
  int bank = 0;
  if (op >= 0x34 && op <= 0x37) {
    bank = mod_texture_packet_bank(g_gp0.cmd_source_addr, b, 9);
    if (bank) {
      if (gr_backend() != GR_BACKEND_OPENGL || !gl_renderer_select_texture_bank(bank)) return;
      mod_texture_packet_precision(g_gp0.cmd_source_addr, xs, ys);
    }
  }

  if (textured && !gouraud)
    setup_textured_draw(b[0], semi, raw);
  else
    gr_set_semi_transparency(semi, g_gpu.semi_transparency);

  for (int t = 0; t < (quad ? 2 : 1); ++t) {
    if (rejected[t]) continue;
    const int a = tri[t][0], m = tri[t][1], c = tri[t][2];
    const int tx[3] = {xs[a], xs[m], xs[c]}, ty[3] = {ys[a], ys[m], ys[c]};
    prepare_precise_triangle(L.vertex(a), L.vertex(m), L.vertex(c), tx, ty);
    if (textured) prepare_texture_triangle(L.vertex(a), L.vertex(m), L.vertex(c));
    auto u = [&](int k) { return int(b[L.texel(k)] & 0xFF); };
    auto v = [&](int k) { return int((b[L.texel(k)] >> 8) & 0xFF); };
    auto col = [&](int k) { return b[L.colour(k)] & 0xFFFFFF; };
    if (!textured && !gouraud) {
      gr_draw_flat_triangle(tx[0], ty[0], tx[1], ty[1], tx[2], ty[2], gpu_colour15(b[0]));
    } else if (!textured) {
      gr_draw_gouraud_triangle(tx[0], ty[0], gpu_colour15(col(a)), tx[1], ty[1], gpu_colour15(col(m)),
                               tx[2], ty[2], gpu_colour15(col(c)));
    } else if (!gouraud) {
      gr_draw_textured_triangle(tx[0], ty[0], u(a), v(a), tx[1], ty[1], u(m), v(m), tx[2], ty[2], u(c),
                                v(c), cx, cy, page);
    } else {
      gr_draw_shaded_textured_triangle(tx[0], ty[0], u(a), v(a), col(a), tx[1], ty[1], u(m), v(m),
                                       col(m), tx[2], ty[2], u(c), v(c), col(c), cx, cy, page, raw);
    }
  }
  if (bank) gl_renderer_select_texture_bank(0);
}

// Screen-aligned rectangle in drawing order: v0, v1 on one row, v2, v3 on
// another, v0 and v2 in one column, v1 and v3 in another.
static bool screen_aligned(const int* xs, const int* ys) {
  return ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3];
}

// Axis-aligned in either vertex order, so one rectangle covers it exactly.
static bool ws_axis_aligned_quad(const int* xs, const int* ys, int* rx, int* ry, int* rw, int* rh) {
  bool rows = screen_aligned(xs, ys);
  bool cols = xs[0] == xs[1] && xs[2] == xs[3] && ys[0] == ys[2] && ys[1] == ys[3];
  if (!rows && !cols) return false;
  *rx = std::min({xs[0], xs[1], xs[2], xs[3]});
  *ry = std::min({ys[0], ys[1], ys[2], ys[3]});
  *rw = std::max({xs[0], xs[1], xs[2], xs[3]}) - *rx;
  *rh = std::max({ys[0], ys[1], ys[2], ys[3]}) - *ry;
  return true;
}

void gp0_exec_mono_quad() {
  const uint32_t* b = g_gp0.cmd_buf;
  int xs[4], ys[4];
  for (int k = 0; k < 4; ++k) parse_vertex(b[1 + k], &xs[k], &ys[k]);
  int rejected[2] = {gpu_triangle_rejected(xs, ys, 0, 1, 2), gpu_triangle_rejected(xs, ys, 2, 1, 3)};
  if (rejected[0] && rejected[1]) return;
  add_offset(xs, ys, 4);
  if (draw_area_out_box(xs, ys, 4)) return;
  const int semi = int((b[0] >> 25) & 1);
  const uint16_t colour = gpu_colour15(b[0]);
  gr_set_semi_transparency(semi, g_gpu.semi_transparency);
  // Two blended triangles would blend their shared diagonal twice.
  int rx, ry, rw, rh;
  if (semi && ws_axis_aligned_quad(xs, ys, &rx, &ry, &rw, &rh) && rw > 0 && rh > 0) {
    gr_draw_flat_rect(rx, ry, rw, rh, colour);
    return;
  }
  if (!rejected[0]) {
    const int tx[3] = {xs[0], xs[1], xs[2]}, ty[3] = {ys[0], ys[1], ys[2]};
    prepare_precise_triangle(1, 2, 3, tx, ty);
    gr_draw_flat_triangle(tx[0], ty[0], tx[1], ty[1], tx[2], ty[2], colour);
  }
  if (!rejected[1]) {
    const int tx[3] = {xs[2], xs[1], xs[3]}, ty[3] = {ys[2], ys[1], ys[3]};
    prepare_precise_triangle(3, 2, 4, tx, ty);
    gr_draw_flat_triangle(tx[0], ty[0], tx[1], ty[1], tx[2], ty[2], colour);
  }
}

void gp0_exec_textured_quad() {
  const uint32_t* b = g_gp0.cmd_buf;
  const PolyLayout L{2};
  int xs[4], ys[4], us[4], vs[4];
  for (int k = 0; k < 4; ++k) {
    parse_vertex(b[L.vertex(k)], &xs[k], &ys[k]);
    us[k] = int(b[L.texel(k)] & 0xFF);
    vs[k] = int((b[L.texel(k)] >> 8) & 0xFF);
  }
  const uint16_t page = apply_page_field(b[4]);
  const uint16_t cx = clut_x_of(b[2]), cy = clut_y_of(b[2]);
  int rejected[2] = {gpu_triangle_rejected(xs, ys, 0, 1, 2), gpu_triangle_rejected(xs, ys, 2, 1, 3)};
  if (rejected[0] && rejected[1]) return;
  add_offset(xs, ys, 4);
  if (draw_area_out_box(xs, ys, 4)) return;
  setup_textured_draw(b[0], int((b[0] >> 25) & 1), int((b[0] >> 24) & 1));

  // A sprite sent as a quad is drawn as one rectangle: no diagonal seam, and
  // mirrored sprites keep their mirroring. Not while a rectangle flip is set:
  // quads ignore the flips, the rectangle would not.
  int sw = xs[1] - xs[0], sh = ys[2] - ys[0];
  bool sprite = screen_aligned(xs, ys) && us[0] == us[2] && us[1] == us[3] && vs[0] == vs[1] &&
                vs[2] == vs[3] && sw != 0 && sh != 0 && !g_gpu.rect_flip_x && !g_gpu.rect_flip_y;
  if (sprite && (gte_geometry_correction_enabled() || s_texture_correction_enabled) &&
      g_gp0.cmd_source_addr != GPU_NO_SOURCE) {
    int precise = 0;
    for (int k = 0; k < 4; ++k) {
      int ix, iy;
      parse_vertex(b[L.vertex(k)], &ix, &iy);
      if (pgxp_probe_precise_vertex(packet_word_key(L.vertex(k)), b[L.vertex(k)], ix, iy) == 2) ++precise;
    }
    if (precise == 4) {
      pgxp_note_rect_bypass(1);
      sprite = false;  // precise geometry: draw the real triangles
    } else if (precise > 0) {
      pgxp_note_rect_bypass(0);
    }
  }
  if (sprite) {
    int x = std::min(xs[0], xs[1]), y = std::min(ys[0], ys[2]);
    int w = sw < 0 ? -sw : sw, h = sh < 0 ? -sh : sh;
    int du = us[1] - us[0], dv = vs[2] - vs[0];
    if (du == sw && dv == sh) {
      gr_draw_textured_rect(x, y, w, h, us[sw < 0 ? 1 : 0], vs[sh < 0 ? 2 : 0], cx, cy, page);
    } else {
      int uL = sw > 0 ? us[0] : us[1], uR = sw > 0 ? us[1] : us[0];
      int vT = sh > 0 ? vs[0] : vs[2], vB = sh > 0 ? vs[2] : vs[0];
      gr_draw_textured_rect_scaled(x, y, w, h, uL, vT, uR, vB, cx, cy, page);
    }
    return;
  }
  static const int tri[2][3] = {{0, 1, 2}, {2, 1, 3}};
  for (int t = 0; t < 2; ++t) {
    if (rejected[t]) continue;
    const int a = tri[t][0], m = tri[t][1], c = tri[t][2];
    const int tx[3] = {xs[a], xs[m], xs[c]}, ty[3] = {ys[a], ys[m], ys[c]};
    prepare_precise_triangle(L.vertex(a), L.vertex(m), L.vertex(c), tx, ty);
    prepare_texture_triangle(L.vertex(a), L.vertex(m), L.vertex(c));
    gr_draw_textured_triangle(tx[0], ty[0], us[a], vs[a], tx[1], ty[1], us[m], vs[m], tx[2], ty[2],
                              us[c], vs[c], cx, cy, page);
  }
}

// ---- variable-size textured sprite -----------------------------------------------------------

void gp0_exec_textured_rect() {
  const uint32_t* b = g_gp0.cmd_buf;
  const GpuRegs& g = g_gpu;
  int x, y;
  parse_vertex(b[1], &x, &y);
  int u = int(b[2] & 0xFF), v = int((b[2] >> 8) & 0xFF);
  int w = int(b[3] & 0x3FF), h = int((b[3] >> 16) & 0x1FF);
  x += g.draw_offset_x;
  y += g.draw_offset_y;
  if (w < 1 || h < 1) return;
  if (g.draw_area_right < x || x + w - 1 < g.draw_area_left || g.draw_area_bottom < y ||
      y + h - 1 < g.draw_area_top)
    return;
  setup_textured_draw(b[0], int((b[0] >> 25) & 1), int((b[0] >> 24) & 1));
  gr_draw_textured_rect(x, y, w, h, u, v, clut_x_of(b[2]), clut_y_of(b[2]), gpu_rect_texpage());
}
