// GTE contexts (see gte_ctx.h). A snapshot copies the main GTE's
// enhancement state and the live entries of its geometry-correction cache
// on the guest thread, and asks the GPU its two questions then, so workers
// never reach the GPU or the main machine's records. Contexts run commands
// on their own CPU state with the context set in the GTEState; the commands
// then read the context's copies, send precision to the context's PGXP
// engine and record projected vertices in the context's geometry map.
//
// The geometry map is an open-addressed table (linear probing, at most half
// full) keyed by the packed screen word; it grows by doubling and never
// throws: a failed allocation empties it (snapshot, begin) or marks the
// context failed (recording during a job).
#include "runtime/gte/gte_ctx.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/psx_env.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_ctx.h"

// The GPU's two answers a snapshot carries. The precise-NCLIP switch is a
// weak reference: the GPU is always linked into the program, while the
// GTE's own unit tests, linked without it, read "no".
int gpu_ws_precise_nclip_enabled() __attribute__((weak));
int gpu_ws_present_native_43();

using namespace Kelvane::GTE;

namespace {

int s_geometry_index = -1;  // PSX_CTX_GEOMETRY_INDEX, read once

constexpr uint32_t kMinSlots = 1024;

uint32_t slot_of(uint32_t key, uint32_t capacity) { return (key * 0x9E3779B1u) & (capacity - 1); }

void geom_clear(GteCtxGeometry& g) {
  if (g.slots && g.count) std::memset(g.slots, 0, sizeof(GteCtxGeometry::Slot) * g.capacity);
  g.count = 0;
}

void geom_free(GteCtxGeometry& g) {
  std::free(g.slots);
  g = GteCtxGeometry{};
}

// Room for want entries at most half full; false when memory ran out.
bool geom_reserve(GteCtxGeometry& g, uint32_t want) {
  if (uint64_t(want) * 2 <= g.capacity) return true;
  uint64_t cap = g.capacity ? g.capacity : kMinSlots;
  while (uint64_t(want) * 2 > cap) cap *= 2;
  if (cap > 0x80000000u) return false;
  auto* slots = static_cast<GteCtxGeometry::Slot*>(std::calloc(size_t(cap), sizeof(GteCtxGeometry::Slot)));
  if (!slots) return false;
  for (uint32_t k = 0; k < g.capacity; ++k) {
    const GteCtxGeometry::Slot& s = g.slots[k];
    if (!s.used) continue;
    uint32_t i = slot_of(s.key, uint32_t(cap));
    while (slots[i].used) i = (i + 1) & uint32_t(cap - 1);
    slots[i] = s;
  }
  std::free(g.slots);
  g.slots = slots;
  g.capacity = uint32_t(cap);
  return true;
}

const GteCtxGeometry::Slot* geom_find(const GteCtxGeometry& g, uint32_t key) {
  if (!g.count) return nullptr;
  for (uint32_t i = slot_of(key, g.capacity);; i = (i + 1) & (g.capacity - 1)) {
    const GteCtxGeometry::Slot& s = g.slots[i];
    if (!s.used) return nullptr;
    if (s.key == key) return &s;
  }
}

// Insert, or mark an existing different position ambiguous. False when
// memory ran out.
bool geom_put(GteCtxGeometry& g, uint32_t key, const CtxGeomVertex& v) {
  if (!geom_reserve(g, g.count + 1)) return false;
  uint32_t i = slot_of(key, g.capacity);
  for (;; i = (i + 1) & (g.capacity - 1)) {
    GteCtxGeometry::Slot& s = g.slots[i];
    if (!s.used) break;
    if (s.key == key) {
      if (s.v.x != v.x || s.v.y != v.y) s.v.ambiguous = 1;
      return true;
    }
  }
  g.slots[i] = GteCtxGeometry::Slot{key, 1, v};
  ++g.count;
  return true;
}

bool geom_copy(GteCtxGeometry& dst, const GteCtxGeometry& src) {
  geom_clear(dst);
  if (!src.count) return true;
  if (dst.capacity != src.capacity) {
    auto* slots = static_cast<GteCtxGeometry::Slot*>(std::malloc(sizeof(GteCtxGeometry::Slot) * src.capacity));
    if (!slots) return false;
    std::free(dst.slots);
    dst.slots = slots;
    dst.capacity = src.capacity;
  }
  std::memcpy(dst.slots, src.slots, sizeof(GteCtxGeometry::Slot) * src.capacity);
  dst.count = src.count;
  return true;
}

void reset(GteCtx* c) {
  PgxpCtxEngine* pgxp = c->pgxp;
  GteCtxGeometry g = c->geometry;
  geom_clear(g);
  *c = GteCtx{};
  c->geometry = g;
  c->pgxp = pgxp;
  c->ws_xnum = c->ws_xden = 1;
  c->ws_far_threshold = 900;
  c->ws_dome_num = c->ws_dome_den = 1;
  c->h_scale_num = c->h_scale_den = 1;
  c->nclip_exact = 1;
  c->geom_generation = 1;
}

int copy_live(void* user, uint32_t key, const CtxGeomVertex& v) {
  return geom_put(*static_cast<GteCtxGeometry*>(user), key, v) ? 1 : 0;
}

}  // namespace

