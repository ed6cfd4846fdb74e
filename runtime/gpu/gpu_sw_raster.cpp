// Software rasteriser, pixel pipeline and primitives. Owns the draw state
// (g_sw, shared with gpu_sw_surfaces.cpp) and draws triangles, rectangles
// and lines into up to three targets in turn: the 1x VRAM (always), the
// shadow surface at scale 2-4 (coordinates times the scale, or the precise
// 16.16 vertices of the next triangle), and the current wide surface
// (shifted by d = view shift + margin - buffer X, then scaled). Textures
// are read from the 1x VRAM only. Units are surface pixels; 5-bit colour
// channels, except the 8-bit colours that modulate textures; 16.16 fixed
// point for precise vertices and 32.32 for edges.
// Float arithmetic is plain 32-bit IEEE with no contraction, so every build
// gives the same picture. Inner loops take no locks and allocate nothing.
#include <cmath>
#include <cstdint>

#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_sw_internal.h"

SwState g_sw = {
    nullptr, 0, 0, 1023, 511, 0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128, 0, 0, 0, 0, 0, {0, 0, 0},
    {0, 0, 0}, 0, {0, 0, 0}, 0, {0, 0, 255, 255}, 1, nullptr, 1024, 512, 0, 0,
    {nullptr, nullptr, nullptr, nullptr}, {0, 0, 0, 0}, nullptr, 0, 0, 0, 0, 0,
};

void sw_draw_state_reset() {
  SwState& s = g_sw;
  s.clip_x1 = s.clip_y1 = 0;
  s.clip_x2 = 1023;
  s.clip_y2 = 511;
  s.semi_enabled = s.semi_mode = 0;
  s.mask_set = s.mask_check = 0;
  s.tw_mask_x = s.tw_mask_y = s.tw_off_x = s.tw_off_y = 0;
  s.mod_r = s.mod_g = s.mod_b = 128;
  s.raw_texture = 0;
  s.filter_req = s.filter = 0;
}

// ---- Draw-state setters -------------------------------------------------

static inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void sw_set_semi_transparency(int enabled, int mode) {
  g_sw.semi_enabled = enabled;
  g_sw.semi_mode = mode & 3;
}
void sw_set_mask_bits(int set_bit, int check_bit) {
  g_sw.mask_set = set_bit;
  g_sw.mask_check = check_bit;
}
void sw_set_texture_window(uint32_t word) {
  g_sw.tw_mask_x = uint8_t(word & 31);
  g_sw.tw_mask_y = uint8_t((word >> 5) & 31);
  g_sw.tw_off_x = uint8_t((word >> 10) & 31);
  g_sw.tw_off_y = uint8_t((word >> 15) & 31);
}
void sw_set_color_modulation(int r, int g, int b, int raw) {
  g_sw.raw_texture = raw;
  g_sw.mod_r = uint8_t(r);
  g_sw.mod_g = uint8_t(g);
  g_sw.mod_b = uint8_t(b);
}
void sw_set_draw_area(int left, int top, int right, int bottom) {
  g_sw.clip_x1 = clampi(left, 0, 1023);
  g_sw.clip_y1 = clampi(top, 0, 511);
  g_sw.clip_x2 = clampi(right, 0, 1023);
  g_sw.clip_y2 = clampi(bottom, 0, 511);
}
void sw_get_draw_area(int* left, int* top, int* right, int* bottom) {
  if (left) *left = g_sw.clip_x1;
  if (top) *top = g_sw.clip_y1;
  if (right) *right = g_sw.clip_x2;
  if (bottom) *bottom = g_sw.clip_y2;
}
void sw_set_draw_offset(int, int) {}

int sw_set_texture_filter(int mode) {
  g_sw.filter_req = mode != 0;
  g_sw.filter = mode != 0 && !g_sw.faithful;
  return g_sw.filter;
}
int sw_texture_filter() { return g_sw.filter; }

void sw_set_faithful_authority(int on) {
  g_sw.faithful = on != 0;
  if (g_sw.faithful) {
    g_sw.precise_valid = 0;
    g_sw.perspective_valid = 0;
    g_sw.filter = 0;
  } else {
    g_sw.filter = g_sw.filter_req;
  }
}
int sw_faithful_authority() { return g_sw.faithful; }

void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2) {
  g_sw.precise_x16[0] = x0;
  g_sw.precise_y16[0] = y0;
  g_sw.precise_x16[1] = x1;
  g_sw.precise_y16[1] = y1;
  g_sw.precise_x16[2] = x2;
  g_sw.precise_y16[2] = y2;
  g_sw.precise_valid = valid && !g_sw.faithful;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  g_sw.perspective_q[0] = q0;
  g_sw.perspective_q[1] = q1;
  g_sw.perspective_q[2] = q2;
  if (valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
    ++g_sw.perspective_triangles;
    g_sw.perspective_valid = !g_sw.faithful;
  } else {
    g_sw.perspective_valid = 0;
  }
}
int sw_perspective_triangle_count() { return g_sw.perspective_triangles; }

// ---- Texels ---------------------------------------------------------------

// What a textured draw reads: page, depth, CLUT row and the texture window.
struct SwTex {
  const uint16_t* vram;
  const uint16_t* clut_row;
  int page_x, page_y, depth, clut_x;
  int window;
  int wmask_x8, woff_x8, wmask_y8, woff_y8;
};

static inline SwTex tex_setup(uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
  SwTex t;
  t.vram = g_sw.vram;
  t.clut_row = g_sw.vram + (clut_y & 511) * 1024;
  t.clut_x = clut_x;
  t.page_x = 64 * (texpage & 15);
  t.page_y = 256 * ((texpage >> 4) & 1);
  t.depth = (texpage >> 7) & 3;
  t.window = g_sw.tw_mask_x || g_sw.tw_mask_y;
  t.wmask_x8 = g_sw.tw_mask_x * 8;
  t.woff_x8 = (g_sw.tw_off_x & g_sw.tw_mask_x) * 8;
  t.wmask_y8 = g_sw.tw_mask_y * 8;
  t.woff_y8 = (g_sw.tw_off_y & g_sw.tw_mask_y) * 8;
  return t;
}

