// Primitive preparation and draw submission: turns a collected polygon or
// sprite command into backend calls. Parses vertex words (signed 11-bit X and
// Y), applies the drawing offset and the console's size and drawing-area
// rejections, attaches the precise sub-pixel positions and depths that the
// precision tracker kept for the words the game wrote (16.16 VRAM pixels),
// computes perspective weights for texture correction, and runs the quad and
// sprite paths that are more than one backend call. Precise, perspective and
// depth data always apply to exactly the next triangle. Guest thread only.
#include <algorithm>
#include <cmath>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_replay.h"
#include "runtime/gpu/gpu_ws_internal.h"

uint32_t g_gpu_mod_packet_low = 0xFFFFFFFFu, g_gpu_mod_packet_span = 0;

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
// The command being drawn carries 16-bit vertex X (ws_wide_vertex_x).
static bool s_cmd_wide_x = false;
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
  return gr_backend() == GR_BACKEND_OPENGL && g_gpu_renderer_ops.texture_banks_supported() ? 1 : 0;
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

// Signed 11-bit X and Y; tagged world geometry in native-wide frames (and
// streamed background packets) carries 16-bit X, so it can reach into the
// widened margins.
static inline void parse_vertex(uint32_t word, int* x, int* y, bool wide_x = false) {
  *x = wide_x ? int(int16_t(word & 0xFFFF)) : gpu_sext11(word);
  *y = gpu_sext11(word >> 16);
}

static inline int32_t fixed16(int v) { return int32_t(uint32_t(v) << 16); }

static inline uint32_t packet_word_key(int index) {
  return psx_gpu_packet_key(g_gp0.cmd_source_addr + 4u * uint32_t(index));
}

static void add_offset(int* xs, int* ys, int n) {
  for (int i = 0; i < n; ++i) {
    xs[i] += g_gpu.draw_offset_x;
    ys[i] += g_gpu.draw_offset_y;
  }
}

// The drawing-area rejection; the wide surface's margins widen the area only
// for primitives widescreen has work on. A quiet command's vertices are the
// command's moved by the drawing offset, so their box is `box` moved too.
static inline bool out_of_draw_area(const int* xs, const int* ys, int n, bool quiet, const GpuBox& box) {
  if (!quiet) return draw_area_out_bbox(xs, ys, n) != 0;
  const GpuRegs& g = g_gpu;
  const int ox = g.draw_offset_x, oy = g.draw_offset_y;
  return gpu_box_outside(GpuBox{box.lx + ox, box.hx + ox, box.ly + oy, box.hy + oy}, g.draw_area_left,
                         g.draw_area_right);
}

// The texture-page field of a textured polygon replaces the draw mode's page
// and, while GP1(09h) allows it, its texture-disable bit (11); the dither
// and draw-to-display bits stay.
static uint16_t apply_page_field(uint32_t texel_word) {
  GpuRegs& g = g_gpu;
  uint32_t f = texel_word >> 16;
  g.texpage_x = int(f & 0xF);
  g.texpage_y = int((f >> 4) & 1);
  g.semi_transparency = int((f >> 5) & 3);
  g.texpage_colors = int((f >> 7) & 3);
  g.texture_disable = g.texture_disable_allowed & int((f >> 11) & 1);
  return uint16_t(f & 0x1FF);
}

static inline uint16_t clut_x_of(uint32_t texel_word) { return uint16_t(((texel_word >> 16) & 0x3F) * 16); }
static inline uint16_t clut_y_of(uint32_t texel_word) { return uint16_t((texel_word >> 22) & 0x1FF); }

// ---- precision data -----------------------------------------------------------------------
// During a frame replay the precision data of a vertex word is the record
// that came with it (by the word's key and value); a word that no collected
// record names is a replay fault, and the triangle is drawn without it.
static const GpuReplayVertex* replay_vertex(uint32_t key, uint32_t word) {
  const int n = std::min(g_gp0.words_needed, 16);
  for (int i = 0; i < n; ++i) {
    const GpuReplayVertex& v = s_replay_side[i];
    if (v.key == key && v.word == word) return v.valid ? &v : nullptr;
  }
  gpu_replay_note_fault(GPU_REPLAY_VERTEX_UNMATCHED);
  return nullptr;
}
static int prec_load_word(uint32_t key, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
  if (!s_replay) return gte_precision_load_word(key, word, x, y, z);
  const GpuReplayVertex* v = replay_vertex(key, word);
  if (!v) return 0;
  *x = v->x;
  *y = v->y;
  *z = uint16_t(v->z);
  return 1;
}
static float prec_unclamped(uint32_t key, uint32_t word) {
  if (!s_replay) return pgxp_get_unclamped_depth(key, word);
  const GpuReplayVertex* v = replay_vertex(key, word);
  return v ? v->unclamped : 0.0f;
}
static int prec_vertex(uint32_t key, uint32_t word, int sx, int sy, int32_t* x, int32_t* y, uint16_t* z) {
  if (!s_replay) return pgxp_get_precise_vertex(key, word, sx, sy, x, y, z);
  return prec_load_word(key, word, x, y, z);
}
static int prec_probe(uint32_t key, uint32_t word, int sx, int sy) {
  if (!s_replay) return pgxp_probe_precise_vertex(key, word, sx, sy);
  int32_t x, y;
  uint16_t z;
  return prec_load_word(key, word, &x, &y, &z) ? 2 : 0;
}


