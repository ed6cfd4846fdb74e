// The render-thread cost controller of dynamic resolution: while the OpenGL
// render thread runs, its load is the render thread's cost per guest frame
// over the nominal frame period, read with the share of time the main thread
// waited on the render queue (backpressure) and, when it can be trusted, the
// rate frames reach the display. It shares levels, the area model, share
// learning, relapse blocking and forgiveness with the vblank-load controller
// (dynres.h) and adds guest-bound detection, a two-strike rule for weak down
// steps and a fast descent that may skip levels for a few seconds after the
// game starts, the window is resized or the render thread starts.
//
// Times are seconds of one monotonic clock. Main thread; no allocation.
#pragma once
#include <cstdint>

#include "render/enhance/dynres.h"

struct DynrtParams {
  double window_s;
  double over_margin;
  int32_t over_windows;
  double interval_load;
  double queue_share;
  double idle_share;
  double guest_slow_factor;
  double guest_cost_factor;
  double up_load;
  double up_headroom_s;
  double up_after_change_s;
  double weak_drop;
  double bound_block_s;
  double bound_block_max_s;
  double bound_block_reset_s;
  double strike_memory_s;
  double relapse_s;
  double up_block_s;
  double up_block_max_s;
  double up_forgive_s;
  double scaled_share;
  double share_rate;
  double gap_factor;
  double gap_hold_s;
  double min_frames_per_sample;
  double descent_s;
  double descent_target;
};

struct DynrtSample {
  double period_s;        // nominal frame period
  double elapsed_s;       // wall-clock time since the previous tick
  int32_t frames;         // guest frames the render thread completed in the tick
  double cost_s;          // its busy time for them, frame generation included
  double backpressure_s;  // the main thread blocked on the render queue
  int32_t invalid;
  double fg_cost_s;        // the frame-generation part of cost_s
  double output_frames;    // frames presented in the tick
  int32_t output_valid;    // the output count can be trusted
};

struct DynrtState {
  DynrtParams p;
  int32_t floor, ceiling, level, forced;
  double scaled_share;
  double sum_period, sum_elapsed, sum_cost, sum_backpressure, sum_fg_cost;
  int32_t samples, frames;
  double sum_output;
  int32_t output_samples;
  double load, bp_share, guest_hz, load_without_fg;
  int32_t have_window, guest_bound, over;
  double output_hz;
  int32_t output_valid;
  int32_t over_count;
  double hold_until, headroom_s, last_change_at, last_down_at;
  double up_entered_at[kDynresLevels];
  double up_blocked_until[kDynresLevels];
  double up_block_len[kDynresLevels];
  double down_blocked_until, bound_block_len, bound_at;
  int32_t step_eval, step_from, step_to, step_windows, step_down;
  double load_before, load_predicted, bp_before, output_hz_before;
  int32_t output_valid_before, strike, strike_level;
  double strike_at;
  int32_t descent_armed, descent_used;
  double descent_until;
  uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
  const char* last_reason;
  double decision_at;
};

void dynrt_default_params(DynrtParams* out);
// Zeroes the state and sets it up; returns the reason "start".
const char* dynrt_init(DynrtState* s, const DynrtParams* params_or_null, int floor, int ceiling, int start);
int dynrt_sample(DynrtState* s, double now, const DynrtSample* sample);
void dynrt_hold(DynrtState* s, double now, double seconds);
// level <= 0 releases a force and keeps the level; else the level (clamped)
// is forced. Returns the level.
int dynrt_force(DynrtState* s, int level);
double dynrt_predict(const DynrtState* s, double load, int from, int to);
double dynrt_up_blocked_s(const DynrtState* s, unsigned level, double now);
// Arms fast descent (when the parameters allow it); its period starts at
// the next closed window.
void dynrt_arm_descent(DynrtState* s);
// The fast-descent target at `load` from `level`: the highest level below
// it whose area-scaled load is at most the descent target, else the floor.
int dynrt_descent_target(const DynrtState* s, double load, int level);
