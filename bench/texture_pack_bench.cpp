// Kind-2 packs and replacement images against the plain work underneath
// them, measured in the same run: opening a pack of 20,000 files (scan,
// sort, names, indexes) beside listing the same tree with a stat of every
// entry, and decoding a 1024 x 1024 RGBA PNG beside libpng decoding the
// same file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_figures.h"
#include "tests/textures/image_codecs.h"
#include "textures/kind2_texture_pack.h"
#include "textures/texture_image.h"

namespace fs = std::filesystem;

namespace {

// The 20,000 product is written out in two benchmark names and a figure label below, so changing
// either factor means renaming those too.
constexpr int kFolders = 20, kFilesPerFolder = 1000, kFiles = kFolders * kFilesPerFolder;

// The pack tree, made once and removed at exit.
struct PackTree {
  fs::path root;
  PackTree() {
    // The process id keeps runs that overlap from building in, or deleting, each other's tree.
    root = fs::temp_directory_path() / ("kelvane-bench-pack-" + std::to_string(::getpid()));
    for (int f = 0; f < kFolders; ++f) {
      fs::path dir = root / "replacements" / ("set" + std::to_string(f));
      fs::create_directories(dir);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        char name[96];
        // No two files share a number: 1000003 and 7919 have no common factor, so a repeat would
        // need folders 7919 apart, and there are 20. Folder 1, file 2 gives 1000003 + 15838 =
        // 1015841, printed as 00000000000F8021.
        std::snprintf(name, sizeof name, "texupload-C16-%016llX-64x64-0-0-64x64.png",
                      static_cast<unsigned long long>(f * 1000003ull + i * 7919ull));
        std::ofstream(dir / name) << 'x';
      }
    }
  }
  ~PackTree() {
    // With an error code remove_all reports failure instead of throwing, which would end the
    // program from inside a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const PackTree& tree() {
  // Built on the first call, so a run filtered to the PNG benchmarks never creates the files. Both
  // callers make that call before their timed loop.
  static const PackTree t;
  return t;
}

void BM_Kind2PackOpen20000(benchmark::State& state) {
  const std::string root = tree().root.string();
  for (auto _ : state) {
    Kind2TexturePack* pack = nullptr;
    char err[256];
    // Creating and destroying the pack are both timed, so the figure covers a full open and close.
    if (!kind2_pack_create(root.c_str(), &pack, err, sizeof err)) state.SkipWithError(err);
    kind2_pack_destroy(pack);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void BM_ListWithStat20000(benchmark::State& state) {
  const fs::path dir = tree().root / "replacements";
  for (auto _ : state) {
    size_t regular = 0;
    // The walk also visits the 20 set folders, which get a stat but add nothing to the count.
    // Passing the path to fs::status asks the file system again rather than using a type cached in
    // the entry.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
      regular += fs::status(e.path()).type() == fs::file_type::regular;
    if (regular != size_t(kFiles)) state.SkipWithError("the tree changed");
    benchmark::DoNotOptimize(regular);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

const codecs::Bytes& png_1024() {
  // Encoded once and shared, so both decoders work on identical bytes.
  static const codecs::Bytes file = codecs::png_encode(codecs::picture(1024, 1024, 7), 1024, 1024, {});
  return file;
}

void BM_TextureImageDecodePng1024(benchmark::State& state) {
  const codecs::Bytes& file = png_1024();
  for (auto _ : state) {
    DecodedTextureImage image;
    std::string message;
    if (!texture_image_decode(file.data(), file.size(), 64u << 20, image, message))
      state.SkipWithError(message.c_str());
    benchmark::DoNotOptimize(image.pixels.data());
  }
  // Counts decoded RGBA bytes, 4 MiB a pass, not the PNG's size. The libpng benchmark counts the
  // same, so the ratio of the two rates is a ratio of times.
  state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * 4);
}

void BM_LibpngDecodePng1024(benchmark::State& state) {
  const codecs::Bytes& file = png_1024();
  for (auto _ : state) {
    uint32_t w, h;
    codecs::Bytes px = codecs::png_decode(file, &w, &h);
    benchmark::DoNotOptimize(px.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * 4);
}

// The repetition count becomes part of the reported name, as in "/repeats:5_median", which the
// figures below look up; change both together.
BENCHMARK(BM_Kind2PackOpen20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListWithStat20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TextureImageDecodePng1024)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibpngDecodePng1024)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Speeds relative to the reference: at least 1/3 (opening at most 3 times a
// listing with stat) and 1/2.5 (decoding at most 2.5 times libpng).
const int k_figures =
    bench_figure({"kind-2 pack open, 20,000 files", "x listing speed", "BM_Kind2PackOpen20000/repeats:5_median",
                  "BM_ListWithStat20000/repeats:5_median", "listing with stat", "items_per_second",
                  "BM_ListWithStat20000/repeats:5_median", 1.0 / 3}) +
    bench_figure({"replacement PNG decode, 1024 x 1024", "x libpng speed",
                  "BM_TextureImageDecodePng1024/repeats:5_median", "BM_LibpngDecodePng1024/repeats:5_median",
                  "libpng", "bytes_per_second", "BM_LibpngDecodePng1024/repeats:5_median", 1 / 2.5});

}  // namespace