// u, v are 0..255. 0x0000 is transparent. DEPTH: 0 4-bit, 1 8-bit, 2 15-bit.
template <int DEPTH>
static inline uint16_t texel_fetch_d(const SwTex& t, int u, int v) {
  if (t.window) {
    u = (u & ~t.wmask_x8) | t.woff_x8;
    v = (v & ~t.wmask_y8) | t.woff_y8;
  }
  const uint16_t* row = t.vram + ((t.page_y + v) & 511) * 1024;
  if (DEPTH == 0) {
    const int index = (row[(t.page_x + (u >> 2)) & 1023] >> (4 * (u & 3))) & 0xF;
    return t.clut_row[(t.clut_x + index) & 1023];
  }
  if (DEPTH == 1) {
    const int index = (row[(t.page_x + (u >> 1)) & 1023] >> (8 * (u & 1))) & 0xFF;
    return t.clut_row[(t.clut_x + index) & 1023];
  }
  return row[(t.page_x + u) & 1023];
}

static inline uint16_t texel_fetch(const SwTex& t, int u, int v) {
  switch (t.depth) {
    case 0: return texel_fetch_d<0>(t, u, v);
    case 1: return texel_fetch_d<1>(t, u, v);
    default: return texel_fetch_d<2>(t, u, v);
  }
}

static inline int clamp_lim(int c, int lo, int hi) {
  if (c > hi) c = hi;
  if (c < lo) c = lo;
  return c;
}

static uint16_t texel_fetch_bilinear(const SwTex& t, float u, float v) {
  float fu_floor = std::floor(u), fv_floor = std::floor(v);
  int iu = int(fu_floor), iv = int(fv_floor);
  int fu = int((u - fu_floor) * 256.0f), fv = int((v - fv_floor) * 256.0f);
  int du, wu, dv, wv;
  if (fu < 128) { du = -1; wu = 128 - fu; } else { du = 1; wu = fu - 128; }
  if (fv < 128) { dv = -1; wv = 128 - fv; } else { dv = 1; wv = fv - 128; }
  if (wu > 128) wu = 128;
  if (wv > 128) wv = 128;
  int bu = iu & 255, bv = iv & 255, nu = (iu + du) & 255, nv = (iv + dv) & 255;
  if (!t.window) {
    const int* lim = g_sw.uv_lim;
    bu = clamp_lim(bu, lim[0], lim[2]);
    nu = clamp_lim(nu, lim[0], lim[2]);
    bv = clamp_lim(bv, lim[1], lim[3]);
    nv = clamp_lim(nv, lim[1], lim[3]);
  }
  uint16_t t00 = texel_fetch(t, bu, bv);
  if (t00 == 0) return 0;
  uint16_t tx[4] = {t00, texel_fetch(t, nu, bv), texel_fetch(t, bu, nv), texel_fetch(t, nu, nv)};
  int w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
  int W = 0, r = 0, g = 0, b = 0, m = 0;
  for (int i = 0; i < 4; ++i) {
    if (tx[i] == 0) w[i] = 0;
    W += w[i];
    r += w[i] * (tx[i] & 31);
    g += w[i] * ((tx[i] >> 5) & 31);
    b += w[i] * ((tx[i] >> 10) & 31);
    if (tx[i] & 0x8000) m += w[i];
  }
  uint16_t out = uint16_t((r / W) | (g / W) << 5 | (b / W) << 10);
  if (2 * m >= W) out |= 0x8000;
  return out;
}

// Bilinear sample offset on a target of the given scale.
static inline float sample_offset(int scale) {
  return 0.5f / float(scale < 1 ? 1 : scale) - 1.0f / 64.0f;
}

// One axis of the filter limits: the far edge is never sampled, then the
// pair is reduced to one 256-texel span.
static void uv_axis(int lo, int hi, int sign, int* out_min, int* out_max) {
  if (lo < hi) {
    if (sign > 0) --hi;
    else if (sign < 0) ++lo;
  }
  if ((lo >> 8) == (hi >> 8)) {
    *out_min = lo & 255;
    *out_max = hi & 255;
  } else {
    *out_min = 0;
    *out_max = 255;
  }
}

static void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
  int umin = u[0], umax = u[0], vmin = v[0], vmax = v[0];
  for (int i = 1; i < 3; ++i) {
    umin = u[i] < umin ? u[i] : umin;
    umax = u[i] > umax ? u[i] : umax;
    vmin = v[i] < vmin ? v[i] : vmin;
    vmax = v[i] > vmax ? v[i] : vmax;
  }
  int su = 0, sv = 0;
  int64_t a = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
  if (!g_sw.perspective_valid && a != 0) {
    auto grad = [&](const int* t, int64_t* gx, int64_t* gy) {
      *gx = int64_t(t[0]) * (y[1] - y[2]) + int64_t(t[1]) * (y[2] - y[0]) + int64_t(t[2]) * (y[0] - y[1]);
      *gy = int64_t(t[0]) * (x[2] - x[1]) + int64_t(t[1]) * (x[0] - x[2]) + int64_t(t[2]) * (x[1] - x[0]);
    };
    auto pick = [&](int64_t gx, int64_t gy) -> int {
      int64_t g = gx == 0 ? gy : (gy == 0 ? gx : 0);
      if (a < 0) g = -g;
      return g > 0 ? 1 : (g < 0 ? -1 : 0);
    };
    int64_t gx, gy;
    grad(u, &gx, &gy);
    su = pick(gx, gy);
    grad(v, &gx, &gy);
    sv = pick(gx, gy);
  }
  uv_axis(umin, umax, su, &g_sw.uv_lim[0], &g_sw.uv_lim[2]);
  uv_axis(vmin, vmax, sv, &g_sw.uv_lim[1], &g_sw.uv_lim[3]);
}

