// Frame generation's camera fit (see frame_gen_fit.h). Per view: gather the
// keyed vertices of both frames, pair them by key (nearest when it is at
// most half the second nearest), then RANSAC over Horn's closed-form
// absolute orientation (quaternion from the largest eigenvector of a 4x4
// matrix, cyclic Jacobi), two refinements over the inliers and acceptance
// limits on inliers, turn and move. The random draws are seeded by the pair
// count, so the same two frames always give the same fit. Working arrays
// are allocated per call and freed before returning.
#include "render/enhance/frame_gen_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Finds, for each view, the rigid motion that carries the keyed points of frame A onto those of
// frame B, and uses it to place B's triangles at a fraction f between the two. fg_cam_fit runs
// first and fills a rotation q and a move t per view and one label per vertex of B. fg_cam_place
// then needs that same list b, because labels are indexed by triangle and corner. Label state 0
// stays put, 1 follows the camera, 2 moves on its own and 3 borrows the motion of its neighbours.
struct V3 {
  double x, y, z;
};
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 mul(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(V3 a) { return std::sqrt(dot(a, a)); }

struct M3 {
  double m[9];
  V3 apply(V3 v) const {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
  }
  V3 apply_t(V3 v) const {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
  }
};

// The transpose of a rotation is its inverse, so for rotations this undoes b and then applies a.
M3 mat_mul_t(const M3& a, const M3& b) {  // a * b^T
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[i * 3 + j] = a.m[i * 3] * b.m[j * 3] + a.m[i * 3 + 1] * b.m[j * 3 + 1] + a.m[i * 3 + 2] * b.m[j * 3 + 2];
  return r;
}

// Takes a unit quaternion in the order w, x, y, z. Nothing is normalised here, so another length
// would give a matrix that is no longer a pure rotation.
M3 q_to_m(const double q[4]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  return M3{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 2 * (x * y + w * z),
             1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x),
             1 - 2 * (x * x + y * y)}};
}

// The rotation about the same axis by f times the angle.
void q_partial(const double q[4], double f, double out[4]) {
  // q and -q are the same rotation, so the angle is taken from |w| and the sign goes to the axis.
  // The limit of 1 keeps acos defined after rounding. For a 60 degree turn q is (0.866, 0.5, 0, 0)
  // and half is 30 degrees; f = 0.5 gives (0.966, 0.259, 0, 0), a 30 degree turn.
  const double aw = std::min(std::fabs(q[0]), 1.0);
  const double s = std::sqrt(std::max(1.0 - aw * aw, 0.0));
  if (s > 1e-9) {
    const double half = std::acos(aw), sg = q[0] < 0 ? -1.0 : 1.0;
    const double k = sg * std::sin(f * half) / s;
    out[0] = std::cos(f * half);
    out[1] = q[1] * k;
    out[2] = q[2] * k;
    out[3] = q[3] * k;
  } else {
    // With almost no turn there is no axis to divide out, so the result is the identity.
    out[0] = 1;
    out[1] = out[2] = out[3] = 0;
  }
}

struct Pair {
  V3 a, b;
  double h;
  double tol2;  // the inlier tolerance squared: one screen pixel at b's depth
  uint32_t bi;  // index of the B point
};

// A total order with the key first, so that points of one key form one run. h is left out: points
// differing only in h count as the same point.
int src_cmp(const FgSourcePoint& p, const FgSourcePoint& q) {
  if (p.key != q.key) return p.key < q.key ? -1 : 1;
  if (p.x != q.x) return p.x < q.x ? -1 : 1;
  if (p.y != q.y) return p.y < q.y ? -1 : 1;
  if (p.z != q.z) return p.z < q.z ? -1 : 1;
  return 0;
}

void gather(const FgPrimList* list, uint32_t view_key, std::vector<FgSourcePoint>* out) {
  out->clear();
  for (uint32_t i = 0; i < list->count; ++i) {
    const FgPrim& p = list->items[i];
    if (p.view_key != view_key) continue;
    for (int k = 0; k < 3; ++k)
      if (p.key[k]) out->push_back({p.key[k], p.pos[k][0], p.pos[k][1], p.pos[k][2], p.h[k]});
  }
  // fit_view walks the runs of equal keys and fg_cam_fit searches by bisection, so both need this
  // order. Dropping duplicates matters too: a vertex shared by two triangles would otherwise be
  // its own second nearest and fail the distance test in fit_view.
  std::sort(out->begin(), out->end(), [](const FgSourcePoint& p, const FgSourcePoint& q) { return src_cmp(p, q) < 0; });
  out->erase(std::unique(out->begin(), out->end(),
                         [](const FgSourcePoint& p, const FgSourcePoint& q) { return src_cmp(p, q) == 0; }),
             out->end());
}

double tolerance2(const Pair& p, double tol_px) {
  // A point projects to x * h / z, so one pixel at depth z spans z / h units. With tol_px 1, z
  // 2000 and h 500 the tolerance is 4 units, stored as 16. The lower limits of 1 keep it above
  // zero at depth 0 and avoid a division by zero.
  const double tol = tol_px * std::max(std::fabs(p.b.z), 1.0) / std::max(p.h, 1.0);
  return tol * tol;
}

// Inliers among pairs k0..k1-1 of the columns, for the rotation m and move t.
__attribute__((always_inline)) inline int score_columns(const float* ax, const float* ay, const float* az,
                                                        const float* bx, const float* by, const float* bz,
                                                        const float* tol2, const float m[9], const float t[3],
                                                        size_t k0, size_t k1) {
  int c = 0;
  for (size_t k = k0; k < k1; ++k) {
    const float ex = m[0] * ax[k] + m[1] * ay[k] + m[2] * az[k] + t[0] - bx[k];
    const float ey = m[3] * ax[k] + m[4] * ay[k] + m[5] * az[k] + t[1] - by[k];
    const float ez = m[6] * ax[k] + m[7] * ay[k] + m[8] * az[k] + t[2] - bz[k];
    // Adding the comparison itself keeps the loop free of branches. A distance that is not a
    // number compares false and counts as no inlier.
    c += ex * ex + ey * ey + ez * ez < tol2[k];
  }
  return c;
}

