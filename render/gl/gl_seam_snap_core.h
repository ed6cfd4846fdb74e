// The snapping core: the edge table's cells, the candidate gather, the gap
// and T-junction tests. Included inside an anonymous namespace by
// gl_seam_snap.cpp (the baseline build), gl_seam_snap_avx2.cpp (the same
// code compiled for AVX2) and gl_seam_snap_avx512.cpp (the AVX2 code
// compiled for AVX-512), after <algorithm>, <cmath>, <cstdint>, <cstring>,
// <emmintrin.h> and gl_seam_snap.h; the AVX2 and AVX-512 builds define
// SEAM_CORE_AVX2 and include <immintrin.h> too (the target pragma does not
// define __AVX2__), and the AVX-512 one SEAM_CORE_AVX512 for its
// sixteen-lane forms. All give the same results: the same operations in
// the same order, no contraction.

constexpr float kLineTol = 0.75f;     // integer distance for a candidate
constexpr float kDepthAgree = 0.12f;  // relative 1/depth agreement
constexpr float kFarPx = 1.5f;        // precise vertex this far off takes no part

// floor and ceil of a float as an int, exact wherever the int can hold the
// result: truncation then a step back (or forward) when it moved the wrong
// way. The library's forms go through several steps to keep a float.
inline int floor_int(float v) {
  if (!(std::fabs(v) < 1073741824.0f)) return int(std::floor(v));
  const int i = int(v);
  return i - (v < float(i));
}
inline int ceil_int(float v) {
  if (!(std::fabs(v) < 1073741824.0f)) return int(std::ceil(v));
  const int i = int(v);
  return i + (v > float(i));
}

inline uint32_t vertex_key(uint32_t id, int32_t px, int32_t py) {
  uint32_t k = id * 0x9E3779B1u ^ uint32_t(px) * 0x85EBCA77u ^ uint32_t(py) * 0xC2B2AE3Du;
  return k ^ (k >> 15);
}

inline int bucket_of(int c, int r, bool column) {
  constexpr uint32_t half = SEAM_BUCKETS / 2;
  static_assert(half == 64 * 512, "64 bins of 512 rows a half");
  return int((column ? half : 0u) + ((uint32_t(c) & 63u) << 9 | (uint32_t(r) & 511u)));
}

// The next and previous corner of a triangle.
constexpr int kNext[3] = {1, 2, 0}, kPrev[3] = {2, 0, 1};

struct Vert {
  float x, y;    // integer position
  float fx, fy;  // precise position
  float iw;
  uint32_t key;
  bool far;
};

// Projection of an integer point on the edge's integer segment (0 at the
// start, 1 at the end).
inline float seg_t(const SeamEdge& e, float x, float y) {
  return ((x - e.ix0) * e.idx + (y - e.iy0) * e.idy) / e.ilen;
}

// Signed distance of a precise point from the edge's precise line along its
// normal (positive away from the edge's own triangle).
inline float normal_dist(const SeamEdge& e, float fx, float fy) {
  return (fx - e.px0) * e.nx + (fy - e.py0) * e.ny;
}

inline bool depth_agrees(const SeamEdge& e, float t, float iw) {
  const float tc = std::clamp(t, 0.0f, 1.0f);
  const float iwe = e.iw0 + (e.iw1 - e.iw0) * tc;
  if (!(iw > 0.0f) || !(iwe > 0.0f)) return false;
  return std::fabs(iw / iwe - 1.0f) <= kDepthAgree;
}

void clear_marks(SeamTable* t) { std::memset(t->marks, 0, sizeof t->marks); }

// Integer distances of three points from an edge's integer line,
// |(y - iy) dx - (x - ix) dy|: bit k of the result is set when point k
// lies within the line tolerance, and *d0 is point 0's distance. One SSE2 operation a step does
// all three, with the same rounding as the scalar form in each lane.
struct Points3 {
#if defined(__SSE2__)
  __m128 x, y;
#else
  float x[3], y[3];
#endif
};

inline Points3 points3(const Vert& a, const Vert& b, const Vert& c) {
#if defined(__SSE2__)
  return Points3{_mm_setr_ps(a.x, b.x, c.x, 0.0f), _mm_setr_ps(a.y, b.y, c.y, 0.0f)};
#else
  return Points3{{a.x, b.x, c.x}, {a.y, b.y, c.y}};
#endif
}

inline unsigned line_near3(const SeamLine& c, const Points3& p, float* d0) {
#if defined(__SSE2__)
  const __m128 line = _mm_loadu_ps(&c.ix);  // ix, iy, dx, dy
  const __m128 ix = _mm_shuffle_ps(line, line, 0x00), iy = _mm_shuffle_ps(line, line, 0x55);
  const __m128 dx = _mm_shuffle_ps(line, line, 0xAA), dy = _mm_shuffle_ps(line, line, 0xFF);
  const __m128 cross = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(p.y, iy), dx), _mm_mul_ps(_mm_sub_ps(p.x, ix), dy));
  const __m128 d = _mm_and_ps(cross, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
  *d0 = _mm_cvtss_f32(d);
  return unsigned(_mm_movemask_ps(_mm_cmple_ps(d, _mm_set1_ps(kLineTol)))) & 7u;
#else
  unsigned on = 0;
  for (int k = 0; k < 3; ++k) {
    const float d = std::fabs((p.y[k] - c.iy) * c.dx - (p.x[k] - c.ix) * c.dy);
    if (k == 0) *d0 = d;
    on |= (d <= kLineTol ? 1u : 0u) << k;
  }
  return on;
#endif
}

// Bit c of a mask stands for candidate c: the gap and T-junction loops
// visit only the candidates that can pass their first tests.
struct CandMasks {
  uint64_t next, prev;  // the next (previous) vertex lies on the edge's line too
  uint64_t tj;          // within 0.5 of the line, and not at the edge's start
};
static_assert(SEAM_MAX_CANDIDATES <= 64, "a mask bit per candidate");

// One vertex's gather under way: its points and what is listed so far.
struct Gather {
  SeamTable* t;
  const Vert& p;
  Points3 pts;
  uint32_t stamp, bit;
  int n, listed;  // candidates counted toward the cap, and listed
  uint64_t next_m, prev_m, tj_m;
  int* out;
};

// One cell's edge (with its SEAM_CELL_REPEATS flag) taken into the gather.
inline void gather_cell(Gather& g, int raw) {
  const int ei = raw & ~SEAM_CELL_REPEATS;
  const SeamLine& c = g.t->lines[ei];
  float d;
  const unsigned on = line_near3(c, g.pts, &d);
  if (!(on & 1u) || c.key_a == g.p.key || c.key_b == g.p.key) return;
  if (raw & SEAM_CELL_REPEATS) {
    uint32_t& m = g.t->marks[ei];
    if ((m & ~7u) != g.stamp) m = g.stamp;
    if (m & g.bit) return;
    m |= g.bit;
  }
  ++g.n;
  // A vertex on one of the edge's ends lies within 1 of it along the
  // edge, exactly 0 from the start and within rounding far below 1 from
  // the end, for edges that are not too long: no T-junction.
  const bool at_end = (g.p.x == c.ix && g.p.y == c.iy) || (g.p.x == c.ex && g.p.y == c.ey);
  const uint64_t on_next = (on >> 1) & 1u, on_prev = (on >> 2) & 1u, tj = d <= 0.5f && !at_end;
  if (!(on_next | on_prev | tj)) return;
  g.next_m |= on_next << g.listed;
  g.prev_m |= on_prev << g.listed;
  g.tj_m |= tj << g.listed;
  g.out[g.listed++] = ei;
}

#if defined(SEAM_CORE_AVX2)
// The first kWalk cells of each of a triangle's six buckets (a row and a
// column bucket a vertex), read in steps without a branch: a list's end
// (-1) reads cell -1, which leads back to itself, and a lane past the end
// is marked not valid. Six lists read side by side overlap their loads, and
// no list's length is guessed. A list longer than that is carried on from
// rest; most are far shorter.
constexpr int kWalk = 8;
struct BucketWalk {
  int raw[6][kWalk];  // the cells' edges, SEAM_CELL_REPEATS included; kNoCell past a list's end
  int rest[6];        // the cell after the last read, -1 at the end
};
// What the walk reads past a list's end: negative, so a lane's sign says it
// holds no cell, and without SEAM_CELL_REPEATS.
constexpr int kNoCell = INT32_MIN;

void walk_buckets(SeamTable* t, const Vert v[3], BucketWalk* w) {
  // Set here, so every table (however it was filled or copied) has it.
  t->cells[0] = SeamCell{-1, kNoCell};
  int ci[6];
  for (int i = 0; i < 3; ++i) {
    const Vert& p = v[i];
    ci[2 * i] = p.far ? -1 : t->heads[bucket_of(floor_int(p.x / 8.0f), int(p.y), false)];
    ci[2 * i + 1] = p.far ? -1 : t->heads[bucket_of(floor_int(p.y / 8.0f), int(p.x), true)];
  }
  const SeamCell* const cells = seam_cells(t);
  for (int j = 0; j < kWalk; ++j) {
    for (int k = 0; k < 6; ++k) {
      const SeamCell& c = cells[ci[k]];
      w->raw[k][j] = c.edge;
      ci[k] = c.next;
    }
  }
  for (int k = 0; k < 6; ++k) w->rest[k] = ci[k];
}

// For each 8-bit mask, the lanes it names in order, a nibble each.
struct CompressTable {
  uint32_t lanes[256];
  constexpr CompressTable() : lanes() {
    for (unsigned m = 0; m < 256; ++m) {
      uint32_t v = 0;
      int n = 0;
      for (unsigned k = 0; k < 8; ++k)
        if (m & (1u << k)) v |= k << (4 * n++);
      lanes[m] = v;
    }
  }
};
constexpr CompressTable kCompress;

// The valid cells of one bucket's first kWalk at once, a lane each: their
// lines are loaded whole and turned into one vector a field, every test
// gather_cell makes is made in all lanes with the same operations, and the
// listed lanes are packed in order. Only for cells without
// SEAM_CELL_REPEATS, and only where the cap cannot be reached part way
// (n + kWalk <= SEAM_MAX_CANDIDATES): then the results are gather_cell's,
// cell by cell. g.out needs room for kWalk past g.listed.
__attribute__((always_inline)) inline void gather_cells8(Gather& g, const int raw[8], unsigned valid) {
  const SeamLine* const lines = g.t->lines;
  const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw));
  // Rows: lines 0..7; after the transpose, columns: one field each.
  __m256 r[8];
  // (A lane without a cell reads line 0.)
  for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(&lines[raw[k] & INT32_MAX].ix);
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  const __m256 ix = _mm256_permute2f128_ps(u0, u4, 0x20), iy = _mm256_permute2f128_ps(u1, u5, 0x20);
  const __m256 dx = _mm256_permute2f128_ps(u2, u6, 0x20), dy = _mm256_permute2f128_ps(u3, u7, 0x20);
  const __m256 ex = _mm256_permute2f128_ps(u0, u4, 0x31), ey = _mm256_permute2f128_ps(u1, u5, 0x31);
  const __m256i ka = _mm256_castps_si256(_mm256_permute2f128_ps(u2, u6, 0x31));
  const __m256i kb = _mm256_castps_si256(_mm256_permute2f128_ps(u3, u7, 0x31));

  const __m256 absmask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)), tol = _mm256_set1_ps(kLineTol);
  alignas(16) float px[4], py[4];
  _mm_store_ps(px, g.pts.x);
  _mm_store_ps(py, g.pts.y);
  __m256 d[3], near[3];
  for (int k = 0; k < 3; ++k) {
    const __m256 x = _mm256_set1_ps(px[k]), y = _mm256_set1_ps(py[k]);
    const __m256 cross = _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(y, iy), dx), _mm256_mul_ps(_mm256_sub_ps(x, ix), dy));
    d[k] = _mm256_and_ps(cross, absmask);
    near[k] = _mm256_cmp_ps(d[k], tol, _CMP_LE_OQ);
  }
  const __m256 x0 = _mm256_set1_ps(px[0]), y0 = _mm256_set1_ps(py[0]);
  const __m256 at_end = _mm256_or_ps(
      _mm256_and_ps(_mm256_cmp_ps(x0, ix, _CMP_EQ_OQ), _mm256_cmp_ps(y0, iy, _CMP_EQ_OQ)),
      _mm256_and_ps(_mm256_cmp_ps(x0, ex, _CMP_EQ_OQ), _mm256_cmp_ps(y0, ey, _CMP_EQ_OQ)));
  const __m256 tj = _mm256_andnot_ps(at_end, _mm256_cmp_ps(d[0], _mm256_set1_ps(0.5f), _CMP_LE_OQ));
  const __m256i key = _mm256_set1_epi32(int(g.p.key));
  const __m256i own = _mm256_or_si256(_mm256_cmpeq_epi32(ka, key), _mm256_cmpeq_epi32(kb, key));
  const unsigned ok = unsigned(_mm256_movemask_ps(_mm256_andnot_ps(_mm256_castsi256_ps(own), near[0]))) & valid;
  const unsigned keep = ok & unsigned(_mm256_movemask_ps(_mm256_or_ps(_mm256_or_ps(near[1], near[2]), tj)));
  // The kept lanes packed in order: their edges and their three tests.
  const __m256i order = _mm256_srlv_epi32(_mm256_set1_epi32(int(kCompress.lanes[keep])),
                                          _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
  const __m256i packed = _mm256_permutevar8x32_epi32(idx, order);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(g.out + g.listed), packed);
  const __m256 pn = _mm256_permutevar8x32_ps(near[1], order), pp = _mm256_permutevar8x32_ps(near[2], order);
  const __m256 pt = _mm256_permutevar8x32_ps(tj, order);
  const int kept = __builtin_popcount(keep);
  const uint64_t low = (1ull << kept) - 1u;
  g.next_m |= (uint64_t(unsigned(_mm256_movemask_ps(pn))) & low) << g.listed;
  g.prev_m |= (uint64_t(unsigned(_mm256_movemask_ps(pp))) & low) << g.listed;
  g.tj_m |= (uint64_t(unsigned(_mm256_movemask_ps(pt))) & low) << g.listed;
  g.listed += kept;
  g.n += __builtin_popcount(ok);
}

