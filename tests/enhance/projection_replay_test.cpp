// Projection histories on a real GTE: transforms recorded by the command
// hook during frames, paired at frame end, and replayed blended into RT and
// TR during a render pass (the game's own RT and TR back after the command).
#include <gtest/gtest.h>

#include <cmath>

#include "render/enhance/projection_replay.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gte/gte.h"

namespace {

// GTE command words: RTPS transforms and projects one vector, RTPT three. The hook receives this
// word as the command.
constexpr uint32_t kRtps = 0x0180001u, kRtpt = 0x0280030u;
constexpr double kPi = 3.14159265358979323846;

struct Pose {
  double degrees;
  int32_t tx, ty, tz;
};

// The pass flag, the active history and the command hook are global and outlive a single history.
// SetUp therefore clears them before creating one, and TearDown drops the pass flag again even if
// a test stopped halfway.
class Projection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memory_init(nullptr), 0);
    psx_machine_cpu_init(&cpu_);
    g_psx_render_pass_active = 0;
    psx_projection_reset_session();
    h_ = psx_projection_create(64);
    ASSERT_NE(h_, nullptr);
    // Control register 26 is the distance to the projection plane, a factor in the screen
    // coordinates. The comparison CPU in the first test must use the same value, or the projected
    // points would not match.
    gte_write_ctrl(&cpu_, 26, 200);  // H
  }
  void TearDown() override {
    g_psx_render_pass_active = 0;
    psx_projection_destroy(h_);
  }

  // The GTE packs two 16-bit matrix elements into each of control registers 0 to 3 and the ninth
  // into register 4; registers 5 to 7 hold the translation. Negative elements go through uint16_t
  // first, because sign extension would otherwise overwrite the element in the upper half.
  void load(const Pose& p) {
    const double a = p.degrees * kPi / 180.0;
    const int16_t c = (int16_t)std::lround(std::cos(a) * 4096), s = (int16_t)std::lround(std::sin(a) * 4096);
    gte_write_ctrl(&cpu_, 0, (uint16_t)c | ((uint32_t)(uint16_t)-s << 16));
    gte_write_ctrl(&cpu_, 1, 0 | ((uint32_t)(uint16_t)s << 16));
    gte_write_ctrl(&cpu_, 2, (uint16_t)c);
    gte_write_ctrl(&cpu_, 3, 0);
    gte_write_ctrl(&cpu_, 4, 4096);
    gte_write_ctrl(&cpu_, 5, (uint32_t)p.tx);
    gte_write_ctrl(&cpu_, 6, (uint32_t)p.ty);
    gte_write_ctrl(&cpu_, 7, (uint32_t)p.tz);
  }
  // Register 31 holds the return address, which the history uses as the call site. Together with
  // the input vector it identifies a transform across frames. The cast leaves the upper half of
  // data register 0 zero, so the vector is (x, 0, 500).
  void rtps(uint32_t site, int16_t x) {
    cpu_.gpr[31] = site;
    gte_write_data(&cpu_, 0, (uint16_t)x);
    gte_write_data(&cpu_, 1, 500);
    gte_execute(&cpu_, kRtps);
  }
  // Captures one frame holding `calls` identical projections. Pairing with the previous capture
  // happens in capture_end, which is why the gap and the move limit are given there.
  void frame(const Pose& p, int gap = 1, double max_move = 0, int calls = 1) {
    psx_projection_capture_begin(h_);
    load(p);
    for (int k = 0; k < calls; ++k) rtps(0x80012340u, 100);
    psx_projection_capture_end(h_, gap, max_move);
  }
  PsxProjectionStats stats() {
    PsxProjectionStats s{};
    psx_projection_stats(h_, &s);
    return s;
  }
  // The hook alone on the game's RT/TR of pose p: the registers it leaves.
  int32_t replayed_tx(const Pose& p, uint32_t phase) {
    // Calls the hook directly instead of running the command through the GTE, which would put the
    // game's registers back afterwards. The blended matrix and translation thus stay readable once
    // this returns. The phase is 16.16 fixed point, so 32768 is halfway.
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h_, phase);
    load(p);
    cpu_.gpr[31] = 0x80012340u;
    gte_write_data(&cpu_, 0, 100);
    gte_write_data(&cpu_, 1, 500);
    psx_projection_command(&cpu_, kRtps);
    psx_projection_replay_end(h_);
    g_psx_render_pass_active = 0;
    return (int32_t)gte_read_ctrl(&cpu_, 5);
  }

  CPUState cpu_{};
  PsxProjectionHistory* h_ = nullptr;
};

