// The geometry-correction cache and the precision timeline: recording and
// lookups (ambiguity, the clamp limits), invalidation, speculative sections,
// the replay sandbox, checkpoints (also with a log that overflowed) and the
// generation's wrap; and the perspective transform recording its vertices.
#include <cstring>

#include "runtime/gte/gte.h"
#include "runtime/gte/gte_internal.h"
#include "tests/pgxp/pgxp_fixture.h"

namespace {

using Kelvane::GTE::gte_geometry_record;

uint32_t sxy(int x, int y) { return uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16); }

class Geometry : public PgxpTest {
 protected:
  void SetUp() override {
    PgxpTest::SetUp();
    pgxp_set_position_fallback(1);
    pgxp_set_tolerance(-1.0f);
    gte_geometry_correction_set(1);
    ASSERT_TRUE(gte_geometry_correction_enabled());
  }
  void TearDown() override {
    Kelvane::GTE::gte_geometry_test_log_limit(0xFFFFFFFFu);
    gte_geometry_correction_set(0);
    PgxpTest::TearDown();
  }
  // The cached 16.16 position of a whole-pixel position, or false.
  static bool cached(int x, int y, int32_t* px = nullptr, int32_t* py = nullptr) {
    float fx_, fy_;
    if (!gte_geometry_correction_lookup(sxy(x, y), &fx_, &fy_)) return false;
    if (px) std::memcpy(px, &fx_, 4);
    if (py) std::memcpy(py, &fy_, 4);
    return true;
  }
  static void record(double x, double y) {
    gte_geometry_record(int64_t(x * 65536), int64_t(y * 65536), sxy(int(x), int(y)));
  }
};

TEST_F(Geometry, TwoVerticesOnOnePixelMakeItAmbiguous) {
  record(10.25, 20.5);
  record(10.25, 20.5);  // the same position again stays a hit
  int32_t x = 0, y = 0;
  ASSERT_TRUE(cached(10, 20, &x, &y));
  EXPECT_EQ(x, fx(10.25));
  EXPECT_EQ(y, fx(20.5));
  record(10.75, 20.5);
  EXPECT_FALSE(cached(10, 20));
  EXPECT_FALSE(cached(11, 20));
  int lookups, hits, unrec, ambig;
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  EXPECT_EQ(lookups, 3);
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(ambig, 1);
  EXPECT_EQ(unrec, 1);
}

TEST_F(Geometry, TheClampLimitsAreNeverRecordedButStillLookedUp) {
  record(1023.5, 5.5);
  record(-1024.0, 5.5);
  record(1022.5, 5.5);
  EXPECT_FALSE(cached(1023, 5));
  EXPECT_FALSE(cached(-1024, 5));
  EXPECT_TRUE(cached(1022, 5));
  int lookups = 0;
  gte_geometry_correction_stats(&lookups, nullptr, nullptr, nullptr);
  EXPECT_EQ(lookups, 3);
  EXPECT_FALSE(gte_geometry_correction_lookup(sxy(1024, 5), nullptr, nullptr));  // outside: not counted
  gte_geometry_correction_stats(&lookups, nullptr, nullptr, nullptr);
  EXPECT_EQ(lookups, 3);
}

TEST_F(Geometry, InvalidationWaitsForTheOutermostSpeculativeSection) {
  record(30.5, 40.5);
  gte_precision_speculative_begin();
  gte_precision_speculative_begin();
  EXPECT_FALSE(pgxp_active());
  gte_precision_timeline_invalidate();
  EXPECT_FALSE(cached(30, 40));  // no lookups while speculative
  record(31.5, 40.5);            // nor recording
  gte_precision_speculative_end();
  EXPECT_FALSE(cached(30, 40));
  gte_precision_speculative_end();
  EXPECT_TRUE(pgxp_active());
  EXPECT_FALSE(cached(30, 40));  // the deferred invalidation took effect
  EXPECT_FALSE(cached(31, 40));

  record(32.5, 40.5);
  gte_precision_speculative_begin();
  gte_precision_speculative_end();  // without an invalidation nothing is lost
  EXPECT_TRUE(cached(32, 40));
}

