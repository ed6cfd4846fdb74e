// Render-pass planning (see render_pass_plan.h). Pure: every function works
// on its arguments; invalid input is answered, never trusted.
#include "render/enhance/render_pass_plan.h"

#include <cmath>

namespace {

// Works out when extra pictures fall inside a window, how many the budget allows, and which stored
// pictures suit a position. Phases are fractions of the window in 1/65536 steps:
// render_pass_plan_phases writes them in rising order, and the select functions rely on that
// order. render_pass_cost_add and render_pass_cost_note_plan share one cost record, from which the
// estimate is read. An output timeline is set up by render_pass_output_init, and
// render_pass_output_plan then advances its next index so that later calls go on from there.
constexpr uint32_t kMaxCandidates = 64;
constexpr double kMinFraction = 1.0 / 64.0;
constexpr double kSnap = 1.0 / 256.0;
constexpr double kMaxGenPosition = 4.0;
constexpr uint32_t kDefaultRewarmPlans = 30;
constexpr uint32_t kMaxAllocSkips = 8;
constexpr int kMaxSlots = 32;
constexpr uint32_t kStereoFreshVblanks = 24;

typedef unsigned __int128 u128;

uint32_t phase_q16(double f) {
  double q = std::round(65536.0 * f);
  return q < 1 ? 1u : q > 65535 ? 65535u : uint32_t(q);
}

// How many of `usable` the budget leaves; NaN budgets allow none.
uint32_t budget_limit(double budget, double cost, uint32_t usable) {
  if (budget < 0) return usable;  // unlimited
  if (!(budget >= 0)) return 0;
  if (cost > 0) {
    double n = std::floor(budget / cost);
    return n >= usable ? usable : n > 0 ? uint32_t(n) : 0u;
  }
  // Without a known cost, one pass is allowed when there is any budget at all.
  return budget > 0 && usable > 0 ? 1u : 0u;
}

int select(const uint32_t* phases, uint32_t count, double position, uint32_t* lo, uint32_t* hi, float* fraction) {
  if (!phases || count == 0 || !lo || !hi || !fraction || !std::isfinite(position)) return 0;
  const double p = position * 65536.0;
  if (p <= phases[0]) {
    *lo = *hi = 0;
    *fraction = 0;
    return 1;
  }
  uint32_t n = 0;
  while (n + 1 < count && p >= phases[n + 1]) ++n;
  if (n + 1 >= count) {
    *lo = *hi = count - 1;
    *fraction = 0;
    return 1;
  }
  if (phases[n + 1] <= phases[n]) return 0;
  const double f = (p - phases[n]) / double(phases[n + 1] - phases[n]);
  // This close to one entry, that entry alone is used. With phases 16384 and 49152, position 0.5
  // becomes 32768 and a fraction of 0.5, so both are returned.
  if (f <= kSnap || f >= 1.0 - kSnap) {
    *lo = *hi = f <= kSnap ? n : n + 1;
    *fraction = 0;
    return 1;
  }
  *lo = n;
  *hi = n + 1;
  *fraction = float(f);
  return 1;
}

// Output i's offset from the origin: floor(P * i / rate); false on overflow.
bool output_offset(uint64_t numerator, uint32_t rate, uint64_t i, uint64_t origin, uint64_t* out) {
  // Splitting i into whole multiples of rate and a remainder gives the same floor. With P =
  // 1000000000, rate = 60 and i = 61 it is 1000000000 + 16666666, before the origin is added.
  u128 t = u128(numerator) * (i / rate) + u128(numerator) * (i % rate) / rate + origin;
  if (t >> 64) return false;
  *out = uint64_t(t);
  return true;
}

}  // namespace