// One bucket's cells from the walk: the first kWalk at once where they can
// be, then the rest of the list one by one.
__attribute__((always_inline)) inline void gather_bucket(Gather& g, const BucketWalk& w, int k) {
  if (g.n >= SEAM_MAX_CANDIDATES) return;
  const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.raw[k]));
  const unsigned valid = ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(raw))) & 0xFFu;
  if (_mm256_testz_si256(raw, _mm256_set1_epi32(SEAM_CELL_REPEATS)) && g.n + kWalk <= SEAM_MAX_CANDIDATES) {
    gather_cells8(g, w.raw[k], valid);
  } else {
    for (int j = 0; j < kWalk && (valid >> j & 1u) && g.n < SEAM_MAX_CANDIDATES; ++j) gather_cell(g, w.raw[k][j]);
  }
  const SeamCell* const cells = seam_cells(g.t);
  for (int ci = w.rest[k]; ci >= 0 && g.n < SEAM_MAX_CANDIDATES; ci = cells[ci].next) gather_cell(g, cells[ci].edge);
}
#endif

#if defined(SEAM_CORE_AVX512)
// A vertex's row and column buckets' first kWalk cells at once, the row's
// in lanes 0..7 and the column's in 8..15: gather_cells8's tests in the
// same order with the same operations, the kept lanes packed by the
// processor and their tests by pext. Only where the row bucket's list ends
// within the walk and neither holds a cell with SEAM_CELL_REPEATS (the cap
// cannot be met in sixteen): then the results are those of gather_cells8
// for the row bucket and then the column's, cell by cell. g.out needs room
// for sixteen past g.listed.
__attribute__((always_inline)) inline void gather_cells16(Gather& g, const int row[8], const int col[8], __m512i idx,
                                                          unsigned valid) {
  const SeamLine* const lines = g.t->lines;
  // Rows: line k of each bucket side by side; after the transpose, one
  // field a vector, in the lanes' order.
  __m512 r[8];
  for (int k = 0; k < 8; ++k)
    r[k] = _mm512_insertf32x8(_mm512_zextps256_ps512(_mm256_loadu_ps(&lines[row[k] & INT32_MAX].ix)),
                              _mm256_loadu_ps(&lines[col[k] & INT32_MAX].ix), 1);
  const __m512 t0 = _mm512_unpacklo_ps(r[0], r[1]), t1 = _mm512_unpackhi_ps(r[0], r[1]);
  const __m512 t2 = _mm512_unpacklo_ps(r[2], r[3]), t3 = _mm512_unpackhi_ps(r[2], r[3]);
  const __m512 t4 = _mm512_unpacklo_ps(r[4], r[5]), t5 = _mm512_unpackhi_ps(r[4], r[5]);
  const __m512 t6 = _mm512_unpacklo_ps(r[6], r[7]), t7 = _mm512_unpackhi_ps(r[6], r[7]);
  const __m512 u0 = _mm512_shuffle_ps(t0, t2, 0x44), u1 = _mm512_shuffle_ps(t0, t2, 0xEE);
  const __m512 u2 = _mm512_shuffle_ps(t1, t3, 0x44), u3 = _mm512_shuffle_ps(t1, t3, 0xEE);
  const __m512 u4 = _mm512_shuffle_ps(t4, t6, 0x44), u5 = _mm512_shuffle_ps(t4, t6, 0xEE);
  const __m512 u6 = _mm512_shuffle_ps(t5, t7, 0x44), u7 = _mm512_shuffle_ps(t5, t7, 0xEE);
  // u0's quarters: the first field of row lines 0..3, the fifth of them,
  // the first of column lines 0..3, the fifth; u4 the same for lines 4..7.
  const __m512i first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
  const __m512i second = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
  const __m512 ix = _mm512_permutex2var_ps(u0, first, u4), iy = _mm512_permutex2var_ps(u1, first, u5);
  const __m512 dx = _mm512_permutex2var_ps(u2, first, u6), dy = _mm512_permutex2var_ps(u3, first, u7);
  const __m512 ex = _mm512_permutex2var_ps(u0, second, u4), ey = _mm512_permutex2var_ps(u1, second, u5);
  const __m512i ka = _mm512_castps_si512(_mm512_permutex2var_ps(u2, second, u6));
  const __m512i kb = _mm512_castps_si512(_mm512_permutex2var_ps(u3, second, u7));

  const __m512 tol = _mm512_set1_ps(kLineTol);
  alignas(16) float px[4], py[4];
  _mm_store_ps(px, g.pts.x);
  _mm_store_ps(py, g.pts.y);
  __m512 d0 = _mm512_setzero_ps();
  __mmask16 near[3];
  for (int k = 0; k < 3; ++k) {
    const __m512 x = _mm512_set1_ps(px[k]), y = _mm512_set1_ps(py[k]);
    const __m512 cross = _mm512_sub_ps(_mm512_mul_ps(_mm512_sub_ps(y, iy), dx), _mm512_mul_ps(_mm512_sub_ps(x, ix), dy));
    const __m512 d = _mm512_abs_ps(cross);
    if (k == 0) d0 = d;
    near[k] = _mm512_cmp_ps_mask(d, tol, _CMP_LE_OQ);
  }
  const __m512 x0 = _mm512_set1_ps(px[0]), y0 = _mm512_set1_ps(py[0]);
  const __mmask16 at_end = (_mm512_cmp_ps_mask(x0, ix, _CMP_EQ_OQ) & _mm512_cmp_ps_mask(y0, iy, _CMP_EQ_OQ)) |
                           (_mm512_cmp_ps_mask(x0, ex, _CMP_EQ_OQ) & _mm512_cmp_ps_mask(y0, ey, _CMP_EQ_OQ));
  const unsigned tj = unsigned(_mm512_cmp_ps_mask(d0, _mm512_set1_ps(0.5f), _CMP_LE_OQ)) & ~unsigned(at_end);
  const __m512i key = _mm512_set1_epi32(int(g.p.key));
  const unsigned own = unsigned(_mm512_cmpeq_epi32_mask(ka, key) | _mm512_cmpeq_epi32_mask(kb, key));
  const unsigned ok = unsigned(near[0]) & ~own & valid;
  const unsigned keep = ok & (unsigned(near[1]) | unsigned(near[2]) | tj);
  _mm512_storeu_si512(g.out + g.listed, _mm512_maskz_compress_epi32(__mmask16(keep), idx));
  g.next_m |= uint64_t(_pext_u32(near[1], keep)) << g.listed;
  g.prev_m |= uint64_t(_pext_u32(near[2], keep)) << g.listed;
  g.tj_m |= uint64_t(_pext_u32(tj, keep)) << g.listed;
  g.listed += __builtin_popcount(keep);
  g.n += __builtin_popcount(ok);
}
#endif

