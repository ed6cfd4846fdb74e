// Mod archives and the launcher's mod listing. Our DEFLATE decoder reads one
// bit at a time by design; beside zlib's inflate on the same raw streams
// (text-like and sparse binary, levels 1 to 9) it should keep at least
// 0.15x of zlib's speed. The launcher's refresh of 50 installed packages
// with 200 features through the mod runtime's provider should take at most
// a tenth of a 60 Hz frame; beside it the provider's feature listing alone.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_figures.h"
#include "launcher/kxl_mods.h"
#include "launcher/launcher_neighbours.h"
#include "mods/mod_inflate.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

namespace {

// One compressed input of the inflate benchmarks. size is the length before compression, which
// both decoders are given or checked against.
struct Stream {
  std::vector<uint8_t> packed;
  size_t size = 0;
};

std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& in, int level) {
  z_stream z = {};
  // Negative window bits select raw DFLATE data with a 32 KiB window and no zlib header or
  // checksum; the inflate side has to use -15 as well.
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case output size, so the single Z_FINISH call below can complete
  // without a loop that grows the buffer. The vector is then cut to the bytes really written.
  std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())) + 16);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// 1 MiB of manifest-like text and 1 MiB of mostly-zero binary with sparse
// words, each at levels 1 to 9.
const std::vector<Stream>& streams() {
  // Built on the first call and kept, so both decoders work on the very same 18 streams: two
  // inputs at nine levels each.
  static const std::vector<Stream> all = [] {
    std::vector<uint8_t> text, sparse(1u << 20, 0);
    static const char* words[] = {"[[patch]]\n", "feature = \"f\"\n", "address = 0x8001", "0000\n", "lap ", "boost "};
    // State of a xorshift generator. The fixed seed makes the inputs equal in every run, and it
    // must not be zero, because xorshift would then yield zeros for ever.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    while (text.size() < (1u << 20)) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const char* w = words[x % 6];
      text.insert(text.end(), w, w + std::char_traits<char>::length(w));
    }
    // The last piece may run past the end, so the text is cut to exactly 1 MiB. The zlib
    // benchmark's output buffer relies on no input being larger.
    text.resize(1u << 20);
    // A step of 61 touches 17,190 of the 1,048,576 bytes, about 1.6 percent; the rest stay zero
    // and give long matches.
    for (size_t i = 0; i < sparse.size(); i += 61) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      sparse[i] = uint8_t(x);
    }
    std::vector<Stream> s;
    for (const auto* in : {&text, &sparse})
      for (int level = 1; level <= 9; ++level) s.push_back({raw_deflate(*in, level), in->size()});
    return s;
  }();
  return all;
}

// Counts bytes after decompression: 18 streams of 1 MiB make 18,874,368 for one pass. Both
// benchmarks use it, so their rates can be divided directly.
double total_bytes() {
  double n = 0;
  for (const Stream& s : streams()) n += double(s.size);
  return n;
}

