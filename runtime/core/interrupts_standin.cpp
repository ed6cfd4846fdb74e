// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: interrupt checks and exception delivery. No interrupt is ever
// delivered: a check only folds the batch and services the devices that are
// due, and there is no RFE escape to take.
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_loop_neighbours.h"

#define WEAK __attribute__((weak))

WEAK void psx_check_interrupts(CPUState*) {
  if (!g_psx_guest_time_frozen) psx_cyc_batch_flush();
}
WEAK void psx_check_interrupts_at(CPUState* cpu, uint32_t) { psx_check_interrupts(cpu); }
WEAK void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t) { psx_check_interrupts(cpu); }
WEAK void psx_rfe_escape_check(CPUState*) {}

// Owners: the interrupt controller's resume latches and snapshot depth, and
// the vblank counter with its SPU sample events. No vblank or event is ever
// due.
WEAK void psx_irq_arm_compiled_resume_pc(uint32_t) {}
WEAK void psx_snapshot_host_call_reset() {}
WEAK uint32_t interrupts_cycles_to_vblank() { return 0xFFFFFFFFu; }
WEAK void interrupts_advance_cycles(uint32_t) {}
WEAK void interrupts_service_scheduled_events() {}
WEAK uint32_t psx_spu_sample_event_cycles_to_next() { return 0xFFFFFFFFu; }
WEAK void psx_spu_sample_event_service() {}