// Lists the edges whose cells lie in the vertex's row and column buckets
// (at most SEAM_MAX_CANDIDATES). While the edge's line is at hand it also
// notes which of the triangle's other two vertices lie on it: an edge of
// the triangle can only run along a candidate whose line holds both its
// ends, so the others are passed over without reading their edges. A
// candidate that none of the masks would name (most are edges that merely
// end at the vertex) still counts toward the cap but is not listed.
#if defined(SEAM_CORE_AVX2)
void gather(SeamTable* t, const Vert v[3], int vi, const BucketWalk& w, int* out, CandMasks* masks) {
  Gather g{t, v[vi], points3(v[vi], v[kNext[vi]], v[kPrev[vi]]), t->epoch * 8u, 1u << vi, 0, 0, 0, 0, 0, out};
#if defined(SEAM_CORE_AVX512)
  const int* const row = w.raw[2 * vi];
  const int* const col = w.raw[2 * vi + 1];
  const __m512i idx = _mm512_inserti64x4(_mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col)), 1);
  if (w.rest[2 * vi] < 0 && _mm512_test_epi32_mask(idx, _mm512_set1_epi32(SEAM_CELL_REPEATS)) == 0) {
    gather_cells16(g, row, col, idx, ~unsigned(_mm512_movepi32_mask(idx)) & 0xFFFFu);
    const SeamCell* const cells = seam_cells(t);
    for (int ci = w.rest[2 * vi + 1]; ci >= 0 && g.n < SEAM_MAX_CANDIDATES; ci = cells[ci].next)
      gather_cell(g, cells[ci].edge);
    *masks = CandMasks{g.next_m, g.prev_m, g.tj_m};
    return;
  }
#endif
  gather_bucket(g, w, 2 * vi);
  gather_bucket(g, w, 2 * vi + 1);
  *masks = CandMasks{g.next_m, g.prev_m, g.tj_m};
}
#else
void gather(SeamTable* t, const Vert v[3], int vi, int* out, CandMasks* masks) {
  const Vert& p = v[vi];
  const int buckets[2] = {bucket_of(floor_int(p.x / 8.0f), int(p.y), false),
                          bucket_of(floor_int(p.y / 8.0f), int(p.x), true)};
  Gather g{t, p, points3(p, v[kNext[vi]], v[kPrev[vi]]), t->epoch * 8u, 1u << vi, 0, 0, 0, 0, 0, out};
  const SeamCell* const cells = seam_cells(t);
  for (int b : buckets)
    for (int ci = t->heads[b]; ci >= 0 && g.n < SEAM_MAX_CANDIDATES; ci = cells[ci].next) gather_cell(g, cells[ci].edge);
  *masks = CandMasks{g.next_m, g.prev_m, g.tj_m};
}
#endif

// Whether the candidates a mask names include the edge. An edge on the
// line of both ends of a triangle's edge is in both ends' lists (the same
// distances decide), and is tested from the first.
bool listed_in(const int* cand, uint64_t mask, int edge) {
  for (; mask; mask &= mask - 1)
    if (cand[__builtin_ctzll(mask)] == edge) return true;
  return false;
}

// Outward normal of edge a->b of a triangle with area sign s.
void outward_normal(float ax, float ay, float bx, float by, float s, float* nx, float* ny) {
  const float dx = bx - ax, dy = by - ay, len = std::sqrt(dx * dx + dy * dy);
  if (len > 0.000001f) {
    *nx = dy * s / len;
    *ny = -dx * s / len;
  } else {
    *nx = *ny = 0.0f;
  }
}

// The edge a->b of the triangle against one candidate edge: raises the push
// (opposite sides) or reports the over-drawn case.
enum class GapResult { none, pushed, overdrawn };

// Only called for candidates whose integer line already holds both a and b
// (the gather's distances are the edge's own, from the same numbers).
GapResult edge_gap(const SeamEdge& e, const Vert& a, const Vert& b, const Vert& third, float ilen_tri, float* push) {
  if (e.key_a == a.key || e.key_a == b.key || e.key_b == a.key || e.key_b == b.key) return GapResult::none;
  // seg_t's numerators: both ends before the edge's start or both past its
  // end overlap it by nothing, known before the divisions (most candidates
  // are an edge further along the same line).
  const float na = (a.x - e.ix0) * e.idx + (a.y - e.iy0) * e.idy, nb = (b.x - e.ix0) * e.idx + (b.y - e.iy0) * e.idy;
  if ((na <= 0.0f && nb <= 0.0f) || (na >= e.ilen && nb >= e.ilen)) return GapResult::none;
  const float ta = na / e.ilen, tb = nb / e.ilen;
  const float ca = std::clamp(ta, 0.0f, 1.0f), cb = std::clamp(tb, 0.0f, 1.0f);
  const float overlap = std::fabs(ca - cb) * e.ilen;
  if (overlap < 1.0f) return GapResult::none;
  // Lengths and the parallel test |cross| <= 0.05 x both lengths, squared.
  const float edx = e.px1 - e.px0, edy = e.py1 - e.py0, elen2 = edx * edx + edy * edy;
  const float tdx = b.fx - a.fx, tdy = b.fy - a.fy, tlen2 = tdx * tdx + tdy * tdy;
  if (elen2 < 0.0001f * 0.0001f) return GapResult::none;
  const float cross = tdx * edy - tdy * edx;
  if (cross * cross > 0.0025f * tlen2 * elen2) return GapResult::none;
  if (!depth_agrees(e, ca, a.iw) || !depth_agrees(e, cb, b.iw)) return GapResult::none;
  const float gap = std::max(normal_dist(e, a.fx, a.fy), normal_dist(e, b.fx, b.fy));
  const float e_side = edx * (e.cy - e.py0) - edy * (e.cx - e.px0);
  const float t_side = tdx * (third.fy - a.fy) - tdy * (third.fx - a.fx);
  const float dot = tdx * edx + tdy * edy;
  if (e_side * t_side * dot < 0.0f) {
    if (gap <= 1.0f && gap > *push) {
      *push = gap;
      return GapResult::pushed;
    }
    return GapResult::none;
  }
  if (gap <= 0.125f && overlap >= 0.75f * ilen_tri) return GapResult::overdrawn;
  return GapResult::none;
}

// An edge along its major axis: its ends (a0, b0) and (a1, b1) with
// a0 <= a1, the slope of b over a and the half-width of its cells.
struct BinSpan {
  float a0, a1, b0, slope, h;
};

// The rows (minor coordinates) r0..r1 an edge covers in bins c .. c + 3:
// the span lo..hi of each 8-pixel bin, clipped to the edge's ends widened
// by 3, gives minor coordinates at both ends, and every integer within h of
// them. Four bins at once with SSE2, each lane with the scalar form's
// operations in the same order, so the rows are the same.
__attribute__((always_inline)) inline void bin_rows4(const BinSpan& e, int c, int r0[4], int r1[4]) {
#if defined(__SSE2__)
  const __m128 bin = _mm_cvtepi32_ps(_mm_setr_epi32(8 * c, 8 * c + 8, 8 * c + 16, 8 * c + 24));
  const __m128 a0 = _mm_set1_ps(e.a0), b0 = _mm_set1_ps(e.b0), slope = _mm_set1_ps(e.slope), h = _mm_set1_ps(e.h);
  // std::max(x, y) is y only when x < y, std::min(x, y) y only when y < x:
  // the same as maxps/minps with these operands wherever they differ.
  const __m128 lo = _mm_max_ps(_mm_set1_ps(e.a0 - 3.0f), bin);
  const __m128 hi = _mm_min_ps(_mm_set1_ps(e.a1 + 3.0f), _mm_add_ps(bin, _mm_set1_ps(7.0f)));
  const __m128 blo = _mm_add_ps(b0, _mm_mul_ps(slope, _mm_sub_ps(lo, a0)));
  const __m128 bhi = _mm_add_ps(b0, _mm_mul_ps(slope, _mm_sub_ps(hi, a0)));
  const __m128 mn = _mm_sub_ps(_mm_min_ps(blo, bhi), h), mx = _mm_add_ps(_mm_max_ps(blo, bhi), h);
  const __m128 limit = _mm_set1_ps(1073741824.0f), absmask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const int small = _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(_mm_and_ps(mn, absmask), limit),
                                               _mm_cmplt_ps(_mm_and_ps(mx, absmask), limit)));
  if (small == 0xF) {
    // ceil and floor as ceil_int and floor_int take them.
    const __m128i tn = _mm_cvttps_epi32(mn), tx = _mm_cvttps_epi32(mx);
    const __m128i up = _mm_castps_si128(_mm_cmpgt_ps(mn, _mm_cvtepi32_ps(tn)));
    const __m128i down = _mm_castps_si128(_mm_cmplt_ps(mx, _mm_cvtepi32_ps(tx)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r0), _mm_sub_epi32(tn, up));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r1), _mm_add_epi32(tx, down));
    return;
  }
