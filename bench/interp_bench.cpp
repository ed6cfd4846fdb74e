// The interpreter on run-time code as the dispatcher enters it, one
// iteration being one interpreter run to its 1,000,000-instruction yield:
// a CPU-bound guest loop (ALU, shifts, a store and a load, a compare and a
// branch), and the same kind of work spread over a call and a forward
// branch as ordinary code is. Reports guest instructions per host second
// and that figure as a multiple of the console's 33.8688 MHz, with the
// block engine's counts; each also with the engine off (the executor alone).
#include <benchmark/benchmark.h>

#include "bench/bench_figures.h"
#include "bench/interp_guest.h"
#include "bench/interp_loop.h"
#include "mods/mod_hooks.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_draw_distance.h"
#include "runtime/core/psx_mod_immediate.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

void BM_InterpGuestLoop(benchmark::State& state) {
  // t0 = data page, t1 = counter, t2 = limit; the loop at 0x80100010.
  const auto& kCode = kInterpCpuLoop;
  bench_interp_guest(state, kCode, sizeof kCode / 4);
}
// Arg: block engine on (1) or off (0). Repeated: on a shared machine one run
// moves with address layout and load.
BENCHMARK(BM_InterpGuestLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same kind of work as the CPU-bound loop spread over a call and a
// forward branch, as ordinary code is.
constexpr uint32_t kCallLoop[] = {
    0x3C088011u,  // 00 lui   t0, 0x8011
    0x24090000u,  // 04 addiu t1, zero, 0
    0x3C0A7FFFu,  // 08 lui   t2, 0x7FFF
    0x00000000u,  // 0c nop
    0x0C040010u,  // 10 loop: jal  leaf
    0x01695821u,  // 14       addu t3, t3, t1
    0x312C0001u,  // 18       andi t4, t1, 1
    0x11800002u,  // 1c       beqz t4, skip
    0x25290001u,  // 20       addiu t1, t1, 1
    0x016B5826u,  // 24       xor  t3, t3, t3 (odd passes)
    0x152AFFF9u,  // 28 skip: bne  t1, t2, loop
    0x00000000u,  // 2c       nop
    0x00000000u,  // 30
    0x00000000u,  // 34
    0x00000000u,  // 38
    0x00000000u,  // 3c
    0xAD0B0800u,  // 40 leaf: sw   t3, 0x800(t0)
    0x8D0E0800u,  // 44       lw   t6, 0x800(t0)
    0x000E68C0u,  // 48       sll  t5, t6, 3
    0x03E00008u,  // 4c       jr   ra
    0x01AB6021u,  // 50       addu t4, t5, t3
};
void BM_InterpCallLoop(benchmark::State& state) { bench_interp_guest(state, kCallLoop, sizeof kCallLoop / 4); }
BENCHMARK(BM_InterpCallLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The leaf of the call loop called from two sites in each pass: each
// return goes back to a different block than the one before.
constexpr uint32_t kCallTwoSites[] = {
    0x3C088011u,  // 00 lui   t0, 0x8011
    0x24090000u,  // 04 addiu t1, zero, 0
    0x3C0A7FFFu,  // 08 lui   t2, 0x7FFF
    0x00000000u,  // 0c nop
    0x0C040010u,  // 10 loop: jal  leaf
    0x01695821u,  // 14       addu t3, t3, t1
    0x312C0001u,  // 18       andi t4, t1, 1
    0x0C040010u,  // 1c       jal  leaf
    0x25290001u,  // 20       addiu t1, t1, 1
    0x016C5826u,  // 24       xor  t3, t3, t4
    0x152AFFF9u,  // 28       bne  t1, t2, loop
    0x00000000u,  // 2c       nop
    0x00000000u,  // 30
    0x00000000u,  // 34
    0x00000000u,  // 38
    0x00000000u,  // 3c
    0xAD0B0800u,  // 40 leaf: sw   t3, 0x800(t0)
    0x8D0E0800u,  // 44       lw   t6, 0x800(t0)
    0x000E68C0u,  // 48       sll  t5, t6, 3
    0x03E00008u,  // 4c       jr   ra
    0x01AB6021u,  // 50       addu t4, t5, t3
};
void BM_InterpCallTwoSites(benchmark::State& state) {
  bench_interp_guest(state, kCallTwoSites, sizeof kCallTwoSites / 4);
}
BENCHMARK(BM_InterpCallTwoSites)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A call-shaped loop (argument 1: the call loop, 2: the leaf from two
// sites) and the CPU-bound loop in turn, round by round, on a machine loaded
// afresh with each: what the "x straight-line" figures compare.
int s_call_shape = 1;
void BM_InterpCallRounds(benchmark::State& state) {
  s_call_shape = int(state.range(0));
  bench_interp_guest_rounds(state, kInterpCpuLoop, sizeof kInterpCpuLoop / 4, [](int on) {
    if (!on)
      bench_interp_start(kInterpCpuLoop, sizeof kInterpCpuLoop / 4, nullptr);
    else if (s_call_shape == 1)
      bench_interp_start(kCallLoop, sizeof kCallLoop / 4, nullptr);
    else
      bench_interp_start(kCallTwoSites, sizeof kCallTwoSites / 4, nullptr);
  });
}
BENCHMARK(BM_InterpCallRounds)->Arg(1)->Arg(2)->MinTime(1.0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The CPU-bound loop while a plan's plugin watches 16 instructions elsewhere
// (second argument 1: the hooks in force; 0: the same machine without them;
// the block engine on in both): what the hook tests cost the executor and
// the blocks.
void watched(CPUState*, uint32_t) {}

void BM_InterpGuestLoopHooked(benchmark::State& state) {
  using namespace KelvaneV4;
  RuntimeMods& m = mod_runtime_state();
  const bool hooks = state.range(1) != 0;
  if (hooks) {
    for (uint32_t i = 0; i < 16; ++i) mod_register_instruction_plugin("bench.watch", 0x80100400u + 4 * i, 0, watched);
    m.initialized = true;
    m.plan = ModResolution{};
    m.plan.ok = true;
    m.plan.plugins.push_back({});
    m.plan.plugins.back().id = "bench.watch";
    mod_runtime_clear_hook_tables();
    mod_runtime_build_hook_tables(m);
  }
  const auto& kCode = kInterpCpuLoop;
  bench_interp_guest(state, kCode, sizeof kCode / 4);
  mod_runtime_clear_hook_tables();
  m.initialized = false;
  m.plan = ModResolution{};
}
BENCHMARK(BM_InterpGuestLoopHooked)->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The CPU-bound loop (block engine on) under the modes that answer at
// certain instructions, against the same loop without them (mode 0):
// 1 widescreen with a site listed far from the loop, 2 widescreen with a
// site inside it (its SLTU), 3 an immediate patch selected elsewhere,
// 4 a draw-distance clamp in force elsewhere. site_mode(m) puts mode m in
// force, site_mode(0) takes every one away.
void site_mode(int mode) {
  static const uint32_t kFar = 0x80180000u, kSltu = 0x80100028u;
  if (mode == 1 || mode == 2) {
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
    gpu_ws_set_margin_override(40);
    gpu_ws_set_cull_screen_x_sites(mode == 1 ? &kFar : &kSltu, 1);
  } else if (mode == 3) {
    PsxModImmediateSite site;
    site.address = kFar;
    site.expected = 0x24020005u;  // addiu v0, zero, 5
    site.count = 1;
    site.values[0] = 9;
    psx_mod_immediate_set_sites(&site, 1);
    psx_mod_immediate_reset();
    psx_mod_immediate_begin_session(false);
    psx_mod_immediate_begin_activation();
    psx_mod_set_immediate_selector(0, 1);
    psx_mod_immediate_end_activation();
  } else if (mode == 4) {
    DrawDistanceClampSite site;
    site.address = kFar;
    site.expected = 0x2902012Cu;  // slti v0, t0, 300
    site.reg = 8;
    site.max = 200;
    psx_draw_distance_set_clamp_sites(&site, 1);
    psx_mod_set_draw_distance_clamp(1);
  } else {
    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_mod_set_draw_distance_clamp(0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
  }
}

void BM_InterpSiteModes(benchmark::State& state) {
  const auto& kCode = kInterpCpuLoop;
  site_mode(int(state.range(1)));
  bench_interp_guest(state, kCode, sizeof kCode / 4);
  site_mode(0);
}
BENCHMARK(BM_InterpSiteModes)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 3})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Each site mode (the argument) and the loop without it in turn, round by
// round: what the figures compare.
int s_round_mode = 0;
void BM_InterpSiteModeRounds(benchmark::State& state) {
  const auto& kCode = kInterpCpuLoop;
  s_round_mode = int(state.range(0));
  bench_interp_guest_rounds(state, kCode, sizeof kCode / 4, [](int on) { site_mode(on ? s_round_mode : 0); });
}
BENCHMARK(BM_InterpSiteModeRounds)->DenseRange(1, 4)->MinTime(1.0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The CPU-bound loop (block engine on) at a guest cycle scale (the
// argument), against the same loop at the stock clock.
void BM_InterpGuestLoopScaled(benchmark::State& state) {
  const auto& kCode = kInterpCpuLoop;
  psx_guest_cycle_scale_set((uint32_t)state.range(1));
  bench_interp_guest(state, kCode, sizeof kCode / 4);
  psx_guest_cycle_scale_set(1);
}
BENCHMARK(BM_InterpGuestLoopScaled)->Args({1, 2})->Args({1, 3})->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The loop at a guest cycle scale (the argument) and at the stock clock in
// turn, round by round.
void BM_InterpGuestLoopScaleRounds(benchmark::State& state) {
  const auto& kCode = kInterpCpuLoop;
  s_round_mode = int(state.range(0));
  bench_interp_guest_rounds(state, kCode, sizeof kCode / 4,
                            [](int on) { psx_guest_cycle_scale_set(on ? (uint32_t)s_round_mode : 1u); });
}
BENCHMARK(BM_InterpGuestLoopScaleRounds)->Arg(3)->MinTime(1.0)->UseManualTime()->Unit(benchmark::kMillisecond);

const int k_figures = bench_figure({"interpreter, CPU-bound loop", "x console", "BM_InterpGuestLoop/1/repeats:5_median",
                                    "BM_InterpGuestLoop/0/repeats:5_median", "engine off", "x_console", nullptr, 10}) +
                      bench_figure({"interpreter, call-heavy loop", "x console", "BM_InterpCallLoop/1/repeats:5_median",
                                    "BM_InterpCallLoop/0/repeats:5_median", "engine off", "x_console", nullptr, 4}) +
                      bench_figure({"interpreter, 16 instruction hooks off the loop", "x without",
                                    "BM_InterpGuestLoopHooked/1/1/repeats:5_median",
                                    "BM_InterpGuestLoopHooked/1/0/repeats:5_median", "no hooks", "guest_insn_per_s",
                                    "BM_InterpGuestLoopHooked/1/0/repeats:5_median", 0.6}) +
                      bench_figure({"interpreter, widescreen site far from the loop", "x without",
                                    "BM_InterpSiteModeRounds/1/min_time:1.000/manual_time", nullptr, "no sites", "x_ref", nullptr, 0.8}) +
                      bench_figure({"interpreter, widescreen site inside the loop", "x without",
                                    "BM_InterpSiteModeRounds/2/min_time:1.000/manual_time", nullptr, "no sites", "x_ref", nullptr, 0.5}) +
                      bench_figure({"interpreter, immediate patch selected (miss)", "x without",
                                    "BM_InterpSiteModeRounds/3/min_time:1.000/manual_time", nullptr, "no sites", "x_ref", nullptr, 0.8}) +
                      bench_figure({"interpreter, draw-distance clamp (miss)", "x without",
                                    "BM_InterpSiteModeRounds/4/min_time:1.000/manual_time", nullptr, "no sites", "x_ref", nullptr, 0.8}) +
                      bench_figure({"interpreter, CPU-bound loop at cycle scale 3", "x stock clock",
                                    "BM_InterpGuestLoopScaleRounds/3/min_time:1.000/manual_time", nullptr, "stock clock", "x_ref", nullptr, 0.8}) +
                      bench_figure({"interpreter, executor on the CPU-bound loop", "x block engine",
                                    "BM_InterpGuestLoop/0/repeats:5_median",
                                    "BM_InterpGuestLoop/1/repeats:5_median", "block engine", "guest_insn_per_s",
                                    "BM_InterpGuestLoop/1/repeats:5_median", 0.3}) +
                      bench_figure({"interpreter, call-heavy loop", "x straight-line",
                                    "BM_InterpCallRounds/1/min_time:1.000/manual_time", nullptr, "straight-line loop",
                                    "x_ref", nullptr, 0.7}) +
                      bench_figure({"interpreter, a leaf called from two sites", "x straight-line",
                                    "BM_InterpCallRounds/2/min_time:1.000/manual_time", nullptr, "straight-line loop",
                                    "x_ref", nullptr, 0.7});

}  // namespace
