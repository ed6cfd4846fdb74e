// The program's PNG writer and the launcher's RGBA wrapper: the bytes of a
// 1 x 1 file, stored blocks around the 65,535-byte limit, files that zlib
// and stb_image read back to the input, the sizes refused, and files that
// are never left half-written.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/kxl_png.h"
#include "platform/plat_file.h"
#include "runtime/devices/psx_png.h"
#include "tests/launcher/launcher_test_util.h"
#include "tests/scratch_dir.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::vector<uint8_t> pattern(uint32_t w, uint32_t h, int channels) {
  std::vector<uint8_t> px(size_t(w) * h * channels);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + (i >> 9));
  return px;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, int channels) {
  std::vector<uint8_t> png;
  char err[128];
  EXPECT_EQ(png_encode_channels(px.data(), w, h, channels, &png, err, sizeof err), 1) << err;
  return png;
}

struct Chunk {
  std::string type;
  const uint8_t* data;
  uint32_t length;
};

// The file's chunks, each CRC checked against zlib's.
std::vector<Chunk> chunks(const std::vector<uint8_t>& png) {
  std::vector<Chunk> out;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = be32(&png[at]);
    Chunk c{std::string(reinterpret_cast<const char*>(&png[at + 4]), 4), &png[at + 8], len};
    EXPECT_EQ(be32(&png[at + 8 + len]), uint32_t(crc32(0, &png[at + 4], len + 4))) << c.type;
    out.push_back(c);
    at += 12 + len;
  }
  return out;
}

TEST(PngWriter, OnePixelFile) {
  const std::vector<uint8_t> px = {0x12, 0x34, 0x56, 0x78};
  const std::vector<uint8_t> png = encode(px, 1, 1, 4);
  ASSERT_EQ(png.size(), 73u);
  EXPECT_EQ(png_file_size(1, 1, 4), 73u);
  const uint8_t head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,  // signature
                          0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
  EXPECT_EQ(std::memcmp(png.data(), head, sizeof head), 0);
  const auto c = chunks(png);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1].type, "IDAT");
  const uint8_t idat[] = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78};
  ASSERT_EQ(c[1].length, sizeof idat + 4);
  EXPECT_EQ(std::memcmp(c[1].data, idat, sizeof idat), 0);
  const uint8_t filtered[] = {0, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(be32(c[1].data + sizeof idat), uint32_t(adler32(1, filtered, sizeof filtered)));
  const uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::memcmp(png.data() + png.size() - 12, iend, 12), 0);
}

TEST(PngWriter, StoredBlocksAroundTheLimit) {
  const struct {
    uint32_t w, h;
    int channels;
    std::vector<uint32_t> blocks;  // LEN of each stored block
  } cases[] = {
      {1, 1, 3, {4}},                 // the filter byte and one RGB pixel, final
      {28, 771, 3, {65535}},          // 65,535 bytes of RGB rows: one block
      {85, 256, 3, {65535, 1}},       // 65,536: a second block of one
      {64, 255, 4, {65535}},          // exactly one full block
      {1, 16384, 3, {65535, 1}},      // one byte more: a second block of one
      {64, 256, 4, {65535, 257}},
      {21, 1000, 3, {64000}},         // rows of 63 bytes: every row plus its filter byte is 64
      {16, 1000, 4, {65000}},         // rows of 64 bytes
      {300, 700, 3, {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 40885}},
  };
  // Rows copied and checked in one pass (where the CPU can) and in three;
  // rows narrower and wider than the one pass's 64-byte steps.
  for (const bool separate : {false, true})
  for (const auto& c : cases) {
    png_force_separate_passes(separate);
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.channels << (separate ? " separate" : ""));
    const std::vector<uint8_t> px = pattern(c.w, c.h, c.channels);
    const std::vector<uint8_t> png = encode(px, c.w, c.h, c.channels);
    EXPECT_EQ(png.size(), png_file_size(c.w, c.h, c.channels));
    const Chunk idat = chunks(png)[1];
    const uint8_t* p = idat.data + 2;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      const bool last = i + 1 == c.blocks.size();
      EXPECT_EQ(p[0], last ? 0x01 : 0x00) << "block " << i;
      const uint32_t len = p[1] | p[2] << 8, nlen = p[3] | p[4] << 8;
      EXPECT_EQ(len, c.blocks[i]) << "block " << i;
      EXPECT_EQ(nlen, ~len & 0xFFFFu);
      p += 5 + len;
    }
    EXPECT_EQ(p + 4, idat.data + idat.length);

    // zlib inflates it to the filtered rows; stb_image reads the pixels.
    std::vector<uint8_t> filtered(size_t(c.h) * (size_t(c.w) * c.channels + 1));
    uLongf got = filtered.size();
    ASSERT_EQ(uncompress(filtered.data(), &got, idat.data, idat.length), Z_OK);
    ASSERT_EQ(got, filtered.size());
    for (uint32_t y = 0; y < c.h; ++y) {
      const uint8_t* row = &filtered[y * (size_t(c.w) * c.channels + 1)];
      ASSERT_EQ(row[0], 0);
      ASSERT_EQ(std::memcmp(row + 1, &px[y * size_t(c.w) * c.channels], size_t(c.w) * c.channels), 0);
    }
    int w = 0, h = 0, n = 0;
    stbi_uc* decoded = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, c.channels);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    EXPECT_EQ(uint32_t(w), c.w);
    EXPECT_EQ(uint32_t(h), c.h);
    EXPECT_EQ(n, c.channels);
    EXPECT_EQ(std::memcmp(decoded, px.data(), px.size()), 0);
    stbi_image_free(decoded);
  }
  png_force_separate_passes(false);
}

// The checksums' sums at their largest: bytes of 255 over many stored
// blocks, and a pattern with every byte value, whose filtered rows are
// high bytes over runs of megabytes; stored (in one pass and in three) and
// compressed.
TEST(PngWriter, ChecksumsHoldOverLongRunsOfHighBytes) {
  const struct {
    const char* what;
    uint8_t (*byte)(size_t);
  } fills[] = {{"all 255", [](size_t) { return uint8_t(255); }},
               {"every value", [](size_t i) { return uint8_t(255 - (i * 131) % 256); }}};
  for (const auto& f : fills) {
    SCOPED_TRACE(f.what);
    const uint32_t w = 1531, h = 1400;  // over 8 MiB: written past the caches
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = f.byte(i);
    std::vector<uint8_t> compressed;
    ASSERT_EQ(png_encode_compressed(px.data(), w, h, 4, &compressed, nullptr, 0), 1);
    png_force_separate_passes(true);
    const std::vector<uint8_t> separate = encode(px, w, h, 4);
    png_force_separate_passes(false);
    const std::vector<uint8_t> stored = encode(px, w, h, 4);
    EXPECT_EQ(stored, separate);
    const std::vector<uint8_t>* const files[] = {&stored, &compressed};
    for (const std::vector<uint8_t>* png : files) {
      const Chunk idat = chunks(*png)[1];
      std::vector<uint8_t> filtered(size_t(h) * (size_t(w) * 4 + 1));
      uLongf got = filtered.size();
      ASSERT_EQ(uncompress(filtered.data(), &got, idat.data, idat.length), Z_OK);
      ASSERT_EQ(got, filtered.size());
      for (uint32_t y = 0; png == &stored && y < h; ++y) {
        const uint8_t* row = &filtered[y * (size_t(w) * 4 + 1)];
        ASSERT_EQ(row[0], 0) << "row " << y;
        ASSERT_EQ(std::memcmp(row + 1, &px[y * size_t(w) * 4], size_t(w) * 4), 0) << "row " << y;
      }
    }
  }
}

TEST(PngWriter, ChunkFraming) {
  // Data copied in, and data already in place, give the same chunk.
  const uint8_t data[] = {'a', 'b', 'c'};
  uint8_t copied[15] = {}, in_place[15] = {};
  EXPECT_EQ(png_chunk(copied, "tEXt", data, 3), copied + 15);
  std::memcpy(in_place + 8, data, 3);
  png_chunk(in_place, "tEXt", in_place + 8, 3);
  EXPECT_EQ(std::memcmp(copied, in_place, 15), 0);
  EXPECT_EQ(be32(copied), 3u);
  EXPECT_EQ(std::memcmp(copied + 4, "tEXtabc", 7), 0);
  EXPECT_EQ(be32(copied + 11), uint32_t(crc32(0, copied + 4, 7)));
  uint8_t empty[12];
  EXPECT_EQ(png_chunk(empty, "IEND", nullptr, 0), empty + 12);
  EXPECT_EQ(be32(empty + 8), 0xAE426082u);
}

