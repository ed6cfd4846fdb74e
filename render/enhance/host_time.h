// Host time: the monotonic millisecond clock that netplay, the lobby client
// and render passes compare, and the two precise sleeps (milliseconds for the
// frame pacer and netplay start-up, microseconds for the interpolating
// presenter). Host time paces and presents; it never decides what the guest
// sees. Any thread.
#pragma once
#include <cstdint>

// Milliseconds of the monotonic clock.
uint64_t psx_host_mono_ms();
// Nanoseconds of the same clock: the frame pacer's ticks.
uint64_t psx_host_mono_ns();
// Sleeps about `ms` milliseconds (0 returns at once; clamped to 1,000,000).
void psx_host_sleep_ms(unsigned ms);
// Sleeps about `us` microseconds (0 returns at once; no clamp).
void psx_host_sleep_micros(unsigned us);

// The clock behind both: the platform's CLOCK_MONOTONIC and its absolute
// sleep, which wakes well within a millisecond. A test installs a scripted
// clock (its sleep advances its time); null restores the platform's.
struct PsxHostClock {
  uint64_t (*now_ns)();
  void (*sleep_ns)(uint64_t ns);
};
void psx_host_clock_set(const PsxHostClock* clock);
