// Committing a plan: the disc image's digest read from its file (700 MB,
// what a whole CD image is) as a share of the same digest over the bytes in
// memory (0.8 or more: the file is streamed, not copied around); and a
// cooked sector read through the installed plan with 0, 1 and 100 entries
// on its sector, each as a multiple of the plain read (at most 1.05, 1.2
// and 3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/bench_rounds.h"
#include "mods/mod_disc_digest.h"
#include "mods/mod_disc_overlay.h"
#include "mods/mod_runtime.h"
#include "runtime/devices/iso_reader.h"
#include "runtime/devices/psx_hash.h"

namespace fs = std::filesystem;
using namespace KelvaneV4;

namespace {

constexpr uint64_t k_image = 700ull << 20;

struct Image {
  fs::path dir = fs::temp_directory_path() / ("kelvane_bench_commit_" + std::to_string(::getpid()));
  fs::path file = dir / "image.iso";
  fs::path small = dir / "small.iso";
  std::vector<uint8_t> bytes;
  Image() {
    fs::create_directories(dir);
    bytes.resize(k_image);
    for (size_t i = 0; i < bytes.size(); i += 8) bytes[i] = uint8_t(i * 2654435761u >> 24);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::ofstream(small, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 2048 * 64);
  }
  ~Image() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};
const Image& image() {
  static const Image i;
  return i;
}

void BM_DiscDigestFile(benchmark::State& state) {
  const Image& im = image();
  for (auto _ : state) {
    std::string digest, error;
    if (!sha256_file(im.file, digest, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * k_image));
}
BENCHMARK(BM_DiscDigestFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

void BM_DiscDigestMemory(benchmark::State& state) {
  const Image& im = image();
  for (auto _ : state) {
    uint8_t d[32];
    psx_sha256_compute(im.bytes.data(), im.bytes.size(), d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * k_image));
}
BENCHMARK(BM_DiscDigestMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// A plan with `entries` guarded one-byte writes on sector 5 (every guard
// holds: the writes put back what they find).
void install_entries(int entries) {
  RuntimeMods& m = mod_runtime_state();
  m.initialized = true;
  m.disc_plan_rejected = false;
  m.plan = ModResolution{};
  m.plan.ok = true;
  m.disc_user_writes.clear();
  m.disc_raw_writes.clear();
  m.disc_user_overlays.clear();
  m.disc_raw_overlays.clear();
  PS1::ISOReader reader;
  reader.Open(image().small.string());
  uint8_t sector[2048];
  reader.ReadSector(5, sector);
  for (int i = 0; i < entries; ++i) {
    ModResolution::Write w;
    w.target = ModPatchTarget::disc_user;
    w.offset = 5 * 2048 + (i * 20) % 2048;
    w.expected = {sector[(i * 20) % 2048]};
    w.replace = w.expected;
    m.plan.writes.push_back(w);
    m.disc_user_writes[5].push_back(uint64_t(i));
  }
  mod_runtime_enable_disc_patches();
}

void BM_CookedRead(benchmark::State& state) {
  const int entries = int(state.range(0));
  if (entries >= 0) install_entries(entries);
  PS1::ISOReader reader;
  uint8_t sector[2048];
  // A read that fails returns at once: timed, it would be no read at all.
  if (!reader.Open(image().small.string()) || !reader.ReadSector(5, sector)) {
    state.SkipWithError(("cannot read sector 5 of " + image().small.string() + " (is the disk full?)").c_str());
    return;
  }
  for (auto _ : state) {
    reader.ReadSector(5, sector);
    if (entries >= 0) mod_runtime_patch_disc_sector(5, 0, sector, 2048);
    benchmark::DoNotOptimize(sector);
  }
  state.counters["reads"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CookedRead)->Arg(-1)->Arg(0)->Arg(1)->Arg(100)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// The figures: a cooked read with `entries` plan entries on its sector and
// a plain read (no plan consulted) taken in turn, round by round.
void BM_CookedReadRounds(benchmark::State& state) {
  const int entries = int(state.range(0));
  install_entries(entries);
  PS1::ISOReader reader;
  uint8_t sector[2048];
  if (!reader.Open(image().small.string()) || !reader.ReadSector(5, sector)) {
    state.SkipWithError(("cannot read sector 5 of " + image().small.string() + " (is the disk full?)").c_str());
    return;
  }
  bench_rounds(
      state, 4000,
      [&] {
        reader.ReadSector(5, sector);
        mod_runtime_patch_disc_sector(5, 0, sector, 2048);
        benchmark::DoNotOptimize(sector);
      },
      [&] {
        reader.ReadSector(5, sector);
        benchmark::DoNotOptimize(sector);
      });
}
BENCHMARK(BM_CookedReadRounds)->Arg(0)->Arg(1)->Arg(100)->UseManualTime()->Iterations(15);

const int k_figures =
    bench_figure({"disc digest from the image file", "x the digest in memory",
                  "BM_DiscDigestFile/repeats:3/real_time_median", "BM_DiscDigestMemory/repeats:3/real_time_median",
                  "in memory", "bytes_per_second", "BM_DiscDigestMemory/repeats:3/real_time_median", 0.8}) +
    bench_figure({"cooked read, plan without entries on it", "x the plain read",
                  "BM_CookedReadRounds/0/iterations:15/manual_time", nullptr, "plain", "x_ref", nullptr, 1.05, true}) +
    bench_figure({"cooked read, 1 plan entry on it", "x the plain read", "BM_CookedReadRounds/1/iterations:15/manual_time",
                  nullptr, "plain", "x_ref", nullptr, 1.2, true}) +
    bench_figure({"cooked read, 100 plan entries on it", "x the plain read",
                  "BM_CookedReadRounds/100/iterations:15/manual_time", nullptr, "plain", "x_ref", nullptr, 3, true});

}  // namespace
