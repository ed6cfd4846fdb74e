// The kind-2 worker with real files: decodes on request within the budget
// (eviction, pinning, handles that outlive both), preloading on several
// threads within a cap, the dump writer's file rules (never overwrite,
// never a half-written final file, temporary names taken), teardown with a
// queue still full, and the information text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_file.h"
#include "tests/scratch_dir.h"
#include "tests/textures/image_codecs.h"
#include "textures/kind2_texture_pack_internal.h"
#include "textures/texture_preload.h"

namespace {

using PackPtr = std::unique_ptr<Kind2TexturePack, void (*)(Kind2TexturePack*)>;

PackPtr open_pack(const fs::path& root) {
  Kind2TexturePack* p = nullptr;
  char err[256] = "";
  EXPECT_EQ(kind2_pack_create(root.c_str(), &p, err, sizeof err), 1) << err;
  return PackPtr(p, kind2_pack_destroy);
}

// A C16 texupload name of w x h texels whose hash is `n`.
std::string name_for(uint64_t n, uint32_t w, uint32_t h) {
  Kind2TextureKey k{};
  k.kind = KIND2_TEXUPLOAD;
  k.format = KIND2_C16;
  k.hash = n;
  k.source_width = uint16_t(std::min<uint32_t>(w, 1024));
  k.source_height = uint16_t(std::min<uint32_t>(h, 512));
  k.width = uint16_t(std::min<uint32_t>(w, 1024));
  k.height = uint16_t(std::min<uint32_t>(h, 512));
  return kind2_stem(k);
}

// A pack whose replacements are PNG pictures of the given sizes, in that
// entry order (names sort by their hash, which is the position).
struct ImagePack {
  ScratchDir dir;
  std::vector<codecs::Bytes> pixels;
  PackPtr pack{nullptr, kind2_pack_destroy};

