// The kind-1 decode cache under ThreadSanitizer: draw threads requesting,
// acquiring and releasing while the budget changes and a preload runs, then
// the pack destroyed with requests queued and handles still out, released
// on other threads. Built apart from the other texture tests (see
// CMakeLists).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/devices/psx_png.h"
#include "textures/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace {

struct Root {
  fs::path path;
  Root() {
    // mkdtemp writes the final name over the X's in place, so it needs a string it may modify.
    std::string t = (fs::temp_directory_path() / "kelvane-hdthreads-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~Root() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void make_images(const fs::path& root, int count) {
  std::vector<uint8_t> rgba(32 * 32 * 4);
  for (int i = 0; i < count; ++i) {
    for (size_t k = 0; k < rgba.size(); ++k) rgba[k] = uint8_t(k * 7 + i);
    std::vector<uint8_t> file;
    ASSERT_EQ(png_encode_channels(rgba.data(), 32, 32, 4, &file, nullptr, 0), 1);
    std::ofstream(root / (std::to_string(i + 1) + "-0.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
}

TEST(HdDecodeThreads, RequestsAcquiresBudgetPreloadAndDestroy) {
  Root root;
  make_images(root.path, 48);
  for (int round = 0; round < 3; ++round) {
    HdTexturePack* pack = nullptr;
    char err[256] = "";
    ASSERT_EQ(hd_texture_pack_create(root.path.c_str(), &pack, err, sizeof err), 1) << err;
    std::atomic<bool> done{false};
    std::vector<HdTexturePixels> kept[2];
    std::vector<std::thread> draws;
    for (int t = 0; t < 2; ++t)
      draws.emplace_back([&, t] {
        for (int i = 0; i < 3000 && !done.load(); ++i) {
          // 7 shares no factor with 48, so 48 steps visit each key once; the second thread starts
          // 13 keys further on, at 14.
          const uint32_t key = uint32_t(1 + (i * 7 + t * 13) % 48);
          if (hd_texture_pack_request_decode(pack, key, 0) != 1) continue;
          HdTexturePixels px{};
          // The budget thread can evict the image between the request and this call, so a ready
          // answer does not promise a handle.
          if (hd_texture_pack_acquire_decoded(pack, key, 0, &px) != 1) continue;
          volatile uint8_t sum = 0;
          for (uint32_t k = 0; k < px.stride * px.height; k += 64) sum = uint8_t(sum + px.pixels[k]);
          // Each thread fills only its own list, so no lock is needed; a kept handle leaves the
          // release to the thread at the end of the round.
          if (kept[t].size() < 8) kept[t].push_back(px);
          else hd_texture_pixels_release(&px);
        }
      });
    std::thread budget([&] {
      // Every third step sets 0 and evicts what is not pinned; the others allow 1 to 20 images of
      // 4096 bytes, so step 1 gives 8192.
      for (int i = 0; i < 200 && !done.load(); ++i)
        hd_texture_pack_set_decode_budget(pack, i % 3 == 0 ? 0 : uint64_t(32 * 32 * 4) * (1 + i % 20));
    });
    HdTexturePreloadStats stats{};
    // Either 0 or 1 will do: the cap holds only 10 images, and an item in flight counts as failed.
    EXPECT_GE(hd_texture_pack_preload(pack, uint64_t(32 * 32 * 4) * 10, 3, &stats), 0);
    done.store(true);
    for (auto& t : draws) t.join();
    budget.join();
    // Queue more work, then destroy while it is pending.
    hd_texture_pack_set_decode_budget(pack, 64ull << 20);
    for (uint32_t key = 1; key <= 48; ++key) hd_texture_pack_request_decode(pack, key, 0);
    hd_texture_pack_destroy(pack);
    std::thread release([&] {
      for (auto& list : kept)
        for (HdTexturePixels& px : list) {
          // Reading through the handle after the pack is gone lets the sanitizer see a pixel
          // buffer freed too early.
          volatile uint8_t first = px.pixels[0];
          (void)first;
          hd_texture_pixels_release(&px);
        }
    });
    release.join();
  }
}

}  // namespace
