// Render-pass planning: the pure decisions behind render passes, without GL
// and without global state. Where between two guest frames the extra images
// fall and how many the time budget allows; how long one pass takes; which
// generation slot a new image goes to and which images bracket a present
// time; the output timeline of asynchronous passes. The OpenGL pass backend
// and the interpolating presenter call them with their own state.
// Times are performance-counter ticks as doubles unless a name says ns;
// phases are alpha_q16 values 1..65535 (the fraction of the way from one
// guest frame to the next, times 65536), ascending.
#pragma once
#include <cstdint>

// Most phases a plan yields, and most candidates it considers.
constexpr uint32_t kRenderPassMaxPhases = 16;

struct RenderPassPlanInput {
  double next_output;    // the next display refresh
  double output_period;  // ticks between refreshes; > 0
  double window_start;   // the span in which extra images are wanted
  double window_length;  // > 0
  double cost;           // estimated ticks of one pass; <= 0 unknown
  double budget;         // ticks available for passes; < 0 unlimited
  uint32_t max_passes;   // > 0
};

// Phases of the refreshes inside the window (fractions below 1/64 skipped),
// as many as the budget allows, picked evenly: the count written (0..16)
// into phases_out (room for 16). wanted_out, when given, gets every
// candidate's count (the plan without a budget); without it the plan is a
// re-warm plan under the same limits.
uint32_t render_pass_plan_phases(const RenderPassPlanInput* input, uint32_t* phases_out, uint32_t* wanted_out);

// The two planned images around a present position (0..1 of the way; the
// generation form accepts up to 4): 1 with lo/hi indices and the blend
// fraction between them (snapped to an image within 1/256), 0 on invalid
// input. With hold, the later image is the earlier one and the fraction 0.
int render_pass_select(const uint32_t* phases, uint32_t count, double position, uint32_t* lo_out, uint32_t* hi_out,
                       float* fraction_out);
int render_pass_gen_select(const uint32_t* phases, uint32_t count, double position, uint32_t* lo_out,
                           uint32_t* hi_out, float* fraction_out);
int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, double position, int hold, uint32_t* lo_out,
                                uint32_t* hi_out, float* fraction_out);

// Generation slots: `mask` has bit i set while slot i holds an image,
// orders[i] is its serial (higher is newer). Oldest occupied slot, or -1;
// the slot a new image goes to (a free one other than `current`, else the
// oldest other than `current`, which is being shown), or -1.
int render_pass_generation_oldest(uint32_t mask, const uint64_t* orders, int count);
int render_pass_generation_write(int current, uint32_t mask, const uint64_t* orders, int count);
// Whether a generation belongs to the frame being shown: same native-wide
// flag and size, same display origin (a different one when the generation
// was captured with the other display buffer shown, flip_shown).
int render_pass_gen_flip_matches(int flip_shown, int gen_x, int gen_y, int gen_wide, int gen_w, int gen_h, int cur_x,
                                 int cur_y, int cur_wide, int cur_w, int cur_h);

// Moving average (3/4 old, 1/4 new; the first sample alone); a negative or
// non-finite sample leaves it. The presenter's present-cost average.
double render_pass_ema(double average, double sample);

// Estimate of one pass's duration in ticks: the median of three warm-up
// samples, then a moving average. Samples of passes that allocated GPU
// resources are dropped (up to 8 in a row). After `rewarm_interval` plans
// (30 when 0) without a sample the estimate is measured again; the interval
// backs off (60, 120, ... 960) while re-warms find the same cost and returns
// to 30 when one finds it a quarter lower.
struct RenderPassCost {
  double estimate;
  double samples[3];
  uint32_t sample_count;  // 0..3; the estimate is valid at 3
  uint32_t alloc_skips;
  uint32_t plans;
  uint32_t rewarm_interval;
  double previous;  // the estimate before the last re-warm; 0 when none
};
void render_pass_cost_add(RenderPassCost* cost, double ticks, int allocated);
double render_pass_cost_estimate(const RenderPassCost* cost);
// Counts a plan made with the estimate: 1 when a re-warm starts (the caller
// plans again with an unknown cost, which allows one measured pass).
int render_pass_cost_note_plan(RenderPassCost* cost);

// Ticks the passes may take: the idle and pass time of the window scaled by
// the fraction (at most 1), never more than the window.
double render_pass_budget(double idle, double pass_ticks, double window, double fraction);

// Output timeline of asynchronous passes: output i starts at
// origin + P * (i div rate) + (P * (i mod rate)) div rate nanoseconds, exact
// for any refresh rate given as outputs per P ns (the backend uses P = 10^12
// and rate = 1000 x the refresh rate).
struct RenderPassOutputTimeline {
  uint64_t epoch;       // non-zero
  uint64_t origin;      // ns
  uint64_t numerator;   // P
  uint64_t next_index;  // the first output not yet reserved
  uint32_t rate;
};
struct RenderPassOutput {
  uint64_t epoch;
  uint64_t reservation_id;
  uint64_t index;
  uint64_t start_ns;
  uint64_t end_ns;  // the next output's start
  uint32_t alpha_q16;  // where the start lies in the planned span
};
// 1, or 0 when an argument is 0 or numerator x denominator overflows or is
// below the rate.
int render_pass_output_init(RenderPassOutputTimeline* timeline, uint64_t numerator, uint32_t rate,
                            uint64_t denominator, uint64_t origin, uint64_t epoch);
// Reserves the outputs starting in [max(start, now), end), at most
// min(capacity, 16), none before the timeline's next index: the count, or
// -1 on invalid input or 64-bit overflow (the timeline unchanged).
int render_pass_output_plan(RenderPassOutputTimeline* timeline, uint64_t start, uint64_t end, uint64_t now,
                            uint64_t id, RenderPassOutput* outputs_out, int capacity);
// Whether a reserved output is still to come on the timeline's epoch.
int render_pass_output_current(const RenderPassOutputTimeline* timeline, const RenderPassOutput* output, uint64_t id,
                               uint64_t now);

// Whether an asynchronous pass may begin for a reserved output: 0, or why
// not. Stale: the output's epoch is not the present one or the timeline's,
// or its reservation is unknown or more than 2 ids behind the counter;
// late: its start has passed; duplicate: its index is not above the last
// one begun (when one was).
enum : int { RENDER_PASS_ASYNC_OK = 0, RENDER_PASS_ASYNC_STALE = 1, RENDER_PASS_ASYNC_LATE = 2,
             RENDER_PASS_ASYNC_DUPLICATE = 3 };
int render_pass_async_begin_verdict(const RenderPassOutput* output, uint64_t present_epoch, uint64_t timeline_epoch,
                                    uint64_t id_counter, uint64_t now, int has_begun, uint64_t last_begun);
// A published stereo pair is fresh when its guest cycle is not after now
// and it is at most 24 vblank periods old.
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint32_t vblank_cycles);
