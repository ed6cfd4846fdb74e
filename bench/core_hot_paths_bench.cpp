// Hot paths of translated code: the per-instruction cycle step, the fast RAM
// load and the RAM store through the memory callback, as translated code
// runs them (inside a translated function, so charges gather in the batch).
#include <benchmark/benchmark.h>

#include "runtime/core/psx_contract.h"

namespace {

struct BenchMachine {
  CPUState cpu;
  BenchMachine() {
    memory_init(nullptr);
    psx_machine_cpu_init(&cpu);
    psx_cycles_reset_for_boot();
    psx_load_delay_enabled();
    g_psx_cyc_bb_defer = 1;
  }
  ~BenchMachine() { psx_cyc_bb_defer_end(); }
};

void BM_CycleStep(benchmark::State& state) {
  BenchMachine m;
  uint32_t mask = 1u << 4;
  for (auto _ : state) {
    psx_cyc_step(&m.cpu, mask);
    mask ^= (1u << 5);
    benchmark::DoNotOptimize(m.cpu.load_active);
  }
}
BENCHMARK(BM_CycleStep);

void BM_FastLoadWord(benchmark::State& state) {
  BenchMachine m;
  uint32_t addr = 0x80010000u;
  for (auto _ : state) {
    uint32_t v = psx_cyc_load_word(&m.cpu, addr, 8, 1u << 29);
    benchmark::DoNotOptimize(v);
    psx_cyc_step(&m.cpu, 1u << 8);  // the delay slot uses it
    addr = 0x80010000u + ((addr + 4) & 0xFFFCu);
  }
}
BENCHMARK(BM_FastLoadWord);

void BM_RamStoreWord(benchmark::State& state) {
  BenchMachine m;
  uint32_t addr = 0x80020000u, v = 0;
  for (auto _ : state) {
    m.cpu.write_word(addr, v++);
    addr = 0x80020000u + ((addr + 4) & 0xFFFCu);
  }
  benchmark::DoNotOptimize(psx_read_word(0x80020000u));
}
BENCHMARK(BM_RamStoreWord);

}  // namespace
