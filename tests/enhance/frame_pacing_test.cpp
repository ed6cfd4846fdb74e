// The frame pacer on the scripted clock: where it sleeps and where it spins,
// that it keeps the cadence's phase when late and restarts after a stall,
// that wake-up latency never drifts the cadence, and that a draw service on
// the thread is polled before every step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/enhance/frame_pacing.h"
#include "tests/enhance/scripted_clock.h"

namespace {

constexpr double kPeriodMs = 1000.0 / 60.0;
constexpr uint64_t kPeriod = 16666666;  // kPeriodMs in whole ns, as the pacer truncates

TEST(FramePacing, SleepRuleAsAPureFunction) {
  struct Case {
    uint64_t now, deadline, frequency, max_ticks;
    unsigned ms;
  } cases[] = {
      {100, 100, 1000000000, ~0ull, 0},           // due
      {200, 100, 1000000000, ~0ull, 0},           // past
      {0, 16 * kMs, 0, ~0ull, 0},                 // no frequency
      {0, kMs + kMs / 2, 1000000000, ~0ull, 0},   // 1.5 ms left: spin
      {0, 2 * kMs, 1000000000, ~0ull, 1},         // 2 ms left: sleep 1
      {0, kPeriod, 1000000000, ~0ull, 15},        // a period: 16 whole ms, sleep 15
      {0, 100 * kMs, 1000000000, 10 * kMs, 9},    // the wait is capped at max_ticks
      {0, 3000, 1000, ~0ull, 2999},               // other frequencies
      {0, ~0ull, 1, ~0ull, 0xFFFFFFFFu},          // saturates
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.frequency, c.max_ticks), c.ms)
        << c.now << " -> " << c.deadline << " at " << c.frequency;
}

