// GTE contexts: a draw context's copy of everything the GTE reads besides
// its registers (widescreen and field-of-view factors, render pose and
// view, the exact-NCLIP records and switches, the geometry-correction
// entries), so that GTE commands on a worker thread give the results the
// main machine would have given at the snapshot. The guest thread fills a
// snapshot record from the main GTE (gte_ctx_snapshot_main); a worker
// loads it into its context (gte_ctx_begin) and runs commands with the
// context set in the GTEState, on the context's own CPU state and PGXP
// engine. Also the records the main GTE keeps for exact NCLIP and the
// render pose.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/cpu_state.h"

class PgxpCtxEngine;

// Last two NCLIP results and the exact sign of each.
struct GteNclipRecord {
  int32_t value;        // MAC0 of the last NCLIP
  int8_t sign;          // its exact sign: -1, 0, 1
  uint8_t valid;        // sign belongs to value
  uint8_t native_wide;  // precise vertices agree except X clamped at the screen limit
  uint32_t generation;  // geometry generation when sign was computed
  int32_t prev_value;
  int8_t prev_sign;
  uint8_t prev_valid;
  uint8_t prev_native_wide;
  uint32_t prev_generation;
};

// The render-view record as the GTE reads it (176 bytes).
struct GteRenderPose {
  uint32_t size;  // 0: no pose
  int32_t r[9];   // rotation, row-major, 4.12
  int32_t view[3];
  int32_t projection_mode;  // nonzero: project with the pose's scale and offsets
  uint32_t reference_h;     // nonzero: scale the projection by H' / reference
  int32_t scale_x, scale_y;
  int32_t offset_x, offset_y;  // 16.16, added to OFX, OFY
  int32_t float_camera;
  double m[9];  // float camera matrix, row-major
  double t[3];  // float camera translation
};
static_assert(sizeof(GteRenderPose) == 176);
static_assert(offsetof(GteRenderPose, projection_mode) == 52 && offsetof(GteRenderPose, float_camera) == 76 &&
              offsetof(GteRenderPose, m) == 80 && offsetof(GteRenderPose, t) == 152);

struct CtxGeomVertex {
  int32_t x, y;  // 16.16
  int32_t ambiguous;
};

// Open-addressed table keyed by the packed screen word (SY << 16 | SX).
struct GteCtxGeometry {
  struct Slot {
    uint32_t key;
    uint32_t used;
    CtxGeomVertex v;
  };
  Slot* slots = nullptr;
  uint32_t capacity = 0;  // a power of two, or 0
  uint32_t count = 0;
};

struct GteCtx {
  GteCtxGeometry geometry;
  int32_t geom_capture;  // RTPS/RTPT record new vertices into geometry
  uint8_t failed;        // an insertion ran out of memory: lookups fail
  PgxpCtxEngine* pgxp;   // null in a snapshot
  uint32_t caller_ra;
  GteNclipRecord nclip;
  int32_t ws_xnum, ws_xden;
  int32_t ws_suppress;
  int32_t ws_far_threshold;
  int32_t ws_dome_on, ws_dome_num, ws_dome_den;
  uint32_t ws_dome_sites[32];
  int32_t ws_dome_site_count;
  int32_t h_scale_num, h_scale_den;
  int32_t render_view[3];
  GteRenderPose render_pose;
  uint8_t render_rotate;
  int32_t present_native_43;
  int32_t precise_nclip;
  int32_t geom_enabled;
  int32_t nclip_exact;
  uint32_t geom_generation;
};

GteCtx* gte_ctx_create(PgxpCtxEngine* pgxp);
void gte_ctx_destroy(GteCtx* ctx);
// Guest thread only. 0 when memory ran out copying the geometry.
int gte_ctx_snapshot_main(GteCtx* snap);
// 0 when memory ran out (the context keeps its PGXP engine either way).
int gte_ctx_begin(GteCtx* ctx, const GteCtx* snap);
// One COP2 command on the context's CPU state. Returns 0, or -1 for an
// undefined command, which leaves the registers as they were: the caller
// turns it into the context's fault.
int gte_ctx_execute(GteCtx* ctx, CPUState* cpu, uint32_t command);
void gte_ctx_write_data(GteCtx* ctx, CPUState* cpu, uint8_t reg, uint32_t value);
void gte_ctx_precision_store_word(GteCtx* ctx, uint32_t address, uint8_t reg);
int32_t gte_ctx_nclip_exact_sign(GteCtx* ctx, int32_t value);
// 1 with the entry's 16.16 X and Y (bit for bit through the float pointers).
int gte_ctx_geometry_lookup(const GteCtx* ctx, uint32_t sxy, float* x, float* y);
int gte_ctx_failed(const GteCtx* ctx);

// ---- exact NCLIP on the main machine ---------------------------------------------------
struct GteNclipStat {
  uint32_t key, count, a, b, last_frame;
};
int32_t gte_nclip_exact_sign(int32_t value, uint32_t site);
int gte_nclip_native_wide_sign(int32_t value, int32_t* sign);
int gte_nclip_native_wide_previous_sign(int32_t value, int32_t* sign);
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled();
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_func_stats(GteNclipStat* entries, int n);
int gte_nclip_site_stats(GteNclipStat* entries, int n);
void gte_nclip_stats_reset();
// Samples a full table dropped (site_table 0: functions, 1: sites).
uint32_t gte_nclip_stats_dropped(int site_table);
// A new generation of the precision timeline: no recorded sign is reused.
void gte_nclip_records_invalidate();
// The main machine's record (tests, snapshots).
const GteNclipRecord* gte_nclip_record();
void gte_nclip_test_set_record(const GteNclipRecord* r);

// ---- render pose and view ------------------------------------------------------------
void gte_render_pose_set(const void* pose);
void gte_render_pose_get(void* out);
void gte_render_view_set(const int32_t v[3]);
void gte_render_view_get(int32_t out[3]);
