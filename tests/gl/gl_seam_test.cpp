// PGXP seam snapping without a GL context: the edge table on synthetic
// precise positions fed through the renderer's side-channel slots, the
// widening and seam-fill geometry, re-interpolation against a CPU model of
// what GL interpolates, and the batching of widened and seam-fill vertices.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/plat_time.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_seam_snap.h"
#include "render/gl/gl_settings.h"
#include "tests/gl/seam_mesh.h"

// This binary's global operator new counts, so a snapping path that
// allocates shows up.
static std::atomic<long> g_allocations{0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-declarations"
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// The triangle log's path is read once, at the first triangle: set it
// before any test draws. Its trigger file exists only inside the log test.
const std::filesystem::path kLogDir =
    std::filesystem::temp_directory_path() / ("kelvane_trilog_" + std::to_string(::getpid()));
const std::string kLogPath = [] {
  const std::string p = (kLogDir / "tris.txt").string();
  ::setenv("PSX_PGXP_TRI_LOG", p.c_str(), 1);
  return p;
}();

struct P {
  int x, y;        // integer position
  float fx, fy;    // precise position
};

// A triangle for the measure: integer and precise positions, one depth.
struct Tri {
  P v[3];
  float sz[3];
};

Tri tri(P a, P b, P c, float z = 2000.0f) { return Tri{{a, b, c}, {z, z, z}}; }
P at(int x, int y) { return P{x, y, float(x), float(y)}; }
P off(int x, int y, float dx, float dy) { return P{x, y, float(x) + dx, float(y) + dy}; }

// Feeds the triangle through the side channel and measures it.
int measure(const Tri& t) {
  int x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = t.v[i].x;
    y[i] = t.v[i].y;
    s_pc_x[i] = t.v[i].fx;
    s_pc_y[i] = t.v[i].fy;
    s_pz[i] = t.sz[i];
  }
  s_pc_valid = s_pz_valid = 1;
  return seam_snap_measure(x, y);
}

class SeamSnap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(seam_table_get(), nullptr);
    seam_table_reset(s_snap);
    s_snap->tris = s_snap->snapped_tris = s_snap->snapped_edges = 0;
    s_snap_force = 1;
    s_snap_suspend = 0;
    s_pgxp_seam = 1;    // fine: 1 px over the scale
    s_out_scale = 4;    // width 0.25
  }
};

// A: above the edge y = 20 from x = 10 to 40, its precise positions exact.
const Tri kA = tri(at(10, 20), at(40, 20), at(25, 5));

struct GapCase {
  const char* name;
  std::vector<Tri> before;
  Tri b;
  int scale, seam;
  float push0;  // expected push of edge 0 -> 1 (0: none)
};

TEST_F(SeamSnap, GapsAlongAnEdgeFollowTheirLimits) {
  // B below A sharing its edge (reversed), the shared ends moved by the gap.
  auto below = [](float g0, float g1, float z = 2000.0f) {
    return Tri{{off(40, 20, 0, g0), off(10, 20, 0, g1), at(25, 35)}, {z, z, z}};
  };
  // C beside B's edge from (40, 20) to (25, 8), on the far side from A.
  const Tri kC = tri(at(40, 20), at(25, 8), at(45, 5));
  const std::vector<GapCase> cases = {
      {"shared keys never snap", {kA}, tri(at(40, 20), at(10, 20), at(25, 35)), 4, 1, 0.0f},
      {"0.3 far-side gap over a 0.25 width", {kA}, below(0.3f, 0.3f), 4, 1, 0.3f},
      {"0.3 gap under a 0.5 width: widening only", {kA}, below(0.3f, 0.3f), 4, 2, 0.0f},
      {"gap over 1 px", {kA}, below(1.2f, 1.2f), 4, 1, 0.0f},
      {"directions 2 degrees apart", {kA}, below(0.52f, -0.52f), 4, 1, 0.52f},
      {"directions 3.5 degrees apart", {kA}, below(0.92f, -0.92f), 4, 1, 0.0f},
      {"no overlap", {kA}, tri(off(5, 20, 0, 0.3f), off(3, 20, 0, 0.3f), at(4, 30)), 4, 1, 0.0f},
      {"depth 10% off", {kA}, below(0.3f, 0.3f, 2200.0f), 4, 1, 0.3f},
      {"depth 15% off", {kA}, below(0.3f, 0.3f, 2300.0f), 4, 1, 0.0f},
      {"a far end takes no part", {kA}, tri(off(40, 20, 0, 1.6f), off(10, 20, 0, 0.3f), at(25, 35)), 4, 1, 0.0f},
      {"scale 1: width 0 keeps a 0.1 push", {kA}, below(0.1f, 0.1f), 1, 1, 0.1f},
      {"scale 4: a 0.1 push is widening's", {kA}, below(0.1f, 0.1f), 4, 1, 0.0f},
      // B over A on A's side, 0.1 into it: drawn over existing geometry, so
      // not even the gap against C is pushed.
      {"over-drawn", {kC, kA}, tri(off(10, 20, 0, -0.1f), off(40, 20, 0, -0.1f), off(25, 8, -0.6f, 0)), 4, 1, 0.0f},
  };
  for (const GapCase& c : cases) {
    seam_table_reset(s_snap);
    s_out_scale = c.scale;
    s_pgxp_seam = c.seam;
    for (const Tri& t : c.before) EXPECT_EQ(measure(t), 0) << c.name;
    const int n = measure(c.b);
    EXPECT_NEAR(s_snap_e[0], c.push0, 0.002f) << c.name;
    EXPECT_EQ(n, (s_snap_e[0] > 0) + (s_snap_e[1] > 0) + (s_snap_e[2] > 0)) << c.name;
    for (float e : s_snap_e) EXPECT_FALSE(std::isnan(e)) << c.name;
  }
}

