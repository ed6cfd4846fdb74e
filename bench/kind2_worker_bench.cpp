// The kind-2 worker's costs beside the plain work underneath, in one run:
// preloading 200 PNGs of 512 x 512 on 4 threads beside decoding them one
// after another on one; writing a 256 x 256 dump (temporary file, exclusive
// create, publish) beside the program's plain PNG file writer on the same
// image; and what finalising one usage record costs the draw thread
// (naming and the hand-over; the worker converts the texels to RGBA) beside
// a memcpy of the image.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/bench_rounds.h"
#include "runtime/devices/psx_png.h"
#include "tests/textures/image_codecs.h"
#include "textures/kind2_texture_pack_internal.h"
#include "textures/texture_image.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPreloadImages = 200;

fs::path scratch(const char* what) {
  return fs::temp_directory_path() / ("kelvane-bench-" + std::string(what) + "-" + std::to_string(::getpid()));
}

// 200 replacements of 512 x 512, made once and removed at exit.
struct PreloadPack {
  fs::path root = scratch("preload");
  std::vector<std::string> files;
  PreloadPack() {
    fs::create_directories(root / "replacements");
    for (int i = 0; i < kPreloadImages; ++i) {
      codecs::Bytes png = codecs::png_encode(codecs::picture(512, 512, uint32_t(i)), 512, 512, {});
      Kind2TextureKey k{};
      k.format = KIND2_C16;
      k.hash = uint64_t(i + 1);
      k.source_width = k.source_height = 256;
      k.width = k.height = 256;
      const fs::path p = root / "replacements" / (kind2_stem(k) + ".png");
      std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
      files.push_back(p.string());
    }
  }
  ~PreloadPack() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const PreloadPack& preload_pack() {
  static const PreloadPack p;
  return p;
}

void BM_Kind2Preload200Threads4(benchmark::State& state) {
  const PreloadPack& p = preload_pack();
  for (auto _ : state) {
    Kind2TexturePack* pack = nullptr;
    if (!kind2_pack_create(p.root.c_str(), &pack, nullptr, 0)) state.SkipWithError("pack did not open");
    Kind2PreloadStats st;
    if (kind2_pack_preload(pack, 512ull << 20, 4, &st) != 1) state.SkipWithError("preload incomplete");
    kind2_pack_destroy(pack);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPreloadImages);
}

void BM_Decode200OneThread(benchmark::State& state) {
  const PreloadPack& p = preload_pack();
  for (auto _ : state) {
    for (const std::string& f : p.files) {
      std::vector<uint8_t> bytes;
      kind2_read_image_file(f, bytes);
      DecodedTextureImage image;
      std::string message;
      if (!texture_image_decode(bytes.data(), bytes.size(), 64u << 20, image, message))
        state.SkipWithError(message.c_str());
      benchmark::DoNotOptimize(image.pixels.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPreloadImages);
}

std::shared_ptr<Kind2Image> dump_image() {
  auto image = std::make_shared<Kind2Image>();
  image->width = image->height = 256;
  image->pixels = codecs::picture(256, 256, 3);
  return image;
}

void BM_Kind2DumpWrite256(benchmark::State& state) {
  const fs::path dir = scratch("dump");
  fs::create_directories(dir);
  const Kind2Dump job{(dir / "t.png").string(), dump_image(), {}};
  for (auto _ : state) {
    std::string error = kind2_write_dump(job);
    if (!error.empty()) state.SkipWithError(error.c_str());
    fs::remove(job.path);
  }
  fs::remove_all(dir);
  state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 256 * 4);
}

void BM_PngWriteChannels256(benchmark::State& state) {
  const fs::path dir = scratch("pngwrite");
  fs::create_directories(dir);
  const auto image = dump_image();
  const std::string path = (dir / "t.png").string();
  for (auto _ : state) {
    char err[256];
    if (!png_write_channels(path.c_str(), image->pixels.data(), 256, 256, 4, err, sizeof err)) state.SkipWithError(err);
    fs::remove(path);
  }
  fs::remove_all(dir);
  state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 256 * 4);
}

// One C16 upload of 256 x 256 with one usage record over all of it; only
// the draw thread's share is run: no worker takes the jobs, drop() throws
// them away.
struct FinalizeRecord {
  Kind2TexturePack pack;
  std::vector<uint16_t> vram = std::vector<uint16_t>(kKind2VramWords);
  Kind2Source* source = nullptr;
  explicit FinalizeRecord(const char* dir) {
    pack.config.dump_c16_textures = true;
    pack.dumps_dir = scratch(dir);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 13);
    kind2_pack_track_upload(&pack, 0, 0, 256, 256, vram.data(), vram.size());
    HdTextureDrawQuery q{};
    q.mode = 2;
    q.u_max = 255;
    q.v_max = 255;
    q.vram = vram.data();
    q.vram_words = vram.size();
    kind2_pack_dump_draw(&pack, &q, 0, nullptr, 0);
    source = pack.sources.front().get();
    pack.worker.thread = reinterpret_cast<PlatThread*>(&pack);
  }
  ~FinalizeRecord() { pack.worker.thread = nullptr; }
  void finalize() { kind2_finalize_source(pack, *source, true); }
  void drop() {
    pack.worker.dump_queue.clear();
    pack.worker.dump_bytes = 0;
    pack.dump_history->names.clear();
    pack.dump_history->order.clear();
  }
};

