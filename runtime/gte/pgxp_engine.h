// The PGXP engine's state and the rules every part of it shares: the
// address-to-shadow rule, liveness, clearing and repair, checkpoint
// recording. One PgxpEngine holds everything a machine's tracking needs, so
// the main machine's engine (g_pgxp_main, guest thread) and a draw context's
// engine run the same algorithms on their own tables. Only the main engine
// opens checkpoints and keeps the store trace; an engine that never does
// keeps ck_depth at 0 and store_ring null. Shared between the PGXP files
// only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/gte/pgxp.h"

enum : uint32_t {
  PGXP_RAM_ENTRIES = 0x440000,  // RAM words, then the GPU-DMA arena, then the mod arena
  PGXP_GPR = 34,                // r0..r31, HI, LO
  PGXP_HI = 32,
  PGXP_LO = 33,
  PGXP_CK_BITS = PGXP_RAM_ENTRIES + 256,
};

// What the traces are stamped with while nothing gives a PC or frame: the
// stamps are read through a pointer that is never null.
inline constexpr uint32_t kPgxpNoTracePc = 0;
inline constexpr int32_t kPgxpNoTraceFrame = 0;

// One undo record: the entry and its content before its first change.
struct PgxpCkRecord {
  PGXPValue* entry;
  uint32_t bit;
  PGXPValue saved;
};

struct PgxpEngine {
  PGXPValue* ram = nullptr;            // PGXP_RAM_ENTRIES records, null until first enabled
  const uint32_t* ram_mask = nullptr;  // the guest RAM mask this engine maps with
  uint32_t gen = 1;                    // current generation, never 0
  uint32_t enabled = 0, cpu_mode = 0, projection_tracking = 0, preserve_projection = 0, culling = 0;
  uint32_t position_fallback = 1;
  float tolerance = 0.5f;
  uint32_t suppress = 0;  // suppression depth
  uint32_t deferred_invalidate = 0;
  const void* geom = nullptr;  // null: the main GTE's geometry-correction cache supplies fallbacks

  // Checkpoints: only the outermost level records.
  uint32_t ck_depth = 0, ck_lossy = 0;
  uint64_t* ck_bits = nullptr;  // PGXP_CK_BITS bits, kept once allocated
  PgxpCkRecord* ck_log = nullptr;
  uint32_t ck_n = 0, ck_cap = 0;
  uint32_t ck_log_limit = 0xFFFFFFFFu;  // records the log may hold (tests make it overflow early)
  PGXPValue* ck_ram = nullptr;
  uint32_t ck_gen = 0, ck_suppress = 0, ck_deferred = 0;
  PGXPValue ck_gpr[PGXP_GPR] = {}, ck_gte[32] = {}, ck_gtc[32] = {};
  PGXPScalar ck_gpr_s[PGXP_GPR] = {}, ck_gte_s[32] = {}, ck_gtc_s[32] = {};

  uint8_t* store_ring = nullptr;  // PGXP_STORE_RING records of 40 bytes, null when not kept
  uint64_t store_seq = 0;
  const uint32_t* trace_pc = &kPgxpNoTracePc;  // the guest PC and frame number the traces are stamped with
  const int32_t* trace_frame = &kPgxpNoTraceFrame;
  uint32_t trace_stores = 1;  // the store ring records (pgxp_set_store_trace)
  PgxpStats stats = {};
  // Memory shadows a CPU load took over for another value: a pass of code
  // that leaves this alone read every memory shadow as it left it.
  uint64_t load_repairs = 0;
  uint8_t* miss_ring = nullptr;  // PGXP_MISS_RING records of 24 bytes
  uint64_t miss_seq = 0;

  PGXPValue scratch[256] = {};
  PGXPValue gpr[PGXP_GPR] = {}, gte[32] = {}, gtc[32] = {};
  PGXPScalar gpr_s[PGXP_GPR] = {}, gte_s[32] = {}, gtc_s[32] = {};
};

extern PgxpEngine g_pgxp_main;

// ---- values ------------------------------------------------------------------------

static inline bool pgxp_live(const PgxpEngine& e, const PGXPValue& v) { return v.gen == e.gen; }

// A record is written and copied in the same pieces: x and y, then z,
// flags and raw, then gen (and proj on its own). A rule that copies a
// record written a moment ago then reads each piece straight from the
// store buffer; one load spanning several smaller stores would wait for
// them to reach the cache first.
static_assert(offsetof(PGXPValue, y) == 4 && offsetof(PGXPValue, z) == 8 && offsetof(PGXPValue, flags) == 10 &&
                  offsetof(PGXPValue, raw) == 12 && offsetof(PGXPValue, gen) == 16,
              "a record's pieces: x and y, then z, flags and raw, then gen");
