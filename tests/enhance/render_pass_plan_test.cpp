// Render-pass planning: phases inside a window under a budget, bracketing a
// present position, generation slots, the cost estimator with its re-warm
// back-off, the budget, the exact output timeline and stereo freshness.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render/enhance/render_pass_plan.h"

namespace {

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

struct Plan {
  std::vector<uint32_t> phases;
  uint32_t wanted = 0;
};

// Passing with_wanted as false hands the planner a null count pointer, which shows that the count
// is optional. p.wanted then stays 0, so a caller that turns it off compares phases alone.
Plan plan(const RenderPassPlanInput& in, bool with_wanted = true) {
  Plan p;
  uint32_t out[kRenderPassMaxPhases] = {};
  uint32_t n = render_pass_plan_phases(&in, out, with_wanted ? &p.wanted : nullptr);
  EXPECT_LE(n, kRenderPassMaxPhases);
  p.phases.assign(out, out + n);
  return p;
}

// Two 60 Hz source intervals seen on a 120 Hz display, the next refresh a
// quarter into the window.
RenderPassPlanInput two_intervals_at_120() {
  // Times here are in ticks of 1e9 per second. The window is 33.3 ms and the period 8.33 ms, a
  // quarter of it, so refreshes fall at 0.25, 0.5 and 0.75 of the window.
  const double f = 1e9;
  RenderPassPlanInput in = {};
  in.window_start = 5e9;
  in.window_length = 2 * f / 60;
  in.output_period = f / 120;
  in.next_output = in.window_start + in.window_length / 4;
  in.cost = 0;
  // A negative budget means no limit, so with cost 0 (unknown) the tests that use this input
  // unchanged see every candidate.
  in.budget = -1;
  in.max_passes = 16;
  return in;
}

TEST(RenderPassPlan, RefreshesInsideTheWindowBecomePhases) {
  RenderPassPlanInput in = two_intervals_at_120();
  Plan p = plan(in);
  // A phase is the refresh's fraction of the window times 65536, so 0.25 gives 16384. The refresh
  // at exactly 1.0 is the window's end and is not planned.
  EXPECT_EQ(p.phases, (std::vector<uint32_t>{16384, 32768, 49152}));
  EXPECT_EQ(p.wanted, 3u);

  // A refresh at fraction 0.01 is too close to the start to be worth a pass.
  in.next_output = in.window_start + 0.01 * in.window_length;
  // Refreshes now fall at 0.01, 0.255, 0.5, 0.745 and 0.99. The first is dropped, which leaves the
  // four counted below; the one at 0.99 stays, so closeness to the end is not treated like
  // closeness to the start.
  in.output_period = 0.245 * in.window_length;
  p = plan(in);
  EXPECT_EQ(p.wanted, 4u);
  EXPECT_EQ(p.phases.front(), uint32_t(std::round(65536 * 0.255)));

  // A next refresh before the window is moved into it by whole periods.
  in = two_intervals_at_120();
  // Three whole periods bring this refresh to 0.75 of a period after the start. That is 0.1875 of
  // the window, or phase 12288, and the others follow in steps of 16384.
  in.next_output = in.window_start - 2.25 * in.output_period;
  p = plan(in);
  EXPECT_EQ(p.phases, (std::vector<uint32_t>{12288, 28672, 45056, 61440}));
}

TEST(RenderPassPlan, BudgetAndLimitsPickCandidatesEvenly) {
  RenderPassPlanInput in = two_intervals_at_120();
  in.cost = 1000;
  in.budget = 2500;  // 2.5 passes: indices trunc(0.75) = 0 and trunc(2.25) = 2
  Plan p = plan(in);
  EXPECT_EQ(p.phases, (std::vector<uint32_t>{16384, 49152}));
  EXPECT_EQ(p.wanted, 3u) << "wanted counts every candidate";
  EXPECT_EQ(plan(in, false).phases, p.phases) << "a re-warm plan is limited the same way";

  // Where one pass is allowed out of three candidates, the same rule gives trunc(0.5 * 3 / 1) = 1,
  // the middle phase 32768. A cost of zero or less counts as unknown: it gets one pass while some
  // budget is left and none at 0.
  struct Case {
    const char* what;
    double cost, budget;
    uint32_t max_passes;
    std::vector<uint32_t> phases;
  } cases[] = {
      {"unknown cost with a budget: one pass", 0, 10, 16, {32768}},
      {"unknown cost, no budget left: none", -5, 0, 16, {}},
      {"unlimited budget", 1000, -1, 16, {16384, 32768, 49152}},
      {"budget below one pass", 1000, 999, 16, {}},
      {"a NaN budget allows nothing", 1000, kNaN, 16, {}},
      {"an infinite budget allows all", 1000, kInf, 16, {16384, 32768, 49152}},
      {"max passes", 1000, -1, 1, {32768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in.cost = c.cost, in.budget = c.budget, in.max_passes = c.max_passes;
    EXPECT_EQ(plan(in).phases, c.phases);
  }

  // Twenty candidates, at most sixteen phases, all distinct and rising.
  in = two_intervals_at_120();
  // Refreshes lie at k / 20.5 of the window, so k = 1 to 20 fit and the 21st is past the end.
  // Sixteen picks from twenty step by 1.25 candidates, more than one, so truncation cannot pick
  // the same index twice.
  in.output_period = in.window_length / 20.5;
  in.next_output = in.window_start + in.output_period;
  p = plan(in);
  EXPECT_EQ(p.wanted, 20u);
  ASSERT_EQ(p.phases.size(), 16u);
  for (size_t i = 1; i < p.phases.size(); ++i) EXPECT_GT(p.phases[i], p.phases[i - 1]);

  // A window far longer than a refresh considers at most 64 candidates.
  in.output_period = in.window_length / 1000;
  // About 950 refreshes remain after the first one, which is still at 1 / 20.5 of the window. The
  // cap of 64 applies to the wanted count too, not just to the phases handed out.
  p = plan(in);
  EXPECT_EQ(p.wanted, 64u);
}

TEST(RenderPassPlan, InvalidInputPlansNothing) {
  uint32_t out[kRenderPassMaxPhases];
  // The 99 is a marker: reading 0 afterwards proves that a refused call still writes the count, so
  // callers don't act on a stale one.
  uint32_t wanted = 99;
  EXPECT_EQ(render_pass_plan_phases(nullptr, out, &wanted), 0u);
  EXPECT_EQ(wanted, 0u);
  RenderPassPlanInput good = two_intervals_at_120();
  EXPECT_EQ(render_pass_plan_phases(&good, nullptr, &wanted), 0u);
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers; the constants they
    // use are at namespace scope and need no capture.
    void (*spoil)(RenderPassPlanInput*);
  } cases[] = {
      {"no passes allowed", [](RenderPassPlanInput* in) { in->max_passes = 0; }},
      {"period 0", [](RenderPassPlanInput* in) { in->output_period = 0; }},
      {"period NaN", [](RenderPassPlanInput* in) { in->output_period = kNaN; }},
      {"period infinite", [](RenderPassPlanInput* in) { in->output_period = kInf; }},
      {"empty window", [](RenderPassPlanInput* in) { in->window_length = 0; }},
      {"negative window", [](RenderPassPlanInput* in) { in->window_length = -1; }},
      {"next output infinite", [](RenderPassPlanInput* in) { in->next_output = kInf; }},
      {"window start NaN", [](RenderPassPlanInput* in) { in->window_start = kNaN; }},
      {"no refresh inside",
       [](RenderPassPlanInput* in) {
         in->output_period = 10 * in->window_length;
         // Every field is valid here, yet the refresh is two windows after the start and its
         // neighbours are ten windows away, so moving it by whole periods cannot land it inside.
         in->next_output = in->window_start + 2 * in->window_length;
       }},
  };
  for (const Case& c : cases) {
    RenderPassPlanInput in = two_intervals_at_120();
    c.spoil(&in);
    wanted = 99;
    EXPECT_EQ(render_pass_plan_phases(&in, out, &wanted), 0u) << c.what;
    EXPECT_EQ(wanted, 0u) << c.what;
  }
}

TEST(RenderPassPlan, SelectBracketsAPresentPosition) {
  const uint32_t phases[] = {16384, 32768, 49152};
  // Positions are fractions of the window. 0.375 is phase 24576, halfway from 16384 to 32768,
  // hence fraction 0.5 between indices 0 and 1. Positions before the first phase or after the last
  // clamp to that one image, with both indices equal and fraction 0.
  struct Case {
    double position;
    uint32_t lo, hi;
    float fraction;
  } cases[] = {
      {0.1, 0, 0, 0},   {0.25, 0, 0, 0},  {0.375, 0, 1, 0.5f}, {0.625, 1, 2, 0.5f}, {0.9, 2, 2, 0},
      {-3, 0, 0, 0},    {2.0, 2, 2, 0},
      {(16384 + 16384 / 512.0) / 65536, 0, 0, 0},          // within 1/256 of the earlier image
      {(32768 - 16384 / 512.0) / 65536, 1, 1, 0},          // within 1/256 of the later one
      {(16384 + 16384 / 128.0) / 65536, 0, 1, 1 / 128.0f},  // outside the snap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // These start values match no expected result, so an output the call leaves unwritten fails
    // the comparison.
    uint32_t lo = 9, hi = 9;
    float f = -1;
    ASSERT_EQ(render_pass_select(phases, 3, c.position, &lo, &hi, &f), 1);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
    EXPECT_FLOAT_EQ(f, c.fraction);
  }
  uint32_t lo, hi;
  float f;
  EXPECT_EQ(render_pass_select(nullptr, 3, 0.5, &lo, &hi, &f), 0);
  EXPECT_EQ(render_pass_select(phases, 0, 0.5, &lo, &hi, &f), 0);
  EXPECT_EQ(render_pass_select(phases, 3, kNaN, &lo, &hi, &f), 0);
  EXPECT_EQ(render_pass_select(phases, 3, 0.5, nullptr, &hi, &f), 0);
  EXPECT_EQ(render_pass_gen_select(phases, 3, 4.0, &lo, &hi, &f), 1);
  EXPECT_EQ(render_pass_gen_select(phases, 3, 4.01, &lo, &hi, &f), 0) << "generation positions stop at 4";
  // The plain selection has no upper limit on the position and clamps to the last phase, where the
  // generation form has just refused the same value.
  EXPECT_EQ(render_pass_select(phases, 3, 4.01, &lo, &hi, &f), 1);
  // Position 0.375 lies halfway between two images. Mode 1 drops the blend by returning the
  // earlier index twice, while mode 0, checked below, keeps both.
  ASSERT_EQ(render_pass_gen_select_mode(phases, 3, 0.375, 1, &lo, &hi, &f), 1);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u) << "hold shows the earlier image";
  EXPECT_EQ(f, 0.0f);
  ASSERT_EQ(render_pass_gen_select_mode(phases, 3, 0.375, 0, &lo, &hi, &f), 1);
  EXPECT_EQ(hi, 1u);
}

TEST(RenderPassPlan, GenerationSlotsNeverOverwriteTheShownOne) {
  // A lower order is older, and bit k of the mask marks slot k as holding an image. Mask 0b101
  // leaves orders 5 and 3, so slot 2 is the oldest; adding slot 1 with order 1 makes that one the
  // oldest.
  const uint64_t orders[] = {5, 1, 3};
  EXPECT_EQ(render_pass_generation_oldest(0b101, orders, 3), 2);
  EXPECT_EQ(render_pass_generation_oldest(0b111, orders, 3), 1);
  EXPECT_EQ(render_pass_generation_oldest(0, orders, 3), -1);
  EXPECT_EQ(render_pass_generation_oldest(0b111, nullptr, 3), -1);
  EXPECT_EQ(render_pass_generation_oldest(0b111, orders, 0), -1);

  EXPECT_EQ(render_pass_generation_write(0, 0b001, orders, 3), 1) << "first free slot";
  EXPECT_EQ(render_pass_generation_write(1, 0b101, orders, 3), 2)
      << "slot 1 is free but shown; of the others the oldest";
  // Slot 1 has the lowest order but is on show, so the choice falls to slot 2 with order 3.
  EXPECT_EQ(render_pass_generation_write(1, 0b111, orders, 3), 2) << "oldest other than the shown slot";
  EXPECT_EQ(render_pass_generation_write(-1, 0b111, orders, 3), 1) << "nothing shown: the oldest";
  // With one slot, and that one shown, the caller gets -1 and has nowhere to write.
  EXPECT_EQ(render_pass_generation_write(0, 0b1, orders, 1), -1) << "the only slot is shown";

  std::vector<uint64_t> many(40, 100);
  // Slot 35 has the lowest order of all, but a 32-bit mask has no bit for it, and shifting by 35
  // would be undefined. The search has to stop at slot 31 although the count says 40.
  many[35] = 1;  // beyond the 32 slots a mask can name
  many[31] = 2;
  EXPECT_EQ(render_pass_generation_oldest(0xFFFFFFFFu, many.data(), 40), 31);
}

TEST(RenderPassPlan, GenerationMatchesTheShownFrame) {
  struct Case {
    // With flip_shown at 0 the two origins must be equal; at 1 the pair with y 0 and 240 matches
    // and the equal pair doesn't. The wide flags compare as true or false, so 2 matches 1. A
    // differing width or height refuses the match in either mode.
    int flip_shown, gx, gy, gwide, gw, gh, cx, cy, cwide, cw, ch, want;
  } cases[] = {
      {0, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240, 1},   {0, 0, 0, 0, 320, 240, 0, 240, 0, 320, 240, 0},
      {1, 0, 0, 0, 320, 240, 0, 240, 0, 320, 240, 1}, {1, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240, 0},
      {0, 0, 0, 1, 320, 240, 0, 0, 0, 320, 240, 0},   {0, 0, 0, 2, 320, 240, 0, 0, 1, 320, 240, 1},
      {0, 0, 0, 0, 256, 240, 0, 0, 0, 320, 240, 0},   {1, 0, 0, 0, 320, 224, 0, 240, 0, 320, 240, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_pass_gen_flip_matches(c.flip_shown, c.gx, c.gy, c.gwide, c.gw, c.gh, c.cx, c.cy, c.cwide, c.cw,
                                           c.ch),
              c.want);
}

TEST(RenderPassPlan, AverageTakesAQuarterOfEachSample) {
  struct Case {
    // 8 moves a quarter of the way to 4: 8 + (4 - 8) / 4 = 7. An average that is zero, negative or
    // NaN is replaced by the sample, and a negative, NaN or infinite sample leaves the average
    // alone.
    double average, sample, want;
  } cases[] = {{0, 5, 5}, {-1, 5, 5}, {8, 4, 7}, {8, -1, 8}, {8, kNaN, 8}, {8, kInf, 8}, {kNaN, 4, 4}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(render_pass_ema(c.average, c.sample), c.want);
}

TEST(RenderPassCost, MedianOfThreeThenAMovingAverage) {
  RenderPassCost c = {};
  render_pass_cost_add(&c, 5, 0);
  render_pass_cost_add(&c, 100, 0);
  EXPECT_EQ(render_pass_cost_estimate(&c), 0.0) << "not valid before three samples";
  EXPECT_EQ(render_pass_cost_note_plan(&c), 0);
  // Bad samples must not count toward the three. If -1 did, the estimate would already be the
  // median of -1, 5 and 100.
  render_pass_cost_add(&c, -1, 0);
  render_pass_cost_add(&c, kNaN, 0);
  render_pass_cost_add(&c, 7, 0);
  // The median of 5, 100 and 7 is 7, so one slow early pass does not inflate the first estimate.
  // The next sample moves it by a quarter: 7 + (11 - 7) / 4 = 8.
  EXPECT_EQ(render_pass_cost_estimate(&c), 7.0);
  render_pass_cost_add(&c, 11, 0);
  EXPECT_EQ(render_pass_cost_estimate(&c), 8.0);
  EXPECT_EQ(render_pass_cost_estimate(nullptr), 0.0);
  render_pass_cost_add(nullptr, 1, 0);
}

TEST(RenderPassCost, SamplesOfAllocatingPassesAreDroppedEightInARow) {
  RenderPassCost c = {};
  for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 10, 0);
  // Had one of these been counted, the estimate would have jumped to 10 + (1000 - 10) / 4 = 257.5.
  for (int i = 0; i < 8; ++i) render_pass_cost_add(&c, 1000, 1);
  EXPECT_EQ(render_pass_cost_estimate(&c), 10.0);
  EXPECT_EQ(c.alloc_skips, 8u);
  // Dropping stops after eight so that passes which keep allocating still update the estimate: 10
  // + (50 - 10) / 4 = 20. Counting a sample also clears the run of dropped ones.
  render_pass_cost_add(&c, 50, 1);  // the ninth counts
  EXPECT_EQ(render_pass_cost_estimate(&c), 20.0);
  EXPECT_EQ(c.alloc_skips, 0u);
}

// Plans until a re-warm starts; the number of plans it took.
int plans_to_rewarm(RenderPassCost* c) {
  // The bound is well above the longest interval, 960, so a back-off that never fires returns -1
  // instead of looping forever.
  for (int n = 1; n <= 2000; ++n)
    if (render_pass_cost_note_plan(c)) return n;
  return -1;
}

TEST(RenderPassCost, RewarmBacksOffWhileTheCostHoldsAndResetsWhenItFalls) {
  RenderPassCost c = {};
  for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 100, 0);
  std::vector<int> intervals;
  for (int round = 0; round < 7; ++round) {
    intervals.push_back(plans_to_rewarm(&c));
    EXPECT_EQ(render_pass_cost_estimate(&c), 0.0) << "the re-warm plan has an unknown cost";
    // The old estimate is kept in previous while new samples come in, so the fresh median can be
    // compared with it. The third sample settles the comparison and clears it.
    EXPECT_EQ(c.previous, 100.0);
    for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 100, 0);
    EXPECT_EQ(c.previous, 0.0);
  }
  // The interval doubles each time the cost comes back unchanged and stops growing at 960.
  EXPECT_EQ(intervals, (std::vector<int>{30, 60, 120, 240, 480, 960, 960}));
  // A re-warm that finds the pass a quarter faster returns to 30 plans.
  plans_to_rewarm(&c);
  for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 75, 0);
  EXPECT_EQ(render_pass_cost_estimate(&c), 75.0);
  EXPECT_EQ(plans_to_rewarm(&c), 30);
}

TEST(RenderPassCost, ASampleRestartsThePlanCount) {
  RenderPassCost c = {};
  for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 100, 0);
  for (int i = 0; i < 29; ++i) ASSERT_EQ(render_pass_cost_note_plan(&c), 0);
  // The count stands at 29, one short of the first interval. Without the restart, the first plan
  // after this sample would begin a re-warm.
  render_pass_cost_add(&c, 100, 0);
  for (int i = 0; i < 29; ++i) ASSERT_EQ(render_pass_cost_note_plan(&c), 0) << "plans since the sample: " << i + 1;
  EXPECT_EQ(render_pass_cost_note_plan(&c), 1);
}

TEST(RenderPassPlan, BudgetIsTheScaledIdleAndPassTimeWithinTheWindow) {
  struct Case {
    // The result is (idle + pass) * fraction, capped by the window: (10 + 20) * 0.5 = 15. Negative
    // or NaN times count as 0, a fraction above 1 counts as 1, and a NaN window gives 0 while an
    // infinite one sets no cap.
    double idle, pass, window, fraction, want;
  } cases[] = {
      {10, 20, 100, 0.5, 15}, {10, 20, 100, 2, 30}, {10, 20, 25, 1, 25}, {10, 20, 0, 1, 0},
      {10, 20, 100, 0, 0},    {-5, 20, 100, 1, 20}, {10, -5, 100, 1, 10}, {kNaN, 20, 100, 1, 20},
      {10, 20, kNaN, 1, 0},   {10, 20, kInf, 1, 30},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(render_pass_budget(c.idle, c.pass, c.window, c.fraction), c.want)
        << c.idle << " " << c.pass << " " << c.window << " " << c.fraction;
}

TEST(RenderPassOutputTimeline, InitRefusesWhatCannotBeATimeline) {
  RenderPassOutputTimeline t = {};
  EXPECT_EQ(render_pass_output_init(nullptr, 1000000000, 60000, 1000, 1, 1), 0);
  EXPECT_EQ(render_pass_output_init(&t, 0, 60000, 1000, 1, 1), 0);
  EXPECT_EQ(render_pass_output_init(&t, 1000000000, 0, 1000, 1, 1), 0);
  EXPECT_EQ(render_pass_output_init(&t, 1000000000, 60000, 0, 1, 1), 0);
  EXPECT_EQ(render_pass_output_init(&t, 1000000000, 60000, 1000, 0, 1), 0);
  EXPECT_EQ(render_pass_output_init(&t, 1000000000, 60000, 1000, 1, 0), 0);
  EXPECT_EQ(render_pass_output_init(&t, 1ull << 40, 60000, 1ull << 40, 1, 1), 0) << "P overflows";
  // P is the tick rate times the rate's denominator, here 10 * 1000 = 10000. Against a numerator
  // of 60000, outputs would be less than one tick apart and several would share a start.
  EXPECT_EQ(render_pass_output_init(&t, 10, 60000, 1000, 1, 1), 0) << "P below the rate";
  ASSERT_EQ(render_pass_output_init(&t, 1000000000, 59940, 1000, 77, 3), 1);
  EXPECT_EQ(t.numerator, 1000000000000ull);
  EXPECT_EQ(t.next_index, 0u);
  EXPECT_EQ(t.origin, 77u);
}

TEST(RenderPassOutputTimeline, A5994HzTimelineIsExactToTheNanosecond) {
  RenderPassOutputTimeline t = {};
  const uint64_t origin = 123456789;
  ASSERT_EQ(render_pass_output_init(&t, 1000000000, 59940, 1000, origin, 9), 1);
  // Each start is computed from its index rather than by adding a rounded period. Adding 16683350
  // ns 10,000 times would end 166 ns short of the total checked below.
  auto start_of = [&](uint64_t i) { return origin + uint64_t((unsigned __int128)1000000000000ull * i / 59940); };
  RenderPassOutput out[16];
  uint64_t seen = 0;
  uint64_t now = 0;
  while (seen < 10000) {
    // The window is open-ended and now is 0, so the cap of 16 outputs is what ends each plan, and
    // 625 plans cover the 10,000 outputs.
    int n = render_pass_output_plan(&t, origin, ~0ull, now, 42, out, 16);
    ASSERT_EQ(n, 16);
    for (int k = 0; k < n; ++k, ++seen) {
      ASSERT_EQ(out[k].index, seen);
      ASSERT_EQ(out[k].start_ns, start_of(seen)) << "output " << seen;
      // An output ends where the next one starts, so rounding leaves neither gaps nor overlaps.
      ASSERT_EQ(out[k].end_ns, start_of(seen + 1)) << "output " << seen;
      ASSERT_EQ(out[k].epoch, 9u);
      ASSERT_EQ(out[k].reservation_id, 42u);
    }
    EXPECT_EQ(t.next_index, seen) << "the next plan starts after the listed ones";
  }
  // 10,000 outputs at 59.94 Hz are 166.83 s.
  EXPECT_EQ(start_of(10000) - origin, 166833500166ull);
}

TEST(RenderPassOutputTimeline, PlanListsOutputsFromNowUntilTheEnd) {
  RenderPassOutputTimeline t = {};
  ASSERT_EQ(render_pass_output_init(&t, 1000000, 1, 1, 1000, 1), 1);  // one output per ms from 1000 ns
  RenderPassOutput out[32];
  // From max(start, now): outputs at 1000 + k ms.
  int n = render_pass_output_plan(&t, 1000, 1000 + 5000000, 1000 + 2000000, 7, out, 32);
  // Now is exactly the start of output 2, which still counts. Outputs 2, 3 and 4 fit, and output 5
  // would start at 5001000, the window's end, which is excluded.
  ASSERT_EQ(n, 3);
  EXPECT_EQ(out[0].index, 2u);
  EXPECT_EQ(out[0].start_ns, 2001000u);
  // Alpha is the start's place in the window in 1/65536 units, truncated: 2 ms of 5 ms gives
  // 26214.
  EXPECT_EQ(out[0].alpha_q16, 2u * 65536 / 5);
  EXPECT_EQ(out[2].start_ns, 4001000u);
  EXPECT_EQ(out[2].end_ns, 5001000u);
  // Never below the next index, even for an earlier window.
  n = render_pass_output_plan(&t, 1000, 1000 + 5000000, 0, 7, out, 32);
  // A valid window with nothing left returns 0 and leaves the next index alone; -1 is kept for bad
  // arguments.
  EXPECT_EQ(n, 0) << "the window's outputs are all reserved";
  EXPECT_EQ(t.next_index, 5u);
  // The capacity and the 16-output cap.
  n = render_pass_output_plan(&t, 1000, 1000 + 100000000, 0, 7, out, 2);
  EXPECT_EQ(n, 2);
  n = render_pass_output_plan(&t, 1000, 1000 + 100000000, 0, 7, out, 32);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(out[0].index, 7u);
  // Invalid.
  EXPECT_EQ(render_pass_output_plan(&t, 5, 5, 0, 7, out, 32), -1) << "empty window";
  EXPECT_EQ(render_pass_output_plan(&t, 5, 9, 0, 7, out, 0), -1);
  EXPECT_EQ(render_pass_output_plan(&t, 5, 9, 0, 7, nullptr, 4), -1);
  EXPECT_EQ(render_pass_output_plan(nullptr, 5, 9, 0, 7, out, 4), -1);
  RenderPassOutputTimeline dead = {};
  EXPECT_EQ(render_pass_output_plan(&dead, 5, 9, 0, 7, out, 4), -1);
}

TEST(RenderPassOutputTimeline, AlphaIsExactWhereThePlainProductOverflows) {
  RenderPassOutputTimeline t = {};
  // Outputs 2^50 ns apart: (start - window start) x 65536 needs 66 bits.
  const uint64_t p = 1ull << 50;
  ASSERT_EQ(render_pass_output_init(&t, p, 1, 1, 1, 1), 1);
  RenderPassOutput out[8];
  const uint64_t span = 3 * p + 12345;
  int n = render_pass_output_plan(&t, 1, 1 + span, 0, 1, out, 8);
  ASSERT_EQ(n, 4);
  for (int k = 0; k < n; ++k)
    EXPECT_EQ(out[k].alpha_q16, uint32_t(((unsigned __int128)(k * p) << 16) / span)) << k;
  // For output 1 the product is 2^66, which wraps to 0 in 64 bits. The true value is about a third
  // of 65536, near 21845.
  EXPECT_GT(out[1].alpha_q16, 16384u);
  // A timeline whose next start would not fit in 64 bits is refused whole.
  RenderPassOutputTimeline far = {};
  ASSERT_EQ(render_pass_output_init(&far, 1ull << 62, 1, 1, 1, 1), 1);
  // The first output at or after now is number 3, starting at 3 * 2^62 + 1. Its end, 2^64 + 1,
  // does not fit, and the refusal must leave the next index untouched.
  EXPECT_EQ(render_pass_output_plan(&far, 1, ~0ull, (1ull << 63) + 2, 1, out, 8), -1);
  EXPECT_EQ(far.next_index, 0u);
}

TEST(RenderPassOutputTimeline, CurrentWhileTheEpochAndIdMatchAndTheStartIsAhead) {
  RenderPassOutputTimeline t = {};
  ASSERT_EQ(render_pass_output_init(&t, 1000000, 1, 1, 1000, 4), 1);
  RenderPassOutput out[1];
  ASSERT_EQ(render_pass_output_plan(&t, 1000, 10000000, 0, 11, out, 1), 1);
  // A start equal to now still counts as ahead; one tick later it is past.
  EXPECT_EQ(render_pass_output_current(&t, out, 11, out[0].start_ns), 1);
  EXPECT_EQ(render_pass_output_current(&t, out, 11, out[0].start_ns + 1), 0) << "past";
  EXPECT_EQ(render_pass_output_current(&t, out, 12, 0), 0) << "another reservation";
  t.epoch = 5;
  EXPECT_EQ(render_pass_output_current(&t, out, 11, 0), 0) << "a new epoch";
  // Both epochs are 0 and so equal, yet the output is refused, because 0 stands for no epoch and
  // not for a match.
  t.epoch = 0;
  out[0].epoch = 0;
  EXPECT_EQ(render_pass_output_current(&t, out, 11, 0), 0) << "no epoch";
  EXPECT_EQ(render_pass_output_current(nullptr, out, 11, 0), 0);
}

TEST(RenderPassPlan, StereoPairIsFreshForTwentyFourVblanks) {
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 100, 10), 1);
  // The limit is inclusive: 24 * 10 = 240 ticks after 100 is 340, and 341 is too old.
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 340, 10), 1);
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 341, 10), 0);
  EXPECT_EQ(render_pass_stereo_pair_fresh(101, 100, 10), 0) << "from the future";
  EXPECT_EQ(render_pass_stereo_pair_fresh(0, ~0ull, 0xFFFFFFFFu), 0);
}

}  // namespace

