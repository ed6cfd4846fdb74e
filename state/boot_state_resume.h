// What follows a state load, shared by save slots and rewind: the restored
// resume PC is checked, guest time and interrupt bookkeeping are rebuilt
// around the restored machine, the CD-ROM gets its catch-up boost, the host
// is told, and the guest resumes at the restored PC through the scheduler.
// Only at a guest safe point inside the scheduler (the safe-point polls).
// Main thread.
#pragma once
#include <cstdint>

struct CPUState;

// Whether a restored CPU record can resume at pc: not 0, word-aligned,
// dispatchable, and none of 0x80000000, the exception vector 0x80000080 or
// the ROM exception vector 0xBFC00180.
int boot_state_resume_pc_usable(uint32_t pc);

// The resyncs after a load, in order: cycle bookkeeping, interrupt
// bookkeeping, then (cdrom_boost) the CD-ROM's clamp of pending delays to
// 4,096 cycles with its 180-vblank boost.
void boot_state_resync_after_load(CPUState* cpu, int cdrom_boost);

// Resumes the guest at cpu->pc; does not return.
[[noreturn]] void boot_state_resume_guest(CPUState* cpu);

// The whole follow-up: 0 (nothing done) when cpu->pc cannot resume, so the
// caller can put its backup back; otherwise resyncs with the boost, tells
// the host (psx_frontend_on_savestate_loaded) and resumes: no return.
int boot_state_after_load(CPUState* cpu);
