// The software rasteriser's inner loops, one table per SIMD level (scalar,
// SSE4.1, AVX2, AVX-512; gpu_sw_span_*.cpp) chosen once at start-up, and the records
// a draw's set-up hands them. Every kernel is specialised on what the pixel
// pipeline does (texture depth and modulation, blending), so no inner loop
// tests a mode; every level gives the same bytes.
//
// Interpolation is exact integer arithmetic (the values the rules define
// as ratios, truncated):
// - textured triangles carry u, v and the Gouraud-textured colours in
//   fixed point; every rounding is upward (edge steps, span steps: each
//   at most 2 units of the last place) and the total error, at most
//   (2H + 2W) units for a triangle H rows high and W columns wide, stays
//   below the distance from the true value to the next whole number
//   (1 / (h1 h2 W), h1 and h2 the heights of the span's edges), so the
//   whole part is the true one. Signed 64-bit with SW_FIX fraction bits
//   holds for heights up to SW_MAX_H and widths below SW_MAX_W; triangles
//   with (2H + 2W) H^2 W below 2^SW_FIX_NARROW (about 44 pixels square)
//   take unsigned 32-bit lanes with SW_FIX_NARROW bits, values being
//   below 256;
// - Gouraud colours are whole numbers at the edges (SW_GFIX fraction bits
//   with rounding toward the start colour) and step across the span in
//   unsigned 32-bit fixed point with SW_GSPAN fraction bits.
// Triangles outside those bounds go to an exact path of 128-bit rationals.
#pragma once
#include <cstdint>

#include "runtime/gpu/gpu_sw_internal.h"

enum : int {
  SW_FIX = 53,
  SW_FIX_NARROW = 24,
  SW_GFIX = 32,
  SW_GSPAN = 27,
  SW_MAX_H = 4096,
  SW_MAX_W = 8192,
};

// What a span's pixels come from.
enum SwSrc : int {
  SW_SRC_FLAT,        // one colour
  SW_SRC_GOURAUD,     // interpolated 5-bit colours
  SW_SRC_T4,          // 4-bit texels through the CLUT table (raw or pre-modulated)
  SW_SRC_T8,          // 8-bit texels through the CLUT table
  SW_SRC_T15,         // 15-bit texels as they are
  SW_SRC_T15_MOD,     // 15-bit texels modulated by the draw's colour
  SW_SRC_T4_SHADED,   // 4-bit, modulated by the interpolated colours
  SW_SRC_T8_SHADED,
  SW_SRC_T15_SHADED,
  SW_SRC_COUNT,
};
// Blending: none, or mode 0-3 as SW_BLEND_M0 + mode.
enum : int { SW_BLEND_NONE = 0, SW_BLEND_M0 = 1, SW_BLEND_COUNT = 5 };

constexpr bool sw_src_textured(int src) { return src >= SW_SRC_T4; }
constexpr bool sw_src_shaded(int src) { return src >= SW_SRC_T4_SHADED; }

// A CLUT translated once per draw: entry i is the pixel source of index i,
// the (modulated) colour with the texel's bit 15 in the low half and
// 0xFFFF in the high half when the texel is opaque (not 0x0000).
struct alignas(64) SwClut {
  uint32_t e[256];
};

// The pipeline constants of one draw.
struct SwPipe {
  uint16_t mask_set;    // 0 or 0x8000, ORed into every written pixel
  uint16_t mask_check;  // 0 or 0x8000: pixels with that bit set are kept
  uint16_t colour;      // SW_SRC_FLAT
  uint8_t mod_r, mod_g, mod_b;  // SW_SRC_T15_MOD
  // Sprite rows of 4-bit texels only: clut is the neutral table and its
  // colours are modulated by mod_r, mod_g, mod_b as they are taken (a
  // sprite of its own colour then needs no table of its own).
  uint8_t clut_mod;
  // Texture: 16-bit VRAM words, page origin, window as AND/OR on texel
  // coordinates (the AND also wraps them at 256).
  const uint16_t* vram;
  int32_t page_x, page_y;
  uint32_t u_and, u_or, v_and, v_or;
  const SwClut* clut;
};

