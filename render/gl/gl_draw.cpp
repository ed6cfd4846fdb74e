// Draw operations: the drawing slots of GL_BACKEND. Each decides whether the
// software rasteriser must draw the primitive into the 1x VRAM too (the
// CPU-copy rule of gl_vram.cpp), then turns it into vertices in native VRAM
// coordinates for the batches: flat and Gouraud triangles, lines (a quad
// one native pixel across, with both end pixels), flat rectangles (two
// triangles), textured triangles and rectangles (gl_textured.cpp computes
// their texture attributes) and clipped projective triangles for native
// widescreen.
//
// Software first: flat, Gouraud, lines and flat rectangles let the software
// rasteriser draw before GL. Textured operations do the same, except under
// HD-texture authority, where GL goes first.
//
// The per-triangle side channel (precise positions, PGXP depths,
// perspective weights, projective texels) is set by the GPU core just
// before a triangle and cleared by the triangle operations; lines leave it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_render.h"

int s_pc_valid = 0, s_pz_valid = 0, s_pq_valid = 0, s_projected_uv_valid = 0;
float s_pc_x[3] = {}, s_pc_y[3] = {}, s_pz[3] = {}, s_pq[3] = {}, s_projected_u[3] = {}, s_projected_v[3] = {};
int s_prim_shaded = 0, s_prim_rect = 0;

enum : int { kSiteOtherKind = 501, kSiteImmediateLine = 502, kSiteBackdrop = 503 };

// ---- side channel ----------------------------------------------------------------------------

void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  for (int i = 0; i < 3; ++i) {
    s_pc_x[i] = float(xs[i]) / 65536.0f;
    s_pc_y[i] = float(ys[i]) / 65536.0f;
  }
  s_pc_valid = valid != 0;
  sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  s_pz[0] = z0;
  s_pz[1] = z1;
  s_pz[2] = z2;
  // An infinite depth would encode as garbage and poison seam snapping; a
  // NaN fails the comparison anyway.
  s_pz_valid = valid && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f && std::isfinite(z0) && std::isfinite(z1) &&
               std::isfinite(z2);
}

void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  s_pq[0] = q0;
  s_pq[1] = q1;
  s_pq[2] = q2;
  s_pq_valid = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
  sw_set_perspective_triangle(valid, q0, q1, q2);
}

static void side_channel_clear() { s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0; }

// ---- shared pieces --------------------------------------------------------------------------------

int gl_prim_semi() { return s_semi_en ? s_semi_mode : -1; }

static inline bool cpu_authority() { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }

void gl_prim_prologue(int x0, int y0, int x1, int y1, int textured) {
  if (textured)
    flush_flat_batch_site(kSiteOtherKind);
  else
    flush_tex_batch_site(kSiteOtherKind);
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
  ++s_scene_prims;
  if (s_pc_valid) {
    ++x1;
    ++y1;
  }
  const int ax0 = std::max(x0, s_area_x1), ay0 = std::max(y0, s_area_y1);
  const int ax1 = std::min(x1, s_area_x2), ay1 = std::min(y1, s_area_y2);
  const int cx0 = std::max(ax0, 0), cy0 = std::max(ay0, 0), cx1 = std::min(ax1, 1023), cy1 = std::min(ay1, 511);
  if (cx0 <= cx1 && cy0 <= cy1) {
    dirty_add(&s_pack_dirty, cx0, cy0, cx1, cy1);
    if (s_out_scale > 1) {
      GlStaleRect& r = s_stencil_stale;
      if (!r.on) {
        r = GlStaleRect{cx0, cy0, cx1, cy1, 1};
      } else {
        r.x0 = std::min(r.x0, cx0);
        r.y0 = std::min(r.y0, cy0);
        r.x1 = std::max(r.x1, cx1);
        r.y1 = std::max(r.y1, cy1);
      }
    }
    if (!cpu_authority()) {
      dirty_add(&s_cpu_dirty, cx0, cy0, cx1, cy1);
      s_gpu_dirty = 1;
    }
  } else if (!cpu_authority()) {
    s_gpu_dirty = 1;
  }
  coh_record(GL_COH_DRAW, ax0, ay0, ax1, ay1);
}

// A 5-bit channel as the geometry program takes it.
static inline float chan5(int k) { return float((k * 8) & 0xF8) / 255.0f; }

float gl_flat_depth_code(float sz, int mask, int dither, int cp) {
  const float base = float(mask) + (dither ? 262144.0f : 0.0f);
  if (sz <= 0.0f) return base;
  if (sz <= 65535.0f) return base + 2.0f * (float(int(sz + 0.5f)) + 65536.0f * float(cp));
  const float f = sz + 2.0f;
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  bits = (bits & ~7u) | uint32_t(dither) << 2 | uint32_t(cp) << 1 | uint32_t(mask);
  float out;
  std::memcpy(&out, &bits, 4);
  return -out;
}

// The flat vertex code of vertex i (see gl_batch.cpp).
static float flat_code(int i, int dither) {
  if (!(s_pc_valid && s_pz_valid)) return float(s_mask_set) + (dither ? 262144.0f : 0.0f);
  return gl_flat_depth_code(s_pz[i], s_mask_set, dither, s_pgxp_cpersp ? 1 : 0);
}

static GlFlatVertex flat_vertex(float x, float y, uint16_t c, float code) {
  return GlFlatVertex{x, y, chan5(c & 31), chan5((c >> 5) & 31), chan5((c >> 10) & 31), code};
}


// ---- triangles ------------------------------------------------------------------------------------

static void gl_flat_triangle(const int x[3], const int y[3], const uint16_t c[3]) {
  gl_prim_prologue(std::min({x[0], x[1], x[2]}), std::min({y[0], y[1], y[2]}), std::max({x[0], x[1], x[2]}),
                   std::max({y[0], y[1], y[2]}), 0);
  const int semi = gl_prim_semi();
  const int dither = s_dither_mode != 0 && s_dither_bit && s_prim_shaded;
  GlFlatVertex v[3];
  float xs[3];
  for (int i = 0; i < 3; ++i) {
    v[i] = flat_vertex(s_pc_valid ? s_pc_x[i] : float(x[i]), s_pc_valid ? s_pc_y[i] : float(y[i]), c[i],
                       flat_code(i, dither));
    xs[i] = v[i].x;
  }
  const int gate = bd_prim_gate(xs, 3, 0);
  const int depth = pgxp_tri_depth_mode(semi);
  if (depth == 1) depth_before_tri(s_pz);
  batch_flat_triangle(v, semi, gate, depth, s_bcls_on && s_pc_valid && s_pz_valid ? 1 : 0, x, y);
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  if (s_raster_ok) depth24_upload_policy();
  if (gl_cpu_copy_drawn()) gl_twin_draw({GL_TWIN_FLAT_TRI, {x0, y0, x1, y1, x2, y2, c}});
  if (!s_raster_ok) return;
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const uint16_t cs[3] = {c, c, c};
  gl_flat_triangle(x, y, cs);
  side_channel_clear();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
  if (s_raster_ok) depth24_upload_policy();
  if (gl_cpu_copy_drawn()) gl_twin_draw({GL_TWIN_GOURAUD_TRI, {x0, y0, c0, x1, y1, c1, x2, y2, c2}});
  if (!s_raster_ok) return;
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const uint16_t cs[3] = {c0, c1, c2};
  s_prim_shaded = 1;
  gl_flat_triangle(x, y, cs);
  s_prim_shaded = 0;
  side_channel_clear();
}

// The textured operations' order: software first, except under HD-texture
// authority, where GL draws before the software rasteriser writes the 1x copy.
template <typename Gl>
static void textured_order(const GlTwinCmd& sw, Gl gl) {
  if (s_raster_ok) depth24_upload_policy();
  const bool cpu = gl_cpu_copy_drawn();
  if (s_hd_native_authority) {
    if (s_raster_ok) gl();
    if (cpu) gl_twin_draw(sw);
  } else {
    if (cpu) gl_twin_draw(sw);
    if (s_raster_ok) gl();
  }
}

static void modulation_rgb(float rgb[9]) {
  for (int i = 0; i < 3; ++i) {
    rgb[3 * i] = float(s_mod_r) / 255.0f;
    rgb[3 * i + 1] = float(s_mod_g) / 255.0f;
    rgb[3 * i + 2] = float(s_mod_b) / 255.0f;
  }
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
  textured_order({GL_TWIN_TEX_TRI, {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp}},
                 [&] {
                   const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
                   float rgb[9];
                   modulation_rgb(rgb);
                   gpu_textured_triangle(x, y, u, v, rgb, tp, cx, cy, s_mod_raw, gl_prim_semi(), nullptr,
                                         GL_PRIM_TRIANGLE);
                 });
  side_channel_clear();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                                       uint16_t cy, uint16_t tp, int raw) {
  textured_order(
      {GL_TWIN_SHADED_TEX_TRI,
       {x0, y0, u0, v0, int32_t(c0), x1, y1, u1, v1, int32_t(c1), x2, y2, u2, v2, int32_t(c2), cx, cy, tp, raw}},
      [&] {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        const uint32_t c[3] = {c0, c1, c2};
        float rgb[9];
        for (int i = 0; i < 3; ++i) {
          rgb[3 * i] = float(c[i] & 0xFF) / 255.0f;
          rgb[3 * i + 1] = float((c[i] >> 8) & 0xFF) / 255.0f;
          rgb[3 * i + 2] = float((c[i] >> 16) & 0xFF) / 255.0f;
        }
        gpu_textured_triangle(x, y, u, v, rgb, tp, cx, cy, raw, gl_prim_semi(), nullptr, GL_PRIM_TRIANGLE);
      });
  side_channel_clear();
}

// ---- lines -------------------------------------------------------------------------------------------

// The quad covers one native pixel across the line and runs along the
// major axis from the first pixel's edge to the last one's far edge, so
// both end pixels are drawn and a line of n pixels covers n columns (or
// rows) at every scale. Across the line its centre passes through the
// pixel centre at each end as the pixels are sampled (at +1/64 along the
// major axis), so each column takes the row the console's stepping takes
// to within one pixel, and the end pixels exactly.
void line_to_quad(const GlFlatVertex& a, const GlFlatVertex& b, GlFlatVertex out[6]) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const bool x_major = std::fabs(dx) >= std::fabs(dy);
  const GlFlatVertex& lo = (x_major ? dx : dy) >= 0.0f ? a : b;
  const GlFlatVertex& hi = &lo == &a ? b : a;
  auto at = [](const GlFlatVertex& c, float x, float y) { return GlFlatVertex{x, y, c.r, c.g, c.b, c.a}; };
  const float sample = 1.0f / 64.0f;
  if (x_major) {
    const float s = dx != 0.0f ? dy / dx : 0.0f;
    const float x0 = lo.x, x1 = hi.x + 1.0f;
    const float y0 = lo.y + 0.5f - sample * s, y1 = lo.y + 0.5f + (x1 - lo.x - sample) * s;
    out[0] = at(lo, x0, y0 - 0.5f);
    out[1] = at(hi, x1, y1 - 0.5f);
    out[2] = at(lo, x0, y0 + 0.5f);
    out[3] = out[1];
    out[4] = out[2];
    out[5] = at(hi, x1, y1 + 0.5f);
  } else {
    const float t = dx / dy;
    const float y0 = lo.y, y1 = hi.y + 1.0f;
    const float x0 = lo.x + 0.5f - sample * t, x1 = lo.x + 0.5f + (y1 - lo.y - sample) * t;
    out[0] = at(lo, x0 - 0.5f, y0);
    out[1] = at(hi, x1 - 0.5f, y1);
    out[2] = at(lo, x0 + 0.5f, y0);
    out[3] = out[1];
    out[4] = out[2];
    out[5] = at(hi, x1 + 0.5f, y1);
  }
}

// Every line becomes the quad at every scale: GL_LINES would leave out the
// end pixel that the console draws. A backdrop line (gate set) is drawn at once with its
// own key rather than joining the batch.
static void gl_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int shaded) {
  gl_prim_prologue(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), 0);
  const int semi = gl_prim_semi();
  const int dither = shaded && s_dither_mode != 0 && s_dither_bit;
  const float code = float(s_mask_set) + (dither ? 262144.0f : 0.0f);
  const GlFlatVertex ends[2] = {flat_vertex(float(x0), float(y0), c0, code),
                                flat_vertex(float(x1), float(y1), c1, code)};
  const float xs[2] = {float(x0), float(x1)};
  const int gate = bd_prim_gate(xs, 2, 0);
  GlFlatVertex q[6];
  line_to_quad(ends[0], ends[1], q);
  const int record = hiw_tiles_active();
  if (gate == 0) {
    batch_flat_line_quad(q, semi, record, ends);
    return;
  }
  flush_flat_batch_site(kSiteImmediateLine);
  batch_flat_line_quad(q, semi, record, ends);
  s_fb_gate = gate;
  s_fb_b3d = -1;  // bloom: clear, then mark, as for a batch of lines
  flush_flat_batch_site(kSiteImmediateLine);
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  if (s_raster_ok) depth24_upload_policy();
  if (gl_cpu_copy_drawn()) gl_twin_draw({GL_TWIN_LINE, {x0, y0, x1, y1, c}});
  if (!s_raster_ok) return;
  gl_line(x0, y0, c, x1, y1, c, 0);
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  if (s_raster_ok) depth24_upload_policy();
  if (gl_cpu_copy_drawn()) gl_twin_draw({GL_TWIN_SHADED_LINE, {x0, y0, c0, x1, y1, c1}});
  if (!s_raster_ok) return;
  s_prim_shaded = 1;
  gl_line(x0, y0, c0, x1, y1, c1, 1);
  s_prim_shaded = 0;
}