// Perspective weights of the next triangle from the depths the precision
// tracker stored for its vertex words.
static void texture_triangle_weights(int i0, int i1, int i2);
static inline void prepare_texture_triangle(int i0, int i1, int i2) {
  gpu_set_perspective_triangle(0, 0, 0, 0);
  ++s_texcorr.seen;
  if (!s_texture_correction_enabled) {
    ++s_texcorr.off;
    return;
  }
  texture_triangle_weights(i0, i1, i2);
}
static __attribute__((noinline)) void texture_triangle_weights(int i0, int i1, int i2) {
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
    if (!prec_load_word(key, word, &px, &py, &z) || z == 0) {
      ++s_texcorr.no_depth;
      return;
    }
    float w = float(z);
    if (z == 0xFFFF) {
      float u = prec_unclamped(key, word);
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
  gpu_set_perspective_triangle(1, q[0] / m, q[1] / m, q[2] / m);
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
  g_gpu_renderer_ops.fg_source(&t);
}

// What the OpenGL renderer notes of each triangle: oversized ones native-wide
// rendering kept, and frame generation's vertex sources.
static int s_fg_on = -1;  // what gte_fg_source_set was last told
static __attribute__((noinline)) void opengl_triangle_notes_detail(const int* idx, const int* xs, const int* ys,
                                                                   bool nw_correction, int fg);
// Whether the OpenGL renderer has anything to be told of a triangle: not
// with neither switch on and frame generation already told so (nothing
// recovered, and the renderer is told only of recovered triangles; it does
// nothing with the others).
static inline bool opengl_notes_wanted(bool nw_correction, int fg) { return nw_correction || fg || s_fg_on != 0; }
static inline void opengl_triangle_notes(const int* idx, const int* xs, const int* ys, bool nw_correction, int fg) {
  if (!opengl_notes_wanted(nw_correction, fg)) [[likely]]
    return;
  opengl_triangle_notes_detail(idx, xs, ys, nw_correction, fg);
}
static void opengl_triangle_notes_detail(const int* idx, const int* xs, const int* ys, bool nw_correction, int fg) {
  // Only native-wide rendering keeps oversized triangles (see
  // gpu_triangle_rejected); the renderer counts them.
  int recovered = 0;
  if (nw_correction) {
    int vx[3], vy[3];
    for (int k = 0; k < 3; ++k) parse_vertex(g_gp0.cmd_buf[idx[k]], &vx[k], &vy[k], s_cmd_wide_x);
    recovered = std::max({vx[0], vx[1], vx[2]}) - std::min({vx[0], vx[1], vx[2]}) > 1023 ||
                std::max({vy[0], vy[1], vy[2]}) - std::min({vy[0], vy[1], vy[2]}) > 511;
  }
  if (recovered) g_gpu_renderer_ops.note_wide_triangle_recovery(recovered);
  if (fg != s_fg_on) {
    gte_fg_source_set(fg);
    s_fg_on = fg;
  }
  if (fg) report_fg_sources(idx, xs, ys);
}

// What the precision steps of a polygon's triangles depend on; none of it
// changes inside one command, so a polygon asks once for all its triangles.
struct TriangleSwitches {
  bool opengl, nw_correction, geometry_correction;
  bool opengl_notes;  // the OpenGL renderer has something to be told of each triangle
  int depth_wanted, frame_generation;
};
static inline TriangleSwitches triangle_switches() {
  TriangleSwitches t;
  t.nw_correction = s_native_wide_projection_correction && ws_native_wide_active();
  t.opengl = g_gr_effective == GR_BACKEND_OPENGL;
  t.frame_generation = t.opengl && g_gpu_renderer_flags.frame_generation ? 1 : 0;
  // Asked once a polygon.
  t.opengl_notes = t.opengl && opengl_notes_wanted(t.nw_correction, t.frame_generation);
  t.geometry_correction = gte_geometry_correction_enabled() != 0;
  // Depth goes only to a backend that takes it, or with the precise
  // vertices; without either the answer would change nothing.
  t.depth_wanted = g_gr_table->set_depth_triangle || t.geometry_correction || s_native_wide_projection_correction
                       ? g_gpu_renderer_flags.pgxp_render_wanted
                       : 0;
  return t;
}

static void precise_triangle_detail(const int* idx, const int* xs, const int* ys, bool nw_correction,
                                    int depth_wanted);

// Precise positions (and depth) of the next triangle (a, m, c) of a polygon
// whose final integer vertices (offset applied) are xs/ys; i0..i2 are the
// command positions of the triangle's vertex words. The fraction the
// tracker kept rides on the final vertex, so any shift applied to the
// integer vertex carries over to the precise one.
static __attribute__((noinline)) void prepare_precise_triangle_full(const TriangleSwitches& ts, int i0, int i1,
                                                                    int i2, const int* xs, const int* ys, int a,
                                                                    int m, int c) {
  const int idx[3] = {i0, i1, i2};
  const int tx[3] = {xs[a], xs[m], xs[c]}, ty[3] = {ys[a], ys[m], ys[c]};
  if (ts.opengl) opengl_triangle_notes(idx, tx, ty, ts.nw_correction, ts.frame_generation);
  gpu_set_perspective_triangle(0, 0, 0, 0);
  if (ts.depth_wanted) gpu_set_depth_triangle(0, 0, 0, 0);
  if (!ts.geometry_correction && !s_native_wide_projection_correction) {
    gpu_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    return;
  }
  precise_triangle_detail(idx, tx, ty, ts.nw_correction, ts.depth_wanted);
}
// Without the corrections and with nothing to tell the OpenGL renderer, the
// triangle only clears the one-shot data: inline, with no arrays of its own.
static inline void prepare_precise_triangle(const TriangleSwitches& ts, int i0, int i1, int i2, const int* xs,
                                            const int* ys, int a, int m, int c) {
  if (ts.opengl_notes || ts.geometry_correction || s_native_wide_projection_correction) [[unlikely]]
    return prepare_precise_triangle_full(ts, i0, i1, i2, xs, ys, a, m, c);
  gpu_set_perspective_triangle(0, 0, 0, 0);
  if (ts.depth_wanted) gpu_set_depth_triangle(0, 0, 0, 0);
  gpu_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

// The precise vertices the tracker kept, while geometry correction or
// native-wide projection correction is on.
static __attribute__((noinline)) void precise_triangle_detail(const int* idx, const int* xs, const int* ys,
                                                              bool nw_correction, int depth_wanted) {
  const bool lookups = gte_geometry_correction_enabled() != 0;
  const bool clamp_recovery = nw_correction && ws_nw_offset() > 0 && g_gp0.cmd_source_addr != GPU_NO_SOURCE;
  GpuTriangleDetail d{};
  d.packet = g_gp0.cmd_source_addr;
  d.opcode = uint8_t(g_gp0.cmd_buf[0] >> 24);
  d.backend = uint8_t(gr_backend());
  // Which picture the triangle went to: the main one, a render pass's
  // re-run of the frame, or an asynchronous replay of its list.
  d.pass = gpu_replay_running() ? 2 : g_psx_render_pass_active ? 1 : 0;
  int precise = 0;
  for (int k = 0; k < 3; ++k) {
    uint32_t word = g_gp0.cmd_buf[idx[k]];
    d.words[k] = word;
    d.word_index = uint16_t(d.word_index | (unsigned(idx[k]) & 15u) << (4 * k));
    int ix, iy;
    parse_vertex(word, &ix, &iy, s_cmd_wide_x);
    int32_t px = fixed16(ix), py = fixed16(iy);
    bool have = false;
    if (lookups) {
      uint32_t key = g_gp0.cmd_source_addr == GPU_NO_SOURCE ? GPU_NO_SOURCE : packet_word_key(idx[k]);
      uint16_t pz = 0;
      if (prec_vertex(key, word, ix, iy, &px, &py, &pz)) {
        have = true;
        ++precise;
        d.precise_mask |= uint8_t(1u << k);
        d.z[k] = float(pz);
        if (pz == 0xFFFF) {
          float u = prec_unclamped(key, word);
          if (u > 0) d.z[k] = u;
        }
      } else {
        px = fixed16(ix);
        py = fixed16(iy);
      }
    }
    // The projection clamps X at -1024 and 1023; the precise record of such
    // a vertex restores where the geometry really lies.
    if (!have && clamp_recovery && (ix == -1024 || ix == 1023)) {
      int32_t rx = 0, ry = 0;
      uint16_t rz = 0;
      if (prec_load_word(packet_word_key(idx[k]), word, &rx, &ry, &rz) && rz != 0 && (ry >> 16) == iy &&
          rx >= -0x0FFFFFFF && rx <= 0x0FFFFFFE && (ix == -1024 ? (rx >> 16) < -1024 : (rx >> 16) > 1023)) {
        px = rx;
        ++s_native_wide_projection_vertices;
        ++precise;
        d.precise_mask |= uint8_t(1u << k);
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
    gpu_set_precise_triangle(1, d.px[0], d.py[0], d.px[1], d.py[1], d.px[2], d.py[2]);
    gpu_set_depth_triangle(1, d.z[0], d.z[1], d.z[2]);
  } else if (precise) {
    gpu_set_precise_triangle(1, d.px[0], d.py[0], d.px[1], d.py[1], d.px[2], d.py[2]);
  } else {
    gpu_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  }
}

// ---- polygons --------------------------------------------------------------------------

// The precision block of a mod's texture-bank packet: positions relative to
// the drawing offset as 16.16 final vertices, and one perspective value per
// vertex. The integer vertices follow the precise ones (rounded) so that
// everything keyed on them (dirty rows, capture) sees the drawn triangle.
struct BankPrecision {
  bool valid = false;
  float q[3];
  int32_t px[3], py[3];
  __attribute__((noinline)) void read(uint32_t address, int* xs, int* ys) {
    float pos[6];
    if (!g_gpu_mod_packets.precision(address, q, pos)) return;
    for (int k = 0; k < 3; ++k) {
      const double x = double(pos[2 * k]) + g_gpu.draw_offset_x, y = double(pos[2 * k + 1]) + g_gpu.draw_offset_y;
      px[k] = int32_t(std::lround(x * 65536.0));
      py[k] = int32_t(std::lround(y * 65536.0));
      xs[k] = int(std::lround(x));
      ys[k] = int(std::lround(y));
    }
    valid = true;
  }
  void apply() const {
    gpu_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
    gpu_set_perspective_triangle(1, q[0], q[1], q[2]);
  }
};

// What native_wide_projective_draw asks first of a textured polygon, here
// without the call: only the OpenGL renderer draws projectively, and only
// commands with a packet address have the records for it.
static inline bool projective_candidate() {
  return g_gr_effective == GR_BACKEND_OPENGL && g_gp0.cmd_source_addr != GPU_NO_SOURCE;
}

// The size rejection of a polygon's triangles (0, 1, 2) and, for quads,
// (2, 1, 3): a polygon whose whole bounding box is within the console's
// limits has neither rejected, which is nearly every one, so the full test
// runs only for the rest.
static inline void triangles_rejected(const int* xs, const int* ys, bool quad, const GpuBox& box, int* rejected) {
  if (box.hx - box.lx <= 1023 && box.hy - box.ly <= 511) {
    rejected[0] = 0;
    rejected[1] = quad ? 0 : 1;
    return;
  }
  rejected[0] = gpu_triangle_rejected(xs, ys, 0, 1, 2);
  rejected[1] = quad ? gpu_triangle_rejected(xs, ys, 2, 1, 3) : 1;
}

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

// Squeeze about an anchor in projection widening: q(d) = xnum * d / xden,
// rounded half away from zero; widths never below 1.
static inline int squeeze(int a, int x) { return ws_squeeze(a, x); }
static inline int squeeze_width(int w) { return ws_squeeze_width(w); }

// The anchor a projection-widening HUD element is squeezed about: an
// explicit HUD anchor tag (display edge or centre), else a tagged anchor.
static bool hud_squeeze_anchor(int* anchor) {
  if (ws_mode != WS_MODE_PROJECTION || ws_xnum == ws_xden || g_gp0.cmd_source_addr == GPU_NO_SOURCE) return false;
  if (ws_native43()) return false;
  int32_t a = 0;
  if (ws_explicit_hud_anchor(&a)) {
    const int D = ws_disp_x(), W = ws_disp_w();
    *anchor = a < 0 ? D : a > 0 ? D + W : D + W / 2;
    return true;
  }
  if (ws_tagged_anchor(&a)) {
    *anchor = a;
    return true;
  }
  return false;
}

// Whether a textured quad's two triangles go to the backend in one call:
// it takes quads, and neither triangle takes precise, perspective or depth
// data. The one-shot data are cleared once for both, and texture
// correction's statistics count both triangles, as the per-triangle path
// does. Asked before the triangle switches, which only the per-triangle
// path reads.
static inline bool quad_in_one_call(const int* rejected) {
  if (!g_gr_table->draw_textured_quad || s_texture_correction_enabled || g_gr_effective == GR_BACKEND_OPENGL ||
      s_native_wide_projection_correction || gte_geometry_correction_enabled())
    return false;
  gpu_set_perspective_triangle(0, 0, 0, 0);
  gpu_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  const int n = !rejected[0] + !rejected[1];
  s_texcorr.seen += uint64_t(n);
  s_texcorr.off += uint64_t(n);
  return true;
}

// Triangles and the gouraud quads (20-27, 30-3F); 28-2F have their own paths.
// One instance per shading, vertex count and texturing: the word layout and
// every test on the kind are settled at compile time.
template <bool gouraud, bool quad, bool textured>
void gp0_polygon(uint32_t op) {
  const uint32_t* b = g_gp0.cmd_buf;
  if (textured && projective_candidate() && native_wide_projective_draw()) return;
  const int semi = int((b[0] >> 25) & 1), raw = int((b[0] >> 24) & 1);
  const PolyLayout L{1 + int(textured) + int(gouraud)};
  const int n = quad ? 4 : 3;

  const bool quiet = ws_prim_quiet();
  s_cmd_wide_x = !quiet && ws_wide_vertex_x() != 0;
  int xs[4], ys[4];
  for (int k = 0; k < n; ++k) parse_vertex(b[L.vertex(k)], &xs[k], &ys[k], s_cmd_wide_x);
  uint16_t page = 0, cx = 0, cy = 0;
  if (textured) {
    page = apply_page_field(b[L.texel(1)]);
    cx = clut_x_of(b[L.texel(0)]);
    cy = clut_y_of(b[L.texel(0)]);
  }
  int rejected[2];
  const GpuBox box = gpu_vertex_box(xs, ys, n);
  triangles_rejected(xs, ys, quad, box, rejected);
  if (rejected[0] && rejected[1]) return;
  if (!quiet) {
    bool radial = false;
    if (!quad) {
      ws_auto_ui_transform_part(xs, ys);
    } else if (textured) {
      ws_screen_transform_quad(xs, 4);
      ws_auto_ui_transform_quad(xs, ys);
    } else if (!(radial = ws_nw_radial_mask_transform(xs, ys))) {
      ws_screen_transform_quad(xs, 4);
      ws_auto_ui_transform_quad(xs, ys);
      ws_nw_backdrop_stretch_quad(xs, ys);
    }
    if (!radial) ws_nw_hud_shift_vertices(xs, n);
  } else {
    ws_quiet_ask(false);
  }
  add_offset(xs, ys, n);
  if (out_of_draw_area(xs, ys, n, quiet, box)) return;
  if (gouraud && quad && !textured) capture_shaded_quad(xs, ys, b, L);

  // A mod may give a gouraud textured triangle its own texture bank; it is
  // drawn only when the renderer accepts that bank. A valid precision block
  // after the packet replaces the command's vertices (offset applied) and
  // gives the perspective values; an invalid one keeps the command's own.
  int bank = 0;
  BankPrecision bank_precision;
  if (gouraud && textured && !quad && op >= 0x34 && op <= 0x37) {
    bank = gpu_mod_packet_bank(g_gp0.cmd_source_addr, b, 9);
    if (bank) {
      if (gr_backend() != GR_BACKEND_OPENGL || !g_gpu_renderer_ops.select_texture_bank(bank)) return;
      bank_precision.read(g_gp0.cmd_source_addr, xs, ys);
    }
  }

  if (textured && !gouraud)
    setup_textured_draw(b[0], semi, raw);
  else
    gpu_set_semi_transparency(semi, g_gpu.semi_transparency);

  if (quad && textured && quad_in_one_call(rejected)) {
    GrTexQuad q;
    for (int k = 0; k < 4; ++k) {
      const uint32_t t = b[L.texel(k)];
      q.x[k] = xs[k];
      q.y[k] = ys[k];
      q.u[k] = int(t & 0xFF);
      q.v[k] = int((t >> 8) & 0xFF);
      q.c[k] = gouraud ? b[L.colour(k)] & 0xFFFFFF : 0;
    }
    q.clut_x = cx;
    q.clut_y = cy;
    q.texpage = page;
    q.shaded = gouraud;
    q.raw = raw;
    q.draw[0] = !rejected[0];
    q.draw[1] = !rejected[1];
    gpu_draw_textured_quad(q);
    return;
  }
  const TriangleSwitches ts = triangle_switches();
  // (0, 1, 2), then for quads (2, 1, 3): inlined, the vertex positions are
  // constants.
  auto triangle = [&](int a, int m, int c) __attribute__((always_inline)) {
    prepare_precise_triangle(ts, L.vertex(a), L.vertex(m), L.vertex(c), xs, ys, a, m, c);
    if (textured) prepare_texture_triangle(L.vertex(a), L.vertex(m), L.vertex(c));
    if (bank_precision.valid) [[unlikely]]
      bank_precision.apply();
    auto u = [&](int k) { return int(b[L.texel(k)] & 0xFF); };
    auto v = [&](int k) { return int((b[L.texel(k)] >> 8) & 0xFF); };
    auto col = [&](int k) { return b[L.colour(k)] & 0xFFFFFF; };
    if (!textured && !gouraud) {
      gpu_draw_flat_triangle(xs[a], ys[a], xs[m], ys[m], xs[c], ys[c], gpu_colour15(b[0]));
    } else if (!textured) {
      gpu_draw_gouraud_triangle(xs[a], ys[a], gpu_colour15(col(a)), xs[m], ys[m], gpu_colour15(col(m)), xs[c],
                               ys[c], gpu_colour15(col(c)));
    } else if (!gouraud) {
      gpu_draw_textured_triangle(xs[a], ys[a], u(a), v(a), xs[m], ys[m], u(m), v(m), xs[c], ys[c], u(c), v(c), cx,
                                cy, page);
    } else {
      gpu_draw_shaded_textured_triangle(xs[a], ys[a], u(a), v(a), col(a), xs[m], ys[m], u(m), v(m), col(m), xs[c],
                                       ys[c], u(c), v(c), col(c), cx, cy, page, raw);
    }
  };
  if (!rejected[0]) triangle(0, 1, 2);
  if (quad && !rejected[1]) triangle(2, 1, 3);
  if (bank) g_gpu_renderer_ops.select_texture_bank(0);
}

template void gp0_polygon<false, false, false>(uint32_t);
template void gp0_polygon<false, false, true>(uint32_t);
template void gp0_polygon<true, false, false>(uint32_t);
template void gp0_polygon<true, false, true>(uint32_t);
template void gp0_polygon<true, true, false>(uint32_t);
template void gp0_polygon<true, true, true>(uint32_t);

// Screen-aligned rectangle in drawing order: v0, v1 on one row, v2, v3 on
// another, v0 and v2 in one column, v1 and v3 in another.
static bool screen_aligned(const int* xs, const int* ys) {
  return ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3];
}

static void bounds4(const int* xs, const int* ys, int* lx, int* ly, int* hx, int* hy) {
  *lx = std::min({xs[0], xs[1], xs[2], xs[3]});
  *ly = std::min({ys[0], ys[1], ys[2], ys[3]});
  *hx = std::max({xs[0], xs[1], xs[2], xs[3]});
  *hy = std::max({ys[0], ys[1], ys[2], ys[3]});
}

// A screen-mask quad reaching a display edge is carried into the revealed
// margin beside it: the margin rectangles over the quad's rows, in 4:3
// coordinates, drawn after the quad with its colour and blending.
struct MaskMargins {
  int n;
  int x[2], w[2];
  int y, h;
};
static MaskMargins screen_mask_margins(const int* xs, const int* ys) {
  MaskMargins m{};
  if (!ws_native_wide_active() || g_gp0.cmd_source_addr == GPU_NO_SOURCE || !ws_screen_mask_tagged()) return m;
  const int o = ws_nw_offset(), D = ws_disp_x(), W = ws_disp_w();
  if (o <= 0) return m;
  int lx, ly, hx, hy;
  bounds4(xs, ys, &lx, &ly, &hx, &hy);
  m.y = ly;
  m.h = hy - ly;
  if (m.h <= 0) return m;
  if (lx <= D) m.x[m.n] = D - o, m.w[m.n++] = o;
  if (hx >= D + W) m.x[m.n] = D + W, m.w[m.n++] = o;
  return m;
}

void gp0_exec_mono_quad() {
  const uint32_t* b = g_gp0.cmd_buf;
  const GpuRegs& g = g_gpu;
  const bool quiet = ws_prim_quiet();
  s_cmd_wide_x = !quiet && ws_wide_vertex_x() != 0;
  int xs[4], ys[4];
  for (int k = 0; k < 4; ++k) parse_vertex(b[1 + k], &xs[k], &ys[k], s_cmd_wide_x);
  const int semi = int((b[0] >> 25) & 1);
  const uint16_t colour = gpu_colour15(b[0]);
  if (!quiet && screen_aligned(xs, ys)) {
    int lx, ly, hx, hy;
    bounds4(xs, ys, &lx, &ly, &hx, &hy);
    // The split screen's divider stays out of the local player's wide picture.
    if (ws_local_viewport_divider(lx, ly, hx, hy, colour, semi)) {
      gr_wide_disable_target();
      gpu_set_semi_transparency(0, g.semi_transparency);
      gr_draw_flat_rect(lx + g.draw_offset_x, ly + g.draw_offset_y, hx - lx, hy - ly, colour);
      ws_nw_sync_target();
      return;
    }
  }
  int rejected[2];
  const GpuBox box = gpu_vertex_box(xs, ys, 4);
  triangles_rejected(xs, ys, true, box, rejected);
  if (rejected[0] && rejected[1]) return;
  MaskMargins margins{};
  if (!quiet && !ws_nw_radial_mask_transform(xs, ys)) {
    margins = screen_mask_margins(xs, ys);
    if (ws_bg2d_streaming_active()) {
      ws_screen_transform_quad(xs, 4);
    } else if (!margins.n) {
      ws_auto_ui_transform_quad(xs, ys);
      ws_screen_transform_quad(xs, 4);
      ws_nw_backdrop_stretch_quad(xs, ys);
      ws_nw_hud_shift_vertices(xs, 4);
    }
  } else if (quiet) {
    ws_quiet_ask(false);
  }
  add_offset(xs, ys, 4);
  if (out_of_draw_area(xs, ys, 4, quiet, box)) return;
  gpu_set_semi_transparency(semi, g.semi_transparency);
  // Two blended triangles would blend their shared diagonal twice.
  int lx = 0, ly = 0, hx = 0, hy = 0;
  if (semi) bounds4(xs, ys, &lx, &ly, &hx, &hy);
  if (semi && ws_axis_aligned_quad(xs, ys) && hx > lx && hy > ly) {
    gr_draw_flat_rect(lx, ly, hx - lx, hy - ly, colour);
  } else {
    const TriangleSwitches ts = triangle_switches();
    if (!rejected[0]) {
      prepare_precise_triangle(ts, 1, 2, 3, xs, ys, 0, 1, 2);
      gpu_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], colour);
    }
    if (!rejected[1]) {
      prepare_precise_triangle(ts, 3, 2, 4, xs, ys, 2, 1, 3);
      gpu_draw_flat_triangle(xs[2], ys[2], xs[1], ys[1], xs[3], ys[3], colour);
    }
  }
  for (int i = 0; i < margins.n; ++i)
    gr_draw_flat_rect(margins.x[i] + g.draw_offset_x, margins.y + g.draw_offset_y, margins.w[i], margins.h, colour);
}

void gp0_exec_textured_quad() {
  if (projective_candidate() && native_wide_projective_draw()) return;
  const uint32_t* b = g_gp0.cmd_buf;
  const PolyLayout L{2};
  const bool quiet = ws_prim_quiet();
  s_cmd_wide_x = !quiet && ws_wide_vertex_x() != 0;
  int xs[4], ys[4], us[4], vs[4];
  for (int k = 0; k < 4; ++k) {
    parse_vertex(b[L.vertex(k)], &xs[k], &ys[k], s_cmd_wide_x);
    us[k] = int(b[L.texel(k)] & 0xFF);
    vs[k] = int((b[L.texel(k)] >> 8) & 0xFF);
  }
  const uint16_t page = apply_page_field(b[4]);
  const uint16_t cx = clut_x_of(b[2]), cy = clut_y_of(b[2]);
  int rejected[2];
  const GpuBox box = gpu_vertex_box(xs, ys, 4);
  triangles_rejected(xs, ys, true, box, rejected);
  if (rejected[0] && rejected[1]) return;
  if (!quiet) {
    int anchor = 0;
    if (hud_squeeze_anchor(&anchor))
      for (int k = 0; k < 4; ++k) xs[k] = squeeze(anchor, xs[k]);
    else
      ws_auto_ui_transform_quad(xs, ys);
    ws_nw_backdrop_stretch_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, 4);
  } else {
    ws_quiet_ask(g_gp0.cmd_source_addr != GPU_NO_SOURCE);
  }
  add_offset(xs, ys, 4);
  if (out_of_draw_area(xs, ys, 4, quiet, box)) return;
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
      parse_vertex(b[L.vertex(k)], &ix, &iy, s_cmd_wide_x);
      if (prec_probe(packet_word_key(L.vertex(k)), b[L.vertex(k)], ix, iy) == 2) ++precise;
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
      gpu_draw_textured_rect(x, y, w, h, us[sw < 0 ? 1 : 0], vs[sh < 0 ? 2 : 0], cx, cy, page);
    } else {
      int uL = sw > 0 ? us[0] : us[1], uR = sw > 0 ? us[1] : us[0];
      int vT = sh > 0 ? vs[0] : vs[2], vB = sh > 0 ? vs[2] : vs[0];
      gr_draw_textured_rect_scaled(x, y, w, h, uL, vT, uR, vB, cx, cy, page);
    }
    return;
  }
  if (quad_in_one_call(rejected)) {
    GrTexQuad q;
    for (int k = 0; k < 4; ++k) {
      q.x[k] = xs[k];
      q.y[k] = ys[k];
      q.u[k] = us[k];
      q.v[k] = vs[k];
      q.c[k] = 0;
    }
    q.clut_x = cx;
    q.clut_y = cy;
    q.texpage = page;
    q.shaded = 0;
    q.raw = 0;
    q.draw[0] = !rejected[0];
    q.draw[1] = !rejected[1];
    gpu_draw_textured_quad(q);
    return;
  }
  const TriangleSwitches ts = triangle_switches();
  auto triangle = [&](int a, int m, int c) __attribute__((always_inline)) {
    prepare_precise_triangle(ts, L.vertex(a), L.vertex(m), L.vertex(c), xs, ys, a, m, c);
    prepare_texture_triangle(L.vertex(a), L.vertex(m), L.vertex(c));
    gpu_draw_textured_triangle(xs[a], ys[a], us[a], vs[a], xs[m], ys[m], us[m], vs[m], xs[c], ys[c], us[c], vs[c],
                              cx, cy, page);
  };
  if (!rejected[0]) triangle(0, 1, 2);
  if (!rejected[1]) triangle(2, 1, 3);
}

// ---- variable-size textured sprite -----------------------------------------------------------

// A tiled-strip screen tag repeats the sprite across the squeezed display:
// true when it drew the copies (at most 128), false to draw it as usual.
static bool draw_tiled_strip(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy) {
  const WsScreenTag* t = ws_screen_tag();
  if (!t || t->step <= 0 || w <= 0 || h <= 0) return false;
  if (t->tile_width > 0) {
    x -= u;
    w = t->tile_width;
    u = 0;
  }
  const int a = t->anchor_x, D = ws_disp_x(), W = ws_disp_w();
  const int left = a + ws_xden * (D - a) / ws_xnum, right = a + ws_xden * (D + W - a) / ws_xnum;
  const int k0 = (left - x) / t->step - 1, k1 = (right - x) / t->step;
  if (k1 - k0 + 1 > 128) return false;
  const GpuRegs& g = g_gpu;
  setup_textured_draw(g_gp0.cmd_buf[0], int((g_gp0.cmd_buf[0] >> 25) & 1), int((g_gp0.cmd_buf[0] >> 24) & 1));
  const int tw = squeeze_width(w);
  for (int k = k0; k <= k1; ++k) {
    const int tx = squeeze(a, x + k * t->step) + g.draw_offset_x, ty = y + g.draw_offset_y;
    if (draw_area_out_rect(tx, ty, tw, h)) continue;
    gr_draw_textured_rect_scaled(tx, ty, tw, h, u, v, u + w, v + h, cx, cy, gpu_rect_texpage());
  }
  return true;
}

void gp0_exec_textured_rect() {
  const uint32_t* b = g_gp0.cmd_buf;
  const GpuRegs& g = g_gpu;
  int x, y;
  parse_vertex(b[1], &x, &y);
  const int u = int(b[2] & 0xFF), v = int((b[2] >> 8) & 0xFF);
  const int w0 = int(b[3] & 0x3FF), h0 = int((b[3] >> 16) & 0x1FF);
  const uint16_t cx = clut_x_of(b[2]), cy = clut_y_of(b[2]);
  const bool quiet = ws_prim_quiet();
  if (quiet) {
    ws_quiet_ask(true);
    x += g.draw_offset_x;
    y += g.draw_offset_y;
    if (w0 < 1 || h0 < 1 || gpu_rect_outside(x, y, w0, h0, g.draw_area_left, g.draw_area_right)) return;
    setup_textured_draw(b[0], int((b[0] >> 25) & 1), int((b[0] >> 24) & 1));
    gpu_draw_textured_rect(x, y, w0, h0, u, v, cx, cy, gpu_rect_texpage());
    return;
  }
  ws_nw_reveal_clear(y, h0);
  if (draw_tiled_strip(x, y, w0, h0, u, v, cx, cy)) return;
  int w = w0, h = h0;
  // HUD elements of projection widening keep their proportions.
  int anchor = 0;
  if (hud_squeeze_anchor(&anchor)) {
    x = squeeze(anchor, x);
    w = squeeze_width(w);
  } else if (ws_mode == WS_MODE_PROJECTION && ws_xnum != ws_xden && !ws_native43() &&
             g_gp0.cmd_source_addr != GPU_NO_SOURCE && !ws_auto_ui_transform_rect(&x, &y, &w, &h) && ws_hud_sprt) {
    // By thirds of the display, from the sprite's centre.
    const int D = ws_disp_x(), dw = ws_disp_w(), c = 3 * (2 * (x - D) + w);
    const int a = D + (c < 2 * dw ? 0 : c > 4 * dw ? dw : dw / 2);
    x = squeeze(a, x);
    w = squeeze_width(w);
  }
  if (ws_mode == WS_MODE_NATIVE_WIDE && !(ws_nw_backdrop && ws_tagged_world_primitive())) x += ws_nw_hud_shift(x, w);
  x += g.draw_offset_x;
  y += g.draw_offset_y;
  if (w < 1 || h < 1 || draw_area_out_rect(x, y, w, h)) return;
  setup_textured_draw(b[0], int((b[0] >> 25) & 1), int((b[0] >> 24) & 1));
  if (w == w0 && h == h0)
    gpu_draw_textured_rect(x, y, w, h, u, v, cx, cy, gpu_rect_texpage());
  else
    gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + w0, v + h0, cx, cy, gpu_rect_texpage());
  ws_repeat_textured_rect_reveal(x, y, w0, h0, u, v, cx, cy);
  ws_nw_feedback_rect(x, y, w0, h0, u, v);
}
