// The vblank-load controller (see dynres.h). Its samples come in one per host
// tick; they accumulate into windows of about half a second of nominal frame
// time, and every decision is taken when a window closes, except the up step,
// which waits for the first tick with room for the cost of a scale step. A
// step is judged two windows later: a down step that lowered the load by
// less than a share of what the area model promised is undone and blocks
// down steps for a while (the host is not resolution-bound); any other step
// teaches the model how much of the load scales with the pixel area.
#include "render/enhance/dynres.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr double kNever = -1e9;
constexpr double kWindowEps = 1e-9;
constexpr double kStepCostRate = 0.3;

int clamp_level(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Abandons the open window together with the evaluation of a pending step, since a load measured
// across an interruption would teach the model wrongly. Headroom has to build up again from zero;
// a pending undo_level survives.
void drop_window(DynresState* s) {
  if (s->samples > 0) s->held_windows++;
  s->sum_period = s->sum_busy = s->sum_elapsed = 0;
  s->samples = s->late_samples = 0;
  s->prev_load = -1;
  s->headroom_s = 0;
  s->up_ready = 0;
  s->step_eval = 0;
}

void begin_step(DynresState* s, int from, int to, int down, double load_before) {
  s->step_eval = 1;
  s->step_from = from;
  s->step_to = to;
  s->step_windows = 0;
  s->step_down = down;
  s->load_before = load_before;
  s->load_predicted = dynres_predict(s, load_before, from, to);
}

}  // namespace

double dynres_area_predict(double share, double load, int from, int to) {
  if (from <= 0 || to <= 0) return load;
  const double ratio = double(to) * double(to) / (double(from) * double(from));
  return load * (ratio * share + (1.0 - share));
}

// Solves the area model backwards for the share, then moves only `rate` of the way towards it.
// From 4 to 3 with the load falling from 1.0 to 0.65, r is -0.35 / -0.4375 = 0.8, so a share of
// 0.6 at rate 0.3 becomes 0.66.
double dynres_learn_share(double share, double rate, double load_before, double load, int from, int to) {
  if (!(load_before > 0.05) || to == from || from <= 0) return share;
  const double ratio = double(to) * double(to) / (double(from) * double(from));
  double r = (load / load_before - 1.0) / (ratio - 1.0);
  r = std::clamp(r, 0.1, 0.95);
  return share + (r - share) * rate;
}

void dynres_default_params(DynresParams* out) {
  *out = DynresParams{};
  out->window_s = 0.5;
  out->late_factor = 1.1;
  out->gap_factor = 4.0;
  out->gap_hold_s = 1.0;
  out->busy_load = 0.9;
  out->busy_late = 2;
  out->busy_load_sustained = 0.92;
  out->down_target = 0.8;
  out->down_spacing_s = 2.0;
  out->down_spacing_late = 6;
  out->weak_drop = 0.3;
  out->undo_delay_s = 1.0;
  out->bound_block_s = 30;
  out->bound_block_max_s = 480;
  out->bound_block_reset_s = 300;
  out->up_load = 0.75;
  out->up_headroom_s = 3.0;
  out->up_after_up_s = 3.0;
  out->up_after_down_s = 5.0;
  out->relapse_s = 10;
  out->up_block_s = 10;
  out->up_block_max_s = 160;
  out->up_forgive_s = 60;
  out->scaled_share = 0.6;
  out->share_rate = 0.3;
  out->step_cost_s = 0.004;
}

const char* dynres_init(DynresState* s, const DynresParams* params_or_null, int floor, int ceiling, int start) {
  std::memset(s, 0, sizeof *s);
  if (params_or_null)
    s->p = *params_or_null;
  else
    dynres_default_params(&s->p);
  s->ceiling = clamp_level(ceiling, 1, kDynresMaxLevel);
  s->floor = floor <= 0 ? 1 : std::min(floor, s->ceiling);
  s->level = clamp_level(start, s->floor, s->ceiling);
  s->scaled_share = s->p.scaled_share;
  s->step_cost = s->p.step_cost_s;
  s->last_change_at = s->last_down_at = s->bound_at = kNever;
  for (int i = 0; i < kDynresLevels; i++) {
    s->up_entered_at[i] = kNever;
    s->up_block_len[i] = s->p.up_block_s;
  }
  s->bound_block_len = s->p.bound_block_s;
  s->prev_load = -1;
  s->last_reason = "start";
  return s->last_reason;
}

