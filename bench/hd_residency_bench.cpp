// The save slot's texture residency block with VRAM full of tracked
// textures (8,192 uploads of 32 x 2 words, each in 32 pieces: 0x40000
// fragments, the most a block holds), saved and loaded through the session
// as a fraction of a 60 Hz frame, beside the CRC-32 of VRAM alone (which
// both must take) measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

#include "bench/bench_figures.h"
#include "runtime/devices/psx_png.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "textures/hd_texture_pack_internal.h"
#include "textures/hd_textures.h"
#include "textures/hd_textures_internal.h"

namespace {

namespace fs = std::filesystem;

// The fixture shared by the three benchmarks. Any failing set-up step returns early with ok still
// false, and the save and load benchmarks then skip with an error.
struct Residency {
  std::vector<uint16_t> vram = std::vector<uint16_t>(kHdVramWords);
  std::vector<uint8_t> block;
  fs::path root;
  bool ok = false;

  Residency() {
    std::mt19937 rng(3);
    for (uint16_t& w : vram) w = uint16_t(rng());
    // The process id keeps concurrent runs out of each other's directories.
    root = fs::temp_directory_path() / ("kelvane-bench-residency-" + std::to_string(::getpid())) /
           "bench-texture-replacements";
    fs::create_directories(root);
    const uint8_t px[4] = {1, 2, 3, 255};
    char err[512] = "";
    if (!png_write_channels((root / "00000001-00000000.png").c_str(), px, 1, 1, 4, err, sizeof err)) return;
    gpu_hd_textures_set_vram(vram.data());
    if (!gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err)) return;
    // 8,192 uploads tiling VRAM, each cut into 16 x 2 pieces of 2 x 1 words.
    std::vector<uint8_t> s;
    // Appends the low bytes of v, least significant first, so the layout does not depend on the
    // host's byte order.
    auto put = [&](uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) s.push_back(uint8_t(v >> (8 * i)));
    };
    put(0x31544448, 4);
    put(1, 4);
    // The uploads below take ids 1 to 8192, so 8193 is the first one free.
    put(8193, 8);
    put(8192, 4);
    put(0, 4);
    for (uint32_t i = 0; i < 8192; ++i) {
      // 32 uploads per row, each 32 words wide and 2 high: i = 33 lands at (32, 2), and the last,
      // i = 8191, at (992, 510).
      const uint32_t x = (i % 32) * 32, y = (i / 32) * 2;
      put(i + 1, 8);
      put(rng(), 4);
      put(32, 2);
      put(2, 2);
      put(32, 4);
      // Each piece is six 16-bit fields: place in VRAM, size, then offset within the upload. For i
      // = 33, r = 1, c = 3 they are 38, 3, 2, 1, 6, 1.
      for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 0; c < 16; ++c)
          for (uint32_t v : {x + c * 2, y + r, 2u, 1u, c * 2, r}) put(v, 2);
    }
    if (!hd_texture_pack_tracking_state_load(hd_textures_session_kind1(), s.data(), s.size())) return;
    uint8_t* b = nullptr;
    size_t n = 0;
    if (!gpu_hd_textures_residency_save(&b, &n)) return;
    block.assign(b, b + n);
    std::free(b);
    // The state is 24 + 8192 * (20 + 32 * 12) = 3,309,592 bytes; a block of another size than 16
    // more did not keep every fragment.
    ok = block.size() == 16 + s.size();
  }
  ~Residency() {
    // The session ends before its VRAM pointer is withdrawn, and both happen before the vector
    // itself is destroyed.
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
    std::error_code ec;
    // Removes the per-process directory above root too; the error_code overload reports a failure
    // without throwing out of the destructor.
    fs::remove_all(root.parent_path(), ec);
  }
};

Residency& residency() {
  // Built on the first call, which each benchmark makes ahead of its timed loop.
  static Residency r;
  return r;
}

void frames(benchmark::State& state) {
  // Calls that fit in one 60 Hz frame: at 2 ms each, 500 / 60 is about 8.3.
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}

void BM_HdResidencyVramCrc(benchmark::State& state) {
  // No check of ok is needed: the constructor fills vram before its first early return.
  const Residency& r = residency();
  for (auto _ : state) benchmark::DoNotOptimize(hd_texture_crc32_words_le(r.vram.data(), r.vram.size()));
  frames(state);
}

void BM_HdResidencySave(benchmark::State& state) {
  Residency& r = residency();
  if (!r.ok) return state.SkipWithError("no block");
  for (auto _ : state) {
    uint8_t* b = nullptr;
    size_t n = 0;
    if (!gpu_hd_textures_residency_save(&b, &n)) state.SkipWithError("save refused");
    std::free(b);
  }
  frames(state);
}

void BM_HdResidencyLoad(benchmark::State& state) {
  Residency& r = residency();
  if (!r.ok) return state.SkipWithError("no block");
  // The same block loads every time because vram stays as it was when the block was saved.
  for (auto _ : state)
    if (!gpu_hd_textures_residency_load(r.block.data(), r.block.size())) state.SkipWithError("load refused");
  frames(state);
}

BENCHMARK(BM_HdResidencyVramCrc)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HdResidencySave)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HdResidencyLoad)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The suffix follows from Repetitions(5) above, so the two must change together.
constexpr const char* kCrc = "BM_HdResidencyVramCrc/repeats:5_median";

const int k_figures =
    bench_figure({"residency save, 0x40000 fragments", "of a 60 Hz frame", "BM_HdResidencySave/repeats:5_median",
                  kCrc, "CRC-32 of VRAM", "frames", nullptr, 0.5, true}) +
    bench_figure({"residency load, 0x40000 fragments", "of a 60 Hz frame", "BM_HdResidencyLoad/repeats:5_median",
                  kCrc, "CRC-32 of VRAM", "frames", nullptr, 0.25, true});

}  // namespace