static inline void pgxp_put(PGXPValue& s, uint64_t xy, uint64_t zfr, uint32_t gen) {
  std::memcpy(&s.x, &xy, 8);
  std::memcpy(&s.z, &zfr, 8);
  s.gen = gen;
}

// Raw-only for value v; proj stays (meaningless without PGXP_PROJ).
static inline void pgxp_clear(const PgxpEngine& e, PGXPValue& s, uint32_t v) { pgxp_put(s, 0, uint64_t(v) << 32, e.gen); }

// A live shadow of value raw with the given precision; proj stays.
static inline void pgxp_set(const PgxpEngine& e, PGXPValue& s, int32_t x, int32_t y, uint16_t z, uint16_t flags,
                            uint32_t raw) {
  pgxp_put(s, uint32_t(x) | uint64_t(uint32_t(y)) << 32, z | uint64_t(flags) << 16 | uint64_t(raw) << 32, e.gen);
}

// d = s, in the pieces records are written in.
static inline void pgxp_copy(PGXPValue& d, const PGXPValue& s) {
  uint64_t xy, zfr;
  float proj[4];
  std::memcpy(&xy, &s.x, 8);
  std::memcpy(&zfr, &s.z, 8);
  const uint32_t gen = s.gen;
  std::memcpy(proj, s.proj, 16);
  pgxp_put(d, xy, zfr, gen);
  std::memcpy(d.proj, proj, 16);
}

// A live shadow taken over for actual value v: a half that still matches
// keeps its precision; the depth only when both do.
static inline void pgxp_repair(PGXPValue& s, uint32_t v) {
  if (s.raw == v) return;
  uint16_t f = s.flags & uint16_t(~(PGXP_UNCLAMPED | PGXP_PROJ));
  if ((f & PGXP_X) && ((s.raw ^ v) & 0xFFFFu)) f &= 0xFFA2u;
  if ((f & PGXP_Y) && ((s.raw ^ v) >> 16)) f &= 0xFFD9u;
  s.flags = f;
  s.raw = v;
}

static inline bool pgxp_scalar_live(const PgxpEngine& e, const PGXPScalar& s) { return s.gen == e.gen; }

// The shadow of the word at guest address a, or null. RAM mirrors share
// entries; KSEG2, I/O, ROM and expansion have none.
static inline PGXPValue* pgxp_shadow_of(PgxpEngine& e, uint32_t a) {
  if (a > 0xBFFFFFFFu) return nullptr;
  const uint32_t p = a & 0x1FFFFFFFu;
  if ((a & 0x1F800000u) == 0) return e.ram ? &e.ram[(p & *e.ram_mask) >> 2] : nullptr;
  if (p >= 0x00800000u && p <= 0x00FFFFFFu) return e.ram ? &e.ram[0x200000u + ((p - 0x00800000u) >> 2)] : nullptr;
  if (p >= 0x1F000000u && p <= 0x1F0FFFFFu) return e.ram ? &e.ram[0x400000u + ((p - 0x1F000000u) >> 2)] : nullptr;
  if ((a & 0x1FFFFC00u) == 0x1F800000u) return &e.scratch[(a >> 2) & 0xFFu];
  return nullptr;
}

// ---- engine-wide operations (pgxp.cpp) -------------------------------------------------

