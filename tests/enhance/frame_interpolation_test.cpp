// The interpolation schedule and the flip tracker: rate refusals, cadence
// continuity across intervals, where output frames fall and their phases,
// the due test, phase slices, and the tracker's cadence and slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "render/enhance/frame_interpolation.h"

namespace {

constexpr uint64_t kFreq = 1000000000u;  // ns ticks
const double kInf = std::numeric_limits<double>::infinity();

TEST(FrameInterpolationSchedule, RatesOutsideTheRulesResetTheSchedule) {
  // The cases pin the limits: a source of at least 1, an output of at most 1000 and not below the
  // source, and an output period of at least one tick. At 100 ticks per second, 120 Hz would be
  // 0.83 of a tick.
  struct Case {
    double source, output;
    uint64_t frequency;
    int ok;
  } cases[] = {
      {60, 60, kFreq, 1},     {60, 144, kFreq, 1},    {1, 1000, kFreq, 1},
      {61, 60, kFreq, 0},     {0.5, 60, kFreq, 0},    {60, 1001, kFreq, 0},
      {1001, 1001, kFreq, 0}, {kInf, kInf, kFreq, 0}, {std::nan(""), 60, kFreq, 0},
      {60, std::nan(""), kFreq, 0}, {60, 120, 0, 0},  {60, 120, 100, 0},  // output period below a tick
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.output << " at " << c.frequency);
    FrameInterpolationSchedule s = {};
    s.carry_end = 5, s.next_due = 7, s.output_period = 3;  // leftovers a refusal must clear
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 1000, c.frequency, c.source, c.output), c.ok);
    if (!c.ok) {
      FrameInterpolationSchedule zero = {};
      // Comparing the bytes covers every field, so nothing of the old cadence can survive a
      // refusal; the calls below then find no frame to give.
      EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
      uint64_t at = 0;
      float phase = 0;
      EXPECT_EQ(frame_interpolation_schedule_next(&s, 1000, &at, &phase), 0);
      EXPECT_EQ(frame_interpolation_schedule_due(&s, 1000000, kInf, &at), 0);
      EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
    }
  }
}

TEST(FrameInterpolationSchedule, EqualRatesGiveOneFramePerInterval) {
  FrameInterpolationSchedule s = {};
  const uint64_t t0 = 1000000;
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, t0, kFreq, 60, 60), 1);
  uint64_t at = 0;
  float phase = -1;
  ASSERT_EQ(frame_interpolation_schedule_next(&s, t0, &at, &phase), 1);
  // The first output is due one output period after the start, which at equal rates is the
  // interval's end, hence phase 1. The next would fall beyond the end, so the second call returns
  // 0.
  EXPECT_EQ(at, frame_interpolation_schedule_end(&s));
  EXPECT_FLOAT_EQ(phase, 1.0f);
  EXPECT_EQ(frame_interpolation_schedule_next(&s, t0, &at, &phase), 0);
}

TEST(FrameInterpolationSchedule, ContinuesWithinFourSourcePeriodsAndRestartsAfter) {
  const double period = double(kFreq) / 60;
  struct Case {
    double gap_periods;
    bool continues;
  } cases[] = {{0, true}, {1, true}, {3, true}, {4, true}, {4.5, false}, {10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap_periods);
    FrameInterpolationSchedule s = {};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000000, kFreq, 60, 240), 1);
    const double end = s.interval_end;
    const double due = s.next_due;
    const uint64_t now = uint64_t(end + c.gap_periods * period);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kFreq, 60, 240), 1);
    if (c.continues) {
      // A continued interval starts at the old end and not at now, so a late call leaves no gap in
      // the timeline.
      EXPECT_DOUBLE_EQ(s.interval_start, end);
      EXPECT_DOUBLE_EQ(s.interval_end, end + period);
      // The next output keeps the cadence: its phase against the old one is
      // a whole number of output periods.
      double k = (s.next_due - due) / (period / 4);
      EXPECT_NEAR(k, std::round(k), 1e-6);
      // The schedule resumes at the latest output slot not after now. With gap 0, now is truncated
      // to 17666666, a fraction of a tick before slot 4, so slot 3 at 13500000 comes next.
      EXPECT_LE(s.next_due, double(now));
      EXPECT_GE(s.next_due + period / 4, double(now) - 1e-3) << "missed frames are dropped";
    } else {
      EXPECT_DOUBLE_EQ(s.interval_start, double(now));
      EXPECT_DOUBLE_EQ(s.next_due, double(now) + period / 4);
    }
  }
}