// The shared loop is forced inline here and in score_avx2, so each function gets its own copy
// built for its own instruction set.
int score_plain(const float* ax, const float* ay, const float* az, const float* bx, const float* by, const float* bz,
                const float* tol2, const float m[9], const float t[3], size_t k0, size_t k1) {
  return score_columns(ax, ay, az, bx, by, bz, tol2, m, t, k0, k1);
}

// Eight pairs to a register. AVX2 alone, without fused multiply-add, so
// every product and sum rounds as in the plain loop: the same counts.
__attribute__((target("avx2"))) int score_avx2(const float* ax, const float* ay, const float* az, const float* bx,
                                               const float* by, const float* bz, const float* tol2,
                                               const float m[9], const float t[3], size_t k0, size_t k1) {
  return score_columns(ax, ay, az, bx, by, bz, tol2, m, t, k0, k1);
}

using ScoreFn = int (*)(const float*, const float*, const float*, const float*, const float*, const float*,
                        const float*, const float*, const float*, size_t, size_t);

// Decided at run time, because calling score_avx2 on a processor without AVX2 would stop the
// program with an illegal instruction.
ScoreFn pick_score() { return __builtin_cpu_supports("avx2") ? score_avx2 : score_plain; }

// The pairs laid out by coordinate in floats, so that scoring a hypothesis
// over all of them runs several to a vector register. Scoring only ranks the
// hypotheses; the refinement and the final inliers are decided in doubles.
struct PairColumns {
  std::vector<float> ax, ay, az, bx, by, bz, tol2;
  ScoreFn fn = pick_score();
  // Must run before score, which passes the ranges on unchecked; k1 may be at most the number of
  // pairs given here.
  void fill(const std::vector<Pair>& pairs) {
    for (auto* v : {&ax, &ay, &az, &bx, &by, &bz, &tol2}) v->resize(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      ax[i] = float(pairs[i].a.x);
      ay[i] = float(pairs[i].a.y);
      az[i] = float(pairs[i].a.z);
      bx[i] = float(pairs[i].b.x);
      by[i] = float(pairs[i].b.y);
      bz[i] = float(pairs[i].b.z);
      tol2[i] = float(pairs[i].tol2);
    }
  }
  // Inliers among pairs k0..k1-1 for a pose in floats.
  int score(const float m[9], const float t[3], size_t k0, size_t k1) const {
    return fn(ax.data(), ay.data(), az.data(), bx.data(), by.data(), bz.data(), tol2.data(), m, t, k0, k1);
  }
};

inline bool is_inlier(const M3& r, V3 t, const Pair& p) {
  const V3 e = sub(add(r.apply(p.a), t), p.b);
  return dot(e, e) < p.tol2;
}

// Rows p and q of a 4x4 turned by (c, s): p' = c p - s q, q' = s p + c q,
// two columns to a register, each lane with the scalar form's products and
// sums (no contraction), so the numbers are the same.
inline void rotate_rows(double* rp, double* rq, double c, double s) {
#if defined(__SSE2__)
  const __m128d vc = _mm_set1_pd(c), vs = _mm_set1_pd(s);
  for (int k = 0; k < 4; k += 2) {
    // Both old rows are read before either is written, since each new row is made from both of
    // them.
    const __m128d pk = _mm_loadu_pd(rp + k), qk = _mm_loadu_pd(rq + k);
    _mm_storeu_pd(rp + k, _mm_sub_pd(_mm_mul_pd(vc, pk), _mm_mul_pd(vs, qk)));
    _mm_storeu_pd(rq + k, _mm_add_pd(_mm_mul_pd(vs, pk), _mm_mul_pd(vc, qk)));
  }
#else
  for (int k = 0; k < 4; ++k) {
    const double pk = rp[k], qk = rq[k];
    rp[k] = c * pk - s * qk;
    rq[k] = s * pk + c * qk;
  }
#endif
}

// Columns p and q of a 4x4 turned the same way, two rows to a register.
inline void rotate_columns(double a[4][4], int p, int q, double c, double s) {
#if defined(__SSE2__)
  const __m128d vc = _mm_set1_pd(c), vs = _mm_set1_pd(s);
  for (int k = 0; k < 4; k += 2) {
    // Neighbouring entries of a column lie four doubles apart, so the two lanes are loaded and
    // stored one at a time.
    const __m128d kp = _mm_loadh_pd(_mm_load_sd(&a[k][p]), &a[k + 1][p]);
    const __m128d kq = _mm_loadh_pd(_mm_load_sd(&a[k][q]), &a[k + 1][q]);
    const __m128d np = _mm_sub_pd(_mm_mul_pd(vc, kp), _mm_mul_pd(vs, kq));
    const __m128d nq = _mm_add_pd(_mm_mul_pd(vs, kp), _mm_mul_pd(vc, kq));
    _mm_storel_pd(&a[k][p], np);
    _mm_storeh_pd(&a[k + 1][p], np);
    _mm_storel_pd(&a[k][q], nq);
    _mm_storeh_pd(&a[k + 1][q], nq);
  }
#else
  for (int k = 0; k < 4; ++k) {
    const double kp = a[k][p], kq = a[k][q];
    a[k][p] = c * kp - s * kq;
    a[k][q] = s * kp + c * kq;
  }
#endif
}

