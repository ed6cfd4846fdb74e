// The widescreen machinery on the guest's paths: a lookup in a full
// 256-site list (PCs that hit and miss alike), a culling predicate with the
// margin computed inline at 16:9, and both together as an interpreter asks
// them at a site. One iteration is one call; main prints the miss and the
// pair beside one guest instruction of the executor in the same run.
#include <benchmark/benchmark.h>

#include "bench/bench_figures.h"

#include "runtime/gpu/gpu_ws.h"

namespace {

constexpr int kSites = 256;
uint32_t s_pcs[1024];

void configure() {
  static bool done = false;
  if (done) return;
  done = true;
  uint32_t sites[kSites];
  for (int i = 0; i < kSites; ++i) sites[i] = 0x80020000u + 16u * uint32_t(i);
  gpu_ws_set_explicit_cull_sites(nullptr, 0, sites, kSites, nullptr, 0);
  // Every second PC is a site, the others fall between sites.
  for (int i = 0; i < 1024; ++i) s_pcs[i] = 0x80020000u + 8u * uint32_t((i * 37) % (2 * kSites));
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
}

void BM_WsSiteLookup256(benchmark::State& state) {
  configure();
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(psx_ws_is_cull_slti_site(s_pcs[i++ & 1023]));
}
BENCHMARK(BM_WsSiteLookup256);

// The common case: a PC that is no site of the list.
void BM_WsSiteLookup256Miss(benchmark::State& state) {
  configure();
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(psx_ws_is_cull_slti_site(s_pcs[i++ & 1023] | 4u));
  state.counters["ops_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WsSiteLookup256Miss);

void BM_WsCullPredicate(benchmark::State& state) {
  configure();
  int32_t v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_ws_cull_slti(v, 320));
    v = (v + 7) & 511;
  }
}
BENCHMARK(BM_WsCullPredicate);

void BM_WsLookupAndPredicate(benchmark::State& state) {
  configure();
  unsigned i = 0;
  int32_t v = 0;
  for (auto _ : state) {
    const uint32_t pc = s_pcs[i++ & 1023];
    benchmark::DoNotOptimize(psx_ws_is_cull_slti_site(pc) ? psx_ws_cull_slti(v, 320) : v < 320);
    v = (v + 7) & 511;
  }
  state.counters["ops_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WsLookupAndPredicate);

// The executor asks whether each instruction it runs is a site (the block
// engine asks once per word, when it builds a block): a lookup that misses
// should take at most half of one of its instructions. The predicate runs
// only at a site's own executions, whose cost the interpreter's figures with
// a site inside its loop measure (interp_bench); the pair is printed beside
// the executor's instruction without a goal.
const char* const kInsn = "BM_InterpGuestLoop/0/repeats:5_median";
const int k_figures =
    bench_figure({"widescreen site lookup, miss", "per interpreted insn", "BM_WsSiteLookup256Miss", nullptr, "",
                  "ops_per_s", kInsn, 2.0}) +
    bench_figure({"widescreen lookup + predicate", "per interpreted insn", "BM_WsLookupAndPredicate", nullptr, "",
                  "ops_per_s", kInsn, 0.0});

}  // namespace
