// The kind-1 decode cache with real files: requests served by the worker,
// the size limits, the queue bound, the budget and its eviction, handles
// that outlive both eviction and the pack, and the preload's threads and
// cap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/scratch_dir.h"
#include "tests/textures/image_codecs.h"
#include "textures/hd_texture_pack_internal.h"
#include "textures/texture_image.h"

namespace {

using PackPtr = std::unique_ptr<HdTexturePack, void (*)(HdTexturePack*)>;

// The temporary stream closes at the end of the statement, so the file is complete before a caller
// opens a pack over the folder.
void write_bytes(const fs::path& p, const codecs::Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

void write_png(const fs::path& p, uint32_t w, uint32_t h, uint32_t seed = 0) {
  codecs::PngForm form;
  form.compression = 1;
  write_bytes(p, codecs::png_encode(codecs::picture(w, h, seed), w, h, form));
}

PackPtr open_pack(const fs::path& root) {
  HdTexturePack* p = nullptr;
  char err[256] = "";
  EXPECT_EQ(hd_texture_pack_create(root.c_str(), &p, err, sizeof err), 1) << err;
  return PackPtr(p, hd_texture_pack_destroy);
}

// Asks until the worker settles the key (bounded).
int settle(HdTexturePack* pack, uint32_t texture, uint32_t palette) {
  for (int i = 0; i < 20000; ++i) {
    const int r = hd_texture_pack_request_decode(pack, texture, palette);
    if (r != 0) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // After 20,000 tries 1 ms apart, at least 20 seconds, the answer is 0. That is neither of the
  // settled ones, 1 for ready and -1 for failed, so a stuck worker fails the caller's check
  // instead of hanging the run.
  return 0;
}

TEST(HdDecode, RequestThenReady) {
  ScratchDir d;
  write_png(d.root() / "1-0.png", 20, 12, 4);
  PackPtr pack = open_pack(d.root());
  EXPECT_FALSE(pack->decode.worker_started);
  HdTexturePixels px{};
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 0, &px), 0);
  EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 0), 0);
  EXPECT_TRUE(pack->decode.worker_started);
  // The worker races with this call and may have finished the image already, so both answers are
  // right.
  const int again = hd_texture_pack_request_decode(pack.get(), 1, 0);
  EXPECT_TRUE(again == 0 || again == 1);
  ASSERT_EQ(settle(pack.get(), 1, 0), 1);
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 0, &px), 1);
  EXPECT_EQ(px.width, 20u);
  EXPECT_EQ(px.height, 12u);
  EXPECT_EQ(px.stride, 80u);
  EXPECT_EQ(std::memcmp(px.pixels, codecs::picture(20, 12, 4).data(), 20 * 12 * 4), 0);
  hd_texture_pixels_release(&px);
  EXPECT_EQ(px.owner, nullptr);
  hd_texture_pixels_release(&px);  // twice is harmless
  hd_texture_pixels_release(nullptr);

  EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 9, 9), -1);  // no entry
  EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 0), -1);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 0, nullptr), -1);
}

TEST(HdDecode, FailuresAndSizeLimits) {
  ScratchDir d;
  write_png(d.root() / "1-0.png", 4096, 4096);
  write_bytes(d.root() / "2-0.png", codecs::png_header(4097, 4096));
  d.write("3-0.png", "not an image");
  d.write("4-0.png", "");
  // A header claiming 30,000 x 30,000 padded past 1 KB.
  codecs::Bytes huge = codecs::png_header(30000, 30000);
  huge.resize(2048, 0);
  write_bytes(d.root() / "5-0.png", huge);
  d.write("6-0.png", "x");
  d.write("6-00.png", "x");  // same key: ambiguous
  PackPtr pack = open_pack(d.root());
  // Clearing the statistics here, and reading them before key 1 is decoded, limits them to the
  // four failures; key 1 alone needs 64 MiB and would break the 1 MiB bound.
  texture_image_alloc_reset(0);
  for (uint32_t t : {2u, 3u, 4u, 5u}) EXPECT_EQ(settle(pack.get(), t, 0), -1) << t;
  // The 30,000 x 30,000 header claims 3.6 GB of pixels, so its refusal has to come before any
  // buffer of that size is allocated.
  EXPECT_LT(texture_image_alloc_stats().largest, 1u << 20);
  EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 6, 0), -1);
  HdTexturePixels px{};
  // A failed decode is remembered: acquire answers -1 here, where a key not yet requested gave 0
  // in the test above.
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 3, 0, &px), -1);
  // Exactly 64 MiB of pixels fits the default budget.
  ASSERT_EQ(settle(pack.get(), 1, 0), 1);
  EXPECT_EQ(pack->decode.used, 64ull << 20);

  HdTexturePreloadStats s{};
  PackPtr fresh = open_pack(d.root());
  // The four bad files make the result 0 rather than 1. Key 6 is ambiguous and not a candidate,
  // which leaves 5.
  EXPECT_EQ(hd_texture_pack_preload(fresh.get(), 1ull << 30, 2, &s), 0);
  EXPECT_EQ(s.candidates, 5u);
  EXPECT_EQ(s.preloaded, 1u);
  EXPECT_EQ(s.failed, 4u);
  EXPECT_EQ(s.bytes, 64ull << 20);
  EXPECT_EQ(fresh->decode.used, 0u);  // pinned images are not budgeted
}

