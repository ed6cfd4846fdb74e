// Monotonic host clock and high-resolution sleeps.
// One clock (CLOCK_MONOTONIC) for every host timestamp the program compares;
// host time is for pacing and presentation only, never for guest-visible state.
#pragma once
#include <cstdint>

uint64_t plat_mono_ns();
uint64_t plat_mono_us();
uint64_t plat_mono_ms();
// Sleeps at least `ns`; wakes within a fraction of a millisecond of it.
void plat_sleep_ns(uint64_t ns);
// Sleeps until plat_mono_ns() >= deadline_ns (returns at once when past).
void plat_sleep_until_ns(uint64_t deadline_ns);