static void rect_uv_limits(int u0, int u1, int v0, int v1) {
  int du = u1 - u0, dv = v1 - v0;
  uv_axis(u0 < u1 ? u0 : u1, u0 < u1 ? u1 : u0, du > 0 ? 1 : (du < 0 ? -1 : 0), &g_sw.uv_lim[0],
          &g_sw.uv_lim[2]);
  uv_axis(v0 < v1 ? v0 : v1, v0 < v1 ? v1 : v0, dv > 0 ? 1 : (dv < 0 ? -1 : 0), &g_sw.uv_lim[1],
          &g_sw.uv_lim[3]);
}

// ---- Pixel pipeline -------------------------------------------------------

// Per-draw constants of the pipeline.
struct SwPipe {
  int semi, mode, mask_check;
  uint16_t mask_set;  // 0 or 0x8000
  int raw;
};

static inline SwPipe pipe_setup(int raw) {
  SwPipe p;
  p.semi = g_sw.semi_enabled;
  p.mode = g_sw.semi_mode;
  p.mask_check = g_sw.mask_check;
  p.mask_set = g_sw.mask_set ? 0x8000 : 0;
  p.raw = raw;
  return p;
}

// Untextured pixel: steps 3-7 of the pipeline.
static inline void put_plain(const SwPipe& p, uint16_t* dst, uint16_t f) {
  if (p.semi || p.mask_check) {
    const uint16_t d = *dst;
    if (p.mask_check && (d & 0x8000)) return;
    if (p.semi) f = sw_blend(d, f, p.mode);
  }
  *dst = uint16_t(f | p.mask_set);
}

// Each 5-bit texel channel times the full 8-bit colour, over 128, saturated:
// 128 leaves the texel as it is. The console does not cut the colour to 5
// bits first; doing so would lose a step on most colours.
static inline uint16_t modulate(uint16_t t, int mr, int mg, int mb) {
  int r = (mr * (t & 31)) >> 7, g = (mg * ((t >> 5) & 31)) >> 7, b = (mb * ((t >> 10) & 31)) >> 7;
  r = r > 31 ? 31 : r;
  g = g > 31 ? 31 : g;
  b = b > 31 ? 31 : b;
  return uint16_t(r | g << 5 | b << 10);
}

// Textured pixel with a non-zero texel.
// The destination is read only when blending or the mask test needs it, so
// plain stores to a large surface do not wait on its cache lines.
static inline void put_texel(const SwPipe& p, uint16_t* dst, uint16_t t, int mr, int mg, int mb) {
  uint16_t f = p.raw ? uint16_t(t & 0x7FFF) : modulate(t, mr, mg, mb);
  if (p.semi || p.mask_check) {
    const uint16_t d = *dst;
    if (p.mask_check && (d & 0x8000)) return;
    if (p.semi && (t & 0x8000)) f = sw_blend(d, f, p.mode);
  }
  *dst = uint16_t(f | (t & 0x8000) | p.mask_set);
}

// Columns [x0, x1) of row y that lie on the target and inside its clip.
static inline bool clip_span(const SwDrawTarget& t, int y, int* x0, int* x1) {
  if (y < 0 || y >= t.height || y < t.clip_top || y > t.clip_bottom) return false;
  int a = *x0, b = *x1;
  if (a < t.clip_left) a = t.clip_left;
  if (a < 0) a = 0;
  if (b > t.clip_right + 1) b = t.clip_right + 1;
  if (b > t.width) b = t.width;
  *x0 = a;
  *x1 = b;
  return a < b;
}

// ---- Triangles ------------------------------------------------------------

enum SwTriKind { TRI_GOURAUD, TRI_TEXTURED, TRI_SHADED_TEXTURED };

// One vertex in surface coordinates with its attributes: colour channels
// (5-bit for Gouraud triangles, the 8-bit modulation colour for textured
// ones), texel coordinates and the perspective weight.
struct SwVtx {
  int x, y;
  float r, g, b;
  float u, v, q;
};

// An edge in 32.32 fixed point: x at row y is the high word of
// base + (y - ya) * step. Only edges with rows get a step.
struct SwEdge {
  int64_t base, step;
  int ya;
};

static inline SwEdge edge_setup(int xa, int ya, int xe, int ye) {
  SwEdge e;
  e.ya = ya;
  e.base = int64_t(xa) * (int64_t(1) << 32) + ((int64_t(1) << 32) - 2048);
  e.step = 0;
  int64_t dy = int64_t(ye) - ya;
  if (dy > 0) {
    int64_t dx = int64_t(xe) - xa;
    int64_t bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
    e.step = (dx * (int64_t(1) << 32) + bias) / dy;
  }
  return e;
}
static inline int edge_x(const SwEdge& e, int y) {
  return int((e.base + int64_t(y - e.ya) * e.step) >> 32);
}

// Attributes interpolated along an edge and across a span.
struct SwAttr {
  float r, g, b, u, v, uq, vq, q;
};

static inline float lerpf(float a, float b, float t) { return a + (b - a) * t; }

template <int KIND>
static inline void edge_attr(const SwVtx& a, const SwVtx& b, float t, bool persp, SwAttr* o) {
  if (KIND == TRI_GOURAUD) {
    // Colour channels are whole numbers at the edges.
    o->r = a.r + float(int((b.r - a.r) * t));
    o->g = a.g + float(int((b.g - a.g) * t));
    o->b = a.b + float(int((b.b - a.b) * t));
  } else if (KIND == TRI_SHADED_TEXTURED) {
    o->r = lerpf(a.r, b.r, t);
    o->g = lerpf(a.g, b.g, t);
    o->b = lerpf(a.b, b.b, t);
  }
  if (KIND == TRI_TEXTURED || KIND == TRI_SHADED_TEXTURED) {
    o->u = lerpf(a.u, b.u, t);
    o->v = lerpf(a.v, b.v, t);
    if (persp) {
      o->uq = lerpf(a.u * a.q, b.u * b.q, t);
      o->vq = lerpf(a.v * a.q, b.v * b.q, t);
      o->q = lerpf(a.q, b.q, t);
    }
  }
}

