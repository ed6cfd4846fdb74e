// The PNG writer against a plain copy of the same bytes: stored deflate
// blocks make encoding a copy plus two checksums, so a 4096 x 2048 RGB
// screenshot (a high internal resolution's) should cost little more than
// copying its pixels once. The player's screenshot (F12) is compressed
// instead: at internal scale 4 (1280 x 960) its whole write, encoding and
// file, must stay within half a 60 Hz frame on the thread that writes it,
// shown beside the stored write of the same picture; its encoding alone is
// shown beside the whole write, so the file's share (creation, flush,
// rename) can be read off.
#include "bench/bench_figures.h"
#include "runtime/devices/psx_png.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <string>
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

constexpr uint32_t kShotW = 1280, kShotH = 960;

// A console picture at scale 4: a 320 x 240 frame (flat sky and road, a
// band of shaded stripes, sprites of noise), each of its pixels drawn 4 x 4.
const std::vector<uint8_t>& shot_pixels() {
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v(size_t(kShotW) * kShotH * 3);
    for (uint32_t y = 0; y < kShotH; ++y)
      for (uint32_t x = 0; x < kShotW; ++x) {
        const uint32_t sx = x / 4, sy = y / 4;
        uint8_t* p = &v[(size_t(y) * kShotW + x) * 3];
        if (sy < 100) {
          p[0] = 40, p[1] = 90, p[2] = uint8_t(160 + sy / 2);
        } else if (sy < 140) {
          p[0] = p[1] = p[2] = uint8_t((sx % 8) * 24 + sy / 4);
        } else if ((sx / 16 + sy / 16) % 7 == 0) {
          const uint32_t h = (sx * 2654435761u) ^ (sy * 40503u);
          p[0] = uint8_t(h), p[1] = uint8_t(h >> 8), p[2] = uint8_t(h >> 16);
        } else {
          p[0] = 70, p[1] = 70, p[2] = 76;
        }
      }
    return v;
  }();
  return px;
}

std::string shot_path(const char* kind) { return "bench_shot_" + std::string(kind) + ".png"; }

void Png_ShotCompressed1280x960(benchmark::State& state) {
  const auto& px = shot_pixels();
  const std::string path = shot_path("new");
  char err[256];
  size_t bytes = 0;
  for (auto _ : state) {
    if (!png_write_new(path.c_str(), px.data(), kShotW, kShotH, 3, err, sizeof err)) state.SkipWithError(err);
    state.PauseTiming();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
      std::fseek(f, 0, SEEK_END);
      bytes = size_t(std::ftell(f));
      std::fclose(f);
    }
    unlink(path.c_str());  // each shot is a new file
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["file_bytes"] = double(bytes);
}

void Png_ShotStored1280x960(benchmark::State& state) {
  const auto& px = shot_pixels();
  const std::string path = shot_path("stored");
  char err[256];
  for (auto _ : state)
    if (!png_write_channels(path.c_str(), px.data(), kShotW, kShotH, 3, err, sizeof err)) state.SkipWithError(err);
  unlink(path.c_str());
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// The encoding alone, in memory: what of the write is compression and what
// is the file (creation, flush, rename).
void Png_ShotEncode1280x960(benchmark::State& state) {
  const auto& px = shot_pixels();
  std::vector<uint8_t> png;
  char err[256];
  for (auto _ : state) {
    if (!png_encode_compressed(px.data(), kShotW, kShotH, 3, &png, err, sizeof err)) state.SkipWithError(err);
    benchmark::DoNotOptimize(png.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// The yardstick: one 60 Hz frame, as time.
void Frame_60Hz(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(1.0 / 60.0);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(Png_ShotCompressed1280x960)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(Png_ShotStored1280x960)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(Png_ShotEncode1280x960)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(Frame_60Hz)->UseManualTime()->Iterations(10)->Repetitions(5);

const int k_shot_figures = bench_figure({"screenshot at scale 4, compressed write", "x a 60 Hz frame",
                                         "Png_ShotCompressed1280x960/repeats:5/real_time_median",
                                         "Png_ShotStored1280x960/repeats:5/real_time_median", "stored write", "items_per_second",
                                         "Frame_60Hz/iterations:10/repeats:5/manual_time_median",
                                         0.5, true});
const int k_encode_figures = bench_figure({"screenshot at scale 4, its encoding", "x a 60 Hz frame",
                                           "Png_ShotEncode1280x960/repeats:5/real_time_median",
                                           "Png_ShotCompressed1280x960/repeats:5/real_time_median", "whole write",
                                           "items_per_second", "Frame_60Hz/iterations:10/repeats:5/manual_time_median",
                                           0.5, true});

BENCHMARK(Png_Encode4096x2048)->Unit(benchmark::kMillisecond);
BENCHMARK(Png_PlainCopy4096x2048)->Unit(benchmark::kMillisecond);

const int k_figures = bench_figure({"PNG encode, 4096 x 2048 RGB", "x plain copy", "Png_Encode4096x2048",
                                    "Png_PlainCopy4096x2048", "copy", "bytes_per_second", "Png_PlainCopy4096x2048",
                                    0.25});

}  // namespace