TEST(FramePacing, FirstCallStartsTheCadenceWithoutWaiting) {
  ScriptedClock clock;
  FramePacer pacer = {};
  uint64_t start = clock.now;
  frame_pacer_wait(&pacer, kPeriodMs);
  EXPECT_EQ(pacer.deadline, start + kPeriod);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(FramePacing, EarlyCallerSleepsAllButTheLastMillisecondThenSpins) {
  ScriptedClock clock;
  clock.read_step = 1000;  // a spin's reading takes 1 us
  clock.wake_latency = 80000;
  FramePacer pacer = {clock.now + kPeriod};
  uint64_t deadline = pacer.deadline;
  uint64_t waited = psx_frame_pacer_wait_ticks();
  frame_pacer_wait(&pacer, kPeriodMs);
  // 15 whole ms, then to a millisecond before the deadline: 16.667 ms less
  // 1 us read, 15.08 ms slept, 1 us read and 1 ms.
  EXPECT_EQ(clock.sleeps, (std::vector<uint64_t>{15 * kMs, 584000}));
  EXPECT_GT(clock.reads, 900u) << "the last millisecond, less the wake latency, is spun";
  EXPECT_GE(clock.now, deadline);
  EXPECT_LE(clock.now, deadline + 2 * clock.read_step) << "the spin ends at the deadline";
  EXPECT_EQ(pacer.deadline, deadline + kPeriod);
  EXPECT_EQ(clock.polls.size(), 2u) << "polled before the sleep and before the spin";
  EXPECT_NEAR(double(psx_frame_pacer_wait_ticks() - waited), double(kPeriod), 3000.0);
}

TEST(FramePacing, HalfAMillisecondAwayItSpinsWithoutSleeping) {
  ScriptedClock clock;
  clock.read_step = 1000;
  FramePacer pacer = {clock.now + kMs / 2};
  uint64_t deadline = pacer.deadline;
  frame_pacer_wait(&pacer, kPeriodMs);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_GE(clock.now, deadline);
  EXPECT_GT(clock.reads, 400u) << "it read the clock all the way";
  EXPECT_EQ(pacer.deadline, deadline + kPeriod);
}

TEST(FramePacing, LateCallersKeepThePhaseUntilTwelvePeriods) {
  struct Case {
    double late_periods;
    bool restarts;
  } cases[] = {{0.0, false}, {0.5, false}, {11.0, false}, {11.99, false}, {12.0, true}, {40.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late_periods);
    ScriptedClock clock;
    FramePacer pacer = {clock.now};
    uint64_t deadline = pacer.deadline;
    clock.now += uint64_t(c.late_periods * kPeriod);
    uint64_t now = clock.now;
    frame_pacer_wait(&pacer, kPeriodMs);
    EXPECT_TRUE(clock.sleeps.empty()) << "a late caller returns at once";
    EXPECT_EQ(pacer.deadline, c.restarts ? now + kPeriod : deadline + kPeriod);
  }
}

TEST(FramePacing, ADeadlineFurtherAheadThanTwelvePeriodsRestarts) {
  ScriptedClock clock;
  FramePacer pacer = {clock.now + 13 * kPeriod};  // kept from another clock or a far longer period
  frame_pacer_wait(&pacer, kPeriodMs);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(pacer.deadline, clock.now + kPeriod);
  pacer.deadline = clock.now + 12 * kPeriod;  // still a wait it keeps
  clock.read_step = 1000;
  uint64_t deadline = pacer.deadline;
  frame_pacer_wait(&pacer, kPeriodMs);
  EXPECT_GE(clock.now, deadline);
  EXPECT_EQ(pacer.deadline, deadline + kPeriod);
}

TEST(FramePacing, WakeLatencyNeverDriftsTheCadence) {
  ScriptedClock clock;
  clock.read_step = 500;
  FramePacer pacer = {};
  frame_pacer_wait(&pacer, kPeriodMs);
  const uint64_t first = pacer.deadline;
  for (int i = 1; i <= 600; ++i) {
    clock.wake_latency = uint64_t(i * 7919 % 400) * 1000;  // 0..0.4 ms, varying
    clock.now += uint64_t(i * 104729 % 9000) * 1000;       // 0..9 ms of work in the frame
    uint64_t deadline = pacer.deadline;
    frame_pacer_wait(&pacer, kPeriodMs);
    ASSERT_GE(clock.now, deadline) << "frame " << i;
    ASSERT_LE(clock.now, deadline + clock.wake_latency + 2 * clock.read_step) << "frame " << i;
  }
  EXPECT_EQ(pacer.deadline, first + 600 * kPeriod);
}

TEST(FramePacing, DrawServicePolledBeforeEveryMillisecondStep) {
  ScriptedClock clock;
  clock.read_step = 1000;
  clock.draw_service = 1;
  FramePacer pacer = {clock.now + 6 * kMs};
  uint64_t start = clock.now;
  frame_pacer_wait(&pacer, kPeriodMs);
  ASSERT_GE(clock.sleeps.size(), 5u);
  EXPECT_EQ(std::vector<uint64_t>(clock.sleeps.begin(), clock.sleeps.end() - 1),
            std::vector<uint64_t>(clock.sleeps.size() - 1, kMs))
      << "1 ms steps";
  EXPECT_LT(clock.sleeps.back(), kMs) << "then to a millisecond before the deadline";
  ASSERT_EQ(clock.polls.size(), clock.sleeps.size()) << "a poll before each step and before the last stretch";
  // Each step is one clock reading (1 us) and a 1 ms sleep.
  for (size_t i = 0; i < clock.polls.size(); ++i) EXPECT_EQ(clock.polls[i], start + 1000 + i * (kMs + 1000)) << i;
}

TEST(FramePacing, PeriodThatIsNotPositiveAndFiniteReturnsAndKeepsTheDeadline) {
  const double periods[] = {0.0, -16.0, std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  for (double p : periods) {
    SCOPED_TRACE(p);
    ScriptedClock clock;
    FramePacer pacer = {clock.now + 5 * kMs};
    uint64_t deadline = pacer.deadline;
    frame_pacer_wait(&pacer, p);
    EXPECT_EQ(pacer.deadline, deadline);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_TRUE(clock.polls.empty());
  }
  frame_pacer_wait(nullptr, kPeriodMs);  // nothing to pace
}

TEST(FramePacing, HugePeriodsDoNotWrapTheDeadline) {
  ScriptedClock clock;
  FramePacer pacer = {};
  frame_pacer_wait(&pacer, 1e300);
  EXPECT_GT(pacer.deadline, clock.now);
  EXPECT_EQ(pacer.deadline, clock.now + (uint64_t(1) << 60));
}

}  // namespace
