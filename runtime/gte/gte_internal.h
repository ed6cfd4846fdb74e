// Shared between the GTE's own files only: the replay-sandbox flag, the
// caller address of the running command, the per-vertex widescreen decision,
// the field-of-view scaled H and the frame-generation note.
#pragma once
#include <cstdint>

#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"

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

// ---- draw contexts, exact NCLIP, render pose ---------------------------------

// The widescreen and field-of-view settings into a snapshot (1/1 for the
// field of view while netplay is active).
void gte_ws_snapshot(GteCtx* out);
// The NCLIP record and the exact-NCLIP switch into a snapshot.
void gte_nclip_snapshot(GteCtx* out);
// The pose, its rotate flag and the view into a snapshot.
void gte_render_pose_snapshot(GteCtx* out);
// After the console's MAC0 and FLAG of NCLIP: the precise comparison, the
// exact-sign record and the pose test, then FLAG bit 31 again.
void gte_nclip_exact(GTEState* s);

// The main machine's render pose and its derived rotate flag.
extern GteRenderPose s_render_pose;
extern bool s_render_rotate;

// Each live entry of the main geometry cache, by the live-index list or by a
// scan of the whole cache; stops and returns 0 when fn does.
int gte_geometry_for_each_live(bool use_index, int (*fn)(void* user, uint32_t key, const CtxGeomVertex& v),
                               void* user);
// MTC2's register rule alone (no precision report).
void gte_write_data_words(CPUState* cpu, uint8_t reg, uint32_t value);
// A projected vertex into a context's map (when it captures geometry).
void gte_ctx_geometry_record(GteCtx* ctx, int64_t x, int64_t y, uint32_t sxy2);

}  // namespace Kelvane::GTE