  explicit ImagePack(const std::vector<std::pair<uint32_t, uint32_t>>& sizes, const std::string& config = "") {
    for (size_t i = 0; i < sizes.size(); ++i) {
      auto [w, h] = sizes[i];
      pixels.push_back(codecs::picture(w, h, uint32_t(i)));
      codecs::Bytes file = codecs::png_encode(pixels.back(), w, h, codecs::PngForm{});
      dir.write("replacements/" + name_for(i + 1, 64, 64) + ".png", std::string(file.begin(), file.end()));
    }
    if (!config.empty()) dir.write("config.yaml", config);
    pack = open_pack(dir.root());
  }
  Kind2TexturePack* p() { return pack.get(); }
};

// Asks until the worker settles the entry (bounded).
int settle(Kind2TexturePack* pack, uint64_t entry) {
  for (int i = 0; i < 5000; ++i) {
    int r = kind2_pack_request_decode(pack, entry);
    if (r != 0) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

std::vector<uint8_t> acquired(Kind2TexturePack* pack, uint64_t entry) {
  Kind2TexturePixels px;
  if (kind2_pack_acquire_decoded(pack, entry, &px) != 1) return {};
  std::vector<uint8_t> out(px.pixels, px.pixels + size_t(px.stride) * px.height);
  kind2_pixels_release(&px);
  return out;
}

TEST(Kind2Decode, RequestsThatAreRefused) {
  ImagePack ip({{8, 8}});
  // A second file with the first one's name makes that entry ambiguous.
  ip.dir.write("replacements/sub/" + name_for(1, 64, 64) + ".png", "x");
  PackPtr pack = open_pack(ip.dir.root());
  EXPECT_EQ(kind2_pack_request_decode(nullptr, 1), -1);
  EXPECT_EQ(kind2_pack_request_decode(pack.get(), 0), -1);
  EXPECT_EQ(kind2_pack_request_decode(pack.get(), pack->entries.size() + 1), -1);
  ASSERT_EQ(pack->entries[0].ambiguous, 1);
  EXPECT_EQ(kind2_pack_request_decode(pack.get(), 1), -1);

  kind2_pack_set_decode_budget(ip.p(), 0);
  EXPECT_EQ(kind2_pack_request_decode(ip.p(), 1), -1);
  EXPECT_EQ(ip.p()->worker.thread, nullptr) << "a refused request starts no worker";
}

TEST(Kind2Decode, DecodesOnTheWorkerAndHandsOutPixels) {
  ImagePack ip({{16, 8}, {4, 4}});
  Kind2TexturePixels px;
  EXPECT_EQ(kind2_pack_acquire_decoded(ip.p(), 1, &px), 0) << "never requested";
  EXPECT_EQ(kind2_pack_request_decode(ip.p(), 1), 0);
  EXPECT_EQ(settle(ip.p(), 1), 1);
  ASSERT_EQ(kind2_pack_acquire_decoded(ip.p(), 1, &px), 1);
  EXPECT_EQ(px.width, 16u);
  EXPECT_EQ(px.height, 8u);
  EXPECT_EQ(px.stride, 64u);
  EXPECT_EQ(std::vector<uint8_t>(px.pixels, px.pixels + 16 * 8 * 4), ip.pixels[0]);

  // The handle outlives eviction and the pack itself.
  kind2_pack_set_decode_budget(ip.p(), 0);
  Kind2TexturePixels other;
  EXPECT_EQ(kind2_pack_acquire_decoded(ip.p(), 1, &other), 0) << "gone from the cache";
  EXPECT_EQ(other.owner, nullptr);
  EXPECT_EQ(kind2_pack_request_decode(ip.p(), 1), -1) << "a budget of 0 refuses new requests";
  EXPECT_EQ(std::vector<uint8_t>(px.pixels, px.pixels + 16 * 8 * 4), ip.pixels[0]);
  kind2_pixels_release(&px);
  kind2_pack_set_decode_budget(ip.p(), 1 << 20);
  EXPECT_EQ(settle(ip.p(), 1), 1);
  ASSERT_EQ(kind2_pack_acquire_decoded(ip.p(), 1, &px), 1);
  ip.pack.reset();
  EXPECT_EQ(std::vector<uint8_t>(px.pixels, px.pixels + 16 * 8 * 4), ip.pixels[0]);
  kind2_pixels_release(&px);
  EXPECT_EQ(px.owner, nullptr);
  kind2_pixels_release(nullptr);
}

TEST(Kind2Decode, FilesThatDecodeToNothingFail) {
  ImagePack ip({{4, 4}, {4, 4}});
  fs::resize_file(ip.p()->entries[0].path, 0);
  // 65 MiB: past what a replacement file may hold.
  fs::resize_file(ip.p()->entries[1].path, 65ull << 20);
  for (uint64_t e : {1, 2}) {
    EXPECT_EQ(settle(ip.p(), e), -1) << e;
    Kind2TexturePixels px;
    EXPECT_EQ(kind2_pack_acquire_decoded(ip.p(), e, &px), -1);
  }
}

TEST(Kind2Decode, TheBudgetEvictsTheLeastRecentlyUsedAndNeverAPinnedImage) {
  // 512 x 1024 RGBA is 2 MiB.
  ImagePack ip({{512, 1024}, {512, 1024}, {512, 1024}, {512, 1024}});
  // Entry 4 preloaded: pinned, outside the budget.
  ip.p()->entries[0].ambiguous = ip.p()->entries[1].ambiguous = ip.p()->entries[2].ambiguous = 1;
  Kind2PreloadStats st;
  EXPECT_EQ(kind2_pack_preload(ip.p(), 64ull << 20, 1, &st), 1);
  EXPECT_EQ(st.preloaded, 1u);
  ip.p()->entries[0].ambiguous = ip.p()->entries[1].ambiguous = ip.p()->entries[2].ambiguous = 0;

  kind2_pack_set_decode_budget(ip.p(), 4ull << 20);
  ASSERT_EQ(settle(ip.p(), 1), 1);
  ASSERT_EQ(settle(ip.p(), 2), 1);
  EXPECT_FALSE(acquired(ip.p(), 1).empty());  // 1 is now the more recent
  ASSERT_EQ(settle(ip.p(), 3), 1);
  Kind2TexturePackInfo info;
  kind2_pack_get_info(ip.p(), &info);
  EXPECT_EQ(info.evictions, 1u);
  EXPECT_EQ(info.decoded_bytes, 4ull << 20);
  Kind2TexturePixels px;
  EXPECT_EQ(kind2_pack_acquire_decoded(ip.p(), 2, &px), 0) << "entry 2 was the least recently used";
  EXPECT_FALSE(acquired(ip.p(), 1).empty());
  EXPECT_FALSE(acquired(ip.p(), 4).empty());

  // Lowering the budget to 0 leaves only the pinned image.
  kind2_pack_set_decode_budget(ip.p(), 0);
  EXPECT_TRUE(acquired(ip.p(), 1).empty());
  EXPECT_TRUE(acquired(ip.p(), 3).empty());
  EXPECT_EQ(acquired(ip.p(), 4), ip.pixels[3]);
  kind2_pack_get_info(ip.p(), &info);
  EXPECT_EQ(info.decoded_bytes, 0u);

  // A budget that only a pinned image could make room in: the new one fails.
  kind2_pack_set_decode_budget(ip.p(), 1ull << 20);
  EXPECT_EQ(settle(ip.p(), 2), -1);
}

TEST(Kind2Decode, FullQueuesQueueNothing) {
  ImagePack ip({{4, 4}, {4, 4}});
  Kind2Worker& w = ip.p()->worker;
  // Filled by hand before any worker runs, so nothing drains them.
  for (uint64_t k = 100; k < 100 + kKind2DecodeWaiting; ++k) {
    w.decodes[k] = Kind2Decode{};
    w.decode_queue.push_back(k);
  }
  EXPECT_EQ(kind2_pack_request_decode(ip.p(), 1), 0);
  EXPECT_EQ(w.decodes.count(1), 0u);
  EXPECT_EQ(w.thread, nullptr);

  // 512 unsettled unpinned entries and a short queue: still nothing queued.
  w.decode_queue.clear();
  for (uint64_t k = 1000; w.decodes.size() < kKind2UnpinnedDecodes; ++k) w.decodes[k] = Kind2Decode{};
  EXPECT_EQ(kind2_pack_request_decode(ip.p(), 1), 0);
  EXPECT_EQ(w.decodes.count(1), 0u);
  // One of them settled (failed): it makes the room.
  w.decodes[1000].state = KIND2_DECODE_FAILED;
  EXPECT_EQ(kind2_pack_request_decode(ip.p(), 1), 0);
  EXPECT_EQ(w.decodes.count(1000), 0u);
  EXPECT_EQ(w.decodes.count(1), 1u);
  std::lock_guard<std::mutex> held(w.lock);
  w.decodes.clear();  // the worker finds entry 1 gone and drops the job
  w.decode_queue.clear();
}

TEST(Kind2Preload, ThreadCountRule) {
  struct Case {
    size_t count;
    unsigned threads, hardware, extra;
  } cases[] = {
      {3, 4, 8, 2}, {10, 4, 8, 3}, {10, 0, 8, 0}, {10, 4, 0, 0}, {10, 4, 1, 0}, {10, 1, 8, 0}, {1, 4, 8, 0},
      {0, 4, 8, 0}, {10, 8, 3, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(psx_texpreload::extra_threads(c.count, c.threads, c.hardware), c.extra)
        << c.count << " items, " << c.threads << " threads, " << c.hardware << " hardware";
  // Every index once, errors counted, threads joined.
  std::vector<std::atomic<int>> seen(100);
  auto r = psx_texpreload::run(seen.size(), 4, 4, [&](size_t i) {
    seen[i].fetch_add(1);
    if (i % 10 == 0) throw std::runtime_error("one bad image");
  });
  EXPECT_EQ(r.errors, 10u);
  EXPECT_EQ(r.extra_threads, 3u);
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);
}

TEST(Kind2Preload, CapCandidatesAndQueuedEntries) {
  // 16 x 16 is 1 KiB; 64 x 64 is 16 KiB.
  ImagePack ip({{16, 16}, {64, 64}, {16, 16}, {16, 16}});
  ip.p()->entries[3].ambiguous = 1;  // a duplicate is no candidate
  fs::resize_file(ip.p()->entries[2].path, 10);  // a damaged file
  // Entry 1 queued for decoding: left alone, counted as failed.
  ip.p()->worker.decodes[1] = Kind2Decode{};
  Kind2PreloadStats st;
  EXPECT_EQ(kind2_pack_preload(ip.p(), 8 << 10, 4, &st), 0);
  EXPECT_EQ(st.candidates, 3u);
  EXPECT_EQ(st.preloaded, 0u);
  EXPECT_EQ(st.over_cap, 1u);
  EXPECT_EQ(st.failed, 2u);
  EXPECT_EQ(st.bytes, 0u);
  EXPECT_EQ(ip.p()->worker.decodes[1].state, KIND2_DECODE_QUEUED);
  EXPECT_FALSE(ip.p()->worker.decodes[1].pinned);

  ip.p()->worker.decodes.clear();
  EXPECT_EQ(kind2_pack_preload(ip.p(), 64 << 20, 4, &st), 0);
  EXPECT_EQ(st.preloaded, 2u);
  EXPECT_EQ(st.bytes, (16u * 16 + 64 * 64) * 4);
  EXPECT_EQ(ip.p()->worker.pinned, 2u);
  EXPECT_EQ(acquired(ip.p(), 2), ip.pixels[1]);
  Kind2TexturePackInfo info;
  kind2_pack_get_info(ip.p(), &info);
  EXPECT_EQ(info.decoded_images, 2u);
  EXPECT_EQ(info.decoded_bytes, 0u) << "pinned images are outside the budget";
  EXPECT_EQ(kind2_pack_preload(nullptr, 1, 1, &st), -1);

  // One thread on a machine that reports none: the caller alone does it.
  kind2_preload_set_hardware_threads(0);
  ImagePack again({{16, 16}, {16, 16}});
  EXPECT_EQ(kind2_pack_preload(again.p(), 64 << 20, 4, &st), 1);
  kind2_preload_set_hardware_threads(~0u);
  EXPECT_EQ(st.preloaded, 2u);
}

// ---- the dump writer --------------------------------------------------------

Kind2Dump job_for(const fs::path& path, uint32_t w, uint32_t h, uint32_t seed = 1) {
  auto image = std::make_shared<Kind2Image>();
  image->width = w;
  image->height = h;
  image->pixels = codecs::picture(w, h, seed);
  return {path.string(), image, {}};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Kind2DumpWriter, WritesAPngThatLibpngReads) {
  ScratchDir dir;
  Kind2Dump job = job_for(dir.root() / "a/b/t.png", 200, 100);
  EXPECT_EQ(kind2_write_dump(job), "");
  std::ifstream in(job.path, std::ios::binary);
  codecs::Bytes file((std::istreambuf_iterator<char>(in)), {});
  uint32_t w = 0, h = 0;
  EXPECT_EQ(codecs::png_decode(file, &w, &h), job.image->pixels);
  EXPECT_EQ(w, 200u);
  EXPECT_EQ(h, 100u);
  // One IDAT of stored blocks: 78 01, then 65,535 and 14,565 bytes.
  const uint8_t* idat = file.data() + 8 + 25 + 8;
  EXPECT_EQ(idat[0], 0x78);
  EXPECT_EQ(idat[1], 0x01);
  EXPECT_EQ(idat[2], 0);
  EXPECT_EQ(idat[3] | idat[4] << 8, 65535);
  const uint8_t* second = idat + 2 + 5 + 65535;
  EXPECT_EQ(second[0], 1);
  EXPECT_EQ(second[1] | second[2] << 8, 14565);
  EXPECT_EQ(names_in(dir.root() / "a/b"), std::vector<std::string>{"t.png"});
}

TEST(Kind2DumpWriter, NeverReplacesAFileAndStepsOverTakenTemporaries) {
  ScratchDir dir;
  const fs::path target = dir.root() / "t.png";
  dir.write("t.png", "keep");
  EXPECT_EQ(kind2_write_dump(job_for(target, 4, 4)), "");
  std::ifstream in(target);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
  EXPECT_EQ(names_in(dir.root()), std::vector<std::string>{"t.png"}) << "no temporary file made";

  // Another writer's temporaries with the next two names: the dump takes
  // the third and leaves theirs alone.
  const fs::path fresh = dir.root() / "u.png";
  const std::string first = kind2_dump_next_temporary(fresh.string());
  dir.write(fs::path(first).filename(), "theirs");
  const std::string next = first.substr(0, first.rfind('-') + 1) + std::to_string(std::stoull(first.substr(first.rfind('-') + 1)) + 1);
  dir.write(fs::path(next).filename(), "theirs");
  EXPECT_EQ(kind2_write_dump(job_for(fresh, 4, 4)), "");
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(names_in(dir.root()).size(), 4u);
  EXPECT_NE(first.find(".partial-" + std::to_string(getpid()) + "-"), std::string::npos);
}

TEST(Kind2DumpWriter, FailuresLeaveNoFileUnderTheFinalName) {
  ScratchDir dir;
  struct Case {
    PlatFileFault fault;
    const char* text;
  } cases[] = {
      {PLAT_FAULT_CREATE, "cannot create temporary texture dump PNG"},
      {PLAT_FAULT_WRITE, "cannot write texture dump PNG"},
  };
  for (const Case& c : cases) {
    plat_file_inject_fault(c.fault);
    EXPECT_EQ(kind2_write_dump(job_for(dir.root() / "t.png", 4, 4)), c.text);
    plat_file_inject_fault(PLAT_FAULT_NONE);
    EXPECT_TRUE(names_in(dir.root()).empty()) << c.text;
  }
  // The folder cannot be made: a file stands where it would go.
  dir.write("file", "x");
  EXPECT_EQ(kind2_write_dump(job_for(dir.root() / "file/sub/t.png", 4, 4)),
            "cannot create texture dump directory: Not a directory");
}

TEST(Kind2Teardown, DestroyingWritesEveryQueuedDumpAndDropsDecodes) {
  ImagePack ip({{4, 4}});
  Kind2Worker& w = ip.p()->worker;
  {
    std::lock_guard<std::mutex> held(w.lock);
    for (int i = 0; i < 20; ++i) {
      w.dump_queue.push_back(job_for(ip.dir.root() / "dumps" / ("d" + std::to_string(i) + ".png"), 64, 64, i));
      w.dump_bytes += 64 * 64 * 4;
    }
    w.decodes[1] = Kind2Decode{};
    w.decodes[1].path = ip.p()->entries[0].path;
    w.decode_queue.push_back(1);
    std::string message;
    ASSERT_TRUE(kind2_worker_start(*ip.p(), message)) << message;
  }
  // The destructor alone (no flush first): the worker drains the dumps.
  delete ip.pack.release();
  EXPECT_EQ(names_in(ip.dir.root() / "dumps").size(), 20u);
  for (const std::string& n : names_in(ip.dir.root() / "dumps")) EXPECT_EQ(n.find(".partial-"), std::string::npos);

  // A pack whose worker never started frees everything without a join.
  ImagePack idle({{4, 4}});
  EXPECT_EQ(idle.p()->worker.thread, nullptr);
  idle.pack.reset();
}

TEST(Kind2Info, DiagnosticsJoinNotesAndErrors) {
  ScratchDir dir;
  dir.write("replacements/texupload-bad.png", "x");
  dir.write("replacements/texpage-bad.png", "x");
  dir.write("config.yaml", "ReplacementScaleLinearFilter: true\nDumpC16Textures: true\n");
  PackPtr pack = open_pack(dir.root());
  {
    std::lock_guard<std::mutex> held(pack->worker.lock);
    pack->worker.last_error = "cannot write texture dump PNG";
  }
  Kind2TexturePackInfo info;
  kind2_pack_get_info(pack.get(), &info);
  EXPECT_STREQ(info.diagnostics,
               "invalid or unsupported replacement filename; invalid or unsupported replacement filename; "
               "cannot write texture dump PNG");
  EXPECT_EQ(info.notes, 2u);
  EXPECT_EQ(std::string(info.root), dir.root().string());
  kind2_pack_get_info(nullptr, &info);
  EXPECT_EQ(info.root, nullptr);
  EXPECT_EQ(info.entries, 0u);
  kind2_pack_get_info(pack.get(), nullptr);

  EXPECT_EQ(kind2_pack_linear_filter(pack.get()), 1);
  EXPECT_EQ(kind2_pack_linear_filter(nullptr), 0);
  Kind2TextureConfig cfg;
  kind2_pack_get_config(pack.get(), &cfg);
  EXPECT_TRUE(cfg.dump_c16_textures);
  EXPECT_EQ(cfg.dump_texture_width_threshold, 16);
  kind2_pack_get_config(nullptr, &cfg);
  EXPECT_FALSE(cfg.dump_c16_textures);
  EXPECT_EQ(cfg.dump_texture_width_threshold, 0);
  {
    std::lock_guard<std::mutex> held(pack->worker.lock);
    pack->worker.last_error.clear();
  }
}

}  // namespace
