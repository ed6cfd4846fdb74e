// STAND-IN: neutral answers until the owning modules land; weak, so the
// real definitions replace them at link time. Delete this file then.
// Owners: BIOS threads (context restore from a TCB: registers, HI/LO and the
// resume PC only; no status-register or trace work) and the BIOS shortcuts
// (none exist, so configuring only removes the hook and the vsync-query
// shortcut never serves a call).
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_loop_neighbours.h"

__attribute__((weak)) uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
  for (uint32_t r = 1; r < 32; ++r)
    if (r != 26) cpu->gpr[r] = cpu->read_word(tcb + 8 + 4 * r);
  cpu->hi = cpu->read_word(tcb + 0x8C);
  cpu->lo = cpu->read_word(tcb + 0x90);
  uint32_t pc = cpu->read_word(tcb + 0x88);
  cpu->gpr[26] = pc;
  return pc;
}
__attribute__((weak)) int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }
