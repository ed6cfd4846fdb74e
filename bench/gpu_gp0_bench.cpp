// GP0 command processor cost: words per second through the collector and
// decode into a backend that does nothing.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

std::vector<uint32_t> frame_words() {
  std::vector<uint32_t> w;
  auto v = [](int x, int y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); };
  w.insert(w.end(), {0xE1000208, 0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000 | (120u << 11) | 160u});
  for (int i = 0; i < 64; ++i) {
    int x = (i * 7) % 200 - 100, y = (i * 5) % 160 - 80;
    w.insert(w.end(), {0x20336699, v(x, y), v(x + 30, y), v(x, y + 20)});                               // flat triangle
    w.insert(w.end(), {0x38102030, v(x, y), 0x405060, v(x + 16, y), 0x708090, v(x, y + 16), 0xA0B0C0,
                       v(x + 16, y + 16)});                                                              // gouraud quad
    w.insert(w.end(), {0x2C808080, v(x, y), 0x00010000, v(x + 24, y + 2), 0x00151800, v(x, y + 24),
                       0x00001800, v(x + 24, y + 26), 0x00001818});                                      // textured quad
    w.insert(w.end(), {0x7C808080, v(x, y), 0x00020408});                                             // 16x16 sprite
    w.insert(w.end(), {0x40FFFFFF, v(x, y), v(x + 40, y + 3)});                                        // line
  }
  return w;
}

void BM_Gp0WordsNullBackend(benchmark::State& state) {
  gr_install_backend(&GR_NULL_BACKEND, GR_BACKEND_SOFTWARE);
  gpu_init();
  const std::vector<uint32_t> words = frame_words();
  for (auto _ : state) {
    for (uint32_t w : words) gpu_write_gp0(w);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(words.size()));
  gr_install_backend(nullptr, 0);
}
BENCHMARK(BM_Gp0WordsNullBackend);

// A 256 x 256 CPU-to-VRAM copy (32,768 pixel words): written word by word
// (range 0), as guest stores would, or as one block (range 1), as a DMA
// transfer hands it over.
void BM_Gp0Upload(benchmark::State& state) {
  gr_install_backend(&GR_NULL_BACKEND, GR_BACKEND_SOFTWARE);
  gpu_init();
  std::vector<uint32_t> words = {0xA0000000u, 256u, 256u << 16 | 256u};
  for (uint32_t i = 0; i < 256 * 256 / 2; ++i) words.push_back(i * 2654435761u);
  for (auto _ : state) {
    if (state.range(0))
      gpu_write_gp0_block(words.data(), words.size(), 0xFFFFFFFFu);
    else
      for (uint32_t w : words) gpu_write_gp0(w);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(words.size()));
  gr_install_backend(nullptr, 0);
}
BENCHMARK(BM_Gp0Upload)->Arg(0)->Arg(1);

}  // namespace