// The table's bins share buckets every 512 pixels each way: an edge that
// far off lies in the same bucket, on the same line for a mesh's long
// rows, and must still act only where it is.
TEST_F(SeamSnap, EdgesABucketWrapApartLeaveEachOtherAlone) {
  auto shift = [](const Tri& t, int dx, int dy) {
    Tri s = t;
    for (P& p : s.v) p = P{p.x + dx, p.y + dy, p.fx + float(dx), p.fy + float(dy)};
    return s;
  };
  struct Pair {
    const char* name;
    Tri a, b;  // b's edge 0 -> 1 runs along a's with a 0.3 gap
  };
  const Pair pairs[] = {
      {"along x", kA, Tri{{off(40, 20, 0, 0.3f), off(10, 20, 0, 0.3f), at(25, 35)}, {2000, 2000, 2000}}},
      {"along y", tri(at(20, 10), at(20, 40), at(5, 25)),
       Tri{{off(20, 40, 0.3f, 0), off(20, 10, 0.3f, 0), at(35, 25)}, {2000, 2000, 2000}}},
  };
  const int shifts[][2] = {{512, 0}, {0, 512}, {-512, 0}, {512, -512}, {1024, 0}};
  for (const Pair& pr : pairs)
    for (const auto& d : shifts) {
      const std::string name = std::string(pr.name) + " shifted " + std::to_string(d[0]) + "," + std::to_string(d[1]);
      // Only the unshifted edge exists: the shifted triangle finds nothing.
      seam_table_reset(s_snap);
      measure(pr.a);
      EXPECT_EQ(measure(shift(pr.b, d[0], d[1])), 0) << name;
      for (float e : s_snap_e) EXPECT_EQ(e, 0.0f) << name;
      // Both places drawn: the shifted pair closes its gap as the original does.
      measure(shift(pr.a, d[0], d[1]));
      EXPECT_EQ(measure(shift(pr.b, d[0], d[1])), 1) << name;
      EXPECT_NEAR(s_snap_e[0], 0.3f, 0.002f) << name;
      // And a T-junction on the aliased line is not one.
      seam_table_reset(s_snap);
      measure(pr.a);
      const Tri apex = pr.a.v[2].x == 25 ? tri(off(25, 20, 0, 0.9f), at(35, 30), at(15, 30))
                                         : tri(off(20, 25, 0.9f, 0), at(30, 35), at(30, 15));
      EXPECT_EQ(measure(shift(apex, d[0], d[1])), 0) << name;
    }
}

TEST_F(SeamSnap, TheOverDrawnCaseAloneStopsAPushThatWouldHold) {
  // Without A, B's edge against C is pushed: the case above is the rule's.
  measure(tri(at(40, 20), at(25, 8), at(45, 5)));
  measure(tri(off(10, 20, 0, -0.1f), off(40, 20, 0, -0.1f), off(25, 8, -0.6f, 0)));
  EXPECT_GT(s_snap_e[1], 0.25f);
  EXPECT_EQ(s_snap->snapped_tris, 1u);
}

TEST_F(SeamSnap, FarVerticesRegisterNoEdges) {
  measure(tri(off(40, 20, 0, 1.6f), at(10, 20), at(25, 35)));
  EXPECT_EQ(s_snap->edge_count, 1) << "only the edge without the far vertex";
  measure(tri(at(40, 20), at(10, 20), at(25, 35)));
  EXPECT_EQ(s_snap->edge_count, 4);
}

TEST_F(SeamSnap, TJunctionsPushTheTwoEdgesAtTheVertex) {
  measure(kA);
  // B's apex touches A's edge in its middle, 0.9 px short of it.
  const int n = measure(tri(off(25, 20, 0, 0.9f), at(35, 30), at(15, 30)));
  EXPECT_EQ(n, 2);
  // (outward normal of the precise edge) . (0, -1) x the gap.
  const float expect = 0.9f * 10.0f / std::hypot(10.0f, 9.1f);
  EXPECT_NEAR(s_snap_e[0], expect, 0.002f);
  EXPECT_NEAR(s_snap_e[2], expect, 0.002f);
  EXPECT_EQ(s_snap_e[1], 0.0f);
  EXPECT_EQ(s_snap->snapped_edges, 2u);

  // A vertex at the end of the earlier edge is no T-junction.
  seam_table_reset(s_snap);
  measure(kA);
  EXPECT_EQ(measure(tri(off(40, 20, 0.0f, 0.9f), at(50, 30), at(30, 30))), 0);
}

TEST_F(SeamSnap, TheEpochWrapClearsMarks) {
  // A short edge, and one over 64 bins (two of its cells share buckets, so
  // a walk checks its mark).
  const Tri cases[][2] = {
      {kA, tri(off(40, 20, 0, 0.3f), off(10, 20, 0, 0.3f), at(25, 35))},
      {tri(at(10, 20), at(610, 20), at(300, 5)), tri(off(610, 20, 0, 0.3f), off(10, 20, 0, 0.3f), at(300, 35))}};
  for (const auto& c : cases) {
    seam_table_reset(s_snap);
    measure(c[0]);
    // Marks that would read as "already found by every vertex" right after
    // the wrap, unless the wrap clears them.
    s_snap->epoch = SEAM_EPOCH_WRAP - 1;
    for (uint32_t& m : s_snap->marks) m = 8u | 7u;
    EXPECT_EQ(measure(c[1]), 1);
    EXPECT_EQ(s_snap->epoch, 1u);
    EXPECT_NEAR(s_snap_e[0], 0.3f, 0.002f);
  }
}

