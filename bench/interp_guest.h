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

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/bench_rounds.h"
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

// A fresh machine with the code loaded at 0x80100000, `prepare` run, and
// the code's set-up run to the first yield.
inline CPUState& bench_interp_start(const uint32_t* code, uint32_t words, void (*prepare)(CPUState*)) {
  CPUState& cpu = *bench_interp_cpu();
  memory_init(nullptr);
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  psx_load_delay_enabled();
  interp_blocks_flush();
  for (uint32_t i = 0; i < words; i++) psx_write_word(0x80100000u + 4 * i, code[i]);
  if (prepare) prepare(&cpu);
  cpu.pc = 0;
  dirty_ram_dispatch(&cpu, 0x80100000u, 0);
  return cpu;
}

inline void bench_interp_guest(benchmark::State& state, const uint32_t* code, uint32_t words,
                               void (*prepare)(CPUState*) = nullptr) {
  const int blocks = g_interp_blocks_enabled;
  g_interp_blocks_enabled = state.range(0) ? 1 : 0;
  CPUState& cpu = bench_interp_start(code, words, prepare);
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

// The same guest code with a mode in force and without it, timed in turn
// round by round (one benchmark iteration is one round, block engine on):
// a shared machine's speed drifts over seconds by more than a mode costs,
// so runs measured one after the other compare the moments they ran in;
// two runs of one round share the moment. `set(1)` puts the mode in force,
// `set(0)` takes it away; after each switch the blocks are built afresh
// and one untimed run warms them; each side keeps its fastest of three
// runs, and the side that goes first alternates by round. "x_ref" is the
// median over the rounds of the mode's guest instructions per second over
// those without it; "guest_insn_per_s" the mode's own rate.
inline void bench_interp_guest_rounds(benchmark::State& state, const uint32_t* code, uint32_t words,
                                      void (*set)(int on)) {
  const int blocks = g_interp_blocks_enabled;
  g_interp_blocks_enabled = 1;
  CPUState& cpu = bench_interp_start(code, words, nullptr);
  auto run = [&cpu] {
    const uint32_t pc = cpu.pc;
    cpu.pc = 0;
    dirty_ram_dispatch(&cpu, pc, 0);
  };
  // The fastest rate of three runs under the mode (on) or without it.
  double on_insns = 0, on_secs = 0;
  auto fastest = [&](int on) {
    set(on);
    interp_blocks_flush();
    run();
    double best = 0;
    for (int r = 0; r < 3; ++r) {
      const uint64_t n0 = g_dirty_ram_insns_run;
      const auto t0 = std::chrono::steady_clock::now();
      run();
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double n = (double)(g_dirty_ram_insns_run - n0);
      if (on) on_insns += n, on_secs += secs;
      if (secs > 0) best = std::max(best, n / secs);
    }
    return best;
  };
  std::vector<double> ratios;
  bool on_first = true;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The sides take turns going first: neither always finds the machine
    // as the other's flush and runs leave it.
    on_first = !on_first;
    double off = 0, on = 0;
    if (on_first) on = fastest(1), off = fastest(0);
    else off = fastest(0), on = fastest(1);
    if (off > 0) ratios.push_back(on / off);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  set(0);
  bench_rounds_record(state, ratios);
  state.counters["guest_insn_per_s"] = on_secs > 0 ? on_insns / on_secs : 0;
  g_interp_blocks_enabled = blocks;
}
