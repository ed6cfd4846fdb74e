// Seam snapping prepared on the "seam-prep" thread, without a GL context:
// recorded commands fed to the stream as the recorders pass them, the
// record handed to the real worker with a published baseline, and the
// replay's measurements taken from it on hand-set side-channel statics,
// against live snapping of the same triangles on the same table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_seam_prep.h"
#include "render/gl/gl_seam_snap.h"
#include "render/gl/present_thread.h"
#include "tests/gl/seam_mesh.h"

namespace {

// Read once per process: on for the whole binary, so every consumed
// triangle is also snapped live and compared bit for bit.
const bool kVerify = [] {
  ::setenv("PSX_SEAM_PREP_VERIFY", "1", 1);
  return true;
}();

constexpr int kArea[4] = {0, 0, 1023, 511};
constexpr int kOtherArea[4] = {0, 256, 1023, 511};

uint32_t fbits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// What the recorders pass for one flat PGXP triangle: its precise
// positions, its depths, the triangle.
void feed_tri(const SeamMeshTri& t) {
  const uint32_t precise[7] = {1,         uint32_t(t.px[0]), uint32_t(t.py[0]), uint32_t(t.px[1]),
                               uint32_t(t.py[1]), uint32_t(t.px[2]), uint32_t(t.py[2])};
  pgxp_rth_seam_stream_feed(SEAM_KIND_PRECISE, precise, 7);
  const uint32_t depth[4] = {1, fbits(t.sz[0]), fbits(t.sz[1]), fbits(t.sz[2])};
  pgxp_rth_seam_stream_feed(SEAM_KIND_DEPTH, depth, 4);
  const uint32_t flat[7] = {uint32_t(t.ix[0]), uint32_t(t.iy[0]), uint32_t(t.ix[1]), uint32_t(t.iy[1]),
                            uint32_t(t.ix[2]), uint32_t(t.iy[2]), 0x1234};
  pgxp_rth_seam_stream_feed(SEAM_KIND_FLAT, flat, 7);
}

void feed_semi(int on) {
  const uint32_t w[2] = {uint32_t(on), 0};
  pgxp_rth_seam_stream_feed(SEAM_KIND_SEMI, w, 2);
}

void feed_area(const int a[4]) {
  const uint32_t w[4] = {uint32_t(a[0]), uint32_t(a[1]), uint32_t(a[2]), uint32_t(a[3])};
  pgxp_rth_seam_stream_feed(SEAM_KIND_AREA, w, 4);
}

// The side channel as the executor leaves it, then the measure.
int measure(const SeamMeshTri& t, float e[3]) {
  for (int i = 0; i < 3; ++i) {
    s_pc_x[i] = float(t.px[i]) / 65536.0f;
    s_pc_y[i] = float(t.py[i]) / 65536.0f;
    s_pz[i] = t.sz[i];
  }
  s_pc_valid = s_pz_valid = 1;
  const int n = seam_snap_measure(t.ix, t.iy);
  std::memcpy(e, s_snap_e, sizeof s_snap_e);
  return n;
}

struct Pushes {
  int n;
  float e[3];
};

SeamPrepStats stats() {
  SeamPrepStats s;
  seam_prep_get_stats(&s);
  return s;
}

uint64_t s_generation = 100;

class SeamPrep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kVerify);
    ::unsetenv("PSX_SEAM_PREP");
    ASSERT_NE(seam_table_get(), nullptr);
    seam_table_empty(s_snap);
    s_snap_force = 1;
    s_snap_suspend = 0;
    s_pgxp_depth = 1;
    s_pgxp_seam = 1;
    s_out_scale = 1;  // no widening: every push counts
    gen = ++s_generation;
  }
  void TearDown() override {
    seam_prep_release(active);
    seam_prep_drop_ready();
  }

  // A pass's stream handed over for output `key` of this test's generation,
  // its image due `ahead_ns` from now.
  SeamPrepared* hand_over(uint64_t key, uint64_t ahead_ns = 5000000000ull) {
    return seam_prep_collect_end(1, 1, gen, key, pt_clock_ns() + ahead_ns);
  }
  // What op 46 does with it: take it back by identity and adopt it on the
  // table as restored.
  int adopt(uint64_t key) {
    SeamPrepared* r = seam_prep_take_ready(1, gen, key);
    if (!r) return -1;
    const int ok = seam_prep_adopt(r, gen, s_snap, pt_clock_ns() + 5000000000ull);
    return ok;
  }
  // Live pushes of the frame on the table as it stands, in order, with the
  // drawing area changed before triangle `area_at` (the live reset).
  std::vector<Pushes> live(const std::vector<SeamMeshTri>& tris, size_t area_at) {
    std::vector<Pushes> out;
    for (size_t i = 0; i < tris.size(); ++i) {
      if (i == area_at) {
        seam_prep_note_area_change();
        seam_table_reset(s_snap);
      }
      Pushes p;
      p.n = measure(tris[i], p.e);
      out.push_back(p);
    }
    return out;
  }

  uint64_t gen = 0;
  SeamPrepared* active = nullptr;
};