// Cyclic Jacobi on a symmetric 4x4; eigenvectors in the rows of vt (kept
// by rows so that each rotation turns two rows of it, as of a).
void jacobi4(double a[4][4], double vt[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) vt[i][j] = i == j;
  // The six places above the diagonal, visited in a fixed order. The matrix is symmetric, so the
  // places below need no visit of their own.
  static const int kP[6] = {0, 0, 0, 1, 1, 2}, kQ[6] = {1, 2, 3, 2, 3, 3};
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0, diag = 0;
    for (int e = 0; e < 6; ++e) off += a[kP[e]][kQ[e]] * a[kP[e]][kQ[e]];
    for (int i = 0; i < 4; ++i) diag += a[i][i] * a[i][i];
    // Converged: below 1e-30, or at the rounding of doubles of this size
    // (further sweeps would only shuffle the last bits, 50 times over).
    if (off < 1e-30 || off <= 1e-32 * diag) break;
    for (int e = 0; e < 6; ++e) {
      const int p = kP[e], q = kQ[e];
      if (std::fabs(a[p][q]) < 1e-300) continue;
      // t is the tangent of the smaller of the two angles that clear a[p][q], at most 45 degrees,
      // which keeps the iteration stable. For a diagonal of 2 and 2 with 1 beside it, theta is 0,
      // t is 1 and c = s = 0.707; the diagonal becomes 1 and 3 and the entry 0.
      const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
      const double t = (theta < 0 ? -1.0 : 1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
      const double c = 1 / std::sqrt(t * t + 1), s = t * c;
      // Turning the columns and then the rows by the same angle keeps a symmetric and its
      // eigenvalues unchanged. vt takes the row turn as well, so at the end row i of vt belongs to
      // a[i][i]; nothing sorts them.
      rotate_columns(a, p, q, c, s);
      rotate_rows(a[p], a[q], c, s);
      rotate_rows(vt[p], vt[q], c, s);
    }
  }
}

// Horn's method over the pairs listed in idx: the unit quaternion (w >= 0)
// and the centroids; false when the eigenvector has no length.
bool horn(const std::vector<Pair>& pairs, const uint32_t* idx, size_t n, double q[4], V3* ca, V3* cb) {
  // An empty list leaves the centroids unwritten. Past this point they are set even when the
  // result is false, and the refinement in fit_view relies on that.
  if (!n) return false;
  V3 sa{0, 0, 0}, sb{0, 0, 0};
  for (size_t k = 0; k < n; ++k) {
    sa = add(sa, pairs[idx[k]].a);
    sb = add(sb, pairs[idx[k]].b);
  }
  sa = mul(sa, 1.0 / double(n));
  sb = mul(sb, 1.0 / double(n));
  *ca = sa;
  *cb = sb;
  double S[3][3] = {};
  for (size_t k = 0; k < n; ++k) {
    // Measuring from the centroids removes the move, so only the rotation is left to solve; the
    // caller gets t from the centroids afterwards.
    const V3 a = sub(pairs[idx[k]].a, sa), b = sub(pairs[idx[k]].b, sb);
    const double av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) S[j][i] += av[j] * bv[i];
  }
  const double xx = S[0][0], xy = S[0][1], xz = S[0][2], yx = S[1][0], yy = S[1][1], yz = S[1][2], zx = S[2][0],
               zy = S[2][1], zz = S[2][2];
  // The eigenvector of the largest eigenvalue is the quaternion that best turns a onto b. When
  // both sets are equal with S the identity, N is diagonal with 3, -1, -1, -1, and the answer is
  // (1, 0, 0, 0), no turn.
  double N[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                    {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                    {zx - xz, xy + yx, yy - xx - zz, yz + zy},
                    {xy - yx, zx + xz, yz + zy, zz - xx - yy}};
  double V[4][4];  // eigenvectors by rows
  jacobi4(N, V);
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (N[i][i] > N[best][best]) best = i;
  double l = 0;
  for (int i = 0; i < 4; ++i) l += V[best][i] * V[best][i];
  l = std::sqrt(l);
  // Written as a negation so that a length that is not a number fails as well.
  if (!(l > 0)) return false;
  const double sg = V[best][0] < 0 ? -1.0 : 1.0;
  for (int i = 0; i < 4; ++i) q[i] = sg * V[best][i] / l;
  return true;
}

// Estimates the median from a histogram of 64 equal bins instead of sorting, so the result is the
// middle of a bin. Depths 100, 200 and 900 give bins 12.5 wide; the count reaches half in bin 7
// and the result is 193.75. An empty list gives 0, which switches off the move limit in fit_view.
double median_depth(const std::vector<FgSourcePoint>& pts) {
  if (pts.empty()) return 0;
  double zmin = pts[0].z, zmax = pts[0].z;
  for (const auto& p : pts) {
    zmin = std::min(zmin, double(p.z));
    zmax = std::max(zmax, double(p.z));
  }
  if (zmax <= zmin) return zmin;
  uint32_t bins[64] = {};
  // Scaling by just under 64 puts the deepest point in bin 63 rather than one past the end.
  for (const auto& p : pts) ++bins[int((p.z - zmin) / (zmax - zmin) * 63.999)];
  uint64_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    sum += bins[i];
    if (2 * sum >= pts.size()) return zmin + (i + 0.5) * (zmax - zmin) * 0.015625;
  }
  return zmax;
}

