// PGXP seam snapping. Two triangles that share an edge in the game's
// integer geometry may get slightly different precise positions for the
// shared vertices, and at internal scales above 1 the background shows
// through hairline cracks along that edge. Each opaque depth-tested PGXP
// triangle is therefore widened by a small seam width and compared with
// the edges already drawn this frame: where one of its edges runs along an
// earlier edge but leaves a gap, or one of its vertices stops short of an
// earlier edge (a T-junction), the edge is pushed out by exactly the gap
// and the pushed band is drawn as thin seam-fill triangles. Whenever
// vertices move, their attributes are re-interpolated from the unmoved
// triangle so nothing shifts.
//
// The table is one fixed allocation with a 65,536-bucket spatial hash over
// 8-pixel bins along each edge's major axis; candidate lists are on the
// stack (at most 48 per vertex), so snapping a triangle never allocates.
// The buckets are laid out as the screen is (a bin's rows side by side,
// wrapping every 512 pixels each way), not scrambled: a game draws its
// meshes strip by strip, so the heads an edge registers in and a vertex
// looks up were mostly touched a few triangles earlier and are still in
// cache, and only bins 512 pixels apart share a bucket. The core that
// does this is written once (gl_seam_snap_core.h) and built three times:
// for the baseline processor here, for AVX2 in gl_seam_snap_avx2.cpp and for
// AVX-512 in gl_seam_snap_avx512.cpp.
// Also here: the depth-mode rule, the seam width, the triangle log and the
// seam setters and statistics. Everything belongs to the thread that
// executes renderer commands.
#include "render/gl/gl_seam_snap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/plat_dir.h"
#include "platform/plat_target.h"
#include "platform/plat_time.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_seam_prep.h"
#include "render/gl/gl_settings.h"

float s_snap_e[3] = {};
SeamTable* s_snap = nullptr;
int s_snap_force = -1, s_snap_suspend = 0;
uint64_t s_snap_ticks = 0, s_snap_strip_tris = 0, s_seam_tris = 0;
// When the cycle counter behind s_snap_ticks was first read, on both clocks.
static uint64_t s_snap_cal_ns = 0, s_snap_cal_cycles = 0;
static uint32_t s_snap_timed = 0;  // measures so far, for the one in eight timed
static uint64_t s_snap_usual = 0;  // a timed measure's usual cycles (a running mean)
std::FILE* s_pgxp_tri_log = nullptr;

static int s_snap_env = -1;          // PSX_PGXP_SNAP, read once
static float s_fine_px = -1.0f;      // PSX_PGXP_SEAM_PX, read once
static float s_pgxp_depth_near = -1.0f;  // PSX_PGXP_DEPTH_NEAR, read once
static int s_tri_log_read = 0;       // PSX_PGXP_TRI_LOG read
static char s_tri_log_path[400] = {};
static char s_tri_log_trigger[404] = {};

namespace {
#include "render/gl/gl_seam_snap_core.h"
}  // namespace

void seam_table_reset(SeamTable* t) {
  t->edge_count = 0;
  t->cell_count = 0;
  std::memset(t->heads, 0xFF, sizeof t->heads);
}

int pgxp_snap_triangle_base(SeamTable* t, const int x[3], const int y[3], const int32_t px[3], const int32_t py[3],
                            const float sz[3], const uint32_t ids[3], float out[3]) {
  return snap_triangle(t, x, y, px, py, sz, ids, out);
}

int pgxp_snap_triangle(SeamTable* t, const int x[3], const int y[3], const int32_t px[3], const int32_t py[3],
                       const float sz[3], const uint32_t ids[3], float out[3]) {
  // The AVX2 build runs the same operations in fewer instructions (three-
  // operand forms, broadcasts from memory), the AVX-512 one in fewer still.
  static const SeamSnapFn fn = seam_snap_avx512_ok()             ? pgxp_snap_triangle_avx512
                               : __builtin_cpu_supports("avx2") ? pgxp_snap_triangle_avx2
                                                                : pgxp_snap_triangle_base;
  return fn(t, x, y, px, py, sz, ids, out);
}

