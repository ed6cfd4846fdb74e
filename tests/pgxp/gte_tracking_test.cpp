// The GTE side of precision tracking and the GPU's precise vertices: the
// acceptance of a candidate position against the integer the GPU decoded
// (bands, rounding, the screen limits, unclamped vertices, tolerance, the
// 11-bit wrap), the precise projection and its refusals, MVMVA, the word
// loads with their miss records, and the perspective transform itself.
#include <cstring>

#include "runtime/gte/gte.h"
#include "tests/pgxp/pgxp_fixture.h"

namespace {

constexpr uint16_t XY = PGXP_X | PGXP_Y;
constexpr uint32_t kWord = 0x80020000u;

uint32_t sxy(int x, int y) { return uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16); }

class GteTracking : public PgxpTest {
 protected:
  void SetUp() override {
    PgxpTest::SetUp();
    pgxp_set_tolerance(-1.0f);
    pgxp_set_position_fallback(0);
  }
  // The vertex word at kWord, with its shadow.
  void plant(uint32_t word, int32_t x, int32_t y, uint16_t flags, uint16_t z = 0) {
    mem(kWord) = shadow(word, x, y, flags, z);
  }
  int vertex(uint32_t word, int32_t* x = nullptr, int32_t* y = nullptr, uint16_t* z = nullptr) {
    int32_t px, py;
    uint16_t pz;
    const int r =
        pgxp_get_precise_vertex(kWord, word, int32_t(word << 21) >> 21, int32_t(word << 5) >> 21, &px, &py, &pz);
    if (x) *x = px;
    if (y) *y = py;
    if (z) *z = pz;
    return r;
  }
};

TEST_F(GteTracking, AShadowIsUsedOnlyWhenItProvablyBelongsToTheWord) {
  struct Case {
    const char* what;
    uint16_t flags;
    int32_t x;
    int preserve;
    uint32_t word;
    int result;
  };
  const uint32_t w = sxy(100, 50);
  const Case cases[] = {
      {"both halves, exact", XY, fx(100.5), 0, w, 2},
      {"only x valid", PGXP_X, fx(100.5), 0, w, 0},
      {"another word", XY, fx(100.5), 0, sxy(101, 50), 0},
      {"3 pixels off, plain", XY, fx(100) + 0x30000, 0, w, 0},
      {"3 pixels off, rounded", XY | PGXP_X_ROUNDED, fx(100) + 0x30000, 0, w, 0},
      {"1.5 pixels off, rounded", XY | PGXP_X_ROUNDED, fx(101.5), 0, w, 2},
      {"3 pixels off, preserved projection", XY, fx(100) + 0x30000, 1, w, 2},
      {"at sx 1023 the integer parts decide", XY, fx(1023) + 0x30000, 1, sxy(1023, 50), 0},
      {"unclamped, preserved: no band", XY | PGXP_UNCLAMPED, fx(100) + 0x90000, 1, w, 2},
      {"unclamped, not preserved", XY | PGXP_UNCLAMPED, fx(100) + 0x90000, 0, w, 0},
  };
  for (const Case& c : cases) {
    pgxp_set_preserve_projection(c.preserve);
    plant(w, c.x, fx(50.25), c.flags);
    int32_t x = 0, y = 0;
    EXPECT_EQ(vertex(c.word, &x, &y), c.result) << c.what;
    if (c.result == 2) {
      EXPECT_EQ(x, c.x) << c.what;
      EXPECT_EQ(y, fx(50.25)) << c.what;
    } else {
      EXPECT_EQ(x, int32_t(uint32_t(int32_t(c.word << 21) >> 21) << 16)) << c.what;  // the integer vertex
      EXPECT_EQ(y, fx(50)) << c.what;
    }
  }
  pgxp_set_preserve_projection(0);
}