// One view: fills v and the pairs with their inlier flags (for labelling).
void fit_view(const FgPrimList* a, const FgPrimList* b, const FgCamConfig* cfg, FgViewFit* v,
              std::vector<FgSourcePoint>* gb, std::vector<Pair>* pairs, std::vector<uint8_t>* inl) {
  // The caller sets v->view_key and hands v over zeroed. ok becomes 1 only at the very end, so
  // each earlier return leaves the view refused with its reason.
  std::vector<FgSourcePoint> ga;
  gather(a, v->view_key, &ga);
  gather(b, v->view_key, gb);
  v->points = uint32_t(gb->size());
  pairs->clear();
  // Both lists are sorted by key: A's first point of each of B's keys is
  // found by walking A once alongside B.
  auto first = ga.begin();
  for (uint32_t i = 0; i < gb->size(); ++i) {
    const FgSourcePoint& p = (*gb)[i];
    while (first != ga.end() && first->key < p.key) ++first;
    // The search runs on a copy of first, because several points of B may share a key and each has
    // to see the whole run in A.
    auto it = first;
    // d1 is the nearest distance and d2 the second nearest. A d2 of -1 means there is no second
    // candidate, so a key with a single point in A pairs at whatever distance it lies.
    double d1 = -1, d2 = -1;
    const FgSourcePoint* nearest = nullptr;
    for (; it != ga.end() && it->key == p.key; ++it) {
      const double d = len(sub(V3{it->x, it->y, it->z}, V3{p.x, p.y, p.z}));
      if (!nearest || d < d1) {
        d2 = d1;
        d1 = d;
        nearest = &*it;
      } else if (d2 < 0 || d < d2) {
        d2 = d;
      }
    }
    // Of distances 3 and 10 the nearer is clear and pairs; 6 and 10 are too alike, so that point
    // is dropped. The A point is not reserved, so two points of B may pair with the same one.
    if (nearest && (d2 < 0 || d1 <= 0.5 * d2)) {
      pairs->push_back({V3{nearest->x, nearest->y, nearest->z}, V3{p.x, p.y, p.z}, p.h, 0, i});
      pairs->back().tol2 = tolerance2(pairs->back(), cfg->tol_px);
    }
  }
  const uint32_t n = uint32_t(pairs->size());
  v->pairs = n;
  inl->assign(n, 0);
  if (n < cfg->min_count) {
    v->reason = "few pairs";
    return;
  }
  if (cfg->iterations < 1) {
    v->reason = "no consistent camera";
    return;
  }
  PairColumns cols;
  cols.fill(*pairs);
  uint32_t state = n ^ 0x9E3779B9u;
  const auto draw = [&] {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps, so the lowest eight are
    // discarded before the remainder.
    return (state >> 8) % n;
  };
  int best_score = -1;
  double best_q[4] = {1, 0, 0, 0};
  M3 R{};
  V3 T{0, 0, 0};
  for (int it = 0; it < cfg->iterations; ++it) {
    const uint32_t i0 = draw(), i1 = draw(), i2 = draw();
    // Three different pairs are needed to fix a rotation. An iteration that draws one twice is
    // spent, not drawn again, so the loop length stays bounded by cfg->iterations.
    if (i0 == i1 || i0 == i2 || i1 == i2) continue;
    double q[4];
    V3 ca, cb;
    // The indices in rising order, the middle one being the sum less the smallest and the largest:
    // 7, 2, 5 gives 2, 14 - 2 - 7 = 5, 7. The same three pairs thus add up in the same order and
    // round alike however they were drawn.
    const uint32_t three[3] = {std::min({i0, i1, i2}), i0 + i1 + i2 - std::min({i0, i1, i2}) - std::max({i0, i1, i2}),
                               std::max({i0, i1, i2})};
    if (!horn(*pairs, three, 3, q, &ca, &cb)) continue;
    const M3 r = q_to_m(q);
    const V3 t = sub(cb, r.apply(ca));
    // Only a strictly better score replaces the best: stop counting once
    // the pairs left cannot lift this one above it.
    float mf[9];
    for (int i = 0; i < 9; ++i) mf[i] = float(r.m[i]);
    const float tf[3] = {float(t.x), float(t.y), float(t.z)};
    int score = 0;
    for (size_t k0 = 0; k0 < n; k0 += 64) {
      const size_t k1 = std::min<size_t>(n, k0 + 64);
      score += cols.score(mf, tf, k0, k1);
      // With 1000 pairs and a best of 700, a pose with 15 inliers after 320 pairs can reach 695 at
      // most and is dropped. Its score is then only partial, but it cannot exceed best_score, so
      // the test below rejects it.
      if (score + int(n - k1) <= best_score) break;
    }
    if (score > best_score) {
      best_score = score;
      std::memcpy(best_q, q, sizeof q);
      R = r;
      T = t;
    }
  }
  // Fewer than three inliers do not fix a rotation. best_score is still -1 here if no iteration
  // produced a pose.
  if (best_score <= 2) {
    v->reason = "no consistent camera";
    return;
  }
  std::vector<uint32_t> in_idx;
  in_idx.reserve(n);
  // Each pass picks the inliers of the current pose and refits to all of them. The second pass
  // starts from a better pose than three pairs gave, so it can take in pairs the first one missed.
  for (int pass = 0; pass < 2; ++pass) {
    in_idx.clear();
    for (uint32_t i = 0; i < n; ++i)
      if (((*inl)[i] = is_inlier(R, T, (*pairs)[i]))) in_idx.push_back(i);
    // Too few inliers to refit: the pose stays as it is.
    if (in_idx.size() <= 2) continue;
    double q[4];
    V3 ca, cb;
    // No rotation coming out keeps the previous one; the centroids move t.
    if (horn(*pairs, in_idx.data(), in_idx.size(), q, &ca, &cb)) std::memcpy(best_q, q, sizeof q);
    R = q_to_m(best_q);
    T = sub(cb, R.apply(ca));
  }
  uint32_t count = 0;
  // The flags are taken again because the last refit moved the pose. fg_cam_fit labels vertices
  // from them, so they have to agree with the q and t stored below.
  for (uint32_t i = 0; i < n; ++i) count += ((*inl)[i] = is_inlier(R, T, (*pairs)[i]));
  v->inliers = count;
  // Stored before the limits are tested, so a refused view still reports the pose it found.
  std::memcpy(v->q, best_q, sizeof best_q);
  v->t[0] = T.x;
  v->t[1] = T.y;
  v->t[2] = T.z;
  const double median = median_depth(*gb);
  if (float(count) < float(n) * cfg->min_inlier_frac || count < cfg->min_count) {
    v->reason = "few inliers";
    return;
  }
  // w is the cosine of half the angle, so the turn is 2 * acos(|w|) in radians: w = 0.9689 is a
  // turn of 0.5.
  if (2 * std::acos(std::min(std::fabs(best_q[0]), 1.0)) > cfg->max_turn) {
    v->reason = "camera turned too far";
    return;
  }
  // The limit grows with the depth of the scene: a median of 4000 and a max_move of 0.25 allow
  // 1000 units. Without a positive median there is no scale, and the test is skipped.
  if (median > 0 && len(T) > median * cfg->max_move) {
    v->reason = "camera moved too far";
    return;
  }
  v->ok = 1;
}

bool has_key(const FgPrim& p) { return p.key[0] || p.key[1] || p.key[2]; }

// Open-addressed sums of displacements keyed by a quantised position.
struct DispTable {
  struct Slot {
    int32_t kx, ky;
    double dx, dy;
    uint32_t n;
    uint8_t used;
  };
  std::vector<Slot> slots;
  uint32_t mask = 0;
  bool init(size_t want) {
    // The size stays a power of two because mask picks the slot: a want of 100 gives 128 slots and
    // a mask of 127.
    size_t size = 64;
    while (size < want) size <<= 1;
    try {
      slots.assign(size, Slot{});
    } catch (const std::bad_alloc&) {
      // Callers skip the step that needed the table, so running out of memory costs quality and
      // not the frame.
      return false;
    }
    mask = uint32_t(size - 1);
    return true;
  }
  Slot* find(int32_t kx, int32_t ky, bool insert) {
    uint32_t i = (uint32_t(kx) * 73856093u ^ uint32_t(ky) * 19349663u) & mask;
    // Linear probing; slots are never removed, so the first unused one proves the key absent. The
    // probe count ends the search in a full table. A slot just inserted has zero sums and n = 0
    // until the caller adds to it.
    for (uint32_t probes = 0; probes <= mask; ++probes, i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (!s.used) {
        if (!insert) return nullptr;
        s.used = 1;
        s.kx = kx;
        s.ky = ky;
        return &s;
      }
      if (s.kx == kx && s.ky == ky) return &s;
    }
    return nullptr;
  }
};

}  // namespace

void fg_prims_reset(FgPrimList* list) {
  // The buffer and its capacity are kept, so refilling the list needs no new allocation until it
  // outgrows them.
  if (list) list->count = 0;
}

void fg_prims_free(FgPrimList* list) {
  if (!list) return;
  std::free(list->items);
  list->items = nullptr;
  list->count = list->capacity = 0;
}

int fg_prims_add(FgPrimList* list, const FgPrim* prim) {
  if (list->count == list->capacity) {
    const uint32_t cap = list->capacity ? list->capacity * 2 : 1024;
    // Doubling a capacity of 2^31 wraps to 0; this catches it before the list could be given a
    // smaller block.
    if (cap <= list->capacity) return 0;
    // When realloc fails the old block stays valid and the list is unchanged. The block may also
    // move, so prim must not point into this same list: it is read only afterwards.
    auto* items = static_cast<FgPrim*>(std::realloc(list->items, size_t(cap) * sizeof(FgPrim)));
    if (!items) return 0;
    list->items = items;
    list->capacity = cap;
  }
  list->items[list->count++] = *prim;
  return 1;
}

uint32_t fg_hash(uint32_t seed, const uint32_t* words, int n) {
  uint32_t h = seed;
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) {
      // Bytes are taken by shifting, lowest first, so the hash does not depend on the machine's
      // byte order. Passing an earlier result as the seed continues that hash over further words.
      h ^= (words[i] >> (8 * b)) & 0xFF;
      h *= 16777619u;
    }
  return h;
}

void fg_cam_defaults(FgCamConfig* c) { *c = FgCamConfig{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0}; }

