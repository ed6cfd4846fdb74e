// Replacement image probe and decode against images made at test time by
// the reference libraries: pixels equal their own decoders' (JPEG within a
// few levels), every limit refused with its message before pixels are
// made, and running out of memory reported rather than thrown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/textures/image_codecs.h"
#include "textures/texture_image.h"

namespace {

using codecs::Bytes;
constexpr uint64_t kMiB = 1u << 20;

// One decode's outcome kept together, so that a test can print the message whenever ok turns out
// false.
struct Decoded {
  bool ok;
  DecodedTextureImage image;
  std::string message;
};

// The default budget of 64 MiB is exactly 4096 x 4096 pixels of four bytes, so the small images
// here never meet it unless a test passes its own.
Decoded decode(const Bytes& file, uint64_t budget = 64 * kMiB) {
  Decoded d;
  d.ok = texture_image_decode(file.data(), file.size(), budget, d.image, d.message);
  return d;
}

// The largest difference between two bytes at the same place. The loop runs over a's size and
// indexes b with it, so b must be at least as long: callers compare the sizes first.
int max_difference(const Bytes& a, const Bytes& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// At 37 pixels a row of the packed forms ends inside a byte: 4-bit rows take 148 bits (18.5 bytes)
// and 2-bit rows 74 bits (9.25 bytes), so row padding is tested too.
TEST(TextureImage, PngPixelsEqualLibpngs) {
  const uint32_t w = 37, h = 23;
  const Bytes rgba = codecs::picture(w, h, 5);
  // A form starts with the PNG colour type (0 gray, 2 RGB, 3 palette, 4 gray and alpha, 6 RGBA)
  // and the bit depth; the two flags after them are interlacing and palette alpha.
  struct Case {
    const char* what;
    codecs::PngForm form;
  } cases[] = {
      {"RGBA 8", {6, 8}},
      {"RGB 8", {2, 8}},
      {"gray 8", {0, 8}},
      {"gray 4", {0, 4}},
      {"gray and alpha 8", {4, 8}},
      {"RGBA 16", {6, 16}},
      {"RGB 16", {2, 16}},
      {"palette 8 with alpha", {3, 8, false, true}},
      {"palette 4", {3, 4}},
      {"palette 2 with alpha", {3, 2, false, true}},
      {"RGBA 8 interlaced", {6, 8, true}},
  };
  for (const Case& c : cases) {
    Bytes file = codecs::png_encode(rgba, w, h, c.form);
    uint32_t rw, rh;
    // The expected pixels come from the encoded file and not from rgba, because forms such as gray
    // or a small palette cannot hold the whole picture.
    Bytes want = codecs::png_decode(file, &rw, &rh);
    TextureImageProbe probe;
    // Filled beforehand, so that the empty message expected below shows that a successful probe
    // clears it.
    std::string message = "stale";
    ASSERT_TRUE(texture_image_probe(file.data(), file.size(), 64 * kMiB, probe, message)) << c.what << ": " << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(probe.format, TEXTURE_IMAGE_PNG);
    EXPECT_EQ(probe.width, w);
    EXPECT_EQ(probe.height, h);
    Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << c.what << ": " << d.message;
    EXPECT_EQ(d.image.width, w);
    EXPECT_EQ(d.image.height, h);
    EXPECT_EQ(d.image.pixels, want) << c.what;
  }
}

TEST(TextureImage, JpegPixelsAreCloseToLibjpegs) {
  const uint32_t w = 48, h = 40;
  const Bytes rgba = codecs::picture(w, h);
  struct Case {
    const char* what;
    bool gray, progressive;
  } cases[] = {{"baseline", false, false}, {"progressive", false, true}, {"gray", true, false}};
  for (const Case& c : cases) {
    Bytes file = codecs::jpeg_encode(rgba, w, h, 92, c.gray, c.progressive);
    uint32_t rw, rh;
    Bytes want = codecs::jpeg_decode(file, &rw, &rh);
    Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << c.what << ": " << d.message;
    // This has to stop the test on a mismatch, since max_difference indexes both buffers by the
    // first one's size.
    ASSERT_EQ(d.image.pixels.size(), want.size());
    EXPECT_LE(max_difference(d.image.pixels, want), 6) << c.what;
    // JPEG carries no alpha, so every fourth byte (3, 7, 11 and so on) must come out opaque,
    // exactly and not within a tolerance.
    for (size_t i = 3; i < want.size(); i += 4) ASSERT_EQ(d.image.pixels[i], 255) << c.what;
  }
}

// Both sides are odd because lossy WebP stores colour at half resolution: the last column and row
// have only part of a colour sample's 2 x 2 block.
TEST(TextureImage, WebpPixelsEqualLibwebps) {
  const uint32_t w = 33, h = 17;
  const Bytes rgba = codecs::picture(w, h, 9);
  for (bool lossless : {false, true}) {
    Bytes file = codecs::webp_encode(rgba, w, h, lossless);
    uint32_t rw, rh;
    Bytes want = codecs::webp_decode(file, &rw, &rh);
    Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.image.width, w);
    EXPECT_EQ(d.image.pixels, want) << (lossless ? "lossless" : "lossy");
    // Only the lossless file can be held against the source picture; the lossy one is compared
    // with the reference decoder alone.
    if (lossless) {
      EXPECT_EQ(d.image.pixels, rgba) << "alpha and colour kept exactly";
    }
  }
}

TEST(TextureImage, LimitsAndDamageHaveTheirMessages) {
  const Bytes small_png = codecs::png_encode(codecs::picture(16, 16), 16, 16, {});
  const Bytes one_pixel = codecs::png_encode(codecs::picture(1, 1), 1, 1, {});
  const Bytes lossless = codecs::webp_encode(codecs::picture(16, 16), 16, 16, true);
  // Half of each file still holds a whole header, so the refusal expected below is the payload's
  // message and not the header's.
  Bytes truncated_png(small_png.begin(), small_png.begin() + small_png.size() / 2);
  Bytes truncated_webp(lossless.begin(), lossless.begin() + lossless.size() / 2);
  // The signature is enough to be taken for WebP, but the file ends right after the VP8X chunk's
  // name, before its size.
  Bytes webp_garbage = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  // It begins with a whole valid PNG, so the one byte above 64 MiB is what gets it refused.
  Bytes over_limit(64 * kMiB + 1, 0);
  std::memcpy(over_limit.data(), small_png.data(), small_png.size());
  const char* budget = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
  const char* dims = "texture image dimensions exceed 8192 pixels per side";
  // The size cases sit on both sides of a limit. 4096 x 4096 x 4 is 67,108,864 bytes, exactly 64
  // MiB, while 4097 x 4096 needs 16,384 more and is refused even with the largest budget a caller
  // can pass. 16 x 16 needs 1024 bytes, so 1024 passes and 1000 does not. 8193 x 1 would take only
  // 32,772 bytes, so the side limit has to catch it. The 12-byte PNG holds the 8-byte signature
  // and a chunk length, but no chunk name.
  struct Case {
    const char* what;
    Bytes file;
    uint64_t budget;
    const char* message;  // null: accepted
  } cases[] = {
      {"1 x 1", one_pixel, 4, nullptr},
      {"empty", {}, 64 * kMiB, "texture image is empty"},
      {"64 MiB + 1", over_limit, 64 * kMiB, "texture image exceeds 64 MiB encoded limit"},
      {"7-byte PNG prefix", Bytes(small_png.begin(), small_png.begin() + 7), 64 * kMiB,
       "texture image must be PNG, JPEG, or WebP"},
      {"FF D8", {0xFF, 0xD8}, 64 * kMiB, "malformed JPEG texture image header"},
      {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0}, 64 * kMiB, "texture image must be PNG, JPEG, or WebP"},
      {"PNG without IHDR", Bytes(small_png.begin(), small_png.begin() + 12), 64 * kMiB,
       "malformed PNG texture image header"},
      {"RIFF WEBP garbage", webp_garbage, 64 * kMiB, "malformed WebP texture image header"},
      {"4096 x 4096 header", codecs::png_header(4096, 4096), 64 * kMiB, nullptr},
      {"4097 x 4096 header", codecs::png_header(4097, 4096), 64 * kMiB, budget},
      {"4097 x 4096 above any budget", codecs::png_header(4097, 4096), ~0ull, budget},
      {"16 x 16 at 1000 bytes", small_png, 1000, budget},
      {"16 x 16 at 1024 bytes", small_png, 1024, nullptr},
      {"8193 wide", codecs::png_header(8193, 1), 64 * kMiB, dims},
      {"8193 high JPEG", codecs::jpeg_header(1, 8193, 64), 64 * kMiB, dims},
      {"animated WebP", codecs::webp_animation(codecs::picture(8, 8, 1), codecs::picture(8, 8, 2), 8, 8), 64 * kMiB,
       "animated WebP texture images are unsupported"},
  };
  for (const Case& c : cases) {
    TextureImageProbe probe;
    // A width no case has, so that the zero expected after a refusal proves the probe was written
    // to.
    probe.width = 99;
    std::string message = "stale";
    bool ok = texture_image_probe(c.file.data(), c.file.size(), c.budget, probe, message);
    EXPECT_EQ(ok, c.message == nullptr) << c.what << ": " << message;
    EXPECT_EQ(message, c.message ? c.message : "") << c.what;
    if (!ok) {
      EXPECT_EQ(probe.width, 0u) << c.what << ": the probe is cleared";
    }
  }
  // One pixel takes four bytes: a budget equal to the decoded size is enough.
  Decoded d = decode(one_pixel, 4);
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(d.image.pixels.size(), 4u);

