// MDEC decode throughput: macroblocks per second through the DMA entry
// points (codes in, pixels out) for 15-bit and 24-bit output, on the vector
// and the scalar IDCT. The stream has a movie-like density of about a dozen
// AC coefficients per block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "runtime/devices/mdec.h"

namespace {

constexpr int kMacroblocks = 300;  // a 320 x 240 picture

std::vector<uint8_t> make_stream(uint32_t depth) {
  std::vector<uint16_t> h;
  uint32_t x = 7;
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  for (int mb = 0; mb < kMacroblocks; mb++)
    for (int b = 0; b < 6; b++) {
      h.push_back((uint16_t)(8 << 10 | ((next() >> 24) & 0x3FF)));
      int pos = 0;
      for (int k = 0; k < 12; k++) {
        int run = (int)(next() >> 30);
        if (pos + run + 1 > 63) break;
        pos += run + 1;
        h.push_back((uint16_t)(run << 10 | (((int)(next() >> 27) - 16) & 0x3FF)));
      }
      h.push_back(0xFE00);
    }
  if (h.size() & 1) h.push_back(0xFE00);
  std::vector<uint8_t> words(4 + 2 * h.size());
  uint32_t cmd = 1u << 29 | depth << 27 | (uint32_t)(h.size() / 2);
  std::memcpy(words.data(), &cmd, 4);
  std::memcpy(words.data() + 4, h.data(), 2 * h.size());
  return words;
}

void load_tables() {
  std::vector<uint32_t> w = {2u << 29 | 1};
  for (int i = 0; i < 32; i++) w.push_back(0x02020202u);
  w.push_back(3u << 29);
  for (int i = 0; i < 32; i++) w.push_back(0x0B505A82u + i);
  mdec_dma_write_words(reinterpret_cast<const uint8_t*>(w.data()), (uint32_t)w.size());
}

void BM_MdecDecode(benchmark::State& state) {
  uint32_t depth = (uint32_t)state.range(0);
  int old = mdec_set_simd((int)state.range(1));
  mdec_init();
  load_tables();
  std::vector<uint8_t> stream = make_stream(depth);
  std::vector<uint32_t> out(kMacroblocks * 768 / 4);
  uint32_t words = (uint32_t)(stream.size() / 4);
  for (auto _ : state) {
    uint32_t got = mdec_run_words(reinterpret_cast<const uint32_t*>(stream.data()), words, out.data(), (uint32_t)out.size());
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetItemsProcessed(state.iterations() * kMacroblocks);
  state.SetLabel(depth == 2 ? (state.range(1) ? "24-bit vector" : "24-bit scalar")
                            : (state.range(1) ? "15-bit vector" : "15-bit scalar"));
  mdec_set_simd(old);
}
BENCHMARK(BM_MdecDecode)->Args({3, 1})->Args({3, 0})->Args({2, 1})->Args({2, 0});

}  // namespace