void BM_Kind2FinalizeRecord256(benchmark::State& state) {
  FinalizeRecord r("finalize");
  for (auto _ : state) {
    r.finalize();
    state.PauseTiming();
    r.drop();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 256 * 4);
}

void BM_MemcpyRecord256(benchmark::State& state) {
  std::vector<uint8_t> from(256 * 256 * 4, 7), to(256 * 256 * 4);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 256 * 4);
}

// The figure: the draw thread's share of a finalised record and a memcpy
// of its image taken in turn, round by round.
void BM_Kind2FinalizeRecordRounds(benchmark::State& state) {
  FinalizeRecord r("finalize_rounds");
  std::vector<uint8_t> from(256 * 256 * 4, 7), to(256 * 256 * 4);
  bench_rounds(
      state, 1, [&] { r.finalize(); },
      [&] {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
      },
      [&] { r.drop(); });
}
BENCHMARK(BM_Kind2FinalizeRecordRounds)->UseManualTime()->Iterations(15);

BENCHMARK(BM_Kind2Preload200Threads4)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Decode200OneThread)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Kind2DumpWrite256)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PngWriteChannels256)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Kind2FinalizeRecord256)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MemcpyRecord256)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Costs as multiples of the reference: preloading at most 0.4 of decoding
// on one thread (where 4 cores are free), a dump at most 1.2 times the plain
// writer, a finalised record at most 3 times a memcpy of its image.
const int k_figures =
    bench_figure({"kind-2 preload, 200 PNGs of 512 x 512, 4 threads", "x one-thread decode time",
                  "BM_Kind2Preload200Threads4/repeats:3_median", "BM_Decode200OneThread/repeats:3_median",
                  "decoding on one thread", "items_per_second", "BM_Decode200OneThread/repeats:3_median", 0.4,
                  true}) +
    bench_figure({"kind-2 dump write, 256 x 256", "x plain PNG writer time", "BM_Kind2DumpWrite256/repeats:5_median",
                  "BM_PngWriteChannels256/repeats:5_median", "png_write_channels", "bytes_per_second",
                  "BM_PngWriteChannels256/repeats:5_median", 1.2, true}) +
    bench_figure({"kind-2 record finalised on the draw thread, 256 x 256", "x memcpy time",
                  "BM_Kind2FinalizeRecordRounds/iterations:15/manual_time", nullptr, "memcpy of its image", "x_ref",
                  nullptr, 3.0, true});

}  // namespace