namespace Kelvane::GTE {

void gte_ctx_geometry_record(GteCtx* ctx, int64_t x, int64_t y, uint32_t sxy2) {
  if (!ctx->geom_capture || ctx->failed) return;
  const int32_t sx = int16_t(uint16_t(sxy2)), sy = int16_t(uint16_t(sxy2 >> 16));
  if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;  // clamp limits are never recorded
  const CtxGeomVertex v{int32_t(uint32_t(uint64_t(x))), int32_t(uint32_t(uint64_t(y))), 0};
  if (!geom_put(ctx->geometry, sxy2, v)) ctx->failed = 1;
}

}  // namespace Kelvane::GTE

GteCtx* gte_ctx_create(PgxpCtxEngine* pgxp) {
  auto* c = static_cast<GteCtx*>(std::calloc(1, sizeof(GteCtx)));
  if (!c) return nullptr;
  c->pgxp = pgxp;
  reset(c);
  if (pgxp) pgxp_ctx_set_geometry(pgxp, c);
  return c;
}

void gte_ctx_destroy(GteCtx* ctx) {
  if (!ctx) return;
  geom_free(ctx->geometry);
  std::free(ctx);
}

int gte_ctx_snapshot_main(GteCtx* snap) {
  if (!snap) return 0;
  snap->pgxp = nullptr;
  snap->caller_ra = s_gte_caller_ra;
  gte_nclip_snapshot(snap);
  gte_ws_snapshot(snap);
  gte_render_pose_snapshot(snap);
  snap->geom_enabled = gte_geometry_correction_enabled();
  snap->geom_generation = gte_geometry_generation();
  snap->present_native_43 = gpu_ws_present_native_43();
  snap->precise_nclip = gpu_ws_precise_nclip_enabled ? gpu_ws_precise_nclip_enabled() : 0;

  geom_clear(snap->geometry);
  snap->failed = 0;
  const bool speculative = gte_precision_speculative() != 0;
  // The main cache's existence shows in its generation walk: without one
  // there is nothing to copy and nothing a context could add to.
  const bool cache = snap->geom_enabled != 0;
  snap->geom_capture = !speculative && !s_gte_replay_sandbox && cache && pgxp_position_fallback() ? 1 : 0;
  if (speculative || !cache) return 1;

  if (s_geometry_index < 0) s_geometry_index = psx_env_on_by_default("PSX_CTX_GEOMETRY_INDEX");
  if (!gte_geometry_for_each_live(s_geometry_index != 0, copy_live, &snap->geometry)) {
    geom_clear(snap->geometry);
    return 0;
  }
  return 1;
}

int gte_ctx_begin(GteCtx* ctx, const GteCtx* snap) {
  if (!ctx) return 0;
  if (!snap) {
    reset(ctx);
    return 1;
  }
  PgxpCtxEngine* pgxp = ctx->pgxp;
  GteCtxGeometry g = ctx->geometry;
  const bool ok = geom_copy(g, snap->geometry);
  std::memcpy(static_cast<void*>(ctx), snap, sizeof *ctx);
  ctx->geometry = g;
  ctx->pgxp = pgxp;
  if (!ok) {
    geom_clear(ctx->geometry);
    return 0;
  }
  return 1;
}

int gte_ctx_execute(GteCtx* ctx, CPUState* cpu, uint32_t command) {
  if (!ctx || !cpu) return -1;
  ctx->caller_ra = cpu->gpr[31];
  GTEState s;
  gte_unpack(cpu, &s);
  s.ctx = ctx;
  if (gte_run_command(&s, command) != 0) return -1;
  if (ctx->pgxp) pgxp_ctx_gte_op_end(ctx->pgxp, command & 0x3F);
  gte_pack(&s, cpu);
  return 0;
}

void gte_ctx_write_data(GteCtx* ctx, CPUState* cpu, uint8_t reg, uint32_t value) {
  if (reg >= 32 || !cpu) return;
  if (ctx && ctx->pgxp) {
    gte_write_data_words(cpu, reg, value);
    if (reg >= 12 && reg <= 15) pgxp_ctx_gte_reg_written(ctx->pgxp, reg, value);
    return;
  }
  gte_write_data(cpu, reg, value);
}

void gte_ctx_precision_store_word(GteCtx* ctx, uint32_t address, uint8_t reg) {
  if (ctx && ctx->pgxp && reg >= 12 && reg <= 15) pgxp_ctx_store_gte_reg(ctx->pgxp, address, reg);
}

int32_t gte_ctx_nclip_exact_sign(GteCtx* ctx, int32_t value) {
  if (ctx && ctx->nclip_exact && ctx->nclip.valid && ctx->nclip.value == value) return ctx->nclip.sign;
  return value > 0 ? 1 : value < 0 ? -1 : 0;
}

int gte_ctx_geometry_lookup(const GteCtx* ctx, uint32_t sxy, float* x, float* y) {
  if (!ctx || ctx->failed) return 0;
  const GteCtxGeometry::Slot* s = geom_find(ctx->geometry, sxy);
  if (!s || s->v.ambiguous) return 0;
  if (x) std::memcpy(x, &s->v.x, 4);
  if (y) std::memcpy(y, &s->v.y, 4);
  return 1;
}

int gte_ctx_failed(const GteCtx* ctx) { return ctx ? ctx->failed : 0; }
