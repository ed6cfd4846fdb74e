// The per-context PGXP engine (see pgxp_ctx.h): the export of the main
// engine, the import into a context's engine with its generation mapping,
// the hooks on the context's tables and the captured vertex.
//
// Generation mapping: a context's generation is its own counter, so an
// import moves every exported shadow that was live in the main engine (its
// gen equal to the export's generation) to the context's new generation,
// and everything else to 0. Memory entries the export does not list keep
// the generation of an earlier run and are dead; begin touches only the
// listed entries, never the whole 0x440000-entry table.
#include "runtime/gte/pgxp_ctx.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/core/memory.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/pgxp_rules.h"

namespace {

// Both arrays are taken by reference, so N must agree at compile time and a table cannot be
// imported into one of another size. It serves PGXPValue and PGXPScalar alike, since all it needs
// is a gen field. With from 41 and to 6, an entry of generation 41 becomes 6 and one of generation
// 40 becomes 0.
template <typename T, size_t N>
void import_table(T (&dst)[N], const T (&src)[N], uint32_t from, uint32_t to) {
  for (size_t k = 0; k < N; ++k) {
    dst[k] = src[k];
    dst[k].gen = src[k].gen == from ? to : 0;
  }
}

// A missing context and an inactive one are treated alike, so the hooks below can be called
// without a test of their own.
inline bool on(const PgxpCtxEngine* c) { return c && c->active; }

}  // namespace

// ---- class members -------------------------------------------------------------------

bool PgxpCtxEngine::alu_scalar(uint32_t reg, uint32_t value, double* out) const {
  return Kelvane::PGXP::scalar_of(e, reg, value, out);
}

void PgxpCtxEngine::alu_bitwise(PGXPValue& d, uint32_t r, const PGXPValue& o1, uint32_t w1, const PGXPValue& o2,
                                uint32_t w2) {
  Kelvane::PGXP::bitwise(e, d, r, o1, w1, o2, w2, 2, false, 0, 0);
}

// ---- export ----------------------------------------------------------------------------

int pgxp_main_export(PgxpMainExport* out) {
  if (!out) return 0;
  const PgxpEngine& m = g_pgxp_main;
  // Set before anything can fail: after a failed allocation the list is empty and null, so
  // pgxp_ctx_export_main has only the record itself to free. An old list in out is overwritten,
  // not freed.
  out->count = 0;
  out->entries = nullptr;
  out->ram_mask = g_psx_ram_mask;
  if (m.enabled && m.ram) {
    const uint32_t words = g_psx_ram_size / 4;
    uint32_t n = 0;
    // The first pass only counts, so the list can be allocated at its exact size. Raw-only shadows
    // (flags 0) are left out because they carry no precision. The filling pass must use the same
    // condition, or it would write past the end of the list.
    for (uint32_t i = 0; i < words; ++i)
      if (m.ram[i].gen == m.gen && m.ram[i].flags) ++n;
    // Skipped when nothing is live, since malloc(0) may return null and would then look like a
    // failed allocation.
    if (n) {
      out->entries = static_cast<PgxpExportEntry*>(std::malloc(sizeof(PgxpExportEntry) * n));
      if (!out->entries) return 0;
      for (uint32_t i = 0; i < words; ++i)
        if (m.ram[i].gen == m.gen && m.ram[i].flags) out->entries[out->count++] = PgxpExportEntry{i, m.ram[i]};
    }
  }
  out->enabled = m.enabled;
  out->cpu_mode = m.cpu_mode;
  out->projection_tracking = m.projection_tracking;
  out->position_fallback = m.position_fallback;
  out->preserve_projection = m.preserve_projection;
  out->culling = m.culling;
  out->active = uint32_t(g_pgxp_active);
  out->tolerance = m.tolerance;
  // The tables below are copied with their gen fields unchanged, so this number must travel with
  // them: the import needs it to tell live entries from dead ones.
  out->generation = m.gen;
  std::memcpy(out->scratch, m.scratch, sizeof out->scratch);
  std::memcpy(out->gpr, m.gpr, sizeof out->gpr);
  std::memcpy(out->gte, m.gte, sizeof out->gte);
  std::memcpy(out->gtc, m.gtc, sizeof out->gtc);
  std::memcpy(out->gpr_s, m.gpr_s, sizeof out->gpr_s);
  std::memcpy(out->gte_s, m.gte_s, sizeof out->gte_s);
  std::memcpy(out->gtc_s, m.gtc_s, sizeof out->gtc_s);
  return 1;
}

PgxpMainExport* pgxp_ctx_export_main() {
  auto* ex = static_cast<PgxpMainExport*>(std::calloc(1, sizeof(PgxpMainExport)));
  if (!ex) return nullptr;
  if (!pgxp_main_export(ex)) {
    std::free(ex);
    return nullptr;
  }
  return ex;
}

// pgxp_ctx_begin copies what it needs and keeps no pointer into the export, so it can be freed as
// soon as no worker is still inside that call.
void pgxp_ctx_export_free(PgxpMainExport* ex) {
  if (!ex) return;
  std::free(ex->entries);
  std::free(ex);
}

int pgxp_ctx_export_active(const PgxpMainExport* ex) { return ex ? int(ex->active) : 0; }

// ---- lifecycle ---------------------------------------------------------------------------

PgxpCtxEngine* pgxp_ctx_create() {
  // Must be constructed, not just allocated: the constructor points the engine at this object's
  // own ram_mask and miss_ring, which is also why the class cannot be copied.
  auto* c = new (std::nothrow) PgxpCtxEngine();
  if (!c) return nullptr;
  // Starting at 1 keeps 0 free as the mark of a dead shadow. The memory table is not allocated
  // until the first begin with an enabled export.
  c->e.gen = 1;
  c->e.tolerance = 0.5f;
  c->e.position_fallback = 1;
  return c;
}

void pgxp_ctx_destroy(PgxpCtxEngine* c) {
  if (!c) return;
  std::free(c->e.ram);
  std::free(c->e.ck_bits);
  std::free(c->e.ck_log);
  delete c;
}

// The pointer is only borrowed; pgxp_ctx_destroy does not free it. A null argument leaves the
// earlier geometry in place.
void pgxp_ctx_set_geometry(PgxpCtxEngine* c, GteCtx* geometry) {
  if (c && geometry) c->e.geom = geometry;
}

int pgxp_ctx_begin(PgxpCtxEngine* c, const PgxpMainExport* ex) {
  if (!c) return 0;
  PgxpEngine& e = c->e;
  e.suppress = 0;
  e.ck_depth = e.ck_lossy = 0;
  e.store_ring = nullptr;  // contexts never trace stores
  // Decided by enabled, not by the exported active flag, so an export taken while the main engine
  // was suppressed still starts a tracking context. A memory table from an earlier run is kept for
  // the next one.
  if (!ex || !ex->enabled) {
    e.enabled = 0;
    c->active = 0;
    return 0;
  }
  // Allocated once and reused by later runs: 0x440000 entries of 36 bytes come to 153 MiB. calloc
  // leaves every gen at 0, so the new table starts out dead.
  if (!e.ram) {
    e.ram = static_cast<PGXPValue*>(std::calloc(PGXP_RAM_ENTRIES, sizeof(PGXPValue)));
    if (!e.ram) {
      e.enabled = 0;
      c->active = 0;
      return -1;
    }
  }
  e.enabled = 1;
  e.cpu_mode = ex->cpu_mode;
  e.projection_tracking = ex->projection_tracking;
  e.tolerance = ex->tolerance;
  e.position_fallback = ex->position_fallback;
  e.preserve_projection = ex->preserve_projection;
  e.culling = ex->culling;
  // The engine reads its mask through a pointer to this member, so the assignment is enough to
  // switch it to the exported RAM size.
  c->ram_mask = ex->ram_mask;

  // Has to come before the imports: on a wrap it would wipe what they had written, and d must be
  // the generation after the step.
  pgxp_new_generation(e);  // on the counter's wrap: every table zeroed, generation 1
  const uint32_t d = e.gen;
  for (uint32_t k = 0; k < ex->count; ++k) {
    const PgxpExportEntry& x = ex->entries[k];
    if (x.index >= PGXP_RAM_ENTRIES) continue;
    PGXPValue& m = e.ram[x.index];
    m = x.value;
    m.gen = x.value.gen == ex->generation ? d : 0;
  }
  // Unlike RAM, these tables are overwritten in full, so nothing of an earlier run remains in
  // them.
  import_table(e.scratch, ex->scratch, ex->generation, d);
  import_table(e.gpr, ex->gpr, ex->generation, d);
  import_table(e.gte, ex->gte, ex->generation, d);
  import_table(e.gtc, ex->gtc, ex->generation, d);
  import_table(e.gpr_s, ex->gpr_s, ex->generation, d);
  import_table(e.gte_s, ex->gte_s, ex->generation, d);
  import_table(e.gtc_s, ex->gtc_s, ex->generation, d);
  e.stats = PgxpStats{};
  c->active = e.enabled && !e.suppress ? 1 : 0;
  return int(c->active);
}

