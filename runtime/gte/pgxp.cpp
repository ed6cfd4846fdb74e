// PGXP core: the main machine's engine and its tables, generations,
// enabling, invalidation, suppression, checkpoints with their undo log,
// word-shadow capture and restore, projective scopes, the switches, the
// statistics and the three trace rings (see pgxp.h).
//
// The memory table (0x440000 records, ~150 MiB) is allocated zero-filled on
// the first enable and kept: the allocator maps such a block lazily, so the
// pages a game never touches cost nothing. Everything runs on the guest
// thread; nothing here locks or allocates on a hook's path except the
// checkpoint log, which grows by doubling.
#include "runtime/gte/pgxp.h"

#include <cstdlib>
#include <cstring>

#include "platform/plat_memory.h"
#include "runtime/core/memory.h"
#include "runtime/gte/pgxp_engine.h"

namespace {
// Word-miss ring of the main engine: static, lazily resident.
alignas(64) uint8_t s_miss_ring[PGXP_MISS_RING * 24];
}  // namespace

// The engine keeps a pointer to the RAM mask instead of a copy, so a later change of
// g_psx_ram_mask takes effect without touching the engine.
PgxpEngine g_pgxp_main = {.ram_mask = &g_psx_ram_mask, .miss_ring = s_miss_ring};

// Cached form of "enabled and not suppressed". Code that changes E.enabled or E.suppress has to
// bring it up to date, normally through refresh_active(), or it goes stale.
int32_t g_pgxp_active = 0;

