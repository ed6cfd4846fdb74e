/* What a BIOS module's translations use of the runtime: the host callback
 * table (KB_CB, given to psx_bios_module_init) and the contract's cycle
 * step kept in the module over the CPU record's scoreboard. Ticks gather in
 * kb_pending and are charged through the table's cycle charge at block ends
 * and before every call that can see guest time. */
#ifndef KELVANE_BIOS_MODULE_SUPPORT_H
#define KELVANE_BIOS_MODULE_SUPPORT_H

#include <stddef.h>

#include "psx_bios_module_abi.h"

typedef void (*KbGuestFn)(CPUState* cpu);
typedef struct KbEntry {
  uint32_t key;
  KbGuestFn fn;
} KbEntry;

static const KelvaneOverlayHostCallbacks* KB_CB;
static uint32_t kb_pending;

static inline void kb_flush(void) {
  if (kb_pending) {
    uint32_t n = kb_pending;
    kb_pending = 0;
    KB_CB->cpu_charge(n);
  }
}

static inline void kb_step(CPUState* cpu, uint32_t mask) { kv_step((PsxModuleCpu*)cpu, &kb_pending, mask); }

static inline void kb_fetch(CPUState* cpu, uint32_t pc) {
  kb_flush();
  KB_CB->icache_fetch(cpu, pc);
}

/* A timed word load into rt: main RAM on the contract's fast path, any other
 * region through the runtime's slow path (which sees guest time). */
static inline uint32_t kb_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  if ((addr & 0x1F800000u) == 0) {
    kv_ram_load_timing(c, &kb_pending, rt, mask);
    return c->read_word(addr);
  }
  kb_flush();
  return KB_CB->cyc_load_word_slow(cpu, addr, rt, mask);
}

/* A block end: the block's cycles, then the interrupt check at the target. */
static inline void kb_block_end(CPUState* cpu, uint32_t target) {
  kb_flush();
  KB_CB->ci_at(cpu, target);
}

#endif
