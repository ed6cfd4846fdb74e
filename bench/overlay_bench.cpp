// The overlay loader on the interpreter's paths: the interpreter's loops
// with the loader active and no candidate against the loader off; a miss
// answered by the miss cache against interpreting a 16-instruction block; a
// candidate recognised by its page generations against a CRC of the same
// 4 KiB; and a native routine against interpreting it.
#include <benchmark/benchmark.h>

#include "bench/bench_figures.h"
#include "bench/interp_guest.h"
#include "codegen/overlay_loader.h"
#include "runtime/devices/psx_hash.h"
#include "tests/codegen/sum_routine.h"

namespace {

// The interpreter's CPU-bound loop (interp_bench's), loader on or off.
void BM_OverlayLoaderLoop(benchmark::State& state) {
  static const uint32_t kCode[] = {
      0x3C088011u, 0x24090000u, 0x3C0A7FFFu, 0x00000000u, 0x01695821u, 0x01696026u, 0x000C68C0u,
      0xAD0D0800u, 0x8D0E0800u, 0x25290001u, 0x01CB782Bu, 0x152AFFF8u, 0x016F5821u,
  };
  overlay_loader_reset();
  if (state.range(1)) overlay_loader_init("", "", 0);
  bench_interp_guest(state, kCode, sizeof kCode / 4);
  overlay_loader_reset();
}
// Args: block engine on, loader on (1) or off (0).
BENCHMARK(BM_OverlayLoaderLoop)->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A fresh machine with the loader active.
CPUState* machine() {
  CPUState* cpu = bench_interp_cpu();
  memory_init(nullptr);
  psx_machine_cpu_init(cpu);
  psx_cycles_reset_for_boot();
  interp_blocks_flush();
  overlay_loader_reset();
  overlay_loader_init("", "", 0);
  return cpu;
}

// Range 0: 1 the dispatch of a PC whose miss is cached, 0 interpreting a
// 16-instruction straight block there (ending in a jump to clean code).
void BM_OverlayMissOrBlock(benchmark::State& state) {
  CPUState* cpu = machine();
  const uint32_t at = 0x800A0000u;
  for (uint32_t i = 0; i < 15; i++) psx_write_word(at + 4 * i, 0x25290001u);  // addiu t1, t1, 1
  psx_write_word(at + 60, 0x03E00008u);                                       // jr ra (slot: addiu)
  psx_write_word(at + 64, 0x25290001u);
  cpu->gpr[31] = 0x80050000u;  // clean, below the overlay floor: the run ends there
  const bool miss = state.range(0);
  cpu->pc = 0;
  overlay_loader_dispatch(cpu, at);  // the miss is recorded
  for (auto _ : state) {
    cpu->pc = 0;
    if (miss)
      benchmark::DoNotOptimize(overlay_loader_dispatch(cpu, at));
    else
      benchmark::DoNotOptimize(dirty_ram_dispatch(cpu, at, 0));
  }
  state.counters["ops_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  overlay_loader_reset();
}
BENCHMARK(BM_OverlayMissOrBlock)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

// Range 0: 1 a dispatch settled by the page generations (native execution
// off, so only the validation runs), 0 a CRC of the same 4 KiB.
void BM_OverlayGenOrCrc(benchmark::State& state) {
  CPUState* cpu = machine();
  const uint32_t at = 0x800A0000u;
  OverlayFunctionRecord r{};
  r.entry = at;
  r.nranges = 1;
  r.starts[0] = at;
  r.lengths[0] = 4096;
  r.crc = crc32_compute(memory_get_ram_ptr() + 0xA0000u, 4096);
  const OverlayNativeFn fn = sum_routine::native;
  overlay_loader_register_module(&r, &fn, 1, nullptr, OVERLAY_TIER_GCC);
  overlay_loader_set_native_exec(0);
  const bool gen = state.range(0);
  for (auto _ : state) {
    if (gen)
      benchmark::DoNotOptimize(overlay_loader_dispatch(cpu, at));
    else
      benchmark::DoNotOptimize(crc32_compute(memory_get_ram_ptr() + 0xA0000u, 4096));
  }
  state.counters["ops_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  overlay_loader_reset();
}
BENCHMARK(BM_OverlayGenOrCrc)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

// Range 0: 1 the sum routine over 64 words through its native function, 0
// interpreted.
void BM_OverlaySumRoutine(benchmark::State& state) {
  CPUState* cpu = machine();
  for (uint32_t i = 0; i < 10; i++) psx_write_word(sum_routine::kAt + 4 * i, sum_routine::words()[i]);
  for (uint32_t i = 0; i < 64; i++) psx_write_word(0x800E0000u + 4 * i, i);
  if (state.range(0)) {
    OverlayFunctionRecord r{};
    r.entry = sum_routine::kAt;
    r.nranges = 1;
    r.starts[0] = sum_routine::kAt;
    r.lengths[0] = sum_routine::kBytes;
    r.crc = crc32_compute(memory_get_ram_ptr() + (sum_routine::kAt & 0x1FFFFFu), sum_routine::kBytes);
    const OverlayNativeFn fn = sum_routine::native;
    overlay_loader_register_module(&r, &fn, 1, nullptr, OVERLAY_TIER_GCC);
  }
  for (auto _ : state) {
    cpu->gpr[4] = 0x800E0000u;
    cpu->gpr[5] = 64;
    cpu->gpr[31] = 0x80050000u;
    cpu->pc = 0;
    dirty_ram_dispatch(cpu, sum_routine::kAt, 0);
  }
  OverlayLoaderCounters c;
  overlay_loader_counters(&c);
  state.counters["native"] = (double)c.disp_native;
  state.counters["ops_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  overlay_loader_reset();
}
BENCHMARK(BM_OverlaySumRoutine)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

const int k_figures =
    bench_figure({"interpreter loop, overlay loader active", "x loader off",
                  "BM_OverlayLoaderLoop/1/1/repeats:5_median", "BM_OverlayLoaderLoop/1/0/repeats:5_median",
                  "loader off", "x_console", nullptr, 0.95}) +
    bench_figure({"overlay dispatch, cached miss", "x 16-insn block", "BM_OverlayMissOrBlock/1/repeats:5_median",
                  "BM_OverlayMissOrBlock/0/repeats:5_median", "interpreted block", "ops_per_s", nullptr, 10}) +
    bench_figure({"overlay validation, page generations", "x CRC of 4 KiB", "BM_OverlayGenOrCrc/1/repeats:5_median",
                  "BM_OverlayGenOrCrc/0/repeats:5_median", "CRC-32", "ops_per_s", nullptr, 50}) +
    bench_figure({"overlay native routine", "x interpreted", "BM_OverlaySumRoutine/1/repeats:5_median",
                  "BM_OverlaySumRoutine/0/repeats:5_median", "interpreted", "ops_per_s", nullptr, 10});

}  // namespace