namespace {

// Functions that take a PgxpEngine& work on whichever engine they are given; those that use E act
// on the main machine alone.
PgxpEngine& E = g_pgxp_main;

// Triangle ring: the GPU's detail records, static and lazily resident.
uint8_t (&s_tri_ring)[PGXP_TRI_RING * PGXP_TRI_RECORD] =
    plat_mem_table<uint8_t[PGXP_TRI_RING * PGXP_TRI_RECORD]>("the PGXP triangle ring");
// Counts the records ever written, not the slots in use. The slot is the low bits of this number,
// which requires PGXP_TRI_RING to be a power of two.
uint64_t s_tri_seq = 0;


// Built-in mod request.
uint32_t s_mod_request = 0, s_mod_request_cpu = 0, s_mod_request_cull = 0;

inline void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Only the memory table decides success. If the store ring cannot be allocated PGXP still runs,
// and pgxp_store_ring() reports a capacity of 0.
bool ensure_tables() {
  if (!E.store_ring) E.store_ring = static_cast<uint8_t*>(std::calloc(PGXP_STORE_RING, 40));
  if (!E.ram) E.ram = static_cast<PGXPValue*>(std::calloc(PGXP_RAM_ENTRIES, sizeof(PGXPValue)));
  return E.ram != nullptr;
}

// Zeroed records carry generation 0, the value that also marks a single word as dead. The
// checkpoint log and its saved copies are left alone.
void zero_tables(PgxpEngine& e) {
  if (e.ram) std::memset(e.ram, 0, sizeof(PGXPValue) * PGXP_RAM_ENTRIES);
  std::memset(e.scratch, 0, sizeof e.scratch);
  std::memset(e.gpr, 0, sizeof e.gpr);
  std::memset(e.gte, 0, sizeof e.gte);
  std::memset(e.gtc, 0, sizeof e.gtc);
  std::memset(e.gpr_s, 0, sizeof e.gpr_s);
  std::memset(e.gte_s, 0, sizeof e.gte_s);
  std::memset(e.gtc_s, 0, sizeof e.gtc_s);
}

// The six register and scalar tables saved at a checkpoint's begin (save)
// or put back at its rollback.
void register_tables(bool save) {
  // The tables arrive as references to arrays, so sizeof covers the whole table; passed as
  // pointers, only a few bytes would be copied.
  auto copy = [save](auto& live, auto& kept) {
    if (save)
      std::memcpy(kept, live, sizeof live);
    else
      std::memcpy(live, kept, sizeof live);
  };
  copy(E.gpr, E.ck_gpr);
  copy(E.gte, E.ck_gte);
  copy(E.gtc, E.ck_gtc);
  copy(E.gpr_s, E.ck_gpr_s);
  copy(E.gte_s, E.ck_gte_s);
  copy(E.gtc_s, E.ck_gtc_s);
}

// A new generation now, or at the end of the suppression.
void new_generation_or_defer() {
  // Requests made during a suppression collapse into one flag, so its end starts a single new
  // generation however many there were.
  if (E.suppress)
    E.deferred_invalidate = 1;
  else
    pgxp_new_generation(E);
}

void refresh_active() { g_pgxp_active = E.enabled && !E.suppress ? 1 : 0; }

// Physical key of a capturable word: RAM masked, scratchpad and the used
// GPU-DMA arena as they are; false for anything else.
bool word_key(uint32_t a, uint32_t* key) {
  // A shadow describes a whole aligned word, and addresses above 0xBFFFFFFF lie outside the
  // segments that the mask below folds together.
  if ((a & 3u) || a > 0xBFFFFFFFu) return false;
  const uint32_t p = a & 0x1FFFFFFFu;
  // Masking gives mirrors and segments of the same RAM word one key. With a 2 MiB mask, 0x80200010
  // and 0x00000010 both become 0x10.
  if ((a & 0x1F800000u) == 0) {
    *key = p & g_psx_ram_mask;
    return true;
  }
  if ((a & 0x1FFFFC00u) == 0x1F800000u) {
    *key = p;
    return true;
  }
  uint32_t used = 0;
  memory_get_mod_gpu_dma_memory_ptr(&used);
  // The whole word must lie in the used part. With used = 8, offsets 0 and 4 pass, while offset 8
  // needs 12 bytes and fails.
  if (p >= 0x00800000u && p < 0x01000000u && p - 0x00800000u + 4u <= used) {
    *key = p;
    return true;
  }
  return false;
}

int restore_word(uint32_t address, uint32_t value, const PgxpWordShadow* r, bool relocated) {
  // Restoring is allowed only inside a checkpoint that can still be undone exactly, because the
  // write below must be reversible.
  if (!E.ck_depth || E.ck_lossy || !r) return 0;
  uint32_t target_key, record_key;
  if (!word_key(address, &target_key)) return 0;
  // The record's key must already be in the form word_key() produces; a mirror or segment address
  // in it is refused.
  if (!word_key(r->key, &record_key) || record_key != r->key) return 0;
  if (!relocated && r->key != target_key) return 0;
  // The record must describe the very value now in the word and must come from the generation that
  // was current when the outermost checkpoint began.
  if (value != r->value || r->live > 1 || r->generation != E.ck_gen) return 0;
  if (r->live && !E.enabled) return 0;
  PGXPValue* m = pgxp_shadow_of(E, address);
  // Without a shadow entry there is nothing to clear, so a dead record counts as restored while a
  // live one fails.
  if (!m) return r->live ? 0 : 1;
  // The old entry is logged before it is overwritten. If logging makes the checkpoint lossy, the
  // entry is left as it was.
  pgxp_ck_record_slow(E, m);
  if (E.ck_lossy) return 0;
  if (!r->live) {
    std::memset(m, 0, sizeof *m);
    return 1;
  }
  m->x = r->x;
  m->y = r->y;
  m->z = r->z;
  m->flags = r->flags;
  m->raw = value;
  // Stamped with the current generation, not the record's: an invalidation since the checkpoint
  // began may have moved E.gen on, and the old number would leave the entry dead.
  m->gen = E.gen;
  std::memcpy(m->proj, r->projection, sizeof m->proj);
  return 1;
}

}  // namespace

// ---- engine-wide ------------------------------------------------------------------

void pgxp_new_generation(PgxpEngine& e) {
  // Raising one number kills every record at once without walking the tables. After 0xFFFFFFFF the
  // counter wraps to 0, so old stamps could match again; the tables are then cleared and counting
  // restarts at 1.
  const uint32_t old = e.gen++;
  if (old != 0xFFFFFFFFu) return;
  zero_tables(e);
  e.gen = 1;
  // The clearing bypassed the undo log, so an open checkpoint can no longer restore its entries
  // one by one.
  if (e.ck_depth) e.ck_lossy = 1;
}

