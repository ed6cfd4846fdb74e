// What the interpreter's run-time decisions cost when nothing is decided:
//   - a chain of translated blocks with precise slicing on and no event
//     near, against slicing off (every block asks, none is sliced);
//   - the interpreter loop (executor alone) with widescreen on but no site
//     anywhere, against widescreen off;
//   - a backdrop classification served from its cache, against classifying
//     the window afresh.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_figures.h"
#include "bench/interp_guest.h"
#include "bench/interp_loop.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interp_ws.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/timers.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

// ---- a chain of translated blocks -------------------------------------------------

enum : uint32_t { kChain = 0x80100000u, kBlocks = 16, kBlockInsns = 8 };

// Sixteen blocks of eight ALU instructions, each opened as generated code
// opens a block: the slicing switch first.
__attribute__((noinline)) void chain_fn(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  for (uint32_t b = 0; b < kBlocks; ++b) {
    const uint32_t block = kChain + b * kBlockInsns * 4;
    if (g_psx_precise_slice && psx_slice_block_impl(cpu, block, kBlockInsns, 0)) break;
    for (uint32_t k = 0; k < kBlockInsns; ++k) {
      psx_cyc_step(cpu, (1u << 8) | (1u << 9));
      cpu->gpr[8] = cpu->gpr[8] * 3u + cpu->gpr[9];
      benchmark::DoNotOptimize(cpu->gpr[8]);
    }
    psx_cyc_batch_flush();
  }
  psx_cyc_bb_defer_end();
}

void BM_SliceChain(benchmark::State& state) {
  CPUState& cpu = *bench_interp_cpu();
  memory_init(nullptr);
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  timers_init();
  interrupts_init();
  // Interrupts on, no line enabled: every block asks, and none is near an
  // event (the vblanks that pass raise nothing deliverable).
  memory_regs()->i_mask = 0;
  cpu.cop0[PSX_COP0_SR] = PSX_SR_IEC | PSX_SR_IM2;
  psx_devices_recompute_deadline();
  g_psx_precise_slice = int(state.range(0));
  const uint64_t fired = g_slice_fired;
  for (auto _ : state) chain_fn(&cpu);
  if (g_slice_fired != fired) state.SkipWithError("a block was sliced");
  g_psx_precise_slice = 0;
  state.counters["ops_per_s"] =
      benchmark::Counter(double(state.iterations()) * kBlocks * kBlockInsns, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SliceChain)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- the interpreter with widescreen on and no site in the loop ------------------------

void BM_InterpWidescreen(benchmark::State& state) {
  // The CPU-bound loop of interp_bench.cpp; its ADDU, SLTU, ADDIU, LW and
  // BNE are all kinds the widescreen sites ask about.
  const auto& kCode = kInterpCpuLoop;
  // Widescreen with one site table filled (its site far from the loop),
  // so that the executor asks at every instruction that could be a site.
  static const uint32_t kFarSite[] = {0x80180000u};
  if (state.range(1)) {
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
    gpu_ws_set_margin_override(40);
    gpu_ws_set_cull_screen_x_sites(kFarSite, 1);
  }
  bench_interp_guest(state, kCode, sizeof kCode / 4);
  gpu_ws_set_cull_screen_x_sites(nullptr, 0);
  gpu_ws_set_margin_override(-1);
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
}
// Args: block engine off (the executor, which widescreen code runs on), and
// widescreen off (0) or on (1).
BENCHMARK(BM_InterpWidescreen)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- backdrop classification -----------------------------------------------------------

constexpr uint32_t kBd = 0x80104000u;

void load_backdrop_window() {
  memory_init(nullptr);
  // The game's backdrop scroll: the reciprocal of 10, the camera halfword,
  // the quotient by 32 added into two registers.
  static const uint32_t kWords[] = {0x3C086666u, 0x35086667u, 0x3C091F80u, 0x852A0176u, 0x010A0018u, 0x00005810u,
                                    0x000B5943u, 0x256CFF9Cu, 0x256D003Cu, 0x03E00008u, 0x00000000u};
  for (uint32_t i = 0; i < sizeof kWords / 4; ++i) psx_write_word(kBd + 4 * i, kWords[i]);
}

void BM_BackdropClassify(benchmark::State& state) {
  load_backdrop_window();
  const bool cached = state.range(0) != 0;
  int32_t param = 0;
  if (ws_backdrop_kind(kBd + 7 * 4, &param) != 1) state.SkipWithError("the window is no backdrop site");
  for (auto _ : state) {
    if (!cached) g_dirty_ram_code_gen++;
    benchmark::DoNotOptimize(ws_backdrop_kind(kBd + 7 * 4, &param));
  }
  state.counters["ops_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BackdropClassify)->Arg(0)->Arg(1);

const int k_figures =
    bench_figure({"slicing on, no event near", "x slicing off", "BM_SliceChain/1/repeats:5_median",
                  "BM_SliceChain/0/repeats:5_median", "slicing off", "ops_per_s", "BM_SliceChain/0/repeats:5_median",
                  1.0 / 1.1}) +
    bench_figure({"interpreter, widescreen on, no site", "x widescreen off", "BM_InterpWidescreen/0/1/repeats:5_median",
                  "BM_InterpWidescreen/0/0/repeats:5_median", "widescreen off", "ops_per_s",
                  "BM_InterpWidescreen/0/0/repeats:5_median", 1.0 / 1.3}) +
    bench_figure({"backdrop classification, cached", "x fresh", "BM_BackdropClassify/1", "BM_BackdropClassify/0",
                  "fresh", "ops_per_s", "BM_BackdropClassify/0", 50.0});

}  // namespace
