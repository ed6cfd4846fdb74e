// Host time on the platform clock (see host_time.h). Linux sleeps on
// clock_nanosleep against CLOCK_MONOTONIC, which is already sub-millisecond,
// so no per-thread timer object is needed; the clock is swappable only so
// tests can script time.
#include "render/enhance/host_time.h"

#include <atomic>

#include "platform/plat_time.h"

namespace {

constexpr unsigned kMaxSleepMs = 1000000;

const PsxHostClock kPlatformClock = {plat_mono_ns, plat_sleep_ns};
std::atomic<const PsxHostClock*> s_clock{&kPlatformClock};

inline const PsxHostClock* clock_now() { return s_clock.load(std::memory_order_relaxed); }

}  // namespace

void psx_host_clock_set(const PsxHostClock* clock) {
  s_clock.store(clock && clock->now_ns && clock->sleep_ns ? clock : &kPlatformClock, std::memory_order_relaxed);
}

uint64_t psx_host_mono_ns() { return clock_now()->now_ns(); }
uint64_t psx_host_mono_ms() { return clock_now()->now_ns() / 1000000u; }

void psx_host_sleep_ms(unsigned ms) {
  if (ms == 0) return;
  if (ms > kMaxSleepMs) ms = kMaxSleepMs;
  clock_now()->sleep_ns(uint64_t(ms) * 1000000u);
}

void psx_host_sleep_micros(unsigned us) {
  if (us == 0) return;
  clock_now()->sleep_ns(uint64_t(us) * 1000u);
}