TEST(FrameInterpolationSchedule, NextStaysInsideTheIntervalAndItsPhaseSlice) {
  FrameInterpolationSchedule s = {};
  const uint64_t t0 = 5000000;
  ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, t0, kFreq, 30, 144, 0.25, 0.75), 1);
  const uint64_t end = frame_interpolation_schedule_end(&s);
  uint64_t at = 0, prev = 0;
  float phase = 0, prev_phase = 0;
  int frames = 0;
  // A caller that runs late now and then: present times are never before it
  // nor past the end, and phases rise inside the slice.
  for (uint64_t now = t0; frames < 16 && frame_interpolation_schedule_next(&s, now, &at, &phase); ++frames) {
    EXPECT_GE(at, std::min(now, end));
    EXPECT_LE(at, end);
    EXPECT_GE(at, prev);
    EXPECT_GE(phase, 0.25f);
    EXPECT_LE(phase, 0.75f);
    EXPECT_GE(phase, prev_phase);
    prev = at, prev_phase = phase;
    // After every third frame the caller is 9 ms late, more than one output period of 6.94 ms, so
    // the cadence has moved past a slot.
    now = at + (frames % 3 == 2 ? 9000000 : 0);
  }
  EXPECT_GE(frames, 1);
  EXPECT_LT(frames, 16) << "the interval runs out of frames";
  EXPECT_EQ(frame_interpolation_schedule_next(&s, end + 100, &at, &phase), 0);
}

TEST(FrameInterpolationSchedule, DueHonoursItsLimitAndConsumeMovesOn) {
  FrameInterpolationSchedule s = {};
  const uint64_t t0 = 1000000;
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, t0, kFreq, 60, 120), 1);
  const double due = s.next_due;
  uint64_t at = 0;
  EXPECT_EQ(frame_interpolation_schedule_due(&s, t0, kInf, &at), 0) << "not yet";
  EXPECT_EQ(frame_interpolation_schedule_due(&s, uint64_t(due) + 10, due - 1, &at), 0) << "the limit is earlier";
  // NaN compares false with everything, so a NaN limit needs a definite answer, and that is no
  // frame.
  EXPECT_EQ(frame_interpolation_schedule_due(&s, uint64_t(due) + 10, std::nan(""), &at), 0);
  ASSERT_EQ(frame_interpolation_schedule_due(&s, uint64_t(due) + 10, kInf, &at), 1);
  EXPECT_EQ(at, uint64_t(due + 0.5));
  EXPECT_EQ(frame_interpolation_schedule_due(&s, uint64_t(due) + 10, kInf, &at), 1) << "due does not consume";
  frame_interpolation_schedule_consume(&s);
  // Consume steps one period from the due time and not from now, so lateness does not add up.
  EXPECT_DOUBLE_EQ(s.next_due, due + s.output_period);
  // Far later: missed frames are skipped up to now, keeping the phase.
  const uint64_t later = uint64_t(due + 10.5 * s.output_period);
  // This is far past the interval's end, which lies one output period after the first due time.
  // Unlike next, due follows the cadence beyond the interval and stops only at its limit.
  ASSERT_EQ(frame_interpolation_schedule_due(&s, later, kInf, &at), 1);
  EXPECT_NEAR(double(at), due + 10 * s.output_period, 1.0);
  // A limit between now and the skipped-to frame stops the skip there.
  frame_interpolation_schedule_reset(&s);
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, t0, kFreq, 60, 120), 1);
  // After the reset and the new begin, next_due equals the first due time again. The limit admits
  // the slot 3 periods on, where later alone would allow the one 10 periods on.
  const double limit = s.next_due + 3.5 * s.output_period;
  ASSERT_EQ(frame_interpolation_schedule_due(&s, later, limit, &at), 1);
  EXPECT_NEAR(double(at), due + 3 * s.output_period, 1.0);
}

