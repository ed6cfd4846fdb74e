// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: traps and unknown dispatch. An address nothing can run is recorded
// and the call is abandoned (pc = 0), as the survive-and-log mode does; no
// stub shapes are followed.
#include <cstdio>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_loop_neighbours.h"

__attribute__((weak)) void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t canonical) {
  psx_unknown_dispatch_record(target, canonical, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
  std::fprintf(stderr, "kelvane: unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X\n", target, canonical,
               cpu->gpr[31]);
  cpu->pc = 0;
}
