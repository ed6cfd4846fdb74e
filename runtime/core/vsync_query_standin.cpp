// STAND-IN: neutral answer until the owning module lands; weak, so the real
// definition replaces it at link time. Delete this file then.
// Owner: the BIOS shortcuts (the vsync-query shortcut never serves a call).
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_loop_neighbours.h"

__attribute__((weak)) int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }
