// Primitive batching. Every accepted triangle, line and rectangle joins one
// of two client-side vertex batches: the flat batch (untextured, geometry
// program) or the textured batch (textured program). A batch is drawn into
// the internal-resolution target in one to four GL draws when something
// forces it out: a primitive of a different key, a full batch, a primitive
// of the other kind (the two never hold vertices at once, so GL sees
// primitives in submission order), or any operation that touches VRAM, draw
// state not carried per vertex, presentation or the context's owner.
//
// Positions are native VRAM pixels; the scale lives in the viewport. The
// flat vertex's alpha carries a code: mask bit + 2 x (depth + 65536 x colour
// perspective) + 262144 x dither for near depths, the negated float of
// (depth + 2.0 with its low 3 bits replaced by dither, perspective, mask)
// for far ones, -1.0 for a depth-layer clear vertex; a near code of a
// triangle also holds 1048576 x its class (0 opaque, else the blend mode
// + 1), which lets one draw mix classes. The geometry program decodes it.
// The textured vertex's alpha is 1.0 or -(depth + 65536 x cp) or the
// positive far form.
//
// Also here: the PGXP depth passes and depth-layer clears, the bloom-source
// stencil passes (stencil bit value 2), and the flush statistics. Arrays
// are static with fixed capacities: appending never allocates. Only the
// thread that owns the GL context touches any of it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_seam_snap.h"

GlFlatVertex s_fb[GL_FB_MAX + 2 * GL_FB_LINES];
int s_fb_n = 0, s_fb_mode = GL_TRIANGLES, s_fb_semi = -1, s_fb_mask = 0, s_fb_gate = 0, s_fb_depth = 0,
    s_fb_b3d = 0, s_fb_mixed = 0, s_fb_coded = 0, s_fb_projective = 0;
GlFlatVertex s_fbl[2 * GL_FB_LINES];
int s_fbl_at[GL_FB_LINES];
int s_fbl_n = 0;
GlFlatVertex s_fbs[GL_FB_MAX];
int s_fbs_n = 0;
GlTexVertex s_tb[GL_TB_MAX], s_tbs[GL_TB_MAX];
int s_tb_n = 0, s_tbs_n = 0, s_tb_run = 0, s_tb_mixed = 0;
int s_tb_semi = -1, s_tb_mask = 0, s_tb_filter = 0, s_tb_gate = 0, s_tb_twin[4] = {}, s_tb_depth = 0, s_tb_b3d = 0,
    s_tb_bank_live_clut = 0;
GLuint s_tb_bank_tex = 0, s_tb_hd_tex = 0;

GlBatchSite s_batch_sites[2][128];
uint64_t s_batch_reason[8] = {}, s_batch_total = 0;
uint64_t s_scene_prims = 0, s_scene_prims_tex = 0;
uint64_t s_batch_flush_calls = 0, s_batch_tex_draws = 0, s_batch_flat_draws = 0;

int s_depth_used = 0, s_depth_need_clear = 1, s_depth_need_reason = 0;
float s_depth_prev_avg = 0.0f;
uint64_t s_depth_tris = 0, s_depth_clears = 0, s_depth_clear_reason[5] = {};

static float s_depth_tol = -1.0f;  // PSX_PGXP_DEPTH_TOL, read once

// The textured batch needs the full textured program (a filter, level of
// detail or a replacement image); a flush without it draws with a
// nearest-only program, whose uniform locations are then the ones in use.
int s_tb_full = 0, s_tb_projective = 0;
bool s_tex_fast_bound = false;
const GlTexLocations* s_tex_fast_loc = &s_texf_loc;
GlTexLocations gl_tex_locations_bound() { return s_tex_fast_bound ? *s_tex_fast_loc : gl_tex_locations_full(); }
static GlTexLocations tex_loc() { return gl_tex_locations_bound(); }

// Flush-site numbers of this file's flushes.
enum : int {
  kSiteFlatBeforeTex = 301,
  kSiteTexBeforeFlat = 302,
  kSiteFlatKey = 303,
  kSiteFlatFull = 304,
  kSiteLineKey = 305,
  kSiteLineFull = 306,
  kSiteTexKey = 307,
  kSiteTexFull = 308,
  kSiteDepthClear = 309,
  kSiteDepthQuad = 310,
};

// ---- statistics ---------------------------------------------------------------------------

void batch_site_count(int table, int site) {
  GlBatchSite* t = s_batch_sites[table & 1];
  for (int i = 0, slot = site & 127; i < 128; ++i, slot = (slot + 1) & 127) {
    if (t[slot].site == uint32_t(site)) {
      ++t[slot].count;
      return;
    }
    if (t[slot].site == 0) {
      t[slot].site = uint32_t(site);
      t[slot].count = 1;
      return;
    }
  }
}

void flush_flat_batch_site(int site) {
  if (!s_fb_n) return;
  batch_site_count(1, site);
  flush_flat_batch_impl();
}

void flush_tex_batch_site(int site) {
  if (!s_tb_n) return;
  batch_site_count(0, site);
  flush_tex_batch_impl();
}

void gl_flush_batches(int site) {
  ++s_batch_flush_calls;
  flush_flat_batch_site(site);
  flush_tex_batch_site(site);
  gl_batch_gl_close();
}

// One batch flush after another, as primitives of changing kinds and keys
// force them, would each bind the target and set up a state that the one
// before had just taken down; GL then validates every piece of it again
// at the next draw. So a plain flush leaves the internal-resolution target
// bound with its viewport, scissor, program and blend and stencil state,
// and the next flush sets only what it draws with. Anything else first
// takes that state down: every operation that flushes the batches, and any
// framebuffer binding (gl_bind_fb_redirect), which every other GL user does
// before it draws, clears, blits or reads.
bool s_batch_gl_open = false;

void gl_batch_gl_close() {
  if (!s_batch_gl_open) return;
  s_batch_gl_open = false;
  hr_end();
}

// The end of a flush's GL work: the state stays up when nothing but the
// batch's own draws ran (no wide redraw, no window-tile queue).
static void batch_gl_end(bool plain) {
  if (plain)
    s_batch_gl_open = true;
  else
    hr_end();
}

// A store sized for each flush would be a new buffer in the GL every time
// (an allocation, fresh pages, the vertex arrays validated again); the
// batch buffers keep one store of a full batch's size and rewrite its start.
// The store's size is asked of the GL (a field read), so that whoever gave
// the buffer a store of their own leaves nothing stale here.
void gl_stream_vertices(GLuint vbo, const void* data, size_t bytes) {
  GLint store = 0;
  p_glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &store);
  if (size_t(store) < bytes) {
    const size_t full = vbo == s_tex_vbo ? sizeof s_tb : sizeof s_fb;
    p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(std::max(bytes, full)), nullptr, GL_STREAM_DRAW);
  }
  p_glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), data);
}

void batch_target_begin() {
  const int S = s_hr_scale;
  if (!s_batch_gl_open) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
  }
  int x0, y0, w, h;
  draw_clip_rect(&x0, &y0, &w, &h);
  glScissor(x0 * S, y0 * S, w * S, h * S);
}

// ---- depth ------------------------------------------------------------------------------------

static float depth_tolerance() {
  if (s_depth_tol < 0.0f) {
    const char* v = std::getenv("PSX_PGXP_DEPTH_TOL");
    float t = (v && *v) ? float(std::atof(v)) : 0.02f;
    s_depth_tol = t < 0.0f ? 0.0f : (t > 0.5f ? 0.5f : t);
  }
  return s_depth_tol;
}

void depth_request_clear_if_used(int reason) {
  if (!s_depth_used) return;
  s_depth_need_clear = 1;
  s_depth_need_reason = reason;
}

void depth_apply_ex(int mode, int textured) {
  if (mode == 1) {
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    gl_set1f(textured ? tex_loc().zbias : s_geo_uZbias, depth_tolerance());  // the colour pass sits a little nearer
  } else if (mode == 2) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    glcap_set(GL_STENCIL_TEST, 0);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  }
}

void depth_restore_ex(int mode, int textured, int vertex_count) {
  if (mode == 1) {
    // A depth-only redraw at the true depth; every texel that draws at all
    // writes depth, whatever its STP bit.
    gl_set1f(textured ? tex_loc().zbias : s_geo_uZbias, 0.0f);
    const int stencil = glcap_enabled(GL_STENCIL_TEST), blend = glcap_enabled(GL_BLEND);
    glcap_set(GL_STENCIL_TEST, 0);
    glcap_set(GL_BLEND, 0);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_TRUE);
    if (textured) gl_set1i(tex_loc().semipass, 0);
    glDrawArrays(GL_TRIANGLES, 0, vertex_count);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glcap_set(GL_STENCIL_TEST, stencil);
    glcap_set(GL_BLEND, blend);
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
  } else if (mode == 2) {
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
}

void depth_before_tri(const float z[3]) {
  const float avg = (z[0] + z[1] + z[2]) / 3.0f;
  int reason;
  if (s_depth_used && s_pgxp_depth_threshold > 0.0f && avg - s_depth_prev_avg >= s_pgxp_depth_threshold) {
    reason = 3;
  } else if (!s_depth_need_clear) {
    s_depth_prev_avg = avg;
    ++s_depth_tris;
    s_depth_used = 1;
    return;
  } else {
    reason = s_depth_need_reason;
  }
  // The new layer starts at this triangle's depth; otherwise every later
  // triangle of it would count as a jump and clear again.
  s_depth_prev_avg = avg;
  gl_flush_batches(kSiteDepthClear);
  const float l = float(s_area_x1 - 1024), r = float(s_area_x2 + 1 + 1024);
  const float t = float(s_area_y1), b = float(s_area_y2 + 1);
  const float q[6][2] = {{l, t}, {r, t}, {l, b}, {r, t}, {l, b}, {r, b}};
  for (int i = 0; i < 6; ++i) s_fb[i] = GlFlatVertex{q[i][0], q[i][1], 0, 0, 0, -1.0f};
  s_fb_n = 6;
  s_fb_mode = GL_TRIANGLES;
  s_fb_semi = -1;
  s_fb_mask = s_mask_set;
  s_fb_gate = 0;
  s_fb_depth = 2;
  s_fb_b3d = 0;
  flush_flat_batch_site(kSiteDepthQuad);
  ++s_depth_clears;
  ++s_depth_clear_reason[reason < 0 || reason > 4 ? 0 : reason];
  if (std::FILE* log = pgxp_tri_log()) std::fputs("C\n", log);
  s_depth_need_clear = 0;
  ++s_depth_tris;
  s_depth_used = 1;
}

// ---- bloom-source passes --------------------------------------------------------------------

void bcls_begin(int additive) {
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glcap_set(GL_BLEND, 0);
  glcap_set(GL_STENCIL_TEST, 1);
  glStencilMask(2);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  gl_set1i(s_geo_uBadd, additive);
}

void bcls_end_geo(int semi, int set_mask, int check_mask) {
  gl_set1i(s_geo_uBcls, 0);
  gl_set1i(s_geo_uBadd, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (semi < 0)
    glcap_set(GL_BLEND, 0);
  else
    apply_psx_blend(semi);
  mask_stencil_ex(set_mask, check_mask);
}

// b3d: 1 every triangle 3D, 0 none, -1 mixed (the batch holds lines).
void flat_bloom_passes_ex(int n, int semi, int b3d, int set_mask, int check_mask) {
  if (semi >= 0) {
    bcls_begin(semi == 1 || semi == 3);
    glStencilFunc(GL_ALWAYS, 2, 255);
    gl_set1i(s_geo_uBcls, 1);
    glDrawArrays(GL_TRIANGLES, 0, n);
  } else {
    bcls_begin(0);
    if (b3d != 1) {
      glStencilFunc(GL_ALWAYS, 0, 255);
      gl_set1i(s_geo_uBcls, 2);
      glDrawArrays(GL_TRIANGLES, 0, n);
    }
    if (b3d != 0) {
      glStencilFunc(GL_ALWAYS, 2, 255);
      gl_set1i(s_geo_uBcls, 1);
      glDrawArrays(GL_TRIANGLES, 0, n);
    }
  }
  bcls_end_geo(semi, set_mask, check_mask);
}

static void flat_bloom_passes(int n, int semi, int b3d) { flat_bloom_passes_ex(n, semi, b3d, s_fb_mask, s_mask_check); }

// Nothing is drawn after a batch's own draw: no bloom-source passes, no
// wide redraw and no window tiles.
static bool batch_draws_alone() {
  return !(s_bcls_on && !s_fg_drawing) && !wide_target_current() && !hiw_tiles_active();
}

// ---- the flat batch -----------------------------------------------------------------------------

// Classes a flat batch may mix in one dual-source draw: opaque primitives
// get a destination factor of 0 and land exactly as with blending off, and
// the averaging, additive and quarter-additive modes are an added
// destination under the factors the blend constants give; subtraction
// needs an equation of its own.
static bool flat_one_pass(int semi) { return semi != 2; }

// fmod(x, m) for x >= 0 and m a power of two, without the library call
// (a few a triangle): dividing and multiplying by m are exact, and so is
// the difference, so the result is fmod's to the bit.
static inline float fmod_pow2(float x, float m) { return x - std::floor(x / m) * m; }

// Whether the geometry program gives the vertex a w other than 1: colour
// perspective in its code (see the file's head).
static bool flat_vertex_projective(const GlFlatVertex& v) {
  if (v.a >= 0.0f) {
    // floor(a / 2) mod 2^17 >= 2^16 is bit 16 of floor(a / 2), which an
    // integer holds exactly below 2^62 (a / 2 is exact, truncation floors
    // it): two floors of a dozen instructions each, three vertices a triangle.
    if (v.a < 4.0e18f) return (uint64_t(v.a * 0.5f) >> 16) & 1u;
    return fmod_pow2(std::floor(v.a / 2.0f), 131072.0f) >= 65536.0f;
  }
  if (v.a >= -1.5f) return false;
  const float f = -v.a;
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return (bits >> 1) & 1u;
}

// A flat batch the plain and mixed variants may draw: no bloom-source,
// depth, line, wide or window-tile passes, every w 1.
static bool flat_batch_plain() {
  return !s_fb_projective && s_fb_depth == 0 && !s_fbl_n && !s_fbs_n && batch_draws_alone();
}

static bool flat_batches_mix(int semi, int depth_mode, int mixable) {
  return s_geo_mixed_prog[s_dither_mode != 0] && s_fb_coded && mixable && flat_one_pass(s_fb_semi) &&
         flat_one_pass(semi) && depth_mode == 0 && !s_mask_check && flat_batch_plain();
}

// A program variant with the uniforms every batch draw into the target has
// (the general programs keep theirs from the context's start).
static void batch_variant_bind(GLuint prog, const GlTexLocations& l) {
  p_glUseProgram(prog);
  gl_set1f(l.shift, s_shift_hr);
  gl_set1f(l.xoff, 0.0f);
  gl_set1f(l.xhalf, 512.0f);
  gl_set1f(l.xscale, 1.0f);
  gl_set1f(l.xcenter, 0.0f);
  gl_set1i(l.dither, s_dither_mode);
  gl_set1i(l.accurate, s_accurate_blend);
}

static void flat_mixed_state() {
  const int dither = s_dither_mode != 0;
  batch_variant_bind(s_geo_mixed_prog[dither], s_geo_mixed_loc[dither]);
  glcap_set(GL_BLEND, 1);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
}

void flush_flat_batch_impl() {
  while (s_fb_n) {
    if (wide_target_current() && s_mask_check && s_out_scale > 1) wide_stencil_ready();
    const int n = s_fb_n, lines = s_fbl_n, semi = s_fb_semi, depth = s_fb_depth, mode = s_fb_mode;
    const int b3d = lines ? -1 : s_fb_b3d;
    const bool mixed = s_fb_mixed != 0, plain = !mixed && flat_batch_plain();
    s_fb_n = 0;
    s_fbl_n = 0;
    s_fb_mixed = 0;
    ++s_batch_flat_draws;
    batch_target_begin();
    if (mixed)
      flat_mixed_state();
    else if (semi < 0)
      glcap_set(GL_BLEND, 0);
    else
      apply_psx_blend(semi);
    // A stale mask stencil is rebuilt from the colour before mask checking
    // reads it (at scale 2 and up over every primitive drawn since): while
    // nothing checks, writing it is work thrown away. Wide targets and
    // window tiles keep stencils of their own from this state.
    if (!s_stencil_valid && !s_mask_check && !wide_target_current() && !hiw_tiles_active())
      glcap_set(GL_STENCIL_TEST, 0);
    else
      mask_stencil_ex(s_fb_mask, s_mask_check);
    const int dither = s_dither_mode != 0;
    if (plain && s_geo_plain_prog[dither])
      batch_variant_bind(s_geo_plain_prog[dither], s_geo_plain_loc[dither]);
    else if (!mixed)
      p_glUseProgram(s_geo_prog);  // the mixed variant was bound with its blend
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    if (lines) std::memcpy(s_fb + n, s_fbl, size_t(2 * lines) * sizeof(GlFlatVertex));
    gl_stream_vertices(s_geo_vbo, s_fb, size_t(n + 2 * lines) * sizeof(GlFlatVertex));
    depth_apply_ex(depth, 0);
    if (lines)
      flat_batch_draw_hr_lines(n, lines);
    else
      glDrawArrays(GLenum(mode), 0, n);
    if (s_bcls_on && depth != 2 && !s_fg_drawing) flat_bloom_passes(n, semi, b3d);
    depth_restore_ex(depth, 0, n);
    const bool wide = wide_target_current() && !s_wide_suppress, tiles = !wide && hiw_tiles_active();
    if (wide)
      wide_redraw_flat(s_fb, n, semi, s_fb_mask, s_fb_gate, depth);
    else if (tiles)
      hiw_enqueue_flat(s_fb, n, semi, s_fb_mask, depth);
    batch_gl_end(!wide && !tiles);
    if (s_fbs_n) {
      // Seam fill drawn by the same flush, under the same key.
      std::memcpy(s_fb, s_fbs, size_t(s_fbs_n) * sizeof(GlFlatVertex));
      s_fb_n = s_fbs_n;
      s_fbs_n = 0;
    }
  }
}

static void log_triangle(std::FILE* f, char kind, int depth, int semi, const GlFlatVertex* fv, const GlTexVertex* tv) {
  std::fprintf(f, "%c %d %d %d", kind, depth, semi, s_pz_valid);
  for (int i = 0; i < 3; ++i)
    std::fprintf(f, " %.3f %.3f %.1f", fv ? fv[i].x : tv[i].x, fv ? fv[i].y : tv[i].y, s_pz_valid ? s_pz[i] : 0.0f);
  std::fprintf(f, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
}

// ---- seam closing -------------------------------------------------------------------------------
//
// A depth-mode triangle while seams are on is widened by the seam width and
// re-interpolated, then drawn; the seam-fill triangles of its measured
// pushes are built on the unwidened triangle, re-interpolated from it and
// go to the spill batch with their depths pushed back, so they only show
// where nothing else was drawn.

// The mask, dither and colour-perspective bits of a PGXP vertex code.
struct CodeBits {
  int mask, dither, cp;
};

static CodeBits flat_code_bits(float a) {
  if (a >= 0.0f) {
    float r = fmod_pow2(a, 1048576.0f);
    const int dither = r >= 262144.0f;
    if (dither) r -= 262144.0f;
    return CodeBits{int(r) & 1, dither, r >= 131072.0f ? 1 : 0};
  }
  const float f = -a;
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return CodeBits{int(bits & 1u), int((bits >> 2) & 1u), int((bits >> 1) & 1u)};
}

static int tex_code_cp(float a) {
  if (a < 0.0f) return -a >= 65536.0f;
  uint32_t bits;
  std::memcpy(&bits, &a, 4);
  return a > 1.5f && ((bits >> 1) & 1u);
}

// Depths at the new corners; seam fill sits behind the depth tolerance.
static void seam_depths(const float bary[9], float sz[3], bool behind) {
  sz[0] = s_pz[0];
  sz[1] = s_pz[1];
  sz[2] = s_pz[2];
  seam_sz(bary, sz);
  if (behind)
    for (int k = 0; k < 3; ++k) sz[k] = sz[k] * (1.0f + 1.5f * depth_tolerance()) + 64.0f;
}

// out[k] = the unmoved triangle's vertex attributes at (qx[k], qy[k]).
static void flat_reinterp(const GlFlatVertex in[3], const float bary[9], const float qx[3], const float qy[3],
                          bool behind, GlFlatVertex out[3]) {
  const CodeBits bits = flat_code_bits(in[0].a);
  const float iw[3] = {1.0f / s_pz[0], 1.0f / s_pz[1], 1.0f / s_pz[2]};
  float col[9], sz[3];
  for (int i = 0; i < 3; ++i) {
    col[3 * i] = in[i].r;
    col[3 * i + 1] = in[i].g;
    col[3 * i + 2] = in[i].b;
  }
  seam_attr(bary, col, 3, bits.cp ? iw : nullptr);
  seam_depths(bary, sz, behind);
  for (int k = 0; k < 3; ++k)
    out[k] = GlFlatVertex{qx[k], qy[k], col[3 * k], col[3 * k + 1], col[3 * k + 2],
                          gl_flat_depth_code(sz[k], bits.mask, bits.dither, bits.cp)};
}

static void tex_reinterp(const GlTexVertex in[3], const float bary[9], const float qx[3], const float qy[3],
                         bool behind, GlTexVertex out[3]) {
  const int cp = tex_code_cp(in[0].a);
  const bool persp = in[0].q > 0.0f && in[1].q > 0.0f && in[2].q > 0.0f;
  const float q[3] = {in[0].q, in[1].q, in[2].q};
  const float iw[3] = {1.0f / s_pz[0], 1.0f / s_pz[1], 1.0f / s_pz[2]};
  float col[9], sz[3], nq[3] = {q[0], q[1], q[2]};
  for (int i = 0; i < 3; ++i) {
    out[i] = in[i];
    col[3 * i] = in[i].r;
    col[3 * i + 1] = in[i].g;
    col[3 * i + 2] = in[i].b;
  }
  seam_attr(bary, out, persp ? q : nullptr);
  seam_attr(bary, col, 3, cp ? (persp ? q : iw) : nullptr);
  if (persp) seam_q(bary, nq);
  seam_depths(bary, sz, behind);
  for (int k = 0; k < 3; ++k) {
    out[k].x = qx[k];
    out[k].y = qy[k];
    out[k].r = col[3 * k];
    out[k].g = col[3 * k + 1];
    out[k].b = col[3 * k + 2];
    out[k].q = persp ? nq[k] : in[k].q;
    out[k].a = gl_tex_depth_code(sz[k], cp);
  }
}

// Widens v in place; then the seam fill of `pushes` measured pushes into
// the spill batch. Returns the seam-fill triangles added.
template <typename V, typename Reinterp>
static int seam_close(V v[3], int pushes, V* spill, int* spill_n, Reinterp reinterp) {
  const V in[3] = {v[0], v[1], v[2]};
  const float kx[3] = {in[0].x, in[1].x, in[2].x}, ky[3] = {in[0].y, in[1].y, in[2].y};
  float xs[3] = {kx[0], kx[1], kx[2]}, ys[3] = {ky[0], ky[1], ky[2]}, bary[9];
  if (seam_expand(xs, ys, pgxp_seam_width(), bary)) reinterp(in, bary, xs, ys, false, v);
  if (!pushes) return 0;
  float sx[27], sy[27];
  const int n = snap_strip_tris(kx, ky, sx, sy);
  for (int t = 0; t < n; ++t) {
    snap_bary(kx, ky, sx + 3 * t, sy + 3 * t, bary);
    reinterp(in, bary, sx + 3 * t, sy + 3 * t, true, spill + *spill_n);
    *spill_n += 3;
  }
  s_snap_strip_tris += uint64_t(n);
  return n;
}

void batch_flat_triangle(const GlFlatVertex v_in[3], int semi, int gate, int depth_mode, int b3d, const int* ix,
                         const int* iy) {
  flush_tex_batch_site(kSiteTexBeforeFlat);
  // Near codes take the class; far and clear codes have no room for it.
  GlFlatVertex v[3] = {v_in[0], v_in[1], v_in[2]};
  const int codable = v[0].a >= 0.0f && v[1].a >= 0.0f && v[2].a >= 0.0f;
  if (codable)
    for (GlFlatVertex& o : v) o.a += 1048576.0f * float(semi + 1);
  if (s_fb_n && (s_fb_mode != GL_TRIANGLES || s_fb_mask != s_mask_set || s_fb_gate != gate ||
                 s_fb_depth != depth_mode || s_fb_b3d != b3d))
    flush_flat_batch_site(kSiteFlatKey);
  // A mixed batch takes only triangles with their class in their codes and
  // every w 1.
  const bool projective = flat_vertex_projective(v[0]) || flat_vertex_projective(v[1]) || flat_vertex_projective(v[2]);
  const int mixable = codable && !projective;
  if (s_fb_n && s_fb_semi != semi) {
    if (flat_batches_mix(semi, depth_mode, mixable)) {
      // The batch ends here as far as its key and counters go; only its GL
      // draw is shared with the next one.
      batch_site_count(1, kSiteFlatKey);
      s_fb_mixed = 1;
    } else
      flush_flat_batch_site(kSiteFlatKey);
  } else if (s_fb_n && s_fb_mixed && !mixable) {
    flush_flat_batch_site(kSiteFlatKey);
  }
  const bool seams = depth_mode == 1 && s_pgxp_seam > 0 && s_pc_valid && s_pz_valid && ix && iy;
  const int seam = seams ? seam_snap_measure(ix, iy) : 0;
  if (s_fb_n > GL_FB_MAX - 3 || (seam && s_fbs_n > GL_FB_MAX - 27)) flush_flat_batch_site(kSiteFlatFull);
  s_fb_coded = s_fb_n ? s_fb_coded & codable : codable;
  if (!s_fb_n) s_fb_projective = 0;
  s_fb_projective |= projective;
  s_fb_mode = GL_TRIANGLES;
  s_fb_semi = semi;
  s_fb_mask = s_mask_set;
  s_fb_gate = gate;
  s_fb_depth = depth_mode;
  s_fb_b3d = b3d;
  if (std::FILE* log = pgxp_tri_log()) log_triangle(log, 'G', depth_mode, semi, v, nullptr);
  if (seams) seam_close(v, seam, s_fbs, &s_fbs_n, flat_reinterp);
  std::memcpy(s_fb + s_fb_n, v, 3 * sizeof(GlFlatVertex));
  s_fb_n += 3;
}

void batch_flat_line_quad(const GlFlatVertex v[6], int semi, int record_line, const GlFlatVertex ends[2]) {
  flush_tex_batch_site(kSiteTexBeforeFlat);
  if (s_fb_n && (s_fb_mode != GL_TRIANGLES || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_depth != 0 ||
                 s_fb_mixed))
    flush_flat_batch_site(kSiteLineKey);
  if (s_fb_n > GL_FB_MAX - 6 || (record_line && s_fbl_n >= GL_FB_LINES)) flush_flat_batch_site(kSiteLineFull);
  if (!s_fb_n) {
    // A batch the line opens holds no 3D geometry and no backdrop.
    s_fb_gate = 0;
    s_fb_b3d = 0;
  }
  s_fb_coded = 0;  // line quads keep plain codes
  if (!s_fb_n) s_fb_projective = 0;
  for (int i = 0; i < 6; ++i) s_fb_projective |= flat_vertex_projective(v[i]);
  s_fb_mode = GL_TRIANGLES;
  s_fb_semi = semi;
  s_fb_mask = s_mask_set;
  s_fb_depth = 0;
  if (record_line) {
    s_fbl[2 * s_fbl_n] = ends[0];
    s_fbl[2 * s_fbl_n + 1] = ends[1];
    s_fbl_at[s_fbl_n++] = s_fb_n;
  }
  std::memcpy(s_fb + s_fb_n, v, 6 * sizeof(GlFlatVertex));
  s_fb_n += 6;
}

// ---- the textured batch -----------------------------------------------------------------------

void bind_textured_resources(GLuint vram_tex, GLuint palette_tex, GLuint hd_tex) {
  const GLuint hd = hd_tex ? hd_tex : gl_placeholder_texture();  // may create it, on unit 0
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, palette_tex);
  p_glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, hd);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, vram_tex);
  const GlTexLocations l = tex_loc();
  gl_set1i(l.vram, 0);
  gl_set1i(l.palette, 1);
  gl_set1i(l.hd, 2);
}

static void dual_source_state(int set_mask, int report_stale) {
  glcap_set(GL_BLEND, 1);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
  if (set_mask) {
    glcap_set(GL_STENCIL_TEST, 1);
    glStencilMask(1);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  } else {
    // STP texels set the mask bit in colour but not in the stencil.
    glcap_set(GL_STENCIL_TEST, 0);
    if (report_stale) s_stencil_valid = 0;
  }
}

void tex_draw_passes_ex(int n, int cls, int set_mask, int check_mask, int report_stale, int b3d) {
  const GlTexLocations l = tex_loc();
  gl_set1i(l.semimode, cls < 0 ? 0 : cls);
  const int blend_mode = cls == 4 ? s_semi_mode : cls;
  if (cls < 0) {
    glcap_set(GL_BLEND, 0);
    // Without either mask bit the stencil is declared stale below: zeros
    // written into it now would be rebuilt from the colour before anything
    // read them.
    if (!check_mask && !set_mask && report_stale)
      glcap_set(GL_STENCIL_TEST, 0);
    else
      mask_stencil_ex(set_mask, check_mask);
    gl_set1i(l.semipass, 0);
    glDrawArrays(GL_TRIANGLES, 0, n);
    if (check_mask) {
      // Texels whose own bit 15 is set mark the mask stencil.
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      mask_stencil_ex(1, check_mask);
      gl_set1i(l.semipass, 2);
      glDrawArrays(GL_TRIANGLES, 0, n);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    } else if (!set_mask && report_stale) {
      s_stencil_valid = 0;
    }
  } else if (cls == 4 && !check_mask) {
    dual_source_state(set_mask, report_stale);
    gl_set1i(l.semipass, 0);
    glDrawArrays(GL_TRIANGLES, 0, n);
  } else {
    glcap_set(GL_BLEND, 0);
    mask_stencil_ex(set_mask, check_mask);
    gl_set1i(l.semipass, 1);
    glDrawArrays(GL_TRIANGLES, 0, n);
    apply_psx_blend(blend_mode);
    mask_stencil_ex(1, check_mask);
    gl_set1i(l.semipass, 2);
    glDrawArrays(GL_TRIANGLES, 0, n);
  }
  if (!s_bcls_on || s_fg_drawing) return;
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glcap_set(GL_BLEND, 0);
  glcap_set(GL_STENCIL_TEST, 1);
  glStencilMask(2);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  if (cls < 0 && b3d != 1) {
    glStencilFunc(GL_ALWAYS, 0, 255);
    gl_set1i(l.bcls, 2);
    glDrawArrays(GL_TRIANGLES, 0, n);
  }
  if (!(cls < 0 && b3d == 0)) {
    glStencilFunc(GL_ALWAYS, 2, 255);
    gl_set1i(l.bcls, 1);
    glDrawArrays(GL_TRIANGLES, 0, n);
  }
  gl_set1i(l.bcls, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Back to the state of the last colour pass.
  if (cls < 0) {
    glcap_set(GL_BLEND, 0);
    mask_stencil_ex(check_mask ? 1 : set_mask, check_mask);
    gl_set1i(l.semipass, check_mask ? 2 : 0);
  } else if (cls == 4 && !check_mask) {
    dual_source_state(set_mask, 0);
    gl_set1i(l.semipass, 0);
  } else {
    apply_psx_blend(blend_mode);
    mask_stencil_ex(1, check_mask);
    gl_set1i(l.semipass, 2);
  }
}

// The GL part of a textured flush: the first n vertices of s_tb under the
// batch's key.
static void tex_batch_draw(int n) {
  const int cls = s_tb_mixed ? 4 : s_tb_semi;
  ++s_batch_tex_draws;
  batch_target_begin();
  // The wide redraw below draws with the program bound here (the window
  // queue binds its own).
  const bool wide = wide_target_current() && !s_wide_suppress;
  const GlTexLocations* fast_loc = &s_texf_loc;
  const GLuint fast = s_tb_full ? 0 : gl_tex_fast_program(cls, s_mask_check, !s_tb_projective, &fast_loc);
  s_tex_fast_bound = fast != 0;
  s_tex_fast_loc = fast_loc;
  if (s_tex_fast_bound)
    batch_variant_bind(fast, *s_tex_fast_loc);
  else
    p_glUseProgram(s_tex_prog);
  p_glBindVertexArray(s_tex_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
  const GLuint vram = s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex;
  const GLuint palette = (!s_tb_bank_tex || s_tb_bank_live_clut) ? s_raw_tex : s_tb_bank_tex;
  bind_textured_resources(vram, palette, s_tb_hd_tex);
  gl_set1i(tex_loc().maskset, s_tb_mask);
  gl_stream_vertices(s_tex_vbo, s_tb, size_t(n) * sizeof(GlTexVertex));
  depth_apply_ex(s_tb_depth, 1);
  tex_draw_passes_ex(n, cls, s_tb_mask, s_mask_check, 1, s_tb_b3d);
  depth_restore_ex(s_tb_depth, 1, n);
  const bool tiles = !wide && hiw_tiles_active();
  if (wide)
    wide_redraw_tex(s_tb, n, cls, s_tb_mask, s_tb_gate, s_tb_depth, s_tb_b3d);
  else if (tiles)
    hiw_enqueue_tex(s_tb, n, cls, s_tb_mask, vram, palette, s_tb_hd_tex, s_tb_depth);
  s_tex_fast_bound = false;
  batch_gl_end(!wide && !tiles);
}

void flush_tex_batch_impl() {
  if (!s_tb_n) return;
  // Batches closed into the run were counted when they closed.
  if (s_tb_n > s_tb_run) ++s_batch_total;
  s_tb_run = 0;
  while (s_tb_n) {
    if (wide_target_current() && s_mask_check && s_out_scale > 1) wide_stencil_ready();
    const int n = s_tb_n;
    s_tb_n = 0;
    tex_batch_draw(n);
    if (s_tbs_n) {
      std::memcpy(s_tb, s_tbs, size_t(s_tbs_n) * sizeof(GlTexVertex));
      s_tb_n = s_tbs_n;
      s_tbs_n = 0;
    }
  }
  s_tb_mixed = 0;
}

// Batches that end only for the break flag (an unbatchable
// semi-transparent primitive) or for a change between the opaque class and
// class 4 need no GL work of their own when each draws in one pass with
// nothing drawn after it per batch (no mask checking, depth, bloom-source,
// wide or window-tile passes): an opaque primitive drawn with the
// dual-source blend gets a destination factor of 0, so it lands exactly as
// with blending off, and GL blends the primitives of one draw in
// submission order. Such a batch is closed, counted as the flush it is, and
// its vertices stay in s_tb ahead of the next batch's, drawn with them.
static bool one_pass_class(int cls) { return cls == -1 || cls == 4; }

static bool tex_batches_share_draw(const GlTexKey& k) {
  return one_pass_class(k.cls) && one_pass_class(s_tb_semi) && !s_mask_check && k.depth == 0 && s_tb_depth == 0 &&
         !s_tbs_n && batch_draws_alone();
}

static void tex_batch_close(const GlTexKey& k) {
  batch_site_count(0, kSiteTexKey);
  ++s_batch_total;
  s_tb_mixed |= s_tb_semi != k.cls;
  s_tb_run = s_tb_n;
}

// Draws the closed batches ahead of the open one and moves the open one's
// vertices to the front; no flush is counted (each was when it closed).
static void tex_draw_closed() {
  const int run = s_tb_run;
  if (!run) return;
  tex_batch_draw(run);
  s_tb_n -= run;
  std::memmove(s_tb, s_tb + run, size_t(s_tb_n) * sizeof(GlTexVertex));
  s_tb_run = 0;
  s_tb_mixed = 0;
}

// The reason the open textured batch must end before a triangle of key k
// joins it, or -1; with `shared`, the reason left when batches that share a
// draw (above) may end without one.
static int tex_flush_reason(const GlTexKey& k, bool shared) {
  const bool twin_differs = std::memcmp(s_tb_twin, k.twin, sizeof s_tb_twin) != 0;
  int reason = -1;
  if (s_tb_bank_tex != k.bank || s_tb_bank_live_clut != k.live_clut || s_tb_hd_tex != k.hd || (k.brk && !shared))
    reason = GL_FLUSH_KEY_TEXTURE;
  else if (s_tb_semi != k.cls && !shared)
    reason = GL_FLUSH_CLASS;
  else if (s_tb_mask != k.mask_set)
    reason = GL_FLUSH_MASK_SET;
  else if (s_mask_check) {
    if (s_tb_filter != k.filter)
      reason = GL_FLUSH_FILTER;
    else if (s_tb_gate != k.gate)
      reason = GL_FLUSH_GATE;
    else if (twin_differs)
      reason = GL_FLUSH_WINDOW;
  } else if (s_tb_gate != k.gate) {
    reason = GL_FLUSH_GATE;
  } else if (twin_differs && !s_twin_batching) {
    reason = GL_FLUSH_WINDOW;
  }
  if (reason < 0 && (s_tb_depth != k.depth || (s_bcls_on && s_tb_b3d != k.b3d))) reason = GL_FLUSH_DEPTH;
  return reason;
}

// Whether the textured program gives the vertex a w other than 1: a
// perspective weight, or colour perspective in its depth code (see the
// file's head).
static bool tex_vertex_projective(const GlTexVertex& v) {
  if (v.q > 0.0f) return true;
  if (v.a < 0.0f) return -v.a >= 65536.0f;
  if (v.a <= 1.5f) return false;
  uint32_t bits;
  std::memcpy(&bits, &v.a, 4);
  return (bits >> 1) & 1u;
}

void batch_tex_triangle(const GlTexVertex v_in[3], const GlTexKey& k, const int* ix, const int* iy) {
  flush_flat_batch_site(kSiteFlatBeforeTex);
  if (s_tb_n) {
    const int reason = tex_flush_reason(k, false);
    if (reason >= 0) {
      ++s_batch_reason[reason];
      if (reason <= GL_FLUSH_CLASS && tex_batches_share_draw(k) && tex_flush_reason(k, true) < 0)
        tex_batch_close(k);
      else
        flush_tex_batch_site(kSiteTexKey);
    }
  }
  // The array's room, then the open batch's capacity.
  if (s_tb_run && s_tb_n > GL_TB_MAX - 3) tex_draw_closed();
  const bool seams = k.depth == 1 && s_pgxp_seam > 0 && s_pc_valid && s_pz_valid && ix && iy;
  const int seam = seams ? seam_snap_measure(ix, iy) : 0;
  if (s_tb_n > GL_TB_MAX - 3 || (seam && s_tbs_n > GL_TB_MAX - 27)) {
    ++s_batch_reason[GL_FLUSH_CAPACITY];
    flush_tex_batch_site(kSiteTexFull);
  }
  if (s_tb_n == s_tb_run) {
    // A closed batch sharing the draw may need the full program or
    // perspective.
    if (!s_tb_run) s_tb_full = s_tb_projective = 0;
    s_tb_semi = k.cls;
    s_tb_mask = k.mask_set;
    s_tb_filter = k.filter;
    s_tb_gate = k.gate;
    std::memcpy(s_tb_twin, k.twin, sizeof s_tb_twin);
    s_tb_depth = k.depth;
    s_tb_b3d = k.b3d;
    s_tb_bank_tex = k.bank;
    s_tb_bank_live_clut = k.live_clut;
    s_tb_hd_tex = k.hd;
  }
  if (std::FILE* log = pgxp_tri_log()) log_triangle(log, 'T', k.depth, k.cls, nullptr, v_in);
  GlTexVertex v[3] = {v_in[0], v_in[1], v_in[2]};
  if (seams) seam_close(v, seam, s_tbs, &s_tbs_n, tex_reinterp);
  s_tb_full |= k.filter != 0 || k.hd != 0;
  s_tb_projective |= tex_vertex_projective(v[0]) || tex_vertex_projective(v[1]) || tex_vertex_projective(v[2]);
  std::memcpy(s_tb + s_tb_n, v, 3 * sizeof(GlTexVertex));
  s_tb_n += 3;
}

void gl_batch_reset_for_context() {
  s_batch_gl_open = false;
  s_fb_n = s_fbl_n = s_fbs_n = 0;
  s_fb_mixed = s_fb_coded = s_fb_projective = 0;
  s_tb_n = s_tbs_n = s_tb_run = s_tb_mixed = 0;
  s_fb_mode = GL_TRIANGLES;
  s_tb_bank_tex = s_tb_hd_tex = 0;
  s_tb_full = s_tb_projective = 0;
  s_tex_fast_bound = false;
  s_tex_fast_loc = &s_texf_loc;
  s_depth_used = 0;
  s_depth_need_clear = 1;  // the depth buffer starts undefined
  s_depth_need_reason = 0;
  s_depth_prev_avg = 0.0f;
}
