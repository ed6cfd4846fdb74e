// The vblank-load controller against simulated hosts: each host turns the
// level into a busy time per tick (and a frame that overruns its period
// arrives late), the clock advances by the elapsed time, and the tests read
// the controller's decisions and their reasons.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "render/enhance/dynres.h"

namespace {

constexpr double kPeriod = 1.0 / 60.0;

// A host whose busy share of the period depends on the level it renders at.
struct SimHost {
  DynresState s;
  double now = 0;
  std::function<double(int level)> load;

  SimHost(int floor, int ceiling, int start, std::function<double(int)> f) : load(std::move(f)) {
    dynres_init(&s, nullptr, floor, ceiling, start);
  }
  // One tick; a frame busy for longer than the period takes that long.
  int tick(double elapsed_override = 0) {
    const double busy = load(s.level) * kPeriod;
    const double elapsed = elapsed_override > 0 ? elapsed_override : std::max(kPeriod, busy);
    now += elapsed;
    DynresSample smp{kPeriod, elapsed, busy, 0};
    return dynres_sample(&s, now, &smp);
  }
  void run_for(double seconds) {
    const double end = now + seconds;
    while (now < end) tick();
  }
  // Runs until `pred` holds (checked after each tick) or `limit` seconds pass.
  bool run_until(double limit, const std::function<bool()>& pred) {
    const double end = now + limit;
    while (now < end) {
      tick();
      if (pred()) return true;
    }
    return false;
  }
};

// The host of the area model: a share of the cost scales with the pixel area.
std::function<double(int)> area_host(double share, double load_at, int at) {
  return [=](int level) { return load_at * (double(level * level) / (at * at) * share + (1 - share)); };
}

TEST(Dynres, InitClampsFloorCeilingAndStart) {
  struct Case {
    int floor, ceiling, start;
    int want_floor, want_ceiling, want_level;
  };
  const Case cases[] = {
      {0, 40, 40, 1, 32, 32}, {-3, 0, 5, 1, 1, 1}, {5, 4, 1, 4, 4, 4}, {2, 8, 0, 2, 8, 2}, {2, 8, 99, 2, 8, 8},
  };
  for (const Case& c : cases) {
    DynresState s;
    EXPECT_STREQ(dynres_init(&s, nullptr, c.floor, c.ceiling, c.start), "start");
    EXPECT_EQ(s.floor, c.want_floor) << c.floor << " " << c.ceiling;
    EXPECT_EQ(s.ceiling, c.want_ceiling) << c.floor << " " << c.ceiling;
    EXPECT_EQ(s.level, c.want_level) << c.floor << " " << c.ceiling << " " << c.start;
    EXPECT_EQ(s.prev_load, -1);
    EXPECT_EQ(s.up_block_len[7], 10);
    EXPECT_EQ(s.bound_block_len, 30);
  }
}

TEST(Dynres, FloorEqualToCeilingNeverMoves) {
  int heavy = 1;
  SimHost h(3, 3, 3, [&](int) { return heavy ? 2.0 : 0.05; });
  h.run_for(30);
  heavy = 0;
  h.run_for(30);
  EXPECT_EQ(h.s.level, 3);
  EXPECT_EQ(h.s.downs + h.s.ups, 0u);
}

TEST(Dynres, AGapDropsTheWindowAndHoldsOneSecond) {
  SimHost h(1, 8, 4, [](int) { return 0.5; });
  h.run_for(2);
  const uint64_t windows = h.s.windows;
  h.tick(5 * kPeriod);
  EXPECT_STREQ(h.s.last_reason, "gap");
  EXPECT_NEAR(h.s.hold_until, h.now + 1.0, 1e-9);
  EXPECT_EQ(h.s.samples, 0);
  h.run_for(0.99);
  EXPECT_EQ(h.s.windows, windows) << "no window closes during the hold";
  h.run_for(0.6);
  EXPECT_EQ(h.s.windows, windows + 1);
}

TEST(Dynres, OneBusyWindowWithOneLateFrameHoldsTwoAboveSustainedStep) {
  SimHost h(1, 8, 8, [](int) { return 0.95; });
  // The first window: load 0.95 with a single late frame.
  h.tick(1.2 * kPeriod);
  while (h.s.windows == 0) h.tick(kPeriod);
  EXPECT_EQ(h.s.late, 1);
  EXPECT_EQ(h.s.level, 8);
  EXPECT_EQ(h.s.downs, 0u);
  // The second above 0.92 makes two in a row.
  while (h.s.windows == 1) h.tick(kPeriod);
  EXPECT_LT(h.s.level, 8);
  EXPECT_EQ(h.s.downs, 1u);
  EXPECT_STREQ(h.s.last_reason, "busy for two windows");
}

TEST(Dynres, AreaBoundHostSettlesAtTheLevelThatFits) {
  // 1.4x the budget at 8x: level 4 predicts 0.77, level 5 0.89.
  SimHost h(1, 8, 8, area_host(0.6, 1.4, 8));
  EXPECT_TRUE(h.run_until(2.0, [&] { return h.s.level != 8; }));
  EXPECT_EQ(h.s.level, 4);
  EXPECT_STREQ(h.s.last_reason, "busy with late frames");
  h.run_for(2.0);
  EXPECT_NEAR(h.s.load, 0.77, 1e-9);
  EXPECT_NEAR(h.s.scaled_share, 0.6, 1e-9) << "a step that matched the model keeps the share";
  EXPECT_GT(dynres_predict(&h.s, h.s.load, 4, 5), h.s.p.up_load) << "no headroom for 5x";
  h.run_for(600);
  EXPECT_EQ(h.s.level, 4);
  EXPECT_EQ(h.s.downs, 1u);
  EXPECT_EQ(h.s.ups, 0u);
}

TEST(Dynres, HostWhoseCostDoesNotScaleGetsOneStepItsUndoAndTheBlock) {
  SimHost h(1, 8, 8, [](int) { return 1.4; });
  h.run_for(25);
  EXPECT_EQ(h.s.downs, 1u);
  EXPECT_EQ(h.s.undos, 1u);
  EXPECT_EQ(h.s.level, 8);
  EXPECT_GT(h.s.down_blocked_until, h.now);
  EXPECT_STREQ(h.s.last_reason, "undo");
}

TEST(Dynres, WeakDownStepsAreUndoneAndBlockDownStepsLongerEachTime) {
  // From 8 the model predicts 6 at 0.7375 (a fall of 0.2625); the host gives
  // back only a fifth of that.
  const double fall = 1.0 - dynres_area_predict(0.6, 1.0, 8, 6);
  SimHost h(1, 8, 8, [&](int level) { return level == 8 ? 1.0 : 1.0 - fall / 5; });
  std::vector<double> blocks;
  for (int round = 0; round < 6; round++) {
    const uint64_t downs = h.s.downs;
    ASSERT_TRUE(h.run_until(600, [&] { return h.s.downs > downs; })) << "round " << round;
    EXPECT_EQ(h.s.level, 6);
    ASSERT_TRUE(h.run_until(5, [&] { return h.s.undo_level != 0; }));
    const double judged = h.now;
    blocks.push_back(h.s.down_blocked_until - judged);
    EXPECT_STREQ(h.s.last_reason, "down step did not lower the load (not resolution-bound)");
    ASSERT_TRUE(h.run_until(5, [&] { return h.s.level == 8; }));
    EXPECT_NEAR(h.now - judged, 1.0, 0.02) << "undone a second after the judgement";
    EXPECT_STREQ(h.s.last_reason, "undo");
    if (round == 4) {
      EXPECT_EQ(h.s.bound_block_len, 480) << "the doubling stops at the cap";
    }
  }
  // The sixth weak step came more than 300 s after the fifth: back to 30 s.
  const std::vector<double> want = {30, 60, 120, 240, 480, 30};
  ASSERT_EQ(blocks.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(blocks[i], want[i], 1e-9) << i;
  EXPECT_EQ(h.s.undos, 6u);
}

TEST(Dynres, RelapsesCloseTheLevelLongerEachTimeAndHoldingItForgives) {
  // At 2x there is headroom for 3x; at 3x the host is far over budget.
  bool light3 = false;
  SimHost h(1, 3, 2, [&](int level) { return level == 3 ? (light3 ? 0.5 : 1.2) : 0.3; });
  std::vector<double> blocks;
  for (int round = 0; round < 6; round++) {
    const uint64_t relapses = h.s.relapses;
    ASSERT_TRUE(h.run_until(400, [&] { return h.s.relapses > relapses; })) << "round " << round;
    EXPECT_EQ(h.s.level, 2);
    blocks.push_back(h.s.up_blocked_until[3] - h.s.decision_at);
    EXPECT_GT(dynres_up_blocked_s(&h.s, 3, h.now), 0);
  }
  const std::vector<double> want = {10, 20, 40, 80, 160, 160};
  ASSERT_EQ(blocks.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(blocks[i], want[i], 1e-9) << i;

  // Once 3x fits, a minute there forgets the history.
  light3 = true;
  ASSERT_TRUE(h.run_until(200, [&] { return h.s.level == 3; }));
  EXPECT_EQ(h.s.up_block_len[3], 160);
  h.run_for(61);
  EXPECT_EQ(h.s.level, 3);
  EXPECT_EQ(h.s.up_block_len[3], 10);
  // A later overload steps down without counting a relapse.
  light3 = false;
  const uint64_t relapses = h.s.relapses;
  ASSERT_TRUE(h.run_until(10, [&] { return h.s.level == 2; }));
  EXPECT_EQ(h.s.relapses, relapses);
}

TEST(Dynres, ForceKeepsOrClampsAndReleasesTheLevel) {
  SimHost h(1, 4, 3, [](int) { return 2.0; });
  EXPECT_EQ(dynres_force(&h.s, 99), 4);
  EXPECT_STREQ(h.s.last_reason, "forced");
  h.run_for(10);
  EXPECT_EQ(h.s.level, 4) << "a forced level ignores the samples";
  EXPECT_EQ(h.s.windows, 0u);
  EXPECT_EQ(dynres_force(&h.s, 0), 4);
  EXPECT_STREQ(h.s.last_reason, "force released");
  EXPECT_EQ(h.s.forced, 0);
  h.run_for(3);
  EXPECT_LT(h.s.level, 4) << "released, the controller runs again";
}

TEST(Dynres, HoldsInvalidTicksStepCostAndBlockedQueries) {
  SimHost h(1, 8, 4, [](int) { return 0.5; });
  h.run_for(0.4);
  ASSERT_GT(h.s.samples, 0);
  dynres_hold(&h.s, h.now, 2.0);
  EXPECT_EQ(h.s.samples, 0);
  EXPECT_EQ(h.s.held_windows, 1u);
  EXPECT_NEAR(h.s.hold_until, h.now + 2.0, 1e-12);
  dynres_hold(&h.s, h.now, -5.0);  // never shortens a hold
  EXPECT_NEAR(h.s.hold_until, h.now + 2.0, 1e-12);

  DynresSample invalid{kPeriod, kPeriod, 0.0, 1};
  h.now += 3;
  EXPECT_EQ(dynres_sample(&h.s, h.now, &invalid), 4);
  EXPECT_EQ(h.s.samples, 0);
  DynresSample no_period{0.0, kPeriod, 0.0, 0};
  EXPECT_EQ(dynres_sample(&h.s, h.now, &no_period), 4);
  EXPECT_EQ(dynres_sample(&h.s, h.now, nullptr), 4);

  dynres_note_step_cost(&h.s, 0.014);
  EXPECT_NEAR(h.s.step_cost, 0.004 + 0.010 * 0.3, 1e-12);
  dynres_note_step_cost(&h.s, -1);
  EXPECT_NEAR(h.s.step_cost, 0.007, 1e-12);

  EXPECT_EQ(dynres_up_blocked_s(&h.s, 33, h.now), 0);
  h.s.up_blocked_until[5] = h.now + 7;
  EXPECT_NEAR(dynres_up_blocked_s(&h.s, 5, h.now), 7, 1e-12);
  EXPECT_EQ(dynres_up_blocked_s(&h.s, 5, h.now + 8), 0);
}

TEST(Dynres, AreaModelAndShareLearning) {
  EXPECT_EQ(dynres_area_predict(0.6, 0.5, 0, 4), 0.5);
  EXPECT_EQ(dynres_area_predict(0.6, 0.5, 4, -1), 0.5);
  EXPECT_NEAR(dynres_area_predict(0.6, 1.0, 2, 4), 4 * 0.6 + 0.4, 1e-12);
  // A step that measured exactly the model keeps the share; one that measured
  // a fully area-bound load moves it by the rate toward the clamp.
  EXPECT_NEAR(dynres_learn_share(0.6, 0.3, 1.0, dynres_area_predict(0.6, 1.0, 8, 4), 8, 4), 0.6, 1e-12);
  EXPECT_NEAR(dynres_learn_share(0.6, 0.3, 1.0, 0.25, 8, 4), 0.6 + (0.95 - 0.6) * 0.3, 1e-12);
  EXPECT_NEAR(dynres_learn_share(0.6, 0.3, 1.0, 1.5, 8, 4), 0.6 + (0.1 - 0.6) * 0.3, 1e-12);
  EXPECT_EQ(dynres_learn_share(0.6, 0.3, 0.04, 0.01, 8, 4), 0.6) << "too small a load teaches nothing";
}

}  // namespace
