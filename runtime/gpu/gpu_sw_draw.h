// One primitive on one target, as a self-contained job: everything a drawer
// needs besides the target is copied in, so the same job runs on the
// drawing thread (VRAM, wide surfaces, the shadow at one thread) or on a
// shadow worker (gpu_sw_bands.h) for its band.
//
// Most draws go to the span kernels (gpu_sw_span.h). The scalar paths of
// gpu_sw_generic.cpp take the rest:
// - perspective-corrected or filtered textures: 32-bit float interpolation
//   as the rules give it (no contraction, so every build agrees);
// - triangles too large for the kernels' fixed point: the same exact
//   values from 128-bit rationals;
// - a draw into VRAM that overlaps its own texels or CLUT ("live"): each
//   texel and CLUT entry is read from VRAM just before its pixel is
//   written, in pixel order, as one pixel at a time would.
#pragma once
#include <cstdint>

#include "runtime/gpu/gpu_sw_bands.h"
#include "runtime/gpu/gpu_sw_span.h"

enum SwKind : int { SW_KIND_FLAT, SW_KIND_GOURAUD, SW_KIND_TEXTURED, SW_KIND_SHADED };

// How the scalar paths read and modulate texels.
struct SwTexRead {
  int32_t depth;                // 0 4-bit, 1 8-bit, 2 15-bit
  int32_t clut_x, clut_y;       // live CLUT reads
  int32_t live;                 // read texels and CLUT from VRAM now
  int32_t raw;                  // no modulation
  int32_t window;               // a texture window is set (filtering does not clamp)
  int32_t uv_lim[4];            // filtering limits
  float offset;                 // filtering sample offset of the target
};

// A triangle, the same on every target.
struct SwTriDraw {
  int32_t kind, src, blend;
  int32_t a[3][5];  // per vertex: u, v, r, g, b (textured kinds), r, g, b (Gouraud)
  float q[3];       // perspective weights
  int32_t persp, filter;
  SwPipe pipe;      // pipe.clut is the raw table for the scalar paths
  SwTexRead tex;
  void (*kernel)(const SwTri& t, const SwPipe& p, const SwDrawTarget& tg);
};

struct SwTriJob {
  SwDrawTarget tg;
  int32_t x[3], y[3];  // target coordinates
  SwTriDraw d;
  // A shadow worker sets its band's triangle up itself: the workers get
  // the job without t (a third of its bytes), with the kernel table the
  // set-up takes and whether the scalar paths draw it instead.
  const SwKernels* kernels;
  int32_t generic;
  SwTri t;  // the kernel's set-up, when d.kernel is set
};
void sw_tri_job(const void* job, const SwBand& band);

// A rectangle: flat, textured with texels 1:1 at the target's scale
// (u, v stepping by du, dv per texel), or stretched (u0..u1, v0..v1 over
// w x h pixels).
enum SwRectKind : int { SW_RECT_FLAT, SW_RECT_TEXTURED, SW_RECT_SCALED };
struct SwRectJob {
  SwDrawTarget tg;
  int32_t kind, src, blend;
  int32_t x, y, w, h;
  int32_t u0, v0, u1, v1, du, dv;
  int32_t filter;
  SwPipe pipe;
  SwTexRead tex;
  const SwKernels* kernels;
};
void sw_rect_job(const void* job, const SwBand& band);

// The scalar paths (gpu_sw_generic.cpp).
void sw_tri_generic(const SwDrawTarget& tg, const int32_t* x, const int32_t* y, const SwTriDraw& d);
void sw_rect_generic(const SwRectJob& j, const SwDrawTarget& tg);

// Minimum and maximum by conditional moves. Vertex coordinates come in any
// order, so a branch on them is a coin toss; left to itself the compiler
// turns the min and max of the same values into a branchy sort.
static inline int sw_min(int a, int b) {
#if defined(__x86_64__)
  __asm__("cmpl %1, %0\n\tcmovgl %1, %0" : "+r"(a) : "r"(b) : "cc");
  return a;
#else
  return a < b ? a : b;
#endif
}
static inline int sw_max(int a, int b) {
#if defined(__x86_64__)
  __asm__("cmpl %1, %0\n\tcmovll %1, %0" : "+r"(a) : "r"(b) : "cc");
  return a;
#else
  return a < b ? b : a;
#endif
}
static inline int sw_min3(const int32_t* a) { return sw_min(sw_min(a[0], a[1]), a[2]); }
static inline int sw_max3(const int32_t* a) { return sw_max(sw_max(a[0], a[1]), a[2]); }

// Rows ya, yb and vertices ia, ib exchanged when yb < ya, by conditional
// moves (see sw_min).
static inline void sw_order2(int& ya, int& yb, int& ia, int& ib) {
#if defined(__x86_64__)
  const int ty = ya, ti = ia;
  __asm__(
      "cmpl %[ya], %[yb]\n\t"
      "cmovll %[yb], %[ya]\n\t"
      "cmovll %[ty], %[yb]\n\t"
      "cmovll %[ib], %[ia]\n\t"
      "cmovll %[ti], %[ib]"
      : [ya] "+&r"(ya), [yb] "+&r"(yb), [ia] "+&r"(ia), [ib] "+&r"(ib)
      : [ty] "r"(ty), [ti] "r"(ti)
      : "cc");
#else
  if (yb < ya) {
    const int s = ya, t = ia;
    ya = yb;
    yb = s;
    ia = ib;
    ib = t;
  }
#endif
}

// Vertex order by y: top, middle, bottom (ties keep the order the rules
// use), with no branch.
static inline void sw_sort3(const int32_t* y, int* o) {
  int a = 0, b = 1, c = 2, ya = y[0], yb = y[1], yc = y[2];
  sw_order2(ya, yb, a, b);
  sw_order2(yb, yc, b, c);
  sw_order2(ya, yb, a, b);
  o[0] = a;
  o[1] = b;
  o[2] = c;
}

// A triangle with its three vertices on one line (textured ones draw
// nothing).
static inline bool sw_zero_area(const int32_t* x, const int32_t* y) {
  return int64_t(x[2] - x[0]) * (y[1] - y[0]) == int64_t(y[2] - y[0]) * (x[1] - x[0]);
}

// The first row index i of a rectangle at y that can lie inside the target.
static inline int sw_rect_first_row(const SwDrawTarget& t, int y) {
  const int64_t top = t.clip_top > 0 ? t.clip_top : 0;
  return y >= top ? 0 : int(top - y);
}

// Columns [*x0, *x1) of a rectangle row at yy spanning [x, x + w), clipped
// to the target; false when nothing of it is drawn.
static inline bool sw_rect_columns(const SwDrawTarget& t, int x, int w, int yy, int* x0, int* x1) {
  if (yy < 0 || yy >= t.height || yy < t.clip_top || yy > t.clip_bottom) return false;
  const int64_t xe = int64_t(x) + w;
  int a = x, b = int(xe > 0x7FFFFFFF ? 0x7FFFFFFF : xe);
  if (a < t.clip_left) a = t.clip_left;
  if (a < 0) a = 0;
  if (b > t.clip_right + 1) b = t.clip_right + 1;
  if (b > t.width) b = t.width;
  *x0 = a;
  *x1 = b;
  return a < b;
}