// Saves an entry's content before its first change inside the checkpoint. It must run before the
// write. Any failure marks the checkpoint lossy, and rollback then drops all shadows instead of
// restoring them.
void pgxp_ck_record_slow(PgxpEngine& e, PGXPValue* entry) {
  if (!e.ck_depth || e.ck_lossy) return;
  // Log records hold pointers into the table, so they are only meaningful while the table is the
  // one seen at begin.
  if (!e.ck_bits || e.ram != e.ck_ram) {
    e.ck_lossy = 1;
    return;
  }
  uint32_t bit;
  // The bitmap numbers the RAM entries first and the 256 scratchpad entries after them: scratchpad
  // entry 2 has bit PGXP_RAM_ENTRIES + 2.
  if (entry >= e.scratch && entry < e.scratch + 256)
    bit = PGXP_RAM_ENTRIES + uint32_t(entry - e.scratch);
  else if (e.ram && entry >= e.ram && entry < e.ram + PGXP_RAM_ENTRIES)
    bit = uint32_t(entry - e.ram);
  else
    return;  // not a memory entry: registers are copied whole at begin
  uint64_t& w = e.ck_bits[bit >> 6];
  const uint64_t m = uint64_t(1) << (bit & 63u);
  // A set bit means the value from before the checkpoint is already logged; a second record would
  // hold a value written inside it.
  if (w & m) return;
  if (e.ck_n >= e.ck_log_limit) {
    e.ck_lossy = 1;
    return;
  }
  if (e.ck_n == e.ck_cap) {
    // Room starts at 65536 records and doubles to 131072 and so on. If realloc fails the old block
    // stays valid, so rollback can still replay what was logged.
    const uint32_t cap = e.ck_cap ? e.ck_cap * 2 : 0x10000u;
    void* grown = std::realloc(e.ck_log, sizeof(PgxpCkRecord) * size_t(cap));
    if (!grown) {
      e.ck_lossy = 1;
      return;
    }
    e.ck_log = static_cast<PgxpCkRecord*>(grown);
    e.ck_cap = cap;
  }
  // Set only once the record has room, so every set bit has a log record. Rollback relies on this
  // to clear the bitmap by walking the log.
  w |= m;
  e.ck_log[e.ck_n++] = PgxpCkRecord{entry, bit, *entry};
}

// ---- switch and invalidation -------------------------------------------------------

void pgxp_set_enabled(int on) {
  if (on) {
    const bool had = E.ram != nullptr;
    const bool ok = ensure_tables();
    if (had && E.enabled) return;
    // A failed allocation changes nothing if PGXP was off; if it was on, the call goes on as a
    // switch off.
    if (!ok) {
      if (!E.enabled) return;
      on = 0;  // continue as a switch off
    }
  }
  if (!on && !E.enabled) return;
  E.enabled = on ? 1 : 0;
  if (E.suppress) {
    E.deferred_invalidate = 1;
    g_pgxp_active = 0;
  } else {
    pgxp_new_generation(E);
    refresh_active();
  }
}

unsigned pgxp_enabled() { return E.enabled; }

void pgxp_invalidate_all() { new_generation_or_defer(); }

void pgxp_invalidate_word(uint32_t address) {
  if (!g_pgxp_active) return;
  PGXPValue* m = pgxp_shadow_of(E, address);
  if (!m) return;
  // Logged first, so a rollback can bring the word's shadow back.
  pgxp_ck_note(E, m);
  m->gen = 0;
}

// ---- suppression ------------------------------------------------------------------------

int pgxp_suppress_begin() {
  E.suppress++;
  refresh_active();
  return g_pgxp_active;
}

int pgxp_suppress_end() {
  if (!E.suppress) return 0;
  // An inner end returns the remaining depth; the outermost one returns the active flag instead.
  if (--E.suppress) return int(E.suppress);
  if (E.deferred_invalidate) {
    E.deferred_invalidate = 0;
    pgxp_new_generation(E);
  }
  refresh_active();
  return g_pgxp_active;
}

// ---- checkpoints ---------------------------------------------------------------------------

