// Plan resolution: 50 packages of 20 guarded writes and one file overlay
// each, resolved from nothing kept (every payload read and hashed again),
// as a share of a 60 Hz frame (1: one frame or less). Beside it, a package
// with a 64 MiB donor file resolved again after a first resolution has
// verified it, as a multiple of that first resolution (0.05 or less): a
// launcher edit re-resolves and must not read and hash the donor again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bench/bench_figures.h"
#include "mods/mod_media.h"
#include "mods/mod_packages.h"
#include "mods/mod_rules.h"

namespace fs = std::filesystem;
using namespace KelvaneV4;

namespace {

constexpr int k_packages = 50;
constexpr int k_writes_per_package = 20;
constexpr uint64_t k_donor = 64ull << 20;
constexpr double kFrame = 1.0 / 60.0;

// The folder is only named here; fifty() and donor() create it before they write. Both call
// folder() while building their own static manager, so this object is finished first and its
// destructor runs after theirs. Removal takes an error_code so that a failure at exit cannot throw
// from the destructor.
struct Folder {
  fs::path dir = fs::temp_directory_path() / ("kelvane_bench_plan_" + std::to_string(::getpid()));
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};
const Folder& folder() {
  static const Folder f;
  return f;
}

// Call this once the stream has closed, since a later write would set the time to now again. The
// files then look an hour old, as installed ones would.
void age(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1)); }

// Puts a bare package straight into the catalogue, with no manifest read, and returns the entry
// itself so that the caller can add its patches, overlays or resources in place.
ModPackage& package(ModPackageManager& m, const std::string& id) {
  ModPackage& p = m.catalogue[id]["1.0.0"];
  p.format_version = 10;
  p.id = id;
  p.version = "1.0.0";
  p.name = id;
  p.targets = {{"*", "", ""}};
  ModFeature f;
  f.id = "f";
  f.name = "f";
  // fifty() makes no selections, so its writes and overlays reach the plan through this default.
  f.default_enabled = true;
  p.features = {f};
  return p;
}

const ModPackageManager& fifty() {
  static const ModPackageManager m = [] {
    ModPackageManager out(folder().dir / "mods");
    fs::create_directories(folder().dir);
    for (int i = 0; i < k_packages; i++) {
      ModPackage& p = package(out, "kx.p" + std::to_string(i));
      for (int w = 0; w < k_writes_per_package; w++) {
        ModPatch patch;
        patch.feature = "f";
        // Each write is 8 bytes and has a slot of its own, so no two packages overlap: package 1,
        // write 0 lands at 0x80010000 + 20 * 8 = 0x800100A0.
        patch.offset = 0x80010000 + (i * k_writes_per_package + w) * 8;
        patch.expected = {0, 0, 0, 0, 0, 0, 0, 0};
        patch.replace = {uint8_t(i), uint8_t(w), 1, 2, 3, 4, 5, 6};
        patch.order = w;
        p.patches.push_back(patch);
      }
      std::vector<uint8_t> payload(4096, uint8_t(i));
      const fs::path file = folder().dir / ("o" + std::to_string(i) + ".bin");
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(payload.data()), payload.size());
      age(file);
      ModOverlay o;
      o.feature = "f";
      o.target = ModPatchTarget::disc_user;
      // Payloads of 4096 bytes start 65536 apart, so the overlays never meet on the disc either.
      o.offset = int64_t(i) * 0x10000;
      o.file = file;
      o.sha256 = fingerprint_text(payload);
      o.size = int64_t(payload.size());
      p.overlays.push_back(o);
    }
    return out;
  }();
  return m;
}

const ModPackageManager& donor() {
  static const ModPackageManager m = [] {
    ModPackageManager out(folder().dir / "mods");
    fs::create_directories(folder().dir);
    std::vector<uint8_t> bytes(k_donor);
    // Keeps bits 24 to 31 of the product: i = 1 gives 0x9E, i = 2 gives 0x3C.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 2654435761u >> 24);
    const fs::path file = folder().dir / "donor.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    age(file);
    ModPackage& p = package(out, "kx.donor");
    ModResource r;
    r.feature = "f";
    r.id = "donor";
    r.size = int64_t(k_donor);
    r.sha256 = fingerprint_text(bytes);
    r.required = true;
    p.resources = {r};
    // The keys must repeat the package, feature and resource ids set above, as this entry is what
    // ties the required resource to the file.
    out.selections["kx.donor"].features["f"].resources["donor"] = file.string();
    return out;
  }();
  return m;
}

// With forget, the kept media are dropped before each resolution, inside the timed loop, so every
// pass is a first one. Without it, one untimed resolution fills them, whatever ran earlier.
void resolve_runs(benchmark::State& state, const ModPackageManager& m, bool forget) {
  if (!forget) m.resolve("zephrun", "", "disc", false);  // the first resolution, kept
  for (auto _ : state) {
    if (forget) mod_media_kept_clear();
    const ModResolution r = m.resolve("zephrun", "", "disc", false);
    if (!r.ok) {
      state.SkipWithError(r.errors.empty() ? "plan failed" : r.errors[0].c_str());
      break;
    }
    benchmark::DoNotOptimize(r.fingerprint.data());
  }
  // As a rate this is frame time over resolution time: 10 ms per resolution gives about 1.67, and
  // 1 means exactly one frame.
  state.counters["frames"] = benchmark::Counter(double(state.iterations()) * kFrame, benchmark::Counter::kIsRate);
  state.counters["runs"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ModResolve50Packages(benchmark::State& state) {
  const ModPackageManager& m = fifty();
  // Untimed check for 1,000 writes and 50 overlays, as a plan missing some would be quicker to
  // resolve. What it leaves kept does not matter, because the runs below forget it.
  const ModResolution probe = m.resolve("zephrun", "", "disc", false);
  if (probe.writes.size() != size_t(k_packages * k_writes_per_package) || probe.overlays.size() != size_t(k_packages))
    state.SkipWithError("the plan is not the one meant");
  resolve_runs(state, m, true);
}
BENCHMARK(BM_ModResolve50Packages)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

void BM_ModResolveDonorFirst(benchmark::State& state) { resolve_runs(state, donor(), true); }
void BM_ModResolveDonorAgain(benchmark::State& state) { resolve_runs(state, donor(), false); }
BENCHMARK(BM_ModResolveDonorFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ModResolveDonorAgain)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// The names follow the registrations above: Repetitions(3) adds "repeats:3", UseRealTime adds
// "real_time" and the aggregate adds "median". Change one there and the strings here must follow.
const int k_figures =
    bench_figure({"mod plan, 50 packages, 1,000 writes", "x in a 60 Hz frame",
                  "BM_ModResolve50Packages/repeats:3/real_time_median", nullptr, "none", "frames", nullptr, 1}) +
    bench_figure({"mod plan again, 64 MiB donor kept", "x the first resolution",
                  "BM_ModResolveDonorAgain/repeats:3/real_time_median",
                  "BM_ModResolveDonorFirst/repeats:3/real_time_median", "first", "runs",
                  "BM_ModResolveDonorFirst/repeats:3/real_time_median", 0.05, true});

}  // namespace