uint32_t render_pass_plan_phases(const RenderPassPlanInput* in, uint32_t* phases_out, uint32_t* wanted_out) {
  if (wanted_out) *wanted_out = 0;
  if (!in || !phases_out || in->max_passes == 0) return 0;
  const double period = in->output_period, start = in->window_start, length = in->window_length;
  if (!std::isfinite(period) || !(period > 0) || !std::isfinite(length) || !(length > 0) ||
      !std::isfinite(in->next_output) || !std::isfinite(start))
    return 0;
  const double end = start + length;
  double first = in->next_output;
  // Moves to the first refresh strictly after the start: next_output 0, start 10 and period 4 give
  // 12.
  if (first <= start) first += (std::floor((start - first) / period) + 1) * period;
  // Skip the refreshes too close to the window's start in one step.
  double k = 0;
  if ((first - start) / length < kMinFraction) k = std::fmax(std::ceil((start + length * kMinFraction - first) / period), 0);
  double fractions[kMaxCandidates];
  uint32_t candidates = 0;
  // Bounded: after the skip at most a rounding step or two is not a candidate.
  for (uint32_t step = 0; step < 2 * kMaxCandidates && candidates < kMaxCandidates; ++step, k += 1) {
    const double t = first + k * period;
    if (!(t < end)) break;
    const double f = (t - start) / length;
    if (f >= 1) break;
    if (f < kMinFraction) continue;
    fractions[candidates++] = f;
  }
  if (candidates == 0) return 0;
  // Set before the limits below apply, so it can exceed the number of phases returned.
  if (wanted_out) *wanted_out = candidates;
  uint32_t usable = candidates;
  if (usable > kRenderPassMaxPhases) usable = kRenderPassMaxPhases;
  if (usable > in->max_passes) usable = in->max_passes;
  usable = budget_limit(in->budget, in->cost, usable);
  if (usable == 0) return 0;
  if (usable == candidates) {
    for (uint32_t i = 0; i < candidates; ++i) phases_out[i] = phase_q16(fractions[i]);
    return candidates;
  }
  uint32_t written = 0, previous = kMaxCandidates;
  for (uint32_t j = 0; j < usable; ++j) {
    // Takes the middle of equal shares, spreading the passes over the window: 5 candidates and 2
    // usable give indexes 1 and 3.
    uint32_t index = uint32_t((j + 0.5) * candidates / usable);
    if (index > candidates - 1) index = candidates - 1;
    if (index == previous) continue;
    previous = index;
    phases_out[written++] = phase_q16(fractions[index]);
  }
  return written;
}

int render_pass_select(const uint32_t* phases, uint32_t count, double position, uint32_t* lo_out, uint32_t* hi_out,
                       float* fraction_out) {
  return select(phases, count, position, lo_out, hi_out, fraction_out);
}

int render_pass_gen_select(const uint32_t* phases, uint32_t count, double position, uint32_t* lo_out,
                           uint32_t* hi_out, float* fraction_out) {
  // The negated test refuses NaN as well as positions above the limit; finite negative ones go on
  // and hold entry 0.
  if (!(position <= kMaxGenPosition)) return 0;
  return select(phases, count, position, lo_out, hi_out, fraction_out);
}

int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, double position, int hold, uint32_t* lo_out,
                                uint32_t* hi_out, float* fraction_out) {
  if (!render_pass_gen_select(phases, count, position, lo_out, hi_out, fraction_out)) return 0;
  if (hold) {
    *hi_out = *lo_out;
    *fraction_out = 0;
  }
  return 1;
}

int render_pass_generation_oldest(uint32_t mask, const uint64_t* orders, int count) {
  if (!orders) return -1;
  // The mask has 32 bits, so slots past that are ignored and the shift stays defined.
  const int n = count < kMaxSlots ? count : kMaxSlots;
  int best = -1;
  for (int i = 0; i < n; ++i)
    if ((mask >> i & 1u) && (best < 0 || orders[i] < orders[best])) best = i;
  return best;
}

int render_pass_generation_write(int current, uint32_t mask, const uint64_t* orders, int count) {
  if (!orders) return -1;
  const int n = count < kMaxSlots ? count : kMaxSlots;
  for (int i = 0; i < n; ++i)
    if (i != current && !(mask >> i & 1u)) return i;
  // With no unmasked slot left besides current, the oldest other one is returned although its bit
  // is set; -1 means current was the only slot.
  int best = -1;
  for (int i = 0; i < n; ++i)
    if (i != current && (best < 0 || orders[i] < orders[best])) best = i;
  return best;
}

int render_pass_gen_flip_matches(int flip_shown, int gen_x, int gen_y, int gen_wide, int gen_w, int gen_h, int cur_x,
                                 int cur_y, int cur_wide, int cur_w, int cur_h) {
  if ((gen_wide != 0) != (cur_wide != 0) || gen_w != cur_w || gen_h != cur_h) return 0;
  const bool same_origin = gen_x == cur_x && gen_y == cur_y;
  return flip_shown ? !same_origin : same_origin;
}

double render_pass_ema(double average, double sample) {
  if (!std::isfinite(sample) || sample < 0) return average;
  if (!(average > 0) || !std::isfinite(average)) return sample;
  return 0.75 * average + 0.25 * sample;
}

void render_pass_cost_add(RenderPassCost* c, double ticks, int allocated) {
  if (!c || !std::isfinite(ticks) || ticks < 0) return;
  // Ticks from a pass that allocated are left out, but at most eight in a row, so constant
  // allocation cannot keep the estimate from forming.
  if (allocated && c->alloc_skips < kMaxAllocSkips) {
    c->alloc_skips++;
    return;
  }
  c->alloc_skips = 0;
  c->plans = 0;
  if (c->sample_count < 3) {
    c->samples[c->sample_count++] = ticks;
    if (c->sample_count < 3) return;
    const double a = c->samples[0], b = c->samples[1], d = c->samples[2];
    // The middle of three, so one outlier is ignored: 5, 90 and 6 give 6.
    const double median = std::fmax(std::fmin(a, b), std::fmin(std::fmax(a, b), d));
    if (c->previous > 0) {
      // After a rewarm, a median at least a quarter lower returns to the default interval.
      // Otherwise the wait grows through 60, 120, 240, 480 and 960 plans and stays there.
      if (median <= 0.75 * c->previous)
        c->rewarm_interval = 0;
      else
        c->rewarm_interval = c->rewarm_interval == 0 ? 60 : c->rewarm_interval >= 480 ? 960 : c->rewarm_interval * 2;
      c->previous = 0;
    }
    c->estimate = median;
    return;
  }
  c->estimate = c->estimate > 0 ? 0.75 * c->estimate + 0.25 * ticks : ticks;
}

double render_pass_cost_estimate(const RenderPassCost* c) { return c && c->sample_count >= 3 ? c->estimate : 0.0; }

int render_pass_cost_note_plan(RenderPassCost* c) {
  if (!c || c->sample_count < 3) return 0;
  c->plans++;
  // Each counted sample sets plans back to 0, so this limit is reached only by plans that go by
  // without one. The old estimate stays in previous for comparison while three new samples are
  // gathered.
  if (c->plans < (c->rewarm_interval ? c->rewarm_interval : kDefaultRewarmPlans)) return 0;
  c->previous = c->estimate;
  c->samples[0] = c->samples[1] = c->samples[2] = 0;
  c->sample_count = 0;
  c->plans = 0;
  return 1;
}

double render_pass_budget(double idle, double pass_ticks, double window, double fraction) {
  if (!(window > 0) || !(fraction > 0)) return 0;
  return std::fmin(window, (std::fmax(pass_ticks, 0.0) + std::fmax(idle, 0.0)) * std::fmin(1.0, fraction));
}

int render_pass_output_init(RenderPassOutputTimeline* tl, uint64_t numerator, uint32_t rate, uint64_t denominator,
                            uint64_t origin, uint64_t epoch) {
  if (!tl || !numerator || !rate || !denominator || !origin || !epoch) return 0;
  const u128 p = u128(numerator) * denominator;
  // At least one nanosecond per output is required, so successive outputs never share a start.
  // Numerator 1000000000, denominator 1001 and rate 60000 give about 16683333 ns each.
  if ((p >> 64) || p < rate) return 0;
  tl->epoch = epoch;
  tl->origin = origin;
  tl->numerator = uint64_t(p);
  tl->next_index = 0;
  tl->rate = rate;
  return 1;
}

int render_pass_output_plan(RenderPassOutputTimeline* tl, uint64_t start, uint64_t end, uint64_t now, uint64_t id,
                            RenderPassOutput* out, int capacity) {
  if (!tl || !out || capacity <= 0 || !tl->epoch || !tl->rate || tl->numerator < tl->rate || start >= end) return -1;
  const uint64_t from = start > now ? start : now;
  // The first output at or after `from`: floor(P i / rate) >= d exactly
  // when i >= ceil(d rate / P).
  uint64_t index = 0;
  if (from > tl->origin) {
    const u128 d = from - tl->origin;
    // With P = 1000000000, rate 60 and d = 20000000 this rounds 1.2 up to output 2.
    const u128 i = (d * tl->rate + tl->numerator - 1) / tl->numerator;
    if (i >> 64) return -1;
    index = uint64_t(i);
  }
  // Outputs already handed out are not planned twice, even when windows overlap.
  if (index < tl->next_index) index = tl->next_index;
  const int room = capacity < int(kRenderPassMaxPhases) ? capacity : int(kRenderPassMaxPhases);
  const u128 span = end - start;
  int n = 0;
  uint64_t at;
  if (!output_offset(tl->numerator, tl->rate, index, tl->origin, &at)) return -1;
  while (n < room && at < end) {
    if (index == UINT64_MAX) return -1;
    uint64_t next;
    // The next start is needed first, as it is this output's end. If it overflows, the call fails
    // with next_index unchanged, though earlier entries of out may be written.
    if (!output_offset(tl->numerator, tl->rate, index + 1, tl->origin, &next)) return -1;
    RenderPassOutput& o = out[n++];
    o.epoch = tl->epoch;
    o.reservation_id = id;
    o.index = index;
    o.start_ns = at;
    o.end_ns = next;
    // The output starts within [start, end), so the result stays below 65536.
    o.alpha_q16 = uint32_t((u128(at - start) << 16) / span);
    ++index;
    at = next;
  }
  if (n > 0) tl->next_index = index;
  return n;
}

int render_pass_output_current(const RenderPassOutputTimeline* tl, const RenderPassOutput* o, uint64_t id,
                               uint64_t now) {
  return tl && o && tl->epoch != 0 && tl->epoch == o->epoch && o->reservation_id == id && now <= o->start_ns;
}

int render_pass_async_begin_verdict(const RenderPassOutput* o, uint64_t present_epoch, uint64_t timeline_epoch,
                                    uint64_t id_counter, uint64_t now, int has_begun, uint64_t last_begun) {
  // A reservation may be at most two behind the counter: with counter 10, ids 8 to 10 pass.
  // Testing the upper bound first keeps the subtraction from wrapping.
  if (!o || o->epoch != present_epoch || o->epoch != timeline_epoch || o->reservation_id == 0 ||
      o->reservation_id > id_counter || id_counter - o->reservation_id > 2)
    return RENDER_PASS_ASYNC_STALE;
  if (now > o->start_ns) return RENDER_PASS_ASYNC_LATE;
  // Indexes must rise, so an output older than the last one begun is answered as a duplicate too.
  if (has_begun && o->index <= last_begun) return RENDER_PASS_ASYNC_DUPLICATE;
  return RENDER_PASS_ASYNC_OK;
}

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint32_t vblank_cycles) {
  // The first comparison rejects a pair later than now and keeps the unsigned difference from
  // wrapping.
  return pair_cycle <= now_cycle && now_cycle - pair_cycle <= uint64_t(kStereoFreshVblanks) * vblank_cycles;
}