bool seam_snap_avx512_ok() {
  return plat_cpu_has_avx512() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

// ---- seam fill, widening and re-interpolation ---------------------------------------------------

static float area2_of(const float xs[3], const float ys[3]) {
  return (xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0]);
}

// Outward normals of edges 0->1, 1->2, 2->0; false when the triangle is
// degenerate (tiny area or an edge too short to have a direction).
static bool edge_normals(const float xs[3], const float ys[3], float nx[3], float ny[3]) {
  const float a2 = area2_of(xs, ys);
  if (!(std::fabs(a2) >= 0.0001f)) return false;
  const float s = a2 > 0.0f ? 1.0f : -1.0f;
#if defined(__SSE2__)
  // The three edges a lane each, with the scalar form's operations: one
  // root and two divisions instead of three and six.
  const __m128 x0 = _mm_setr_ps(xs[0], xs[1], xs[2], xs[0]), x1 = _mm_setr_ps(xs[1], xs[2], xs[0], xs[1]);
  const __m128 y0 = _mm_setr_ps(ys[0], ys[1], ys[2], ys[0]), y1 = _mm_setr_ps(ys[1], ys[2], ys[0], ys[1]);
  const __m128 dx = _mm_sub_ps(x1, x0), dy = _mm_sub_ps(y1, y0), sv = _mm_set1_ps(s);
  const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
  if ((_mm_movemask_ps(_mm_cmpge_ps(len, _mm_set1_ps(0.00001f))) & 7) != 7) return false;
  float ox[4], oy[4];
  _mm_storeu_ps(ox, _mm_div_ps(_mm_mul_ps(dy, sv), len));
  _mm_storeu_ps(oy, _mm_div_ps(_mm_mul_ps(_mm_xor_ps(dx, _mm_set1_ps(-0.0f)), sv), len));
  for (int k = 0; k < 3; ++k) {
    nx[k] = ox[k];
    ny[k] = oy[k];
  }
#else
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    const float dx = xs[j] - xs[k], dy = ys[j] - ys[k], len = std::sqrt(dx * dx + dy * dy);
    if (!(len >= 0.00001f)) return false;
    nx[k] = dy * s / len;
    ny[k] = -dx * s / len;
  }
#endif
  return true;
}

int snap_strip_tris_e(const float xs[3], const float ys[3], const float e[3], float ox[27], float oy[27]) {
  if (!(e[0] > 0.0f) && !(e[1] > 0.0f) && !(e[2] > 0.0f)) return 0;
  float nx[3], ny[3];
  if (!edge_normals(xs, ys, nx, ny)) return 0;
  int n = 0;
  auto put = [&](float ax, float ay, float bx, float by, float cx, float cy) {
    ox[3 * n] = ax, oy[3 * n] = ay;
    ox[3 * n + 1] = bx, oy[3 * n + 1] = by;
    ox[3 * n + 2] = cx, oy[3 * n + 2] = cy;
    ++n;
  };
  for (int k = 0; k < 3; ++k) {
    if (!(e[k] > 0.0f)) continue;
    const int j = (k + 1) % 3;
    const float mx = nx[k] * e[k], my = ny[k] * e[k];
    put(xs[k], ys[k], xs[j], ys[j], xs[j] + mx, ys[j] + my);
    put(xs[k], ys[k], xs[j] + mx, ys[j] + my, xs[k] + mx, ys[k] + my);
  }
  // Corners between two pushed bands: corner i lies between edges i-1 and i.
  for (int i = 0; i < 3; ++i) {
    const int p = (i + 2) % 3;
    if (e[p] > 0.0f && e[i] > 0.0f)
      put(xs[i], ys[i], xs[i] + nx[p] * e[p], ys[i] + ny[p] * e[p], xs[i] + nx[i] * e[i], ys[i] + ny[i] * e[i]);
  }
  return n;
}

int snap_strip_tris(const float xs[3], const float ys[3], float ox[27], float oy[27]) {
  return snap_strip_tris_e(xs, ys, s_snap_e, ox, oy);
}

