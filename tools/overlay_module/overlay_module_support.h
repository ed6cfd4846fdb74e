/* What the translations of a native overlay module use of the runtime: the
 * host callback table (OV_CB, given to overlay_init) and the contract's
 * timing kept in the module. Instruction ticks and RAM load costs gather in
 * ov_pending and are charged through the table's cycle charge at block
 * ends, before every call that can see guest time, and when the runtime
 * asks (overlay_flush_cycles, before every store); interrupts are checked
 * at block ends with the PC where execution goes on.
 *
 * On a host that hands out its inline checks (the table's slot 7), fetches
 * that hit, charges that bring no device due, checks with nothing pending
 * and plain RAM word loads are made here, as the host's entries would make
 * them; everything else, and everything on an older host, goes through the
 * table.
 *
 * A translation is one function per guest function, written to the
 * translation contract: it resumes at the label its CPU record's pc field
 * names (0: the entry), leaves every call, return and jump through that
 * field, and declares what it was written from with OV_FUNC(entry, range
 * start, bytes, CRC-32 of the bytes, function); the builder uses it only
 * where the overlay image holds exactly those bytes. */
#ifndef KELVANE_OVERLAY_MODULE_SUPPORT_H
#define KELVANE_OVERLAY_MODULE_SUPPORT_H

#include <stddef.h>
#include <string.h>

#include "overlay_host_abi.h"

#define OV_EXPORT __attribute__((visibility("default")))

static const KelvaneOverlayHostCallbacks* OV_CB;
static const KelvaneInlineChecks* OV_IC; /* null: the host has none */
static uint32_t ov_pending;

/* n cycles charged: inline while no device comes due and no unusual mode
 * charges another way. */
static inline void ov_charge(uint32_t n) {
  const KelvaneInlineChecks* k = OV_IC;
  if (k && !(*k->unusual & k->charge_modes) && !*k->cycle_batch && *k->cycle_count + n < *k->service_cycle) {
    *k->cycle_count += n;
    return;
  }
  OV_CB->cpu_charge(n);
}

static inline void ov_flush(void) {
  if (ov_pending) {
    uint32_t n = ov_pending;
    ov_pending = 0;
    ov_charge(n);
  }
}

/* An interrupt check that would end at once with nothing pending: counted
 * as the host counts it, 1. */
static inline int ov_check_quiet(void) {
  const KelvaneInlineChecks* k = OV_IC;
  if (k && !(*k->irq_stat & *k->irq_mask) && !*k->check_calls && !*k->shadow_run) {
    ++*k->ci_skip_none;
    return 1;
  }
  return 0;
}

static inline void ov_step(CPUState* cpu, uint32_t mask) { kv_step((PsxModuleCpu*)cpu, &ov_pending, mask); }

/* The fetch at pc hits: it changes nothing. */
static inline int ov_fetch_hits(uint32_t pc) { return OV_IC && OV_IC->icache_tags[(pc >> 2) & 0x3FFu] == pc; }

/* The fetch timing at a block start or an instruction-cache line start. */
static inline void ov_fetch(CPUState* cpu, uint32_t pc) {
  if (!ov_fetch_hits(pc)) OV_CB->icache_fetch(cpu, pc);
}

/* Main RAM's word at addr read directly, as the CPU record's read_word
 * would read it: 1 with it in *v. */
static inline int ov_ram_word(const PsxModuleCpu* c, uint32_t addr, uint32_t* v) {
  const KelvaneInlineChecks* k = OV_IC;
  if (!k || (addr & 0x1F800003u) || addr > 0xBFFFFFFFu || c->read_word != k->plain_read_word ||
      (*k->unusual & k->read_modes))
    return 0;
  memcpy(v, *k->ram + (addr & *k->ram_mask), 4);
  return 1;
}

/* A timed word load into rt: main RAM on the contract's fast path, every
 * other region through the runtime's slow path. */
static inline uint32_t ov_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  if ((addr & 0x1F800000u) == 0) {
    uint32_t v;
    kv_ram_load_timing(c, &ov_pending, rt, mask);
    return ov_ram_word(c, addr, &v) ? v : c->read_word(addr);
  }
  ov_flush();
  return OV_CB->cyc_load_word_slow(cpu, addr, rt, mask);
}

/* A word store after its cycle step (the runtime flushes the module's
 * cycles before the memory changes). */
