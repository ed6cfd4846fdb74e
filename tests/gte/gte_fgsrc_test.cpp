// Frame-generation source map: records noted by RTPS/RTPT, the per-pixel
// choice of up to two sources, conflicts, ageing by host frame and by ring.
#include "runtime/gte/gte_internal.h"
#include "runtime/gte/gte_neighbours.h"
#include "tests/gte/gte_fixture.h"

namespace gtetest {
namespace {

class GteFgMap : public ::testing::Test {
 protected:
  void SetUp() override {
    s_frame_count = 100;
    gte_fg_source_set(1);
    ASSERT_TRUE(gte_fg_source_enabled());
    s.RT[0][0] = s.RT[1][1] = s.RT[2][2] = 0x1000;  // camera space = model space
    s.H = 0x300;
  }
  void TearDown() override {
    gte_fg_source_set(0);
    s_frame_count = 0;
  }
  void note(uint32_t sxy, int16_t x, int16_t y, int16_t z, uint32_t caller = 0x10) {
    fgsrc_note(&s, sxy, caller, Vec3{x, y, z});
  }
  int lookup(uint32_t sxy) { return gte_fg_source_lookup(sxy, out); }

  GTEState s{};
  ::GteFgSource out[2]{};
};

TEST_F(GteFgMap, ProjectionNotesCameraPositionAndKey) {
  Gte g;
  g.identity_rt();
  g.c(TRX, 5);
  g.c(TRY, 6);
  g.c(TRZ, 0x400);
  g.c(H, 0x400);
  g.v(0, 1, -2, 3);
  g.cpu.gpr[31] = 0x80012345;
  g.run(cmdw(CMD_RTPS));
  ASSERT_EQ(lookup(g.d(SXY2)), 1);
  EXPECT_EQ(out[0].key, 0x2AF674FDu);  // FNV-1a of caller and vertex
  EXPECT_EQ(out[0].caller, 0x00012345u);
  EXPECT_EQ(out[0].cx, 6);
  EXPECT_EQ(out[0].cy, 4);
  EXPECT_EQ(out[0].cz, 0x403);
  EXPECT_EQ(out[0].h, 0x400u);

  // RTPT notes each of its three screen words with its own vertex.
  g.v(0, 1, -2, 3);
  g.v(1, 0x40, 0, 4);
  g.v(2, -0x40, 0x20, 3);
  g.run(cmdw(CMD_RTPT));
  const uint32_t sxy[3] = {g.d(SXY0), g.d(SXY1), g.d(SXY2)};
  ASSERT_EQ(lookup(sxy[1]), 1);
  EXPECT_EQ(out[0].cx, 0x45);
  ASSERT_EQ(lookup(sxy[2]), 1);
  EXPECT_EQ(out[0].cx, -0x3B);
  EXPECT_EQ(out[0].cy, 0x26);
  // The first vertex landed on the pixel noted by RTPS: same source, one entry.
  EXPECT_EQ(lookup(sxy[0]), 1);

  gte_fg_source_set(0);
  EXPECT_FALSE(gte_fg_source_enabled());
  EXPECT_EQ(lookup(sxy[0]), 0);
  g.run(cmdw(CMD_RTPS));  // noting while off is harmless
}

TEST_F(GteFgMap, KeyDependsOnCallerAndEveryCoordinate) {
  note(pair(1, 1), 1, -2, 3, 0x12345);
  note(pair(2, 1), 1, -2, 4, 0x12345);
  note(pair(3, 1), 0, 0, 100, 0x80010);
  const uint32_t keys[] = {0x2AF674FD, 0x3A71B7CA, 0x9A3DA9A9};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(lookup(pair(k + 1, 1)), 1);
    EXPECT_EQ(out[0].key, keys[k]);
  }
}

TEST_F(GteFgMap, TwoDistinctPointsPerPixelAThirdIsAConflict) {
  const uint32_t px = pair(-7, 300);
  note(px, 0, 0, 100);
  note(px, 0, 0, 110);
  ASSERT_EQ(lookup(px), 2);
  EXPECT_EQ(out[0].cz, 100);
  EXPECT_EQ(out[1].cz, 110);
  note(px, 0, 0, 500);
  EXPECT_EQ(lookup(px), 0);
  note(px, 0, 0, 100);  // the conflict stays for the frame
  EXPECT_EQ(lookup(px), 0);
  s_frame_count++;  // a new frame starts the slot again
  note(px, 0, 0, 500);
  ASSERT_EQ(lookup(px), 1);
  EXPECT_EQ(out[0].cz, 500);
}

TEST_F(GteFgMap, NearbyPointsKeepTheSmallerKey) {
  // Learn the keys of two points within 2 of each other on separate pixels.
  note(pair(10, 10), 0, 0, 200);
  note(pair(11, 10), 2, 1, 198);
  ASSERT_EQ(lookup(pair(10, 10)), 1);
  const uint32_t ka = out[0].key;
  ASSERT_EQ(lookup(pair(11, 10)), 1);
  const uint32_t kb = out[0].key;
  ASSERT_NE(ka, kb);
  const uint32_t smaller = ka < kb ? ka : kb;
  for (int order = 0; order < 2; ++order) {
    const uint32_t px = pair(20 + order, 10);
    if (order == 0) {
      note(px, 0, 0, 200);
      note(px, 2, 1, 198);
    } else {
      note(px, 2, 1, 198);
      note(px, 0, 0, 200);
    }
    ASSERT_EQ(lookup(px), 1) << order;
    EXPECT_EQ(out[0].key, smaller) << order;
  }
  // A point near the second source replaces it only with a smaller key.
  const uint32_t px = pair(30, 10);
  note(px, 0, 0, 0);
  note(px, 0, 0, 200);
  note(px, 2, 1, 198);
  ASSERT_EQ(lookup(px), 2);
  EXPECT_EQ(out[1].key, smaller);
}

TEST_F(GteFgMap, SlotsAgeOutAfterFourHostFrames) {
  const uint32_t px = pair(0, 0);
  note(px, 1, 2, 3);
  s_frame_count += 4;
  EXPECT_EQ(lookup(px), 1);
  s_frame_count += 1;
  EXPECT_EQ(lookup(px), 0);
}

TEST_F(GteFgMap, RingRecordsAreOverwrittenAfter0x20000Notes) {
  const uint32_t px = pair(-1024, -1024);
  note(px, 1, 2, 3);
  for (uint32_t k = 0; k < 0x1FFFF; ++k) note(pair(int32_t(k & 1023), 5), 0, 0, 0);
  EXPECT_EQ(lookup(px), 1);
  note(pair(0, 6), 0, 0, 0);
  EXPECT_EQ(lookup(px), 0);
}

TEST_F(GteFgMap, ScreenWordsOutsideTheMapAreIgnored) {
  for (uint32_t sxy : {pair(1024, 0), pair(0, 1024), pair(-1025, 0), pair(0, -1025)}) {
    note(sxy, 1, 2, 3);
    EXPECT_EQ(lookup(sxy), 0);
  }
  note(pair(1023, 1023), 1, 2, 3);
  EXPECT_EQ(lookup(pair(1023, 1023)), 1);
}

}  // namespace
}  // namespace gtetest