static inline int clamp31(int c) { return c < 0 ? 0 : (c > 31 ? 31 : c); }
static inline int clamp255(int c) { return c < 0 ? 0 : (c > 255 ? 255 : c); }

// Vertices ordered by y into top, middle and bottom.
static inline void sort_by_y(const SwVtx* in, const SwVtx** top, const SwVtx** mid, const SwVtx** bot) {
  const SwVtx* a = &in[0];
  const SwVtx* b = &in[1];
  const SwVtx* c = &in[2];
  if (b->y < a->y) { const SwVtx* s = a; a = b; b = s; }
  if (c->y < b->y) { const SwVtx* s = b; b = c; c = s; }
  if (b->y < a->y) { const SwVtx* s = a; a = b; b = s; }
  *top = a;
  *mid = b;
  *bot = c;
}

// Rows [y0, y1) limited to the target and its clip.
static inline void clip_rows(const SwDrawTarget& t, int* y0, int* y1) {
  if (*y0 < t.clip_top) *y0 = t.clip_top;
  if (*y0 < 0) *y0 = 0;
  if (*y1 > t.clip_bottom + 1) *y1 = t.clip_bottom + 1;
  if (*y1 > t.height) *y1 = t.height;
}

// Spans are worked in chunks: a first loop of plain float arithmetic per
// pixel (the compiler may vectorise it; every operation is exact IEEE, so
// the result is the same) and a second loop of texel fetches and stores.
enum : int { SW_CHUNK = 64 };

static void gouraud_span(const SwPipe& p, uint16_t* row, int x0, int x1, int left, float width,
                         const SwAttr& L, const SwAttr& R) {
  const int lr = int(L.r), lg = int(L.g), lb = int(L.b);
  const float dr = R.r - L.r, dg = R.g - L.g, db = R.b - L.b;
  uint16_t c[SW_CHUNK];
  for (int cx = x0; cx < x1; cx += SW_CHUNK) {
    const int n = x1 - cx < SW_CHUNK ? x1 - cx : SW_CHUNK;
    for (int i = 0; i < n; ++i) {
      const float f = float(cx + i - left) / width;
      const int r = clamp31(lr + int(dr * f)), g = clamp31(lg + int(dg * f)), b = clamp31(lb + int(db * f));
      c[i] = uint16_t(r | g << 5 | b << 10);
    }
    uint16_t* d = row + cx;
    if (!p.semi && !p.mask_check) {
      for (int i = 0; i < n; ++i) d[i] = uint16_t(c[i] | p.mask_set);
    } else {
      for (int i = 0; i < n; ++i) put_plain(p, d + i, c[i]);
    }
  }
}

template <bool SHADED>
static void textured_span(const SwPipe& p, const SwTex& tex, uint16_t* row, int x0, int x1, int left,
                          float width, const SwAttr& L, const SwAttr& R, bool persp, int mr, int mg, int mb) {
  const float du = R.u - L.u, dv = R.v - L.v, dq = R.q - L.q, duq = R.uq - L.uq, dvq = R.vq - L.vq;
  const float dr = R.r - L.r, dg = R.g - L.g, db = R.b - L.b;
  int ub[SW_CHUNK], vb[SW_CHUNK];
  uint8_t rb[SHADED ? SW_CHUNK : 1], gb[SHADED ? SW_CHUNK : 1], bb[SHADED ? SW_CHUNK : 1];
  for (int cx = x0; cx < x1; cx += SW_CHUNK) {
    const int n = x1 - cx < SW_CHUNK ? x1 - cx : SW_CHUNK;
    if (persp) {
      for (int i = 0; i < n; ++i) {
        const float f = float(cx + i - left) / width;
        const float q = L.q + dq * f;
        float u = L.u + du * f, v = L.v + dv * f;
        if (q > 1e-12f) {
          u = (L.uq + duq * f) / q;
          v = (L.vq + dvq * f) / q;
        }
        ub[i] = int(u) & 255;
        vb[i] = int(v) & 255;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const float f = float(cx + i - left) / width;
        ub[i] = int(L.u + du * f) & 255;
        vb[i] = int(L.v + dv * f) & 255;
      }
    }
    if (SHADED) {
      for (int i = 0; i < n; ++i) {
        const float f = float(cx + i - left) / width;
        rb[i] = uint8_t(clamp255(int(L.r + dr * f)));
        gb[i] = uint8_t(clamp255(int(L.g + dg * f)));
        bb[i] = uint8_t(clamp255(int(L.b + db * f)));
      }
    }
    uint16_t* d = row + cx;
    auto store = [&](auto fetch) {
      for (int i = 0; i < n; ++i) {
        const uint16_t tx = fetch(ub[i], vb[i]);
        if (tx == 0) continue;
        if (SHADED)
          put_texel(p, d + i, tx, rb[i], gb[i], bb[i]);
        else
          put_texel(p, d + i, tx, mr, mg, mb);
      }
    };
    switch (tex.depth) {
      case 0: store([&](int u, int v) { return texel_fetch_d<0>(tex, u, v); }); break;
      case 1: store([&](int u, int v) { return texel_fetch_d<1>(tex, u, v); }); break;
      default: store([&](int u, int v) { return texel_fetch_d<2>(tex, u, v); }); break;
    }
  }
}

