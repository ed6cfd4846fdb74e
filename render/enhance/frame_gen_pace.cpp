// Frame generation's pacing, breaker, cost, ceiling and HUD matching (see
// frame_gen_pace.h). The slot count allows 1.5% of slack so a display a
// hair slower than a whole multiple of the guest rate still counts it.
#include "render/enhance/frame_gen_pace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// Rounds interval times rate up to whole slots, unless the excess is within the slack: a product
// of 2.4 gives 3 (2 / 2.4 is below 0.985), while 1.01 still gives 1. Stops at 64.
int slot_count(double a, double b) {
  int i = 1;
  while (i < 64 && double(i) / (a * b) < 0.985) ++i;
  return i;
}

bool keyless(const FgPrim& p) { return !p.key[0] && !p.key[1] && !p.key[2]; }

// Walks A's keyless triangles against B's in order; matched ones that slid
// by at most `tol` on every coordinate move by `fraction` of the slide.
void hud_walk(const FgPrimList* a, const FgPrimList* b, double fraction, float* out_x, float* out_y, float tol) {
  // Only a match advances the cursor, so matches keep B's order, no triangle of B is used twice,
  // and an unmatched triangle of A leaves the search start where it was.
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < a->count; ++i) {
    const FgPrim& pa = a->items[i];
    if (!keyless(pa) || cursor >= b->count) continue;
    int misses = 0;
    for (uint32_t j = cursor; j < b->count; ++j) {
      const FgPrim& pb = b->items[j];
      if (!keyless(pb)) continue;
      if (pb.draw_hash != pa.draw_hash || pb.view_key != pa.view_key) {
        // Only keyless triangles count as misses; the eighth gives up on this triangle of A.
        if (++misses >= 8) break;
        continue;
      }
      cursor = j + 1;
      float d[6];
      bool within = true, moved = false;
      for (int k = 0; k < 3; ++k) {
        d[k] = pb.sx[k] - pa.sx[k];
        d[3 + k] = pb.sy[k] - pa.sy[k];
      }
      for (float v : d) {
        within = within && std::fabs(v) <= tol;
        moved = moved || v != 0;
      }
      // Other entries are left unwritten, so the caller must fill the output with A's positions
      // first. A match beyond the tolerance still uses up its triangle of B.
      if (within && moved)
        for (int k = 0; k < 3; ++k) {
          out_x[i * 3 + k] = float(pa.sx[k] + d[k] * fraction);
          out_y[i * 3 + k] = float(pa.sy[k] + d[3 + k] * fraction);
        }
      break;
    }
  }
}

}  // namespace

int fg_slots(double a, double b) { return a > 0 && b > 0 ? slot_count(a, b) : 0; }

double fg_plan_hz(double a, double b) {
  if (!(a > 0) || !(b > 0)) return b;
  const int i = slot_count(a, b);
  return i >= 64 ? 64 / a : i / a;
}

int fg_plan(double interval, double plan_hz, double reserved, double cost, double fraction, int limit) {
  if (!(interval > 0) || !(plan_hz > 0) || limit <= 0) return 0;
  // Slots in the interval, one of them for the real frame: 1/30 s at 120 Hz gives 4, so at most 3
  // are generated.
  const double g = std::floor(interval * plan_hz + 0.5);
  if (g <= 1) return 0;
  const double budget = interval * fraction - std::max(reserved, 0.0);
  if (!(budget > 0)) return 0;
  // With no cost known, a single frame is tried if the reserve leaves at least a third of the
  // allowance.
  if (!(cost > 0)) return budget >= interval * fraction / 3 ? 1 : 0;
  const double n = std::floor(budget / cost);
  const int cap = std::min(limit, int(g) - 1);
  // Comparing before the cast keeps a huge quotient from a tiny cost out of the int conversion.
  return n >= cap ? cap : std::max(int(n), 0);
}

double fg_step_s(double interval, double hz, int generated) {
  if (hz > 0) return 1 / hz;
  if (generated <= 0) return interval < 0 ? 0 : interval;
  return interval > 0 ? interval / (generated + 1) : 0;
}

uint64_t fg_next_due(uint64_t prev, uint64_t now, uint64_t step) {
  // Less than half a step late keeps the cadence, otherwise it restarts from now. With step 100
  // and prev 1000, now 1040 gives 1100 but 1060 gives 1160.
  if (prev && prev <= now && now - prev < step / 2) return prev + step;
  return now + step;
}

double fg_clock_phase(uint64_t elapsed, uint64_t offset, uint64_t interval) {
  if (!interval) return 0;
  const double g = (double(elapsed) + double(offset)) / double(interval);
  // A phase at or past the end reads as 0; it does not wrap, so 1.3 is not 0.3.
  return g >= 0.985 ? 0 : g;
}

void fg_breaker_init(FgBreaker* b, double base, double max, double window) {
  *b = FgBreaker{-1e30, 0, -1e30, base, max, window, 0, nullptr};
}

double fg_breaker_trip(FgBreaker* b, double now, const char* reason) {
  ++b->trips;
  b->reason = reason;
  if (b->open_at > now) return b->open_at;
  // The window runs from the end of the last hold. With base 2, max 10 and window 5, a trip at 0
  // holds until 2, one at 6 holds 4 s until 10, and one at 20 is back to 2 s.
  b->hold = b->hold > 0 && now - b->hold_end <= b->window ? std::min(2 * b->hold, b->max) : b->base;
  b->open_at = b->hold_end = now + b->hold;
  return b->hold;
}

// Answers 1 once the pause is over, not while it lasts.
int fg_breaker_open(const FgBreaker* b, double now) { return now >= b->open_at ? 1 : 0; }

void fg_cost_init(FgCost* c, double base_hold, double max_hold) {
  *c = FgCost{};
  // Negative means not over budget, so the caller's clock must not be negative.
  c->over_since = -1;
  c->probe_at = 0;
  c->hold = c->base = base_hold;
  c->max = max_hold;
}

void fg_cost_cold(FgCost* c, int n) { c->cold = std::max(c->cold, int32_t(n)); }

double fg_cost_add(FgCost* c, double measured, double budget) {
  // Rejected before the cold count, so an empty measurement does not use up a cold sample.
  if (!(measured > 0)) return c->estimate;
  if (c->cold > 0) {
    --c->cold;
    ++c->discarded;
    return c->estimate;
  }
  ++c->accepted;
  if (c->probing) {
    c->probing = 0;
    // A probe's sample replaces the old estimate outright instead of being blended in; an overrun
    // doubles the wait before the next probe.
    c->estimate = measured;
    if (budget > 0 && measured > budget) {
      c->hold = std::min(2 * c->hold, c->max);
    } else {
      c->hold = c->base;
      c->over_since = -1;
    }
    return c->estimate;
  }
  if (c->estimate > 0) {
    double s = measured;
    // With clamp set, one spike has bounded effect: estimate 10 and sample 60 give 16 instead of
    // 20.
    if (c->clamp && s > 4 * c->estimate) s = 4 * c->estimate;
    c->estimate = 0.8 * c->estimate + 0.2 * s;
  } else {
    c->estimate = measured;
  }
  if (!(budget > 0) || c->estimate <= budget) c->over_since = -1;
  return c->estimate;
}

double fg_cost_estimate(FgCost* c, double now, double budget) {
  if (!(c->estimate > 0)) return 0;
  if (c->probing) {
    // The 0 that asks for a probe is answered once; until its sample arrives the old estimate
    // stands. After a whole hold without one, the probe is dropped and the wait starts again.
    if (now - c->probe_at < c->hold) return c->estimate;
    c->probing = 0;
    c->over_since = now;
  }
  if (budget > 0 && c->estimate > budget) {
    if (c->over_since < 0) {
      c->over_since = now;
      return c->estimate;
    }
    if (now - c->over_since >= c->hold) {
      ++c->probes;
      c->probing = 1;
      c->probe_at = c->over_since = now;
      // Passed to fg_plan as the cost, 0 means unknown and allows one trial frame.
      return 0;
    }
    return c->estimate;
  }
  c->over_since = -1;
  return c->estimate;
}

void fg_ceiling_init(FgCeiling* c, int limit, double step) { *c = FgCeiling{limit, limit, -1e30, step}; }

void fg_ceiling_trip(FgCeiling* c, int n, double now) {
  if (n <= 0) return;
  // Drops to one below the count that tripped, but a trip never pushes it under 1 and never raises
  // it.
  c->limit = std::min(c->limit, std::max(n, 2) - 1);
  c->changed_at = now;
}

int fg_ceiling_get(FgCeiling* c, double now) {
  while (c->limit < c->max && now - c->changed_at >= c->step) {
    ++c->limit;
    // Advancing by whole steps keeps the remainder: changed at 0 with step 10, a call at 25 climbs
    // twice and leaves 20.
    c->changed_at = c->changed_at < -1e29 ? now : c->changed_at + c->step;
  }
  return c->limit;
}

int fg_pace_note(FgPace* p, double now, double period, double tolerance) {
  if (!(period > 0)) return 0;
  if (!p->started) {
    p->started = 1;
    p->due = now + period;
    return 0;
  }
  if (now > p->due + tolerance) {
    p->due = now + period;
    return 1;
  }
  // An on-time frame moves the due time by one period, so small jitter does not shift the grid;
  // one more than a period early restarts it from now.
  p->due = now < p->due - period ? now + period : p->due + period;
  return 0;
}

void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, double fraction, float* out_x, float* out_y,
                 float tolerance) {
  if (!a || !b || !(fraction > 0 && fraction < 1)) return;
  hud_walk(a, b, fraction, out_x, out_y, tolerance);
}

void fg_hud_match(const FgPrimList* a, const FgPrimList* b, float tolerance, uint8_t* flags) {
  if (!a || !flags) return;
  // Cleared first, so a missing B or a failed allocation reports no matches.
  for (uint32_t i = 0; i < a->count; ++i) flags[i] = 0;
  if (!b || !a->count) return;
  const size_t n = size_t(a->count) * 3;
  std::unique_ptr<float[]> x(new (std::nothrow) float[n]), y(new (std::nothrow) float[n]);
  if (!x || !y) return;
  for (uint32_t i = 0; i < a->count; ++i)
    for (int k = 0; k < 3; ++k) {
      x[i * 3 + k] = a->items[i].sx[k];
      y[i * 3 + k] = a->items[i].sy[k];
    }
  // Any fraction strictly between 0 and 1 would do: the copies only show which triangles the walk
  // moved.
  hud_walk(a, b, 0.5, x.get(), y.get(), tolerance);
  for (uint32_t i = 0; i < a->count; ++i) {
    const FgPrim& p = a->items[i];
    const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    // Triangles wider or taller than 48 pixels are never flagged, even when they moved.
    if (w > 48 || h > 48) continue;
    for (int k = 0; k < 3; ++k)
      if (x[i * 3 + k] != p.sx[k] || y[i * 3 + k] != p.sy[k]) flags[i] = 1;
  }
}