unsigned pgxp_checkpoint_begin() {
  // Nested checkpoints only count and return the depth before the call. The outermost one takes
  // the snapshot and returns the deferred flag.
  if (E.ck_depth++) return E.ck_depth - 1;
  E.ck_lossy = 0;
  if (!E.ck_bits) {
    E.ck_bits = static_cast<uint64_t*>(std::calloc((PGXP_CK_BITS + 63) / 64, 8));
    if (!E.ck_bits) E.ck_lossy = 1;
  }
  E.ck_n = 0;
  E.ck_ram = E.ram;
  register_tables(true);
  E.ck_gen = E.gen;
  E.ck_suppress = E.suppress;
  E.ck_deferred = E.deferred_invalidate;
  return E.ck_deferred;
}

unsigned pgxp_checkpoint_rollback() {
  if (!E.ck_depth) return 0;
  // An inner rollback undoes nothing; its changes stay until the outermost one restores
  // everything.
  if (--E.ck_depth) return 0;
  const uint32_t inside = E.gen;  // the newest generation entries written inside can carry
  for (uint32_t k = E.ck_n; k-- > 0;) {
    const PgxpCkRecord& r = E.ck_log[k];
    *r.entry = r.saved;
    E.ck_bits[r.bit >> 6] &= ~(uint64_t(1) << (r.bit & 63u));
  }
  E.ck_n = 0;
  register_tables(false);
  E.deferred_invalidate = E.ck_deferred;
  E.gen = E.ck_gen;
  E.suppress = E.ck_suppress;
  const bool clean = !E.ck_lossy && E.ram == E.ck_ram;
  if (!clean) {
    // Entries the log could not restore keep the generations they were
    // written in, which may lie beyond the restored one: the fresh
    // generation must lie beyond them too, and it is needed at once (a
    // deferred one would revive them until the suppression ends).
    E.ck_lossy = 0;
    // For example, begin at generation 5 and reach 8 inside: rollback restores 5, lifts it to 8
    // and moves to 9. Going from 5 to 6 would revive unrestored entries stamped 6.
    if (inside > E.gen) E.gen = inside;
    pgxp_new_generation(E);
    if (E.suppress) E.deferred_invalidate = 1;
  }
  // The suppression depth was restored but E.enabled was not, so the flag has to be worked out
  // again.
  refresh_active();
  return 1;
}

// ---- word shadows ---------------------------------------------------------------------------

int pgxp_capture_word_shadow(uint32_t address, uint32_t value, PgxpWordShadow* out) {
  if (!out) return 0;
  uint32_t key;
  if (!word_key(address, &key)) return 0;
  *out = PgxpWordShadow{};
  out->key = key;
  out->value = value;
  out->generation = E.gen;
  const PGXPValue* m = E.enabled ? pgxp_shadow_of(E, address) : nullptr;
  // A shadow whose raw value differs from the word belongs to an older content. The capture still
  // succeeds with live = 0, and restoring that record clears the entry.
  if (m && pgxp_live(E, *m) && m->raw == value) {
    out->live = 1;
    out->x = m->x;
    out->y = m->y;
    out->z = m->z;
    out->flags = m->flags;
    std::memcpy(out->projection, m->proj, sizeof out->projection);
  }
  return 1;
}

int pgxp_restore_word_shadow(uint32_t address, uint32_t value, const PgxpWordShadow* record) {
  return restore_word(address, value, record, false);
}

int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t value, const PgxpWordShadow* record) {
  return restore_word(address, value, record, true);
}

// ---- projective scopes ------------------------------------------------------------------------

int pgxp_projective_scope_begin(PgxpProjectiveScope* scope) {
  // Scopes may nest if closed in reverse order: an inner one saves enabled = 1 and so leaves PGXP
  // on for the outer one.
  if (!scope || scope->open) return 0;
  scope->saved_enabled = E.enabled;
  scope->saved_cpu_mode = E.cpu_mode;
  if (!E.enabled) {
    // On failure the scope stays closed, so a matching end call does nothing.
    if (!ensure_tables()) return 0;
    E.enabled = 1;
    new_generation_or_defer();
    refresh_active();
  }
  E.cpu_mode = 1;
  scope->open = 1;
  return 1;
}

void pgxp_projective_scope_end(PgxpProjectiveScope* scope) {
  if (!scope || !scope->open) return;
  E.cpu_mode = scope->saved_cpu_mode;
  // Switches off only what this scope switched on, and only if it is still on.
  if (!scope->saved_enabled && E.enabled) {
    E.enabled = 0;
    new_generation_or_defer();
    refresh_active();
  }
  scope->open = 0;
}