// Draws one triangle on one target. Rows yt <= y < yb; columns
// left <= x < right of each row's span.
template <int KIND>
static void raster_triangle(const SwDrawTarget& t, const SwVtx* in, const SwTex* tex, bool persp,
                            bool filter) {
  if (KIND == TRI_TEXTURED || KIND == TRI_SHADED_TEXTURED) {
    if (int64_t(in[2].x - in[0].x) * (in[1].y - in[0].y) ==
        int64_t(in[2].y - in[0].y) * (in[1].x - in[0].x))
      return;
  }
  const SwVtx *a, *b, *c;
  sort_by_y(in, &a, &b, &c);
  const SwVtx& top = *a;
  const SwVtx& mid = *b;
  const SwVtx& bot = *c;
  if (top.y == bot.y) return;

  int y0 = top.y, y1 = bot.y;
  clip_rows(t, &y0, &y1);
  if (y0 >= y1) return;

  const SwEdge e_long = edge_setup(top.x, top.y, bot.x, bot.y);
  const SwEdge e_upper = edge_setup(top.x, top.y, mid.x, mid.y);
  const SwEdge e_lower = edge_setup(mid.x, mid.y, bot.x, bot.y);
  const float h_long = float(bot.y - top.y);
  const float h_upper = float(mid.y - top.y);
  const float h_lower = float(bot.y - mid.y);

  const SwPipe p = pipe_setup(g_sw.raw_texture);
  const int mr = g_sw.mod_r, mg = g_sw.mod_g, mb = g_sw.mod_b;
  const float o = sample_offset(t.scale);

  for (int y = y0; y < y1; ++y) {
    SwAttr al{}, as{};
    const int xl = edge_x(e_long, y);
    int xs;
    if (y < mid.y) {
      xs = edge_x(e_upper, y);
      edge_attr<KIND>(top, mid, float(y - top.y) / h_upper, persp, &as);
    } else {
      xs = edge_x(e_lower, y);
      edge_attr<KIND>(mid, bot, float(y - mid.y) / h_lower, persp, &as);
    }
    if (xl == xs) continue;  // empty span: no gradient
    edge_attr<KIND>(top, bot, float(y - top.y) / h_long, persp, &al);
    const bool long_left = xl < xs;
    const int left = long_left ? xl : xs, right = long_left ? xs : xl;
    const SwAttr& L = long_left ? al : as;
    const SwAttr& R = long_left ? as : al;
    int x0 = left, x1 = right;
    if (!clip_span(t, y, &x0, &x1)) continue;
    uint16_t* row = t.pixels + int64_t(y) * t.width;
    sw_mark_row(t, y);
    const float width = float(right - left);
    if (KIND == TRI_GOURAUD) {
      gouraud_span(p, row, x0, x1, left, width, L, R);
    } else if (filter) {
      for (int x = x0; x < x1; ++x) {
        const float f = float(x - left) / width;
        float u = lerpf(L.u, R.u, f), v = lerpf(L.v, R.v, f);
        if (persp) {
          const float q = lerpf(L.q, R.q, f);
          if (q > 1e-12f) {
            u = lerpf(L.uq, R.uq, f) / q;
            v = lerpf(L.vq, R.vq, f) / q;
          }
        }
        const uint16_t tx = texel_fetch_bilinear(*tex, u + o, v + o);
        if (tx == 0) continue;
        if (KIND == TRI_SHADED_TEXTURED)
          put_texel(p, row + x, tx, clamp255(int(lerpf(L.r, R.r, f))), clamp255(int(lerpf(L.g, R.g, f))),
                    clamp255(int(lerpf(L.b, R.b, f))));
        else
          put_texel(p, row + x, tx, mr, mg, mb);
      }
    } else {
      textured_span<KIND == TRI_SHADED_TEXTURED>(p, *tex, row, x0, x1, left, width, L, R, persp, mr, mg, mb);
    }
  }
}

// Flat triangles need no attributes: a separate loop keeps it short.
static void raster_flat_triangle(const SwDrawTarget& t, const SwVtx* in, uint16_t colour) {
  const SwVtx *a, *b, *c;
  sort_by_y(in, &a, &b, &c);
  if (a->y == c->y) return;
  int y0 = a->y, y1 = c->y;
  clip_rows(t, &y0, &y1);
  const SwEdge e_long = edge_setup(a->x, a->y, c->x, c->y);
  const SwEdge e_upper = edge_setup(a->x, a->y, b->x, b->y);
  const SwEdge e_lower = edge_setup(b->x, b->y, c->x, c->y);
  const SwPipe p = pipe_setup(0);
  for (int y = y0; y < y1; ++y) {
    int xl = edge_x(e_long, y);
    int xs = y < b->y ? edge_x(e_upper, y) : edge_x(e_lower, y);
    int x0 = xl < xs ? xl : xs, x1 = xl < xs ? xs : xl;
    if (!clip_span(t, y, &x0, &x1)) continue;
    uint16_t* row = t.pixels + int64_t(y) * t.width;
    sw_mark_row(t, y);
    if (!p.semi && !p.mask_check) {
      const uint16_t v = uint16_t(colour | p.mask_set);
      for (int x = x0; x < x1; ++x) row[x] = v;
    } else {
      for (int x = x0; x < x1; ++x) put_plain(p, row + x, colour);
    }
  }
}

// ---- Targets --------------------------------------------------------------

static inline SwDrawTarget target_vram() {
  return {g_sw.vram, 1024, 512, 1, g_sw.clip_x1, g_sw.clip_y1, g_sw.clip_x2, g_sw.clip_y2};
}
static inline SwDrawTarget target_shadow() {
  const int s = g_sw.scale;
  return {g_sw.hr, g_sw.hr_w, g_sw.hr_h, s, s * g_sw.clip_x1, s * g_sw.clip_y1,
          s * (g_sw.clip_x2 + 1) - 1, s * (g_sw.clip_y2 + 1) - 1};
}
static inline SwDrawTarget target_wide() {
  const int s = g_sw.scale;
  return {g_sw.wide_cur, s * g_sw.wide_w, 512 * s, s, s * g_sw.view_pad_left, s * g_sw.clip_y1,
          s * (g_sw.wide_w - g_sw.view_pad_right) - 1, s * (g_sw.clip_y2 + 1) - 1};
}
static inline bool have_shadow() { return g_sw.hr != nullptr && g_sw.scale > 1; }
static inline int wide_d() { return g_sw.view_shift + g_sw.wide_off - g_sw.wide_cur_base; }

