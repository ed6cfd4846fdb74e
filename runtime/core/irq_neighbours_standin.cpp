// STAND-IN: neutral answers until the owning modules land, and for programs
// of this library that do not link them; weak, so the real definitions
// replace them at link time. Owners: save states and rewind (their polls
// live in the state library, above this one), netplay and the self-check
// (nothing pending at a safe point).
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_irq_neighbours.h"

#define WEAK __attribute__((weak))

WEAK void savestate_poll(CPUState*, uint32_t) {}
WEAK void psx_netplay_poll_snap(CPUState*, uint32_t) {}
WEAK void psx_selfcheck_poll(CPUState*, uint32_t) {}
WEAK void psx_rewind_poll(CPUState*, uint32_t) {}
