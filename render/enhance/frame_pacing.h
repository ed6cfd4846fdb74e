// The frame pacer: the host frame calls it once per presented frame so the
// presents keep the guest's video rate on the host clock. It holds one
// drift-free deadline (each advances by exactly one period, never "now +
// period"), sleeps all but the last millisecond or so of a wait, spins the
// rest, and keeps the calling thread's draw service and the debug server
// polled while it waits.
// Ticks are the host clock's nanoseconds (host_time.h), one clock for every
// timestamp compared. Main thread.
#pragma once
#include <cstdint>

// The next deadline in ticks; 0 means not started. Zero-initialise it.
struct FramePacer {
  uint64_t deadline;
};

// Ticks per second of the pacer's clock.
constexpr uint64_t kFramePacerFrequency = 1000000000u;

// Waits for the pacer's deadline and advances it by one period. A caller
// more than twelve periods late (a pause, a menu, a load) restarts the
// cadence at now + period; one less late returns at once and keeps the
// phase, so the following frames catch up. A deadline more than twelve
// periods ahead restarts too. A period that is not positive and finite
// returns at once and leaves the deadline as it was.
void frame_pacer_wait(FramePacer* pacer, double period_ms);

// The pacer's sleep rule as a pure function: whole milliseconds to sleep
// before spinning, for a wait from `now` to `deadline` of at most
// `max_ticks`; 0 when due, when the frequency is 0 or when at most one
// millisecond is left.
unsigned frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks);

// Ticks the frame pacer has spent waiting since start-up (monotonic).
uint64_t psx_frame_pacer_wait_ticks();
