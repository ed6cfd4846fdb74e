// Process-wide variables of the translation contract and the preparation of
// the machine's CPU record; the main machine owns them (execution contexts
// keep their own equivalents).
#include "runtime/core/psx_contract.h"

#include "runtime/core/psx_icache.h"

int g_psx_precise_slice = 0;

void psx_machine_cpu_init(CPUState* cpu) {
  std::memset(cpu, 0, sizeof *cpu);
  cpu->load_pending = 32;
  psx_icache_reset();
  memory_install_callbacks(cpu);
  memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
}
