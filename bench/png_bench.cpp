// The PNG writer against a plain copy of the same bytes: stored deflate
// blocks make encoding a copy plus two checksums, so a 4096 x 2048 RGB
// screenshot (a high internal resolution's) should cost little more than
// copying its pixels once.
#include "bench/bench_figures.h"
#include "runtime/devices/psx_png.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kW = 4096, kH = 2048;

const std::vector<uint8_t>& pixels() {
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v(size_t(kW) * kH * 3);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 13 + (i >> 11));
    return v;
  }();
  return px;
}

void Png_Encode4096x2048(benchmark::State& state) {
  const auto& px = pixels();
  std::vector<uint8_t> png;
  char err[128];
  for (auto _ : state) {
    if (!png_encode_channels(px.data(), kW, kH, 3, &png, err, sizeof err)) state.SkipWithError(err);
    benchmark::DoNotOptimize(png.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size()));
}

void Png_PlainCopy4096x2048(benchmark::State& state) {
  const auto& px = pixels();
  // Like the encoder's, the output buffer is kept from one picture to the next.
  std::vector<uint8_t> out(px.size());
  for (auto _ : state) {
    std::memcpy(out.data(), px.data(), px.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size()));
}

BENCHMARK(Png_Encode4096x2048)->Unit(benchmark::kMillisecond);
BENCHMARK(Png_PlainCopy4096x2048)->Unit(benchmark::kMillisecond);

const int k_figures = bench_figure({"PNG encode, 4096 x 2048 RGB", "x plain copy", "Png_Encode4096x2048",
                                    "Png_PlainCopy4096x2048", "copy", "bytes_per_second", "Png_PlainCopy4096x2048",
                                    0.25});

}  // namespace