// Rounds a 16.16 value to the nearest integer, halves away from zero.
static inline int round16(int64_t p) {
  return p >= 0 ? int((p + 32768) >> 16) : -int((32768 - p) >> 16);
}

// Backdrop stretching of the wide target: k and the centre c, when the
// primitive being drawn belongs to the stretched backdrop.
struct SwStretch {
  bool on;
  double k, c;
};
static SwStretch wide_stretch() {
  SwStretch st{false, 1.0, 0.0};
  if (!g_ws_bd_stretch_on || g_sw.wide_w <= 0) return st;
  int W = g_sw.wide_w - 2 * g_sw.wide_off;
  if (W <= 0 || !psx_ws_prim_in_backdrop()) return st;
  st.on = true;
  st.c = double(g_sw.wide_cur_base) + double(W / 2);
  st.k = g_ws_bd_stretch_pct > 0 ? double(g_ws_bd_stretch_pct) / 100.0 : double(g_sw.wide_w) / double(W);
  return st;
}
static inline int stretch_x(const SwStretch& st, int x) {
  double xp = (double(x) - st.c) * st.k + st.c;
  return int(xp >= 0 ? xp + 0.5 : xp - 0.5);
}

// The triangle's vertices on each target, then the draw.
template <typename Draw>
static void triangle_targets(SwVtx v[3], Draw draw) {
  const int ox[3] = {v[0].x, v[1].x, v[2].x}, oy[3] = {v[0].y, v[1].y, v[2].y};
  draw(target_vram(), v);
  const int s = g_sw.scale;
  const bool precise = g_sw.precise_valid != 0;
  if (have_shadow()) {
    for (int i = 0; i < 3; ++i) {
      v[i].x = precise ? round16(int64_t(s) * g_sw.precise_x16[i]) : s * ox[i];
      v[i].y = precise ? round16(int64_t(s) * g_sw.precise_y16[i]) : s * oy[i];
    }
    draw(target_shadow(), v);
  }
  if (g_sw.wide_cur) {
    const int d = wide_d();
    const SwStretch st = precise ? SwStretch{false, 1.0, 0.0} : wide_stretch();
    for (int i = 0; i < 3; ++i) {
      if (precise) {
        v[i].x = round16(int64_t(s) * g_sw.precise_x16[i]) + s * d;
        v[i].y = round16(int64_t(s) * g_sw.precise_y16[i]);
      } else {
        v[i].x = s * ((st.on ? stretch_x(st, ox[i]) : ox[i]) + d);
        v[i].y = s * oy[i];
      }
    }
    draw(target_wide(), v);
  }
}

static inline void end_triangle() {
  g_sw.precise_valid = 0;
  g_sw.perspective_valid = 0;
}