TEST_F(GteTracking, RefusalsAreCountedByReason) {
  const uint32_t w = sxy(40, 30);
  plant(w, fx(40.5), fx(30.5), PGXP_X);  // one half only
  PgxpStats s0, s1;
  pgxp_get_stats(&s0);
  EXPECT_EQ(vertex(w), 0);
  plant(w, fx(44), fx(30.5), XY);  // the acceptance refuses it
  EXPECT_EQ(vertex(w), 0);
  plant(w, fx(40.75), fx(30.5), XY | PGXP_Z, 800);
  pgxp_set_tolerance(0.5f);  // 0.75 px from the integer vertex: too far
  int32_t x = 0, y = 0;
  uint16_t z = 0;
  EXPECT_EQ(vertex(w, &x, &y, &z), 0);
  EXPECT_EQ(z, 800);  // the depth still comes back, beside the integer position
  EXPECT_EQ(x, fx(40));
  EXPECT_EQ(y, fx(30));
  pgxp_set_tolerance(1.0f);
  EXPECT_EQ(vertex(w), 2);
  pgxp_get_stats(&s1);
  EXPECT_EQ(s1.lookups - s0.lookups, 4u);
  EXPECT_EQ(s1.value_mismatch - s0.value_mismatch, 1u);
  EXPECT_EQ(s1.trunc_reject - s0.trunc_reject, 1u);
  EXPECT_EQ(s1.tolerance_reject - s0.tolerance_reject, 1u);
  EXPECT_EQ(s1.depth_only - s0.depth_only, 1u);
  EXPECT_EQ(s1.native - s0.native, 3u);
  EXPECT_EQ(s1.dataflow_hit - s0.dataflow_hit, 1u);
  EXPECT_EQ(s1.w_valid - s0.w_valid, 1u);
  EXPECT_EQ(pgxp_probe_precise_vertex(kWord, w, 40, 30), 2);
  pgxp_get_stats(&s0);
  EXPECT_EQ(s0.lookups, s1.lookups);  // the probe counts nothing
}

TEST_F(GteTracking, TheElevenBitWrapFollowsTheGpusDecoding) {
  // Bits 11..15 of the low half are garbage the GPU drops: 0x0832 decodes
  // as 50 - 2048 + 2048 = 50; the precise x follows the decoded value.
  const uint32_t w = 0x0032u | (0x0832u & 0xF800u) | (30u << 16);
  plant(w, fx(0x0832 + 0.5), fx(30.5), XY);
  int32_t x = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(kWord, w, 50, 30, &x, nullptr, nullptr), 2);
  EXPECT_EQ(x, fx(50.5));
}

TEST_F(GteTracking, PreciseProjectionRefusesWhatItCannotRecompute) {
  int32_t x = 0, y = 0;
  const int64_t mac1 = 4096 * 50, mac2 = 4096 * 20;
  // mac3 = 1000 in depth units (4096 * 1000), h 500: an ordinary projection.
  EXPECT_EQ(pgxp_project_precise(mac1, mac2, 4096 * 1000, 12, 50, 20, 1000, 500, 0, 0, 1, 1, &x, &y), 1);
  EXPECT_EQ(x, 50 * 500 * 65536 / 1000);
  EXPECT_EQ(pgxp_project_precise(mac1, mac2, 4095, 12, 50, 20, 0, 500, 0, 0, 1, 1, &x, &y), 0);
  EXPECT_EQ(pgxp_project_precise(mac1, mac2, 4096 * 250, 12, 50, 20, 250, 500, 0, 0, 1, 1, &x, &y), 0);  // h = 2 z
  EXPECT_EQ(pgxp_project_precise(mac1, mac2, 4096 * 1000, 0, 50, 20, 1000, 500, 0, 0, 1, 1, &x, &y), 0);
  EXPECT_EQ(pgxp_project_precise(mac1, mac2, 4096 * 1000, 12, 50, 20, 1000, 500, 0, 0, 1, 0, &x, &y), 0);
  EXPECT_EQ(pgxp_project_precise(mac1, mac2, 4096 * 1000, 12, 50, 20, 999, 500, 0, 0, 1, 1, &x, &y), 0);
  // A saturated IR1 needs preserved projections, and then is unclamped.
  const int64_t big = int64_t(4096) * 40000;
  EXPECT_EQ(pgxp_project_precise(big, mac2, 4096 * 4000, 12, 0x7FFF, 20, 4000, 100, 0, 0, 1, 1, &x, &y), 0);
  pgxp_set_preserve_projection(1);
  EXPECT_EQ(pgxp_project_precise(big, mac2, 4096 * 4000, 12, 0x7FFF, 20, 4000, 100, 0, 0, 1, 1, &x, &y), 2);
  EXPECT_EQ(x, 65536000);  // 40000 * 100 / 4000 pixels
  pgxp_set_preserve_projection(0);
}