void snap_bary(const float xs[3], const float ys[3], const float qx[3], const float qy[3], float bary[9]) {
  const float a2 = area2_of(xs, ys);
  if (!(std::fabs(a2) > 1e-12f)) {
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) bary[3 * k + i] = i == k ? 1.0f : 0.0f;
    return;
  }
  // Weight of corner i: the area of the triangle the point makes with the
  // other two corners.
  float area[9];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3, l = (i + 2) % 3;
      area[3 * k + i] = (xs[j] - qx[k]) * (ys[l] - qy[k]) - (xs[l] - qx[k]) * (ys[j] - qy[k]);
    }
#if defined(__SSE2__)
  // Nine quotients by one area, four a division: each lane rounds as the
  // scalar division does, at a quarter of the divider's time.
  const __m128 d = _mm_set1_ps(a2);
  _mm_storeu_ps(bary, _mm_div_ps(_mm_loadu_ps(area), d));
  _mm_storeu_ps(bary + 4, _mm_div_ps(_mm_loadu_ps(area + 4), d));
  bary[8] = area[8] / a2;
#else
  for (int k = 0; k < 9; ++k) bary[k] = area[k] / a2;
#endif
}

int seam_expand(float xs[3], float ys[3], float width, float bary[9]) {
  if (!(width > 0.0f)) return 0;
  float nx[3], ny[3];
  if (!edge_normals(xs, ys, nx, ny)) return 0;
  float qx[4], qy[4];
#if defined(__SSE2__)
  // The three corners a lane each, both kinds of miter worked out and the
  // scalar form's choice made by masks: the same numbers in four divisions
  // and one root instead of up to six and three.
  const __m128 nxi = _mm_setr_ps(nx[0], nx[1], nx[2], nx[0]), nyi = _mm_setr_ps(ny[0], ny[1], ny[2], ny[0]);
  // The edge ending at corner i, then the one starting there.
  const __m128 nxp = _mm_setr_ps(nx[2], nx[0], nx[1], nx[2]), nyp = _mm_setr_ps(ny[2], ny[0], ny[1], ny[2]);
  const __m128 sx = _mm_add_ps(nxp, nxi), sy = _mm_add_ps(nyp, nyi);
  const __m128 k = _mm_add_ps(_mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(nxp, nxi)), _mm_mul_ps(nyp, nyi));
  const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(sx, sx), _mm_mul_ps(sy, sy)));
  const __m128 wide = _mm_cmpge_ps(k, _mm_set1_ps(0.25f)), sharp = _mm_cmpgt_ps(len, _mm_set1_ps(0.000001f));
  const __m128 two = _mm_set1_ps(2.0f), wv = _mm_set1_ps(width);
  auto pick = [&](__m128 a, __m128 b) {  // a where the corner is wide, else b where its miter has a length, else 0
    return _mm_or_ps(_mm_and_ps(wide, a), _mm_andnot_ps(wide, _mm_and_ps(sharp, b)));
  };
  const __m128 mx = pick(_mm_div_ps(sx, k), _mm_div_ps(_mm_mul_ps(two, sx), len));
  const __m128 my = pick(_mm_div_ps(sy, k), _mm_div_ps(_mm_mul_ps(two, sy), len));
  _mm_storeu_ps(qx, _mm_add_ps(_mm_setr_ps(xs[0], xs[1], xs[2], xs[0]), _mm_mul_ps(wv, mx)));
  _mm_storeu_ps(qy, _mm_add_ps(_mm_setr_ps(ys[0], ys[1], ys[2], ys[0]), _mm_mul_ps(wv, my)));
#else
  for (int i = 0; i < 3; ++i) {
    const int p = (i + 2) % 3;  // the edge ending at corner i, then the one starting there
    const float sx = nx[p] + nx[i], sy = ny[p] + ny[i];
    const float k = 1.0f + nx[p] * nx[i] + ny[p] * ny[i];
    float mx = 0.0f, my = 0.0f;
    if (k >= 0.25f) {
      mx = sx / k;
      my = sy / k;
    } else {
      // A sharp corner: the miter is limited to twice the width.
      const float len = std::sqrt(sx * sx + sy * sy);
      if (len > 0.000001f) {
        mx = 2.0f * sx / len;
        my = 2.0f * sy / len;
      }
    }
    qx[i] = xs[i] + width * mx;
    qy[i] = ys[i] + width * my;
  }
