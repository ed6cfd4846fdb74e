// Motion sets over guest memory: pairing rules (gap, tags, limits,
// rotations and reflections), de-duplication, blends written back through
// the mod runtime's services, look-ups, and the rotation math on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render/enhance/motion_blend.h"
#include "runtime/core/memory.h"

namespace {

constexpr uint32_t kBase = 0x80100000u;
constexpr double kPi = 3.14159265358979323846;

// Writes nine 16-bit elements row by row, with 4096 standing for 1.0. At 90 degrees the first two
// rows come out as (0, -4096, 0) and (4096, 0, 0). Rounding with lround rather than truncating
// keeps cos(90) at exactly 0 and sin(90) at exactly 4096, which later tests compare without a
// tolerance.
void put_rotation_z(uint32_t address, double degrees) {
  const double a = degrees * kPi / 180.0;
  const int16_t m[9] = {(int16_t)std::lround(std::cos(a) * 4096), (int16_t)std::lround(-std::sin(a) * 4096), 0,
                        (int16_t)std::lround(std::sin(a) * 4096), (int16_t)std::lround(std::cos(a) * 4096), 0,
                        0, 0, 4096};
  for (int k = 0; k < 9; ++k) psx_write_half(address + 2 * k, (uint16_t)m[k]);
}

// The matrix fills bytes 0 to 17 and the translation starts at byte 20, so the three words stay
// aligned and bytes 18 and 19 are left untouched.
void put_transform(uint32_t address, double degrees, int32_t x, int32_t y, int32_t z) {
  put_rotation_z(address, degrees);
  psx_write_word(address + 20, (uint32_t)x);
  psx_write_word(address + 24, (uint32_t)y);
  psx_write_word(address + 28, (uint32_t)z);
}

class Motion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memory_init(nullptr), 0);
    set_ = psx_motion_set_create(16);
    ASSERT_NE(set_, nullptr);
  }
  // GoogleTest runs TearDown even when an ASSERT in SetUp fails, so `set_` may still be null here;
  // destroying null is exercised at the end of the MotionSet test.
  void TearDown() override { psx_motion_set_destroy(set_); }

  // Two frames of one location: the value is written before each track.
  PsxMotionStats two_frames(uint32_t tag0, uint32_t tag1, int kind, void (*frame)(int), const PsxMotionLimits* lim,
                            uint32_t tags_gap = 1) {
    // The first frame is tracked with the fixed object tag 7, so passing 7 as `tag1` asks for a
    // pair and another value asks for a mismatch. `tag0` and `tags_gap` number the frames
    // themselves. The first prepare is what turns the first capture into the partner of the
    // second; only the second frame's statistics are returned.
    psx_motion_begin(set_, tag0);
    frame(0);
    psx_motion_track(set_, kind, kBase, 7);
    psx_motion_prepare(set_, lim, nullptr);
    psx_motion_begin(set_, tag0 + tags_gap);
    frame(1);
    psx_motion_track(set_, kind, kBase, tag1);
    PsxMotionStats st{};
    psx_motion_prepare(set_, lim, &st);
    return st;
  }
  PsxMotionSet* set_ = nullptr;
};

TEST_F(Motion, FramesTooFarApartOrRepeatedGiveNoPairs) {
  auto frame = [](int f) { psx_write_word(kBase, f ? 100u : 0u); };
  // Gap 0 repeats the frame tag and 9 is one past the widest accepted gap, which the call after
  // the loop pins at 8 (frame tags 10 and 18). Both count as unpaired rather than rejected,
  // because no comparison against a limit takes place.
  for (uint32_t gap : {0u, 9u}) {
    PsxMotionStats st = two_frames(10, 7, PSX_MOTION_WORD, frame, nullptr, gap);
    EXPECT_EQ(st.paired, 0u) << gap;
    EXPECT_EQ(st.unpaired, 1u) << gap;
  }
  PsxMotionStats st = two_frames(10, 7, PSX_MOTION_WORD, frame, nullptr, 8);
  EXPECT_EQ(st.paired, 1u);
  EXPECT_EQ(st.gap, 8u);
  // A different tag at the same location is another object.
  st = two_frames(30, 8, PSX_MOTION_WORD, frame, nullptr);
  EXPECT_EQ(st.paired, 0u);
  EXPECT_EQ(st.unpaired, 1u);
}

