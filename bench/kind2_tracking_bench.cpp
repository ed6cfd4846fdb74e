// A kind-2 pack's work per GPU write and per textured draw, as multiples of
// one memcpy of a whole VRAM (1 MiB) measured in the same run. A 16 x 16
// write beside 100, 1,000 and 8,192 tracked uploads of 4 x 4 words: among
// them (the 32 x 32-word cells it falls in hold uploads, so the list is
// scanned, but it meets none), far from them (the cells tell at once), and
// cutting one of them (which is tracked again outside the timing). A draw
// matched against 1,000 uploads and 4,096 entries, once computed and once
// answered from a full match cache.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "textures/kind2_texture_pack_internal.h"

namespace {

std::vector<uint16_t>& vram() {
  static std::vector<uint16_t> v = [] {
    std::vector<uint16_t> words(kKind2VramWords);
    std::mt19937 rng(7);
    for (uint16_t& w : words) w = uint16_t(rng());
    return words;
  }();
  return v;
}

void BM_Memcpy1MiB(benchmark::State& state) {
  const std::vector<uint16_t>& from = vram();
  std::vector<uint16_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(uint16_t));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr Kind2Rect kWrite{200, 40, 16, 16};

// `n` uploads of 4 x 4 words: one in the write's cell, then row by row from
// the top-left corner around the write (8,192 fill the top 128 rows but for
// the write's place).
std::unique_ptr<Kind2TexturePack> tracked(uint32_t n) {
  auto pack = std::make_unique<Kind2TexturePack>();
  kind2_pack_track_upload(pack.get(), 192, 32, 4, 4, vram().data(), vram().size());
  for (uint32_t i = 0; pack->uploads.size() < n; ++i) {
    const Kind2Rect r{(i % 256) * 4, (i / 256) * 4, 4, 4};
    if (kind2_intersects(r, kWrite) || (r.x == 192 && r.y == 32)) continue;
    kind2_pack_track_upload(pack.get(), r.x, r.y, 4, 4, vram().data(), vram().size());
  }
  return pack;
}

void BM_Kind2WriteAmong(benchmark::State& state) {
  auto pack = tracked(uint32_t(state.range(0)));
  for (auto _ : state) kind2_pack_invalidate(pack.get(), kWrite.x, kWrite.y, kWrite.width, kWrite.height);
  if (pack->uploads.size() != size_t(state.range(0))) state.SkipWithError("the write met an upload");
  state.SetItemsProcessed(state.iterations());
}

void BM_Kind2WriteFar(benchmark::State& state) {
  auto pack = tracked(uint32_t(state.range(0)));
  for (auto _ : state) kind2_pack_invalidate(pack.get(), 512, 300, 16, 16);
  if (pack->uploads.size() != size_t(state.range(0))) state.SkipWithError("the write met an upload");
  state.SetItemsProcessed(state.iterations());
}

// The write cuts an upload that fills its place, tracked again outside the
// timing.
void BM_Kind2WriteCutting(benchmark::State& state) {
  auto pack = tracked(uint32_t(state.range(0)) - 1);
  auto upload = [&] {
    kind2_pack_track_upload(pack.get(), kWrite.x, kWrite.y, kWrite.width, kWrite.height, vram().data(), vram().size());
  };
  upload();
  for (auto _ : state) {
    kind2_pack_invalidate(pack.get(), kWrite.x, kWrite.y, kWrite.width, kWrite.height);
    state.PauseTiming();
    upload();
    state.ResumeTiming();
  }
  if (pack->uploads.size() != size_t(state.range(0))) state.SkipWithError("the upload was not tracked again");
  state.SetItemsProcessed(state.iterations());
}

// 1,000 uploads of 16 x 16 words; 4,096 entries: 3,584 texupload names (one
// for every upload, the rest for textures not in VRAM) and 512 texpage names
// in 32 placements of the page the draw samples.
std::unique_ptr<Kind2TexturePack> matching() {
  auto pack = std::make_unique<Kind2TexturePack>();
  Kind2TexturePack& p = *pack;
  std::mt19937_64 rng(11);
  auto add = [&](const Kind2TextureKey& k) { kind2_add_entry(p, k, "replacements/" + std::to_string(p.entries.size())); };
  for (uint32_t i = 0; i < 1000; ++i) {
    const uint32_t x = (i % 64) * 16, y = (i / 64) * 16;
    kind2_pack_track_upload(pack.get(), x, y, 16, 16, vram().data(), vram().size());
    Kind2TextureKey k{};
    k.hash = kind2_hash_rect(vram().data(), vram().size(), uint16_t(x), uint16_t(y), 16, 16);
    k.format = KIND2_C16;
    k.source_width = k.source_height = k.width = k.height = 16;
    add(k);
  }
  for (uint32_t i = 1000; i < 3584; ++i) {
    Kind2TextureKey k{};
    k.hash = rng();
    k.format = KIND2_C16;
    k.source_width = k.source_height = k.width = k.height = 16;
    add(k);
  }
  for (uint32_t i = 0; i < 512; ++i) {
    Kind2TextureKey k{};
    k.kind = KIND2_TEXPAGE;
    k.format = KIND2_C16;
    k.hash = rng();
    k.source_width = k.source_height = 256;
    k.offset_x = uint16_t((i % 32) * 8);
    k.offset_y = uint16_t((i % 32) * 4);
    k.width = k.height = 16;
    add(k);
  }
  return pack;
}

HdTextureDrawQuery draw(uint8_t u_max) {
  HdTextureDrawQuery q{};
  q.mode = KIND2_C16;
  q.u_max = u_max;
  q.v_max = 31;
  q.vram = vram().data();
  q.vram_words = vram().size();
  return q;
}

void BM_Kind2MatchMiss(benchmark::State& state) {
  auto pack = matching();
  const HdTextureDrawQuery q = draw(31);
  Kind2TextureMatch out[64];
  size_t n = 0;
  for (auto _ : state) {
    kind2_pack_clear_lookup_cache(pack.get());
    if (kind2_pack_match_parts(pack.get(), &q, 0, out, 64, &n) != 1) state.SkipWithError("no pieces");
    benchmark::DoNotOptimize(out[0].entry);
  }
  state.counters["pieces"] = double(n);
  state.SetItemsProcessed(state.iterations());
}

// The answer is the newest of 256 cached ones, so every entry is compared.
void BM_Kind2MatchHit(benchmark::State& state) {
  auto pack = matching();
  Kind2TextureMatch out[64];
  size_t n = 0;
  for (uint8_t u = 0; u < 255; ++u) {
    const HdTextureDrawQuery other = draw(u);
    kind2_pack_match_parts(pack.get(), &other, 0, out, 64, &n);
  }
  const HdTextureDrawQuery q = draw(255);
  kind2_pack_match_parts(pack.get(), &q, 0, out, 64, &n);
  if (pack->match_cache.size() != 256) state.SkipWithError("the cache is not full");
  for (auto _ : state) {
    if (kind2_pack_match_parts(pack.get(), &q, 0, out, 64, &n) != 1) state.SkipWithError("no pieces");
    benchmark::DoNotOptimize(out[0].entry);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Memcpy1MiB)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Kind2WriteAmong)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(8192)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Kind2WriteFar)->Arg(8192)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Kind2WriteCutting)->Arg(8192)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Kind2MatchMiss)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Kind2MatchHit)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

constexpr const char* kMemcpy = "BM_Memcpy1MiB/repeats:5_median";

BenchFigure cost(const char* title, const char* bench, double goal) {
  return {title, "x memcpy", bench, nullptr, "", "items_per_second", kMemcpy, goal, true};
}

const int k_figures =
    bench_figure(cost("kind-2 write, 100 uploads", "BM_Kind2WriteAmong/100/repeats:5_median", 0.5)) +
    bench_figure(cost("kind-2 write, 1,000 uploads", "BM_Kind2WriteAmong/1000/repeats:5_median", 0.5)) +
    bench_figure(cost("kind-2 write, 8,192 uploads", "BM_Kind2WriteAmong/8192/repeats:5_median", 0.5)) +
    bench_figure(cost("kind-2 write far from 8,192", "BM_Kind2WriteFar/8192/repeats:5_median", 0.5)) +
    // Writes into tracked textures are the rare ones: a frame's draws fall
    // beside or among them.
    bench_figure(cost("kind-2 write cutting one of 8,192", "BM_Kind2WriteCutting/8192/repeats:5_median", 1.5)) +
    bench_figure(cost("kind-2 match, cache miss", "BM_Kind2MatchMiss/repeats:5_median", 0.5)) +
    bench_figure(cost("kind-2 match, cache hit", "BM_Kind2MatchHit/repeats:5_median", 0.02));

}  // namespace
