// STAND-IN: neutral answers until the owning modules land; weak, so the
// real definitions replace them at link time. Delete an entry then.
// Owners: netplay (never active, nothing to recover).
#include "runtime/core/psx_loop_neighbours.h"

#define WEAK __attribute__((weak))

WEAK int psx_netplay_active() { return 0; }
WEAK void psx_netplay_pump() {}
WEAK int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
