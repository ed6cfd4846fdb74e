// Monotonic host clock and high-resolution sleeps.
// One clock (CLOCK_MONOTONIC) for every host timestamp the program compares;
// host time is for pacing and presentation only, never for guest-visible state.
#pragma once
#include <cstdint>

uint64_t plat_mono_ns();
uint64_t plat_mono_us();
uint64_t plat_mono_ms();
// Milliseconds since 1970-01-01 UTC (CLOCK_REALTIME): for stamps a person or
// another machine reads, never for intervals (it jumps when the clock is set).
uint64_t plat_wall_ms();
// CPU time the calling thread has used (not a timestamp: for measuring a
// thread's own cost on a busy host, where wall time counts being descheduled).
uint64_t plat_thread_cpu_ns();
// The same for the whole process: every thread's, the exited ones' too.
uint64_t plat_process_cpu_ns();
// Sleeps at least `ns`; wakes within a fraction of a millisecond of it.
void plat_sleep_ns(uint64_t ns);
// Sleeps until plat_mono_ns() >= deadline_ns (returns at once when past).
void plat_sleep_until_ns(uint64_t deadline_ns);
// One step of a busy wait: tells the core it spins (kinder to a sibling
// hyper-thread and to power) without giving up the time slice.
static inline void plat_spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}
// One step of a wait that spins first and then naps: the first 2,000
// polls pause the core, later ones sleep 50 us, so a short wait answers at
// once and a long one does not hold a core.
static inline void plat_spin_then_nap(int polls) {
  if (polls < 2000)
    plat_spin_pause();
  else
    plat_sleep_ns(50000);
}
// A counter that costs a few cycles to read (the CPU's time-stamp counter
// where there is one), for adding up many short stretches of code: its rate
// is not fixed here, so measure it against plat_mono_ns over a long stretch
// before turning a sum into time.
static inline uint64_t plat_cycles() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_ia32_rdtsc();
#else
  return plat_mono_ns();
#endif
}