TEST(HdDecode, QueueBound) {
  ScratchDir d;
  // Names are read as hexadecimal: the file "33-0.png" is key 0x33, which is 51 and so not among
  // the keys 1 to 32 queued below.
  for (int i = 1; i <= 33; ++i) d.write(std::to_string(i) + "-0.png", "x");
  PackPtr pack = open_pack(d.root());
  {
    // 32 keys waiting for a worker that does not take them.
    std::lock_guard<std::mutex> guard(pack->decode.lock);
    // With the flag set, the request below takes the worker as running, and nothing drains the
    // queue.
    pack->decode.worker_started = true;
    for (uint64_t i = 1; i <= 32; ++i) {
      pack->decode.items[hd_entry_key(uint32_t(i), 0)].image_path = "-";
      pack->decode.queue.push_back(hd_entry_key(uint32_t(i), 0));
    }
  }
  // A full queue answers 0, the same as a pending decode, but records no item, so the caller can
  // simply ask again later.
  EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 0x33, 0), 0);
  EXPECT_EQ(pack->decode.items.count(hd_entry_key(0x33, 0)), 0u);
  EXPECT_EQ(pack->decode.queue.size(), 32u);
}

TEST(HdDecode, BudgetEvictionAndHandlesOutliveCacheAndPack) {
  ScratchDir d;
  for (uint32_t i = 1; i <= 3; ++i) write_png(d.root() / (std::to_string(i) + "-0.png"), 16, 16, i);
  write_png(d.root() / "a-0.png", 8, 8, 10);
  PackPtr pack = open_pack(d.root());
  // Preload only the small one by giving it the cap alone.
  hd_texture_pack_set_decode_budget(pack.get(), 2 * 16 * 16 * 4);
  ASSERT_EQ(settle(pack.get(), 1, 0), 1);
  ASSERT_EQ(settle(pack.get(), 2, 0), 1);
  HdTexturePixels first{};
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 0, &first), 1);  // 1 is now the newer use
  ASSERT_EQ(settle(pack.get(), 3, 0), 1);  // evicts 2, the least recently used
  EXPECT_EQ(pack->decode.items.count(hd_entry_key(2, 0)), 0u);
  EXPECT_EQ(pack->decode.items.count(hd_entry_key(1, 0)), 1u);

  // Budget 0 evicts the rest; requests without an item are refused.
  hd_texture_pack_set_decode_budget(pack.get(), 0);
  // Image 1 leaves the cache although a handle to it is still out; the handle keeps the pixels
  // alive on its own.
  EXPECT_TRUE(pack->decode.items.empty());
  EXPECT_EQ(pack->decode.used, 0u);
  EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 2, 0), -1);
  const codecs::Bytes want = codecs::picture(16, 16, 1);
  EXPECT_EQ(std::memcmp(first.pixels, want.data(), want.size()), 0);  // evicted, still valid

  // A pinned image stays acquirable at budget 0 and after the pack is gone.
  HdTexturePreloadStats s{};
  hd_texture_pack_set_decode_budget(pack.get(), 1 << 20);
  // The cap of 256 bytes is exactly what the 8 x 8 image needs, so it fits while the three
  // 1024-byte ones are passed over.
  EXPECT_EQ(hd_texture_pack_preload(pack.get(), 8 * 8 * 4, 1, &s), 0);
  EXPECT_EQ(s.preloaded, 1u);
  EXPECT_EQ(s.over_cap, 3u);
  hd_texture_pack_set_decode_budget(pack.get(), 0);
  HdTexturePixels pinned{};
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 0xA, 0, &pinned), 1);
  pack.reset();
  const codecs::Bytes small = codecs::picture(8, 8, 10);
  EXPECT_EQ(std::memcmp(pinned.pixels, small.data(), small.size()), 0);
  EXPECT_EQ(std::memcmp(first.pixels, want.data(), want.size()), 0);
  hd_texture_pixels_release(&pinned);
  hd_texture_pixels_release(&first);
  hd_texture_pack_set_decode_budget(nullptr, 0);
}