TEST_F(Projection, ReplayBlendsBetweenTheLastTwoFrames) {
  frame({0, 0, 0, 1000});
  frame({20, 100, 0, 1000});
  EXPECT_EQ(stats().paired, 1u);
  EXPECT_EQ(stats().moving, 1u);
  // Halfway between x translations 0 and 100 is 50. The rotation check below reads the registers
  // this call left behind, so it must come before the next replay loads a new pose.
  EXPECT_EQ(replayed_tx({20, 100, 0, 1000}, 32768), 50);
  EXPECT_EQ(stats().replayed, 1u);
  // The rotation is halfway too: 10 degrees.
  EXPECT_NEAR((int16_t)(gte_read_ctrl(&cpu_, 0) & 0xFFFF), std::lround(std::cos(10 * kPi / 180) * 4096), 1);
  EXPECT_EQ(replayed_tx({20, 100, 0, 1000}, 0), 0);
  EXPECT_EQ(replayed_tx({20, 100, 0, 1000}, 70000), 100);  // past 1.0 counts as 1.0

  // Through the GTE: the projected point is the blended pose's, and the
  // game's RT and TR are back afterwards.
  CPUState expect{};
  psx_machine_cpu_init(&expect);
  gte_write_ctrl(&expect, 26, 200);
  // The helpers work on `cpu_`, so the fresh CPU is swapped in to compute the expected point from
  // the halfway pose and swapped out again before the replay.
  std::swap(cpu_, expect);
  load({10, 50, 0, 1000});
  rtps(0, 100);  // no history active: a plain projection
  const uint32_t want = gte_read_data(&cpu_, 14);
  std::swap(cpu_, expect);
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h_, 32768);
  load({20, 100, 0, 1000});
  rtps(0x80012340u, 100);
  // Data register 14 holds the newest screen point. It must match the blended pose, while the
  // translation read next must be the game's own 100 and not the 50 used for the projection.
  EXPECT_EQ(gte_read_data(&cpu_, 14), want);
  EXPECT_EQ(gte_read_ctrl(&cpu_, 5), 100u);
  psx_projection_replay_end(h_);
  EXPECT_EQ(psx_projection_active(), nullptr);
  EXPECT_EQ(g_psx_projection_command, nullptr);
}

TEST_F(Projection, PassStateGatesCaptureAndReplay) {
  g_psx_render_pass_active = 1;
  // Capturing is refused inside a render pass and replaying is refused outside one; in both cases
  // no history becomes active.
  psx_projection_capture_begin(h_);
  EXPECT_EQ(psx_projection_active(), nullptr);
  g_psx_render_pass_active = 0;
  psx_projection_replay_begin(h_, 32768);
  EXPECT_EQ(psx_projection_active(), nullptr);
  EXPECT_EQ(g_psx_projection_command, nullptr);

  frame({0, 0, 0, 1000});
  frame({10, 10, 0, 1000});
  // A replay that outlives its pass stops at the next command.
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h_, 32768);
  EXPECT_EQ(psx_projection_active(), h_);
  g_psx_render_pass_active = 0;
  // The hook looks at the pass flag when the command runs. Finding the pass over, it deactivates
  // the history without blending, so the replayed count stays 0.
  rtps(0x80012340u, 100);
  EXPECT_EQ(psx_projection_active(), nullptr);
  EXPECT_EQ(stats().replayed, 0u);

  // The session reset forgets everything and removes the hook.
  psx_projection_capture_begin(h_);
  EXPECT_NE(g_psx_projection_command, nullptr);
  psx_projection_reset_session();
  EXPECT_EQ(g_psx_projection_command, nullptr);
  EXPECT_EQ(psx_projection_active(), nullptr);
  // Two frames were captured earlier, but the reset made them unusable, so this frame finds no
  // partner even at a gap of 1.
  frame({20, 20, 0, 1000});
  EXPECT_EQ(stats().paired, 0u);  // no valid previous frame
}

