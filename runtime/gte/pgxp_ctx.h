// The per-context PGXP engine. A draw context runs the game's drawing code
// again on a worker thread with its own CPU state and RAM copy; its
// precision tracking follows exactly the main machine's rules, but on the
// context's own tables, generation, switches, statistics and word-miss ring.
// A run starts from an export of the main engine taken on the guest thread
// (the live RAM words, the scratchpad and the register tables); the export
// is read-only once built, so any number of workers may begin from it at
// once. A context keeps no store trace and opens no checkpoints.
//
// Threads: an engine belongs to the one thread running its context; engines
// share nothing, and nothing here locks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_engine.h"

struct GteCtx;
struct CPUState;

// One exported RAM word.
struct PgxpExportEntry {
  uint32_t index;  // word index into RAM
  PGXPValue value;
};

// The main engine as contexts import it.
struct PgxpMainExport {
  uint32_t enabled;
  uint32_t cpu_mode;
  uint32_t projection_tracking;
  uint32_t position_fallback;
  uint32_t preserve_projection;
  uint32_t culling;
  uint32_t active;
  float tolerance;
  uint32_t generation;
  uint32_t ram_mask;
  uint32_t count;
  PgxpExportEntry* entries;  // owned; live RAM words with non-zero flags, index order
  PGXPValue scratch[256];
  PGXPValue gpr[PGXP_GPR], gte[32], gtc[32];
  PGXPScalar gpr_s[PGXP_GPR], gte_s[32], gtc_s[32];
};

// The precise data of one vertex word a context hands to the GPU, taken
// while the context's shadows still exist.
struct PgxpCapturedVertex {
  int32_t x, y;    // 16.16, or the word's own coordinates << 16
  uint16_t z;      // depth with the position, 0 when none
  uint8_t source;  // 0 integer, 1 geometry-correction cache, 2 shadow
  int32_t has_projection;
  float projection[4];
  int32_t word_hit;  // the word-level lookup found both halves and a depth
  int32_t word_x, word_y;
  uint16_t word_z;
  float unclamped_depth;
};

class PgxpCtxEngine {
 public:
  PgxpEngine e;  // tables, generation, switches, statistics
  uint32_t ram_mask = 0x1FFFFF;
  uint32_t active = 0;  // enabled and not suppressed (suppression stays 0)
  uint8_t miss_ring[PGXP_MISS_RING * 24];

  PgxpCtxEngine() {
    e.ram_mask = &ram_mask;
    e.miss_ring = miss_ring;
  }
  PgxpCtxEngine(const PgxpCtxEngine&) = delete;
  PgxpCtxEngine& operator=(const PgxpCtxEngine&) = delete;

  // The arithmetic the hooks share with the main engine (the same rules,
  // on this engine's tables).
  bool alu_scalar(uint32_t reg, uint32_t value, double* out) const;
  void alu_bitwise(PGXPValue& d, uint32_t r, const PGXPValue& o1, uint32_t w1, const PGXPValue& o2, uint32_t w2);
  void pgxp_gte_mvmva(const PGXPMvmva* record) { pgxp_eng_gte_mvmva(e, record); }
};

// ---- lifecycle -----------------------------------------------------------------
int pgxp_main_export(PgxpMainExport* out);
PgxpMainExport* pgxp_ctx_export_main();
void pgxp_ctx_export_free(PgxpMainExport* ex);
int pgxp_ctx_export_active(const PgxpMainExport* ex);
PgxpCtxEngine* pgxp_ctx_create();
void pgxp_ctx_destroy(PgxpCtxEngine* ctx);
void pgxp_ctx_set_geometry(PgxpCtxEngine* ctx, GteCtx* geometry);
// The active flag after the import (1 or 0), -1 when the memory table
// cannot be allocated (the engine is then disabled).
int pgxp_ctx_begin(PgxpCtxEngine* ctx, const PgxpMainExport* ex);
int pgxp_ctx_active(const PgxpCtxEngine* ctx);
int pgxp_ctx_preserve_projection(const PgxpCtxEngine* ctx);
int pgxp_ctx_projection_tracking(const PgxpCtxEngine* ctx);
int pgxp_ctx_culling(const PgxpCtxEngine* ctx);
void pgxp_ctx_get_stats(const PgxpCtxEngine* ctx, PgxpStats* out);

// ---- hooks (the main twins' arguments; the CPU record is not used) ------------------
void pgxp_ctx_load(PgxpCtxEngine* ctx, CPUState* cpu, uint32_t insn, uint32_t address, uint32_t loaded);
void pgxp_ctx_store(PgxpCtxEngine* ctx, CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
void pgxp_ctx_alu(PgxpCtxEngine* ctx, CPUState* cpu, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void pgxp_ctx_muldiv(PgxpCtxEngine* ctx, CPUState* cpu, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs,
                     uint32_t rt);
void pgxp_ctx_cop2(PgxpCtxEngine* ctx, CPUState* cpu, uint32_t insn, uint32_t value, uint32_t address);
int pgxp_ctx_project_precise(PgxpCtxEngine* ctx, int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1,
                             int32_t ir2, uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t num,
                             int64_t den, int32_t* x, int32_t* y);
int pgxp_ctx_ppp_accept(PgxpCtxEngine* ctx, int32_t x, int32_t y, uint32_t sxy);
void pgxp_ctx_gte_push_sxy(PgxpCtxEngine* ctx, int32_t x, int32_t y, uint16_t z, uint32_t sxy);
void pgxp_ctx_gte_mark_unclamped(PgxpCtxEngine* ctx, uint32_t depth);
void pgxp_ctx_gte_set_projection(PgxpCtxEngine* ctx, const float proj[4]);
int pgxp_ctx_get_gte_sxy_checked(PgxpCtxEngine* ctx, int index, uint32_t value, int check, int32_t* x, int32_t* y);
int pgxp_ctx_gte_nclip_precise(PgxpCtxEngine* ctx, const uint32_t sxy[3], int64_t* out);
void pgxp_ctx_note_nclip(PgxpCtxEngine* ctx, int disagree, int corrected);
void pgxp_ctx_gte_reg_written(PgxpCtxEngine* ctx, uint8_t index, uint32_t value);
void pgxp_ctx_gte_mvmva(PgxpCtxEngine* ctx, const PGXPMvmva* record);
void pgxp_ctx_gte_op_end(PgxpCtxEngine* ctx, uint32_t command);
void pgxp_ctx_store_gte_reg(PgxpCtxEngine* ctx, uint32_t address, uint8_t index);
void pgxp_ctx_invalidate_word(PgxpCtxEngine* ctx, uint32_t address);
int pgxp_ctx_get_precise_vertex(PgxpCtxEngine* ctx, uint32_t address, uint32_t word, int sx, int sy, int32_t* x,
                                int32_t* y, uint16_t* z);
// Context only: what the GPU will need of one vertex word, taken now.
void pgxp_ctx_capture_vertex(PgxpCtxEngine* ctx, uint32_t address, uint32_t word, PgxpCapturedVertex* out);
// The context's word-miss ring (the layout of pgxp_word_miss_ring).
uint64_t pgxp_ctx_word_miss_ring(const PgxpCtxEngine* ctx, const uint8_t** ring, uint32_t* capacity);
