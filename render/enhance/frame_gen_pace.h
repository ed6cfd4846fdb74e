// Frame generation's small decisions: how many display refreshes one guest
// frame covers, how many frames to generate in an interval and when to show
// them, a circuit breaker that pauses generation after trips (doubling on a
// quick re-trip), a cost tracker that learns what one generated frame costs
// and probes again after overruns, a ceiling on the count after trips that
// climbs back slowly, a pace note that spots a late guest frame, and the
// matching of keyless (2D) triangles between two captured frames. No state
// beyond the records passed in; times are seconds unless named _ns.
#pragma once
#include <cstdint>

#include "render/enhance/frame_gen_fit.h"

struct FgBreaker {
  double open_at, hold, hold_end, base, max, window;
  uint32_t trips;
  const char* reason;
};

struct FgCost {
  double estimate;  // seconds per generated frame, 0 = not measured
  uint32_t accepted, discarded, probes;
  int32_t cold, probing;
  double over_since, probe_at, hold, base, max;
  int32_t clamp;
};

struct FgCeiling {
  int32_t limit, max;
  double changed_at, step;
};

struct FgPace {
  double due;
  int32_t started;
};

int fg_slots(double interval, double hz);
double fg_plan_hz(double interval, double hz);
int fg_plan(double interval, double plan_hz, double reserved, double cost, double fraction, int limit);
double fg_step_s(double interval, double hz, int generated);
uint64_t fg_next_due(uint64_t prev, uint64_t now, uint64_t step);
double fg_clock_phase(uint64_t elapsed, uint64_t offset, uint64_t interval);

void fg_breaker_init(FgBreaker* b, double base, double max, double window);
double fg_breaker_trip(FgBreaker* b, double now, const char* reason);
int fg_breaker_open(const FgBreaker* b, double now);

void fg_cost_init(FgCost* c, double base_hold, double max_hold);
void fg_cost_cold(FgCost* c, int n);
double fg_cost_add(FgCost* c, double measured, double budget);
double fg_cost_estimate(FgCost* c, double now, double budget);

void fg_ceiling_init(FgCeiling* c, int limit, double step);
void fg_ceiling_trip(FgCeiling* c, int generated, double now);
int fg_ceiling_get(FgCeiling* c, double now);

int fg_pace_note(FgPace* p, double now, double period, double tolerance);

void fg_hud_match(const FgPrimList* a, const FgPrimList* b, float tolerance, uint8_t* flags);
void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, double fraction, float* out_x, float* out_y,
                 float tolerance);
