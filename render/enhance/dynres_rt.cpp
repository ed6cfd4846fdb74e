// The render-thread cost controller (see dynres_rt.h). Samples accumulate
// into windows of a quarter second of nominal frame time; every decision is
// taken when a window closes. A step is judged at the second window after
// it: a down step that removed much less than the area model promised is a
// strike, and a second strike undoes both steps and blocks down steps for a
// while (doubling); a step that improved the output cadence is good
// whatever the cost figures say.
#include "render/enhance/dynres_rt.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr double kNever = -1e9;
constexpr double kEps = 1e-9;

int clamp_level(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Ends the evaluation of a pending step as well, because its two windows would no longer follow
// the step directly. The strike, the blocks and the figures of the last closed window stay.
void drop_window(DynrtState* s) {
  if (s->samples > 0) s->held_windows++;
  s->sum_period = s->sum_elapsed = s->sum_cost = s->sum_backpressure = s->sum_fg_cost = 0;
  s->samples = s->frames = 0;
  s->sum_output = 0;
  s->output_samples = 0;
  s->headroom_s = 0;
  s->over_count = 0;
  s->step_eval = 0;
}

// Snapshots the figures of the window that has just closed, so it has to run after they are set;
// the evaluation later compares them with those of the second window.
void begin_step(DynrtState* s, int from, int to, int down) {
  s->step_eval = 1;
  s->step_from = from;
  s->step_to = to;
  s->step_windows = 0;
  s->step_down = down;
  s->load_before = s->load;
  s->bp_before = s->bp_share;
  s->output_hz_before = s->output_hz;
  s->output_valid_before = s->output_valid;
  s->load_predicted = dynrt_predict(s, s->load, from, to);
}

void forgive(DynrtState* s, double now) {
  if (now - s->up_entered_at[s->level] >= s->p.up_forgive_s) {
    s->up_entered_at[s->level] = kNever;
    s->up_block_len[s->level] = s->p.up_block_s;
  }
}

int up_rule(DynrtState* s, double now, double window) {
  if (s->level >= s->ceiling) {
    s->headroom_s = 0;
    return s->level;
  }
  if (s->bp_share < s->p.idle_share && dynrt_predict(s, s->load, s->level, s->level + 1) <= s->p.up_load)
    s->headroom_s += window;
  else
    s->headroom_s = 0;
  if (s->headroom_s >= s->p.up_headroom_s - kEps && now - s->last_change_at >= s->p.up_after_change_s &&
      now >= s->up_blocked_until[s->level + 1]) {
    s->descent_armed = 0;
    begin_step(s, s->level, s->level + 1, 0);
    s->up_entered_at[s->level + 1] = now;
    s->level++;
    s->ups++;
    s->last_reason = "headroom";
    s->headroom_s = 0;
    s->last_change_at = s->decision_at = now;
  }
  return s->level;
}

}  // namespace

void dynrt_default_params(DynrtParams* out) {
  *out = DynrtParams{};
  out->window_s = 0.25;
  out->over_margin = 0.15;
  out->over_windows = 2;
  out->interval_load = 1.0;
  out->queue_share = 0.05;
  out->idle_share = 0.01;
  out->guest_slow_factor = 1.03;
  out->guest_cost_factor = 0.9;
  out->up_load = 0.7;
  out->up_headroom_s = 3.0;
  out->up_after_change_s = 2.0;
  out->weak_drop = 0.3;
  out->bound_block_s = 20;
  out->bound_block_max_s = 320;
  out->bound_block_reset_s = 300;
  out->strike_memory_s = 2.0;
  out->relapse_s = 10;
  out->up_block_s = 10;
  out->up_block_max_s = 160;
  out->up_forgive_s = 60;
  out->scaled_share = 0.8;
  out->share_rate = 0.3;
  out->gap_factor = 4.0;
  out->gap_hold_s = 1.0;
  out->min_frames_per_sample = 0.5;
  out->descent_s = 6.0;
  out->descent_target = 0.78;
}

