// The code-site lookups the interpreter makes for every instruction while
// they are live: the immediate patch over a full table of 4,096 sites and
// the draw-distance clamp lookup over 256, each for addresses that are sites
// (hits) and addresses between them (misses). One iteration is one call;
// main prints each beside one guest instruction of the executor in the same
// run (BM_InterpGuestLoop with the block engine off).
#include <benchmark/benchmark.h>

#include "bench/bench_figures.h"

#include "runtime/core/psx_draw_distance.h"
#include "runtime/core/psx_mod_immediate.h"

namespace {

// Sites spread over a game's text as its sites would be: the 4,096
// immediate sites one per 256 bytes over 1 MiB, the 256 clamp sites one per
// 1 KiB over 256 KiB (the clamp lookups of a frame's scenery code).
constexpr uint32_t kImmBase = 0x80040000u, kImmStep = 256u, kClampBase = 0x80020000u, kClampStep = 1024u;
uint32_t s_pick[1024];

void configure() {
  static PsxModImmediateSite imm[PSX_MOD_IMMEDIATE_MAX_SITES];
  for (int i = 0; i < PSX_MOD_IMMEDIATE_MAX_SITES; ++i) {
    imm[i].address = kImmBase + kImmStep * uint32_t(i);
    imm[i].expected = 0x24020005u;
    imm[i].group = uint32_t(i) & 63u;
    imm[i].count = 2;
    imm[i].values[0] = 7;
    imm[i].values[1] = 9;
  }
  psx_mod_immediate_set_sites(imm, PSX_MOD_IMMEDIATE_MAX_SITES);
  psx_mod_immediate_begin_session(false);
  psx_mod_immediate_begin_activation();
  for (uint32_t g = 0; g < 64; ++g) psx_mod_set_immediate_selector(g, 1 + (g & 1));
  psx_mod_immediate_end_activation();

  static DrawDistanceClampSite clamp[PSX_DRAW_DISTANCE_MAX_SITES];
  for (int i = 0; i < PSX_DRAW_DISTANCE_MAX_SITES; ++i) {
    clamp[i].address = kClampBase + kClampStep * uint32_t(i);
    clamp[i].expected = 0x2C410100u;
    clamp[i].reg = 2;
    clamp[i].max = 1000;
  }
  psx_draw_distance_set_clamp_sites(clamp, PSX_DRAW_DISTANCE_MAX_SITES);
  psx_mod_set_draw_distance_clamp(1);
  // A scattered walk over the sites: site numbers 0..4095.
  for (int i = 0; i < 1024; ++i) s_pick[i] = uint32_t(i) * 2654435761u >> 20;
}

// Live tables keep the block engine out of interpreted code: they are
// emptied after each run so the benchmarks after these run as without them.
void unconfigure() {
  psx_mod_set_draw_distance_clamp(0);
  psx_draw_distance_set_clamp_sites(nullptr, 0);
  psx_mod_immediate_reset();
  psx_mod_immediate_set_sites(nullptr, 0);
}

template <typename F>
void run(benchmark::State& state, F lookup) {
  configure();
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lookup(s_pick[i++ & 1023]));
  state.counters["ops_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  unconfigure();
}

void BM_ModImmediatePatch4096Hit(benchmark::State& state) {
  run(state, [](uint32_t k) { return psx_mod_immediate_patch(kImmBase + kImmStep * k, 0x24020005u); });
}
BENCHMARK(BM_ModImmediatePatch4096Hit);

// The common case: an instruction that is no site.
void BM_ModImmediatePatch4096Miss(benchmark::State& state) {
  run(state, [](uint32_t k) { return psx_mod_immediate_patch(kImmBase + kImmStep * k + 4u, 0x24020005u); });
}
BENCHMARK(BM_ModImmediatePatch4096Miss);

void BM_DrawDistanceFind256Hit(benchmark::State& state) {
  run(state, [](uint32_t k) { return psx_draw_distance_clamp_find(kClampBase + kClampStep * (k & 255u), 0x2C410100u); });
}
BENCHMARK(BM_DrawDistanceFind256Hit);

void BM_DrawDistanceFind256Miss(benchmark::State& state) {
  run(state, [](uint32_t k) {
    return psx_draw_distance_clamp_find(kClampBase + kClampStep * (k & 255u) + 8u, 0x2C410100u);
  });
}
BENCHMARK(BM_DrawDistanceFind256Miss);

// The block engine asks once per word, when it builds a block (a site ends
// the block there); the executor asks for every instruction it runs itself.
// What live tables cost guest code is the interpreter's figures with sites
// live (interp_bench); here a lookup beside one instruction of the
// executor, of which it should take at most half: two in its time.
const char* const kInsn = "BM_InterpGuestLoop/0/repeats:5_median";
const int k_figures =
    bench_figure({"immediate patch, 4096 sites, hit", "per interpreted insn", "BM_ModImmediatePatch4096Hit", nullptr,
                  "", "ops_per_s", kInsn, 2.0}) +
    bench_figure({"immediate patch, 4096 sites, miss", "per interpreted insn", "BM_ModImmediatePatch4096Miss",
                  nullptr, "", "ops_per_s", kInsn, 2.0}) +
    bench_figure({"clamp lookup, 256 sites, hit", "per interpreted insn", "BM_DrawDistanceFind256Hit", nullptr, "",
                  "ops_per_s", kInsn, 2.0}) +
    bench_figure({"clamp lookup, 256 sites, miss", "per interpreted insn", "BM_DrawDistanceFind256Miss", nullptr, "",
                  "ops_per_s", kInsn, 2.0});

}  // namespace