TEST_F(Geometry, ARollbackRestoresEntriesAndGenerationUnlessTheLogOverflowed) {
  record(50.25, 60.25);
  const uint32_t g = gte_geometry_generation();
  gte_precision_checkpoint_begin();
  record(50.75, 60.25);  // makes it ambiguous
  record(70.5, 80.5);
  gte_precision_checkpoint_begin();
  gte_precision_timeline_invalidate();
  record(90.5, 10.5);
  gte_precision_checkpoint_rollback();  // inner: nothing yet
  EXPECT_TRUE(cached(90, 10));
  gte_precision_checkpoint_rollback();
  EXPECT_EQ(gte_geometry_generation(), g);
  int32_t x = 0;
  ASSERT_TRUE(cached(50, 60, &x));
  EXPECT_EQ(x, fx(50.25));
  EXPECT_FALSE(cached(70, 80));
  EXPECT_FALSE(cached(90, 10));

  Kelvane::GTE::gte_geometry_test_log_limit(0);
  gte_precision_checkpoint_begin();
  record(50.75, 60.25);
  gte_precision_checkpoint_rollback();
  EXPECT_NE(gte_geometry_generation(), g);
  EXPECT_FALSE(cached(50, 60));  // everything recorded before is gone instead
}

TEST_F(Geometry, TheGenerationAfterTheLastIsOneWithAZeroedCache) {
  Kelvane::GTE::gte_geometry_test_set_generation(1);
  record(5.5, 5.5);  // an entry of generation 1
  Kelvane::GTE::gte_geometry_test_set_generation(0xFFFFFFFFu);
  record(6.5, 5.5);
  EXPECT_TRUE(cached(6, 5));
  gte_precision_timeline_invalidate();
  EXPECT_EQ(gte_geometry_generation(), 1u);
  EXPECT_FALSE(cached(5, 5));  // zeroed, not revived
  EXPECT_FALSE(cached(6, 5));
  record(7.5, 5.5);
  size_t n = 0;
  const uint32_t* live_list = gte_geometry_live_indices(&n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(live_list[0], uint32_t((5 + 1024) * 2048 + (7 + 1024)));
}

TEST_F(Geometry, TheReplaySandboxRecordsNothing) {
  CPUState cpu{};
  gte_write_ctrl(&cpu, 0, 0x1000);
  gte_write_ctrl(&cpu, 2, 0x1000);
  gte_write_ctrl(&cpu, 4, 0x1000);
  gte_write_ctrl(&cpu, 24, 0x00A00000u);
  gte_write_ctrl(&cpu, 25, 0x00780000u);
  gte_write_ctrl(&cpu, 26, 300);
  gte_write_data(&cpu, 0, sxy(33, -17));
  gte_write_data(&cpu, 1, 700);
  cpu.gpr[31] = 0x80012344u;
  psx_hle_gte_execute(&cpu, 0x00000006u);  // any command notes its caller
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  cpu.gpr[31] = 0x80055550u;
  EXPECT_EQ(gte_replay_side_effects_begin(), 0);
  psx_hle_gte_execute(&cpu, 0x00080001u);  // RTPS
  const uint32_t sxy2 = cpu.cop2d[14];
  float fx_, fy_;
  EXPECT_FALSE(gte_geometry_correction_lookup(sxy2, &fx_, &fy_));
  EXPECT_FALSE(live(e.gte[14]));
  EXPECT_EQ(gte_replay_side_effects_end(), 0x80012344u);  // the caller before the replay
  EXPECT_EQ(gte_replay_side_effects_end(), 0u);

  // Outside it the same command records its vertex, which the GPU's lookup
  // then finds as a fallback position when the word has no shadow.
  psx_hle_gte_execute(&cpu, 0x00080001u);
  ASSERT_TRUE(gte_geometry_correction_lookup(sxy2, &fx_, &fy_));
  int32_t px = 0;
  std::memcpy(&px, &fx_, 4);
  EXPECT_EQ(px >> 16, int16_t(sxy2));
  int32_t x = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, sxy2, int16_t(sxy2), int16_t(sxy2 >> 16), &x, nullptr, nullptr), 1);
  EXPECT_EQ(x, px);

  // A state load's canonicalisation invalidates the whole timeline.
  gte_canonicalize_cpu_state(&cpu);
  EXPECT_FALSE(gte_geometry_correction_lookup(sxy2, &fx_, &fy_));
  EXPECT_FALSE(live(e.gte[14]));
}

}  // namespace
