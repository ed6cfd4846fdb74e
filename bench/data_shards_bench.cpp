// Data shards: one call of a guest function of ours that sums 16 KiB of
// words and stores the sum, replayed from its shard (inputs compared, the
// output written, the cycles credited) against running it through the
// interpreter (block engine on). Reports calls per host second; the figure
// is the replay's rate over the interpreter's.
#include <benchmark/benchmark.h>

#include "bench/bench_figures.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"

namespace {

constexpr uint32_t kFn = 0x80100000u, kData = 0x80120000u, kOut = 0x80130000u, kRet = 0x80180000u;
constexpr uint32_t kWords = 4096;

// v0 = sum of a1 words at a0, stored at a2.
const uint32_t kSumCode[] = {
    0x00001021u,  // addu  v0, zero, zero
    0x10A00007u,  // beq   a1, zero, done
    0x00000000u,  // nop
    0x8C880000u,  // lw    t0, 0(a0)
    0x24840004u,  // addiu a0, a0, 4
    0x24A5FFFFu,  // addiu a1, a1, -1
    0x00481021u,  // addu  v0, v0, t0
    0x1000FFF9u,  // b     loop
    0x00000000u,  // nop
    0xACC20000u,  // done: sw v0, 0(a2)
    0x03E00008u,  // jr    ra
    0x00000000u,  // nop
};

CPUState s_cpu;

void call() {
  s_cpu.gpr[4] = kData, s_cpu.gpr[5] = kWords, s_cpu.gpr[6] = kOut, s_cpu.gpr[31] = kRet;
  if (psx_datashard_enter(&s_cpu, kFn)) return;
  s_cpu.pc = kFn;
  while (s_cpu.pc != kRet)
    if (!dirty_ram_dispatch(&s_cpu, s_cpu.pc, kRet)) break;
  psx_datashard_ret(&s_cpu);
}

void BM_DataShardSumCall(benchmark::State& state) {
  memory_init(nullptr);
  psx_machine_cpu_init(&s_cpu);
  psx_cycles_reset_for_boot();
  psx_bios_activate(&psx_builtin_boot_backend);
  s_cpu.gpr[29] = 0x801FFF00u;
  for (uint32_t i = 0; i < sizeof kSumCode / 4; i++) psx_write_word(kFn + 4 * i, kSumCode[i]);
  for (uint32_t i = 0; i < kWords; i++) psx_write_word(kData + 4 * i, i * 2654435761u);
  ds_reset_for_tests();
  ds_set_enabled(state.range(0) ? 1 : 0);
  call();  // the capture (or a first run)
  const uint32_t want = psx_read_word(kOut);
  for (auto _ : state) {
    call();
    benchmark::DoNotOptimize(s_cpu.gpr[2]);
  }
  if (s_cpu.gpr[2] != want) state.SkipWithError("the call's result changed");
  state.counters["calls_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  ds_set_enabled(0);
  ds_reset_for_tests();
}
// Arg: replayed from its shard (1) or interpreted (0).
BENCHMARK(BM_DataShardSumCall)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

const int k_figures = bench_figure({"memoised call vs interpreting", "x interpreting",
                                    "BM_DataShardSumCall/1/repeats:5_median", "BM_DataShardSumCall/0/repeats:5_median",
                                    "interpreted", "calls_per_s", "BM_DataShardSumCall/0/repeats:5_median", 10});

}  // namespace