const char* dynrt_init(DynrtState* s, const DynrtParams* params_or_null, int floor, int ceiling, int start) {
  std::memset(s, 0, sizeof *s);
  if (params_or_null)
    s->p = *params_or_null;
  else
    dynrt_default_params(&s->p);
  s->ceiling = clamp_level(ceiling, 1, kDynresMaxLevel);
  s->floor = floor <= 0 ? 1 : std::min(floor, s->ceiling);
  s->level = clamp_level(start, s->floor, s->ceiling);
  s->scaled_share = s->p.scaled_share;
  s->last_change_at = s->last_down_at = s->bound_at = kNever;
  for (int i = 0; i < kDynresLevels; i++) {
    s->up_entered_at[i] = kNever;
    s->up_block_len[i] = s->p.up_block_s;
  }
  s->bound_block_len = s->p.bound_block_s;
  // The descent is only armed here; its end time is set at the first usable window close, so time
  // before that does not use it up.
  s->descent_armed = s->p.descent_s > 0 ? 1 : 0;
  s->last_reason = "start";
  return s->last_reason;
}

double dynrt_predict(const DynrtState* s, double load, int from, int to) {
  return dynres_area_predict(s->scaled_share, load, from, to);
}

void dynrt_hold(DynrtState* s, double now, double seconds) {
  s->hold_until = std::max(s->hold_until, now + std::max(seconds, 0.0));
  drop_window(s);
}

int dynrt_force(DynrtState* s, int level) {
  if (level <= 0) {
    s->forced = 0;
    s->last_reason = "force released";
  } else {
    s->level = s->forced = clamp_level(level, s->floor, s->ceiling);
    s->last_reason = "forced";
  }
  drop_window(s);
  return s->level;
}

double dynrt_up_blocked_s(const DynrtState* s, unsigned level, double now) {
  if (level > unsigned(kDynresMaxLevel)) return 0;
  const double left = s->up_blocked_until[level] - now;
  return left > 0 ? left : 0;
}

void dynrt_arm_descent(DynrtState* s) {
  if (s->p.descent_s <= 0) return;
  s->descent_armed = 1;
  s->descent_used = 0;
  s->descent_until = 0;
}

// Treats the whole cost as scaling with the area, ignoring the learned share, and returns the
// highest level below `level` that meets the target, or else the floor. At level 8 and load 1.2,
// level 7 gives 0.92 and level 6 gives 0.675, so the default target of 0.78 picks 6.
int dynrt_descent_target(const DynrtState* s, double load, int level) {
  if (level <= 0) return std::min(s->floor, level);
  for (int i = level - 1; i >= s->floor + 1; --i)
    if (double(i) * double(i) * load / (double(level) * double(level)) <= s->p.descent_target) return i;
  return std::min(s->floor, level);
}

int dynrt_sample(DynrtState* s, double now, const DynrtSample* sample) {
  if (s->forced || !sample || sample->period_s <= 0) return s->level;
  if (sample->invalid || now < s->hold_until) {
    drop_window(s);
    return s->level;
  }
  // Backpressure is taken out first: a tick that was long because of it is a sign of load, to be
  // measured below, and not a gap.
  if (sample->elapsed_s - std::max(sample->backpressure_s, 0.0) > sample->period_s * s->p.gap_factor) {
    s->hold_until = std::max(s->hold_until, now + std::max(s->p.gap_hold_s, 0.0));
    drop_window(s);
    s->last_reason = "gap";
    return s->level;
  }

  s->samples++;
  s->sum_period += sample->period_s;
  s->sum_elapsed += sample->elapsed_s;
  if (sample->output_valid && sample->output_frames >= 0) {
    s->output_samples++;
    s->sum_output += sample->output_frames;
  }
  if (sample->frames > 0 && sample->cost_s >= 0) {
    s->frames += sample->frames;
    s->sum_cost += sample->cost_s;
    s->sum_fg_cost += std::min(sample->cost_s, std::max(sample->fg_cost_s, 0.0));
  }
  if (sample->backpressure_s > 0) s->sum_backpressure += sample->backpressure_s;
  if (s->sum_period < s->p.window_s - kEps) return s->level;

  // Close the window.
  s->windows++;
  const double window = s->sum_period, elapsed = s->sum_elapsed, cost = s->sum_cost, fg = s->sum_fg_cost;
  const double backpressure = s->sum_backpressure;
  const int samples = s->samples, frames = s->frames;
  // The cadence is usable only if each sample of the window reported it; a single one without it
  // makes the figure invalid, and the evaluation then skips its cadence test.
  const bool output_all = s->output_samples == samples && elapsed > 0;
  s->output_valid = output_all ? 1 : 0;
  s->output_hz = output_all ? s->sum_output / elapsed : 0;
  s->sum_period = s->sum_elapsed = s->sum_cost = s->sum_backpressure = s->sum_fg_cost = 0;
  s->samples = s->frames = 0;
  s->sum_output = 0;
  s->output_samples = 0;
  // With 15 samples, fewer than 8 frames make the window too thin. Load keeps the previous
  // window's value and a pending evaluation is abandoned. The test also keeps the divisions by
  // frames below from a zero.
  if (frames <= 0 || samples * s->p.min_frames_per_sample > frames) {
    s->thin_windows++;
    s->over_count = 0;
    s->headroom_s = 0;
    s->step_eval = 0;
    return s->level;
  }

  // Load is the cost per rendered frame against the period of one tick, so ticks without a frame
  // do not dilute it: 80 ms over 8 frames at a 16.7 ms period is 0.6, however many ticks the
  // window had.
  const double period = window / samples;
  const double c = cost / frames;
  const double load = c / period;
  s->load = load;
  s->load_without_fg = (cost - fg) / frames / period;
  s->guest_hz = elapsed > 0 ? samples / elapsed : 0;
  s->bp_share = elapsed > 0 ? backpressure / elapsed : 0;
  s->have_window = 1;

  if (s->descent_armed) {
    if (s->descent_until <= 0) s->descent_until = now + s->p.descent_s;
    if (now > s->descent_until) s->descent_armed = 0;
  }

  const double mean_elapsed = elapsed / samples;
  // The ticks run slow, yet there is hardly any backpressure and the render cost does not explain
  // it. With a 16.7 ms period, ticks of 20 ms and a cost of 12 ms qualify (20 > 17.2 and 18 > 12);
  // a cost of 19 ms does not.
  s->guest_bound = s->bp_share < s->p.idle_share && mean_elapsed > period * s->p.guest_slow_factor &&
                           mean_elapsed * s->p.guest_cost_factor > c
                       ? 1
                       : 0;
  if (s->guest_bound) s->guest_bound_windows++;

  bool struck_now = false;
  if (s->step_eval) {
    // Only forgiveness runs in the first window after a step; returning here also holds back a
    // further step until this one is judged.
    if (++s->step_windows < 2) {
      forgive(s, now);
      return s->level;
    }
    s->step_eval = 0;
    // Keeps a down step that emptied the queue from counting as weak even if the cost per frame
    // hardly fell.
    const bool relieved = s->bp_before >= s->p.queue_share && s->bp_share < s->p.idle_share;
    const double predicted_fall = s->load_before - s->load_predicted;
    const double gain = s->output_hz - s->output_hz_before;
    // Over a 0.25 s window one extra frame is already 4 Hz, so the gain has to exceed that as well
    // as 2 Hz and 5 % of the old rate. The division is sound because output_valid requires a
    // positive elapsed.
    if (s->output_valid_before && s->output_valid && gain > 1.0 / elapsed && gain > 2.0 &&
        gain > 0.05 * s->output_hz_before) {
      if (s->step_down) s->strike = 0;
      s->last_reason = "down step improved output cadence";
      s->decision_at = now;
    } else if (s->step_down && predicted_fall > 0 && s->p.weak_drop * predicted_fall > s->load_before - load &&
               !relieved) {
      s->descent_armed = 0;
      if (!s->strike) {
        s->strike = 1;
        s->strike_level = s->step_from;
        s->strike_at = now;
        s->last_reason = "down step removed less than predicted (one strike)";
        s->decision_at = now;
        struck_now = true;
      } else {
        s->strike = 0;
        if (now - s->bound_at > s->p.bound_block_reset_s) s->bound_block_len = s->p.bound_block_s;
        s->bound_at = now;
        s->down_blocked_until = now + s->bound_block_len;
        s->bound_block_len = std::min(s->p.bound_block_max_s, 2 * s->bound_block_len);
        // Goes back above both weak steps at once: after 6 to 5 and then 5 to 4, strike_level is 6
        // and step_from is 5, so the target is 6.
        const int target = clamp_level(std::max(s->step_from, s->strike_level), s->floor, s->ceiling);
        if (target != s->level) {
          s->level = target;
          s->undos++;
          s->last_change_at = now;
        }
        s->headroom_s = 0;
        s->over_count = 0;
        s->last_reason = "two down steps did not lower the cost: undone, down steps blocked";
        s->decision_at = now;
        return s->level;
      }
    } else {
      if (s->step_down) s->strike = 0;
      s->scaled_share = dynres_learn_share(s->scaled_share, s->p.share_rate, s->load_before, load, s->step_from,
                                           s->step_to);
    }
  }
  // Runs after the evaluation, so a second down step begun within the memory still finds the
  // strike even when its judgement comes later.
  if (s->strike && !s->step_eval && !struck_now && now - s->strike_at > s->p.strike_memory_s) s->strike = 0;
  forgive(s, now);

  // A lower resolution would not speed up these ticks, so no down step is taken, but an up step
  // stays possible.
  if (s->guest_bound) {
    s->over = 0;
    s->over_count = 0;
    if (s->descent_used) s->descent_armed = 0;
    s->last_reason = "guest-bound (no step)";
    return up_rule(s, now, window);
  }
  const bool queue_full = s->bp_share >= s->p.queue_share;
  if (load >= 1.0 - s->p.over_margin || queue_full) {
    s->over = 1;
    s->headroom_s = 0;
    s->over_count++;
    if (s->level <= s->floor) {
      s->last_reason = "over budget at the floor";
      return s->level;
    }
    if (now < s->down_blocked_until) return s->level;
    const char* reason = queue_full                    ? "queue full (render thread behind)"
                         : load >= s->p.interval_load ? "render cost over the interval"
                                                      : "render cost over budget";
    // A full queue or a load of 1.0 and more acts at once; from 0.85 up to 1.0 two over-budget
    // windows in a row are needed.
    if (!queue_full && load < s->p.interval_load && s->over_count < s->p.over_windows) return s->level;
    int target = s->level - 1;
    if (s->descent_armed && (load >= s->p.interval_load || s->over_count >= s->p.over_windows)) {
      target = std::max(dynrt_descent_target(s, load, s->level), s->floor);
      if (target < s->level - 1) {
        s->fast_downs++;
        reason = "fast descent (predicted from area)";
      } else {
        target = s->level - 1;
      }
    }
    // Set for single-level steps too: from here on, the next window that reaches the rules without
    // being over budget ends the descent.
    if (s->descent_armed) s->descent_used = 1;
    const int from = s->level;
    begin_step(s, from, target, 1);
    // A level given up within relapse_s of the up step into it is closed to up steps, for 10 s at
    // first and doubling up to 160.
    if (now - s->up_entered_at[from] < s->p.relapse_s) {
      s->up_blocked_until[from] = now + s->up_block_len[from];
      s->up_block_len[from] = std::min(s->p.up_block_max_s, 2 * s->up_block_len[from]);
      s->relapses++;
    }
    s->up_entered_at[from] = kNever;
    s->level = target;
    s->downs++;
    s->over_count = 0;
    s->last_reason = reason;
    s->last_change_at = s->last_down_at = s->decision_at = now;
    return target;
  }
  s->over = 0;
  s->over_count = 0;
  if (s->descent_used) s->descent_armed = 0;
  return up_rule(s, now, window);
}
