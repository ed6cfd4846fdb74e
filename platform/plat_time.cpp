// Host clock: CLOCK_MONOTONIC for every stamp, nanosleep for waits.
#include "platform/plat_time.h"

#include <cerrno>
#include <ctime>

// Reads a clock as one 64-bit count of nanoseconds; coarser stamps are that count divided down,
// and relative sleeps become absolute deadlines on the monotonic clock.
static inline uint64_t clock_ns(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
uint64_t plat_mono_ns() { return clock_ns(CLOCK_MONOTONIC); }
uint64_t plat_thread_cpu_ns() { return clock_ns(CLOCK_THREAD_CPUTIME_ID); }
uint64_t plat_process_cpu_ns() { return clock_ns(CLOCK_PROCESS_CPUTIME_ID); }
uint64_t plat_mono_us() { return plat_mono_ns() / 1000; }
uint64_t plat_mono_ms() { return plat_mono_ns() / 1000000; }
uint64_t plat_wall_ms() { return clock_ns(CLOCK_REALTIME) / 1000000; }

void plat_sleep_until_ns(uint64_t deadline_ns) {
  timespec ts;
  ts.tv_sec = time_t(deadline_ns / 1000000000ull);
  ts.tv_nsec = long(deadline_ns % 1000000000ull);
  // The deadline is absolute, so restarting after a signal does not lengthen the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void plat_sleep_ns(uint64_t ns) {
  uint64_t now = plat_mono_ns();
  // Saturates, since a wrapped sum would be a deadline in the past and return at once.
  plat_sleep_until_ns(ns > UINT64_MAX - now ? UINT64_MAX : now + ns);
}
