// Host time: the clamp and zero rules of the sleeps, the millisecond clock
// on the scripted clock, and the platform clock restored after it.
#include <gtest/gtest.h>

#include "render/enhance/host_time.h"
#include "tests/enhance/scripted_clock.h"

namespace {

TEST(HostTime, SleepsAskTheClockForWhatTheRulesAllow) {
  struct Case {
    const char* what;
    bool micros;
    unsigned amount;
    std::vector<uint64_t> sleeps;
  } cases[] = {
      {"0 ms returns at once", false, 0, {}},
      {"0 us returns at once", true, 0, {}},
      {"1 ms", false, 1, {kMs}},
      {"5,000,000 ms is clamped to 1,000,000", false, 5000000, {1000000ull * kMs}},
      {"1,000,000 ms is kept", false, 1000000, {1000000ull * kMs}},
      {"1500 us", true, 1500, {1500000}},
      {"microseconds are never clamped", true, 4000000000u, {4000000000000ull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh scripted clock per row keeps `sleeps` down to this row's request. The two zero rows
    // expect an empty list, so a zero amount must not reach the clock at all, not even as a sleep
    // of 0 ns.
    ScriptedClock clock;
    c.micros ? psx_host_sleep_micros(c.amount) : psx_host_sleep_ms(c.amount);
    EXPECT_EQ(clock.sleeps, c.sleeps);
  }
}

TEST(HostTime, MillisecondsTruncateTheNanosecondClock) {
  ScriptedClock clock;
  // One nanosecond short of 3 ms: integer division by 1,000,000 gives 2, where rounding would give
  // 3.
  clock.now = 2999999;
  EXPECT_EQ(psx_host_mono_ms(), 2u);
  clock.now = 3000000;
  EXPECT_EQ(psx_host_mono_ms(), 3u);
  EXPECT_EQ(psx_host_mono_ns(), 3000000u);
}

TEST(HostTime, ThePlatformClockComesBack) {
  { ScriptedClock clock; }
  // The braces above end the scripted clock's life before this first reading, so both readings
  // come from the platform clock.
  uint64_t a = psx_host_mono_ns();
  psx_host_sleep_ms(0);
  psx_host_sleep_micros(200);
  uint64_t b = psx_host_mono_ns();
  EXPECT_GE(b, a + 200000) << "a real sleep of 200 us";
}

}  // namespace