#endif
  for (int k = 0; k < 4; ++k) {
    const float lo = std::max(e.a0 - 3.0f, float(8 * (c + k))), hi = std::min(e.a1 + 3.0f, float(8 * (c + k) + 7));
    const float blo = e.b0 + e.slope * (lo - e.a0), bhi = e.b0 + e.slope * (hi - e.a0);
    r0[k] = ceil_int(std::min(blo, bhi) - e.h);
    r1[k] = floor_int(std::max(blo, bhi) + e.h);
  }
}

// Puts cells first .. first + run - 1 of one edge at the fronts of the
// buckets heads[0 .. run - 1], one each, in that order.
inline void link_run(int* heads, SeamCell* cells, int first, int run, int edge) {
  int k = 0;
#if defined(__SSE2__)
  const __m128i e4 = _mm_set1_epi32(edge), step = _mm_setr_epi32(0, 1, 2, 3);
  for (; k + 4 <= run; k += 4) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(heads + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + k), _mm_unpacklo_epi32(old, e4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + k + 2), _mm_unpackhi_epi32(old, e4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(heads + k), _mm_add_epi32(_mm_set1_epi32(first + k), step));
  }
#endif
  for (; k < run; ++k) {
    cells[k] = SeamCell{heads[k], edge};
    heads[k] = first + k;
  }
}

#if defined(SEAM_CORE_AVX2)
// link_run for a run of at most eight with eight heads and eight cells of
// room: one step of eight lanes, the heads past the run stored back as they
// were and the cells past it left for the next run to overwrite. A loop
// over a run's few cells costs more in mispredicted exits than its work.
inline void link_run8(int* heads, SeamCell* cells, int first, int run, int edge) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), e8 = _mm256_set1_epi32(edge);
  const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(heads));
  const __m256i lo = _mm256_unpacklo_epi32(old, e8), hi = _mm256_unpackhi_epi32(old, e8);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + 4), _mm256_permute2x128_si256(lo, hi, 0x31));
  const __m256i in_run = _mm256_cmpgt_epi32(_mm256_set1_epi32(run), lane);
  const __m256i fresh = _mm256_add_epi32(_mm256_set1_epi32(first), lane);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(heads), _mm256_blendv_epi8(old, fresh, in_run));
}
#endif

// An edge along its major axis (columns when it is steeper than 45
// degrees): its ends (a0, b0) and (a1, b1) with a0 <= a1, the slope of b
// over a and the half-width h of its cells.
struct CellSpan {
  bool column;
  float a0, a1, b0, b1, slope, h;
};

#if !defined(__SSE2__)
CellSpan cell_span(const SeamEdge& e) {
  const bool column = std::fabs(e.iy1 - e.iy0) > std::fabs(e.ix1 - e.ix0);
  const float p0 = column ? e.iy0 : e.ix0, q0 = column ? e.ix0 : e.iy0;
  const float p1 = column ? e.iy1 : e.ix1, q1 = column ? e.ix1 : e.iy1;
  // Ends in order along the major axis, chosen rather than branched on: the
  // order is the winding's, which a mesh alternates.
  const bool swap = p1 < p0;
  const float a0 = swap ? p1 : p0, a1 = swap ? p0 : p1, b0 = swap ? q1 : q0, b1 = swap ? q0 : q1;
  const float slope = a1 != a0 ? (b1 - b0) / (a1 - a0) : 0.0f;
  const float h = a1 != a0 ? 0.75f * std::sqrt(1.0f + slope * slope) : 0.75f;
  return CellSpan{column, a0, a1, b0, b1, slope, h};
}
#endif

void register_cells(SeamTable* t, int ei, const CellSpan& sp) {
  const bool column = sp.column;
  const float a0 = sp.a0, a1 = sp.a1, b0 = sp.b0, b1 = sp.b1, slope = sp.slope, h = sp.h;
  const int c0 = floor_int((a0 - 3.0f) / 8.0f), c1 = floor_int((a1 + 3.0f) / 8.0f);
  // A bin's rows span at most ~10 (|slope| <= 1), so only an edge over 64
  // bins can meet a bucket twice; past 2^22 the rows are not worth reasoning
  // about, and the walk checks those too.
  constexpr float kBig = 4194304.0f;
  const bool repeats = c1 - c0 >= 64 || !(std::fabs(a0) < kBig && std::fabs(a1) < kBig && std::fabs(b0) < kBig &&
                                          std::fabs(b1) < kBig);
  const int edge = ei | (repeats ? SEAM_CELL_REPEATS : 0);
  int* const heads = t->heads;
  SeamCell* const cells = seam_cells(t);
  int n = t->cell_count;
  const BinSpan span{a0, a1, b0, slope, h};
#if defined(SEAM_CORE_AVX2)
  // Up to four bins of up to eight rows each that do not wrap, with room:
  // every bin's run in one step, the bins past the edge with runs of none,
  // so neither the bin count nor a run's length is guessed. The cells and
  // heads are those the loop below leaves.
  if (c1 - c0 < 4 && n + 32 <= SEAM_MAX_CELLS) {
    int r0s[4], r1s[4];
    bin_rows4(span, c0, r0s, r1s);
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0s));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1s));
    const __m128i in_edge = _mm_cmpgt_epi32(_mm_set1_epi32(c1 - c0 + 1), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i runs = _mm_and_si128(_mm_add_epi32(_mm_sub_epi32(r1, r0), _mm_set1_epi32(1)), in_edge);
    const __m128i lo = _mm_and_si128(r0, _mm_set1_epi32(511));
    // Each run within 0..8 and within its bin's 512 rows; eight heads of room.
    const __m128i bad = _mm_or_si128(
        _mm_or_si128(_mm_cmpgt_epi32(runs, _mm_set1_epi32(8)), _mm_cmpgt_epi32(_mm_setzero_si128(), runs)),
        _mm_cmpgt_epi32(_mm_add_epi32(lo, runs), _mm_set1_epi32(512)));
    const int top = column ? SEAM_BUCKETS : SEAM_BUCKETS / 2;
    alignas(16) int run[4], low[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(run), runs);
    _mm_store_si128(reinterpret_cast<__m128i*>(low), lo);
    bool fits = _mm_movemask_epi8(bad) == 0;
    int at[4];
    for (int k = 0; k < 4; ++k) {
      at[k] = bucket_of(c0 + k, 0, column) | low[k];
      fits &= at[k] + 8 <= top;
    }
    if (fits) {
      // Most edges meet two or three bins (four take 11 pixels along the
      // axis): the fourth is linked only when it has cells.
      for (int k = 0; k < 3; ++k) {
        link_run8(heads + at[k], cells + n, n, run[k], edge);
        n += run[k];
      }
      if (run[3]) {
        link_run8(heads + at[3], cells + n, n, run[3], edge);
        n += run[3];
      }
      t->cell_count = n;
      return;
    }
  }