TEST_F(Motion, TrackedTwiceKeepsTheSecondSnapshot) {
  psx_motion_begin(set_, 1);
  psx_write_word(kBase, 10);
  psx_motion_track(set_, PSX_MOTION_WORD, kBase, 1);
  psx_motion_prepare(set_, nullptr, nullptr);
  psx_motion_begin(set_, 2);
  psx_write_word(kBase, 20);
  psx_motion_track(set_, PSX_MOTION_WORD, kBase, 1);
  psx_write_word(kBase, 30);
  psx_motion_track(set_, PSX_MOTION_WORD, kBase, 1);
  int32_t v = 0;
  // Before prepare the set can already be searched, but there is no pairing yet: the result is 0
  // and the value is the latest snapshot, unblended.
  EXPECT_EQ(psx_motion_blend_at(set_, PSX_MOTION_WORD, kBase, 0.5, &v), 0);  // unsorted: newest first
  EXPECT_EQ(v, 30);
  PsxMotionStats st{};
  // Prepare merges the two snapshots of the same location into one, keeping 30 and dropping 20.
  // The pair is then 10 to 30, so a blend at 0.5 gives 20.
  EXPECT_EQ(psx_motion_prepare(set_, nullptr, &st), 1u);
  EXPECT_EQ(st.captured, 1u);
  EXPECT_EQ(psx_motion_blend_at(set_, PSX_MOTION_WORD, kBase, 0.5, &v), 1);
  EXPECT_EQ(v, 20);
  // Apply writes the blend into guest memory over the 30 that the frame left there. Look-ups at
  // other addresses answer -1, which tells "not tracked" apart from the 0 of "tracked but not
  // blended".
  psx_motion_apply(set_, 0.5);
  EXPECT_EQ(psx_read_word(kBase), 20u);
  EXPECT_EQ(psx_motion_blend_at(set_, PSX_MOTION_WORD, kBase + 4, 0.5, &v), -1);
}

// Each row runs one value kind through two frames under a limit pair of distance and angle. The
// distance limit is per frame of gap and inclusive: a move of 250 over 2 frames fails at 100 (200
// allowed) and passes at 125 (250 allowed). A limit of 0 does not refuse the moves tried here.
TEST_F(Motion, LimitsRefuseImplausibleMoves) {
  struct Case {
    int kind;
    void (*frame)(int);
    PsxMotionLimits lim;
    uint32_t gap;
    bool paired;
  };
  auto word = [](int f) { psx_write_word(kBase, f ? 250u : 0u); };
  auto vec = [](int f) {  // moves by (30, 40, 0): length 50
    psx_write_word(kBase, f ? 30u : 0u);
    psx_write_word(kBase + 4, f ? 40u : 0u);
    psx_write_word(kBase + 8, 0);
  };
  // 170 degrees is about 2.97 rad, which lies above the 2.0 limit and below pi.
  auto turn170 = [](int f) { put_rotation_z(kBase, f ? 170.0 : 0.0); };
  // The first frame is a proper rotation and the second a reflection, so no turn leads from one to
  // the other. The pair is refused at a limit of pi and accepted at 2 pi. Frame 0 rewrites the
  // whole matrix, which undoes the negated element left by the previous run.
  auto mirror = [](int f) {
    put_rotation_z(kBase, 10.0);
    if (f) psx_write_half(kBase + 16, (uint16_t)-4096);  // third row negated: a reflection
  };
  // The other two angles keep whatever earlier rows left in memory. Neither frame changes them, so
  // they add nothing to the measured turn.
  auto angles = [](int f) { psx_write_half(kBase, f ? 200u : 0u); };
  const Case cases[] = {
      {PSX_MOTION_WORD, word, {100, 0}, 2, false},
      {PSX_MOTION_WORD, word, {125, 0}, 2, true},
      {PSX_MOTION_WORD, word, {0, 0}, 1, true},
      {PSX_MOTION_VECTOR, vec, {49.9, 0}, 1, false},
      {PSX_MOTION_VECTOR, vec, {50, 0}, 1, true},
      {PSX_MOTION_ROTATION, turn170, {0, 2.0}, 1, false},
      {PSX_MOTION_ROTATION, turn170, {0, kPi}, 1, true},
      {PSX_MOTION_ROTATION, mirror, {0, kPi}, 1, false},
      {PSX_MOTION_ROTATION, mirror, {0, 2 * kPi}, 1, true},
      {PSX_MOTION_ANGLES, angles, {0, 0.2}, 1, false},  // 200/4096 of a turn is 0.307 rad
      {PSX_MOTION_ANGLES, angles, {0, 0.4}, 1, true},
      {PSX_MOTION_ANGLES, angles, {0, 0}, 1, true},
  };
  uint32_t frame = 100;
  for (const Case& c : cases) {
    PsxMotionStats st = two_frames(frame, 7, c.kind, c.frame, &c.lim, c.gap);
    // The gaps here are at most 2, so stepping by 20 leaves at least 18 tags between one row's
    // last frame and the next row's first. That is past the widest gap of 8, and rows cannot pair
    // with each other.
    frame += 20;
    EXPECT_EQ(st.paired, c.paired ? 1u : 0u) << "kind " << c.kind << " move " << c.lim.max_move << " angle "
                                             << c.lim.max_angle;
    // A pair refused by a limit is counted as rejected, unlike the frames with a bad gap or a
    // different tag, which count as unpaired.
    EXPECT_EQ(st.rejected, c.paired ? 0u : 1u);
  }
}

