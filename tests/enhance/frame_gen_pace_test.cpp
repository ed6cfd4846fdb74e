// Frame generation's pacing decisions as tables of cases.
#include <gtest/gtest.h>

#include <cstring>

#include "render/enhance/frame_gen_pace.h"

namespace {

TEST(FrameGenPace, SlotsPlanRateAndPlans) {
  const double a = 1 / 29.97;
  const struct {
    double hz;
    int slots;
    int most;  // frames with a cheap, measured cost and a high ceiling
  } cases[] = {{59.94, 2, 1}, {144, 5, 4}, {2 * 29.97 * 1.014, 2, 1}, {2 * 29.97 * 1.016, 3, 2}};
  for (const auto& c : cases) {
    // Slots are the display rate times the frame time, rounded up only once the fraction clears a
    // small tolerance: 144 / 29.97 = 4.80 gives 5, 2.028 stays at 2, and 2.032 becomes 3.
    EXPECT_EQ(fg_slots(a, c.hz), c.slots) << c.hz;
    const double ph = fg_plan_hz(a, c.hz);
    EXPECT_NEAR(ph, c.slots / a, 1e-9);
    // One slot belongs to the real frame, so at most slots - 1 can be generated.
    EXPECT_EQ(fg_plan(a, ph, 0.002, 0.0005, 0.85, 15), c.most) << c.hz;
  }
  EXPECT_EQ(fg_slots(0, 60), 0);
  EXPECT_EQ(fg_slots(a, 0), 0);
  EXPECT_EQ(fg_plan_hz(a, -1), -1);
  EXPECT_NEAR(fg_plan_hz(1.0, 1000), 64.0, 1e-9);
  // Unmeasured: one frame when a third of the budget is free, else none.
  EXPECT_EQ(fg_plan(a, 144 * 1.0, 0.0, 0.0, 0.85, 15), 1);
  // The budget is 85% of the frame time. With 70% of it used, 30% is left, less than the third an
  // unmeasured cost needs.
  EXPECT_EQ(fg_plan(a, 144, a * 0.85 * 0.7, 0.0, 0.85, 15), 0);
  // Limits: the ceiling, the cost, nothing between frames, bad inputs.
  EXPECT_EQ(fg_plan(a, fg_plan_hz(a, 144), 0, 0.0005, 0.85, 2), 2);
  EXPECT_EQ(fg_plan(a, fg_plan_hz(a, 144), 0, 0.01, 0.85, 15), 2);
  EXPECT_EQ(fg_plan(a, 29.97, 0, 0.0005, 0.85, 15), 0);
  EXPECT_EQ(fg_plan(a, 60, 0, 0.0005, 0.85, 0), 0);
  EXPECT_EQ(fg_plan(a, 60, a, 0.0005, 0.85, 5), 0);
}

TEST(FrameGenPace, StepsDueTimesAndPhase) {
  // A known rate sets the step, 1 / 50 s. Without one, the real frame and the generated ones share
  // the frame time: 0.1 / (3 + 1) = 0.025.
  EXPECT_DOUBLE_EQ(fg_step_s(0.1, 50, 3), 0.02);
  EXPECT_DOUBLE_EQ(fg_step_s(0.1, 0, 3), 0.025);
  EXPECT_DOUBLE_EQ(fg_step_s(0.1, 0, 0), 0.1);
  EXPECT_DOUBLE_EQ(fg_step_s(-0.1, 0, 0), 0);
  const struct {
    // A prev of 0 means no due time yet. The cadence holds while now is less than half a step past
    // prev: 1040 still gives 1000 + 100. From half a step on, or when now lies before prev, it
    // restarts at now + step.
    uint64_t prev, now, step, due;
  } due[] = {
      {0, 500, 100, 600}, {0, 0, 100, 100}, {1000, 1040, 100, 1100}, {1000, 1050, 100, 1150}, {1000, 990, 100, 1090}};
  for (const auto& d : due) EXPECT_EQ(fg_next_due(d.prev, d.now, d.step), d.due) << d.prev << " " << d.now;
  EXPECT_DOUBLE_EQ(fg_clock_phase(10, 10, 0), 0);
  EXPECT_DOUBLE_EQ(fg_clock_phase(100, 100, 400), 0.5);
  EXPECT_DOUBLE_EQ(fg_clock_phase(294, 100, 400), 0);  // 394/400 = 0.985: used up
  EXPECT_DOUBLE_EQ(fg_clock_phase(293, 100, 400), 393.0 / 400);
}

TEST(FrameGenPace, BreakerDoublesOnAQuickRetripAndStartsOverAfterAQuietWindow) {
  FgBreaker b;
  fg_breaker_init(&b, 0.5, 8, 2);
  // Open means that work may pass; a trip makes this return 0 until open_at.
  EXPECT_EQ(fg_breaker_open(&b, 0), 1);
  EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 0, "guest late"), 0.5);
  EXPECT_EQ(fg_breaker_open(&b, 0.4), 0);
  // Closed: counted, reason kept, nothing else.
  EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 0.3, "queue backed up"), 0.5);
  EXPECT_EQ(b.trips, 2u);
  EXPECT_STREQ(b.reason, "queue backed up");
  // The breaker reopened at 0.5, so a trip 0.1 s later is inside the 2 s window and doubles the
  // hold: 0.6 + 1.0 = 1.6.
  EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 0.6, "x"), 1.0);
  EXPECT_DOUBLE_EQ(b.open_at, 1.6);
  EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 1.6 + 3, "x"), 0.5);
  // Doubling stops at the maximum.
  double t = 10, hold = 0;
  for (int i = 0; i < 8; ++i) {
    hold = fg_breaker_trip(&b, t, "x");
    t += hold;
  }
  EXPECT_DOUBLE_EQ(hold, 8);
}