// Beginning an asynchronous pass: epochs, reservation age, the output's
// time and its index, each judged in that order.
TEST(RenderPassAsyncBegin, StaleLateAndDuplicateOutputsAreTold) {
  // The cases vary around this output: epoch 7, reservation 10, index 5, starting at 1000.
  const RenderPassOutput o = {7, 10, 5, 1000, 2000, 100};
  struct Case {
    const char* what;
    // The counter is compared with reservation 10: 12 is two ahead and still accepted, 13 is
    // stale, and 9 is below the id itself. A now of 1000 is on time and 1001 is late.
    uint64_t present_epoch, timeline_epoch, counter, now;
    int has_begun;
    // This is the index begun last and matters when has_begun is set. An index of 5 passes after 4
    // but is a duplicate after 5 or 9.
    uint64_t last;
    int verdict;
  };
  const Case cases[] = {
      {"current", 7, 7, 10, 1000, 0, 0, RENDER_PASS_ASYNC_OK},
      {"two ids behind", 7, 7, 12, 999, 1, 4, RENDER_PASS_ASYNC_OK},
      {"three ids behind", 7, 7, 13, 0, 0, 0, RENDER_PASS_ASYNC_STALE},
      {"an id never handed out", 7, 7, 9, 0, 0, 0, RENDER_PASS_ASYNC_STALE},
      {"invalidated", 8, 7, 10, 0, 0, 0, RENDER_PASS_ASYNC_STALE},
      {"another timeline", 7, 6, 10, 0, 0, 0, RENDER_PASS_ASYNC_STALE},
      {"stale before late", 8, 7, 10, 5000, 0, 0, RENDER_PASS_ASYNC_STALE},
      {"its time passed", 7, 7, 10, 1001, 0, 0, RENDER_PASS_ASYNC_LATE},
      {"late before duplicate", 7, 7, 10, 1001, 1, 5, RENDER_PASS_ASYNC_LATE},
      {"begun already", 7, 7, 10, 0, 1, 5, RENDER_PASS_ASYNC_DUPLICATE},
      {"a later one begun", 7, 7, 10, 0, 1, 9, RENDER_PASS_ASYNC_DUPLICATE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_pass_async_begin_verdict(&o, c.present_epoch, c.timeline_epoch, c.counter, c.now, c.has_begun,
                                              c.last),
              c.verdict)
        << c.what;
  EXPECT_EQ(render_pass_async_begin_verdict(nullptr, 7, 7, 10, 0, 0, 0), RENDER_PASS_ASYNC_STALE);
  // Id 0 means unreserved. The counter is also 0 and both epochs match, so the id itself is what
  // makes this stale.
  const RenderPassOutput unreserved = {7, 0, 5, 1000, 2000, 100};
  EXPECT_EQ(render_pass_async_begin_verdict(&unreserved, 7, 7, 0, 0, 0, 0), RENDER_PASS_ASYNC_STALE);
}

// A guest frame that lies wholly before now reserves nothing.
TEST(RenderPassAsyncBegin, AFrameWhollyPastReservesNothing) {
  RenderPassOutputTimeline t = {};
  ASSERT_EQ(render_pass_output_init(&t, 1000000000ull, 60000, 1000, 1, 3), 1);
  RenderPassOutput out[16];
  EXPECT_LE(render_pass_output_plan(&t, 0, 50000000, 60000000, 1, out, 16), 0);
  // This uses the same timeline, so it also shows that the empty plan used up no outputs: the one
  // starting near 33.3 ms is still there to reserve.
  EXPECT_GT(render_pass_output_plan(&t, 0, 50000000, 20000000, 1, out, 16), 0);
}