// floor((2^64 - 1) / d) for d >= 1, from a table for small d.
enum : int { SW_RECIP_TABLE = 4096 };
struct SwRecipTable {
  uint64_t v[SW_RECIP_TABLE];
};
extern const SwRecipTable g_sw_recip;
static inline uint64_t sw_recip(int32_t d) {
  return d < SW_RECIP_TABLE ? g_sw_recip.v[d] : ~uint64_t(0) / uint64_t(d);
}
// A number at least n / d and at most n / d + 2 (below it unless n is 0),
// for |n| < 2^62, d >= 1, with m = sw_recip(d): hi = floor(|n| m / 2^64)
// lies in (|n|/d - 1, |n|/d] and below |n|/d when n is not 0, so hi + 2
// serves n >= 0 and -hi serves n < 0. No branch: the signs of the
// differences a triangle steps are anybody's guess.
static inline int64_t sw_div_up(int64_t n, uint64_t m) {
  const uint64_t neg = uint64_t(n >> 63), a = (uint64_t(n) ^ neg) - neg;
  const uint64_t hi = uint64_t((unsigned __int128)a * m >> 64);
  return int64_t(((hi + (2 & ~neg)) ^ neg) - neg);
}

// Constants the vector kernels' steps read, in lanes. Defined in another
// file than the kernels, so the compiler takes them from memory where a
// step needs them instead of building each from an immediate (three
// instructions) or keeping a copy per draw.
struct alignas(32) SwLaneConsts {
  int32_t k1[8], k2[8], k15[8], k1023[8], k2047[8];
  // Modulation in 32-bit lanes: each channel's bits, and its bits with
  // those below it (the cap before the low ones are cut), the opacity, and
  // the texel's bit 15 with the opacity above it.
  int32_t k31[8], k3e0[8], k3ff[8], k7c00[8], k7fff[8], kffff0000[8], kffff8000[8];
};
extern const SwLaneConsts g_sw_lanes;

// The x of an edge in 32.32 fixed point: row y has x = high word of
// base + (y - ya) * step.
struct SwEdgeFx {
  int64_t base, step;
  int32_t ya;
};

// n / d truncated toward zero, for d >= 1: by the reciprocal and one
// correction when |n| < 2^62 and d is in the table (the quotient from it is
// the true one or one below), else by division.
static inline int64_t sw_div_trunc(int64_t n, int64_t d) {
  const uint64_t neg = uint64_t(n >> 63), a = (uint64_t(n) ^ neg) - neg;
  if (a >= (uint64_t(1) << 62) || d >= SW_RECIP_TABLE) return n / d;
  uint64_t q = uint64_t((unsigned __int128)a * sw_recip(int32_t(d)) >> 64);
  q += (q + 1) * uint64_t(d) <= a;
  return int64_t((q ^ neg) - neg);
}

// The edge from (xa, ya) to (xe, ye); only edges with rows get a step.
static inline SwEdgeFx sw_edge_setup(int xa, int ya, int xe, int ye) {
  SwEdgeFx e;
  e.ya = ya;
  e.base = int64_t(xa) * (int64_t(1) << 32) + ((int64_t(1) << 32) - 2048);
  e.step = 0;
  const int64_t dy = int64_t(ye) - ya;
  if (dy > 0) {
    const int64_t dx = int64_t(xe) - xa;
    const int64_t bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
    e.step = sw_div_trunc(dx * (int64_t(1) << 32) + bias, dy);
  }
  return e;
}
// sw_edge_setup for the edges of triangles the kernels draw (|xe - xa| <
// SW_MAX_W, ye - ya <= SW_MAX_H): the step is sign(dx) ceil(|dx| 2^32 /
// dy), the same quotient, from the reciprocal and one correction with no
// branch on the signs. sw_edge_step_small is that step for dy >= 1 and m
// = sw_recip(dy).
static inline int64_t sw_edge_base(int xa) {
  return int64_t(xa) * (int64_t(1) << 32) + ((int64_t(1) << 32) - 2048);
}
static inline int64_t sw_edge_step_small(int dx, int dy, uint64_t m) {
  const uint64_t neg = uint64_t(int64_t(dx >> 31));
  const uint64_t a = (uint64_t(uint32_t(dx < 0 ? -dx : dx)) << 32) + uint64_t(dy - 1);
  uint64_t q = uint64_t((unsigned __int128)a * m >> 64);
  q += (q + 1) * uint64_t(dy) <= a;
  return int64_t((q ^ neg) - neg);
}
static inline SwEdgeFx sw_edge_setup_small(int xa, int ya, int xe, int ye) {
  SwEdgeFx e;
  e.ya = ya;
  e.base = sw_edge_base(xa);
  e.step = 0;
  const int dy = ye - ya;
  if (dy > 0) e.step = sw_edge_step_small(xe - xa, dy, sw_recip(dy));
  return e;
}

// The edges of a triangle's set-up (the long, upper and lower ones) as
// pairs of its vertices top (0), middle (1), bottom (2).
constexpr int kSwEdgeEnds[3][2] = {{0, 2}, {0, 1}, {1, 2}};

static inline int sw_edge_x(const SwEdgeFx& e, int y) {
  return int((e.base + int64_t(y - e.ya) * e.step) >> 32);
}

// Columns [*x0, *x1) of the span [left, right) inside the target; false
// when none is.
static inline bool sw_span_columns(const SwDrawTarget& tg, int left, int right, int* x0, int* x1) {
  int a = left < tg.clip_left ? tg.clip_left : left;
  if (a < 0) a = 0;
  int b = right > tg.clip_right + 1 ? tg.clip_right + 1 : right;
  if (b > tg.width) b = tg.width;
  *x0 = a;
  *x1 = b;
  return a < b;
}

// A triangle set up on one target. Attribute i of edge e at row y is
// (base[e][i] + (y - ya of e) * step[e][i] (+ bias[e][i] >> SW_GFIX for
// Gouraud colours)); edges are 0 long (top to bottom), 1 upper (top to
// middle), 2 lower (middle to bottom). Attributes: u, v, r, g, b for the
// textured kinds (r, g, b only when shaded), r, g, b for Gouraud.
struct SwTri {
  int32_t y0, y1;  // rows to draw, already limited to the target
  int32_t ym;      // first row of the lower edge
  int32_t narrow;  // textured attributes in SW_FIX_NARROW fixed point
  SwEdgeFx edge[3];
  int64_t base[3][5], step[3][5], bias[3][5];
  // Narrow set-ups of levels with a narrow_setup: base and step of each
  // edge in 32-bit lanes (modulo 2^32), in place of base and step.
  uint32_t lane_base[3][8];
  uint32_t lane_step[3][8];
};

// The rows of a rectangle's texels: count texels from u0 stepping by du
// (+1 or -1) on texel row v, or the columns listed in us.
struct SwTexRun {
  int32_t v, u0, du, count;
  const uint8_t* us;  // when set, u0 and du are not used; room for count + 8
};

// Rows y0 .. y0 + rows - 1 of a rectangle of texels 1:1 (already inside
// the target; the kernel skips rows of other bands), columns x .. x +
// count - 1: row k reads texel row v0 + k dv from u0 stepping by du (+1
// or -1). mark: the rows count as written (dirty tracking).
struct SwSpriteRows {
  int32_t y0, rows, x, count;
  int32_t u0, du, v0, dv;
  int32_t mark;
};

