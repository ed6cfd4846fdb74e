// The timing core of temporal frame interpolation, pure and without GL:
// - the schedule: for one source interval (guest vblank or guest flip), when
//   the display's output frames fall and the blend phase of each;
// - the flip tracker: per guest vblank, whether the guest flipped a new
//   frame, how many vblanks it spends on one (its cadence, 1..4), and which
//   slice of the way from the previous frame to the next this vblank covers.
// Times are the caller's clock ticks as doubles (the presenter's clock), with
// their frequency. Every function takes a pointer that may be null; a null
// record does nothing and answers 0. All zero is the schedule's reset state.
#pragma once
#include <cstdint>

struct FrameInterpolationSchedule {
  double carry_end;       // end of the previous interval; the next continues from it while current
  double next_due;        // the next output frame
  double interval_start;  // the current source interval
  double interval_end;
  double output_period;   // ticks between output frames; <= 0: no schedule
  double phase_from;      // blend phase at the interval's start (0..1)
  double phase_to;        // and at its end (never below phase_from)
};

struct FrameFlipTracker {
  uint32_t since_flip;  // vblanks since the last flip, its own vblank counting 1; saturates at 65535
  uint32_t cadence;     // vblanks per guest frame, 1..4
  uint32_t flips;       // flips seen, saturating
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* schedule);
// Starts a source interval at `now` (or continues from the previous one's
// end while the source keeps time): 1, or 0 with the schedule reset when a
// rate is not finite, below 1 Hz or above 1000 Hz, the source is faster
// than the output, or a period is below one tick. Phase 0 to 1.
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* schedule, uint64_t now, uint64_t frequency,
                                       double source_hz, double output_hz);
// The same with the phase slice this interval covers (clamped into 0..1,
// `phase_to` never below `phase_from`).
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* schedule, uint64_t now, uint64_t frequency,
                                             double source_hz, double output_hz, double phase_from, double phase_to);
// Takes the next output frame: 1 with its present time (never past the
// interval's end) and its blend phase, 0 when the interval has no more.
int frame_interpolation_schedule_next(FrameInterpolationSchedule* schedule, uint64_t now, uint64_t* present_at,
                                      float* phase);
// 1 when an output frame is due at or before `now` and not after `limit`
// (missed ones up to both are skipped), with its time; does not take it.
int frame_interpolation_schedule_due(FrameInterpolationSchedule* schedule, uint64_t now, double limit,
                                     uint64_t* due_at);
// Takes the due frame after presenting it.
void frame_interpolation_schedule_consume(FrameInterpolationSchedule* schedule);
// The interval's end in whole ticks, 0 when there is none.
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* schedule);

void frame_flip_tracker_reset(FrameFlipTracker* tracker);
// 1 when any event flag is set or the tracked display position moved.
int frame_flip_is_new_frame(int event_a, int event_b, int event_c, int pos_x, int pos_y, int prev_x, int prev_y);
// Once per guest vblank: the vblank's index within the current guest frame
// (0 on a flip), and the phase slice it covers. A null tracker gives 0..1.
unsigned frame_flip_tracker_vblank(FrameFlipTracker* tracker, int new_frame, double* phase_from, double* phase_to);
