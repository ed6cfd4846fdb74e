// Interpolation schedule and flip tracker (see frame_interpolation.h).
//
// The schedule keeps the output cadence continuous across source intervals
// while the source keeps time (an interval that begins within four source
// periods of the previous end continues from that end and keeps the next
// output frame), and restarts it at "now" after a longer gap. Missed output
// frames are dropped whole periods at a time, so the phase of the cadence
// survives a late caller.
#include "render/enhance/frame_interpolation.h"

#include <cmath>

namespace {

constexpr double kMaxRateHz = 1000.0;
constexpr double kContinuityPeriods = 4.0;

// The latest next_due + k * period (k >= 1) that is not after `until`, or
// next_due when even one period on is after it.
double skip_to(double next_due, double period, double until) {
  if (!(until >= next_due + period)) return next_due;
  double k = std::fmax(std::floor((until - next_due) / period), 1.0);
  double t = next_due + k * period;
  while (k > 1 && t > until) t = next_due + --k * period;  // a rounding step too far
  return t;
}

int begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency, double source_hz, double output_hz,
          double phase_from, double phase_to) {
  if (!s) return 0;
  const double freq = double(frequency);
  bool ok = frequency != 0 && std::isfinite(source_hz) && std::isfinite(output_hz) && source_hz >= 1 &&
            source_hz <= output_hz && source_hz <= kMaxRateHz && output_hz <= kMaxRateHz;
  const double source_period = ok ? freq / source_hz : 0;
  const double output_period = ok ? freq / output_hz : 0;
  if (!ok || source_period < 1 || output_period < 1) {
    frame_interpolation_schedule_reset(s);
    return 0;
  }
  const double t = double(now);
  double start = t;
  if (s->carry_end > 0 && s->carry_end <= t + source_period && t <= s->carry_end + kContinuityPeriods * source_period) {
    start = s->carry_end;
  } else {
    s->next_due = t + output_period;
  }
  s->interval_start = start;
  s->interval_end = s->carry_end = start + source_period;
  s->output_period = output_period;
  s->phase_from = phase_from > 0 ? std::fmin(phase_from, 1.0) : 0.0;
  s->phase_to = phase_to > 0 ? std::fmax(std::fmin(phase_to, 1.0), s->phase_from) : s->phase_from;
  s->next_due = skip_to(s->next_due, output_period, t);
  return 1;
}

}  // namespace

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
  if (s) *s = {};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency,
                                       double source_hz, double output_hz) {
  return begin(s, now, frequency, source_hz, output_hz, 0.0, 1.0);
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency,
                                             double source_hz, double output_hz, double phase_from, double phase_to) {
  return begin(s, now, frequency, source_hz, output_hz, phase_from, phase_to);
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* present_at,
                                      float* phase) {
  if (!s || !(s->output_period > 0) || s->next_due > s->interval_end + 0.5) return 0;
  const double t = s->next_due;
  s->next_due += s->output_period;
  double at = std::fmin(std::fmax(t, double(now)), s->interval_end);
  const double length = s->interval_end - s->interval_start;
  double f = length > 0 ? (at - s->interval_start) / length : 1.0;
  f = std::fmin(std::fmax(f, 0.0), 1.0);
  if (present_at) *present_at = uint64_t(std::fmax(at, 0.0) + 0.5);
  if (phase) *phase = float(s->phase_from + (s->phase_to - s->phase_from) * f);
  return 1;
}

int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, double limit, uint64_t* due_at) {
  if (!s || !(s->output_period > 0) || !(s->next_due > 0) || std::isnan(limit)) return 0;
  const double t = double(now);
  s->next_due = skip_to(s->next_due, s->output_period, std::fmin(t, limit));
  if (s->next_due > t || s->next_due > limit) return 0;
  if (due_at) *due_at = uint64_t(s->next_due + 0.5);
  return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
  if (s && s->output_period > 0) s->next_due += s->output_period;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
  if (!s || !(s->interval_end > 0)) return 0;
  return uint64_t(s->interval_end + 0.5);
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
  if (t) *t = {0, 1, 0};
}

int frame_flip_is_new_frame(int event_a, int event_b, int event_c, int pos_x, int pos_y, int prev_x, int prev_y) {
  return event_a || event_b || event_c || pos_x != prev_x || pos_y != prev_y;
}

unsigned frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, double* phase_from, double* phase_to) {
  double from = 0, to = 1;
  unsigned index = 0;
  if (t) {
    if (t->cadence == 0) t->cadence = 1;
    const double cadence = t->cadence;
    const uint32_t n = t->since_flip;
    if (new_frame) {
      if (t->flips != 0) t->cadence = n < 1 ? 1 : n > 4 ? 4 : n;
      if (t->flips != 0xFFFFFFFFu) t->flips++;
      to = 1.0 / t->cadence;
      t->since_flip = 1;
    } else if (n == 0) {
      to = 1.0 / cadence;
      t->since_flip = 1;
    } else {
      from = std::fmin(n / cadence, 1.0);
      to = std::fmin((n + 1) / cadence, 1.0);
      if (t->since_flip < 65535) t->since_flip++;
      index = n;
    }
  }
  if (phase_from) *phase_from = from;
  if (phase_to) *phase_to = to;
  return index;
}
