// The draw plugins' per-frame work: maximum detail's block test with its
// circle cache against the same test measuring the block every time (its
// probe window full), and the widescreen plugin's packet walk over a 64 KiB
// HUD range, as a share of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include "bench/bench_figures.h"
#include "plugins/kx/kx_max_detail_plugin.h"
#include "plugins/kx/kx_widescreen_plugin.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"

namespace {

CPUState s_cpu;
constexpr uint32_t kCached = 0x80190000, kUncached = 0x80190050, kArray = 0x801c0000;

int no_tag(uint32_t, int) { return 1; }
int wide_margin() { return 53; }

// Two blocks of 48 quads each (kind 0), the cone ahead of the camera.
void blocks_once() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  memory_init(nullptr);
  memory_install_callbacks(&s_cpu);
  psx_host_write_word(0x800f2b90, kArray);
  for (uint32_t b : {kCached, kUncached}) psx_host_write_word(b + 0x10, 48);
  for (uint32_t i = 0; i < 48; ++i)
    for (uint32_t k = 0; k < 24; k += 2) psx_host_write_half(kArray + 64 * i + k, uint16_t(100 * i + 7 * k));
  MaxDetailState& s = *kx_md_main();
  s.camera_x = s.camera_z = 30000;
  s.view_sin = 0;
  s.view_cos = 1;
  s.cone_slope = 1.6;
  // Fill the uncached block's probe window with other keys.
  const uint32_t h = ((kUncached >> 4) * 0x9E3779B1u) >> 20;
  for (uint32_t i = 0; i < 8; ++i) s.cache[(h + i) & (KX_MD_CACHE - 1)].key = 0x80000000u + 16 * (i + 1);
}

void BM_KxMdKeepBlockCached(benchmark::State& state) {
  blocks_once();
  for (auto _ : state) benchmark::DoNotOptimize(kx_md_keep_block(kCached));
  state.counters["blocks"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KxMdKeepBlockCached)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_KxMdKeepBlockUncached(benchmark::State& state) {
  blocks_once();
  for (auto _ : state) benchmark::DoNotOptimize(kx_md_keep_block(kUncached));
  state.counters["blocks"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KxMdKeepBlockUncached)->Repetitions(3)->ReportAggregatesOnly(true);

// One frame's HUD: a 64 KiB left range of flat triangles and dots in
// packets of 240 words, walked at the ordering-table draw; the clear at
// the next frame's start untags it.
void BM_KxWsRangeWalk64K(benchmark::State& state) {
  blocks_once();
  kx_ws_set_display_for_tests(wide_margin, no_tag);
  WidescreenState& s = const_cast<WidescreenState&>(*kx_ws_main());
  s.enabled = 1;
  // The race scene the walk needs.
  psx_host_write_word(0x800ff860, 1);
  psx_host_write_half(0x800f4e1a, 2);
  psx_host_write_half(0x800f3bd6, 5);
  psx_host_write_word(0x8009ebd4, 0x80090000);
  psx_host_write_word(0x80090014, 0x8002a464);
  const uint32_t heap = 0x800af310;
  uint32_t p = heap;
  while (p + 4 + 240 * 4 <= heap + 0x10000) {
    psx_host_write_word(p, 240u << 24);
    for (uint32_t q = p + 4; q < p + 4 + 240 * 4; q += 16) {
      psx_host_write_word(q, 0x20000000u);
      psx_host_write_word(q + 4, (q >> 4) & 0xFF);
    }
    p += 4 + 240 * 4;
  }
  for (auto _ : state) {
    s.buffers[0].ranges[0] = HudRange{heap, p, 1};
    s.buffers[0].range_count = 1;
    s_cpu.gpr[4] = 0x800ae80c;
    kx_draw_otag(&s_cpu, 0x80093520);
    s_cpu.gpr[4] = 0x800add10;
    kx_clear_otag(&s_cpu, 0x80093418);
  }
  s.enabled = 0;
  kx_ws_set_display_for_tests(nullptr, nullptr);
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KxWsRangeWalk64K)->Repetitions(3)->ReportAggregatesOnly(true);

const int k_figures =
    bench_figure({"block test, cached circles", "x measured each time", "BM_KxMdKeepBlockCached/repeats:3_median",
                  "BM_KxMdKeepBlockUncached/repeats:3_median", "uncached", "blocks",
                  "BM_KxMdKeepBlockUncached/repeats:3_median", 10}) +
    bench_figure({"HUD walk of a 64 KiB range", "of a 60 Hz frame", "BM_KxWsRangeWalk64K/repeats:3_median", nullptr,
                  "none", "frames", nullptr, 0.01, true});

}  // namespace
