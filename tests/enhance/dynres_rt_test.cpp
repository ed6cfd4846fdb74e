// The render-thread cost controller on a scripted clock: windows fed with
// a render cost, backpressure and output per tick, the decisions and their
// reasons read back.
#include <gtest/gtest.h>

#include <string>

#include "render/enhance/dynres_rt.h"

namespace {

constexpr double kPeriod = 1.0 / 60.0;

struct Feed {
  double load = 0.5;       // render cost per frame over the period
  double bp_share = 0;     // backpressure share of the elapsed time
  double elapsed = kPeriod;
  int frames = 1;
  double output = 1;       // frames presented per tick
  int output_valid = 0;
};

struct Sim {
  DynrtState s;
  double now = 0;
  explicit Sim(int floor, int ceiling, int start, bool descent = false) {
    DynrtParams p;
    dynrt_default_params(&p);
    if (!descent) p.descent_s = 0;
    dynrt_init(&s, &p, floor, ceiling, start);
  }
  int tick(const Feed& f) {
    now += f.elapsed;
    DynrtSample smp{kPeriod, f.elapsed, f.frames, f.load * kPeriod * f.frames, f.bp_share * f.elapsed, 0, 0,
                    f.output, f.output_valid};
    return dynrt_sample(&s, now, &smp);
  }
  // One whole window (a quarter second of nominal periods).
  int window(const Feed& f) {
    const uint64_t w = s.windows;
    int level = s.level;
    while (s.windows == w) level = tick(f);
    return level;
  }
  std::string reason() const { return s.last_reason ? s.last_reason : ""; }
};

TEST(Dynrt, OverBudgetBelowTheIntervalStepsAtTheSecondWindow) {
  Sim m(1, 8, 6);
  Feed f;
  f.load = 0.9;
  EXPECT_EQ(m.window(f), 6);
  EXPECT_EQ(m.s.over_count, 1);
  EXPECT_EQ(m.window(f), 5);
  EXPECT_EQ(m.reason(), "render cost over budget");
  EXPECT_EQ(m.s.downs, 1u);
}

TEST(Dynrt, OverTheIntervalOrAFullQueueStepsAtOnce) {
  {
    Sim m(1, 8, 6);
    Feed f;
    f.load = 1.2;
    EXPECT_EQ(m.window(f), 5);
    EXPECT_EQ(m.reason(), "render cost over the interval");
  }
  {
    Sim m(1, 8, 6);
    Feed f;
    f.load = 0.5;
    f.bp_share = 0.2;
    EXPECT_EQ(m.window(f), 5);
    EXPECT_EQ(m.reason(), "queue full (render thread behind)");
  }
  {
    Sim m(3, 8, 3);
    Feed f;
    f.load = 1.5;
    EXPECT_EQ(m.window(f), 3);
    EXPECT_EQ(m.reason(), "over budget at the floor");
  }
}

TEST(Dynrt, FastDescentGoesStraightToTheLevelTheAreaPredicts) {
  Sim m(1, 8, 8, true);
  Feed f;
  f.load = 2.0;
  // 4^2 x 2.0 / 8^2 = 0.5 fits; 5 gives 0.78125.
  EXPECT_EQ(m.window(f), 4);
  EXPECT_EQ(m.s.fast_downs, 1u);
  EXPECT_EQ(m.reason(), "fast descent (predicted from area)");
  EXPECT_EQ(dynrt_descent_target(&m.s, 2.0, 8), 4);
  EXPECT_EQ(dynrt_descent_target(&m.s, 100.0, 8), 1);
  // Unarmed, the same load takes one level.
  Sim plain(1, 8, 8);
  EXPECT_EQ(plain.window(f), 7);
}

TEST(Dynrt, ThinAndGuestBoundWindowsTakeNoStep) {
  {
    Sim m(1, 8, 6);
    Feed f;
    f.load = 1.5;
    f.frames = 0;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.window(f), 6);
    EXPECT_EQ(m.s.thin_windows, 4u);
    EXPECT_EQ(m.s.over_count, 0);
  }
  {
    // No backpressure, the guest 5% slower than its period, half an interval
    // of render cost.
    Sim m(1, 8, 6);
    Feed f;
    f.load = 0.5;
    f.elapsed = kPeriod * 1.05;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.window(f), 6);
    EXPECT_EQ(m.reason(), "guest-bound (no step)");
    EXPECT_EQ(m.s.guest_bound_windows, 3u);
  }
}

TEST(Dynrt, TwoWeakDownStepsAreUndoneTogetherAndBlockDownStepsForTwentySeconds) {
  Sim m(1, 8, 6);
  Feed f;
  f.load = 1.2;  // a cost that does not follow the scale
  EXPECT_EQ(m.window(f), 5);
  EXPECT_EQ(m.window(f), 5);  // first window after the step: judged next
  EXPECT_EQ(m.window(f), 4);  // one strike, and the decision steps again
  EXPECT_EQ(m.s.strike, 1);
  EXPECT_EQ(m.window(f), 4);
  const double at = m.now;
  EXPECT_EQ(m.window(f), 6);  // the second strike undoes both
  EXPECT_EQ(m.reason(), "two down steps did not lower the cost: undone, down steps blocked");
  EXPECT_EQ(m.s.undos, 1u);
  EXPECT_NEAR(m.s.down_blocked_until - at, 20.0, 0.3);
  EXPECT_EQ(m.s.bound_block_len, 40.0);
  // Still over budget: blocked, no step until the block ends.
  while (m.now < m.s.down_blocked_until - 0.3) EXPECT_EQ(m.window(f), 6);
}

TEST(Dynrt, AStepThatImprovedTheOutputCadenceCountsAsGood) {
  Sim m(1, 8, 6);
  Feed f;
  f.load = 1.2;
  f.output_valid = 1;
  f.output = 0.5;
  EXPECT_EQ(m.window(f), 5);
  f.output = 1.0;  // 30 -> 60 presented frames a second
  m.window(f);
  m.window(f);
  EXPECT_EQ(m.s.strike, 0);
  EXPECT_EQ(m.s.undos, 0u);
}

TEST(Dynrt, HeadroomStepsUpAndForceHoldsTheLevel) {
  Sim m(1, 8, 4);
  Feed f;
  f.load = 0.2;
  int level = 4;
  for (int i = 0; i < 20 && level == 4; ++i) level = m.window(f);
  EXPECT_EQ(level, 5);
  EXPECT_EQ(m.reason(), "headroom");
  EXPECT_EQ(dynrt_force(&m.s, 2), 2);
  // A forced controller closes no window.
  for (int i = 0; i < 600; ++i) ASSERT_EQ(m.tick(f), 2);
  EXPECT_EQ(dynrt_force(&m.s, 0), 2);
  EXPECT_EQ(m.reason(), "force released");
  EXPECT_EQ(dynrt_force(&m.s, 99), 8);
  // A gap holds and drops the window.
  dynrt_force(&m.s, 0);
  Feed gap = f;
  gap.elapsed = kPeriod * 5;
  m.tick(gap);
  EXPECT_EQ(m.reason(), "gap");
  EXPECT_GT(m.s.hold_until, m.now);
}

}  // namespace