  // The decode refuses what the probe refuses, and damage past the header.
  struct Payload {
    const char* what;
    const Bytes& file;
    uint64_t budget;
    const char* message;
  } payloads[] = {
      {"budget", small_png, 1000, budget},
      {"truncated PNG", truncated_png, 64 * kMiB, "malformed PNG/JPEG texture image payload"},
      {"truncated WebP", truncated_webp, 64 * kMiB, "malformed WebP texture image payload"},
  };
  for (const Payload& p : payloads) {
    // The output starts with old contents, as a reused one would, to show that a failed decode
    // empties it.
    DecodedTextureImage out;
    out.width = 5;
    out.pixels.assign(10, 1);
    std::string message;
    EXPECT_FALSE(texture_image_decode(p.file.data(), p.file.size(), p.budget, out, message)) << p.what;
    EXPECT_EQ(message, p.message) << p.what;
    EXPECT_TRUE(out.width == 0 && out.height == 0 && out.pixels.empty()) << p.what << ": the output is left empty";
  }
}

// The marker segments of a JPEG, up to its first scan: {offset, marker}.
std::vector<std::pair<size_t, uint8_t>> jpeg_segments(const Bytes& f) {
  // Starts at 2 to step over the start-of-image marker, which has no length. A segment is read
  // only while its marker and length, four bytes, lie inside the file.
  std::vector<std::pair<size_t, uint8_t>> out;
  for (size_t i = 2; i + 4 <= f.size() && f[i] == 0xFF;) {
    out.push_back({i, f[i + 1]});
    // The scan itself is listed, then the walk ends: compressed data follows its header, and that
    // has no segment lengths to step by.
    if (f[i + 1] == 0xDA) break;
    // The big-endian length counts its own two bytes but not the marker's. A length of 02 11 is
    // 529, so the next segment begins 531 bytes on.
    i += 2 + (size_t(f[i + 2]) << 8 | f[i + 3]);
  }
  return out;
}

TEST(TextureImage, DamagedJpegTablesStayInsideTheDecoder) {
  const Bytes good = codecs::jpeg_encode(codecs::picture(32, 32), 32, 32, 90);
  const auto segments = jpeg_segments(good);
  // An extra Huffman table, one the scan never uses, with 510 codes of 15
  // and 16 bits (a valid code, but a table holds 256): written past, it
  // would spoil the decoder's other tables and the image would still
  // decode. Before the frame header it is the header's fault, after it the
  // payload's.
  Bytes table = {0xFF, 0xC4, 0x02, 0x11, 0x13};
  // Sixteen counts follow the class and number byte, one per code length: none for 1 to 14, then
  // 255 each for 15 and 16, then the 510 symbols. The stated length 0x0211 agrees: 2 + 1 + 16 +
  // 510 = 529.
  table.insert(table.end(), 14, 0);
  table.insert(table.end(), {255, 255});
  table.insert(table.end(), 510, 0);
  // The offsets were taken from the undamaged file, and stay right here because the copy gets a
  // single insertion before the loop ends.
  auto with_table_before = [&](uint8_t marker) {
    Bytes f = good;
    for (const auto& [at, m] : segments)
      if (m == marker) {
        f.insert(f.begin() + at, table.begin(), table.end());
        break;
      }
    return f;
  };
  // C0 is the baseline frame header, which holds the image's size, and DA the start of the scan.
  const Bytes early = with_table_before(0xC0), late = with_table_before(0xDA);
  // No Huffman table at all: the scan uses tables never defined.
  Bytes undefined;
  // The end of the last table segment dropped. Each pass copies what lies between it and the next
  // table; the tail is added after the loop.
  size_t from = 0;
  for (const auto& [at, marker] : segments)
    if (marker == 0xC4) {
      undefined.insert(undefined.end(), good.begin() + from, good.begin() + at);
      from = at + 2 + (size_t(good[at + 2]) << 8 | good[at + 3]);
    }
  undefined.insert(undefined.end(), good.begin() + from, good.end());
  // Shows that at least one table was really taken out; otherwise the decode below would be given
  // the good file.
  ASSERT_LT(undefined.size(), good.size());

  TextureImageProbe probe;
  std::string message;
  EXPECT_FALSE(texture_image_probe(early.data(), early.size(), 64 * kMiB, probe, message));
  EXPECT_EQ(message, "malformed JPEG texture image header");
  EXPECT_TRUE(texture_image_probe(late.data(), late.size(), 64 * kMiB, probe, message)) << message;
  Decoded d = decode(late);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.message, "malformed PNG/JPEG texture image payload");
  // Whether stb_image decodes it or not, nothing is read outside its memory
  // (the address sanitizer watches) and a decode is whole.
  d = decode(undefined);
  if (d.ok) {
    EXPECT_EQ(d.image.pixels.size(), 32u * 32 * 4);
  } else {
    EXPECT_EQ(d.message, "malformed PNG/JPEG texture image payload");
  }
}

TEST(TextureImage, TheLargestImageDecodesAtExactly64MiB) {
  const uint32_t side = 4096;
  // One repeated value, so the encoded file stays far below the 64 MiB limit on encoded size while
  // its pixels fill the decoded budget. The cast makes the product a size_t.
  Bytes rgba(size_t(side) * side * 4, 0x5A);
  codecs::PngForm form;
  form.compression = 1;
  const Bytes file = codecs::png_encode(rgba, side, side, form);
  // Gives up the 64 MiB source before the decode makes an image as large; clear alone would keep
  // the capacity.
  rgba.clear();
  rgba.shrink_to_fit();
  Decoded d = decode(file, 64 * kMiB);
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(d.image.pixels.size(), 64 * kMiB);
  EXPECT_EQ(d.image.pixels[12345], 0x5A);
  // One byte less than the image needs is refused, so the limit is exact.
  EXPECT_FALSE(decode(file, 64 * kMiB - 1).ok);
}

// The headers claim 30000 x 30000, or 3.6 billion bytes of RGBA, in files of 1024 bytes. The
// budget passed is the largest possible, so it cannot be what refuses them.
TEST(TextureImage, HugeHeadersAreRefusedWithoutAllocatingTheirSize) {
  Bytes png = codecs::png_header(30000, 30000);
  png.resize(1024, 0);
  const Bytes jpeg = codecs::jpeg_header(30000, 30000, 1024);
  // The cast gives both pointers the same type, without which the list's type could not be
  // deduced.
  for (const Bytes* file : {static_cast<const Bytes*>(&png), &jpeg}) {
    texture_image_alloc_reset(0);
    TextureImageProbe probe;
    std::string message;
    EXPECT_FALSE(texture_image_probe(file->data(), file->size(), ~0ull, probe, message));
    DecodedTextureImage out;
    EXPECT_FALSE(texture_image_decode(file->data(), file->size(), ~0ull, out, message));
    EXPECT_FALSE(message.empty());
    // Read after both calls, so the 64 KiB bound covers the probe's allocations as well as the
    // decode's.
    EXPECT_LT(texture_image_alloc_stats().largest, 64u << 10) << message;
  }
}

TEST(TextureImage, RunningOutOfMemoryIsAMessage) {
  const Bytes rgba = codecs::picture(32, 32);
  const Bytes files[] = {codecs::png_encode(rgba, 32, 32, {}), codecs::jpeg_encode(rgba, 32, 32, 90),
                         codecs::webp_encode(rgba, 32, 32, true)};
  for (const Bytes& f : files) {
    // 1000 bytes is less than the 4096 that the 32 x 32 pixels alone need.
    texture_image_alloc_reset(1000);
    Decoded d = decode(f);
    // The limit outlives the decode, so it is lifted here, before the same file is decoded again
    // below.
    texture_image_alloc_reset(0);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.message, "texture image allocation failed");
    EXPECT_TRUE(d.image.pixels.empty());
    EXPECT_TRUE(decode(f).ok) << "and nothing sticks";
  }
}

TEST(TextureImage, DecodesRunSideBySide) {
  const Bytes rgba = codecs::picture(64, 48, 3);
  const Bytes files[] = {codecs::png_encode(rgba, 64, 48, {}), codecs::jpeg_encode(rgba, 64, 48, 80),
                         codecs::webp_encode(rgba, 64, 48, false), codecs::png_encode(rgba, 64, 48, {3, 8, true, true})};
  std::vector<Bytes> alone;
  // Each file is decoded on one thread first; these pixels are what the parallel decodes must
  // repeat.
  for (const Bytes& f : files) alone.push_back(decode(f).image.pixels);
  std::vector<std::thread> threads;
  // One counter per thread, sized before any starts, so the threads share no element and need no
  // lock. They are read only after the joins.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Threads start on different files and move on each round, so formats mix: thread 5 begins
        // with file 1, then 2, 3 and 0. In 20 rounds each thread decodes each of the four files
        // five times.
        size_t i = size_t(t + round) % std::size(files);
        Decoded d = decode(files[i]);
        if (!d.ok || d.image.pixels != alone[i]) ++mismatches[t];
      }
    });
  for (std::thread& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