// Records an entry's content for the open checkpoint before its first change.
void pgxp_ck_record_slow(PgxpEngine& e, PGXPValue* entry);
static inline void pgxp_ck_note(PgxpEngine& e, PGXPValue* entry) {
  if (__builtin_expect(e.ck_depth != 0, 0)) pgxp_ck_record_slow(e, entry);
}
// Generation + 1; on wrap every table is zeroed, the generation becomes 1
// and an open checkpoint turns lossy.
void pgxp_new_generation(PgxpEngine& e);
// The store trace (main engine, once tracking was enabled): one 40-byte
// record (little-endian: seq; frame, pc; address, value; opcode, reg,
// source_live, 0, source_flags, memory_flags; x, y) per SH, SW and SWC2.
// It runs on every such store, so it is inline and puts the record together
// in registers, written as five whole words: a record assembled field by
// field in memory and then copied stalls on reading back what it just wrote.
static inline void pgxp_trace_put(PgxpEngine& e, uint64_t address_value, uint64_t kind, uint64_t xy) {
  const uint64_t seq = e.store_seq++;
  const uint32_t frame = uint32_t(*e.trace_frame);
  const uint32_t pc = *e.trace_pc;
  const uint64_t r[5] = {seq, frame | uint64_t(pc) << 32, address_value, kind, xy};
  uint8_t* const p = e.store_ring + size_t(seq & (PGXP_STORE_RING - 1u)) * 40;
  for (int k = 0; k < 5; ++k) std::memcpy(p + 8 * k, &r[k], 8);
}
static inline bool pgxp_tracing(const PgxpEngine& e) { return e.store_ring && e.trace_stores; }
static inline void pgxp_trace_store(PgxpEngine& e, uint32_t address, uint32_t value, uint8_t opcode, uint8_t reg,
                                    const PGXPValue* source, const PGXPValue* memory) {
  if (!pgxp_tracing(e)) return;
  const bool mem_live = memory && pgxp_live(e, *memory);
  const uint64_t source_live = source && pgxp_live(e, *source) ? 1 : 0;
  const uint64_t source_flags = source ? source->flags : 0;
  const uint64_t memory_flags = mem_live ? memory->flags : 0;
  const uint64_t x = mem_live ? uint32_t(memory->x) : 0, y = mem_live ? uint32_t(memory->y) : 0;
  pgxp_trace_put(e, address | uint64_t(value) << 32,
                 opcode | uint64_t(reg) << 8 | source_live << 16 | source_flags << 32 | memory_flags << 48, x | y << 32);
}
// The word-level lookup shared by the GTE's loads and captured vertices.
int pgxp_eng_load_precise_word(PgxpEngine& e, uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* z);

// ---- the rules, on any engine (the main hooks check g_pgxp_active first) -------------------

void pgxp_eng_load(PgxpEngine& e, uint32_t insn, uint32_t address, uint32_t loaded);
void pgxp_eng_store(PgxpEngine& e, uint32_t insn, uint32_t address, uint32_t value);
void pgxp_eng_alu(PgxpEngine& e, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void pgxp_eng_muldiv(PgxpEngine& e, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void pgxp_eng_cop2(PgxpEngine& e, uint32_t insn, uint32_t value, uint32_t address);
void pgxp_eng_gte_mvmva(PgxpEngine& e, const PGXPMvmva* r);

// ---- the GTE and GPU side, on any engine ---------------------------------------------------
// What the main machine's pgxp_* functions do, on engine e; those test the
// main active flag first where the operation needs it, so these do not.
void pgxp_eng_gte_push_sxy(PgxpEngine& e, int32_t x, int32_t y, uint16_t z, uint32_t sxy);
void pgxp_eng_gte_reg_written(PgxpEngine& e, uint8_t index, uint32_t value);
void pgxp_eng_gte_op_end(PgxpEngine& e, uint32_t command);
void pgxp_eng_gte_mark_unclamped(PgxpEngine& e, uint32_t depth);
void pgxp_eng_gte_set_projection(PgxpEngine& e, const float proj[4]);
int pgxp_eng_project_precise(PgxpEngine& e, int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1,
                             int32_t ir2, uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t num, int64_t den,
                             int32_t* x, int32_t* y);
int pgxp_eng_ppp_accept(PgxpEngine& e, int32_t x, int32_t y, uint32_t sxy);
int pgxp_eng_gte_nclip_precise(PgxpEngine& e, const uint32_t sxy[3], int64_t* out);
void pgxp_eng_note_nclip(PgxpEngine& e, int disagree, int corrected);
int pgxp_eng_get_gte_sxy_checked(PgxpEngine& e, int index, uint32_t value, int check, int32_t* x, int32_t* y);
int pgxp_eng_get_gte_projection(PgxpEngine& e, int index, uint32_t value, float out[4]);
void pgxp_eng_store_gte_reg(PgxpEngine& e, uint32_t address, uint8_t index);
int pgxp_eng_load_projection(PgxpEngine& e, uint32_t address, uint32_t word, float out[4]);
float pgxp_eng_get_unclamped_depth(PgxpEngine& e, uint32_t address, uint32_t word);
int pgxp_eng_get_precise_vertex(PgxpEngine& e, uint32_t address, uint32_t word, int sx, int sy, int32_t* x, int32_t* y,
                                uint16_t* z);
int pgxp_eng_probe_precise_vertex(PgxpEngine& e, uint32_t address, uint32_t word, int sx, int sy);
