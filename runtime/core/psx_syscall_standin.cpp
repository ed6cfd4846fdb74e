// STAND-INS for psx_syscall_neighbours.h: weak, replaced by the owners'
// definitions at link time; delete an entry then. The overlay loader never
// vetoes a switch and needs no fix-up, the data-shard recorder is never
// armed, and without exception delivery there is no landing point to reach.
#include "runtime/core/psx_syscall_neighbours.h"

#include "diag/psx_diag.h"

#define SYSCALL_STANDIN __attribute__((weak))

SYSCALL_STANDIN int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
SYSCALL_STANDIN void overlay_loader_shadow_escape_fixup(uint64_t) {}
