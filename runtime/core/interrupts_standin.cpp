// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: interrupt checks and exception delivery. No interrupt is ever
// delivered: a check only folds the batch and services the devices that are
// due, and there is no RFE escape to take.
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_loop_neighbours.h"

#define WEAK __attribute__((weak))

WEAK void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t) { psx_check_interrupts(cpu); }

// Owners: the interrupt controller's resume latches and snapshot depth, and
// the vblank counter with its SPU sample events. No vblank or event is ever
// due.