int fg_cam_fit(const FgPrimList* a, const FgPrimList* b, const FgCamConfig* cfg, FgCamFit* r, FgVertexLabel* labels) {
  std::memset(r, 0, sizeof *r);
  r->mode = uint32_t(cfg->mode);
  r->prims = b ? b->count : 0;
  const uint32_t nv = r->prims * 3;
  // Done before the first return, so labels are valid even when no fit is made. The array must
  // hold three entries for each primitive of b.
  for (uint32_t i = 0; i < nv; ++i) labels[i] = FgVertexLabel{0, -1, 0, 0, 0, 0};
  if (!a || !b || !b->count) {
    r->reason = "no projections";
    return 0;
  }
  uint32_t keyed[4] = {};
  for (uint32_t i = 0; i < b->count; ++i) {
    const FgPrim& p = b->items[i];
    if (!has_key(p)) continue;
    uint32_t v = 0;
    while (v < r->views && r->view[v].view_key != p.view_key) ++v;
    if (v == r->views) {
      if (r->views == 4) {
        // A fifth view gives up the whole fit. Setting views to 0 also makes the view_affine calls
        // refuse every index.
        r->views = 0;
        r->reason = "too many views";
        return 0;
      }
      r->view[v].view_key = p.view_key;
      std::memcpy(r->view[v].rect, p.rect, sizeof p.rect);
      ++r->views;
    }
    ++keyed[v];
  }
  if (!r->views) {
    r->reason = "no projections";
    return 0;
  }
  int verdict = 1, any_ok = 0;
  try {
    std::vector<FgSourcePoint> gb;
    std::vector<Pair> pairs;
    std::vector<uint8_t> inl;
    std::vector<int32_t> pair_at;
    for (uint32_t v = 0; v < r->views; ++v) {
      FgViewFit& vf = r->view[v];
      fit_view(a, b, cfg, &vf, &gb, &pairs, &inl);
      if (!vf.ok) {
        // keyed counts triangles with a key. A failed view with fewer than min_count of them does
        // not spoil the frame; its vertices simply keep state 0.
        if (keyed[v] >= cfg->min_count) {
          verdict = 0;
          if (!r->reason) r->reason = vf.reason;
        }
        continue;
      }
      any_ok = 1;
      // B's points are unique and sorted: a vertex's point is found among
      // them, then its pair (if it has one) by the point's index.
      pair_at.assign(gb.size(), -1);
      for (size_t i = 0; i < pairs.size(); ++i) pair_at[pairs[i].bi] = int32_t(i);
      for (uint32_t i = 0; i < b->count; ++i) {
        const FgPrim& p = b->items[i];
        if (p.view_key != vf.view_key) continue;
        for (int k = 0; k < 3; ++k) {
          if (!p.key[k]) continue;
          FgVertexLabel& l = labels[i * 3 + k];
          // A keyed vertex follows the camera by default, even when it turns out to have no pair.
          l.state = 1;
          l.view = int8_t(v);
          // Built from the same fields as in gather, so the exact comparison finds it again; h can
          // be 0 because src_cmp ignores it.
          const FgSourcePoint s{p.key[k], p.pos[k][0], p.pos[k][1], p.pos[k][2], 0};
          auto g = std::lower_bound(gb.begin(), gb.end(), s,
                                    [](const FgSourcePoint& q, const FgSourcePoint& x) { return src_cmp(q, x) < 0; });
          const int32_t pi = g != gb.end() && src_cmp(*g, s) == 0 ? pair_at[size_t(g - gb.begin())] : -1;
          if (pi < 0) {
            l.paired = 0;
            continue;
          }
          l.paired = 1;
          const Pair* it = &pairs[size_t(pi)];
          const double zb = std::fabs(it->b.z);
          // A pair that does not fit the camera but moved little for its depth is taken as motion
          // of its own, and its old position is kept for fg_cam_place. With own_motion_frac 0.25
          // and depth 2000 the limit is 501 units; beyond it the vertex stays with the camera.
          if (!inl[size_t(pi)] && len(sub(it->a, it->b)) < zb * cfg->own_motion_frac + 1) {
            l.state = 2;
            l.ex = float(it->a.x);
            l.ey = float(it->a.y);
            l.ez = float(it->a.z);
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // Views handled before the failure may already have labelled vertices, so everything is
    // cleared again.
    for (uint32_t i = 0; i < nv; ++i) labels[i] = FgVertexLabel{0, -1, 0, 0, 0, 0};
    r->reason = "out of memory";
    return 0;
  }
  if (!verdict) {
    // In partial mode one fitted view is enough, and the vertices of the refused views stay where
    // they are.
    if (cfg->partial && any_ok) {
      for (uint32_t i = 0; i < nv; ++i)
        if (labels[i].view >= 0 && !r->view[labels[i].view].ok) labels[i] = FgVertexLabel{0, -1, 0, 0, 0, 0};
      verdict = 1;
    } else {
      for (uint32_t i = 0; i < nv; ++i) labels[i].state = 0;
      return 0;
    }
  }
  for (uint32_t i = 0; i < b->count; ++i) {
    FgVertexLabel* l = labels + i * 3;
    const FgPrim& p = b->items[i];
    // Beside a corner that moves on its own, an unpaired corner more likely belongs to the same
    // object than to the still scene, so it borrows its motion instead of the camera's.
    if (l[0].state == 2 || l[1].state == 2 || l[2].state == 2)
      for (int k = 0; k < 3; ++k)
        if (l[k].state == 1 && !l[k].paired) l[k].state = 3;
    const int set = (l[0].state != 0) + (l[1].state != 0) + (l[2].state != 0);
    // In a partly labelled triangle, corners without a key must move with the rest or the triangle
    // would stretch: states 1, 0, 1 become 1, 3, 1. The view is copied from a labelled corner.
    if (set == 1 || set == 2) {
      const int8_t view = l[2].view >= 0 ? l[2].view : l[1].view >= 0 ? l[1].view : l[0].view;
      for (int k = 0; k < 3; ++k)
        if (l[k].state == 0 && p.key[k] == 0) {
          l[k].state = 3;
          l[k].view = view;
        }
    }
  }
  for (uint32_t i = 0; i < nv; ++i) {
    switch (labels[i].state) {
      case 1: ++r->n_camera; break;
      case 2: ++r->n_own; break;
      case 3: ++r->n_inferred; break;
      default: ++r->n_static; break;
    }
  }
  r->ok = 1;
  return 1;
}

void fg_cam_place(const FgPrimList* b, FgCamFit* r, const FgVertexLabel* labels, double f, float* out_x, float* out_y,
                  float (*gaps)[4]) {
  const uint32_t np = b ? b->count : 0, nv = np * 3;
  for (uint32_t i = 0; i < np; ++i)
    for (int k = 0; k < 3; ++k) {
      // The outputs start as B's own screen positions, so each early return below leaves frame B
      // drawn unchanged. Both arrays need three entries per primitive.
      out_x[i * 3 + k] = b->items[i].sx[k];
      out_y[i * 3 + k] = b->items[i].sy[k];
    }
  if (gaps) std::memset(gaps, 0, sizeof(float) * 16);
  if (!r || !r->ok || f >= 1 || !nv) return;
  if (f < 0) f = 0;
  M3 carry[4];  // R_f R^T
  V3 tt[4], ft[4];
  for (uint32_t v = 0; v < r->views; ++v) {
    double qf[4];
    q_partial(r->view[v].q, f, qf);
    // B's point is X = R A + t, so the point in A is R^T (X - t), and the one in between is R_f
    // R^T (X - t) + f t. At f = 1 that is X, at f = 0 it is A.
    carry[v] = mat_mul_t(q_to_m(qf), q_to_m(r->view[v].q));
    tt[v] = V3{r->view[v].t[0], r->view[v].t[1], r->view[v].t[2]};
    ft[v] = mul(tt[v], f);
  }
  std::vector<double> dx, dy;
  std::vector<uint8_t> on_edge;
  try {
    dx.assign(nv, 0.0);
    dy.assign(nv, 0.0);
    on_edge.assign(nv, 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  uint32_t clamped = 0, spread = 0, n3 = 0;
  for (uint32_t i = 0; i < np; ++i) {
    const FgPrim& p = b->items[i];
    for (int k = 0; k < 3; ++k) {
      const FgVertexLabel& l = labels[i * 3 + k];
      if (l.state == 3) ++n3;
      if ((l.state != 1 && l.state != 2) || l.view < 0) continue;
      const V3 X{p.pos[k][0], p.pos[k][1], p.pos[k][2]};
      V3 P;
      if (l.state == 2) {
        const V3 E{l.ex, l.ey, l.ez};
        P = add(mul(sub(X, E), f), E);
      } else {
        P = add(carry[l.view].apply(sub(X, tt[l.view])), ft[l.view]);
      }
      if (X.z < 1) continue;
      // Keeps a point from passing close to or behind the eye, where the division would throw it
      // across the screen. A depth of 1000 may fall to 250; one of 40 stops at 16.
      const double lo = std::max(X.z * 0.25, 16.0);
      if (P.z < lo) {
        P.z = lo;
        ++clamped;
      }
      const double h = p.h[k];
      // The motion in pixels is the difference of two projections, so the screen centre cancels
      // out. With x 100 and h 500, going from depth 1000 to 800 moves the point from 50 to 62.5, a
      // dx of 12.5.
      dx[i * 3 + k] = P.x * h / P.z - X.x * h / X.z;
      dy[i * 3 + k] = P.y * h / P.z - X.y * h / X.z;
    }
  }
  const auto moving = [&](uint32_t j) { return labels[j].state == 1 || labels[j].state == 2; };
  if (n3) {
    // T-junctions: inferred vertices lying on a moving edge follow the edge.
    float x0 = out_x[0], x1 = out_x[0], y0 = out_y[0], y1 = out_y[0];
    for (uint32_t j = 0; j < nv; ++j) {
      x0 = std::min(x0, out_x[j]);
      x1 = std::max(x1, out_x[j]);
      y0 = std::min(y0, out_y[j]);
      y1 = std::max(y1, out_y[j]);
    }
    // Cells are 16 pixels wide: 40 falls in cell 2, -5 in cell -1. Far positions share the border
    // cells, which bounds the size of the grid.
    const auto cell = [](float v) { return std::clamp(int(std::floor(v / 16.0f)), -64, 128); };
    const int cx0 = cell(x0), cx1 = cell(x1), cy0 = cell(y0), cy1 = cell(y1);
    const int gw = cx1 - cx0 + 1, gh = cy1 - cy0 + 1;
    std::vector<int32_t> head, next;
    std::vector<float> snap;
    bool grid = true;
    try {
      // Each cell heads a linked list of the inferred vertices in it, chained through next and
      // ended by -1.
      head.assign(size_t(gw) * gh, -1);
      next.assign(nv, -1);
      // snap starts as the greatest distance from an edge that still counts, 0.75 pixel, and then
      // holds the distance of the nearest edge found so far.
      snap.assign(nv, 0.75f);
    } catch (const std::bad_alloc&) {
      grid = false;
    }
    if (grid) {
      for (uint32_t j = 0; j < nv; ++j) {
        if (labels[j].state != 3) continue;
        const size_t c = size_t(cell(out_y[j]) - cy0) * gw + (cell(out_x[j]) - cx0);
        next[j] = head[c];
        head[c] = int32_t(j);
      }
      for (uint32_t i = 0; i < np; ++i)
        for (int e = 0; e < 3; ++e) {
          const uint32_t ja = i * 3 + e, jb = i * 3 + (e + 1) % 3;
          if (!moving(ja) || !moving(jb)) continue;
          const double ax = out_x[ja], ay = out_y[ja], bx = out_x[jb], by = out_y[jb];
          const double ex = bx - ax, ey = by - ay, l2 = ex * ex + ey * ey;
          if (l2 < 1) continue;
          const int ex0 = cell(float(std::min(ax, bx))), ex1 = cell(float(std::max(ax, bx)));
          const int ey0 = cell(float(std::min(ay, by))), ey1 = cell(float(std::max(ay, by)));
          // An edge whose box covers more than 4096 cells is skipped, which bounds the work for
          // one edge.
          if (int64_t(ex1 - ex0 + 1) * (ey1 - ey0 + 1) > 4096) continue;
          for (int cy = ey0; cy <= ey1; ++cy)
            for (int cx = ex0; cx <= ex1; ++cx)
              for (int32_t j = head[size_t(cy - cy0) * gw + (cx - cx0)]; j >= 0; j = next[j]) {
                const double vx = out_x[j] - ax, vy = out_y[j] - ay;
                const double s = (vx * ex + vy * ey) / l2;
                if (!(s > 0 && s < 1)) continue;
                const double d = std::hypot(ax + s * ex - out_x[j], ay + s * ey - out_y[j]);
                if (d >= snap[j]) continue;
                snap[j] = float(d);
                on_edge[j] = 1;
                // The vertex takes the motion of the spot it lies on, so no crack opens along the
                // edge: at s = 0.25 between a dx of 8 and one of 4 it moves by 7.
                dx[j] = dx[ja] + s * (dx[jb] - dx[ja]);
                dy[j] = dy[ja] + s * (dy[jb] - dy[ja]);
              }
        }
    }
    // Shared positions: the other inferred vertices take the mean motion of
    // the moving vertices of the triangles they belong to.
    DispTable shared;
    if (shared.init(std::max<size_t>(64, 2 * size_t(n3)))) {
      for (uint32_t i = 0; i < np; ++i) {
        double mx = 0, my = 0;
        int n = 0;
        for (int k = 0; k < 3; ++k) {
          const uint32_t j = i * 3 + k;
          if (moving(j) && !std::isnan(dx[j])) {
            mx += dx[j];
            my += dy[j];
            ++n;
          }
        }
        if (!n) continue;
        mx /= n;
        my /= n;
        double sp = 0;
        for (int k = 0; k < 3; ++k) {
          const uint32_t j = i * 3 + k;
          if (moving(j) && !std::isnan(dx[j]))
            sp = std::max(sp, (dx[j] - mx) * (dx[j] - mx) + (dy[j] - my) * (dy[j] - my));
        }
        for (int k = 0; k < 3; ++k) {
          const uint32_t j = i * 3 + k;
          if (labels[j].state != 3 || on_edge[j]) continue;
          // Positions are rounded to a sixteenth of a pixel so that tiny differences still meet in
          // one slot: 100.50 and 100.51 both become 1608.
          DispTable::Slot* s = shared.find(int32_t(lrintf(out_x[j] * 16)), int32_t(lrintf(out_y[j] * 16)), true);
          if (!s) continue;
          s->dx += mx;
          s->dy += my;
          ++s->n;
          // sp is a squared distance, so this counts inferred vertices of triangles whose moving
          // corners stray more than one pixel from their mean.
          if (sp > 1) ++spread;
        }
      }
      // A second walk, because a mean is complete only after every triangle has added its share.
      for (uint32_t j = 0; j < nv; ++j) {
        if (labels[j].state != 3 || on_edge[j]) continue;
        DispTable::Slot* s = shared.find(int32_t(lrintf(out_x[j] * 16)), int32_t(lrintf(out_y[j] * 16)), false);
        if (s && s->n) {
          dx[j] = s->dx / s->n;
          dy[j] = s->dy / s->n;
        }
      }
    }
  }
  // Welding: vertices at one position of one view move as one.
  DispTable weld;
  // There are at most three positions per primitive, so six slots for each keep the table no more
  // than half full. This step follows the inferred motion, so that borrowed motion is averaged in
  // as well.
  if (weld.init(std::max<size_t>(64, 6 * size_t(np)))) {
    const auto key = [&](uint32_t j, int32_t* kx, int32_t* ky) {
      *kx = int32_t(lrintf(out_x[j] * 16)) ^ (int32_t(labels[j].view) << 24);
      *ky = int32_t(lrintf(out_y[j] * 16));
    };
    for (uint32_t j = 0; j < nv; ++j) {
      // Static vertices stay out of the sums, so they do not hold back a moving vertex at the same
      // position.
      if (!labels[j].state) continue;
      int32_t kx, ky;
      key(j, &kx, &ky);
      if (DispTable::Slot* s = weld.find(kx, ky, true)) {
        s->dx += dx[j];
        s->dy += dy[j];
        ++s->n;
      }
    }
    for (uint32_t j = 0; j < nv; ++j) {
      if (!labels[j].state) continue;
      int32_t kx, ky;
      key(j, &kx, &ky);
      if (DispTable::Slot* s = weld.find(kx, ky, false)) {
        dx[j] = s->dx / s->n;
        dy[j] = s->dy / s->n;
      }
    }
  }
  if (r->mode) {
    double wmax = 0;
    double area[4] = {};
    for (uint32_t v = 0; v < r->views; ++v) {
      const float* rc = r->view[v].rect;
      area[v] = double(rc[2] - rc[0]) * double(rc[3] - rc[1]);
      wmax = std::max(wmax, area[v]);
    }
    // With a mode set, small views keep still: beside a view of 320 by 240 the limit is 11520
    // square pixels, so one of 100 by 100 does not move.
    for (uint32_t j = 0; j < nv; ++j)
      if (labels[j].view >= 0 && area[labels[j].view] < 0.15 * wmax) dx[j] = dy[j] = 0;
  }
  if (gaps) {
    for (uint32_t j = 0; j < nv; ++j) {
      const FgVertexLabel& l = labels[j];
      if (!l.state || l.view < 0 || std::isnan(dx[j])) continue;
      const float* rc = r->view[l.view].rect;
      float* g = gaps[l.view];
      const double sx = out_x[j], sy = out_y[j];
      // For a vertex on or beyond the left border, this is how far its motion pulls it inside:
      // from 0 to 6 with the border at 0 uncovers 6 pixels. Motion outwards is negative and leaves
      // the gap at 0. The sides are left, top, right, bottom.
      if (sx <= rc[0] + 1) g[0] = std::max(g[0], float(sx + dx[j] - rc[0]));
      if (sy <= rc[1] + 1) g[1] = std::max(g[1], float(sy + dy[j] - rc[1]));
      if (sx >= rc[2] - 1) g[2] = std::max(g[2], float(rc[2] - (sx + dx[j])));
      if (sy >= rc[3] - 1) g[3] = std::max(g[3], float(rc[3] - (sy + dy[j])));
    }
  }
  for (uint32_t j = 0; j < nv; ++j) {
    // Applied last, since the grid, the tables and the gaps all read B's unmoved positions from
    // these arrays.
    out_x[j] += float(dx[j]);
    out_y[j] += float(dy[j]);
  }
  r->clamped = clamped;
  r->spread = spread;
}

static int view_affine(const FgCamFit* r, int view, double f, float m[9], float t[3], bool older) {
  // Only the index is checked; the view's ok flag is not looked at, so the caller has to do that.
  if (!r || view < 0 || uint32_t(view) >= r->views) return 0;
  const FgViewFit& v = r->view[view];
  double qf[4];
  q_partial(v.q, f, qf);
  const M3 rf = q_to_m(qf);
  const M3 M = older ? rf : mat_mul_t(rf, q_to_m(v.q));
  const V3 tv{v.t[0], v.t[1], v.t[2]};
  // From A the point is R_f A + f t. From B it is M (X - t) + f t, so the constant part becomes f
  // t - M t. Unlike fg_cam_place, nothing here limits f or the depth.
  const V3 T = older ? mul(tv, f) : sub(mul(tv, f), M.apply(tv));
  for (int i = 0; i < 9; ++i) m[i] = float(M.m[i]);
  t[0] = float(T.x);
  t[1] = float(T.y);
  t[2] = float(T.z);
  return 1;
}

// Takes points of frame B, so f = 1 gives the identity.
int fg_view_affine(const FgCamFit* r, int view, double f, float m[9], float t[3]) {
  return view_affine(r, view, f, m, t, false);
}

// Takes points of frame A, so f = 0 gives the identity.
int fg_view_affine_older(const FgCamFit* r, int view, double f, float m[9], float t[3]) {
  return view_affine(r, view, f, m, t, true);
}
