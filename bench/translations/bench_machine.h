// The machine the translation benches run our guest programs on: RAM, the
// CPU at reset, the software GPU, the devices and the built-in kernel, as a
// boot leaves them before a program is loaded.
#pragma once
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/timers.h"
#include "runtime/devices/dma.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

inline bool bench_machine_init(CPUState* cpu) {
  if (memory_init(nullptr) != 0) return false;
  psx_machine_cpu_init(cpu);
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  dma_init();
  timers_init();
  interrupts_init();
  psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
  psx_cycles_reset_for_boot();
  psx_bios_activate(&psx_builtin_boot_backend);
  return true;
}