TEST(HdDecode, PreloadThreadsAndCap) {
  ScratchDir d;
  for (uint32_t i = 1; i <= 6; ++i) write_png(d.root() / (std::to_string(i) + "-0.png"), 8 * i, 8, i);
  // The expected extra is the number of threads beside the caller: the smallest of the threads
  // asked for, the hardware threads and the 6 images, less one, and not below 0. Asking for 16 on
  // 2 hardware threads gives 1; 16 on 64 gives 5, because of the images; a hardware count of 0
  // gives none.
  struct Case {
    unsigned threads;
    int hardware;
    unsigned extra;
  } cases[] = {{0, 8, 0}, {1, 8, 0}, {4, 0, 0}, {4, 8, 3}, {16, 2, 1}, {16, 64, 5}};
  for (const Case& c : cases) {
    PackPtr pack = open_pack(d.root());
    hd_texture_pack_test_hardware_threads(c.hardware);
    HdTexturePreloadStats s{};
    EXPECT_EQ(hd_texture_pack_preload(pack.get(), 1 << 20, c.threads, &s), 1);
    EXPECT_EQ(pack->decode.preload_threads, c.extra) << c.threads << " " << c.hardware;
    EXPECT_EQ(s.candidates, 6u);
    EXPECT_EQ(s.preloaded, 6u);
    // Image i is 8i x 8 pixels, or 256i bytes, and 1 + 2 + ... + 6 is 21, giving 5376.
    EXPECT_EQ(s.bytes, 8u * 8 * 4 * 21);
    for (uint32_t i = 1; i <= 6; ++i) EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), i, 0), 1);
  }
  // The override is not tied to a pack, so it is withdrawn for the tests that follow.
  hd_texture_pack_test_hardware_threads(-1);

  // The first image's need above the cap: over cap, result 0.
  PackPtr pack = open_pack(d.root());
  HdTexturePreloadStats s{};
  EXPECT_EQ(hd_texture_pack_preload(pack.get(), 100, 1, &s), 0);
  EXPECT_EQ(s.over_cap, 6u);
  EXPECT_EQ(s.preloaded, 0u);
  EXPECT_EQ(hd_texture_pack_preload(nullptr, 100, 1, &s), -1);
  EXPECT_EQ(s.candidates, 0u);
}

TEST(HdDecode, PreloadLeavesAnItemInFlightAlone) {
  ScratchDir d;
  write_png(d.root() / "1-0.png", 8, 8, 1);
  write_png(d.root() / "2-0.png", 8, 8, 2);
  PackPtr pack = open_pack(d.root());
  {
    std::lock_guard<std::mutex> guard(pack->decode.lock);
    // No worker stands behind this state, so it would not change by itself: a preload that waited
    // for the item would hang.
    pack->decode.items[hd_entry_key(1, 0)].state = HD_DECODE_DECODING;
  }
  HdTexturePreloadStats s{};
  // Key 1 counts as failed, since its item belongs to whoever is decoding it, and that makes the
  // result 0 though key 2 was preloaded.
  EXPECT_EQ(hd_texture_pack_preload(pack.get(), 1 << 20, 1, &s), 0);
  EXPECT_EQ(s.preloaded, 1u);
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(pack->decode.items.at(hd_entry_key(1, 0)).state, uint32_t(HD_DECODE_DECODING));
  EXPECT_FALSE(pack->decode.items.at(hd_entry_key(1, 0)).pinned);
}

}  // namespace