TEST_F(GteTracking, MvmvaTracksPreciseInputsAndResetsOtherwise) {
  pgxp_set_cpu_mode(1);
  PGXPMvmva r{};
  r.matrix = 0;
  r.vector = 0;
  r.translation = 3;
  r.shift = 12;
  r.m[0] = r.m[4] = r.m[8] = 4096;
  r.v[0] = 10, r.v[1] = 20, r.v[2] = 30;
  r.mac[0] = 10, r.mac[1] = 20, r.mac[2] = 30;
  r.ir[0] = 10, r.ir[1] = 20, r.ir[2] = 30;
  e.gte[0] = shadow(0x0014000Au, fx(10.5), fx(20.25), XY);  // VXY0
  pgxp_gte_mvmva(&r);
  EXPECT_EQ(e.gte_s[25].gen, e.gen);
  EXPECT_DOUBLE_EQ(e.gte_s[25].value, 10.5);
  EXPECT_DOUBLE_EQ(e.gte_s[26].value, 20.25);
  EXPECT_DOUBLE_EQ(e.gte_s[9].value, 10.5);
  EXPECT_DOUBLE_EQ(e.gte_s[27].value, 30.0);  // VZ0 had no shadow: its integer
  EXPECT_EQ(e.gte[25].raw, 10u);

  // With the far colour as translation only the reset happens.
  r.translation = 2;
  pgxp_gte_mvmva(&r);
  for (int k : {9, 10, 11, 25, 26, 27}) {
    EXPECT_EQ(e.gte[k].flags, 0) << k;
    EXPECT_TRUE(live(e.gte[k])) << k;
    EXPECT_NE(e.gte_s[k].gen, e.gen) << k;
  }
}

TEST_F(GteTracking, WordLoadsRecordEveryMiss) {
  int32_t x = 0, y = 0;
  uint16_t z = 0;
  EXPECT_EQ(pgxp_load_precise_word(kWord, 5, &x, &y, &z), 0);  // untracked
  plant(6, fx(6), 0, XY, 0);
  EXPECT_EQ(pgxp_load_precise_word(kWord, 5, &x, &y, &z), 0);  // mismatch
  plant(5, fx(5), 0, PGXP_X);
  EXPECT_EQ(pgxp_load_precise_word(kWord, 5, &x, &y, &z), 0);  // partial
  plant(5, fx(5.5), 0, XY);
  EXPECT_EQ(pgxp_load_precise_word(kWord, 5, &x, &y, &z), 0);  // no depth
  EXPECT_EQ(x, fx(5.5));
  plant(5, fx(5.5), 0, XY | PGXP_Z, 90);
  EXPECT_EQ(pgxp_load_precise_word(kWord, 5, &x, &y, &z), 1);
  EXPECT_EQ(z, 90);
  const uint8_t* ring = nullptr;
  uint32_t cap = 0;
  ASSERT_EQ(pgxp_word_miss_ring(&ring, &cap), 4u);
  for (uint8_t reason = 1; reason <= 4; ++reason) EXPECT_EQ(ring[(reason - 1) * 24 + 22], reason);
  PgxpStats s;
  pgxp_get_stats(&s);
  EXPECT_EQ(s.word_lookups, 5u);
  EXPECT_EQ(s.word_hit, 1u);
}

TEST_F(GteTracking, FlaggedSxyStoresMoveThePreciseValueWithTheUpperBits) {
  pgxp_gte_push_sxy(fx(10.5), fx(20.25), 400, sxy(10, 20));
  const uint32_t stored = sxy(10, 20) | 0xF800u;  // upper bits of the low half changed
  ASSERT_EQ(pgxp_store_flagged_gte_sxy(kWord, 14, sxy(10, 20), stored), 1);
  EXPECT_EQ(mem(kWord).raw, stored);
  EXPECT_EQ(mem(kWord).x, fx(10.5) + ((int16_t(0xF80A) - 10) << 16));
  EXPECT_EQ(pgxp_store_flagged_gte_sxy(kWord, 14, sxy(10, 20), sxy(11, 20)), 0);  // a drawn bit changed
  EXPECT_EQ(pgxp_store_flagged_gte_sxy(kWord + 2, 14, sxy(10, 20), stored), 0);
}