static inline void ov_store_word(CPUState* cpu, uint32_t pc, uint32_t addr, uint32_t value) {
  *OV_CB->debug_last_store_pc = pc;
  ((PsxModuleCpu*)cpu)->write_word(addr, value);
}

/* A block end: the block's cycles, then the interrupt check at the target. */
static inline void ov_block_end(CPUState* cpu, uint32_t target) {
  ov_flush();
  if (!ov_check_quiet()) OV_CB->ci_at(cpu, target);
}

/* ---- a loop's passes back to back -------------------------------------------------
 * Where the inline checks all pass and stay passing (fetches that hit, no
 * pending interrupt, charges below the next device deadline, plain RAM
 * reads), a loop whose blocks only compute and read RAM changes nothing
 * between its passes but registers, RAM reads and guest time: the steps of
 * a pass are a function of the scoreboard it starts with. A translation
 * runs one pass's steps on a copy of the scoreboard (ov_board_*); when the
 * pass ends with the scoreboard it started with, every pass after it costs
 * the same, so passes run with their registers in locals and their cycles
 * and checks are charged and counted together when they stop. */
#define OV_BOARD_OFF offsetof(PsxModuleCpu, load_countdown)
#define OV_BOARD_BYTES (offsetof(PsxModuleCpu, load_latency) + sizeof(uint32_t) - OV_BOARD_OFF)

/* The modes under which passes may run back to back at all: the inline
 * checks, no unusual charge or read, plain reads, no batch, nothing pending. */
static inline int ov_spin_modes_ok(const PsxModuleCpu* c) {
  const KelvaneInlineChecks* k = OV_IC;
  return k && !(*k->unusual & (k->charge_modes | k->read_modes)) && !*k->cycle_batch &&
         c->read_word == k->plain_read_word && !(*k->irq_stat & *k->irq_mask) && !*k->check_calls &&
         !*k->shadow_run && *k->cycle_count < *k->service_cycle;
}

/* A copy of the CPU record's scoreboard to run steps on. */
static inline void ov_board_copy(PsxModuleCpu* sim, const PsxModuleCpu* c) {
  memcpy((uint8_t*)sim + OV_BOARD_OFF, (const uint8_t*)c + OV_BOARD_OFF, OV_BOARD_BYTES);
}
static inline int ov_board_same(const PsxModuleCpu* sim, const PsxModuleCpu* c) {
  return memcmp((const uint8_t*)sim + OV_BOARD_OFF, (const uint8_t*)c + OV_BOARD_OFF, OV_BOARD_BYTES) == 0;
}

/* A scoreboard a loop's pass was found to end with as it started, and the
 * pass's cycles: found again, the pass needs no run on a copy (its steps
 * depend on nothing else). */
typedef struct OvSteady {
  uint8_t board[OV_BOARD_BYTES];
  uint32_t cost;
  int valid;
} OvSteady;
static inline int ov_steady_found(const OvSteady* s, const PsxModuleCpu* c) {
  return s->valid && memcmp(s->board, (const uint8_t*)c + OV_BOARD_OFF, OV_BOARD_BYTES) == 0;
}
static inline void ov_steady_note(OvSteady* s, const PsxModuleCpu* c, uint32_t cost) {
  memcpy(s->board, (const uint8_t*)c + OV_BOARD_OFF, OV_BOARD_BYTES);
  s->cost = cost;
  s->valid = 1;
}

/* How many passes of `cost` cycles each fit before the next device deadline. */
static inline uint64_t ov_spin_room(uint32_t cost) {
  return (*OV_IC->service_cycle - *OV_IC->cycle_count - 1u) / cost;
}

/* n passes ran: their cycles charged, their block ends' checks counted. */
static inline void ov_spin_done(uint32_t n, uint32_t cost, uint32_t checks) {
  *OV_IC->cycle_count += (uint64_t)n * cost;
  *OV_IC->ci_skip_none += (uint64_t)n * checks;
}

/* Leaves for the dispatcher, which goes on at target. */
static inline void ov_leave(CPUState* cpu, uint32_t target) { ((PsxModuleCpu*)cpu)->pc = target; }

/* The resume label the pc field names, 0 for the entry; clears the field. */
static inline uint32_t ov_resume(CPUState* cpu) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  uint32_t at = c->pc;
  c->pc = 0;
  return at;
}

/* Entered at a PC it has no label for: the interpreter runs it. */
static inline void ov_bad_entry(uint32_t pc) { OV_CB->native_bad_entry(0, 0, pc); }

#endif
