// A kind-1 pack's work per tracked upload and per matched draw, as
// multiples of the CRC-32 of one 64 x 64-word upload (8 KiB through
// crc32_update) measured in the same run: tracking a 64 x 64 upload beside
// 100 and 8,000 live uploads (the id map is refreshed over every live upload
// per upload, so the larger figure shows that growth), and matching a 15-bit draw
// with 1,000 uploads live, each with an entry.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/bench_figures.h"
#include "runtime/devices/psx_hash.h"
#include "textures/hd_texture_pack_internal.h"

namespace {

const std::vector<uint16_t>& words() {
  static const std::vector<uint16_t> w = [] {
    std::vector<uint16_t> v(kHdVramWords);
    std::mt19937 rng(5);
    for (uint16_t& x : v) x = uint16_t(rng());
    return v;
  }();
  return w;
}

// The yardstick is the CRC by 16-byte folds, as the goals were set against:
// where the processor folds 64 bytes a step the CRC is about four times
// faster, which would move every figure here by that much with no change
// in the work they measure.
void BM_HdCrc64x64(benchmark::State& state) {
  crc32_force_narrow_fold(true);
  for (auto _ : state) benchmark::DoNotOptimize(crc32_update(0xFFFFFFFFu, words().data(), 64 * 64 * 2));
  crc32_force_narrow_fold(false);
  state.SetItemsProcessed(state.iterations());
}

// n - 1 uploads of 4 x 4 words in the top rows, then the one re-tracked.
void BM_HdTrackAmong(benchmark::State& state) {
  HdTexturePack pack;
  const uint32_t n = uint32_t(state.range(0));
  for (uint32_t i = 0; i + 1 < n; ++i)
    hd_texture_pack_track_upload(&pack, (i % 256) * 4, (i / 256) * 4, 4, 4, words().data() + i * 16, 16, nullptr);
  for (auto _ : state)
    hd_texture_pack_track_upload(&pack, 512, 300, 64, 64, words().data(), 64 * 64, nullptr);
  if (pack.uploads.size() != n) state.SkipWithError("uploads were lost");
  state.SetItemsProcessed(state.iterations());
}

void BM_HdMatchAmong1000(benchmark::State& state) {
  HdTexturePack pack;
  for (uint32_t i = 0; i < 1000; ++i) {
    uint32_t key = 0;
    hd_texture_pack_track_upload(&pack, (i % 64) * 16, (i / 64) * 16, 16, 16, words().data() + i * 256, 256, &key);
    HdEntry& e = pack.entries[hd_entry_key(key, 0)];
    e.texture_hash = key;
    e.image_path = "x";
  }
  HdTextureDrawQuery q{};
  q.texpage_x = 320;  // upload 20 at (320, 0)
  q.mode = 2;
  q.u_max = 15;
  q.v_max = 15;
  q.vram = words().data();
  q.vram_words = kHdVramWords;
  HdTextureMatch m{};
  for (auto _ : state)
    if (hd_texture_pack_match(&pack, &q, &m) != 1) state.SkipWithError("no match");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_HdCrc64x64)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HdTrackAmong)->Arg(100)->Arg(8000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HdMatchAmong1000)->Repetitions(5)->ReportAggregatesOnly(true);

constexpr const char* kCrc = "BM_HdCrc64x64/repeats:5_median";

BenchFigure cost(const char* title, const char* bench, double goal) {
  return {title, "x crc32 of the upload", bench, nullptr, "", "items_per_second", kCrc, goal, true};
}

const int k_figures =
    bench_figure(cost("kind-1 track 64x64, 100 uploads", "BM_HdTrackAmong/100/repeats:5_median", 2)) +
    // The per-upload index refresh passes over every live upload: this shows
    // how that grows, with a loose bound.
    bench_figure(cost("kind-1 track 64x64, 8,000 uploads", "BM_HdTrackAmong/8000/repeats:5_median", 100)) +
    bench_figure(cost("kind-1 match, 1,000 uploads", "BM_HdMatchAmong1000/repeats:5_median", 1));

}  // namespace