#endif
  snap_bary(xs, ys, qx, qy, bary);
  for (int i = 0; i < 3; ++i) {
    xs[i] = qx[i];
    ys[i] = qy[i];
  }
  ++s_seam_tris;
  return 1;
}

// One channel of new vertex k from the old values a_i.
static float reinterp(const float* b, const float a[3], const float* w) {
  if (w) {
    const float den = b[0] * w[0] + b[1] * w[1] + b[2] * w[2];
    if (den > 1e-12f) return (b[0] * w[0] * a[0] + b[1] * w[1] * a[1] + b[2] * w[2] * a[2]) / den;
  }
  return b[0] * a[0] + b[1] * a[1] + b[2] * a[2];
}

void seam_attr(const float bary[9], float* attrs, int stride, const float* w) {
  float old[3][3];
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) old[c][i] = attrs[i * stride + c];
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) attrs[k * stride + c] = reinterp(bary + 3 * k, old[c], w);
}

void seam_attr(const float bary[9], GlTexVertex v[3], const float* w) {
  const float u[3] = {v[0].u, v[1].u, v[2].u}, vv[3] = {v[0].v, v[1].v, v[2].v};
  for (int k = 0; k < 3; ++k) {
    v[k].u = reinterp(bary + 3 * k, u, w);
    v[k].v = reinterp(bary + 3 * k, vv, w);
  }
}

void seam_q(const float bary[9], float q[3]) {
  const float old[3] = {q[0], q[1], q[2]};
  for (int k = 0; k < 3; ++k) {
    const float* b = bary + 3 * k;
    const float nq = b[0] * old[0] + b[1] * old[1] + b[2] * old[2];
    if (nq > 1e-9f) q[k] = nq;
  }
}

void seam_sz(const float bary[9], float sz[3]) {
  const float old[3] = {sz[0], sz[1], sz[2]};
  const float hi = std::max({old[0], old[1], old[2]}) <= 65535.0f ? 65535.0f : 2147483648.0f;
  float inv[4];
#if defined(__SSE2__)
  // The three new corners a lane each: the same quotients summed in the same
  // order, in four divisions instead of twelve.
  const __m128 q0 = _mm_div_ps(_mm_setr_ps(bary[0], bary[3], bary[6], 0.0f), _mm_set1_ps(old[0]));
  const __m128 q1 = _mm_div_ps(_mm_setr_ps(bary[1], bary[4], bary[7], 0.0f), _mm_set1_ps(old[1]));
  const __m128 q2 = _mm_div_ps(_mm_setr_ps(bary[2], bary[5], bary[8], 0.0f), _mm_set1_ps(old[2]));
  const __m128 sum = _mm_add_ps(_mm_add_ps(q0, q1), q2);
  float rec[4];
  _mm_storeu_ps(inv, sum);
  _mm_storeu_ps(rec, _mm_div_ps(_mm_set1_ps(1.0f), sum));
  for (int k = 0; k < 3; ++k)
    if (inv[k] > 1e-9f) sz[k] = std::clamp(rec[k], 1.0f, hi);
#else
  for (int k = 0; k < 3; ++k) {
    const float* b = bary + 3 * k;
    inv[k] = b[0] / old[0] + b[1] / old[1] + b[2] / old[2];
    if (inv[k] > 1e-9f) sz[k] = std::clamp(1.0f / inv[k], 1.0f, hi);
  }
#endif
}

// ---- the renderer's side ------------------------------------------------------------------------

float pgxp_depth_near() {
  if (s_pgxp_depth_near < 0.0f) {
    const char* v = std::getenv("PSX_PGXP_DEPTH_NEAR");
    s_pgxp_depth_near = (v && *v) ? float(std::atof(v)) : 1024.0f;
  }
  return s_pgxp_depth_near;
}

int pgxp_tri_depth_mode(int semi) {
  pgxp_depth_near();
  if (!s_pgxp_depth || semi >= 0 || !s_pc_valid || !s_pz_valid) return 0;
  // Positions or depths that are not finite numbers make the triangle not
  // precise: it is drawn as the console would, never widened or snapped.
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(s_pc_x[i]) || !std::isfinite(s_pc_y[i]) || !std::isfinite(s_pz[i])) return 0;
  return std::min({s_pz[0], s_pz[1], s_pz[2]}) >= s_pgxp_depth_near ? 1 : 0;
}