// ---- switches ---------------------------------------------------------------------------------

int pgxp_set_cpu_mode(int on) { return int(E.cpu_mode = on ? 1 : 0); }
int pgxp_set_preserve_projection(int on) { return int(E.preserve_projection = on ? 1 : 0); }
int pgxp_set_culling(int on) { return int(E.culling = on ? 1 : 0); }
int pgxp_set_position_fallback(int on) { return int(E.position_fallback = on ? 1 : 0); }
void pgxp_set_tolerance(float pixels) { E.tolerance = pixels; }

void pgxp_set_projection_tracking(int on) {
  const uint32_t v = on ? 1 : 0;
  // Setting the same value again keeps the live shadows; only a real change drops them.
  if (v == E.projection_tracking) return;
  E.projection_tracking = v;
  pgxp_invalidate_all();
}

int pgxp_cpu_mode() { return int(E.cpu_mode); }
int pgxp_projection_tracking() { return int(E.projection_tracking); }
float pgxp_tolerance() { return E.tolerance; }
int pgxp_position_fallback() { return int(E.position_fallback); }
int pgxp_preserve_projection() { return int(E.preserve_projection); }
int pgxp_culling() { return int(E.culling); }

int pgxp_mod_request(int on, int cpu, int cull) {
  s_mod_request = on ? 1 : 0;
  // The two sub-requests count only together with the main one, so (0, 1, 1) clears all three.
  s_mod_request_cpu = on && cpu ? 1 : 0;
  s_mod_request_cull = on && cull ? 1 : 0;
  return int(s_mod_request_cull);
}

int pgxp_mod_requested(int* cpu, int* cull) {
  if (cpu) *cpu = int(s_mod_request_cpu);
  if (cull) *cull = int(s_mod_request_cull);
  return int(s_mod_request);
}

int pgxp_mod_request_take(int* cpu, int* cull) {
  // Read before clearing, so each request is handed out once.
  const int r = pgxp_mod_requested(cpu, cull);
  s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
  return r;
}

// ---- statistics and rings ---------------------------------------------------------------------

void pgxp_get_stats(PgxpStats* out) {
  if (out) *out = E.stats;
}

void pgxp_note_rect_bypass(int all_precise) {
  if (all_precise)
    E.stats.rect_bypass++;
  else
    E.stats.rect_partial++;
}

void pgxp_note_triangle(int precise_vertices) {
  if (precise_vertices >= 3)
    E.stats.tri_precise++;
  else if (precise_vertices >= 1)
    E.stats.tri_mixed++;
  else
    E.stats.tri_native++;
}

void pgxp_note_triangle_detail(const void* record) {
  if (!record) return;
  const uint64_t seq = s_tri_seq++;
  uint8_t* r = s_tri_ring + size_t(seq & (PGXP_TRI_RING - 1u)) * PGXP_TRI_RECORD;
  std::memcpy(r, record, PGXP_TRI_RECORD);
  // These writes follow the copy because they replace the caller's bytes 0 to 7, 17 and 80 to 83
  // with the sequence number, the checkpoint flag and the frame.
  put64(r, seq);
  r[17] = E.ck_depth ? 1 : 0;
  const uint32_t frame = E.trace_frame ? uint32_t(*E.trace_frame) : 0;
  std::memcpy(r + 80, &frame, 4);
}

uint64_t pgxp_store_ring(const uint8_t** ring, uint32_t* capacity) {
  if (ring) *ring = E.store_ring;
  if (capacity) *capacity = E.store_ring ? uint32_t(PGXP_STORE_RING) : 0u;
  return E.store_ring ? E.store_seq : 0;
}

// Returns the running total, so the newest record is in slot (total - 1) & (capacity - 1), and 0
// means none has been written.
uint64_t pgxp_tri_ring(const uint8_t** ring, uint32_t* capacity) {
  if (ring) *ring = s_tri_ring;
  if (capacity) *capacity = PGXP_TRI_RING;
  return s_tri_seq;
}

