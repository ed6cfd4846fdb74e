// Frame pacing on the host clock (see frame_pacing.h).
//
// The wait sleeps in whole milliseconds through psx_host_sleep_ms while at
// least two are left, then in microseconds to a millisecond before
// the deadline, and spins on the clock for the rest; with a draw service on
// this thread it sleeps 1 ms at a time so the service is polled every
// millisecond.
#include "render/enhance/frame_pacing.h"

#include <cmath>

#include "diag/diag_probes.h"
#include "platform/plat_time.h"
#include "render/enhance/enhance_neighbours.h"
#include "render/enhance/host_time.h"

namespace {

// Periods above this (about 36 years) are taken as this, so that twelve of
// them still add up without wrapping.
constexpr double kMaxPeriodTicks = double(uint64_t(1) << 60);
constexpr uint64_t kRestartPeriods = 12;
// The last stretch of a wait is spun; below the millisecond sleeps, the
// one before it is slept in microseconds when it is worth a sleep.
constexpr uint64_t kSpinTicks = 1000000;
constexpr uint64_t kMinNapTicks = 50000;

uint64_t s_wait_ticks = 0;

// Spins until the clock reaches the deadline; returns the last reading.
uint64_t spin_until(uint64_t deadline) {
  uint64_t now = psx_host_mono_ns();
  while (now < deadline) {
    plat_spin_pause();
    now = psx_host_mono_ns();
  }
  return now;
}

}  // namespace

unsigned frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
  if (now >= deadline || frequency == 0) return 0;
  uint64_t ticks = deadline - now;
  if (ticks > max_ticks) ticks = max_ticks;
  unsigned __int128 ms = (unsigned __int128)ticks * 1000u / frequency;
  if (ms <= 1) return 0;
  return ms - 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : unsigned(ms - 1);
}

void frame_pacer_wait(FramePacer* pacer, double period_ms) {
  if (!pacer || !std::isfinite(period_ms) || period_ms <= 0) return;
  double ticks = period_ms / 1000.0 * double(kFramePacerFrequency);
  const uint64_t period = ticks >= kMaxPeriodTicks ? uint64_t(kMaxPeriodTicks) : uint64_t(ticks);
  uint64_t now = psx_host_mono_ns();
  const uint64_t deadline = pacer->deadline;
  // Restart after a stall, and also when the deadline lies further ahead
  // than any wait could (one kept across a change of clock or of a much
  // longer period), which would otherwise hold the caller that long.
  if (deadline == 0 || (now >= deadline && now - deadline >= kRestartPeriods * period) ||
      (deadline > now && deadline - now > kRestartPeriods * period)) {
    pacer->deadline = now + period;
    return;
  }
  if (now >= deadline) {
    pacer->deadline = deadline + period;
    return;
  }
  const uint64_t start = now;
  for (;;) {
    draw_service_poll();
    diag_poll_safe_point();  // between frames: any command may run
    now = psx_host_mono_ns();
    if (now >= deadline) break;
    unsigned ms = frame_pacing_sleep_ms(now, deadline, kFramePacerFrequency, period);
    if (ms == 0) {
      // Spinning all of the last two milliseconds cost a tenth of a core;
      // the precise sleep wakes well within the millisecond kept.
      const uint64_t left = deadline - now;
      if (left > kSpinTicks + kMinNapTicks) psx_host_sleep_micros(unsigned((left - kSpinTicks) / 1000u));
      now = spin_until(deadline);
      break;
    }
    // A debug client waits at most a millisecond for the sleeping emulation.
    psx_host_sleep_ms(draw_service_active() || diag_server_listening() ? 1 : ms);
  }
  s_wait_ticks += now - start;
  pacer->deadline = deadline + period;
}

uint64_t psx_frame_pacer_wait_ticks() { return s_wait_ticks; }
