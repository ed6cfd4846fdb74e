// The manifest reader on a package whose cost is its payloads: 200 patches
// and 20 overlay files of 8 MiB, each payload streamed from the file through
// SHA-256 and checked. Beside it, in the same run, SHA-256 over the same
// payload bytes already in memory: reading the files and the manifest
// should add little to the digest itself. The figure is the reader's speed
// in payload bytes as a share of the in-memory digest's (1 / the cost
// multiple; 0.77 is a cost of 1.3x).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/bench_rounds.h"
#include "mods/mod_packages.h"
#include "mods/mod_rules.h"
#include "runtime/devices/psx_hash.h"

namespace fs = std::filesystem;

namespace {

constexpr int k_patches = 200;
constexpr int k_overlays = 20;
constexpr size_t k_payload_bytes = 8u << 20;

// The package, written once into the temporary folder and removed at exit;
// the payloads stay in memory for the reference run.
struct BenchPackage {
  fs::path folder;
  std::vector<std::vector<uint8_t>> payloads;
  std::string failed;  // a file that could not be written
  ~BenchPackage() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

std::vector<uint8_t> payload(int n) {
  std::vector<uint8_t> bytes(k_payload_bytes);
  uint64_t x = 0x9E3779B97F4A7C15ull * uint64_t(n + 1);
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = uint8_t(x);
  }
  return bytes;
}

const BenchPackage& package() {
  static const BenchPackage pkg = [] {
    BenchPackage p;
    p.folder = fs::temp_directory_path() / ("kelvane_bench_package_" + std::to_string(::getpid()));
    fs::create_directories(p.folder);
    std::string t =
        "format_version = 10\nid = \"kx.big\"\nversion = \"1.0.0\"\nname = \"Big\"\n[[target]]\ngame_id = "
        "\"zephrun\"\ndisc_sha256 = \"" + std::string(64, '1') + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    for (int i = 0; i < k_patches; i++)
      t += "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + std::to_string(0x80010000 + 16 * i) +
           "\nexpected = \"0000_0000 0000_0000\"\nreplace = \"0100_0000 0200_0000\"\n";
    for (int i = 0; i < k_overlays; i++) {
      p.payloads.push_back(payload(i));
      const std::string name = "payload" + std::to_string(i) + ".bin";
      std::ofstream out(p.folder / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(p.payloads.back().data()), std::streamsize(k_payload_bytes));
      if (!out.flush()) p.failed = (p.folder / name).string();
      t += "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(k_payload_bytes * i) +
           "\nfile = \"" + name + "\"\nsha256 = \"" + KelvaneV4::fingerprint_text(p.payloads.back()) + "\"\n";
    }
    std::ofstream out(p.folder / "manifest.toml", std::ios::binary);
    if (!(out << t).flush()) p.failed = (p.folder / "manifest.toml").string();
    return p;
  }();
  return pkg;
}

constexpr double k_bytes_per_read = double(k_overlays) * double(k_payload_bytes);

// False (the run skipped) when the package could not be written.
bool package_written(benchmark::State& state) {
  if (package().failed.empty()) return true;
  state.SkipWithError(("could not write the package's " + package().failed + " (is the disk full?)").c_str());
  return false;
}

// Each read must have found every patch and overlay.
void expect_whole(benchmark::State& state, const KelvaneV4::ModPackage& p) {
  if (p.patches.size() != size_t(k_patches) || p.overlays.size() != size_t(k_overlays))
    state.SkipWithError("the package did not read whole");
}

void BM_PackageRead(benchmark::State& state) {
  if (!package_written(state)) return;
  const fs::path manifest = package().folder / "manifest.toml";
  KelvaneV4::ModPackage p;
  std::string error;
  for (auto _ : state) {
    if (!KelvaneV4::ModPackageManager::read_manifest(manifest, p, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(p.overlays.data());
  }
  expect_whole(state, p);
  state.counters["bytes_per_s"] =
      benchmark::Counter(k_bytes_per_read * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PackageRead)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_PayloadDigestInMemory(benchmark::State& state) {
  const auto& payloads = package().payloads;
  uint8_t digest[32];
  for (auto _ : state) {
    for (const auto& bytes : payloads) {
      psx_sha256_compute(bytes.data(), bytes.size(), digest);
      benchmark::DoNotOptimize(digest);
    }
  }
  state.counters["bytes_per_s"] =
      benchmark::Counter(k_bytes_per_read * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PayloadDigestInMemory)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The figure: a package read and the in-memory digests of its payloads
// taken in turn, round by round.
void BM_PackageReadRounds(benchmark::State& state) {
  if (!package_written(state)) return;
  const fs::path manifest = package().folder / "manifest.toml";
  KelvaneV4::ModPackage p;
  std::string error;
  bool read = true;
  bench_rounds(
      state, 1,
      [&] {
        read = read && KelvaneV4::ModPackageManager::read_manifest(manifest, p, &error);
        benchmark::DoNotOptimize(p.overlays.data());
      },
      [&] {
        uint8_t digest[32];
        for (const auto& bytes : package().payloads) {
          psx_sha256_compute(bytes.data(), bytes.size(), digest);
          benchmark::DoNotOptimize(digest);
        }
      });
  if (!read)
    state.SkipWithError(error.c_str());
  else
    expect_whole(state, p);
}
BENCHMARK(BM_PackageReadRounds)->UseManualTime()->Iterations(7);

const int k_figures = bench_figure({"package read, 20 overlays of 8 MiB", "x in-memory SHA-256",
                                    "BM_PackageReadRounds/iterations:7/manual_time", nullptr,
                                    "SHA-256 in memory", "x_ref", nullptr, 0.77});

}  // namespace