uint64_t pgxp_word_miss_ring(const uint8_t** ring, uint32_t* capacity) {
  if (ring) *ring = E.miss_ring;
  if (capacity) *capacity = PGXP_MISS_RING;
  return E.miss_seq;
}

// The addresses are kept and read later, so the variables must outlive their use here. Null
// selects a constant placeholder.
void pgxp_set_trace_sources(const uint32_t* pc, const int32_t* frame) {
  E.trace_pc = pc ? pc : &kPgxpNoTracePc;
  E.trace_frame = frame ? frame : &kPgxpNoTraceFrame;
}

void pgxp_set_store_trace(int on) { E.trace_stores = on ? 1 : 0; }

// For kind 0 the index is a guest address; for 1 and 2 it is a register number. A dead record
// still returns 1, with live set to 0.
int pgxp_debug_shadow(int kind, uint32_t index, int* live, int* raw, int* flags, int* x, int* y, short* z) {
  const PGXPValue* v = nullptr;
  if (kind == 0)
    v = pgxp_shadow_of(E, index);
  else if (kind == 1 && index < PGXP_GPR)
    v = &E.gpr[index];
  else if (kind == 2 && index < 32)
    v = &E.gte[index];
  if (!v) return 0;
  if (live) *live = pgxp_live(E, *v) ? 1 : 0;
  if (raw) *raw = int(v->raw);
  if (flags) *flags = v->flags;
  if (x) *x = v->x;
  if (y) *y = v->y;
  if (z) *z = short(v->z);
  return 1;
}

// ---- test hooks ---------------------------------------------------------------------------

void pgxp_test_seed_gte_sxy(int n, uint32_t raw, int32_t x, int32_t y, uint16_t z, int live) {
  if (n < 0 || n > 3) return;
  // GTE data registers 12 to 15 are SXY0, SXY1, SXY2 and SXYP.
  PGXPValue& s = E.gte[12 + n];
  s.x = x;
  s.y = y;
  s.z = z;
  s.flags = z ? 0x07 : 0x03;
  s.raw = raw;
  s.gen = live ? E.gen : 0;
}

void pgxp_test_get_gte_sxy(int n, uint32_t* raw, int32_t* x, int32_t* y, uint16_t* z, int* valid) {
  if (n < 0 || n > 3) return;
  const PGXPValue& s = E.gte[12 + n];
  if (raw) *raw = s.raw;
  if (x) *x = s.x;
  if (y) *y = s.y;
  if (z) *z = s.z;
  if (valid) *valid = pgxp_live(E, s) && (s.flags & (PGXP_X | PGXP_Y)) ? 1 : 0;
}

uint32_t pgxp_test_generation() { return E.gen; }
// Setting 0xFFFFFFFF makes the next new generation take the wraparound path.
void pgxp_test_set_generation(uint32_t g) { E.gen = g; }
uint32_t pgxp_test_suppress_depth() { return E.suppress; }
int pgxp_test_active() { return g_pgxp_active; }
void pgxp_test_checkpoint_log_limit(uint32_t records) { E.ck_log_limit = records; }

void pgxp_test_reset() {
  // A fresh zero-filled table costs nothing until touched; clearing the old
  // one would make all of it resident.
  std::free(E.ram);
  E.ram = nullptr;
  zero_tables(E);
  // The log is dropped without a rollback, so leftover bits would make the next checkpoint skip
  // entries it has not saved.
  if (E.ck_bits) std::memset(E.ck_bits, 0, (PGXP_CK_BITS + 63) / 64 * 8);
  E.gen = 1;
  E.enabled = E.cpu_mode = E.projection_tracking = E.preserve_projection = E.culling = 0;
  E.position_fallback = 1;
  E.tolerance = 0.5f;
  E.suppress = E.deferred_invalidate = 0;
  E.ck_depth = E.ck_lossy = E.ck_n = 0;
  E.ck_log_limit = 0xFFFFFFFFu;
  E.store_seq = E.miss_seq = 0;
  E.stats = PgxpStats{};
  E.load_repairs = 0;
  s_tri_seq = 0;
  E.trace_pc = &kPgxpNoTracePc;
  E.trace_frame = &kPgxpNoTraceFrame;
  E.trace_stores = 1;
  s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
  g_pgxp_active = 0;
}