TEST_F(Projection, PairingRules) {
  struct Case {
    const char* what;
    Pose from, to;
    int gap;
    double max_move;
    uint32_t paired, rejected, unmatched;
  };
  // The move limit grows with the gap: 2 frames at 10 allow 20, and 21 is rejected. 75 degrees is
  // about 1.31 rad and 60 about 1.05, on either side of the 1.2 rad limit. A bad gap counts as
  // unmatched and not as rejected, since no pair is ever compared.
  const Case cases[] = {
      {"gap of 2 within 2 x max_move", {0, 0, 0, 1000}, {0, 20, 0, 1000}, 2, 10, 1, 0, 0},
      {"gap of 2 past 2 x max_move", {0, 0, 0, 1000}, {0, 21, 0, 1000}, 2, 10, 0, 1, 0},
      {"turn over 1.2 rad", {0, 0, 0, 1000}, {75, 0, 0, 1000}, 1, 0, 0, 1, 0},
      {"turn under 1.2 rad", {0, 0, 0, 1000}, {60, 0, 0, 1000}, 1, 0, 1, 0, 0},
      {"gap of 9", {0, 0, 0, 1000}, {0, 1, 0, 1000}, 9, 0, 0, 0, 1},
      {"gap of 0", {0, 0, 0, 1000}, {0, 1, 0, 1000}, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    // Without this the first frame of a row would pair with the last frame of the row before.
    psx_projection_invalidate(h_);
    frame(c.from);
    frame(c.to, c.gap, c.max_move);
    const PsxProjectionStats s = stats();
    EXPECT_EQ(s.paired, c.paired) << c.what;
    EXPECT_EQ(s.rejected, c.rejected) << c.what;
    EXPECT_EQ(s.unmatched, c.unmatched) << c.what;
    EXPECT_EQ(s.captured, 1u) << c.what;
  }
  // Another call site or other inputs are other transforms.
  psx_projection_invalidate(h_);
  frame({0, 0, 0, 1000});
  psx_projection_capture_begin(h_);
  load({0, 0, 0, 1000});
  rtps(0x80012344u, 100);
  rtps(0x80012340u, 101);
  psx_projection_capture_end(h_, 1, 0);
  // The first call differs from the earlier frame in its site by 4 bytes, the second in its x by
  // 1. Either difference is enough to leave the transform without a partner.
  EXPECT_EQ(stats().unmatched, 2u);
}

// Site and inputs are the same for both calls, so their order is all that tells them apart. First
// pairs with first (0 to 10, halfway 5) and second with second (1000 to 1010, halfway 1005).
// Pairing them crosswise would give values near 505.
TEST_F(Projection, IdenticalCallsPairAndReplayInOrder) {
  auto two = [&](int32_t a, int32_t b) {
    psx_projection_capture_begin(h_);
    load({0, a, 0, 1000});
    rtps(0x80012340u, 100);
    load({0, b, 0, 1000});
    rtps(0x80012340u, 100);
    psx_projection_capture_end(h_, 1, 0);
  };
  two(0, 1000);
  two(10, 1010);
  EXPECT_EQ(stats().paired, 2u);
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h_, 32768);
  // The hook is called directly here, without the `rtps` helper, so the call site has to be set by
  // hand. Data registers 0 and 1 still hold the vector from the captures.
  cpu_.gpr[31] = 0x80012340u;
  load({0, 10, 0, 1000});
  psx_projection_command(&cpu_, kRtps);
  EXPECT_EQ((int32_t)gte_read_ctrl(&cpu_, 5), 5);
  load({0, 1010, 0, 1000});
  psx_projection_command(&cpu_, kRtps);
  EXPECT_EQ((int32_t)gte_read_ctrl(&cpu_, 5), 1005);
  // A third identical call has no record left: left alone.
  load({0, 7, 0, 1000});
  psx_projection_command(&cpu_, kRtps);
  EXPECT_EQ((int32_t)gte_read_ctrl(&cpu_, 5), 7);
  EXPECT_EQ(stats().replayed, 2u);
  psx_projection_replay_end(h_);
}