std::vector<SeamMeshTri> mesh() { return seam_mesh(SeamMesh{30, 120.0, 20.0, 6.0, 0.35}, 0.3, 11); }

TEST_F(SeamPrep, PreparedPushesEqualLiveSnappingBitForBitAcrossAnAreaChange) {
  const std::vector<SeamMeshTri> frame = mesh();
  ASSERT_GE(frame.size(), 1000u);
  const size_t change = frame.size() / 2;
  // The baseline: the table after a first strip of the frame, as the
  // capture found it.
  const std::vector<SeamMeshTri> before(frame.begin(), frame.begin() + 200);
  const std::vector<SeamMeshTri> pass(frame.begin() + 200, frame.end());
  live(before, size_t(-1));
  SeamTable* baseline = static_cast<SeamTable*>(std::malloc(sizeof(SeamTable)));
  ASSERT_NE(baseline, nullptr);
  seam_table_copy_used(baseline, s_snap);
  const std::vector<Pushes> want = live(pass, change - 200);
  uint64_t snapped = 0;
  for (const Pushes& p : want) snapped += p.n > 0;
  ASSERT_GT(snapped, 50u) << "the mesh must snap for the comparison to mean something";

  const SeamPrepStats s0 = stats();
  ASSERT_EQ(seam_prep_collect_begin(), 1);
  feed_semi(0);
  feed_area(kArea);
  for (size_t i = 0; i < pass.size(); ++i) {
    if (i == change - 200) feed_area(kOtherArea);
    feed_tri(pass[i]);
  }
  ASSERT_NE(hand_over(1), nullptr);
  seam_prep_publish_baseline(1, baseline, 1, gen, kArea);

  seam_table_copy_used(s_snap, baseline);  // the replay's restore
  ASSERT_EQ(adopt(1), 1);
  for (size_t i = 0; i < pass.size(); ++i) {
    if (i == change - 200) {
      seam_prep_note_area_change();
      seam_table_reset(s_snap);
    }
    float e[3];
    const int n = measure(pass[i], e);
    ASSERT_EQ(n, want[i].n) << "triangle " << i;
    ASSERT_EQ(std::memcmp(e, want[i].e, sizeof e), 0) << "triangle " << i;
  }
  EXPECT_EQ(seam_prep_finish(), 1);
  const SeamPrepStats s1 = stats();
  EXPECT_EQ(s1.triangles - s0.triangles, pass.size());
  EXPECT_EQ(s1.used - s0.used, 1u);
  EXPECT_EQ(s1.prepared - s0.prepared, 1u);
  EXPECT_EQ(s1.verify_tris - s0.verify_tris, pass.size());
  EXPECT_EQ(s1.verify_mismatch, s0.verify_mismatch);
  EXPECT_EQ(s1.mismatch, s0.mismatch);
  std::free(baseline);
}

TEST_F(SeamPrep, ATriangleThatDiffersSwitchesPreparedPushesOffForTheRestOfThePass) {
  const std::vector<SeamMeshTri> frame = mesh();
  const std::vector<SeamMeshTri> pass(frame.begin(), frame.begin() + 400);
  const SeamPrepStats s0 = stats();
  ASSERT_EQ(seam_prep_collect_begin(), 1);
  feed_semi(0);
  for (const SeamMeshTri& t : pass) feed_tri(t);
  ASSERT_NE(hand_over(2), nullptr);
  seam_prep_publish_baseline(0, nullptr, 1, gen, kArea);
  ASSERT_EQ(adopt(2), 1);
  int after = 0;
  for (size_t i = 0; i < pass.size(); ++i) {
    SeamMeshTri t = pass[i];
    if (i == 150) t.px[1] += 1;  // one 16.16 unit off what was recorded
    float e[3];
    const int n = measure(t, e);
    if (i > 150) after += n;
  }
  EXPECT_EQ(after, 0) << "no pushes once a triangle differed";
  EXPECT_EQ(seam_prep_finish(), 0);
  const SeamPrepStats s1 = stats();
  EXPECT_EQ(s1.mismatch - s0.mismatch, 1u);
  EXPECT_EQ(s1.verify_tris - s0.verify_tris, 150u);
}