TEST(PngWriter, RefusedSizes) {
  // 2^15 x 2^14 RGBA is 2^31 + 2^14 filtered bytes: past one chunk's limit.
  // The pixels are never read, so none are given.
  const uint8_t dummy[4] = {};
  const struct {
    uint32_t w, h;
    int channels;
    const char* says;
  } cases[] = {
      {0, 1, 4, "empty"},
      {1, 0, 3, "empty"},
      {4, 4, 2, "RGB"},
      {32768, 16384, 4, "too large"},
      {0x80000000u, 1, 3, "too large"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 4, "too large"},  // would overflow 64 bits unchecked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.channels);
    EXPECT_EQ(png_file_size(c.w, c.h, c.channels), 0u);
    std::vector<uint8_t> png = {1, 2, 3};
    char err[128] = "";
    EXPECT_EQ(png_encode_channels(dummy, c.w, c.h, c.channels, &png, err, sizeof err), 0);
    EXPECT_TRUE(png.empty());
    EXPECT_NE(std::strstr(err, c.says), nullptr) << err;
  }
  // The last height whose data chunk still fits, found by the sizes alone.
  const uint32_t w = 8192;
  uint32_t h = uint32_t((kPngMaxChunkBytes - 6) / (w * 4 + 1));
  while (png_file_size(w, h + 1, 4) != 0) ++h;
  while (png_file_size(w, h, 4) == 0) --h;
  const uint64_t idat = png_file_size(w, h, 4) - 57;  // less signature and framing
  EXPECT_LE(idat, kPngMaxChunkBytes);
  EXPECT_GT(idat + (w * 4 + 1) + 5, kPngMaxChunkBytes);
  EXPECT_EQ(png_file_size(w, h + 1, 4), 0u);
}

TEST(PngWriter, LauncherFilesAreWholeOrAbsent) {
  ScratchDir dir;
  const std::vector<uint8_t> px = pattern(3, 2, 4);
  const std::string shot = (dir.root() / "shot.png").string();
  std::string err;
  ASSERT_TRUE(kxl::write_png_rgba(shot, 3, 2, px.data(), &err)) << err;
  const std::string good = file_text(shot);
  int w, h, n;
  stbi_uc* back = stbi_load(shot.c_str(), &w, &h, &n, 4);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(back, px.data(), px.size()), 0);
  stbi_image_free(back);

  const struct {
    int w, h;
    const char* path;
    PlatFileFault fault;
    const char* says;
  } cases[] = {
      {0, 2, "shot.png", PLAT_FAULT_NONE, "0 x 2"},
      {3, -1, "shot.png", PLAT_FAULT_NONE, "3 x -1"},
      {3, 2, "missing/shot.png", PLAT_FAULT_NONE, "missing/shot.png"},
      {3, 2, "shot.png", PLAT_FAULT_WRITE, "shot.png"},
      {3, 2, "shot.png", PLAT_FAULT_RENAME, "shot.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const std::string path = (dir.root() / c.path).string();
    if (c.fault != PLAT_FAULT_NONE) plat_file_inject_fault(c.fault);
    err.clear();
    std::vector<uint8_t> other = px;
    for (uint8_t& b : other) b = uint8_t(~b);
    EXPECT_FALSE(kxl::write_png_rgba(path, c.w, c.h, other.data(), &err));
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(file_text(shot), good);  // the older file is as it was
    EXPECT_FALSE(fs::exists(dir.root() / "missing"));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.root())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary left behind
  }
  plat_file_inject_fault(PLAT_FAULT_NONE);
}

}  // namespace

