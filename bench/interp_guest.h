// Runs guest code through the interpreter for a benchmark, one iteration
// being one interpreter run to its 1,000,000-instruction yield: the code is
// loaded at 0x80100000 on a fresh machine, its set-up runs to the first
// yield, and `prepare` (when given) runs just before the timed runs. Reports
// guest instructions per host second ("guest_insn_per_s", "ops_per_s"),
// that rate as a multiple of the console's 33.8688 MHz ("x_console") and the
// block engine's counts. state.range(0) picks the block engine (1) or the
// executor alone (0).
#pragma once
#include <benchmark/benchmark.h>

#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_timed_loads.h"

inline CPUState* bench_interp_cpu() {
  static CPUState cpu;
  return &cpu;
}

inline void bench_interp_guest(benchmark::State& state, const uint32_t* code, uint32_t words,
                               void (*prepare)(CPUState*) = nullptr) {
  CPUState& cpu = *bench_interp_cpu();
  const int blocks = g_interp_blocks_enabled;
  g_interp_blocks_enabled = state.range(0) ? 1 : 0;
  memory_init(nullptr);
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  psx_load_delay_enabled();
  interp_blocks_flush();
  for (uint32_t i = 0; i < words; i++) psx_write_word(0x80100000u + 4 * i, code[i]);
  if (prepare) prepare(&cpu);
  cpu.pc = 0;
  dirty_ram_dispatch(&cpu, 0x80100000u, 0);
  InterpBlockStats before;
  interp_blocks_stats(&before);
  uint64_t insns0 = g_dirty_ram_insns_run;
  for (auto _ : state) {
    uint32_t pc = cpu.pc;
    cpu.pc = 0;
    dirty_ram_dispatch(&cpu, pc, 0);
  }
  double insns = (double)(g_dirty_ram_insns_run - insns0);
  InterpBlockStats bs;
  interp_blocks_stats(&bs);
  state.counters["blocks"] = (double)(bs.runs - before.runs);
  state.counters["chained"] = (double)(bs.chained - before.chained);
  state.counters["handbacks"] = (double)(bs.handbacks - before.handbacks);
  state.counters["builds"] = (double)(bs.builds - before.builds);
  state.counters["memo_misses"] = (double)(bs.memo_misses - before.memo_misses);
  state.counters["returns_linked"] = (double)(bs.returns_linked - before.returns_linked);
  state.counters["crossed"] = (double)(bs.crossed - before.crossed);
  state.counters["jumped_over"] = (double)(bs.jumped_over - before.jumped_over);
  state.counters["guest_insns"] = insns;
  state.counters["guest_insn_per_s"] = benchmark::Counter(insns, benchmark::Counter::kIsRate);
  // The same rate under the name other benches' per-operation figures share.
  state.counters["ops_per_s"] = benchmark::Counter(insns, benchmark::Counter::kIsRate);
  state.counters["x_console"] = benchmark::Counter(insns / 33.8688e6, benchmark::Counter::kIsRate);
  g_interp_blocks_enabled = blocks;
}
