// A guest waiting for every vblank by polling I_STAT, as the demo and many
// games do: acknowledge the vblank, then load I_STAT until its bit 0 comes
// back, on the machine's own interrupt controller, vblank counter and root
// counters through the I/O router. One iteration is one interpreter run to
// its instruction guard. Reported as guest time per host time ("x_realtime",
// a multiple of the console's 33.8688 MHz) and vblanks waited for per host
// second; Arg 1 with the polling loop skipped up to each device deadline,
// Arg 0 with every pass made.
#include <benchmark/benchmark.h>

#include "bench/bench_figures.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_timed_loads.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/timers.h"
#include "runtime/gpu/gpu.h"

namespace {

void BM_IoPollVblank(benchmark::State& state) {
  static CPUState cpu;
  const int skip = g_interp_poll_skip;
  g_interp_poll_skip = (int)state.range(0);
  memory_init(nullptr);
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  psx_load_delay_enabled();
  gpu_init();
  timers_init();
  interrupts_init();
  psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
  interp_blocks_flush();
  static const uint32_t kCode[] = {
      0x3C0F1F80u,  // lui   t7, 0x1F80
      0x35EF1000u,  // ori   t7, t7, 0x1000
      0x2409FFFEu,  // loop: li t1, ~1
      0xADE90070u,  //       sw t1, 0x70(t7)      acknowledge the vblank
      0x8DE80070u,  // wait: lw t0, 0x70(t7)
      0x00000000u,  //       nop
      0x31080001u,  //       andi t0, t0, 1
      0x1100FFFCu,  //       beqz t0, wait
      0x00000000u,  //       nop
      0x1000FFF8u,  //       b loop
      0x26100001u,  //       addiu s0, s0, 1      vblanks seen
  };
  for (uint32_t i = 0; i < sizeof kCode / 4; i++) psx_write_word(0x80100000u + 4 * i, kCode[i]);
  cpu.pc = 0;
  dirty_ram_dispatch(&cpu, 0x80100000u, 0);
  const uint64_t cycles0 = psx_get_cycle_count(), frames0 = cpu.gpr[16];
  for (auto _ : state) {
    uint32_t pc = cpu.pc;
    cpu.pc = 0;
    dirty_ram_dispatch(&cpu, pc, 0);
  }
  const double cycles = (double)(psx_get_cycle_count() - cycles0);
  state.counters["x_realtime"] = benchmark::Counter(cycles / 33.8688e6, benchmark::Counter::kIsRate);
  state.counters["vblanks_per_s"] = benchmark::Counter((double)(cpu.gpr[16] - frames0), benchmark::Counter::kIsRate);
  psx_irq_set_cause_ptr(nullptr);
  g_interp_poll_skip = skip;
}
BENCHMARK(BM_IoPollVblank)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

const int k_figures = bench_figure({"I/O-poll loop (vblank wait)", "x real time", "BM_IoPollVblank/1/repeats:5_median",
                                    "BM_IoPollVblank/0/repeats:5_median", "poll skip off", "x_realtime", nullptr, 20});

}  // namespace