int pgxp_ctx_active(const PgxpCtxEngine* c) { return c ? int(c->active) : 0; }
int pgxp_ctx_preserve_projection(const PgxpCtxEngine* c) { return c ? int(c->e.preserve_projection) : 0; }
int pgxp_ctx_projection_tracking(const PgxpCtxEngine* c) { return c ? int(c->e.projection_tracking) : 0; }
int pgxp_ctx_culling(const PgxpCtxEngine* c) { return c ? int(c->e.culling) : 0; }

void pgxp_ctx_get_stats(const PgxpCtxEngine* c, PgxpStats* out) {
  if (out) *out = c ? c->e.stats : PgxpStats{};
}

// The ring lives inside the context, so the pointer handed out is valid only until
// pgxp_ctx_destroy. Capacity counts records, not bytes.
uint64_t pgxp_ctx_word_miss_ring(const PgxpCtxEngine* c, const uint8_t** ring, uint32_t* capacity) {
  if (ring) *ring = c ? c->miss_ring : nullptr;
  if (capacity) *capacity = c ? uint32_t(PGXP_MISS_RING) : 0u;
  return c ? c->e.miss_seq : 0;
}

// ---- hooks ---------------------------------------------------------------------------------

void pgxp_ctx_load(PgxpCtxEngine* c, CPUState*, uint32_t insn, uint32_t address, uint32_t loaded) {
  if (on(c)) Kelvane::PGXP::eng_load(c->e, insn, address, loaded);
}
void pgxp_ctx_store(PgxpCtxEngine* c, CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
  if (on(c)) Kelvane::PGXP::eng_store(c->e, insn, address, value);
}
void pgxp_ctx_alu(PgxpCtxEngine* c, CPUState*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  if (on(c)) Kelvane::PGXP::eng_alu(c->e, insn, result, a, b);
}
void pgxp_ctx_muldiv(PgxpCtxEngine* c, CPUState*, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs,
                     uint32_t rt) {
  if (on(c)) Kelvane::PGXP::eng_muldiv(c->e, insn, hi, lo, rs, rt);
}
void pgxp_ctx_cop2(PgxpCtxEngine* c, CPUState*, uint32_t insn, uint32_t value, uint32_t address) {
  if (on(c)) Kelvane::PGXP::eng_cop2(c->e, insn, value, address);
}