static inline SwVtx vtx(int x, int y) {
  SwVtx v{};
  v.x = x;
  v.y = y;
  return v;
}
static inline void vtx_colour15(SwVtx* v, uint16_t c) {
  v->r = float(c & 31);
  v->g = float((c >> 5) & 31);
  v->b = float((c >> 10) & 31);
}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  if (g_sw.vram) {
    SwVtx v[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
    triangle_targets(v, [&](const SwDrawTarget& t, const SwVtx* p) { raster_flat_triangle(t, p, colour); });
  }
  end_triangle();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2) {
  if (g_sw.vram) {
    SwVtx v[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
    vtx_colour15(&v[0], c0);
    vtx_colour15(&v[1], c1);
    vtx_colour15(&v[2], c2);
    triangle_targets(v, [&](const SwDrawTarget& t, const SwVtx* p) {
      raster_triangle<TRI_GOURAUD>(t, p, nullptr, false, false);
    });
  }
  end_triangle();
}

template <int KIND>
static void textured_triangle(SwVtx v[3], const int u[3], const int vv[3], uint16_t clut_x,
                              uint16_t clut_y, uint16_t texpage) {
  for (int i = 0; i < 3; ++i) {
    v[i].u = float(u[i]);
    v[i].v = float(vv[i]);
    v[i].q = g_sw.perspective_q[i];
  }
  const bool filter = g_sw.filter != 0;
  if (filter) {
    const int xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
    sw_tri_uv_limits(xs, ys, u, vv);
  }
  const SwTex tex = tex_setup(clut_x, clut_y, texpage);
  const bool persp = g_sw.perspective_valid != 0;
  triangle_targets(v, [&](const SwDrawTarget& t, const SwVtx* p) {
    raster_triangle<KIND>(t, p, &tex, persp, filter);
  });
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage) {
  if (g_sw.vram) {
    SwVtx v[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
    const int u[3] = {u0, u1, u2}, vv[3] = {v0, v1, v2};
    textured_triangle<TRI_TEXTURED>(v, u, vv, clut_x, clut_y, texpage);
  }
  end_triangle();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t texpage, int raw) {
  if (g_sw.vram) {
    SwVtx v[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
    const uint32_t c[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i) {
      v[i].r = float(c[i] & 0xFF);
      v[i].g = float((c[i] >> 8) & 0xFF);
      v[i].b = float((c[i] >> 16) & 0xFF);
    }
    const int u[3] = {u0, u1, u2}, vv[3] = {v0, v1, v2};
    const int saved_raw = g_sw.raw_texture;
    g_sw.raw_texture = raw;
    textured_triangle<TRI_SHADED_TEXTURED>(v, u, vv, clut_x, clut_y, texpage);
    g_sw.raw_texture = saved_raw;
  }
  end_triangle();
}

// ---- Rectangles -----------------------------------------------------------

// The first row index i of a rectangle at y that can lie inside the target.
static inline int first_row(const SwDrawTarget& t, int y) {
  int64_t top = t.clip_top > 0 ? t.clip_top : 0;
  return y >= top ? 0 : int(top - y);
}

// Row yy of a rectangle spanning columns [x, x + w): the clipped columns
// [*x0, *x1) and the row's pixels, or null when nothing of it is drawn.
static inline uint16_t* rect_row(const SwDrawTarget& t, int x, int w, int yy, int* x0, int* x1) {
  const int64_t xe = int64_t(x) + w;
  *x0 = x;
  *x1 = int(xe > 0x7FFFFFFF ? 0x7FFFFFFF : xe);
  if (!clip_span(t, yy, x0, x1)) return nullptr;
  sw_mark_row(t, yy);
  return t.pixels + int64_t(yy) * t.width;
}

// Walks the rows of a rectangle that lie on the target: row(i, pixels, x0,
// x1) for row index i with its clipped columns [x0, x1).
template <typename Row>
static inline void rect_rows(const SwDrawTarget& t, int x, int y, int w, int h, Row row_fn) {
  for (int i = first_row(t, y); i < h; ++i) {
    const int yy = y + i;
    if (yy > t.clip_bottom || yy >= t.height) break;
    int x0, x1;
    if (uint16_t* row = rect_row(t, x, w, yy, &x0, &x1)) row_fn(i, row, x0, x1);
  }
}

static void raster_flat_rect(const SwDrawTarget& t, int x, int y, int w, int h, uint16_t colour) {
  if (w <= 0 || h <= 0) return;
  const SwPipe p = pipe_setup(0);
  rect_rows(t, x, y, w, h, [&](int, uint16_t* row, int x0, int x1) {
    if (!p.semi && !p.mask_check) {
      const uint16_t v = uint16_t(colour | p.mask_set);
      for (int xx = x0; xx < x1; ++xx) row[xx] = v;
    } else {
      for (int xx = x0; xx < x1; ++xx) put_plain(p, row + xx, colour);
    }
  });
}

// Texel (u + du * k / s, v + dv * i / s) at target pixel (x + k, y + i);
// du and dv are +1, or -1 for a flipped rectangle.
static void raster_textured_rect(const SwDrawTarget& t, int x, int y, int w, int h, int u, int v, int du,
                                 int dv, const SwTex& tex) {
  if (h <= 0 || w <= 0) return;
  const SwPipe p = pipe_setup(g_sw.raw_texture);
  const int mr = g_sw.mod_r, mg = g_sw.mod_g, mb = g_sw.mod_b, s = t.scale;
  const bool filter = g_sw.filter != 0;
  const float o = sample_offset(s);
  rect_rows(t, x, y, w, h, [&](int i, uint16_t* row, int x0, int x1) {
    const int tv = v + dv * (i / s);
    // The texel column stepped without a division per pixel.
    int tu = u + du * ((x0 - x) / s), sub = (x0 - x) % s;
    for (int xx = x0; xx < x1; ++xx) {
      const uint16_t tx = filter ? texel_fetch_bilinear(tex, float(tu) + o, float(tv) + o)
                                 : texel_fetch(tex, tu & 255, tv & 255);
      if (tx) put_texel(p, row + xx, tx, mr, mg, mb);
      if (++sub == s) {
        sub = 0;
        tu += du;
      }
    }
  });
}

static void raster_textured_rect_scaled(const SwDrawTarget& t, int x, int y, int w, int h, int u0,
                                        int v0, int u1, int v1, const SwTex& tex) {
  if (w < 1 || h < 1) return;
  const SwPipe p = pipe_setup(g_sw.raw_texture);
  const int mr = g_sw.mod_r, mg = g_sw.mod_g, mb = g_sw.mod_b;
  const bool filter = g_sw.filter != 0;
  const float o = sample_offset(t.scale);
  const int du = u1 - u0, dv = v1 - v0;
  rect_rows(t, x, y, w, h, [&](int i, uint16_t* row, int x0, int x1) {
    const int tv = v0 + int(int64_t(i) * dv / h);
    const float fv = float(v0) + float(dv) * float(i) / float(h) + o;
    if (filter) {
      for (int xx = x0; xx < x1; ++xx) {
        const int j = xx - x;
        const uint16_t tx = texel_fetch_bilinear(tex, float(u0) + float(du) * float(j) / float(w) + o, fv);
        if (tx) put_texel(p, row + xx, tx, mr, mg, mb);
      }
      return;
    }
    // trunc(j * du / w) stepped as quotient and remainder of j * |du| / w.
    const int64_t adu = du < 0 ? -int64_t(du) : du, qstep = adu / w, rstep = adu % w;
    int64_t q = adu * (x0 - x) / w, r = adu * (x0 - x) % w;
    for (int xx = x0; xx < x1; ++xx) {
      const uint16_t tx = texel_fetch(tex, int(u0 + (du < 0 ? -q : q)) & 255, tv & 255);
      if (tx) put_texel(p, row + xx, tx, mr, mg, mb);
      q += qstep;
      r += rstep;
      if (r >= w) {
        r -= w;
        ++q;
      }
    }
  });
}

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  if (!g_sw.vram) return;
  raster_flat_rect(target_vram(), x, y, w, h, colour);
  const int s = g_sw.scale;
  if (have_shadow()) raster_flat_rect(target_shadow(), s * x, s * y, s * w, s * h, colour);
  if (g_sw.wide_cur) {
    const int W = g_sw.wide_w - 2 * g_sw.wide_off, base = g_sw.wide_cur_base;
    if (W > 0 && x <= base && x + w - base >= W) {
      raster_flat_rect(target_wide(), 0, s * y, s * g_sw.wide_w, s * h, colour);
      return;
    }
    const int d = wide_d();
    const SwStretch st = wide_stretch();
    if (st.on) {
      int l = stretch_x(st, x), r = stretch_x(st, x + w);
      raster_flat_rect(target_wide(), s * (l + d), s * y, s * (r - l), s * h, colour);
    } else {
      raster_flat_rect(target_wide(), s * (x + d), s * y, s * w, s * h, colour);
    }
  }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage) {
  if (!g_sw.vram) return;
  // The console's flips: column k reads u + 1 - k, row i reads v - i.
  const int du = texpage & GR_TEXPAGE_FLIP_X ? -1 : 1, dv = texpage & GR_TEXPAGE_FLIP_Y ? -1 : 1;
  if (du < 0) ++u;
  const int u_end = u + du * w, v_end = v + dv * h;
  if (g_sw.filter) rect_uv_limits(u, u_end, v, v_end);
  const SwTex tex = tex_setup(clut_x, clut_y, texpage);
  raster_textured_rect(target_vram(), x, y, w, h, u, v, du, dv, tex);
  const int s = g_sw.scale;
  if (have_shadow()) raster_textured_rect(target_shadow(), s * x, s * y, s * w, s * h, u, v, du, dv, tex);
  if (g_sw.wide_cur) {
    const int d = wide_d();
    const SwStretch st = wide_stretch();
    if (st.on) {
      int l = stretch_x(st, x), r = stretch_x(st, x + w);
      if ((r - l) * s > 0 && h * s > 0)
        raster_textured_rect_scaled(target_wide(), s * (l + d), s * y, (r - l) * s, h * s, u, v, u_end, v_end,
                                    tex);
    } else {
      raster_textured_rect(target_wide(), s * (x + d), s * y, s * w, s * h, u, v, du, dv, tex);
    }
  }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
  if (!g_sw.vram || w < 1 || h < 1) return;
  if (g_sw.filter) rect_uv_limits(u0, u1, v0, v1);
  const SwTex tex = tex_setup(clut_x, clut_y, texpage);
  raster_textured_rect_scaled(target_vram(), x, y, w, h, u0, v0, u1, v1, tex);
  const int s = g_sw.scale;
  if (have_shadow())
    raster_textured_rect_scaled(target_shadow(), s * x, s * y, s * w, s * h, u0, v0, u1, v1, tex);
  if (g_sw.wide_cur) {
    const int d = wide_d();
    const SwStretch st = wide_stretch();
    if (st.on) {
      int l = stretch_x(st, x), r = stretch_x(st, x + w);
      x = l;
      w = r - l;
    }
    if (s * w >= 1 && s * h >= 1)
      raster_textured_rect_scaled(target_wide(), s * (x + d), s * y, s * w, s * h, u0, v0, u1, v1, tex);
  }
}

// Called by the wide-surface tile emitter: a 16 x 16 textured rectangle on
// a given target.
void sw_raster_tile(const SwDrawTarget& t, int x, int y, int u, int v, uint16_t clut_x,
                    uint16_t clut_y, uint16_t texpage) {
  const SwTex tex = tex_setup(clut_x, clut_y, texpage);
  raster_textured_rect(t, x, y, 16 * t.scale, 16 * t.scale, u, v, 1, 1, tex);
}

// ---- Lines ----------------------------------------------------------------

static inline void plot(const SwDrawTarget& t, const SwPipe& p, int x, int y, uint16_t colour) {
  if (x < 0 || y < 0 || x >= t.width || y >= t.height) return;
  if (x < t.clip_left || x > t.clip_right || y < t.clip_top || y > t.clip_bottom) return;
  put_plain(p, t.pixels + int64_t(y) * t.width + x, colour);
  sw_mark_row(t, y);
}

static inline void plot_block(const SwDrawTarget& t, const SwPipe& p, int x, int y, uint16_t colour) {
  const int s = t.scale;
  for (int j = 0; j < s; ++j)
    for (int i = 0; i < s; ++i) plot(t, p, x + i, y + j, colour);
}

// Walks the line; colour_at(k) gives the k-th pixel's colour.
template <typename ColourAt>
static void raster_line(int x0, int y0, int x1, int y1, ColourAt colour_at) {
  const SwPipe p = pipe_setup(0);
  const SwDrawTarget tv = target_vram();
  const bool hr = have_shadow(), wide = g_sw.wide_cur != nullptr;
  const SwDrawTarget th = hr ? target_shadow() : tv;
  const SwDrawTarget tw = wide ? target_wide() : tv;
  const int s = g_sw.scale, d = wide ? wide_d() : 0;
  const int adx = x1 > x0 ? x1 - x0 : x0 - x1, ady = y1 > y0 ? y1 - y0 : y0 - y1;
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = adx - ady, x = x0, y = y0;
  for (int k = 0;; ++k) {
    const uint16_t c = colour_at(k);
    plot(tv, p, x, y, c);
    if (hr) plot_block(th, p, s * x, s * y, c);
    if (wide) plot_block(tw, p, s * (x + d), s * y, c);
    if (x == x1 && y == y1) break;
    const int e2 = 2 * err;
    if (e2 >= -ady) {
      err -= ady;
      x += sx;
    }
    if (e2 <= adx) {
      err += adx;
      y += sy;
    }
  }
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
  if (!g_sw.vram) return;
  raster_line(x0, y0, x1, y1, [colour](int) { return colour; });
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  if (!g_sw.vram) return;
  const int adx = x1 > x0 ? x1 - x0 : x0 - x1, ady = y1 > y0 ? y1 - y0 : y0 - y1;
  int n = adx > ady ? adx : ady;
  if (n < 1) n = 1;
  const int r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
  const int dr = (c1 & 31) - r0, dg = ((c1 >> 5) & 31) - g0, db = ((c1 >> 10) & 31) - b0;
  raster_line(x0, y0, x1, y1, [=](int k) {
    return uint16_t((r0 + k * dr / n) | (g0 + k * dg / n) << 5 | (b0 + k * db / n) << 10);
  });
}