void BM_InflateOurs(benchmark::State& state) {
  // Lives outside the loop, so the same vector is handed to the decoder for every stream.
  std::vector<uint8_t> out;
  for (auto _ : state)
    for (const Stream& s : streams()) {
      if (!KelvaneV4::inflate_deflate(s.packed.data(), s.packed.size(), s.size, out)) state.SkipWithError("inflate");
      benchmark::DoNotOptimize(out.data());
    }
  state.counters["bytes_per_s"] =
      benchmark::Counter(total_bytes() * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InflateOurs)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_InflateZlib(benchmark::State& state) {
  std::vector<uint8_t> out(1u << 20);
  for (auto _ : state)
    for (const Stream& s : streams()) {
      // The state is set up and torn down for each stream inside the timed loop, so zlib's figure
      // includes that cost.
      z_stream z = {};
      inflateInit2(&z, -15);
      z.next_in = const_cast<uint8_t*>(s.packed.data());
      z.avail_in = uInt(s.packed.size());
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      // With Z_FINISH the whole stream must decode in one call. Anything but Z_STREAM_END and the
      // full length stops the benchmark with an error, so a partial decode is never timed as a
      // whole one.
      if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != s.size) state.SkipWithError("zlib");
      inflateEnd(&z);
      benchmark::DoNotOptimize(out.data());
    }
  state.counters["bytes_per_s"] =
      benchmark::Counter(total_bytes() * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// 50 packages of 4 features with 2 options each, in a mods root of the
// bench's own, removed at exit.
struct Catalogue {
  fs::path root;
  Catalogue() {
    // The process id keeps two bench processes apart. Within one process, both catalogues below
    // share this folder, and the second simply writes the same manifests again.
    root = fs::temp_directory_path() / ("kelvane_bench_mods_" + std::to_string(::getpid()));
    for (int p = 0; p < 50; ++p) {
      const std::string id = "kx.pkg" + std::to_string(p);
      std::string t = "format_version = 10\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"Package " +
                      std::to_string(p) + "\"\nauthor = \"bench\"\n[[target]]\ngame_id = \"zephrun\"\n";
      for (int f = 0; f < 4; ++f) {
        // Feature ids repeat from package to package; only the package id tells them apart. Just
        // f0 is on by default, so 50 of the 200 features start enabled.
        const std::string fid = "f" + std::to_string(f);
        t += "[[feature]]\nid = \"" + fid + "\"\nname = \"Feature " + fid + "\"\ndefault_enabled = " +
             (f == 0 ? "true" : "false") + "\n";
        t += "[[option]]\nfeature = \"" + fid + "\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n";
        t += "[[option]]\nfeature = \"" + fid + "\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
             "default = 1\n";
      }
      fs::create_directories(root / "installed" / id / "1.0.0");
      // The temporary stream closes at the end of this statement, so each manifest is complete on
      // disk before the runtime is initialised below.
      std::ofstream(root / "installed" / id / "1.0.0" / "manifest.toml") << t;
    }
    std::string error;
    KelvaneV4::mod_runtime_set_manifest_cache({});
    KelvaneV4::mod_runtime_initialize(root, "zephrun", 0x80010000u, {}, &error, root / "bundled");
  }
  ~Catalogue() {
    // The error_code form does not throw, which matters in a destructor, and the folder may
    // already have been removed by the other catalogue.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Runs per sixtieth of a second: a refresh that takes a tenth of a frame, about 1.67 ms, counts as
// 10.
void per_frame(benchmark::State& state) {
  state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}

void BM_LauncherModRefresh(benchmark::State& state) {
  // Static, so the repetitions share one set of files. It comes before the provider is fetched
  // because its constructor initialises the mod runtime.
  static Catalogue catalogue;
  kxl::ModCatalog c;
  c.provider = KelvaneV4::mod_runtime_launcher_provider();
  for (auto _ : state) {
    c.refresh(true);
    benchmark::DoNotOptimize(c.features.data());
  }
  // 50 packages with 4 features each. A failed set-up or a rejected manifest shows up here as a
  // different count, rather than as a quick refresh of a short list.
  if (c.features.size() != 200) state.SkipWithError("the catalogue did not list 200 features");
  per_frame(state);
}
BENCHMARK(BM_LauncherModRefresh)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_ProviderFeatureListing(benchmark::State& state) {
  static Catalogue catalogue;
  VantroCModProvider* p = KelvaneV4::mod_runtime_launcher_provider();
  VantroCModFeature f;
  for (auto _ : state)
    for (int i = 0, n = p->feature_count(nullptr); i < n; ++i) {
      p->feature_get(nullptr, i, &f);
      benchmark::DoNotOptimize(f.enabled);
    }
  per_frame(state);
}
BENCHMARK(BM_ProviderFeatureListing)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The calls are made for their effect during static initialisation; nothing reads the stored
// values. The "repeats:3" in the names follows the Repetitions(3) of the registrations above.
const int k_figures[] = {
    bench_figure({"mod inflate, text and sparse, 1-9", "x zlib", "BM_InflateOurs/repeats:3_median",
                  "BM_InflateZlib/repeats:3_median", "zlib", "bytes_per_s", "BM_InflateZlib/repeats:3_median", 0.15}),
    bench_figure({"launcher mod refresh, 50 pkgs 200 feats", "of a 60 Hz frame",
                  "BM_LauncherModRefresh/repeats:3_median", "BM_ProviderFeatureListing/repeats:3_median", "feature listing", "per_frame", nullptr, 0.1, true}),
};

}  // namespace