int pgxp_ctx_project_precise(PgxpCtxEngine* c, int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1,
                             int32_t ir2, uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t num,
                             int64_t den, int32_t* x, int32_t* y) {
  // 0 means no precise projection; x and y are then left unwritten.
  if (!on(c)) return 0;
  return pgxp_eng_project_precise(c->e, mac1, mac2, mac3, shift, ir1, ir2, sz3, h, ofx, ofy, num, den, x, y);
}
int pgxp_ctx_ppp_accept(PgxpCtxEngine* c, int32_t x, int32_t y, uint32_t sxy) {
  return on(c) ? pgxp_eng_ppp_accept(c->e, x, y, sxy) : 0;
}
void pgxp_ctx_gte_push_sxy(PgxpCtxEngine* c, int32_t x, int32_t y, uint16_t z, uint32_t sxy) {
  if (on(c)) pgxp_eng_gte_push_sxy(c->e, x, y, z, sxy);
}
void pgxp_ctx_gte_mark_unclamped(PgxpCtxEngine* c, uint32_t depth) {
  if (on(c)) pgxp_eng_gte_mark_unclamped(c->e, depth);
}
void pgxp_ctx_gte_set_projection(PgxpCtxEngine* c, const float proj[4]) {
  if (on(c)) pgxp_eng_gte_set_projection(c->e, proj);
}
int pgxp_ctx_get_gte_sxy_checked(PgxpCtxEngine* c, int index, uint32_t value, int check, int32_t* x, int32_t* y) {
  return on(c) ? pgxp_eng_get_gte_sxy_checked(c->e, index, value, check, x, y) : 0;
}
int pgxp_ctx_gte_nclip_precise(PgxpCtxEngine* c, const uint32_t sxy[3], int64_t* out) {
  return on(c) ? pgxp_eng_gte_nclip_precise(c->e, sxy, out) : 0;
}
void pgxp_ctx_note_nclip(PgxpCtxEngine* c, int disagree, int corrected) {
  if (on(c)) pgxp_eng_note_nclip(c->e, disagree, corrected);
}
void pgxp_ctx_gte_reg_written(PgxpCtxEngine* c, uint8_t index, uint32_t value) {
  if (on(c)) pgxp_eng_gte_reg_written(c->e, index, value);
}
void pgxp_ctx_gte_mvmva(PgxpCtxEngine* c, const PGXPMvmva* record) {
  if (on(c) && record) c->pgxp_gte_mvmva(record);
}
void pgxp_ctx_gte_op_end(PgxpCtxEngine* c, uint32_t command) {
  if (on(c)) pgxp_eng_gte_op_end(c->e, command);
}
void pgxp_ctx_store_gte_reg(PgxpCtxEngine* c, uint32_t address, uint8_t index) {
  if (on(c)) pgxp_eng_store_gte_reg(c->e, address, index);
}
void pgxp_ctx_invalidate_word(PgxpCtxEngine* c, uint32_t address) {
  if (!on(c)) return;
  // Clearing gen is enough to kill the shadow; its other fields may stay. Addresses without a
  // shadow entry are ignored.
  if (PGXPValue* m = pgxp_shadow_of(c->e, address)) m->gen = 0;
}
int pgxp_ctx_get_precise_vertex(PgxpCtxEngine* c, uint32_t address, uint32_t word, int sx, int sy, int32_t* x,
                                int32_t* y, uint16_t* z) {
  if (!c) {
    // Shifted as unsigned so that negative coordinates are well defined: -3 becomes 0xFFFD0000,
    // which is -3.0 in 16.16.
    if (x) *x = int32_t(uint32_t(sx) << 16);
    if (y) *y = int32_t(uint32_t(sy) << 16);
    if (z) *z = 0;
    return 0;
  }
  return pgxp_eng_get_precise_vertex(c->e, address, word, sx, sy, x, y, z);
}

void pgxp_ctx_capture_vertex(PgxpCtxEngine* c, uint32_t address, uint32_t word, PgxpCapturedVertex* out) {
  if (!out) return;
  *out = PgxpCapturedVertex{};
  // Sign-extends the low 11 bits of each half, giving -1024 to 1023. Word 0xFFF00010 gives x = 16
  // and y = -16, since 0x7F0 is 2032 - 2048.
  const int sx = int32_t(word << 21) >> 21, sy = int32_t((word >> 16) << 21) >> 21;
  out->x = int32_t(uint32_t(sx) << 16);
  out->y = int32_t(uint32_t(sy) << 16);
  // From here on the integer position is already in place with source 0, so returning early still
  // leaves a usable vertex.
  if (!c || !c->e.enabled || address == 0xFFFFFFFFu) return;
  PgxpEngine& e = c->e;
  out->source = uint8_t(pgxp_eng_get_precise_vertex(e, address, word, sx, sy, &out->x, &out->y, &out->z));
  int32_t wx = 0, wy = 0;
  uint16_t wz = 0;
  // Looked up into locals, so a miss leaves the word fields of out at zero.
  if (pgxp_eng_load_precise_word(e, address, word, &wx, &wy, &wz)) {
    out->word_hit = 1;
    out->word_x = wx;
    out->word_y = wy;
    out->word_z = wz;
  }
  const PGXPValue* s = pgxp_shadow_of(e, address);
  // The shadow counts only if it is of the current generation and describes exactly this word;
  // after a change the hooks did not see, raw differs and nothing is taken from it.
  const bool match = s && pgxp_live(e, *s) && s->raw == word;
  // Comparing with the whole mask demands both bits: flags 0x44 pass, 0x04 alone does not.
  // Otherwise unclamped_depth stays 0.
  if (c->active && e.preserve_projection && match && (s->flags & (PGXP_Z | PGXP_UNCLAMPED)) == (PGXP_Z | PGXP_UNCLAMPED))
    out->unclamped_depth = s->proj[2];
  // The mask is 0x0B: flags 0x0F pass, while 0x09 fails because y is not precise.
  const uint16_t need = PGXP_X | PGXP_Y | PGXP_PROJ;
  if (e.projection_tracking && match && (s->flags & need) == need) {
    out->has_projection = 1;
    std::memcpy(out->projection, s->proj, sizeof out->projection);
  }
}
