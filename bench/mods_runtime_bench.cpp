// The mod runtime's start-up on a mods folder of 100 installed packages
// (features, options, a constraint and a requirement each) with 20 of them
// selected: the scan, the state file, the logs and the texture-pack pass,
// as a share of a 60 Hz frame (2: half a frame or less), with the parsed
// manifests kept from the run before, beside the same start-up parsing
// every manifest. Beside it, saving
// those selections against plat_file_replace_atomic of the same bytes: the
// text and the publication should cost at most twice the publication alone
// (0.5 and up).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bench/bench_figures.h"
#include "mods/mod_runtime.h"
#include "platform/plat_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int k_packages = 100;
constexpr int k_selected = 20;
constexpr double kFrame = 1.0 / 60.0;

struct BenchRoot {
  fs::path root;
  ~BenchRoot() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::string id_of(int i) { return "kx.pkg" + std::to_string(i); }

const BenchRoot& mods_root() {
  static const BenchRoot r = [] {
    BenchRoot b;
    b.root = fs::temp_directory_path() / ("kelvane_bench_mods_" + std::to_string(::getpid()));
    std::string state = "format_version = 2\n";
    for (int i = 0; i < k_packages; i++) {
      const std::string id = id_of(i);
      std::string t = "format_version = 10\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P" + std::to_string(i) +
                      "\"\n[[target]]\ngame_id = \"zephrun\"\n";
      for (const char* f : {"a", "b", "c"})
        t += std::string("[[feature]]\nid = \"") + f + "\"\nname = \"" + f + "\"\n[[option]]\nfeature = \"" + f +
             "\"\nid = \"lo\"\nlabel = \"Lo\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 1\n[[option]]\nfeature "
             "= \"" + f + "\"\nid = \"hi\"\nlabel = \"Hi\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 5\n";
      t += "[[constraint]]\nfeature = \"a\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = "
           "[\"lo\", \"hi\"]\n";
      t += "[[requirement]]\nfeature = \"b\"\npackage = \"" + id_of((i + 1) % k_packages) + "\"\nrequires_feature = \"c\"\n";
      const fs::path dir = b.root / "installed" / id / "1.0.0";
      fs::create_directories(dir);
      std::ofstream(dir / "manifest.toml", std::ios::binary) << t;
      if (i % (k_packages / k_selected) == 0)
        state += "\n[[package]]\nid = \"" + id + "\"\n\n[[feature]]\npackage_id = \"" + id +
                 "\"\nid = \"b\"\nenabled = true\n[feature.values]\n\"lo\" = \"2\"\n";
    }
    std::ofstream(b.root / "state.toml", std::ios::binary) << state;
    // Installed packages are old files; the cache does not keep a manifest
    // written in the last moments.
    for (const auto& e : fs::recursive_directory_iterator(b.root))
      if (e.is_regular_file())
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    return b;
  }();
  return r;
}

void initialize(benchmark::State& state, bool cached) {
  const fs::path root = mods_root().root;
  KelvaneV4::mod_runtime_set_manifest_cache(cached ? root / "cache" / "mod-manifests.bin" : fs::path());
  std::string error;
  if (cached) KelvaneV4::mod_runtime_initialize(root, "zephrun", 0x80010000u, {}, &error);  // as the run before
  for (auto _ : state) {
    if (!KelvaneV4::mod_runtime_initialize(root, "zephrun", 0x80010000u, {}, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  const auto& m = KelvaneV4::mod_runtime_state().manager;
  if (m.catalogue.size() != size_t(k_packages) || m.selections.size() != size_t(k_selected))
    state.SkipWithError("the mods folder did not load whole");
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) * kFrame, benchmark::Counter::kIsRate);
}

void BM_ModRuntimeInitialize(benchmark::State& state) { initialize(state, true); }
void BM_ModRuntimeInitializeUncached(benchmark::State& state) { initialize(state, false); }
BENCHMARK(BM_ModRuntimeInitializeUncached)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ModRuntimeInitialize)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// The manager as start-up left it, saved into a folder of its own.
KelvaneV4::ModPackageManager& save_manager() {
  static KelvaneV4::ModPackageManager m = [] {
    std::string error;
    KelvaneV4::mod_runtime_initialize(mods_root().root, "zephrun", 0x80010000u, {}, &error);
    KelvaneV4::ModPackageManager copy = KelvaneV4::mod_runtime_state().manager;
    copy.root = mods_root().root / "saved";
    return copy;
  }();
  return m;
}

void BM_ModStateSave(benchmark::State& state) {
  const KelvaneV4::ModPackageManager& m = save_manager();
  std::string error;
  for (auto _ : state)
    if (!m.save_state(&error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  state.counters["saves"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModStateSave)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

void BM_ReplaceAtomicSameBytes(benchmark::State& state) {
  const KelvaneV4::ModPackageManager& m = save_manager();
  const std::string text = m.state_text();
  const fs::path path = m.root / "state.toml";
  fs::create_directories(m.root);
  char err[512];
  for (auto _ : state)
    if (plat_file_replace_atomic(path.c_str(), text.data(), text.size(), err, sizeof err) != 0) {
      state.SkipWithError(err);
      break;
    }
  state.counters["saves"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplaceAtomicSameBytes)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

const int k_figures =
    bench_figure({"mods start-up, 100 packages, 20 selected", "x in a 60 Hz frame",
                  "BM_ModRuntimeInitialize/repeats:3/real_time_median",
                  "BM_ModRuntimeInitializeUncached/repeats:3/real_time_median", "every manifest parsed", "frames",
                  nullptr, 2}) +
    bench_figure({"state.toml save, 20 selections", "x the atomic write's speed", "BM_ModStateSave/repeats:3/real_time_median",
                  "BM_ReplaceAtomicSameBytes/repeats:3/real_time_median", "atomic write", "saves",
                  "BM_ReplaceAtomicSameBytes/repeats:3/real_time_median", 0.5});

}  // namespace
