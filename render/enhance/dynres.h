// The vblank-load controller of dynamic resolution: a pure decision machine
// that takes one sample per host tick (the host frame's busy time against the
// nominal frame period) and answers the level to render at (the internal
// scale factor, 1..32). It never touches the renderer; the host frame applies
// a changed level and reports what the step cost (dynres_note_step_cost).
//
// Shared with the render-thread controller: the area model (the load at
// another level is load x (to^2 / from^2 x share + (1 - share))), learning
// that share after every evaluated step, dropping the measurement window, and
// relapse blocking with forgiveness per level.
//
// Times are seconds of one monotonic clock; loads are fractions of the
// nominal period. Main thread; no allocation, fixed 33-entry arrays.
#pragma once
#include <cstdint>

inline constexpr int kDynresMaxLevel = 32;
inline constexpr int kDynresLevels = kDynresMaxLevel + 1;  // indexed by level

struct DynresParams {
  double window_s;
  double late_factor;
  double gap_factor;
  double gap_hold_s;
  double busy_load;
  int32_t busy_late;
  double busy_load_sustained;
  double down_target;
  double down_spacing_s;
  int32_t down_spacing_late;
  double weak_drop;
  double undo_delay_s;
  double bound_block_s;
  double bound_block_max_s;
  double bound_block_reset_s;
  double up_load;
  double up_headroom_s;
  double up_after_up_s;
  double up_after_down_s;
  double relapse_s;
  double up_block_s;
  double up_block_max_s;
  double up_forgive_s;
  double scaled_share;
  double share_rate;
  double step_cost_s;
};

struct DynresSample {
  double period_s;   // nominal frame period
  double elapsed_s;  // wall-clock time since the previous tick
  double busy_s;     // the busy part of it (negative counts as 0)
  int32_t invalid;   // non-zero: not to be measured
};

struct DynresState {
  DynresParams p;
  int32_t floor, ceiling, level, forced;  // forced 0: not forced
  double scaled_share;
  // The open window.
  double sum_period, sum_busy, sum_elapsed;
  int32_t samples, late_samples;
  // The last closed window.
  double load, vblank_hz;
  int32_t late, have_window;
  double prev_load;  // -1: none
  double hold_until, headroom_s;
  int32_t up_ready;
  double last_change_at, last_down_at;
  int32_t last_change_up;
  double up_entered_at[kDynresLevels];
  double up_blocked_until[kDynresLevels];
  double up_block_len[kDynresLevels];
  double down_blocked_until, bound_block_len, bound_at;
  // The step under evaluation.
  int32_t step_eval, step_from, step_to, step_windows, step_down;
  double load_before, load_predicted;
  int32_t undo_level;  // 0: none pending
  double undo_at;
  double step_cost;
  uint64_t downs, ups, undos, relapses, windows, held_windows;
  const char* last_reason;
  double decision_at;
};

void dynres_default_params(DynresParams* out);
// Zeroes the state and sets it up; returns the reason "start".
const char* dynres_init(DynresState* s, const DynresParams* params_or_null, int floor, int ceiling, int start);
int dynres_sample(DynresState* s, double now, const DynresSample* sample);
void dynres_hold(DynresState* s, double now, double seconds);
// level <= 0 releases a force and keeps the level; else the level (clamped)
// is forced. Returns the level.
int dynres_force(DynresState* s, int level);
void dynres_note_step_cost(DynresState* s, double seconds);
double dynres_predict(const DynresState* s, double load, int from, int to);
// Seconds until up steps into `level` are allowed again; 0 when not blocked
// or for a level above 32.
double dynres_up_blocked_s(const DynresState* s, unsigned level, double now);

// The area model and share learning, shared with the render-thread
// controller: the predicted load at `to`, and the share after a step from
// `from` to `to` measured `load` against `load_before`.
double dynres_area_predict(double share, double load, int from, int to);
double dynres_learn_share(double share, double rate, double load_before, double load, int from, int to);