TEST_F(SeamSnap, ATableNearCapacityStartsOver) {
  struct Case {
    int edges, cells;
    bool fresh;
  };
  const Case cases[] = {{SEAM_RESET_EDGES, 100, false},
                        {SEAM_RESET_EDGES + 1, 100, true},
                        {100, SEAM_RESET_CELLS, false},
                        {100, SEAM_RESET_CELLS + 1, true}};
  for (const Case& c : cases) {
    seam_table_reset(s_snap);
    s_snap->edge_count = c.edges;
    s_snap->cell_count = c.cells;
    measure(kA);
    EXPECT_EQ(s_snap->edge_count, c.fresh ? 3 : c.edges + 3) << c.edges << " " << c.cells;
  }
  // A full table registers nothing more and still answers.
  int x[3] = {10, 40, 25}, y[3] = {20, 20, 5};
  int32_t px[3], py[3];
  for (int i = 0; i < 3; ++i) px[i] = x[i] << 16, py[i] = y[i] << 16;
  const float sz[3] = {2000, 2000, 2000};
  const uint32_t ids[3] = {0, 0, 0};
  float out[3];
  s_snap->edge_count = SEAM_MAX_EDGES;
  s_snap->cell_count = SEAM_MAX_CELLS - 2;
  pgxp_snap_triangle(s_snap, x, y, px, py, sz, ids, out);
  EXPECT_EQ(s_snap->edge_count, SEAM_MAX_EDGES);
  s_snap->edge_count = 10;
  pgxp_snap_triangle(s_snap, x, y, px, py, sz, ids, out);
  EXPECT_EQ(s_snap->edge_count, 13);
  EXPECT_EQ(s_snap->cell_count, SEAM_MAX_CELLS);
}

TEST_F(SeamSnap, BadTrianglesAreNeitherSnappedNorRegistered) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  measure(kA);
  const int edges = s_snap->edge_count;
  struct Case {
    const char* name;
    Tri t;
    int depth_mode;
  };
  const Case cases[] = {
      {"collinear", tri(off(40, 20, 0, 0.3f), off(10, 20, 0, 0.3f), off(25, 20, 0, 0.3f)), 1},
      {"NaN position", tri(off(40, 20, 0, nan), off(10, 20, 0, 0.3f), at(25, 35)), 0},
      {"infinite position", tri(off(40, 20, inf, 0), off(10, 20, 0, 0.3f), at(25, 35)), 0},
      {"infinite depth", Tri{{off(40, 20, 0, 0.3f), off(10, 20, 0, 0.3f), at(25, 35)}, {2000, inf, 2000}}, 0},
  };
  s_pgxp_depth = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(measure(c.t), 0) << c.name;
    EXPECT_EQ(s_snap->edge_count, edges) << c.name;
    for (float e : s_snap_e) EXPECT_EQ(e, 0.0f) << c.name;
    // Not precise: drawn as the console would, so never widened either.
    EXPECT_EQ(pgxp_tri_depth_mode(-1), c.depth_mode) << c.name;
  }
  EXPECT_EQ(s_snap->snapped_tris, 0u);
  s_pgxp_depth = 0;
  // The depth side channel takes no infinite or NaN depth as valid, so no
  // vertex code is made from one.
  glb_set_depth_triangle(1, 2000.0f, inf, 2000.0f);
  EXPECT_EQ(s_pz_valid, 0);
  glb_set_depth_triangle(1, nan, 2000.0f, 2000.0f);
  EXPECT_EQ(s_pz_valid, 0);
  glb_set_depth_triangle(1, 2000.0f, 2000.0f, 2000.0f);
  EXPECT_EQ(s_pz_valid, 1);
}

TEST_F(SeamSnap, SwitchesAndSuspension) {
  measure(kA);
  const Tri b = tri(off(40, 20, 0, 0.3f), off(10, 20, 0, 0.3f), at(25, 35));
  s_snap_suspend = 1;
  EXPECT_EQ(measure(b), 0);
  EXPECT_EQ(gl_renderer_seam_snap_active(), 0);
  s_snap_suspend = 0;
  gl_renderer_set_seam_snap(0);
  EXPECT_EQ(measure(b), 0);
  EXPECT_EQ(gl_renderer_seam_snap_active(), 0);
  gl_renderer_set_seam_snap(5);
  EXPECT_EQ(s_snap_force, 1);
  EXPECT_EQ(gl_renderer_seam_snap_active(), 1);
  EXPECT_EQ(measure(b), 1);
  // Following the environment (unset: on) with the seam mode.
  gl_renderer_set_seam_snap(-3);
  EXPECT_EQ(s_snap_force, -1);
  s_pgxp_seam = 0;
  EXPECT_EQ(gl_renderer_seam_snap_active(), 0);
  s_pgxp_seam = 2;
  EXPECT_EQ(gl_renderer_seam_snap_active(), 1);

  uint64_t tris = 0, snapped = 0, edges = 0, strips = 7;
  s_snap_strip_tris = 4;
  gl_renderer_seam_snap_stats(&tris, &snapped, &edges, &strips);
  EXPECT_EQ(tris, s_snap->tris);
  EXPECT_EQ(snapped, 1u);
  EXPECT_EQ(edges, 1u);
  EXPECT_EQ(strips, 4u);
  gl_renderer_seam_snap_stats(nullptr, nullptr, nullptr, nullptr);
  s_snap_strip_tris = 0;
}

TEST_F(SeamSnap, AJitteredFrameAllocatesNothingAndKeepsItsCountersConsistent) {
  const std::vector<SeamMeshTri> frame = seam_mesh(SeamMesh{71, 150.0, 10.0, 5.0, 0.30}, 0.3, 7);
  ASSERT_GE(frame.size(), 10000u);
  const long before = g_allocations.load();
  uint64_t pushes = 0;
  // Thirty frames without a presentation overflow the table: it starts over.
  for (int pass = 0; pass < 30; ++pass)
    for (const SeamMeshTri& t : frame) {
      for (int i = 0; i < 3; ++i) {
        s_pc_x[i] = float(t.px[i]) / 65536.0f;
        s_pc_y[i] = float(t.py[i]) / 65536.0f;
        s_pz[i] = t.sz[i];
      }
      s_pc_valid = s_pz_valid = 1;
      pushes += uint64_t(seam_snap_measure(t.ix, t.iy));
      float xs[3] = {s_pc_x[0], s_pc_x[1], s_pc_x[2]}, ys[3] = {s_pc_y[0], s_pc_y[1], s_pc_y[2]}, bary[9], ox[27], oy[27];
      snap_strip_tris(xs, ys, ox, oy);
      seam_expand(xs, ys, pgxp_seam_width(), bary);
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::isfinite(xs[i]) && std::isfinite(ys[i]) && std::isfinite(s_snap_e[i]));
      ASSERT_LE(s_snap->edge_count, SEAM_MAX_EDGES);
      ASSERT_LE(s_snap->cell_count, SEAM_MAX_CELLS);
    }
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_EQ(s_snap->tris, 30 * frame.size());
  EXPECT_GT(s_snap->snapped_tris, 0u);
  EXPECT_LE(s_snap->snapped_edges, 3 * s_snap->snapped_tris);
  EXPECT_GE(s_snap->snapped_edges, pushes) << "pushes the widening covers are dropped after counting";
}

// The time is summed in counter cycles and turned into microseconds when
// asked for: what a frame adds lies between nothing and the frame's own
// wall time.
TEST_F(SeamSnap, SnappingTimeIsCountedInWallTime) {
  const std::vector<SeamMeshTri> frame = seam_mesh(SeamMesh{71, 150.0, 10.0, 5.0, 0.30}, 0.3, 7);
  measure(kA);  // the counter's first reading, as after any earlier frame
  const uint64_t us0 = gl_renderer_seam_snap_us(), t0 = plat_mono_ns();
  for (const SeamMeshTri& t : frame) {
    for (int i = 0; i < 3; ++i) {
      s_pc_x[i] = float(t.px[i]) / 65536.0f;
      s_pc_y[i] = float(t.py[i]) / 65536.0f;
      s_pz[i] = t.sz[i];
    }
    s_pc_valid = s_pz_valid = 1;
    seam_snap_measure(t.ix, t.iy);
  }
  const uint64_t wall_us = (plat_mono_ns() - t0) / 1000, us = gl_renderer_seam_snap_us() - us0;
  EXPECT_GT(us, 0u);
  // The cycle rate is measured over the run so far: a little slack for it.
  EXPECT_LE(us, wall_us + wall_us / 4 + 100) << "wall " << wall_us << " us";
}

// Triangles in a spread the mesh does not give: random places and sizes
// (one in ten 600 px across), shared x or y (axis-aligned edges), a third
// of the vertices on their integer positions, and every third triangle
// followed by a neighbour along its first edge reversed.
std::vector<SeamMeshTri> scattered_tris() {
  std::vector<SeamMeshTri> f;
  uint32_t s = 12345;
  auto rnd = [&]() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  for (int i = 0; i < 20000; ++i) {
    SeamMeshTri t{};
    const int cx = int(rnd() % 1400) - 200, cy = int(rnd() % 800) - 100;
    const int sc = (rnd() % 10 == 0) ? 600 : 20;
    for (int k = 0; k < 3; ++k) {
      t.ix[k] = cx + int(rnd() % sc) - sc / 2;
      t.iy[k] = cy + int(rnd() % sc) - sc / 2;
      if (rnd() % 4 == 0) t.iy[k] = t.iy[0];
      if (rnd() % 5 == 0) t.ix[k] = t.ix[0];
      t.px[k] = t.ix[k] * 65536 + int(rnd() % 131072) - 65536;
      t.py[k] = t.iy[k] * 65536 + int(rnd() % 131072) - 65536;
      if (rnd() % 3 == 0) {
        t.px[k] = t.ix[k] * 65536;
        t.py[k] = t.iy[k] * 65536;
      }
      t.sz[k] = 2000.0f + float(rnd() % 300);
    }
    f.push_back(t);
    if (rnd() % 3 == 0 && f.size() > 2) {
      SeamMeshTri u = f[f.size() - 2];
      std::swap(u.ix[0], u.ix[1]);
      std::swap(u.iy[0], u.iy[1]);
      std::swap(u.px[0], u.px[1]);
      std::swap(u.py[0], u.py[1]);
      u.py[2] += 99999;
      f.push_back(u);
    }
  }
  return f;
}

// A triangle from three points, a third of its vertices on their integer
// positions and the others up to `jitter` off.
SeamMeshTri jittered_tri(const double (&p)[3][2], double jitter, uint32_t* s) {
  auto rnd = [s]() {
    *s = *s * 1664525u + 1013904223u;
    return *s >> 8;
  };
  SeamMeshTri t{};
  for (int k = 0; k < 3; ++k) {
    t.ix[k] = int(std::lround(p[k][0]));
    t.iy[k] = int(std::lround(p[k][1]));
    double x = p[k][0], y = p[k][1];
    if (rnd() % 3 == 0) {
      x = t.ix[k];
      y = t.iy[k];
    } else {
      x += jitter * (double(rnd() % 4096) / 2047.5 - 1.0);
      y += jitter * (double(rnd() % 4096) / 2047.5 - 1.0);
    }
    t.px[k] = int(std::lround(x * 65536.0));
    t.py[k] = int(std::lround(y * 65536.0));
    t.sz[k] = 3000.0f + float(rnd() % 64);
  }
  return t;
}

// Whole cells beside cells cut in four, as a chequerboard: every vertex in
// the middle of a whole cell's edge is a T-junction.
std::vector<SeamMeshTri> tjunction_tris() {
  std::vector<SeamMeshTri> f;
  uint32_t s = 777;
  auto cell = [&](double x, double y, double w) {
    const double a[3][2] = {{x, y}, {x + w, y}, {x, y + w}}, b[3][2] = {{x + w, y}, {x + w, y + w}, {x, y + w}};
    f.push_back(jittered_tri(a, 0.3, &s));
    f.push_back(jittered_tri(b, 0.3, &s));
  };
  for (int j = 0; j < 30; ++j)
    for (int i = 0; i < 30; ++i) {
      const double x = 20 + 12 * i, y = 20 + 12 * j;
      if ((i + j) & 1) {
        cell(x, y, 12);
      } else {
        for (int q = 0; q < 4; ++q) cell(x + 6 * (q & 1), y + 6 * (q >> 1), 6);
      }
    }
  return f;
}

