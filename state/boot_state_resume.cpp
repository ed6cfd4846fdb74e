// The follow-up of a state load (see boot_state_resume.h). Everything the
// restored machine's sections do not carry is host bookkeeping that the
// resyncs rebuild from them: pending charges, device deadlines and the
// idle tracker (cycles), the interrupt check's latches and delivery state
// (interrupts); the overlay loader forgets the addresses it found no native
// code for. Main thread.
#include "state/boot_state_resume.h"

#include "codegen/overlay_loader.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/cdrom.h"
#include "state/state_frontend.h"

int boot_state_resume_pc_usable(uint32_t pc) {
  if (pc == 0 || (pc & 3u) || !psx_is_dispatchable(pc)) return 0;
  return pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u;
}

void boot_state_resync_after_load(CPUState* cpu, int cdrom_boost) {
  psx_cycles_resync_after_restore(cpu);
  interrupts_resync_after_restore();
  overlay_loader_clear_lazy_miss();
  if (cdrom_boost) cdrom_accelerate_after_savestate();
}

void boot_state_resume_guest(CPUState* cpu) { psx_scheduler_resume_at(cpu->pc); }

int boot_state_after_load(CPUState* cpu) {
  if (!cpu || !boot_state_resume_pc_usable(cpu->pc)) return 0;
  boot_state_resync_after_load(cpu, 1);
  state_front_loaded();
  boot_state_resume_guest(cpu);
}
