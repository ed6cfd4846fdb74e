// The kind-2 worker under ThreadSanitizer: the draw thread's requests,
// acquisitions and budget changes, preloading threads, dump bursts that fill
// the queue, and destruction with the queue still full, all at once with
// the worker. Built apart from the other texture tests (see CMakeLists).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/devices/psx_png.h"
#include "textures/kind2_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

struct Root {
  fs::path path;
  Root() {
    std::string t = (fs::temp_directory_path() / "kelvane-k2threads-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~Root() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// `count` PNG replacements of 32 x 32 (4 KiB decoded) made by our writer.
void make_images(const fs::path& root, int count) {
  fs::create_directories(root / "replacements");
  std::vector<uint8_t> rgba(32 * 32 * 4);
  for (int i = 0; i < count; ++i) {
    for (size_t k = 0; k < rgba.size(); ++k) rgba[k] = uint8_t(k * 7 + i);
    std::vector<uint8_t> file;
    ASSERT_EQ(png_encode_channels(rgba.data(), 32, 32, 4, &file, nullptr, 0), 1);
    Kind2TextureKey k{};
    k.format = KIND2_C16;
    k.hash = uint64_t(i + 1);
    k.source_width = k.source_height = k.width = k.height = 32;
    std::ofstream(root / "replacements" / (kind2_stem(k) + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
}

Kind2TexturePack* open_pack(const fs::path& root) {
  Kind2TexturePack* p = nullptr;
  char err[256] = "";
  EXPECT_EQ(kind2_pack_create(root.c_str(), &p, err, sizeof err), 1) << err;
  return p;
}

// Draws over C16 uploads with dumping on: finalisations hand jobs to the
// worker while it writes.
void dump_burst(Kind2TexturePack* pack, std::vector<uint16_t>& vram, int uploads, uint32_t seed) {
  for (int i = 0; i < uploads; ++i) {
    // C16 pages start at most at x 768.
    const uint32_t x = uint32_t(i % 12) * 64, y = 256 + uint32_t(i / 12 % 8) * 32;
    for (uint32_t r = 0; r < 32; ++r)
      for (uint32_t c = 0; c < 64; ++c) vram[(y + r) * 1024 + x + c] = uint16_t(seed * 131 + i * 17 + r * 64 + c);
    ASSERT_EQ(kind2_pack_track_upload(pack, x, y, 64, 32, vram.data(), vram.size()), 1);
    HdTextureDrawQuery q{};
    q.texpage_x = uint16_t(x);
    q.texpage_y = 256;
    q.mode = 2;
    q.u_max = 63;
    q.v_min = uint8_t(y - 256);
    q.v_max = uint8_t(y - 256 + 31);
    q.vram = vram.data();
    q.vram_words = vram.size();
    ASSERT_EQ(kind2_pack_dump_draw(pack, &q, 0, nullptr, 0), 1);
    if (i % 8 == 7) ASSERT_EQ(kind2_pack_checkpoint_dumps(pack, nullptr, 0), 1);
  }
}

TEST(Kind2WorkerThreads, DecodesEvictionsPreloadAndDumpsTogether) {
  Root root;
  make_images(root.path, 64);
  Kind2TexturePack* pack = open_pack(root.path);
  ASSERT_NE(pack, nullptr);
  pack->config.dump_c16_textures = true;
  kind2_pack_set_decode_budget(pack, 10 * 4096);  // room for ten: evictions all along
  std::vector<uint16_t> vram(kKind2VramWords);

  std::thread preload([&] {
    // Its own pack: preload meets the worker there, while this pack's
    // draw thread below meets its own worker.
    Kind2TexturePack* other = open_pack(root.path);
    Kind2PreloadStats st;
    EXPECT_EQ(kind2_pack_preload(other, 64ull << 20, 4, &st), 1);
    for (uint64_t e = 1; e <= 64; ++e) kind2_pack_request_decode(other, e);
    kind2_pack_destroy(other);
  });
  std::vector<Kind2TexturePixels> held;
  for (int round = 0; round < 20; ++round) {
    for (uint64_t e = 1; e <= 64; ++e) {
      kind2_pack_request_decode(pack, e);
      Kind2TexturePixels px;
      if (kind2_pack_acquire_decoded(pack, e, &px) == 1) {
        EXPECT_EQ(px.pixels[5], uint8_t(5 * 7 + e - 1));
        held.push_back(px);
      }
    }
    if (round % 5 == 0) kind2_pack_set_decode_budget(pack, round % 10 ? 0 : 10 * 4096);
    dump_burst(pack, vram, 16, uint32_t(round));
  }
  preload.join();
  EXPECT_EQ(kind2_pack_flush_dumps(pack, nullptr, 0), 1);
  // Destruction with a full queue of dumps and decodes.
  dump_burst(pack, vram, 8, 99);
  kind2_pack_checkpoint_dumps(pack, nullptr, 0);
  for (uint64_t e = 1; e <= 64; ++e) kind2_pack_request_decode(pack, e);
  delete pack;  // the destructor alone: it drains the dumps itself
  for (Kind2TexturePixels& px : held) {
    EXPECT_EQ(px.pixels[5] - 35 < 64, true);  // still readable after the pack
    kind2_pixels_release(&px);
  }
  size_t files = 0;
  for (auto& e : fs::directory_iterator(root.path / "dumps")) files += e.path().extension() == ".png";
  EXPECT_EQ(files, 20u * 16 + 8);
}

}  // namespace
