// Shared between the GTE's own files only: the replay-sandbox flag, the
// caller address of the running command, the per-vertex widescreen decision,
// the field-of-view scaled H and the frame-generation note.
#pragma once
#include <cstdint>

#include "runtime/gte/gte.h"

namespace Kelvane::GTE {

// Nonzero while GTE commands are re-run without side effects: the arithmetic
// is unchanged, but nothing outside the registers is noted or updated.
extern int s_gte_replay_sandbox;
// Guest return-address register recorded at command entry.
extern uint32_t s_gte_caller_ra;

// Projection distance after the field-of-view scale.
uint32_t gte_h_scaled(const GTEState* s);

// X factor chosen for one projected vertex (1/1 when none applies). Also
// feeds the depth statistics, the dome probe and the last-projection values
// on the main machine outside the sandbox.
struct GteXFactor {
  int32_t num, den;
};
GteXFactor gte_ws_vertex_factor(const GTEState* s, uint16_t sz3);

// Records a projected vertex's 16.16 position (before the cut to whole
// pixels) for its whole-pixel position sxy2 in the geometry-correction cache.
void gte_geometry_record(int64_t x, int64_t y, uint32_t sxy2);
// The cache's side of the geometry-correction switch: statistics zeroed,
// the cache allocated on first use (without it correction stays off), a new
// generation. Returns the state now in force.
int gte_geometry_enable(int on);
// Tests: the checkpoint log refuses to grow past this many records.
void gte_geometry_test_log_limit(uint32_t records);
void gte_geometry_test_set_generation(uint32_t generation);

// Notes the source of one new screen word (main machine, outside the sandbox,
// only while the map is on).
void fgsrc_note(const GTEState* s, uint32_t sxy, uint32_t caller, const Vec3& v);

}  // namespace Kelvane::GTE
