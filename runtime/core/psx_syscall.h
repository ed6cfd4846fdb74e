// The guest's SYSCALL instruction. Function code in a0: 1 enters a critical
// section (v0 = old SR bit 0, bit 0 cleared), 2 leaves it (SR bits 0 and 10
// set), 3 changes the current BIOS thread to the TCB in a1 under the chosen
// thread scheduler (psx_bios_threads.h). Any other code raises the MIPS
// system-call exception into the guest's own handler.
//
// Translated code sets cpu->pc to the SYSCALL's own address before the call.
// Result 0: continue inline after the SYSCALL (pc is 0). Nonzero: control
// moved; the translated function returns and its caller continues at pc.
// A deterministic thread switch does not return (it lands in the scheduler).
// Main thread only.
#pragma once
#include <cstdint>

struct CPUState;

enum : uint32_t {
  PSX_SYS_ENTER_CRITICAL = 1,
  PSX_SYS_EXIT_CRITICAL = 2,
  PSX_SYS_CHANGE_THREAD = 3,
  PSX_EXC_SYSCALL = 8,  // CAUSE exception code
};

int psx_syscall(CPUState* cpu);