// Thin triangles around a few centres, each fan drawn twice with the
// winding turned: the centres gather far more than the candidate cap.
std::vector<SeamMeshTri> fan_tris() {
  std::vector<SeamMeshTri> f;
  uint32_t s = 4242;
  const struct {
    double x, y;
    int n;
    double r;
  } fans[] = {{200.5, 100, 90, 30}, {300, 300, 200, 80}, {700, 20, 64, 300}};
  for (const auto& fan : fans)
    for (int turn = 0; turn < 2; ++turn)
      for (int i = 0; i < fan.n; ++i) {
        const double a0 = 2 * M_PI * i / fan.n, a1 = 2 * M_PI * (i + 1) / fan.n;
        const double p0[2] = {fan.x + fan.r * std::cos(a0), fan.y + fan.r * std::sin(a0)};
        const double p1[2] = {fan.x + fan.r * std::cos(a1), fan.y + fan.r * std::sin(a1)};
        const double t[3][2] = {{fan.x, fan.y}, {turn ? p1[0] : p0[0], turn ? p1[1] : p0[1]},
                                {turn ? p0[0] : p1[0], turn ? p0[1] : p1[1]}};
        f.push_back(jittered_tri(t, 0.25, &s));
      }
  return f;
}

// Triangles thousands of pixels across: a triangle's cells pass the
// table's size part way through its edges, and the rest are dropped.
std::vector<SeamMeshTri> filling_tris() {
  std::vector<SeamMeshTri> f;
  uint32_t s = 99;
  for (int i = 0; i < 120; ++i) {
    const double o = 37.0 * i;
    const double t[3][2] = {{-3000 + o, -2500}, {3000 - o, 2600}, {2900, -2400 + o}};
    f.push_back(jittered_tri(t, 0.4, &s));
    const double u[3][2] = {{3000 - o, 2600}, {-3000 + o, -2500}, {-2900, 2500 - o}};
    f.push_back(jittered_tri(u, 0.4, &s));
  }
  return f;
}

// The pushes, edge and cell counts of whole frames, pinned bit for bit:
// the table's index may be reorganised for speed, never its results.
TEST(SeamSnapFrames, PushesAndCountsStayBitForBit) {
  auto meshes = [](std::initializer_list<std::pair<SeamMesh, std::pair<double, uint32_t>>> parts) {
    std::vector<SeamMeshTri> f;
    for (const auto& p : parts) {
      const std::vector<SeamMeshTri> m = seam_mesh(p.first, p.second.first, p.second.second);
      f.insert(f.end(), m.begin(), m.end());
    }
    return f;
  };
  std::vector<SeamMeshTri> overlapping, stacked;
  for (int k = 0; k < 6; ++k) {
    const std::vector<SeamMeshTri> m = seam_mesh(SeamMesh{60, 20.0 + k, 10.0, 17.0, 0.05 * k}, 0.5, 11u + uint32_t(k));
    overlapping.insert(overlapping.end(), m.begin(), m.end());
  }
  for (int k = 0; k < 12; ++k) {
    const std::vector<SeamMeshTri> m = seam_mesh(SeamMesh{20, 60.0, 40.0, 9.0, 0.2}, 0.4, 40u + uint32_t(k));
    stacked.insert(stacked.end(), m.begin(), m.end());
  }
  const SeamMesh neg{40, -300.0, -200.0, 7.0, 1.1}, wide{30, 1000.0, 900.0, 40.0, 0.7};
  struct Case {
    const char* name;
    std::vector<SeamMeshTri> tris;
    uint64_t hash;
  };
  const Case cases[] = {
      {"the bench's jittered frame (the table starts over in it)",
       seam_mesh(SeamMesh{71, 150.0, 10.0, 5.0, 0.30}, 0.3, 7), 0x1ed5c21f36dd8565ull},
      {"negative coordinates, three passes", meshes({{neg, {0.8, 3}}, {neg, {0.8, 4}}, {neg, {0.0, 5}}}),
       0xd85a980ec5bfc34aull},
      {"six overlapping meshes, nine fresh tables", overlapping, 0x07f7ea63116c40b2ull},
      {"long edges far off the screen", meshes({{wide, {0.3, 9}}, {wide, {0.3, 10}}}), 0x4f704aa4cae20e83ull},
      {"scattered and degenerate triangles", scattered_tris(), 0xdc20262c3bf0627aull},
      {"twelve copies: vertices past the candidate cap", stacked, 0x2b39b2ec60578e20ull},
      {"whole cells beside quartered ones: T-junctions", tjunction_tris(), 0x5078f81b1a451a45ull},
      {"fans: centres far past the candidate cap", fan_tris(), 0x154c8bd57c6bd4ffull},
      {"huge triangles: the table fills part way through an edge", filling_tris(), 0x37a0064d607861b7ull},
  };
  SeamTable* t = static_cast<SeamTable*>(std::calloc(1, sizeof(SeamTable)));
  ASSERT_NE(t, nullptr);
  const uint32_t ids[3] = {0, 0, 0};
  // Each build of the core, and the one the renderer picks.
  std::vector<std::pair<const char*, SeamSnapFn>> builds = {{"picked", pgxp_snap_triangle},
                                                            {"baseline", pgxp_snap_triangle_base}};
  if (__builtin_cpu_supports("avx2")) builds.push_back({"AVX2", pgxp_snap_triangle_avx2});
  if (seam_snap_avx512_ok()) builds.push_back({"AVX-512", pgxp_snap_triangle_avx512});
  for (const auto& [build, snap] : builds)
    for (const Case& c : cases) {
      seam_table_reset(t);
      t->epoch = 0;
      uint64_t h = 1469598103934665603ull;
      for (const SeamMeshTri& tr : c.tris) {
        // As the measure does before each triangle.
        if (t->edge_count > SEAM_RESET_EDGES || t->cell_count > SEAM_RESET_CELLS) seam_table_reset(t);
        float out[3];
        const int n = snap(t, tr.ix, tr.iy, tr.px, tr.py, tr.sz, ids, out);
        uint32_t bits[3];
        std::memcpy(bits, out, sizeof bits);
        for (uint32_t w : {bits[0], bits[1], bits[2], uint32_t(n), uint32_t(t->edge_count), uint32_t(t->cell_count)}) {
          h ^= w;
          h *= 1099511628211ull;
        }
      }
      EXPECT_EQ(h, c.hash) << build << ", " << c.name << std::hex << ": 0x" << h;
    }
  std::free(t);
}