TEST(FrameInterpolationSchedule, PhaseSlicesAreClampedIntoOrder) {
  struct Case {
    double from, to, want_from, want_to;
  } cases[] = {{0.8, 0.3, 0.8, 0.8}, {-1, 0.4, 0, 0.4}, {0.5, 0, 0.5, 0.5},
               {1.5, 2, 1, 1},       {0.2, 0.6, 0.2, 0.6}, {0, 0, 0, 0}};
  // Both ends are brought into 0..1, then the second is raised to the first if it is lower: 0.8,
  // 0.3 becomes the empty slice 0.8, 0.8, and 1.5, 2 becomes 1, 1.
  for (const Case& c : cases) {
    FrameInterpolationSchedule s = {};
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 1000, kFreq, 60, 120, c.from, c.to), 1);
    EXPECT_DOUBLE_EQ(s.phase_from, c.want_from) << c.from << "," << c.to;
    EXPECT_DOUBLE_EQ(s.phase_to, c.want_to) << c.from << "," << c.to;
  }
}

TEST(FrameInterpolationSchedule, NullScheduleDoesNothing) {
  uint64_t at = 0;
  float phase = 0;
  frame_interpolation_schedule_reset(nullptr);
  EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 1, kFreq, 60, 60), 0);
  EXPECT_EQ(frame_interpolation_schedule_begin_phase(nullptr, 1, kFreq, 60, 60, 0, 1), 0);
  EXPECT_EQ(frame_interpolation_schedule_next(nullptr, 1, &at, &phase), 0);
  EXPECT_EQ(frame_interpolation_schedule_due(nullptr, 1, kInf, &at), 0);
  frame_interpolation_schedule_consume(nullptr);
  EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
}

// Feeds a flip pattern and collects (index, from, to) per vblank.
struct Slice {
  unsigned index;
  double from, to;
};
// The tracker keeps its state between calls, so a later pattern carries on from the last flip; the
// stall case depends on that.
std::vector<Slice> run(FrameFlipTracker* t, const std::vector<int>& flips) {
  std::vector<Slice> out;
  for (int f : flips) {
    Slice s;
    s.index = frame_flip_tracker_vblank(t, f, &s.from, &s.to);
    out.push_back(s);
  }
  return out;
}

TEST(FrameFlipTracker, EverySecondVblankGivesHalves) {
  FrameFlipTracker t;
  frame_flip_tracker_reset(&t);
  std::vector<Slice> got = run(&t, {1, 0, 1, 0, 1, 0});
  // From the second flip on the cadence is known.
  for (size_t i = 2; i < got.size(); ++i) {
    bool flip = i % 2 == 0;
    EXPECT_EQ(got[i].index, flip ? 0u : 1u) << i;
    EXPECT_DOUBLE_EQ(got[i].from, flip ? 0.0 : 0.5) << i;
    EXPECT_DOUBLE_EQ(got[i].to, flip ? 0.5 : 1.0) << i;
  }
  EXPECT_EQ(t.cadence, 2u);
  EXPECT_EQ(t.flips, 3u);
}

TEST(FrameFlipTracker, EveryVblankGivesWholeSlices) {
  FrameFlipTracker t;
  frame_flip_tracker_reset(&t);
  for (const Slice& s : run(&t, {1, 1, 1, 1})) {
    EXPECT_EQ(s.index, 0u);
    EXPECT_DOUBLE_EQ(s.from, 0.0);
    EXPECT_DOUBLE_EQ(s.to, 1.0);
  }
}

TEST(FrameFlipTracker, CadenceIsCappedAtFourAndAStallHoldsPhaseOne) {
  FrameFlipTracker t;
  frame_flip_tracker_reset(&t);
  std::vector<int> pattern;
  // Three flips with six repeats each and a closing flip put the flips 7 vblanks apart and leave
  // the tracker right at a flip, index 0.
  for (int f = 0; f < 3; ++f) {
    pattern.push_back(1);
    for (int i = 0; i < 6; ++i) pattern.push_back(0);
  }
  pattern.push_back(1);
  run(&t, pattern);
  EXPECT_EQ(t.cadence, 4u) << "flips every 7 vblanks";
  std::vector<Slice> stall = run(&t, {0, 0, 0, 0, 0});
  // Index 1 at cadence 4 starts at 1 / 4. By index 4 the start reaches 1 and stays there, while
  // the index itself counts on to 5.
  EXPECT_DOUBLE_EQ(stall[0].from, 0.25);
  EXPECT_DOUBLE_EQ(stall[4].from, 1.0);
  EXPECT_DOUBLE_EQ(stall[4].to, 1.0);
  EXPECT_EQ(stall[4].index, 5u);
}

TEST(FrameFlipTracker, ResetStateAndNullTracker) {
  FrameFlipTracker t = {7, 0, 3};
  frame_flip_tracker_reset(&t);
  EXPECT_EQ(t.since_flip, 0u);
  EXPECT_EQ(t.cadence, 1u);
  EXPECT_EQ(t.flips, 0u);
  double from = -1, to = -1;
  // Before the first flip the index stays 0 and the slice is whole, though since_flip still counts
  // the vblank.
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &from, &to), 0u) << "no flip since the reset";
  EXPECT_DOUBLE_EQ(from, 0);
  EXPECT_DOUBLE_EQ(to, 1);
  EXPECT_EQ(t.since_flip, 1u);
  EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &from, &to), 0u);
  EXPECT_DOUBLE_EQ(from, 0);
  EXPECT_DOUBLE_EQ(to, 1);
  FrameFlipTracker zero_cadence = {2, 0, 5};
  frame_flip_tracker_vblank(&zero_cadence, 0, &from, &to);
  EXPECT_DOUBLE_EQ(to, 1.0) << "a cadence of 0 counts as 1";
  EXPECT_EQ(zero_cadence.cadence, 1u);
  // Both counters start at a ceiling they must hold: the first call would raise since_flip, and
  // the flip in the second would raise flips. Wrapping to 0 would look like a tracker just reset.
  FrameFlipTracker saturated = {65535, 1, 0xFFFFFFFFu};
  frame_flip_tracker_vblank(&saturated, 0, &from, &to);
  EXPECT_EQ(saturated.since_flip, 65535u);
  frame_flip_tracker_vblank(&saturated, 1, &from, &to);
  EXPECT_EQ(saturated.flips, 0xFFFFFFFFu);
}

TEST(FrameFlipTracker, NewFrameFromEventsOrAMovedDisplay) {
  // One nonzero value among the first three is enough, and so is a difference between x, y and px,
  // py. The last case shows that the position itself does not count: 5, 6 against 5, 6 is no new
  // frame.
  struct Case {
    int a, b, c, x, y, px, py, want;
  } cases[] = {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 0, 0, 1},
               {0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 240, 0, 0, 1}, {0, 0, 0, 320, 0, 0, 0, 1},
               {0, 0, 0, 5, 6, 5, 6, 0}};
  for (const Case& c : cases) EXPECT_EQ(frame_flip_is_new_frame(c.a, c.b, c.c, c.x, c.y, c.px, c.py), c.want);
}

}  // namespace
