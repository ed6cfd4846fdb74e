// The manifest reader on a large package (50 features with 10 options each,
// every kind of option) beside the TOML library's own parse of the same file
// in the same run: the reader parses once and walks the tree once, so its
// cost should stay close to the parse. The figure is the reader's speed as a
// share of the parse's (1 / the cost multiple; 0.67 is a cost of 1.5x).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <toml.hpp>

#include "bench/bench_figures.h"
#include "bench/bench_rounds.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;

namespace {

// The manifest, written once into the temporary folder and removed at exit.
struct BenchManifest {
  fs::path path;
  ~BenchManifest() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

const fs::path& manifest_path() {
  static const BenchManifest manifest{[] {
    std::string t =
        "format_version = 6\nid = \"kx.big\"\nversion = \"1.0.0\"\nname = \"Big\"\nauthor = \"bench\"\n"
        "source_url = \"https://example.invalid/big\"\n[[target]]\ngame_id = \"zephrun\"\n";
    for (int f = 0; f < 50; f++) {
      t += "[[feature]]\nid = \"feature" + std::to_string(f) + "\"\nname = \"Feature " + std::to_string(f) +
           "\"\ndescription = \"What feature " + std::to_string(f) + " changes.\"\ndefault_enabled = true\n";
    }
    for (int f = 0; f < 50; f++) {
      for (int o = 0; o < 10; o++) {
        t += "[[option]]\nfeature = \"feature" + std::to_string(f) + "\"\nid = \"option" + std::to_string(o) +
             "\"\nlabel = \"Option " + std::to_string(o) + "\"\ngroup = \"Group\"\n";
        if (o % 3 == 0) {
          t += "type = \"boolean\"\ndefault = \"true\"\n";
          if (o) t += "disabled_by = \"option0\"\n";
        } else if (o % 3 == 1) {
          t += "type = \"choice\"\ndefault = \"b\"\n";
          t += "choice = [{ value = \"a\", label = \"A\" }, { value = \"b\", label = \"B\" }, { value = \"c\", label = "
               "\"C\" }]\n";
        } else {
          t += "type = \"integer\"\nmin = -100\nmax = 100\nstep = 5\ndefault = 25\n";
        }
      }
    }
    fs::path p = fs::temp_directory_path() / ("kelvane_bench_manifest_" + std::to_string(::getpid()) + ".toml");
    std::ofstream(p, std::ios::binary) << t;
    return p;
  }()};
  return manifest.path;
}

void BM_ManifestRead(benchmark::State& state) {
  const fs::path& path = manifest_path();
  KelvaneV4::ModPackage package;
  std::string error;
  for (auto _ : state) {
    if (!KelvaneV4::ModPackageManager::read_manifest(path, package, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(package.options.data());
  }
  if (package.options.size() != 500) state.SkipWithError("the package did not read whole");
  state.counters["reads_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ManifestRead)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ManifestTomlParse(benchmark::State& state) {
  const std::string path = manifest_path().string();
  for (auto _ : state) {
    toml::value v = toml::parse(path);
    benchmark::DoNotOptimize(&v);
  }
  state.counters["reads_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ManifestTomlParse)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The figure: a manifest read and the library's parse of the same file
// taken in turn, round by round (two runs a second apart compare the
// moments they ran in).
void BM_ManifestReadRounds(benchmark::State& state) {
  const fs::path& path = manifest_path();
  const std::string name = path.string();
  KelvaneV4::ModPackage package;
  std::string error;
  bool read = true;
  bench_rounds(
      state, 1,
      [&] {
        read = read && KelvaneV4::ModPackageManager::read_manifest(path, package, &error);
        benchmark::DoNotOptimize(package.options.data());
      },
      [&] {
        toml::value v = toml::parse(name);
        benchmark::DoNotOptimize(&v);
      });
  if (!read)
    state.SkipWithError(error.c_str());
  else if (package.options.size() != 500)
    state.SkipWithError("the package did not read whole");
}
BENCHMARK(BM_ManifestReadRounds)->UseManualTime()->Iterations(7);

const int k_figures = bench_figure({"manifest read, 50 features 500 options", "x toml11 parse speed",
                                    "BM_ManifestReadRounds/iterations:7/manual_time", nullptr, "toml11 parse",
                                    "x_ref", nullptr, 0.67});

}  // namespace