struct SwKernels {
  const char* name;
  // By source and blending; tri_narrow for narrow set-ups.
  void (*tri[SW_SRC_COUNT][SW_BLEND_COUNT])(const SwTri& t, const SwPipe& p, const SwDrawTarget& tg);
  void (*tri_narrow[SW_SRC_COUNT][SW_BLEND_COUNT])(const SwTri& t, const SwPipe& p, const SwDrawTarget& tg);
  // tri_narrow for triangles t[0 .. n - 1] in turn (a quad's, taking the
  // same kernel): one call, the texture's lanes made once.
  void (*tris_narrow[SW_SRC_COUNT][SW_BLEND_COUNT])(const SwTri* t, int n, const SwPipe& p, const SwDrawTarget& tg);
  // Texel sources of a rectangle row for SW_SRC_T4 .. SW_SRC_T15_MOD:
  // colour (with bit 15) and opacity (0 or 0xFFFF) per texel. The outputs
  // have room for count + 8.
  void (*texels[SW_SRC_T15_MOD + 1])(const SwTexRun& r, const SwPipe& p, uint16_t* colour, uint16_t* opaque);
  // Writes n pixels from colour/opacity sources through the pipeline;
  // textured sources blend only where bit 15 is set and write it.
  // row_end: the end of dst's row (pixels up to it are the caller's).
  void (*store[SW_BLEND_COUNT][2])(uint16_t* dst, const uint16_t* row_end, const uint16_t* colour,
                                   const uint16_t* opaque, int n, const SwPipe& p);
  // Sets a narrow textured triangle up: its edges (t->edge, from the
  // vertices' columns x) and their attributes in t->lane_base and
  // t->lane_step, from the vertices' na attributes a; v: the vertices
  // (indices into x and a) top, middle, bottom, vy their rows. The edges
  // are the long, upper and lower ones: {top, bottom}, {top, middle},
  // {middle, bottom}. Null where the level's kernels take base and step.
  void (*narrow_setup)(SwTri* t, const int32_t* x, const int32_t (*a)[5], const int* v, const int32_t* vy, int na);
  // Sets a Gouraud triangle up: its edges, and their colours in t->base,
  // t->step and t->bias (lanes 0-2 of each edge; as tri_setup's scalar
  // loop does), arguments as for narrow_setup; null where the level has
  // none.
  void (*gouraud_setup)(SwTri* t, const int32_t* x, const int32_t (*a)[5], const int* v, const int32_t* vy);
  // A rectangle's rows of texels 1:1 for SW_SRC_T4 .. SW_SRC_T15_MOD
  // through the pipeline straight onto the target: texels then store in
  // one pass, the row loop inside; null where the level has none (SSE4.1
  // has them for 4-bit texels only).
  void (*sprite_rows[SW_SRC_T15_MOD + 1][SW_BLEND_COUNT])(const SwDrawTarget& tg, const SwSpriteRows& r,
                                                           const SwPipe& p);
};

extern const SwKernels SW_KERNELS_SCALAR;
extern const SwKernels SW_KERNELS_SSE41;
extern const SwKernels SW_KERNELS_AVX2;
// The AVX-512 table reads a gather's lanes by one load each on processors
// whose gathers are slower than that (chosen at start-up by the processor).
extern SwKernels SW_KERNELS_AVX512;
// SW_KERNELS_AVX512 honouring the order plane (gpu_sw_order.cpp).
extern SwKernels SW_KERNELS_AVX512_ORDER;
// 1: the AVX-512 table loads lanes, 0: it gathers, -1: as chosen at
// start-up (for tests to draw with both; not while anything draws).
// Returns 1 when it now loads lanes.
int sw_avx512_lane_loads(int mode);
// The instruction sets the AVX-512 level's files are built for; the run-time
// check picks the level only where the processor has all of them.
#define SW_TARGET_AVX512 "avx2,avx512f,avx512bw,avx512vl,avx512dq"
// A level's table from the tables of the files its kernels are compiled in
// (each holds its own entries, null elsewhere): every entry from the first
// part that has it, the name from the first part.
SwKernels sw_kernels_join(const SwKernels* const* parts, int n);
// The table in use (gpu_sw_raster.cpp picks it at start-up).
extern const SwKernels* g_sw_kernels;