// The perspective transform through the real GTE: SXY2's shadow is the
// 16.16 position before the cut; SXYP follows it; a write to SXY2 clears it.
TEST_F(GteTracking, RtpsPushesThePositionBeforeTheCut) {
  CPUState cpu{};
  gte_write_ctrl(&cpu, 0, 0x1000);  // RT = identity
  gte_write_ctrl(&cpu, 2, 0x1000);
  gte_write_ctrl(&cpu, 4, 0x1000);
  gte_write_ctrl(&cpu, 24, 0x00A00000u);  // OFX 160
  gte_write_ctrl(&cpu, 25, 0x00780000u);  // OFY 120
  gte_write_ctrl(&cpu, 26, 300);          // H
  gte_write_data(&cpu, 0, sxy(33, -17));
  gte_write_data(&cpu, 1, 700);
  psx_hle_gte_execute(&cpu, 0x00080001u);  // RTPS, sf
  const uint32_t q = Kelvane::GTE::gte_divide(300, 700);
  const int64_t x = int64_t(33) * q + 0x00A00000, y = int64_t(-17) * q + 0x00780000;
  EXPECT_EQ(e.gte[14].raw, cpu.cop2d[14]);
  EXPECT_EQ(e.gte[14].x, int32_t(x));
  EXPECT_EQ(e.gte[14].y, int32_t(y));
  EXPECT_EQ(e.gte[14].z, 700);
  EXPECT_EQ(e.gte[14].flags, XY | PGXP_Z);
  EXPECT_EQ(std::memcmp(&e.gte[14], &e.gte[15], sizeof(PGXPValue)), 0);
  EXPECT_NE(x & 0xFFFF, 0);  // a fraction the cut drops
  gte_write_data(&cpu, 14, cpu.cop2d[14]);
  EXPECT_EQ(e.gte[14].flags, 0);
}

TEST_F(GteTracking, ExactNclipNeedsAllThreePreciseVerticesOfTheFifo) {
  const uint32_t sxy3[3] = {sxy(10, 10), sxy(20, 10), sxy(10, 20)};
  pgxp_test_seed_gte_sxy(0, sxy3[0], fx(10.5), fx(10.5), 0, 1);
  pgxp_test_seed_gte_sxy(1, sxy3[1], fx(20.5), fx(10.5), 0, 1);
  pgxp_test_seed_gte_sxy(2, sxy3[2], fx(10.5), fx(20.75), 0, 1);
  int64_t area = 0;
  ASSERT_EQ(pgxp_gte_nclip_precise(sxy3, &area), 1);
  EXPECT_EQ(area, int64_t(fx(10)) * fx(10.25));  // (x1 - x0)(y2 - y0) - (y1 - y0)(x2 - x0) in 16.16
  const uint32_t other[3] = {sxy3[0], sxy3[1], sxy(11, 20)};
  EXPECT_EQ(pgxp_gte_nclip_precise(other, &area), 0);  // SXY2 is not that word
  pgxp_test_seed_gte_sxy(1, sxy3[1], fx(20.5), fx(10.5), 0, 0);
  EXPECT_EQ(pgxp_gte_nclip_precise(sxy3, &area), 0);  // SXY1 dead
  PgxpStats s;
  pgxp_get_stats(&s);
  EXPECT_EQ(s.nclip_precise, 1u);
}

// With projection tracking RTPS also leaves the projection record on SXY2,
// and a word stored from it carries the record to the GPU.
TEST_F(GteTracking, ProjectionRecordsFollowTheVertexIntoMemory) {
  pgxp_set_projection_tracking(1);
  CPUState cpu{};
  gte_write_ctrl(&cpu, 0, 0x1000);
  gte_write_ctrl(&cpu, 2, 0x1000);
  gte_write_ctrl(&cpu, 4, 0x1000);
  gte_write_ctrl(&cpu, 24, 0x00A00000u);
  gte_write_ctrl(&cpu, 26, 300);
  gte_write_data(&cpu, 0, sxy(40, 0));
  gte_write_data(&cpu, 1, 600);
  psx_hle_gte_execute(&cpu, 0x00080001u);  // RTPS, sf
  float p[4] = {};
  ASSERT_EQ(pgxp_get_gte_projection(2, cpu.cop2d[14], p), 1);
  EXPECT_FLOAT_EQ(p[2], 600.0f);  // w: the depth
  EXPECT_FLOAT_EQ(p[3], 150.0f);  // H / 2
  EXPECT_FLOAT_EQ(p[0], 160.0f * 600.0f + 40.0f * 300.0f);
  EXPECT_EQ(pgxp_get_gte_projection(2, cpu.cop2d[14] + 1, p), 0);
  pgxp_store_gte_reg(kWord, 14);
  float q[4] = {};
  ASSERT_EQ(pgxp_load_projection(kWord, cpu.cop2d[14], q), 1);
  EXPECT_EQ(std::memcmp(p, q, sizeof p), 0);
  pgxp_set_projection_tracking(0);
  EXPECT_EQ(pgxp_load_projection(kWord, cpu.cop2d[14], q), 0);  // the change started a new generation
}

}  // namespace
