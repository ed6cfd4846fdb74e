// The machine the translation benches run our guest programs on: RAM, the
// CPU at reset, the software GPU, the devices and the built-in kernel, as a
// boot leaves them before a program is loaded.
#pragma once
#include <cstring>

#include "render/enhance/render_pass.h"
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

// A renderer that draws nothing and answers every pass as done, and a host
// that allows every pass: the benches time the passes' guest side, not a
// software GL driver's drawing. A bench sets its own plan.
inline RenderPassGlOps bench_null_renderer() {
  RenderPassGlOps ops{};
  ops.pass_status = [] { return 0u; };
  ops.local_view_status = [] { return 0u; };
  ops.plan = [](uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t*) -> uint32_t { return 0; };
  ops.pass_begin = [](int, int, int, int, int, int, int) { return 1; };
  ops.pass_end = [](uint32_t, int) { return 1; };
  ops.local_view_begin = [](int, int, int, int) { return 1; };
  ops.local_view_end = [](int) { return 1; };
  ops.leaks = [] { return uint64_t(0); };
  ops.verify_vram = [] { return 1; };
  ops.note_cost = [](uint64_t) {};
  ops.service_presents = [] {};
  ops.queued = [] { return 0; };
  ops.set_flip_shown = [](int) { return 1; };
  ops.begin_diag = [](RenderPassGlDiag* d) { std::memset(d, 0, sizeof(*d)); };
  return ops;
}

inline const RenderPassHostOps kBenchHostOps = {[](int) { return 1; }, [](int) { return 1; },
                                                [](int, int) { return 1; }, nullptr};