#endif
  for (int c4 = c0; c4 <= c1; c4 += 4) {
    int r0s[4], r1s[4];
    bin_rows4(span, c4, r0s, r1s);
    const int bins = std::min(4, c1 - c4 + 1);
    for (int k = 0; k < bins; ++k) {
      const int bin = bucket_of(c4 + k, 0, column);
      // A bin's rows in runs that do not wrap, a bucket after another.
      for (int r = r0s[k]; r <= r1s[k];) {
        const int lo = int(uint32_t(r) & 511u);
        const int run = int(std::min<int64_t>(int64_t(r1s[k]) - r + 1, 512 - lo));
        if (run > SEAM_MAX_CELLS - n) {
          // Full: the cells that fit, in order, and no more.
          for (int b = bin | lo; n < SEAM_MAX_CELLS; ++b) {
            cells[n] = SeamCell{heads[b], edge};
            heads[b] = n++;
          }
          t->cell_count = n;
          return;
        }
#if defined(SEAM_CORE_AVX2)
        if (run <= 8 && (bin | lo) + 8 <= SEAM_BUCKETS && n + 8 <= SEAM_MAX_CELLS)
          link_run8(heads + (bin | lo), cells + n, n, run, edge);
        else
#endif
          link_run(heads + (bin | lo), cells + n, n, run, edge);
        n += run;
        r += run;
      }
    }
  }
  t->cell_count = n;
}

// What the edges a triangle registers take from its vertices alone: the
// centroid and, with SSE2, the three edges' directions, normals and cell
// spans a lane each (lane 3 repeats edge 0): the scalar form's operations in
// the same order, its branches as selections, so the same numbers with a
// third of the divisions and roots. Worked out before the buckets are
// walked, it runs while their loads are under way.
struct EdgeSetup {
  float cx, cy;
#if defined(__SSE2__)
  alignas(16) float udx[4], udy[4], nxs[4], nys[4];
  alignas(16) float sa0[4], sa1[4], sb0[4], sb1[4], ss[4], sh[4];
  int columns;
#endif
#if defined(SEAM_CORE_AVX512)
  // register_cells' four-bin step for the three edges at once: lane
  // 4i + k is bin k of edge i (lanes 12..15 repeat edge 0 and go unused).
  // Bit i of fast: edge i takes that step, given room for 32 cells.
  alignas(64) int run[16], at[16];
  unsigned fast;
#endif
};

#if defined(SEAM_CORE_AVX512)
// register_cells' choice of the four-bin step and what it links, in every
// lane with its operations in the same order (bin_rows4's included), so
// the same bins, rows and runs; an edge whose numbers the step's integer
// forms cannot hold is left to register_cells.
inline void edge_bins(__m128 a0q, __m128 a1q, __m128 b0q, __m128 slopeq, __m128 hq, int columns, EdgeSetup* es) {
  const __m512i edge_of = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0);
  auto spread = [&](__m128 q) { return _mm512_permutexvar_ps(edge_of, _mm512_broadcast_f32x4(q)); };
  const __m512 a0 = spread(a0q), a1 = spread(a1q), b0 = spread(b0q), slope = spread(slopeq), h = spread(hq);
  const __m512 limit = _mm512_set1_ps(1073741824.0f);
  // floor_int where it truncates: both ends' bins.
  auto floor_small = [&](__m512 v, __mmask16* ok) {
    *ok &= _mm512_cmp_ps_mask(_mm512_abs_ps(v), limit, _CMP_LT_OQ);
    const __m512i i = _mm512_cvttps_epi32(v);
    return _mm512_mask_sub_epi32(i, _mm512_cmp_ps_mask(v, _mm512_cvtepi32_ps(i), _CMP_LT_OQ), i,
                                 _mm512_set1_epi32(1));
  };
  __mmask16 ok = 0xFFFF;
  const __m512i c0 = floor_small(_mm512_div_ps(_mm512_sub_ps(a0, _mm512_set1_ps(3.0f)), _mm512_set1_ps(8.0f)), &ok);
  const __m512i c1 = floor_small(_mm512_div_ps(_mm512_add_ps(a1, _mm512_set1_ps(3.0f)), _mm512_set1_ps(8.0f)), &ok);
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
  const __m512i span = _mm512_sub_epi32(c1, c0);
  ok &= _mm512_cmplt_epi32_mask(span, _mm512_set1_epi32(4));
  // bin_rows4 for bins c0 .. c0 + 3.
  const __m512 bin = _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_slli_epi32(c0, 3), _mm512_slli_epi32(lane, 3)));
  const __m512 lo = _mm512_max_ps(_mm512_sub_ps(a0, _mm512_set1_ps(3.0f)), bin);
  const __m512 hi = _mm512_min_ps(_mm512_add_ps(a1, _mm512_set1_ps(3.0f)), _mm512_add_ps(bin, _mm512_set1_ps(7.0f)));
  const __m512 blo = _mm512_add_ps(b0, _mm512_mul_ps(slope, _mm512_sub_ps(lo, a0)));
  const __m512 bhi = _mm512_add_ps(b0, _mm512_mul_ps(slope, _mm512_sub_ps(hi, a0)));
  const __m512 mn = _mm512_sub_ps(_mm512_min_ps(blo, bhi), h), mx = _mm512_add_ps(_mm512_max_ps(blo, bhi), h);
  ok &= _mm512_cmp_ps_mask(_mm512_abs_ps(mn), limit, _CMP_LT_OQ) & _mm512_cmp_ps_mask(_mm512_abs_ps(mx), limit, _CMP_LT_OQ);
  const __m512i tn = _mm512_cvttps_epi32(mn), tx = _mm512_cvttps_epi32(mx);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i r0 = _mm512_mask_add_epi32(tn, _mm512_cmp_ps_mask(mn, _mm512_cvtepi32_ps(tn), _CMP_GT_OQ), tn, one);
  const __m512i r1 = _mm512_mask_sub_epi32(tx, _mm512_cmp_ps_mask(mx, _mm512_cvtepi32_ps(tx), _CMP_LT_OQ), tx, one);
  // register_cells' runs, their checks and the heads they start at.
  const __mmask16 in_edge = _mm512_cmplt_epi32_mask(lane, _mm512_add_epi32(span, one));
  const __m512i runs = _mm512_maskz_add_epi32(in_edge, _mm512_sub_epi32(r1, r0), one);
  const __m512i low = _mm512_and_si512(r0, _mm512_set1_epi32(511));
  ok &= _mm512_cmple_epi32_mask(runs, _mm512_set1_epi32(8)) & _mm512_cmpge_epi32_mask(runs, _mm512_setzero_si512()) &
        _mm512_cmple_epi32_mask(_mm512_add_epi32(low, runs), _mm512_set1_epi32(512));
  // Column edges' lanes: the upper half of the buckets.
  const __mmask16 column = __mmask16(_pdep_u32(unsigned(columns) & 7u, 0x111u) * 0xFu);
  const __m512i half = _mm512_maskz_mov_epi32(column, _mm512_set1_epi32(SEAM_BUCKETS / 2));
  const __m512i at = _mm512_or_si512(
      _mm512_add_epi32(half, _mm512_slli_epi32(_mm512_and_si512(_mm512_add_epi32(c0, lane), _mm512_set1_epi32(63)), 9)), low);
  const __m512i top = _mm512_add_epi32(half, _mm512_set1_epi32(SEAM_BUCKETS / 2));
  ok &= _mm512_cmple_epi32_mask(_mm512_add_epi32(at, _mm512_set1_epi32(8)), top);
  _mm512_store_si512(es->run, runs);
  _mm512_store_si512(es->at, at);
  const unsigned all = unsigned(ok);
  es->fast = unsigned((all & 0xFu) == 0xFu) | unsigned((all >> 4 & 0xFu) == 0xFu) << 1 |
             unsigned((all >> 8 & 0xFu) == 0xFu) << 2;
}
#endif

