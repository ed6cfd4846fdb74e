/* What the translations of a native overlay module use of the runtime: the
 * host callback table (OV_CB, given to overlay_init) and the contract's
 * timing kept in the module. Instruction ticks and RAM load costs gather in
 * ov_pending and are charged through the table's cycle charge at block
 * ends, before every call that can see guest time, and when the runtime
 * asks (overlay_flush_cycles, before every store); interrupts are checked
 * at block ends with the PC where execution goes on.
 *
 * A translation is one function per guest function, written to the
 * translation contract: it resumes at the label its CPU record's pc field
 * names (0: the entry), leaves every call, return and jump through that
 * field, and declares what it was written from with OV_FUNC(entry, range
 * start, bytes, CRC-32 of the bytes, function); the builder uses it only
 * where the overlay image holds exactly those bytes. */
#ifndef KELVANE_OVERLAY_MODULE_SUPPORT_H
#define KELVANE_OVERLAY_MODULE_SUPPORT_H

#include "overlay_host_abi.h"

#define OV_EXPORT __attribute__((visibility("default")))

static const KelvaneOverlayHostCallbacks* OV_CB;
static uint32_t ov_pending;

static inline void ov_flush(void) {
  if (ov_pending) {
    uint32_t n = ov_pending;
    ov_pending = 0;
    OV_CB->cpu_charge(n);
  }
}

static inline void ov_step(CPUState* cpu, uint32_t mask) { kv_step((PsxModuleCpu*)cpu, &ov_pending, mask); }

/* The fetch timing at a block start or an instruction-cache line start. */
static inline void ov_fetch(CPUState* cpu, uint32_t pc) { OV_CB->icache_fetch(cpu, pc); }

/* A timed word load into rt: main RAM on the contract's fast path, every
 * other region through the runtime's slow path. */
static inline uint32_t ov_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  if ((addr & 0x1F800000u) == 0) {
    kv_ram_load_timing(c, &ov_pending, rt, mask);
    return c->read_word(addr);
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
  OV_CB->ci_at(cpu, target);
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