// ---- geometry and re-interpolation ----------------------------------------------------------------

// Distance from point p to the line through a and b.
double line_distance(double ax, double ay, double bx, double by, double px, double py) {
  return std::fabs((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / std::hypot(bx - ax, by - ay);
}

TEST(SeamGeometry, WideningMovesEveryEdgeOutByTheWidth) {
  struct Case {
    float xs[3], ys[3];
    bool sharp;
  };
  const Case cases[] = {
      {{0, 40, 10}, {0, 0, 30}, false},
      {{0, 10, 40}, {0, 30, 0}, false},  // the other winding
      {{0, 100, 0}, {0, 2, 4}, true},    // a sliver: its apex is limited
  };
  for (const Case& c : cases) {
    float xs[3] = {c.xs[0], c.xs[1], c.xs[2]}, ys[3] = {c.ys[0], c.ys[1], c.ys[2]}, bary[9];
    const float w = 0.25f;
    ASSERT_EQ(seam_expand(xs, ys, w, bary), 1);
    double cx = (c.xs[0] + c.xs[1] + c.xs[2]) / 3.0, cy = (c.ys[0] + c.ys[1] + c.ys[2]) / 3.0;
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3;
      const double moved = std::hypot(xs[i] - c.xs[i], ys[i] - c.ys[i]);
      EXPECT_LE(moved, (c.sharp ? 2.0 : 2.9) * w + 1e-4) << i;
      // Outward: farther from the centroid.
      EXPECT_GT(std::hypot(xs[i] - cx, ys[i] - cy), std::hypot(c.xs[i] - cx, c.ys[i] - cy));
      if (!c.sharp) {
        EXPECT_NEAR(line_distance(c.xs[i], c.ys[i], c.xs[j], c.ys[j], xs[i], ys[i]), w, 1e-3);
        EXPECT_NEAR(line_distance(c.xs[i], c.ys[i], c.xs[j], c.ys[j], xs[j], ys[j]), w, 1e-3);
      }
    }
    if (c.sharp) EXPECT_NEAR(std::hypot(xs[1] - c.xs[1], ys[1] - c.ys[1]), 2.0 * w, 1e-3);
  }
  // Degenerate triangles and no width are left alone.
  float xs[3] = {0, 10, 20}, ys[3] = {0, 10, 20}, bary[9];
  EXPECT_EQ(seam_expand(xs, ys, 0.5f, bary), 0);
  EXPECT_EQ(xs[2], 20.0f);
  float xt[3] = {0, 1e-6f, 20}, yt[3] = {0, 0, 20};
  EXPECT_EQ(seam_expand(xt, yt, 0.5f, bary), 0);
  float xu[3] = {0, 40, 10}, yu[3] = {0, 0, 30};
  EXPECT_EQ(seam_expand(xu, yu, 0.0f, bary), 0);
}

// What GL interpolates over the unmoved triangle at a point: barycentric
// weights solved directly, perspective-correct values with weights q.
struct Field {
  double xs[3], ys[3];
  double val[3], q[3], sz[3];
  void weights(double px, double py, double b[3]) const {
    const double det = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0]);
    b[1] = ((px - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (py - ys[0])) / det;
    b[2] = ((xs[1] - xs[0]) * (py - ys[0]) - (px - xs[0]) * (ys[1] - ys[0])) / det;
    b[0] = 1.0 - b[1] - b[2];
  }
  double linear(double px, double py) const {
    double b[3];
    weights(px, py, b);
    return b[0] * val[0] + b[1] * val[1] + b[2] * val[2];
  }
  double perspective(double px, double py) const {
    double b[3];
    weights(px, py, b);
    const double den = b[0] * q[0] + b[1] * q[1] + b[2] * q[2];
    return (b[0] * q[0] * val[0] + b[1] * q[1] * val[1] + b[2] * q[2] * val[2]) / den;
  }
  double qat(double px, double py) const {
    double b[3];
    weights(px, py, b);
    return b[0] * q[0] + b[1] * q[1] + b[2] * q[2];
  }
  double depth(double px, double py) const {
    double b[3];
    weights(px, py, b);
    return 1.0 / (b[0] / sz[0] + b[1] / sz[1] + b[2] / sz[2]);
  }
};

TEST(SeamGeometry, ReInterpolatedAttributesAreTheUnmovedTrianglesValues) {
  const Field f{{10, 50, 20}, {10, 14, 60}, {0.1, 0.9, 0.5}, {1.0 / 1200, 1.0 / 3000, 1.0 / 1800}, {1200, 3000, 1800}};
  float xs[3], ys[3], bary[9];
  for (int i = 0; i < 3; ++i) xs[i] = float(f.xs[i]), ys[i] = float(f.ys[i]);
  ASSERT_EQ(seam_expand(xs, ys, 0.5f, bary), 1);

  float col[9];  // three channels per vertex: the value, its double, a constant
  for (int i = 0; i < 3; ++i) col[3 * i] = float(f.val[i]), col[3 * i + 1] = float(2 * f.val[i]), col[3 * i + 2] = 0.25f;
  float persp[9];
  std::copy(col, col + 9, persp);
  const float qw[3] = {float(f.q[0]), float(f.q[1]), float(f.q[2])};
  seam_attr(bary, col, 3, nullptr);
  seam_attr(bary, persp, 3, qw);
  GlTexVertex tv[3] = {};
  for (int i = 0; i < 3; ++i) tv[i].u = float(100 * f.val[i]), tv[i].v = float(50 * f.val[i]);
  seam_attr(bary, tv, qw);
  float q[3] = {qw[0], qw[1], qw[2]}, sz[3] = {1200, 3000, 1800};
  seam_q(bary, q);
  seam_sz(bary, sz);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(col[3 * k], f.linear(xs[k], ys[k]), 1e-4) << k;
    EXPECT_NEAR(col[3 * k + 1], 2 * f.linear(xs[k], ys[k]), 1e-4) << k;
    EXPECT_NEAR(col[3 * k + 2], 0.25, 1e-5) << k;
    EXPECT_NEAR(persp[3 * k], f.perspective(xs[k], ys[k]), 1e-4) << k;
    EXPECT_NEAR(tv[k].u, 100 * f.perspective(xs[k], ys[k]), 1e-2) << k;
    EXPECT_NEAR(tv[k].v, 50 * f.perspective(xs[k], ys[k]), 1e-2) << k;
    EXPECT_NEAR(q[k], f.qat(xs[k], ys[k]), 1e-8) << k;
    EXPECT_NEAR(sz[k], f.depth(xs[k], ys[k]), 0.05) << k;
  }
  // Depths stay in the 16-bit range when they started there.
  const float far_out[9] = {-40, 20, 21, 0, 1, 0, 0, 0, 1};
  float zs[3] = {100, 65535, 65535};
  seam_sz(far_out, zs);
  EXPECT_GE(zs[0], 1.0f);
  EXPECT_LE(zs[0], 65535.0f);
}

TEST(SeamGeometry, SeamFillCoversEachPushedBandAndItsCorners) {
  const float xs[3] = {0, 40, 10}, ys[3] = {0, 0, 30};
  struct Case {
    float e[3];
    int tris;
  };
  const Case cases[] = {{{0, 0, 0}, 0}, {{0.6f, 0, 0}, 2}, {{0.6f, 0.4f, 0}, 5}, {{0.6f, 0.4f, 0.8f}, 9}};
  for (const Case& c : cases) {
    float ox[27], oy[27];
    const int n = snap_strip_tris_e(xs, ys, c.e, ox, oy);
    ASSERT_EQ(n, c.tris);
    double area = 0;
    for (int t = 0; t < n; ++t)
      area += std::fabs((ox[3 * t + 1] - ox[3 * t]) * (oy[3 * t + 2] - oy[3 * t]) -
                        (ox[3 * t + 2] - ox[3 * t]) * (oy[3 * t + 1] - oy[3 * t])) /
              2;
    double bands = 0;
    for (int k = 0; k < 3; ++k) bands += c.e[k] * std::hypot(xs[(k + 1) % 3] - xs[k], ys[(k + 1) % 3] - ys[k]);
    EXPECT_GE(area, bands - 1e-3) << n;
    EXPECT_LT(area, bands + 1.0) << n;  // corners add little
    // The first band lies outside edge 0 (y < 0), exactly e0 away at most.
    if (n) {
      for (int k = 0; k < 6; ++k) {
        EXPECT_LE(oy[k], 1e-5f);
        EXPECT_GE(oy[k], -c.e[0] - 1e-5f);
      }
    }
  }
  const float e[3] = {0.5f, 0.5f, 0.5f};
  float ox[27], oy[27];
  const float lx[3] = {0, 10, 20}, ly[3] = {0, 10, 20};
  EXPECT_EQ(snap_strip_tris_e(lx, ly, e, ox, oy), 0) << "degenerate";
}

// ---- batching --------------------------------------------------------------------------------------

class SeamBatch : public SeamSnap {
 protected:
  void SetUp() override {
    SeamSnap::SetUp();
    s_fb_n = s_fbs_n = 0;
    s_tb_n = s_tbs_n = 0;
    s_pgxp_depth = 1;
  }
  void TearDown() override {
    s_fb_n = s_fbs_n = s_tb_n = s_tbs_n = 0;
    s_pgxp_depth = 0;
  }
  // Appends the triangle as the flat draw path does; its colour channel r
  // carries x / 100 so the re-interpolation can be read back.
  void flat(const Tri& t) {
    int x[3], y[3];
    GlFlatVertex v[3];
    for (int i = 0; i < 3; ++i) {
      x[i] = t.v[i].x;
      y[i] = t.v[i].y;
      s_pc_x[i] = t.v[i].fx;
      s_pc_y[i] = t.v[i].fy;
      s_pz[i] = t.sz[i];
      v[i] = GlFlatVertex{t.v[i].fx, t.v[i].fy, t.v[i].fx / 100.0f, 0.5f, 0.0f,
                          gl_flat_depth_code(t.sz[i], 0, 0, 0)};
    }
    s_pc_valid = s_pz_valid = 1;
    ASSERT_EQ(pgxp_tri_depth_mode(-1), 1);
    batch_flat_triangle(v, -1, 0, 1, 0, x, y);
  }
};

// The near flat code's depth (see gl_batch.cpp's head).
float flat_depth(const GlFlatVertex& v) { return std::floor(std::fmod(v.a, 262144.0f) / 2.0f); }