namespace {

// The screenshot encoding: what stb_image reads back is the input, for both
// channel counts and a width whose rows end mid-way through a pixel run; a
// flat picture shrinks far below its pixels; a file of the name is never
// replaced and no temporary file stays behind.
TEST(PngWriter, CompressedScreenshotsReadBackAndAreNeverReplaced) {
  const struct {
    uint32_t w, h;
    int channels;
  } cases[] = {{1, 1, 3}, {7, 5, 4}, {640, 480, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::vector<uint8_t> px = pattern(c.w, c.h, c.channels);
    std::vector<uint8_t> png;
    char err[128] = "";
    ASSERT_EQ(png_encode_compressed(px.data(), c.w, c.h, c.channels, &png, err, sizeof err), 1) << err;
    chunks(png);
    int w = 0, h = 0, n = 0;
    stbi_uc* decoded = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, c.channels);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    EXPECT_EQ(uint32_t(w), c.w);
    EXPECT_EQ(uint32_t(h), c.h);
    EXPECT_EQ(std::memcmp(decoded, px.data(), px.size()), 0);
    stbi_image_free(decoded);
  }
  // Rows equal to the one above (filtered to zeros): pictures drawn at a
  // whole scale, runs at the start, in the middle and to the end; and
  // pictures large enough to be deflated in bands at once, whose band
  // boundaries fall inside and between repeats. zlib (which checks the
  // Adler-32 over the whole stream) and stb_image read each back to the input.
  const auto rows_of = [](uint32_t w, int channels, const std::vector<uint32_t>& ids) {
    std::vector<uint8_t> px;
    for (uint32_t id : ids)
      for (uint32_t i = 0; i < w * uint32_t(channels); ++i) px.push_back(uint8_t(id * 37 + i * (id % 5 + 1)));
    return px;
  };
  std::vector<uint32_t> scaled;
  for (uint32_t r = 0; r < 60; ++r) scaled.insert(scaled.end(), 4, r);
  const struct {
    const char* what;
    uint32_t w;
    int channels;
    std::vector<uint32_t> rows;  // equal numbers: equal rows
  } repeats[] = {
      {"scaled by 4", 320, 3, scaled},
      {"one row then repeats to the end", 33, 4, std::vector<uint32_t>(300, 9)},
      {"repeats between other rows", 7, 4, {1, 1, 2, 3, 3, 3, 4, 5, 5}},
      {"long rows", 11000, 3, {8, 8, 8, 9}},
      {"bands, scaled by 4", 1280, 3, [] {
         std::vector<uint32_t> r;
         for (uint32_t i = 0; i < 240; ++i) r.insert(r.end(), 4, i % 17);
         return r;
       }()},
      {"bands, every row new", 1000, 4, [] {
         std::vector<uint32_t> r(900);
         for (uint32_t i = 0; i < r.size(); ++i) r[i] = i;
         return r;
       }()},
  };
  for (const auto& c : repeats) {
    SCOPED_TRACE(c.what);
    const uint32_t h = uint32_t(c.rows.size());
    const std::vector<uint8_t> px = rows_of(c.w, c.channels, c.rows);
    std::vector<uint8_t> png;
    char err[128] = "";
    ASSERT_EQ(png_encode_compressed(px.data(), c.w, h, c.channels, &png, err, sizeof err), 1) << err;
    std::vector<uint8_t> zdata;
    for (const Chunk& k : chunks(png))
      if (k.type == "IDAT") zdata.insert(zdata.end(), k.data, k.data + k.length);
    std::vector<uint8_t> filtered((size_t(c.w) * c.channels + 1) * h + 1);
    uLongf got = uLongf(filtered.size());
    ASSERT_EQ(uncompress(filtered.data(), &got, zdata.data(), uLong(zdata.size())), Z_OK);
    EXPECT_EQ(size_t(got), filtered.size() - 1);
    int w = 0, hh = 0, n = 0;
    stbi_uc* decoded = stbi_load_from_memory(png.data(), int(png.size()), &w, &hh, &n, c.channels);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    EXPECT_EQ(std::memcmp(decoded, px.data(), px.size()), 0);
    stbi_image_free(decoded);
  }
  // The repeated rows cost a few bytes each beyond the rows they repeat.
  std::vector<uint32_t> distinct(60);
  for (uint32_t r = 0; r < 60; ++r) distinct[r] = r;
  std::vector<uint8_t> four_times, once;
  ASSERT_EQ(png_encode_compressed(rows_of(320, 3, scaled).data(), 320, 240, 3, &four_times, nullptr, 0), 1);
  ASSERT_EQ(png_encode_compressed(rows_of(320, 3, distinct).data(), 320, 60, 3, &once, nullptr, 0), 1);
  EXPECT_LT(four_times.size(), once.size() + 180 * 10);  // 180 repeats of 961 bytes

  // A console picture: flat colour with a few blocks.
  std::vector<uint8_t> flat(size_t(1280) * 960 * 3, 0x20);
  for (size_t y = 100; y < 300; ++y) std::memset(&flat[(y * 1280 + 200) * 3], 0xC0, 600 * 3);
  std::vector<uint8_t> png;
  ASSERT_EQ(png_encode_compressed(flat.data(), 1280, 960, 3, &png, nullptr, 0), 1);
  EXPECT_LT(png.size(), flat.size() / 100);

  ScratchDir dir;
  const std::string path = (dir.root() / "shot.png").string();
  const std::vector<uint8_t> a = pattern(4, 4, 3), b(48, 0x55);
  char err[256] = "";
  ASSERT_EQ(png_write_new(path.c_str(), a.data(), 4, 4, 3, err, sizeof err), 1) << err;
  const std::string first = file_text(path);
  EXPECT_EQ(png_write_new(path.c_str(), b.data(), 4, 4, 3, err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("already exists"), std::string::npos) << err;
  EXPECT_EQ(file_text(path), first);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.root())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary file is left";
  // A temporary file a run of this process id left behind does not stop the
  // next shot, nor stays.
  const std::string next = (dir.root() / "next.png").string();
  std::ofstream(next + ".part" + std::to_string(long(getpid()))) << "half";
  ASSERT_EQ(png_write_new(next.c_str(), a.data(), 4, 4, 3, err, sizeof err), 1) << err;
  EXPECT_EQ(file_text(next), first);
  files = 0;
  for (const auto& e : fs::directory_iterator(dir.root())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u) << "no temporary file is left";
}

}  // namespace