float pgxp_seam_width() {
  if (s_fine_px < 0.0f) {
    const char* v = std::getenv("PSX_PGXP_SEAM_PX");
    s_fine_px = (v && *v) ? std::max(0.0f, float(std::atof(v))) : 1.0f;
  }
  if (s_out_scale <= 1) return 0.0f;
  if (s_pgxp_seam == 1) return s_fine_px / float(s_out_scale);
  if (s_pgxp_seam == 2) return 0.5f;
  return 0.0f;
}

SeamTable* seam_table_get() {
  if (!s_snap) {
    s_snap = static_cast<SeamTable*>(std::calloc(1, sizeof(SeamTable)));
    if (s_snap) seam_table_reset(s_snap);
  }
  return s_snap;
}

static int snap_env_on() {
  if (s_snap_env < 0) {
    const char* v = std::getenv("PSX_PGXP_SNAP");
    s_snap_env = (!v || v[0] != '0') ? 1 : 0;
  }
  return s_snap_env;
}

// A precise coordinate the 16.16 form can hold.
static bool fixed_ok(float f) { return std::fabs(f) < 32767.0f; }

// lround(f x 65536) without the library call (six a triangle): the product
// of a float and 2^16 and that plus a half are exact in a double, so
// truncating it rounds halves away from zero as lround does.
static int32_t to_fixed(float f) {
  const double v = double(f) * 65536.0;
  return v >= 0.0 ? int32_t(int64_t(v + 0.5)) : -int32_t(int64_t(0.5 - v));
}

int seam_snap_measure(const int x[3], const int y[3]) {
  s_snap_e[0] = s_snap_e[1] = s_snap_e[2] = 0.0f;
  if (s_snap_suspend) return 0;
  if (s_snap_force == 0) return 0;
  if (s_snap_force < 0 && !(snap_env_on() && s_pgxp_seam > 0)) return 0;
  if (!s_pc_valid || !s_pz_valid) return 0;
  int32_t px[3], py[3];
  for (int i = 0; i < 3; ++i) {
    if (!fixed_ok(s_pc_x[i]) || !fixed_ok(s_pc_y[i]) || !std::isfinite(s_pz[i])) return 0;
    px[i] = to_fixed(s_pc_x[i]);
    py[i] = to_fixed(s_pc_y[i]);
  }
  // Two clock reads a triangle would cost a tenth of the snapping: the
  // time is summed in cycles and turned into time when it is asked for.
  // Two cycle-counter reads still cost a twentieth: one measure in eight
  // is timed, and counts for the eight.
  if (!s_snap_cal_ns) {
    s_snap_cal_ns = plat_mono_ns();
    s_snap_cal_cycles = plat_cycles();
  }
  const bool timed = (++s_snap_timed & 7u) == 0;
  const uint64_t t0 = timed ? plat_cycles() : 0;
  // A replayed pass whose seams were prepared ahead takes its pushes from
  // the prepared record, and never falls back to live snapping mid-pass.
  if (seam_prep_measure(x, y, px, py, s_pz, s_snap_e) < 0) {
    SeamTable* t = seam_table_get();
    if (!t) return 0;
    if (t->edge_count > SEAM_RESET_EDGES || t->cell_count > SEAM_RESET_CELLS) seam_table_reset(t);
    static const uint32_t ids[3] = {0, 0, 0};
    pgxp_snap_triangle(t, x, y, px, py, s_pz, ids, s_snap_e);
  }
  if (timed) {
    // A measure the thread was taken off the core in would count its wait
    // eight times over: one far above the usual counts as the usual.
    uint64_t d = plat_cycles() - t0;
    if (s_snap_usual && d > 64 * s_snap_usual) d = s_snap_usual;
    s_snap_usual = s_snap_usual ? s_snap_usual - s_snap_usual / 16 + d / 16 : d;
    s_snap_ticks += 8 * d;
  }
  // Pushes the widening covers need no seam fill.
  const float width = pgxp_seam_width();
  int n = 0;
  for (float& e : s_snap_e) {
    if (e > 0.0f && e <= width) e = 0.0f;
    n += e > 0.0f;
  }
  return n;
}

void seam_snapshot_reset() {
  if (s_snap) seam_table_reset(s_snap);
}

std::FILE* pgxp_tri_log() {
  if (!s_tri_log_read) {
    s_tri_log_read = 1;
    const char* v = std::getenv("PSX_PGXP_TRI_LOG");
    if (v && *v) {
      // A cut path would name another file: refuse it whole.
      if (std::strlen(v) > 399) {
        std::printf("kelvane: PSX_PGXP_TRI_LOG is longer than 399 characters; the triangle log stays off\n");
      } else {
        std::snprintf(s_tri_log_path, sizeof s_tri_log_path, "%s", v);
        std::snprintf(s_tri_log_trigger, sizeof s_tri_log_trigger, "%s.on", v);
      }
    }
  }
  if (!s_tri_log_path[0]) return nullptr;
  if (plat_file_info(s_tri_log_trigger).exists) {
    if (!s_pgxp_tri_log) {
      s_pgxp_tri_log = std::fopen(s_tri_log_path, "a");
      if (!s_pgxp_tri_log) {
        std::printf("kelvane: PGXP triangle log %s could not be opened\n", s_tri_log_path);
        s_tri_log_path[0] = '\0';
      }
    }
    return s_pgxp_tri_log;
  }
  if (s_pgxp_tri_log) {
    std::fclose(s_pgxp_tri_log);
    s_pgxp_tri_log = nullptr;
  }
  return nullptr;
}

void seam_snap_reset_statics() {
  std::free(s_snap);
  s_snap = nullptr;
  if (s_pgxp_tri_log) std::fclose(s_pgxp_tri_log);
  s_pgxp_tri_log = nullptr;
  s_snap_e[0] = s_snap_e[1] = s_snap_e[2] = 0.0f;
  s_snap_force = -1;
  s_snap_suspend = 0;
  s_snap_ticks = s_snap_strip_tris = s_seam_tris = 0;
  s_snap_cal_ns = s_snap_cal_cycles = 0;
  s_snap_timed = 0;
  s_snap_usual = 0;
}

// ---- settings and statistics ----------------------------------------------------------------------

void gl_renderer_set_seam_snap(int mode) {
  gl_rth_acquire("set_seam_snap");
  s_snap_force = mode < 0 ? -1 : mode ? 1 : 0;
}

int gl_renderer_seam_snap_active() {
  if (s_snap_suspend) return 0;
  if (s_snap_force >= 0) return s_snap_force;
  return snap_env_on() && s_pgxp_seam > 0 ? 1 : 0;
}

void gl_renderer_seam_snap_stats(uint64_t* tris, uint64_t* snapped_tris, uint64_t* snapped_edges,
                                 uint64_t* strip_tris) {
  if (tris) *tris = s_snap ? s_snap->tris : 0;
  if (snapped_tris) *snapped_tris = s_snap ? s_snap->snapped_tris : 0;
  if (snapped_edges) *snapped_edges = s_snap ? s_snap->snapped_edges : 0;
  if (strip_tris) *strip_tris = s_snap_strip_tris;
}

uint64_t gl_renderer_seam_snap_us() {
  // The cycle rate over everything since the first measure.
  const uint64_t ns = s_snap_cal_ns ? plat_mono_ns() - s_snap_cal_ns : 0;
  const uint64_t cycles = s_snap_cal_ns ? plat_cycles() - s_snap_cal_cycles : 0;
  return ns && cycles ? uint64_t(double(s_snap_ticks) * double(ns) / double(cycles) / 1000.0) : 0;
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
  gl_rth_acquire("pgxp_render_stats");
  if (depth_tris) *depth_tris = s_depth_tris;
  if (depth_clears) *depth_clears = s_depth_clears;
  if (seam_tris) *seam_tris = s_seam_tris;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
  gl_rth_acquire("pgxp_depth_clear_reasons");
  for (int i = 0; i < 5; ++i) out[i] = s_depth_clear_reason[i];
}