// ilens: the integer lengths of edges i -> i+1.
inline void edge_setup(const Vert v[3], const float ilens[3], EdgeSetup* es) {
  const float cx = (v[0].fx + v[1].fx + v[2].fx) / 3.0f, cy = (v[0].fy + v[1].fy + v[2].fy) / 3.0f;
  es->cx = cx;
  es->cy = cy;
#if defined(__SSE2__)
  const Vert &v0 = v[0], &v1 = v[1], &v2 = v[2];
  const __m128 ax = _mm_setr_ps(v0.x, v1.x, v2.x, v0.x), bx = _mm_setr_ps(v1.x, v2.x, v0.x, v1.x);
  const __m128 ay = _mm_setr_ps(v0.y, v1.y, v2.y, v0.y), by = _mm_setr_ps(v1.y, v2.y, v0.y, v1.y);
  const __m128 afx = _mm_setr_ps(v0.fx, v1.fx, v2.fx, v0.fx), bfx = _mm_setr_ps(v1.fx, v2.fx, v0.fx, v1.fx);
  const __m128 afy = _mm_setr_ps(v0.fy, v1.fy, v2.fy, v0.fy), bfy = _mm_setr_ps(v1.fy, v2.fy, v0.fy, v1.fy);
  const __m128 il = _mm_setr_ps(ilens[0], ilens[1], ilens[2], ilens[0]);
  const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)), zero = _mm_setzero_ps();
  auto pick = [](__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); };
  const __m128 idx = _mm_sub_ps(bx, ax), idy = _mm_sub_ps(by, ay);
  _mm_store_ps(es->udx, _mm_div_ps(idx, il));
  _mm_store_ps(es->udy, _mm_div_ps(idy, il));
  const __m128 dx = _mm_sub_ps(bfx, afx), dy = _mm_sub_ps(bfy, afy);
  const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
  __m128 nx = _mm_div_ps(dy, len), ny = _mm_div_ps(_mm_xor_ps(dx, sign), len);
  // Away from the centroid; none when too short.
  const __m128 flip = _mm_cmpgt_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(cx), afx), nx),
                                              _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(cy), afy), ny)),
                                   zero);
  const __m128 has = _mm_cmpgt_ps(len, _mm_set1_ps(0.000001f));
  nx = _mm_and_ps(has, _mm_xor_ps(nx, _mm_and_ps(flip, sign)));
  ny = _mm_and_ps(has, _mm_xor_ps(ny, _mm_and_ps(flip, sign)));
  _mm_store_ps(es->nxs, nx);
  _mm_store_ps(es->nys, ny);
  const __m128 absmask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 column = _mm_cmpgt_ps(_mm_and_ps(idy, absmask), _mm_and_ps(idx, absmask));
  const __m128 p0 = pick(column, ay, ax), q0 = pick(column, ax, ay);
  const __m128 p1 = pick(column, by, bx), q1 = pick(column, bx, by);
  const __m128 swap = _mm_cmplt_ps(p1, p0);
  const __m128 a0 = pick(swap, p1, p0), a1 = pick(swap, p0, p1), b0 = pick(swap, q1, q0), b1 = pick(swap, q0, q1);
  const __m128 moves = _mm_cmpneq_ps(a1, a0);
  const __m128 slope = _mm_and_ps(moves, _mm_div_ps(_mm_sub_ps(b1, b0), _mm_sub_ps(a1, a0)));
  const __m128 h = pick(moves, _mm_mul_ps(_mm_set1_ps(0.75f), _mm_sqrt_ps(_mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(slope, slope)))),
                        _mm_set1_ps(0.75f));
  _mm_store_ps(es->sa0, a0);
  _mm_store_ps(es->sa1, a1);
  _mm_store_ps(es->sb0, b0);
  _mm_store_ps(es->sb1, b1);
  _mm_store_ps(es->ss, slope);
  _mm_store_ps(es->sh, h);
  es->columns = _mm_movemask_ps(column);
#if defined(SEAM_CORE_AVX512)
  edge_bins(a0, a1, b0, slope, h, es->columns, es);
#endif
#else
  (void)ilens;
#endif
}

void register_edges(SeamTable* t, const Vert v[3], const float ilens[3], const EdgeSetup& es) {
  const float cx = es.cx, cy = es.cy;
  for (int i = 0; i < 3; ++i) {
    const Vert &a = v[i], &b = v[kNext[i]];
    if (a.far || b.far) continue;
    const float ilen = ilens[i];
    if (ilen < 2.0f || t->edge_count >= SEAM_MAX_EDGES) continue;
    const int ei = t->edge_count++;
    SeamEdge& e = t->edges[ei];
    e.px0 = a.fx;
    e.py0 = a.fy;
    e.px1 = b.fx;
    e.py1 = b.fy;
    e.ix0 = a.x;
    e.iy0 = a.y;
    e.ix1 = b.x;
    e.iy1 = b.y;
    e.iw0 = a.iw;
    e.iw1 = b.iw;
    e.cx = cx;
    e.cy = cy;
    e.ilen = ilen;
#if defined(__SSE2__)
    e.idx = es.udx[i];
    e.idy = es.udy[i];
    e.nx = es.nxs[i];
    e.ny = es.nys[i];
    const CellSpan span{(es.columns >> i & 1) != 0, es.sa0[i], es.sa1[i], es.sb0[i], es.sb1[i], es.ss[i], es.sh[i]};
#else
    const float idx = b.x - a.x, idy = b.y - a.y;
    e.idx = idx / ilen;
    e.idy = idy / ilen;
    const float dx = b.fx - a.fx, dy = b.fy - a.fy, len = std::sqrt(dx * dx + dy * dy);
    if (len > 0.000001f) {
      e.nx = dy / len;
      e.ny = -dx / len;
      // Away from the centroid.
      if ((cx - a.fx) * e.nx + (cy - a.fy) * e.ny > 0.0f) {
        e.nx = -e.nx;
        e.ny = -e.ny;
      }
    } else {
      e.nx = e.ny = 0.0f;
    }
    const CellSpan span = cell_span(e);
#endif
    e.key_a = a.key;
    e.key_b = b.key;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const bool short_edge = ilen < 65536.0f;
    t->lines[ei] = SeamLine{e.ix0, e.iy0, e.idx, e.idy, short_edge ? e.ix1 : nan, short_edge ? e.iy1 : nan,
                            a.key, b.key};
    t->marks[ei] = 0;
#if defined(SEAM_CORE_AVX512)
    if ((es.fast >> i & 1u) && t->cell_count + 32 <= SEAM_MAX_CELLS) {
      const bool repeats = !(std::fabs(span.a0) < 4194304.0f && std::fabs(span.a1) < 4194304.0f &&
                             std::fabs(span.b0) < 4194304.0f && std::fabs(span.b1) < 4194304.0f);
      const int edge = ei | (repeats ? SEAM_CELL_REPEATS : 0);
      int n = t->cell_count;
      // Most edges meet two or three bins (four take 11 pixels along the
      // axis): the fourth is linked only when it has cells.
      for (int k = 4 * i; k < 4 * i + 3; ++k) {
        link_run8(t->heads + es.at[k], seam_cells(t) + n, n, es.run[k], edge);
        n += es.run[k];
      }
      if (const int k = 4 * i + 3; es.run[k]) {
        link_run8(t->heads + es.at[k], seam_cells(t) + n, n, es.run[k], edge);
        n += es.run[k];
      }
      t->cell_count = n;
      continue;
    }
#endif
    register_cells(t, ei, span);
  }
}


int snap_triangle(SeamTable* t, const int x[3], const int y[3], const int32_t px[3], const int32_t py[3],
                  const float sz[3], const uint32_t ids[3], float out[3]) {
  ++t->tris;
  out[0] = out[1] = out[2] = 0.0f;
  Vert v[3];
  for (int i = 0; i < 3; ++i) {
    // A depth that is not a finite number makes the triangle not precise:
    // its 1/depth would poison every comparison with the edges it leaves.
    if (!std::isfinite(sz[i])) return 0;
    v[i].x = float(x[i]);
    v[i].y = float(y[i]);
    v[i].fx = float(px[i]) / 65536.0f;
    v[i].fy = float(py[i]) / 65536.0f;
    v[i].iw = 1.0f / sz[i];
    v[i].key = vertex_key(ids[i], px[i], py[i]);
    v[i].far = std::fabs(v[i].fx - v[i].x) > kFarPx || std::fabs(v[i].fy - v[i].y) > kFarPx;
  }
  const float area2 = (v[1].fx - v[0].fx) * (v[2].fy - v[0].fy) - (v[2].fx - v[0].fx) * (v[1].fy - v[0].fy);
  if (!(std::fabs(area2) > 0.0001f)) return 0;
  float ilens[3];
  for (int i = 0; i < 3; ++i) {
    const Vert &a = v[i], &b = v[kNext[i]];
    const float idx = b.x - a.x, idy = b.y - a.y;
    ilens[i] = std::sqrt(idx * idx + idy * idy);
  }
  EdgeSetup setup;
  edge_setup(v, ilens, &setup);

  if (t->edge_count > 0) {
    if (++t->epoch >= SEAM_EPOCH_WRAP) {
      clear_marks(t);
      t->epoch = 1;
    }
    // Edges; the AVX2 gather stores eight at a time past the last listed,
    // the AVX-512 one sixteen from the first.
    int cand[3][SEAM_MAX_CANDIDATES + 16];
    CandMasks masks[3] = {};
#if defined(SEAM_CORE_AVX2)
    BucketWalk walk;
    walk_buckets(t, v, &walk);
    for (int i = 0; i < 3; ++i)
      if (!v[i].far) gather(t, v, i, walk, cand[i], &masks[i]);
#else
    for (int i = 0; i < 3; ++i)
      if (!v[i].far) gather(t, v, i, cand[i], &masks[i]);
#endif

    // Gaps along edges.
    bool overdrawn = false;
    for (int i = 0; i < 3 && !overdrawn; ++i) {
      const int j = kNext[i], k = kPrev[i];
      const Vert &a = v[i], &b = v[j];
      if (a.far || b.far) continue;
      const float fdx = b.fx - a.fx, fdy = b.fy - a.fy, ilen = ilens[i];
      if (ilen < 2.0f || fdx * fdx + fdy * fdy < 0.0001f * 0.0001f) continue;
      for (int pass = 0; pass < 2 && !overdrawn; ++pass) {
        // From a's list the other end is a's next vertex, from b's its previous.
        const int from = pass ? j : i;
        for (uint64_t m = pass ? masks[j].prev : masks[i].next; m; m &= m - 1) {
          const int ei = cand[from][__builtin_ctzll(m)];
          if (pass && listed_in(cand[i], masks[i].next, ei)) continue;
          if (edge_gap(t->edges[ei], a, b, v[k], ilen, &out[i]) == GapResult::overdrawn) {
            overdrawn = true;
            break;
          }
        }
      }
    }

    if (overdrawn) {
      out[0] = out[1] = out[2] = 0.0f;
    } else {
      // T-junctions.
      const float s = area2 > 0.0f ? 1.0f : -1.0f;
      for (int vi = 0; vi < 3; ++vi) {
        const Vert& p = v[vi];
        if (p.far) continue;
        float best = 0.0f, pdx = 0.0f, pdy = 0.0f;
        for (uint64_t m = masks[vi].tj; m; m &= m - 1) {
          // (The gather has already turned away edges with the vertex's key
          // and those it starts or ends.)
          const SeamEdge& e = t->edges[cand[vi][__builtin_ctzll(m)]];
          const float tt = seg_t(e, p.x, p.y), a = tt * e.ilen, b = (1.0f - tt) * e.ilen;
          if (a < -3.0f || b < -3.0f || std::fabs(a) < 1.0f || std::fabs(b) < 1.0f) continue;
          const float d = normal_dist(e, p.fx, p.fy);
          if (!(d > 0.0f && d <= 1.0f && d > best)) continue;
          const Vert &o1 = v[kNext[vi]], &o2 = v[kPrev[vi]];
          const float d1 = normal_dist(e, o1.fx, o1.fy), d2 = normal_dist(e, o2.fx, o2.fy);
          if (d1 < -0.25f || d2 < -0.25f || (d1 < 0.25f && d2 < 0.25f)) continue;
          if (!depth_agrees(e, tt, p.iw)) continue;
          best = d;
          pdx = -e.nx;
          pdy = -e.ny;
        }
        if (best <= 0.0f) continue;
        // The two edges meeting at the vertex: (vi-1 -> vi) and (vi -> vi+1).
        const int edges[2] = {kPrev[vi], vi};
        for (int ek : edges) {
          const Vert &a = v[ek], &b = v[kNext[ek]];
          float nx, ny;
          outward_normal(a.fx, a.fy, b.fx, b.fy, s, &nx, &ny);
          const float push = std::min((nx * pdx + ny * pdy) * best, 1.0f);
          if (push > out[ek]) out[ek] = push;
        }
      }
    }
  }

  register_edges(t, v, ilens, setup);
  const int n = (out[0] > 0.0f) + (out[1] > 0.0f) + (out[2] > 0.0f);
  if (n > 0) {
    ++t->snapped_tris;
    t->snapped_edges += uint64_t(n);
  }
  return n;
}