// A full turn is 4096 units and the shorter way round is taken. From 4090 to 10 is +16, so halfway
// is 4098; from 100 to 4000 is -196, so halfway is 2. The look-up returns 4098 unwrapped, while
// apply masks it to 12 bits and stores 2.
TEST_F(Motion, AnglesWrapAndAreMaskedWhenWritten) {
  auto frame = [](int f) {
    psx_write_half(kBase, f ? 10u : 4090u);
    psx_write_half(kBase + 2, 0);
    psx_write_half(kBase + 4, f ? 4000u : 100u);  // -196 the short way
  };
  ASSERT_EQ(two_frames(1, 7, PSX_MOTION_ANGLES, frame, nullptr).paired, 1u);
  int32_t v[3];
  EXPECT_EQ(psx_motion_blend_at(set_, PSX_MOTION_ANGLES, kBase, 0.5, v), 1);
  EXPECT_EQ(v[0], 4098);
  EXPECT_EQ(v[2], 2);
  psx_motion_apply(set_, 0.5);
  EXPECT_EQ(psx_read_half(kBase), 2u);
  EXPECT_EQ(psx_read_half(kBase + 4), 2u);
}

TEST_F(Motion, TransformsBlendAtBothEndsAndBetween) {
  auto frame = [](int f) { put_transform(kBase, f ? 60.0 : 20.0, f ? 1000 : 0, -50, f ? -7 : 7); };
  ASSERT_EQ(two_frames(1, 7, PSX_MOTION_TRANSFORM, frame, nullptr).paired, 1u);
  PsxTransform older{}, newer{}, mid{};
  // The expected matrices are built by the same helper at addresses clear of the 32-byte transform
  // at `kBase`, so they carry the same fixed-point rounding without being tracked. Halfway between
  // 20 and 60 degrees is 40, between 0 and 1000 is 500, and between 7 and -7 is 0.
  put_transform(kBase + 64, 20.0, 0, -50, 7);
  put_transform(kBase + 128, 40.0, 500, -50, 0);
  psx_motion_read_matrix(kBase + 64, &older);
  psx_motion_read_matrix(kBase + 128, &mid);
  PsxTransform out{};
  ASSERT_EQ(psx_motion_blend_at(set_, PSX_MOTION_TRANSFORM, kBase, 0.0, &out), 1);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(out.m[k], older.m[k], 1) << k;
  EXPECT_EQ(out.t[0], 0);
  ASSERT_EQ(psx_motion_blend_at(set_, PSX_MOTION_TRANSFORM, kBase, 1.0, &out), 1);
  // The newer transform has to be read from `kBase` before apply below, which overwrites it with
  // the blend.
  psx_motion_read_matrix(kBase, &newer);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(out.m[k], newer.m[k], 1) << k;
  EXPECT_EQ(out.t[0], 1000);
  psx_motion_apply(set_, 0.5);
  PsxTransform written{};
  psx_motion_read_matrix(kBase, &written);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(written.m[k], mid.m[k], 2) << k;
  EXPECT_EQ(written.t[0], 500);
  EXPECT_EQ(written.t[1], -50);
  EXPECT_EQ(written.t[2], 0);
}

TEST_F(Motion, TranslationOnlyLeavesTheRotationAsWritten) {
  auto frame = [](int f) { put_transform(kBase, f ? 90.0 : 0.0, f ? 100 : 0, 0, 0); };
  ASSERT_EQ(two_frames(1, 7, PSX_MOTION_TRANSLATION, frame, nullptr).paired, 1u);
  // The x translation becomes a quarter of 100, while the matrix stays at the 90 degrees of the
  // latest frame instead of moving to 22.5.
  psx_motion_apply(set_, 0.25);
  PsxTransform m{};
  psx_motion_read_matrix(kBase, &m);
  EXPECT_EQ(m.m[0], 0);
  EXPECT_EQ(m.m[1], -4096);
  EXPECT_EQ(m.t[0], 25);
}

TEST_F(Motion, RotationMath) {
  // Rows 5 % long are not orthonormal: blended element by element.
  int16_t a[9] = {4301, 0, 0, 0, 4301, 0, 0, 0, 4301}, b[9] = {4301, 1000, 0, -1000, 4301, 0, 0, 0, 4301}, r[9];
  EXPECT_FALSE(psx_motion_orthonormal(a));
  EXPECT_EQ(psx_motion_blend_rotation(a, b, 0.5, 0, r), 1);
  EXPECT_EQ(r[1], 500);
  EXPECT_EQ(r[3], -500);
  EXPECT_EQ(r[0], 4301);
  // On failure the function returns 0 but still fills the output with the newer matrix, so a
  // caller that ignores the result shows an unblended frame and not stale data.
  b[2] = 6000;  // one element too far: the newer value, failure
  EXPECT_EQ(psx_motion_blend_rotation(a, b, 0.5, 0, r), 0);
  EXPECT_EQ(std::memcmp(r, b, sizeof r), 0);
  // Two reflections blend as proper rotations and stay reflections.
  int16_t p[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, -4096}, q[9] = {0, -4096, 0, 4096, 0, 0, 0, 0, -4096};
  // Both matrices have a negated third row; without it they are the identity and a 90 degree turn.
  // Halfway is 45 degrees, and 4096 times 0.7071 is about 2896. The third row must come back as
  // -4096, or the result would have changed handedness.
  EXPECT_EQ(psx_motion_blend_rotation(p, q, 0.5, 0, r), 1);
  EXPECT_NEAR(r[0], 2896, 1);
  EXPECT_NEAR(r[1], -2896, 1);
  EXPECT_EQ(r[8], -4096);
  // A half turn is refused by a 1.2 rad limit, accepted by the default.
  int16_t half[9] = {-4096, 0, 0, 0, -4096, 0, 0, 0, 4096}, id[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  EXPECT_EQ(psx_motion_blend_rotation(id, half, 0.5, 1.2, r), 0);
  PsxTransform f{}, t{}, out{};
  std::memcpy(f.m, id, sizeof id);
  std::memcpy(t.m, half, sizeof half);
  t.t[0] = 100;
  EXPECT_EQ(psx_motion_blend_matrix(&f, &t, 0.5, 1.2, &out), 0);
  EXPECT_EQ(out.t[0], 100);  // a failed rotation takes the newer translation too
}

TEST(MotionSet, IdentityCapacityAndRefusals) {
  // FNV-1a of twelve zero bytes.
  uint32_t h = 0x811C9DC5u;
  // FNV-1a xors a byte in and then multiplies. A zero byte leaves the xor without effect, so three
  // 32-bit zeros reduce to twelve multiplications.
  for (int k = 0; k < 12; ++k) h *= 16777619u;
  EXPECT_EQ(psx_motion_identity(0, 0, 0), h);
  EXPECT_NE(psx_motion_identity(1, 0, 0), psx_motion_identity(0, 1, 0));
  EXPECT_EQ(psx_motion_set_create(0), nullptr);
  ASSERT_EQ(memory_init(nullptr), 0);
  PsxMotionSet* s = psx_motion_set_create(2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(psx_motion_track(s, PSX_MOTION_WORD, kBase, 0), 0);  // no capture open
  psx_motion_begin(s, 1);
  // Kinds 0 and 8 are refused without using up a slot: both tracks after them still fit in the
  // capacity of 2, and the third is the first to find the set full.
  EXPECT_EQ(psx_motion_track(s, 0, kBase, 0), 0);
  EXPECT_EQ(psx_motion_track(s, 8, kBase, 0), 0);
  EXPECT_EQ(psx_motion_track(s, PSX_MOTION_WORD, kBase, 0), 1);
  EXPECT_EQ(psx_motion_track(s, PSX_MOTION_WORD, kBase + 4, 0), 1);
  EXPECT_EQ(psx_motion_track(s, PSX_MOTION_WORD, kBase + 8, 0), 0);  // full
  psx_motion_prepare(s, nullptr, nullptr);
  psx_motion_begin(s, 2);
  psx_motion_track(s, PSX_MOTION_WORD, kBase, 0);
  psx_motion_invalidate(s);
  // The fields start at 1 so that the zero checked below must have been written by prepare.
  // Invalidate drops the open capture as well as the older frame, which is why nothing is captured
  // and the look-up answers -1.
  PsxMotionStats st{1, 1, 1, 1, 1};
  EXPECT_EQ(psx_motion_prepare(s, nullptr, &st), 0u);
  EXPECT_EQ(st.captured, 0u);
  int32_t v;
  EXPECT_EQ(psx_motion_blend_at(s, PSX_MOTION_WORD, kBase, 0.5, &v), -1);
  psx_motion_set_destroy(s);
  psx_motion_set_destroy(nullptr);
}

}  // namespace
