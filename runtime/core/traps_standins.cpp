// STAND-INS for traps_standins.h: weak, replaced by the owners' definitions
// at link time. The registry holds one active backend and forwards to it;
// the crash note writes its file and halts; leaving a handler without the
// delivery module in the build can only halt.
#include "runtime/core/traps_standins.h"

#include <cstdio>

#include "diag/psx_diag.h"
#include "runtime/core/bios_hle.h"

#define TRAPS_STANDIN __attribute__((weak))

TRAPS_STANDIN PsxBiosImage psx_bios_image = {};
TRAPS_STANDIN PsxBiosBackend* psx_bios_active = nullptr;

TRAPS_STANDIN int psx_bios_activate(PsxBiosBackend* b) {
  if (!b || !b->image) return 0;
  psx_bios_active = b;
  psx_bios_image = *b->image;
  psx_bios_hle_configure(0, 0);
  return 1;
}

TRAPS_STANDIN int psx_dispatch(CPUState* cpu, uint32_t pc) {
  if (!psx_bios_active || !psx_bios_active->dispatch) return 0;
  return psx_bios_active->dispatch(cpu, pc);
}

TRAPS_STANDIN int psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
  if (!psx_bios_active || !psx_bios_active->dispatch_call) return 0;
  return psx_bios_active->dispatch_call(cpu, pc, return_pc);
}

TRAPS_STANDIN void psx_crash_note(const char* message) {
  if (std::FILE* f = std::fopen("psx_crash.txt", "w")) {
    std::fprintf(f, "%s\n", message);
    std::fclose(f);
  }
  psx_fatal_halt(message);
}

TRAPS_STANDIN int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != 0x80000048u; }

TRAPS_STANDIN void psx_exception_longjmp() { psx_fatal_halt("exception handler left with no delivery running"); }

TRAPS_STANDIN int g_exec_phase = 0;