TEST_F(Projection, RtptKeysAllThreeVectors) {
  auto capture = [&](int32_t tx, int16_t v2x) {
    psx_projection_capture_begin(h_);
    load({0, tx, 0, 1000});
    cpu_.gpr[31] = 0x80020000u;
    // The three input vectors take data registers 0 to 5: even registers hold x and y, odd ones z.
    // Register 4 is then overwritten with the x of the third vector, the single input that varies
    // between captures.
    for (uint8_t r = 0; r < 6; ++r) gte_write_data(&cpu_, r, r & 1 ? 400 : 50);
    gte_write_data(&cpu_, 4, (uint16_t)v2x);
    gte_execute(&cpu_, kRtpt);
    psx_projection_capture_end(h_, 1, 0);
  };
  capture(0, 50);
  capture(40, 50);
  EXPECT_EQ(stats().paired, 1u);
  capture(80, 51);  // V2 differs: another transform
  EXPECT_EQ(stats().unmatched, 1u);
}

TEST_F(Projection, OverflowSpoilsTheNextFrame) {
  PsxProjectionHistory* small = psx_projection_create(2);
  ASSERT_NE(small, nullptr);
  // The helpers use `h_`, so the small history takes its place for this test. It is swapped back
  // at the end, so that TearDown destroys the fixture's own history and the small one is destroyed
  // here.
  std::swap(h_, small);
  frame({0, 0, 0, 1000}, 1, 0, 2);
  frame({0, 5, 0, 1000}, 1, 0, 3);  // one too many
  // With room for 2 records, the third call is counted as overflow. The two stored ones stay
  // unmatched although the frame before held the same two calls. The next frame cannot pair
  // either, and pairing resumes one frame later, between two complete captures.
  EXPECT_EQ(stats().overflow, 1u);
  EXPECT_EQ(stats().paired, 0u);
  EXPECT_EQ(stats().unmatched, 2u);
  frame({0, 10, 0, 1000}, 1, 0, 2);
  EXPECT_EQ(stats().paired, 0u);  // the overflowing frame is no partner
  frame({0, 15, 0, 1000}, 1, 0, 2);
  EXPECT_EQ(stats().paired, 2u);
  std::swap(h_, small);
  psx_projection_destroy(small);
}

TEST(ProjectionHistory, CapacityBounds) {
  EXPECT_EQ(psx_projection_create(0), nullptr);
  EXPECT_EQ(psx_projection_create(PSX_PROJECTION_MAX_CAPACITY + 1), nullptr);
  PsxProjectionHistory* h = psx_projection_create(PSX_PROJECTION_MAX_CAPACITY);
  EXPECT_NE(h, nullptr);
  psx_projection_destroy(h);
  // The fields start at 1 so that the zero sum shows the call cleared them even without a history
  // to report on.
  PsxProjectionStats s{1, 1, 1, 1, 1, 1, 1};
  psx_projection_stats(nullptr, &s);
  EXPECT_EQ(s.captured + s.replayed, 0u);
}

}  // namespace