double dynres_predict(const DynresState* s, double load, int from, int to) {
  return dynres_area_predict(s->scaled_share, load, from, to);
}

void dynres_hold(DynresState* s, double now, double seconds) {
  s->hold_until = std::max(s->hold_until, now + std::max(seconds, 0.0));
  drop_window(s);
}

int dynres_force(DynresState* s, int level) {
  if (level <= 0) {
    s->forced = 0;
    s->last_reason = "force released";
  } else {
    // The forced level doubles as the flag, which works because floor is at least 1. A waiting
    // undo is cancelled, or it would change the level after the release.
    s->level = s->forced = clamp_level(level, s->floor, s->ceiling);
    s->undo_level = 0;
    s->last_reason = "forced";
  }
  drop_window(s);
  return s->level;
}

void dynres_note_step_cost(DynresState* s, double seconds) {
  if (seconds > 0) s->step_cost += (seconds - s->step_cost) * kStepCostRate;
}

double dynres_up_blocked_s(const DynresState* s, unsigned level, double now) {
  if (level > unsigned(kDynresMaxLevel)) return 0;
  const double left = s->up_blocked_until[level] - now;
  return left > 0 ? left : 0;
}

// A window closed with `load`: judge the step under evaluation, if any.
static void evaluate_step(DynresState* s, double now, double load) {
  // The first window to close after a step is not judged: an up step is taken between window
  // closes, so that window can mix ticks from both levels.
  if (++s->step_windows < 2) return;
  s->step_eval = 0;
  const double predicted_fall = s->load_before - s->load_predicted;
  // From 4 to 3 at load 1.0 and share 0.6 the predicted fall is 0.2625. A drop of 0.05 is under
  // 0.3 of that (0.07875), so the step counts as weak and the share learns nothing from it.
  if (s->step_down && predicted_fall > 0 && s->p.weak_drop * predicted_fall > s->load_before - load) {
    // The block uses the current length before doubling it: 30, 60, 120 s and on up to 480,
    // starting over when the last weak step is more than 300 s back.
    if (now - s->bound_at > s->p.bound_block_reset_s) s->bound_block_len = s->p.bound_block_s;
    s->bound_at = now;
    s->down_blocked_until = now + s->bound_block_len;
    s->bound_block_len = std::min(s->p.bound_block_max_s, 2 * s->bound_block_len);
    s->undo_level = s->step_from;
    s->undo_at = now + s->p.undo_delay_s;
    s->last_reason = "down step did not lower the load (not resolution-bound)";
    s->decision_at = now;
    return;
  }
  s->scaled_share = dynres_learn_share(s->scaled_share, s->p.share_rate, s->load_before, load, s->step_from,
                                       s->step_to);
}

static int step_down(DynresState* s, double now, double load) {
  int n = s->floor;
  // Takes the highest level whose predicted load meets down_target, so several levels can go at
  // once; the floor if none does. At level 8, load 1.2 and share 0.6, level 6 predicts 0.885 and
  // level 5 about 0.76, so 5 is taken.
  for (int l = s->level - 1; l >= s->floor; l--) {
    if (dynres_predict(s, load, s->level, l) <= s->p.down_target) {
      n = l;
      break;
    }
  }
  const int from = s->level;
  // Leaving a level soon after an up step into it is a relapse, and the way back up is blocked for
  // longer each time. The entry time must be read here, before it is cleared below.
  if (now - s->up_entered_at[from] < s->p.relapse_s) {
    s->up_blocked_until[from] = now + s->up_block_len[from];
    s->up_block_len[from] = std::min(s->p.up_block_max_s, 2 * s->up_block_len[from]);
    s->relapses++;
  }
  s->up_entered_at[from] = kNever;
  begin_step(s, from, n, 1, load);
  s->level = n;
  s->downs++;
  s->prev_load = -1;
  s->last_change_up = 0;
  s->last_reason = s->late < s->p.busy_late ? "busy for two windows" : "busy with late frames";
  s->last_change_at = s->last_down_at = s->decision_at = now;
  return n;
}