// ---- rectangles ----------------------------------------------------------------------------------------

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  if (s_raster_ok) depth24_upload_policy();
  if (gl_cpu_copy_drawn()) gl_twin_draw({GL_TWIN_FLAT_RECT, {x, y, w, h, c}});
  if (!s_raster_ok || w < 1 || h < 1) return;
  const int semi = gl_prim_semi();
  const bool backdrop = wide_target_current() && wide_backdrop_rect(x, w);
  if (backdrop) {
    gl_flush_batches(kSiteBackdrop);
    s_wide_suppress = 1;
  }
  gl_prim_prologue(x, y, x + w - 1, y + h - 1, 0);
  const float code = float(s_mask_set);
  const float l = float(x), r = float(x + w), t = float(y), b = float(y + h);
  const float xs[2] = {l, r};
  const int gate = bd_prim_gate(xs, 2, 0);
  const GlFlatVertex t1[3] = {flat_vertex(l, t, c, code), flat_vertex(r, t, c, code), flat_vertex(l, b, c, code)};
  const GlFlatVertex t2[3] = {flat_vertex(r, t, c, code), flat_vertex(l, b, c, code), flat_vertex(r, b, c, code)};
  batch_flat_triangle(t1, semi, gate, 0, 0);
  batch_flat_triangle(t2, semi, gate, 0, 0);
  if (backdrop) {
    flush_flat_batch_site(kSiteBackdrop);
    s_wide_suppress = 0;
    wide_backdrop_band(y, h, semi, s_mask_set);
  }
}

// Two textured triangles from texel start (u0, v0) to end (u1, v1); a
// mirrored axis (end below start) raises both its texels by 1 so the
// floored coordinate reads what the console reads.
static void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy,
                              uint16_t page) {
  int lim[4];
  tex_rect_limits(u0, v0, u1, v1, lim);
  const int ru = u1 < u0 ? 1 : 0, rv = v1 < v0 ? 1 : 0;
  const int a0 = u0 + ru, a1 = u1 + ru, b0 = v0 + rv, b1 = v1 + rv;
  float rgb[9];
  modulation_rgb(rgb);
  // Rectangles never take a triangle's precise data.
  const int pc = s_pc_valid, pz = s_pz_valid, pq = s_pq_valid, pu = s_projected_uv_valid;
  side_channel_clear();
  s_prim_rect = 1;
  const int semi = gl_prim_semi();
  const int x1[3] = {x, x + w, x}, y1[3] = {y, y, y + h}, u1s[3] = {a0, a1, a0}, v1s[3] = {b0, b0, b1};
  const int x2[3] = {x + w, x, x + w}, y2[3] = {y, y + h, y + h}, u2s[3] = {a1, a0, a1}, v2s[3] = {b0, b1, b1};
  gpu_textured_triangle(x1, y1, u1s, v1s, rgb, page, cx, cy, s_mod_raw, semi, lim, GL_PRIM_RECT);
  gpu_textured_triangle(x2, y2, u2s, v2s, rgb, page, cx, cy, s_mod_raw, semi, lim, GL_PRIM_RECT);
  s_prim_rect = 0;
  s_pc_valid = pc, s_pz_valid = pz, s_pq_valid = pq, s_projected_uv_valid = pu;
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
  textured_order({GL_TWIN_TEX_RECT, {x, y, w, h, u, v, cx, cy, tp}},
                 [&] {
                   if (w < 1 || h < 1) return;
                   // The console's flips: column k reads u + 1 - k, row i reads v - i.
                   const bool fx = tp & GR_TEXPAGE_FLIP_X, fy = tp & GR_TEXPAGE_FLIP_Y;
                   const int u0 = fx ? u + 1 : u, u1 = fx ? u0 - w : u0 + w;
                   const int v1 = fy ? v - h : v + h;
                   gpu_textured_rect(x, y, w, h, u0, v, u1, v1, cx, cy, uint16_t(tp & 0x1FF));
                 });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                                   uint16_t cy, uint16_t tp) {
  textured_order({GL_TWIN_TEX_RECT_SCALED, {x, y, w, h, u0, v0, u1, v1, cx, cy, tp}},
                 [&] {
                   if (w < 1 || h < 1) return;
                   gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, cx, cy, uint16_t(tp & 0x1FF));
                 });
}

// ---- fills (a segment of glb_fill_rect) ---------------------------------------------------------------

void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
  const int S = s_hr_scale;
  glScissor(x * S, y * S, w * S, h * S);
  glClearColor(r, g, b, 0.0f);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  gl_mark_write(x, y, std::min(x + w - 1, 1023), std::min(y + h - 1, 511));
}

// ---- projected triangles --------------------------------------------------------------------------------

int gl_renderer_projective_supported() {
  if (s_pass_active) return s_raster_ok;
  const int exclusions = s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up;
  if (!s_rth_on || gl_rth_is_render_thread() || gl_rth_holds_context())
    return s_raster_ok && wide_target_current() && !exclusions;
  return s_raster_ok && rth_wide_target_recorded() && !exclusions;
}

// Sutherland-Hodgman in homogeneous space against one plane f(v) >= 0,
// every component interpolated linearly.
template <typename F>
static int clip_plane(const double (*in)[8], int n, double (*out)[8], F f) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const double* a = in[i];
    const double* b = in[(i + 1) % n];
    const double fa = f(a), fb = f(b);
    if (fa >= 0.0) {
      std::memcpy(out[m++], a, sizeof(double) * 8);
    }
    if ((fa >= 0.0) != (fb >= 0.0)) {
      const double t = fa / (fa - fb);
      for (int k = 0; k < 8; ++k) out[m][k] = a[k] + (b[k] - a[k]) * t;
      ++m;
    }
  }
  return m;
}

void gl_renderer_draw_projected_triangle(const double v[3][8], int texpage, int clut_x, int clut_y, int raw,
                                         int semi, int perspective) {
  if (!s_ctx) return;
  if (s_rth_on && !gl_rth_is_render_thread() && !gl_rth_holds_context()) {
    if (rth_record_projected(v, texpage, clut_x, clut_y, raw, semi, perspective)) return;
    gl_rth_acquire("projected_oversize");
  }
  if (!s_raster_ok) return;
  double L = s_area_x1, R = s_area_x2 + 1;
  int wl = 0, wr = 0;
  if (wide_view_span(&wl, &wr)) {
    L = std::min(L, double(wl));
    R = std::max(R, double(wr));
  }
  const double T = s_area_y1, B = s_area_y2;
  double a[12][8], b[12][8];
  std::memcpy(a, v, sizeof(double) * 24);
  int n = 3;
  n = clip_plane(a, n, b, [](const double* p) { return p[2] - 1.0; });
  if (n) n = clip_plane(b, n, a, [L](const double* p) { return p[0] - (L - 1.0) * p[2]; });
  if (n) n = clip_plane(a, n, b, [R](const double* p) { return (R + 1.0) * p[2] - p[0]; });
  if (n) n = clip_plane(b, n, a, [T](const double* p) { return p[1] - (T - 1.0) * p[2]; });
  if (n) n = clip_plane(a, n, b, [B](const double* p) { return (B + 1.0) * p[2] - p[1]; });
  if (n >= 3) {
    double umin = v[0][3], umax = v[0][3], vmin = v[0][4], vmax = v[0][4];
    for (int i = 1; i < 3; ++i) {
      umin = std::min(umin, v[i][3]);
      umax = std::max(umax, v[i][3]);
      vmin = std::min(vmin, v[i][4]);
      vmax = std::max(vmax, v[i][4]);
    }
    const int lim[4] = {int(umin), int(vmin), int(umax), int(vmax)};
    for (int t = 1; t + 1 < n; ++t) {
      const double* p[3] = {b[0], b[t], b[t + 1]};
      int ix[3], iy[3], iu[3], iv[3];
      float rgb[9];
      for (int i = 0; i < 3; ++i) {
        const double w = p[i][2];
        s_pc_x[i] = float(p[i][0] / w);
        s_pc_y[i] = float(p[i][1] / w);
        s_pq[i] = float(1.0 / w);
        s_projected_u[i] = float(p[i][3]);
        s_projected_v[i] = float(p[i][4]);
        ix[i] = int(std::floor(p[i][0] / w));
        iy[i] = int(std::floor(p[i][1] / w));
        iu[i] = int(p[i][3]);
        iv[i] = int(p[i][4]);
        for (int k = 0; k < 3; ++k) rgb[3 * i + k] = float(p[i][5 + k]);
      }
      s_pc_valid = 1;
      s_pq_valid = perspective != 0;
      s_projected_uv_valid = 1;
      s_pz_valid = 0;
      gpu_textured_triangle(ix, iy, iu, iv, rgb, uint16_t(texpage), clut_x, clut_y, raw, semi, lim,
                            GL_PRIM_PROJECTED);
    }
  }
  side_channel_clear();
}
