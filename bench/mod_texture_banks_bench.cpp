// The bank packet test the GPU makes for every 9-word textured triangle it
// completes, against the GPU's own GP0 processing of the same triangles
// (null backend): 3,000 Gouraud textured triangles with 16 arenas
// registered. The game's own packets lie in main RAM (range 0, the figure);
// range 1 puts every packet in the last arena, where each test scans all.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_figures.h"
#include "mods/mod_texture_banks.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"

namespace {

constexpr int kTriangles = 3000;

std::vector<uint32_t> triangle_words() {
  std::vector<uint32_t> w;
  auto v = [](int x, int y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); };
  w.insert(w.end(), {0xE1000208, 0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000});
  for (int i = 0; i < kTriangles; ++i) {
    const int x = (i * 7) % 280, y = (i * 5) % 200;
    w.insert(w.end(), {0x34808080, v(x, y), 0x00000000, uint32_t(i & 0xFF) << 24 | 0x808080, v(x + 20, y),
                       0x0100000F | 2u << 23, 0x01808080, v(x, y + 20), 0x00000F0F});
  }
  return w;
}

void BM_TextureBankPacketTest(benchmark::State& state) {
  mod_texture_banks_reset_for_tests();
  mod_texture_banks_begin_boot();
  uint32_t last = 0;
  for (int i = 0; i < 16; ++i) last = psx_mod_alloc_texture_packet_memory(kTriangles * 40 + 64, 4);
  const std::vector<uint32_t> words = triangle_words();
  const uint32_t base = state.range(0) ? last : 0x80100000u;
  int found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTriangles; ++i)
      found += gpu_mod_packet_bank(base + uint32_t(i) * 40u, words.data() + 4 + 9 * i, 9) != 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTriangles);
  mod_texture_banks_reset_for_tests();
  mod_texture_banks_begin_boot();
}
BENCHMARK(BM_TextureBankPacketTest)->Arg(0)->Arg(1)->Repetitions(5);

void BM_TextureBankGp0Triangles(benchmark::State& state) {
  gr_install_backend(&GR_NULL_BACKEND, GR_BACKEND_SOFTWARE);
  gpu_init();
  const std::vector<uint32_t> words = triangle_words();
  for (auto _ : state) {
    for (uint32_t w : words) gpu_write_gp0(w);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTriangles);
  gr_install_backend(nullptr, 0);
}
BENCHMARK(BM_TextureBankGp0Triangles)->Repetitions(5);

const int k_figures = bench_figure({"texture bank packet test, 16 arenas", "x GP0 processing",
                                    "BM_TextureBankPacketTest/0/repeats:5_median",
                                    "BM_TextureBankGp0Triangles/repeats:5_median", "GP0 processing",
                                    "items_per_second", "BM_TextureBankGp0Triangles/repeats:5_median", 0.02,
                                    true});

}  // namespace