// What the stream takes: triangles only while semi-transparency is off,
// PGXP inputs valid and deep enough; a command it cannot follow spoils it.
TEST_F(SeamPrep, TheStreamCollectsOnlyWhatLiveSnappingWouldMeasure) {
  const std::vector<SeamMeshTri> frame = mesh();
  struct Case {
    const char* name;
    void (*feed)(const std::vector<SeamMeshTri>&);
    uint64_t tris;  // collected; UINT64_MAX: the stream is invalid
  };
  const Case cases[] = {
      {"blocked until semi-transparency is turned off",
       [](const std::vector<SeamMeshTri>& f) {
         for (int i = 0; i < 5; ++i) feed_tri(f[i]);
         feed_semi(0);
         for (int i = 5; i < 8; ++i) feed_tri(f[i]);
         feed_semi(1);
         feed_tri(f[8]);
       },
       3},
      {"a projected triangle invalidates the stream",
       [](const std::vector<SeamMeshTri>& f) {
         feed_semi(0);
         feed_tri(f[0]);
         pgxp_rth_seam_stream_feed(SEAM_KIND_UNPREPARABLE, nullptr, 0);
         feed_tri(f[1]);
       },
       UINT64_MAX},
      {"a triangle kind with the wrong word count invalidates the stream",
       [](const std::vector<SeamMeshTri>& f) {
         feed_semi(0);
         feed_tri(f[0]);
         const uint32_t w[8] = {};
         pgxp_rth_seam_stream_feed(SEAM_KIND_FLAT, w, 8);
       },
       UINT64_MAX},
      {"inputs are used once and depths below the near plane are left out",
       [](const std::vector<SeamMeshTri>& f) {
         feed_semi(0);
         SeamMeshTri shallow = f[0];
         shallow.sz[1] = 10.0f;
         feed_tri(shallow);
         feed_tri(f[1]);
         const uint32_t flat[7] = {1, 2, 3, 4, 5, 6, 7};
         pgxp_rth_seam_stream_feed(SEAM_KIND_FLAT, flat, 7);  // no fresh precise or depth inputs
         pgxp_rth_seam_stream_feed(SEAM_KIND_NONE, nullptr, 0);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SeamPrepStats s0 = stats();
    ASSERT_EQ(seam_prep_collect_begin(), 1);
    c.feed(frame);
    SeamPrepared* r = hand_over(3);
    const SeamPrepStats s1 = stats();
    if (c.tris == UINT64_MAX) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(s1.invalid - s0.invalid, 1u);
    } else {
      EXPECT_NE(r, nullptr);
      EXPECT_EQ(s1.triangles - s0.triangles, c.tris);
    }
    seam_prep_drop_ready();
  }
}

TEST_F(SeamPrep, ArmingNeedsPgxpDepthSeamsAndTheSwitch) {
  const SeamPrepStats s0 = stats();
  ::setenv("PSX_SEAM_PREP", "0", 1);
  EXPECT_EQ(seam_prep_collect_begin(), 0);
  EXPECT_EQ(s_async_seam_collecting, 0);
  ::unsetenv("PSX_SEAM_PREP");
  s_pgxp_seam = 0;
  EXPECT_EQ(seam_prep_collect_begin(), 0);
  s_pgxp_seam = 1;
  s_pgxp_depth = 0;
  EXPECT_EQ(seam_prep_collect_begin(), 0);
  s_pgxp_depth = 1;
  EXPECT_EQ(seam_prep_collect_begin(), 1);
  EXPECT_EQ(s_async_seam_collecting, 1);
  EXPECT_EQ(seam_prep_collect_end(0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(s_async_seam_collecting, 0);
  EXPECT_EQ(stats().collect - s0.collect, 1u);
}

// Refusals at adoption: each one counts fallback, and the replay snaps live.
TEST_F(SeamPrep, ARecordIsAdoptedOnlyForItsBaselineAndInTime) {
  const std::vector<SeamMeshTri> frame = mesh();
  auto record = [&](uint64_t key, uint64_t ahead_ns) {
    EXPECT_EQ(seam_prep_collect_begin(), 1);
    feed_semi(0);
    for (int i = 0; i < 20; ++i) feed_tri(frame[size_t(i)]);
    return hand_over(key, ahead_ns);
  };
  // Prepared on an empty table, replayed on one that is not.
  {
    const SeamPrepStats s0 = stats();
    ASSERT_NE(record(4, 5000000000ull), nullptr);
    seam_prep_publish_baseline(2, nullptr, 1, gen, kArea);
    float e[3];
    measure(frame[500], e);  // the restored table holds an edge the baseline did not
    EXPECT_EQ(adopt(4), 0);
    EXPECT_EQ(stats().fallback - s0.fallback, 1u);
    EXPECT_EQ(seam_prep_measure(frame[0].ix, frame[0].iy, frame[0].px, frame[0].py, frame[0].sz, e), -1)
        << "no record active: live snapping";
  }
  // No baseline before the pass's first image: the worker gives up. (The
  // outputs of one reservation share its baseline: another generation.)
  {
    gen = ++s_generation;
    const SeamPrepStats s0 = stats();
    ASSERT_NE(record(5, 2000000ull), nullptr);
    seam_table_empty(s_snap);
    EXPECT_EQ(adopt(5), 0);
    const SeamPrepStats s1 = stats();
    EXPECT_EQ(s1.fallback - s0.fallback, 1u);
    EXPECT_EQ(s1.prepared, s0.prepared);
  }
  // Another identity is never taken.
  ASSERT_NE(record(6, 5000000000ull), nullptr);
  EXPECT_EQ(seam_prep_take_ready(1, gen, 7), nullptr);
  EXPECT_EQ(seam_prep_take_ready(2, gen, 6), nullptr);
}

TEST_F(SeamPrep, ANinthQueuedRecordFallsBackAndTheRestAreDroppedByAnInvalidation) {
  const std::vector<SeamMeshTri> frame = mesh();
  auto record = [&](uint64_t key) {
    EXPECT_EQ(seam_prep_collect_begin(), 1);
    feed_semi(0);
    feed_tri(frame[0]);
    return hand_over(key);
  };
  // The first keeps the worker waiting for a baseline that never comes.
  ASSERT_NE(record(10), nullptr);
  for (int i = 0; i < 500 && seam_prep_queued() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(seam_prep_queued(), 0);
  const SeamPrepStats s0 = stats();
  for (uint64_t k = 11; k < 19; ++k) ASSERT_NE(record(k), nullptr);
  EXPECT_EQ(seam_prep_queued(), 8);
  EXPECT_EQ(stats().fallback, s0.fallback);
  SeamPrepared* ninth = record(19);
  ASSERT_NE(ninth, nullptr) << "still on the ready list: the pass goes on";
  EXPECT_EQ(stats().fallback - s0.fallback, 1u);
  EXPECT_EQ(seam_prep_queued(), 8);
  // Nobody holds them any more: the worker lets each go at once.
  seam_prep_drop_ready();
  EXPECT_EQ(seam_prep_take_ready(1, gen, 12), nullptr);
  for (int i = 0; i < 500 && seam_prep_queued() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(seam_prep_queued(), 0);
}

// Last: the worker stops and a later hand-over starts it again.
TEST_F(SeamPrep, StoppingJoinsTheWorkerAndItRestartsOnDemand) {
  seam_prep_stop();
  const std::vector<SeamMeshTri> frame = mesh();
  ASSERT_EQ(seam_prep_collect_begin(), 1);
  feed_semi(0);
  feed_tri(frame[0]);
  ASSERT_NE(hand_over(30), nullptr);
  seam_prep_publish_baseline(0, nullptr, 1, gen, kArea);
  seam_table_empty(s_snap);
  EXPECT_EQ(adopt(30), 1);
  float e[3];
  measure(frame[0], e);
  EXPECT_EQ(seam_prep_finish(), 1);
  seam_prep_stop();
}

}  // namespace
