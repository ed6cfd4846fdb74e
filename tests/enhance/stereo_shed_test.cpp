// The pair-shedding policy on a scripted millisecond clock: over budget it
// sheds until the streak or the probe time runs out, then one probe pair
// re-measures; the hysteresis band keeps shedding; the environment's
// settings are clamped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "render/enhance/xr_stereo.h"

namespace {

StereoShedPolicy fresh(double budget) {
  StereoShedPolicy p;
  stereo_shed_policy_init(&p);
  stereo_shed_policy_set_budget(&p, budget);
  return p;
}

// Sheds counted from now on, one pair every `step` ms, until a pair is let through.
int sheds_until_probe(StereoShedPolicy* p, uint64_t* now, uint64_t step) {
  int n = 0;
  while (stereo_shed_policy_should_shed(p, *now)) {
    ++n;
    *now += step;
    if (n > 1000) break;
  }
  return n;
}

}  // namespace

TEST(StereoShed, OverBudgetShedsEightThenProbesAndAGoodProbeEndsShedding) {
  StereoShedPolicy p = fresh(16);
  uint64_t now = 1000;
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, now), 0);  // nothing measured yet
  stereo_shed_policy_note_pair(&p, 20, now, 1);
  EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 20);
  now += 1;
  EXPECT_EQ(sheds_until_probe(&p, &now, 1), 8);  // the streak limit comes first
  EXPECT_EQ(p.probe_pending, 1u);
  EXPECT_EQ(p.total_shed, 8u);
  // The probe pair fits: shedding ends and the next pair renders.
  stereo_shed_policy_note_pair(&p, 12, now, 1);
  EXPECT_EQ(p.shedding, 0u);
  EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 12);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, now + 1), 0);
}

TEST(StereoShed, TheProbeTimeEndsAStreakOfSlowPairsAndABadProbeKeepsShedding) {
  StereoShedPolicy p = fresh(16);
  uint64_t now = 0;
  stereo_shed_policy_note_pair(&p, 20, now, 1);
  // One pair every 100 ms: 250 ms pass after three sheds.
  EXPECT_EQ(sheds_until_probe(&p, &now, 100), 3);
  stereo_shed_policy_note_pair(&p, 30, now, 1);
  EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 30);  // the probe's time replaces the average
  EXPECT_EQ(p.shedding, 1u);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, now + 1), 1);
  EXPECT_EQ(stereo_shed_policy_streak_ms(&p, now + 40), 40u);
}

TEST(StereoShed, TheHysteresisBandKeepsSheddingAndBelowItSheddingStops) {
  StereoShedPolicy p = fresh(16);
  stereo_shed_policy_note_pair(&p, 20, 0, 1);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1), 1);
  // The budget was raised: 20 lies in 0.9 x 21 .. 21.
  stereo_shed_policy_set_budget(&p, 21);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 2), 1);
  // Below 0.9 x 30 = 27 shedding stops at once.
  stereo_shed_policy_set_budget(&p, 30);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 3), 0);
  EXPECT_EQ(p.shedding, 0u);
  EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 0u);
  // Not shedding, within the band: nothing is shed either.
  stereo_shed_policy_set_budget(&p, 21);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 4), 0);
}

TEST(StereoShed, AveragesAgesAndResets) {
  StereoShedPolicy p = fresh(0);
  stereo_shed_policy_note_pair(&p, 10, 100, 1);
  stereo_shed_policy_note_pair(&p, 20, 150, 0);  // a failed pair still counts toward the average
  EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 11);
  EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 175), 75u);  // from the last published one
  stereo_shed_policy_note_pair(&p, -5, 200, 1);            // negative counts as 0
  EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 9.9);
  stereo_shed_policy_reset(&p);
  EXPECT_EQ(stereo_shed_policy_avg_ms(&p), 0);
  EXPECT_EQ(p.pairs_noted, 0u);
  stereo_shed_policy_set_budget(&p, -3);
  EXPECT_EQ(p.budget_ms, 0);
  StereoShedPolicy off = fresh(16);
  off.enabled = 0;
  stereo_shed_policy_note_pair(&off, 50, 0, 1);
  EXPECT_EQ(stereo_shed_policy_should_shed(&off, 1), 0);
}

TEST(StereoShed, TheEnvironmentIsClamped) {
  struct Case {
    const char *streak, *probe, *hyst, *shed;
    uint32_t want_streak;
    double want_probe, want_hyst;
    uint32_t want_enabled;
  };
  const Case cases[] = {
      {"0", "5", "0.2", "1", 1, 10, 0.5, 1},
      {"1000", "9000", "2", "0", 240, 5000, 1, 0},
      {"0x10", "300", "0.75", "", 16, 300, 0.75, 0},
      {"12", "nan", "nan", "yes", 12, 10, 0.5, 1},
  };
  for (const Case& c : cases) {
    setenv("PSX_STEREO_SHED_MAX_STREAK", c.streak, 1);
    setenv("PSX_STEREO_SHED_PROBE_MS", c.probe, 1);
    setenv("PSX_STEREO_SHED_HYSTERESIS", c.hyst, 1);
    setenv("PSX_STEREO_SHED", c.shed, 1);
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_configure_from_env(&p);
    EXPECT_EQ(p.max_streak, c.want_streak) << c.streak;
    EXPECT_DOUBLE_EQ(p.probe_ms, c.want_probe) << c.probe;
    EXPECT_DOUBLE_EQ(p.hysteresis, c.want_hyst) << c.hyst;
    EXPECT_EQ(p.enabled, c.want_enabled) << c.shed;
  }
  for (const char* n : {"PSX_STEREO_SHED_MAX_STREAK", "PSX_STEREO_SHED_PROBE_MS", "PSX_STEREO_SHED_HYSTERESIS",
                        "PSX_STEREO_SHED"})
    unsetenv(n);
}

TEST(StereoShed, TheBudgetComesFromTheEnvironmentThePluginOrTheGuestFrame) {
  uint32_t src = 9;
  EXPECT_DOUBLE_EQ(render_stereo_budget(12, 5, 1, 564480, &src), 12);
  EXPECT_EQ(src, 2u);
  EXPECT_DOUBLE_EQ(render_stereo_budget(1000, 5, 1, 564480, &src), 5);  // 1000 is out of range
  EXPECT_EQ(src, 1u);
  // 80% of two guest frames of 564,480 cycles at 33.8688 MHz: 26.667 ms.
  EXPECT_NEAR(render_stereo_budget(0, 0, 2, 564480, &src), 26.6667, 1e-3);
  EXPECT_EQ(src, 0u);
}