TEST_F(SeamBatch, DepthModeTrianglesAreWidenedAndTheirSeamsFilledBehind) {
  flat(kA);
  ASSERT_EQ(s_fb_n, 3);
  EXPECT_EQ(s_fbs_n, 0);
  EXPECT_LT(s_fb[2].y, 5.0f) << "A's apex moved out by the widening";
  EXPECT_NEAR(s_fb[2].r, s_fb[2].x / 100.0f, 1e-4f) << "colour follows the move";

  const uint64_t widened = s_seam_tris, strips = s_snap_strip_tris;
  flat(tri(off(40, 20, 0, 0.6f), off(10, 20, 0, 0.6f), at(25, 35)));
  EXPECT_EQ(s_seam_tris, widened + 1);
  EXPECT_EQ(s_fb_n, 6);
  ASSERT_EQ(s_fbs_n, 6) << "one band of two triangles under the 0.6 gap";
  EXPECT_EQ(s_snap_strip_tris, strips + 2);
  for (int k = 0; k < s_fbs_n; ++k) {
    const GlFlatVertex& s = s_fbs[k];
    EXPECT_GE(s.y, 20.0f - 1e-3f);
    EXPECT_LE(s.y, 20.6f + 1e-3f);
    EXPECT_NEAR(s.r, s.x / 100.0f, 1e-4f);
    EXPECT_GT(flat_depth(s), 2000.0f) << "seam fill sits behind the depth tolerance";
    EXPECT_FALSE(std::isnan(s.x) || std::isnan(s.y));
  }
  // With seams off the triangle is drawn as given.
  s_pgxp_seam = 0;
  flat(tri(at(100, 100), at(140, 100), at(120, 130)));
  EXPECT_EQ(s_fb[s_fb_n - 3].x, 100.0f);
  EXPECT_EQ(s_fbs_n, 6);
}

TEST_F(SeamBatch, TexturedSeamFillKeepsPerspectiveTextureCoordinates) {
  // Texture coordinates and perspective weights per vertex; the weights
  // are 1 / depth, as the projection gives them.
  auto textured = [](const Tri& t, const float u[3], const float z[3]) {
    int x[3], y[3];
    GlTexVertex v[3] = {};
    for (int i = 0; i < 3; ++i) {
      x[i] = t.v[i].x;
      y[i] = t.v[i].y;
      s_pc_x[i] = t.v[i].fx;
      s_pc_y[i] = t.v[i].fy;
      s_pz[i] = z[i];
      v[i].x = t.v[i].fx;
      v[i].y = t.v[i].fy;
      v[i].u = u[i];
      v[i].v = 2.0f * u[i];
      v[i].r = v[i].g = v[i].b = 0.5f;
      v[i].q = 1000.0f / z[i];
      v[i].a = gl_tex_depth_code(z[i], 0);
    }
    s_pc_valid = s_pz_valid = 1;
    GlTexKey key{};
    key.cls = -1;
    key.depth = pgxp_tri_depth_mode(-1);
    ASSERT_EQ(key.depth, 1);
    batch_tex_triangle(v, key, x, y);
  };
  const float za[3] = {2000, 2000, 2000};
  const float ua[3] = {0, 30, 15};
  textured(kA, ua, za);
  const Tri b = tri(off(40, 20, 0, 0.6f), off(10, 20, 0, 0.6f), at(25, 35));
  const float ub[3] = {100, 40, 70}, zb[3] = {1900, 2100, 3000};  // the shared ends agree with A
  textured(b, ub, zb);
  ASSERT_EQ(s_tb_n, 6);
  ASSERT_EQ(s_tbs_n, 6);
  const Field f{{b.v[0].fx, b.v[1].fx, b.v[2].fx},
                {b.v[0].fy, b.v[1].fy, b.v[2].fy},
                {ub[0], ub[1], ub[2]},
                {1000.0 / zb[0], 1000.0 / zb[1], 1000.0 / zb[2]},
                {zb[0], zb[1], zb[2]}};
  // The widened triangle and its seam fill: the unmoved triangle's
  // perspective texture coordinates and linear weights at every new corner.
  for (const GlTexVertex* v : {&s_tb[3], &s_tb[4], &s_tb[5], &s_tbs[0], &s_tbs[1], &s_tbs[2], &s_tbs[3]}) {
    EXPECT_NEAR(v->u, f.perspective(v->x, v->y), 0.02);
    EXPECT_NEAR(v->v, 2.0 * f.perspective(v->x, v->y), 0.04);
    EXPECT_NEAR(v->q, f.qat(v->x, v->y), 1e-5);
    EXPECT_LT(v->a, 0.0f) << "a near depth code";
  }
  s_tb_n = s_tbs_n = 0;
}

TEST(SeamTriLog, OpensOnlyWhileItsTriggerFileExists) {
  namespace fs = std::filesystem;
  fs::create_directories(kLogDir);
  const std::string trigger = kLogPath + ".on";
  EXPECT_EQ(pgxp_tri_log(), nullptr);
  EXPECT_FALSE(fs::exists(kLogPath));
  std::fclose(std::fopen(trigger.c_str(), "w"));
  std::FILE* f = pgxp_tri_log();
  ASSERT_NE(f, nullptr);
  std::fputs("C\n", f);
  EXPECT_EQ(pgxp_tri_log(), f) << "opened once";
  fs::remove(trigger);
  EXPECT_EQ(pgxp_tri_log(), nullptr) << "closed at the next triangle";
  EXPECT_EQ(fs::file_size(kLogPath), 2u);
  fs::remove_all(kLogDir);
}

// The log path is read once per process: a fresh one (a death-test child
// run alone) reads the over-long path.
TEST(SeamTriLogDeathTest, AnOverLongPathIsRefusedNotCut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  namespace fs = std::filesystem;
  const fs::path dir = kLogDir / std::string(200, 'd');
  fs::create_directories(dir);
  std::string path = (dir / "log").string();
  path += std::string(400 - path.size(), 'x');  // 400 characters
  const std::string cut = path.substr(0, 399);
  // Both trigger files exist: a cut path would open the cut name.
  std::fclose(std::fopen((path + ".on").c_str(), "w"));
  std::fclose(std::fopen((cut + ".on").c_str(), "w"));
  EXPECT_EXIT(
      {
        ::setenv("PSX_PGXP_TRI_LOG", path.c_str(), 1);
        const bool refused = pgxp_tri_log() == nullptr && pgxp_tri_log() == nullptr;
        std::fflush(stdout);
        std::_Exit(refused && !fs::exists(cut) && !fs::exists(path) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(kLogDir);
}

}  // namespace