int dynres_sample(DynresState* s, double now, const DynresSample* sample) {
  if (s->forced || !sample || sample->period_s <= 0) return s->level;
  if (sample->invalid || now < s->hold_until) {
    drop_window(s);
    return s->level;
  }
  const double period = sample->period_s;
  const double elapsed = sample->elapsed_s;
  if (elapsed > period * s->p.gap_factor) {
    s->hold_until = std::max(s->hold_until, now + std::max(s->p.gap_hold_s, 0.0));
    drop_window(s);
    s->last_reason = "gap";
    return s->level;
  }
  const double busy = std::max(sample->busy_s, 0.0);

  // The up step waits for a tick with room for the step's own cost.
  if (s->up_ready && period - busy >= s->step_cost && s->level < s->ceiling) {
    begin_step(s, s->level, s->level + 1, 0, s->load);
    s->up_entered_at[s->level + 1] = now;
    s->level++;
    s->ups++;
    s->last_change_up = 1;
    s->headroom_s = 0;
    s->up_ready = 0;
    s->prev_load = -1;
    s->last_reason = "headroom";
    s->last_change_at = s->decision_at = now;
    return s->level;
  }

  s->sum_period += period;
  s->sum_busy += busy;
  s->sum_elapsed += elapsed;
  s->samples++;
  if (elapsed > period * s->p.late_factor) s->late_samples++;
  if (s->sum_period < s->p.window_s - kWindowEps) return s->level;

  // Close the window.
  const double window = s->sum_period;
  const double load = s->sum_busy / s->sum_period;
  s->load = load;
  s->late = s->late_samples;
  s->vblank_hz = s->sum_elapsed > 0 ? s->samples / s->sum_elapsed : 0;
  s->windows++;
  s->have_window = 1;
  s->sum_period = s->sum_busy = s->sum_elapsed = 0;
  s->samples = s->late_samples = 0;

  if (s->step_eval) evaluate_step(s, now, load);

  // The window edge and the undo time are sums of the same periods; the same
  // tolerance as the window keeps rounding from costing a whole window.
  if (s->undo_level && now >= s->undo_at - kWindowEps) {
    const int target = clamp_level(s->undo_level, s->floor, s->ceiling);
    s->undo_level = 0;
    if (target != s->level) {
      s->level = target;
      s->undos++;
      s->prev_load = -1;
      s->last_reason = "undo";
      // Makes the next up step use the spacing that follows an up step. No evaluation starts and
      // up_entered_at is not set, so the undo itself cannot set off relapse blocking.
      s->last_change_up = 1;
      s->headroom_s = 0;
      s->up_ready = 0;
      s->last_change_at = s->decision_at = now;
      return target;
    }
  }

  if (now - s->up_entered_at[s->level] >= s->p.up_forgive_s) {
    s->up_entered_at[s->level] = kNever;
    s->up_block_len[s->level] = s->p.up_block_s;
  }

  const double prev = s->prev_load;
  s->prev_load = load;
  if (s->step_eval || s->undo_level) return s->level;

  // With two late frames a load of 0.9 is enough at once; otherwise the load has to exceed 0.92 in
  // two windows running. A prev of -1 fails that test, which keeps windows from before a step out
  // of it.
  const bool busy_window = (load >= s->p.busy_load && s->late >= s->p.busy_late) ||
                           (load > s->p.busy_load_sustained && prev > s->p.busy_load_sustained);
  if (busy_window) {
    s->headroom_s = 0;
    s->up_ready = 0;
    if (s->level <= s->floor || now < s->down_blocked_until) return s->level;
    if (now - s->last_down_at < s->p.down_spacing_s && s->late < s->p.down_spacing_late) return s->level;
    return step_down(s, now, load);
  }

  if (s->level >= s->ceiling) {
    s->headroom_s = 0;
    s->up_ready = 0;
    return s->level;
  }
  // One late frame or one window that predicts too much starts the count over. From 2 to 3 at
  // share 0.6 the factor is 1.75: load 0.4 predicts 0.70 and counts, 0.45 predicts about 0.79 and
  // does not.
  if (s->late == 0 && dynres_predict(s, load, s->level, s->level + 1) <= s->p.up_load)
    s->headroom_s += window;
  else
    s->headroom_s = 0;
  const double spacing = s->last_change_up ? s->p.up_after_up_s : s->p.up_after_down_s;
  // Recomputed at each close that gets here, so readiness can be withdrawn before a tick with room
  // comes along. The index stays in range because the level is below the ceiling.
  s->up_ready = s->headroom_s >= s->p.up_headroom_s - kWindowEps && now - s->last_change_at >= spacing &&
                now >= s->up_blocked_until[s->level + 1];
  return s->level;
}