TEST(FrameGenPace, CeilingAndCost) {
  FgCeiling c;
  fg_ceiling_init(&c, 15, 2);
  fg_ceiling_trip(&c, 1, 0);
  EXPECT_EQ(fg_ceiling_get(&c, 0), 1);
  fg_ceiling_trip(&c, 0, 0);
  fg_ceiling_init(&c, 15, 2);
  fg_ceiling_trip(&c, 5, 0);
  // The trip at 5 lowers the ceiling to 4, and each 2 s wins back one level: 10 levels by 21.9 s,
  // and the eleventh at 22 s reaches 15.
  EXPECT_EQ(fg_ceiling_get(&c, 0.5), 4);
  EXPECT_EQ(fg_ceiling_get(&c, 21.9), 14);
  EXPECT_EQ(fg_ceiling_get(&c, 22), 15);
  FgCeiling never;
  fg_ceiling_init(&never, 15, 2);
  EXPECT_EQ(fg_ceiling_get(&never, 100), 15);

  FgCost k;
  fg_cost_init(&k, 2, 16);
  EXPECT_EQ(fg_cost_estimate(&k, 0, 0.01), 0);
  fg_cost_cold(&k, 2);
  fg_cost_add(&k, 0.004, 0.01);
  fg_cost_add(&k, 0.004, 0.01);
  EXPECT_EQ(k.discarded, 2u);
  EXPECT_EQ(k.estimate, 0);
  fg_cost_add(&k, 0.002, 0.01);
  EXPECT_DOUBLE_EQ(k.estimate, 0.002);
  k.clamp = 1;  // a sample ten times the estimate counts four times
  // The sample is cut to 4 * 0.002 = 0.008 and blended in with weight 0.2: 0.002 + 0.2 * 0.006 =
  // 0.0032.
  fg_cost_add(&k, 0.02, 0.01);
  EXPECT_NEAR(k.estimate, 0.002 + 0.2 * 3 * 0.002, 1e-12);
  // Over budget for the hold: a probe (estimate 0), then back.
  FgCost o;
  fg_cost_init(&o, 2, 16);
  fg_cost_add(&o, 0.02, 0.01);
  // This query starts the over-budget clock. The 2 s hold has run out at 12, where an estimate of
  // 0 lets an attempt through to measure the cost afresh.
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&o, 10, 0.01), 0.02);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&o, 11, 0.01), 0.02);
  EXPECT_EQ(fg_cost_estimate(&o, 12, 0.01), 0);
  EXPECT_EQ(o.probes, 1u);
  fg_cost_add(&o, 0.03, 0.01);  // the probe was over too: the hold doubles
  EXPECT_DOUBLE_EQ(o.hold, 4);
  EXPECT_DOUBLE_EQ(o.estimate, 0.03);
}

TEST(FrameGenPace, PaceNoteSpotsALateBoundary) {
  FgPace p{};
  const double T = 1 / 60.0;
  EXPECT_EQ(fg_pace_note(&p, 1.0, T, 2 * T), 0);
  EXPECT_EQ(fg_pace_note(&p, 1.0 + T, T, 2 * T), 0);
  EXPECT_EQ(fg_pace_note(&p, 1.0 + 5 * T, T, 2 * T), 1);
  EXPECT_EQ(fg_pace_note(&p, 1.0 + 6 * T, T, 2 * T), 0);
  EXPECT_EQ(fg_pace_note(&p, 5, 0, 1), 0);
}

FgPrim hud(float x, float y, uint32_t hash) {
  FgPrim p{};
  p.draw_hash = hash;
  p.view_key = 9;
  const float dx[3] = {0, 16, 0}, dy[3] = {0, 0, 16};
  for (int k = 0; k < 3; ++k) {
    p.sx[k] = x + dx[k];
    p.sy[k] = y + dy[k];
  }
  return p;
}

TEST(FrameGenPace, HudElementsSlideWithTheFraction) {
  FgPrimList a{}, b{};
  FgPrim p = hud(10, 10, 1), q = hud(100, 10, 2), keyed = hud(0, 0, 3);
  keyed.key[0] = 5;
  fg_prims_add(&a, &p);
  fg_prims_add(&a, &q);
  FgPrim p2 = hud(20, 10, 1), q2 = hud(140, 10, 2);  // q slid too far
  fg_prims_add(&b, &keyed);
  fg_prims_add(&b, &p2);
  fg_prims_add(&b, &q2);
  float x[6], y[6];
  // fg_hud_lerp changes x and y in place, so they go back to A's positions before each new
  // fraction.
  const auto fill = [&] {
    for (int j = 0; j < 6; ++j) {
      x[j] = a.items[j / 3].sx[j % 3];
      y[j] = a.items[j / 3].sy[j % 3];
    }
  };
  for (double f : {0.0, 1.0}) {
    fill();
    fg_hud_lerp(&a, &b, f, x, y, 24);
    EXPECT_EQ(x[0], 10);
  }
  fill();
  // p moves 10 pixels, within the limit of 24, so a quarter of the way is 10 + 2.5. q moves 40 and
  // stays at 100.
  fg_hud_lerp(&a, &b, 0.25, x, y, 24);
  EXPECT_FLOAT_EQ(x[0], 12.5f);
  EXPECT_FLOAT_EQ(x[1], 28.5f);
  EXPECT_EQ(x[3], 100);
  uint8_t flags[2] = {9, 9};
  fg_hud_match(&a, &b, 24, flags);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  fg_hud_match(&a, nullptr, 24, flags);
  EXPECT_EQ(flags[0], 0);
  fg_prims_free(&a);
  fg_prims_free(&b);
}

}  // namespace
