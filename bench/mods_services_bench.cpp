// What plugins call while the game runs. An option read with 100 live
// overrides in force, against one std::map lookup of the same key: the
// service's key building, lookup and copy should cost at most three such
// lookups. A disc file read through psx_mod_read_disc_file (its own reader,
// the path lookup, the plan's patch pass per sector) against the same
// sectors read with PS1::ISOReader: at least 0.8 of its throughput.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_figures.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/devices/iso_reader.h"
#include "tests/disc/disc_fixture.h"

namespace fs = std::filesystem;

namespace {

// Both sides of the option comparison are sized by this count: the manifest's options with their
// live overrides, and the entries of the std::map. It has to stay above 57, because both
// benchmarks look up o57, and the override values 0 to 99 have to stay within the manifest's max
// of 1000.
constexpr int k_overrides = 100;
// 8 << 20 is 8,388,608 bytes, exactly 4,096 sectors of 2,048. Keep it a multiple of 2,048:
// BM_IsoReaderSectors divides the size by 2048 and would leave out a partial last sector.
constexpr uint32_t k_file_bytes = 8u << 20;

struct Scratch {
  fs::path root;
  // The error_code overload reports a failed removal instead of throwing, since an exception
  // leaving a destructor would end the process.
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

int accept_all(const char*, const char*) { return 1; }

// A package with 100 options on one feature, each overridden live; and an
// image with one 8 MiB file.
const Scratch& setup() {
  // The initialiser runs once, on the first call, so the benchmarks and their repetitions share
  // one package, one set of overrides and one image, and none of the building is timed when
  // setup() comes before the loop.
  static const Scratch s = [] {
    Scratch b;
    // The process id keeps two runs at the same time out of each other's folder.
    b.root = fs::temp_directory_path() / ("kelvane_bench_services_" + std::to_string(::getpid()));
    std::string t = "format_version = 10\nid = \"kx.bench\"\nversion = \"1.0.0\"\nname = \"B\"\n[[target]]\n"
                    "game_id = \"zephrun\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    // The default is 1 for each option, so reading "57" from o57 proves that the override was used
    // and not the default.
    for (int i = 0; i < k_overrides; ++i)
      t += "[[option]]\nfeature = \"f\"\nid = \"o" + std::to_string(i) +
           "\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 1000\ndefault = 1\n";
    t += "[[plugin]]\nfeature = \"f\"\nid = \"bench.live\"\n";
    fs::create_directories(b.root / "mods/installed/kx.bench/1.0.0");
    // The temporary stream is closed at the end of this statement, so the manifest is complete on
    // disk before mod_runtime_initialize runs.
    std::ofstream(b.root / "mods/installed/kx.bench/1.0.0/manifest.toml", std::ios::binary) << t;
    KelvaneV4::mod_runtime_set_manifest_cache({});
    std::string error;
    KelvaneV4::mod_runtime_initialize(b.root / "mods", "zephrun", 0x80010000u, {}, &error);
    KelvaneV4::RuntimeMods& m = KelvaneV4::mod_runtime_state();
    // The plan is filled by hand after initialisation. The plugin's id, package and feature repeat
    // the manifest's, and the same id is used to register the callback below.
    m.plan.ok = true;
    KelvaneV4::ModResolution::Plugin p;
    p.id = "bench.live";
    p.package = "kx.bench";
    p.feature = "f";
    m.plan.plugins = {p};
    psx_mod_register_option_changed_plugin("bench.live", accept_all);
    // Option oN gets the text N. The results are not looked at here; an override of o57 that did
    // not take shows in the strcmp of BM_ModOptionValueLive.
    for (int i = 0; i < k_overrides; ++i)
      psx_mod_set_option_live("kx.bench", "f", ("o" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    fixture::IsoLayout layout;
    layout.root = {{"DATA.BIN", fixture::pattern(k_file_bytes, 9)}};
    fixture::write_file(b.root / "disc.bin", fixture::to_raw_mode2(fixture::build_iso(layout), 0));
    m.source_disc = b.root / "disc.bin";
    return b;
  }();
  return s;
}

void BM_ModOptionValueLive(benchmark::State& state) {
  setup();
  char buf[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_mod_option_value("kx.bench", "f", "o57", buf, sizeof buf));
    // Makes the compiler treat buf as read on every pass, so the writes to it stay part of the
    // timed work.
    benchmark::ClobberMemory();
  }
  if (std::strcmp(buf, "57") != 0) state.SkipWithError("the override was not read");
  state.counters["reads"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModOptionValueLive)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_StdMapLookup(benchmark::State& state) {
  std::map<std::string, std::string> map;
  for (int i = 0; i < k_overrides; ++i)
    map[KelvaneV4::live_option_key("kx.bench", "f", "o" + std::to_string(i))] = std::to_string(i);
  // Built outside the loop, so only the find is timed here, while the option read is charged for
  // its key building and copy too.
  const std::string key = KelvaneV4::live_option_key("kx.bench", "f", "o57");
  for (auto _ : state) {
    auto it = map.find(key);
    benchmark::DoNotOptimize(it);
  }
  state.counters["reads"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StdMapLookup)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_ModReadDiscFile(benchmark::State& state) {
  setup();
  std::vector<uint8_t> out(k_file_bytes);
  uint32_t size = 0;
  for (auto _ : state)
    if (!psx_mod_read_disc_file("DATA.BIN", out.data(), k_file_bytes, &size)) {
      state.SkipWithError("the file was not read");
      break;
    }
  state.counters["bytes"] = benchmark::Counter(double(state.iterations()) * k_file_bytes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModReadDiscFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

void BM_IsoReaderSectors(benchmark::State& state) {
  setup();
  uint32_t lba = 0, size = 0;
  // The extent is looked up once, untimed; the path lookup therefore counts only against
  // BM_ModReadDiscFile.
  psx_mod_disc_file_extent("DATA.BIN", &lba, &size);
  std::vector<uint8_t> out(k_file_bytes);
  const std::string image = KelvaneV4::mod_runtime_state().source_disc.string();
  for (auto _ : state) {
    // A new reader is opened in each iteration, so the cost of opening the image is spread over
    // the 8 MiB on this side as well.
    PS1::ISOReader reader;
    bool ok = reader.Open(image);
    // Sector s lands at byte s * 2048 of the output, and the first failed read ends the loop
    // through ok.
    for (uint32_t s = 0; ok && s < size / 2048; ++s) ok = reader.ReadSector(lba + s, out.data() + size_t(s) * 2048);
    if (!ok) {
      state.SkipWithError("the image was not read");
      break;
    }
  }
  state.counters["bytes"] = benchmark::Counter(double(state.iterations()) * k_file_bytes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IsoReaderSectors)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// Runs during static initialisation; the sum only gives the calls a variable to initialise. The
// strings must match the registered names, suffixes included: changing Repetitions(3) or
// UseRealTime() above means changing them here. The trailing true marks a limit not to exceed (3
// lookups), and without it the number is a floor (0.8).
const int k_figures =
    bench_figure({"option read, 100 live overrides", "x one std::map lookup", "BM_ModOptionValueLive/repeats:3_median",
                  "BM_StdMapLookup/repeats:3_median", "std::map lookup", "reads", "BM_StdMapLookup/repeats:3_median", 3,
                  true}) +
    bench_figure({"disc file read, 8 MiB, patched", "x ISOReader's throughput",
                  "BM_ModReadDiscFile/repeats:3/real_time_median", "BM_IsoReaderSectors/repeats:3/real_time_median",
                  "ISOReader sectors", "bytes", "BM_IsoReaderSectors/repeats:3/real_time_median", 0.8});

}  // namespace
