// The present image ring: thumbnail widths, the switch, pushes and their
// refusals, freezing, lookups by frame and by sequence, the colour round
// trip and the box average. The ring lives for the whole process and is
// switched on or off once, so the cases that need a fresh ring run in a
// child process of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "diag/present_image_ring.h"
#include "tests/diag/fresh_process.h"

namespace {

constexpr int kH = int(PRESENT_IMAGE_THUMB_H);

// 120 rows of `width` RGBA pixels of one colour.
std::vector<uint8_t> solid(int width, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(size_t(width) * kH * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  return px;
}

void push_solid(uint32_t frame, int width, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0) {
  auto px = solid(width, r, g, b);
  present_image_ring_push(frame, px.data(), width, width * 4, 0);
}

TEST(PresentImageRing, ThumbnailWidthIsTheNearestAt120Rows) {
  const struct {
    int w, h, expect;
  } cases[] = {{320, 240, 160}, {640, 480, 160}, {1, 1000, 1}, {10000, 100, 720}, {0, 240, 0},
               {320, 0, 0},     {-5, 240, 0},    {368, 240, 184}, {321, 240, 161}, {1, 240, 1}};
  for (const auto& c : cases) EXPECT_EQ(present_image_ring_thumb_w(c.w, c.h), c.expect) << c.w << "x" << c.h;
}

TEST(PresentImageRing, SwitchedOffByTheEnvironment) {
  const struct {
    const char* value;
    int on;
  } cases[] = {{"0", 0}, {"0x", 0}, {nullptr, 1}, {"", 1}, {"1", 1}, {"yes", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    in_fresh_process([&] {
      if (c.value)
        setenv("PSX_PRESENT_IMAGE_RING", c.value, 1);
      else
        unsetenv("PSX_PRESENT_IMAGE_RING");
      EXPECT_EQ(present_image_ring_accepting(), c.on);
      push_solid(5, 160);
      uint32_t count = 9;
      present_image_ring_span(nullptr, nullptr, &count);
      EXPECT_EQ(count, uint32_t(c.on));
    });
  }
}

TEST(PresentImageRing, AnEmptyRingReportsNothing) {
  in_fresh_process([&] {
    uint32_t lo = 9, hi = 9, n = 9;
    present_image_ring_span(&lo, &hi, &n);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(n, 0u);
    present_image_ring_sequence_span(&lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    uint8_t* rgb = nullptr;
    EXPECT_EQ(present_image_ring_get_rgb(0, &rgb, nullptr, nullptr), 0) << "never allocated";
    EXPECT_EQ(present_image_ring_get_sequence_rgb(1, &rgb, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(present_image_ring_accepting(), 1);
    EXPECT_EQ(present_image_ring_get_rgb(0, &rgb, nullptr, nullptr), 0) << "allocated, still empty";
  });
}

TEST(PresentImageRing, The601stPushOverwritesTheOldest) {
  in_fresh_process([&] {
    for (uint32_t f = 1000; f < 1601; ++f) push_solid(f, 100);
    uint32_t lo = 0, hi = 0, n = 0;
    present_image_ring_sequence_span(&lo, &hi);
    EXPECT_EQ(lo, 2u);
    EXPECT_EQ(hi, 601u);
    present_image_ring_span(&lo, &hi, &n);
    EXPECT_EQ(lo, 1001u);
    EXPECT_EQ(hi, 1600u);
    EXPECT_EQ(n, 600u);
    uint8_t* rgb = nullptr;
    EXPECT_EQ(present_image_ring_get_rgb(1000, &rgb, nullptr, nullptr), 0) << "the first image is gone";
    uint32_t frame = 0;
    ASSERT_EQ(present_image_ring_get_sequence_rgb(601, &rgb, nullptr, nullptr, &frame), 1);
    EXPECT_EQ(frame, 1600u) << "the 601st went into slot 0";
    std::free(rgb);
  });
}

// Pushes of the pixels just pushed share them (a still picture is written
// once); a shared picture outlives the entries taken before the last that
// names it, and a picture no entry names any more takes new pixels while
// every other entry keeps its own.
TEST(PresentImageRing, RepeatedPixelsAreSharedUntilTheirLastEntryIsTaken) {
  in_fresh_process([&] {
    // Frame f's colour: every entry below has its own, apart from A's.
    auto colour = [](uint32_t f) { return std::array<uint8_t, 3>{uint8_t((f % 32) << 3), uint8_t((f / 32 % 64) << 2), 8}; };
    auto expect = [&](uint32_t frame, int width, std::array<uint8_t, 3> c) {
      uint8_t* rgb = nullptr;
      int w = 0;
      ASSERT_EQ(present_image_ring_get_rgb(frame, &rgb, &w, nullptr), 1) << "frame " << frame;
      EXPECT_EQ(w, width);
      size_t wrong = 0;
      for (size_t i = 0; i < size_t(w) * kH * 3; ++i) wrong += rgb[i] != c[i % 3];
      EXPECT_EQ(wrong, 0u) << "frame " << frame;
      std::free(rgb);
    };
    const std::array<uint8_t, 3> a{200, 100, 48};
    push_solid(1, 100, a[0], a[1], a[2]);
    push_solid(2, 100, a[0], a[1], a[2]);
    push_solid(3, 50, a[0], a[1], a[2]);  // the same colour at another width: pixels of its own
    for (uint32_t f = 4; f <= 600; ++f) push_solid(f, 100, colour(f)[0], colour(f)[1], colour(f)[2]);
    expect(1, 100, a);
    expect(2, 100, a);
    expect(3, 50, a);
    push_solid(601, 100, colour(601)[0], colour(601)[1], colour(601)[2]);  // takes frame 1's entry
    uint8_t* gone = nullptr;
    EXPECT_EQ(present_image_ring_get_rgb(1, &gone, nullptr, nullptr), 0);
    expect(2, 100, a);
    push_solid(602, 100, colour(602)[0], colour(602)[1], colour(602)[2]);  // and frame 2's: A is free
    EXPECT_EQ(present_image_ring_get_rgb(2, &gone, nullptr, nullptr), 0);
    expect(602, 100, colour(602));
    expect(3, 50, a);
    for (uint32_t f : {4u, 300u, 600u, 601u}) expect(f, 100, colour(f));
  });
}

TEST(PresentImageRing, BadPushesAndFrozenPushesChangeNothing) {
  auto px = solid(721, 1, 2, 3);
  uint32_t before = 0, after = 0, n0 = 0, n1 = 0;
  push_solid(1, 50);
  present_image_ring_sequence_span(nullptr, &before);
  present_image_ring_span(nullptr, nullptr, &n0);
  present_image_ring_push(2, px.data(), 0, 0, 0);
  present_image_ring_push(2, px.data(), 721, 721 * 4, 0);
  present_image_ring_push(2, nullptr, 100, 400, 0);
  present_image_ring_push_argb(2, nullptr, 320, 240, 320);
  std::vector<uint32_t> argb(16, 0xFFFFFFFFu);
  present_image_ring_push_argb(2, argb.data(), 0, 4, 4);
  present_image_ring_push_argb(2, argb.data(), 4, -1, 4);
  present_image_ring_set_frozen(1);
  EXPECT_EQ(present_image_ring_frozen(), 1);
  EXPECT_EQ(present_image_ring_accepting(), 0);
  push_solid(3, 50);
  present_image_ring_push_argb(3, argb.data(), 4, 4, 4);
  present_image_ring_sequence_span(nullptr, &after);
  present_image_ring_span(nullptr, nullptr, &n1);
  EXPECT_EQ(after, before);
  EXPECT_EQ(n1, n0) << "what was stored is still reported while frozen";
  present_image_ring_set_frozen(0);
  push_solid(4, 50);
  present_image_ring_sequence_span(nullptr, &after);
  EXPECT_EQ(after, before + 1) << "the cursor and the sequence did not move meanwhile";
}

TEST(PresentImageRing, LookupByFrameFindsTheLowestSlotBySequenceEach) {
  in_fresh_process([&] {
    push_solid(77, 10, 255, 0, 0);
    push_solid(77, 20, 0, 0, 255);
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(present_image_ring_get_rgb(77, &rgb, &w, &h), 1);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, kH);
    EXPECT_EQ(rgb[0], 248);
    std::free(rgb);
    uint32_t frame = 0;
    ASSERT_EQ(present_image_ring_get_sequence_rgb(2, &rgb, &w, &h, &frame), 1);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(frame, 77u);
    EXPECT_EQ(rgb[2], 248);
    std::free(rgb);
  });
}

TEST(PresentImageRing, ColoursComeBackWithoutTheirLowBits) {
  const struct {
    uint8_t r, g, b, er, eg, eb;
  } cases[] = {{255, 255, 255, 248, 252, 248}, {0, 0, 0, 0, 0, 0}, {7, 3, 7, 0, 0, 0}, {8, 4, 8, 8, 4, 8},
               {0x81, 0x42, 0x19, 0x80, 0x40, 0x18}};
  uint32_t frame = 900000;
  for (const auto& c : cases) {
    push_solid(++frame, 3, c.r, c.g, c.b);
    uint8_t* rgb = nullptr;
    ASSERT_EQ(present_image_ring_get_rgb(frame, &rgb, nullptr, nullptr), 1);
    EXPECT_EQ(rgb[0], c.er);
    EXPECT_EQ(rgb[1], c.eg);
    EXPECT_EQ(rgb[2], c.eb);
    EXPECT_EQ(rgb[3 * 3 * kH - 1], c.eb) << "every pixel";
    std::free(rgb);
  }
}

TEST(PresentImageRing, FlippedRowsComeBottomUp) {
  std::vector<uint8_t> px(size_t(2) * kH * 4, 0);
  for (int x = 0; x < 2; ++x) px[size_t(x) * 4] = 255;  // source row 0 is red
  present_image_ring_push(880001, px.data(), 2, 8, 1);
  uint8_t* rgb = nullptr;
  ASSERT_EQ(present_image_ring_get_rgb(880001, &rgb, nullptr, nullptr), 1);
  EXPECT_EQ(rgb[0], 0) << "thumbnail row 0 is source row 119";
  EXPECT_EQ(rgb[size_t(kH - 1) * 2 * 3], 248) << "thumbnail row 119 is source row 0";
  std::free(rgb);
}

TEST(PresentImageRing, FullPicturesAreBoxAveraged) {
  // 320 x 240: each thumbnail pixel averages a 2 x 2 box. Left half columns
  // alternate red 0 and 200, so each box averages 100; the right half is
  // blue 255.
  std::vector<uint32_t> pic(320 * 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) pic[size_t(y) * 320 + x] = x < 160 ? ((x & 1) ? 0xFFC80000u : 0xFF000000u) : 0x000000FFu;
  present_image_ring_push_argb(870001, pic.data(), 320, 240, 320);
  uint8_t* rgb = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(present_image_ring_get_rgb(870001, &rgb, &w, &h), 1);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, kH);
  EXPECT_EQ(rgb[0], 96) << "100 >> 3 << 3";
  EXPECT_EQ(rgb[2], 0);
  EXPECT_EQ(rgb[(size_t(50) * 160 + 120) * 3 + 2], 248);
  std::free(rgb);

  // A picture smaller than the thumbnail repeats its pixels.
  const uint32_t tiny[2] = {0xFFFFFFFFu, 0xFF000000u};  // 2 x 1: white, black
  present_image_ring_push_argb(870002, tiny, 2, 1, 2);
  ASSERT_EQ(present_image_ring_get_rgb(870002, &rgb, &w, &h), 1);
  EXPECT_EQ(w, 240);
  EXPECT_EQ(rgb[0], 248);
  EXPECT_EQ(rgb[(size_t(119) * 240 + 239) * 3], 0);
  std::free(rgb);
}

// The box average done plainly, pixel by pixel: the reference the
// ring's own reduction must equal exactly.
std::vector<uint8_t> reference_thumb(const std::vector<uint32_t>& pic, int width, int height, int stride) {
  const int tw = present_image_ring_thumb_w(width, height);
  std::vector<uint8_t> rgb;
  for (int y = 0; y < kH; ++y) {
    int y0 = int(int64_t(y) * height / kH), y1 = std::min(std::max(int(int64_t(y + 1) * height / kH), y0 + 1), height);
    for (int x = 0; x < tw; ++x) {
      int x0 = int(int64_t(x) * width / tw), x1 = std::min(std::max(int(int64_t(x + 1) * width / tw), x0 + 1), width);
      uint64_t sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) {
          const uint32_t p = pic[size_t(sy) * size_t(stride) + size_t(sx)];
          sum[0] += (p >> 16) & 255, sum[1] += (p >> 8) & 255, sum[2] += p & 255;
        }
      const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
      rgb.push_back(uint8_t((sum[0] / n) >> 3 << 3));
      rgb.push_back(uint8_t((sum[1] / n) >> 2 << 2));
      rgb.push_back(uint8_t((sum[2] / n) >> 3 << 3));
    }
  }
  return rgb;
}

TEST(PresentImageRing, TheReductionEqualsThePlainBoxAverageAtEverySize) {
  // Sizes that shrink evenly and unevenly, grow, go to either width limit,
  // and rows wider than the picture.
  const struct {
    int w, h, stride;
  } cases[] = {{320, 240, 320}, {640, 480, 700}, {1280, 960, 1280}, {368, 239, 368}, {7, 3, 9},
               {1, 1000, 1},    {5000, 100, 5000}, {1023, 511, 1024}, {2, 1, 2},
               // Twice the thumbnail (a 2 x 2 block a pixel) with a short last
               // step and a wider row; four times as wide, two and four rows.
               {322, 240, 330}, {512, 240, 512}, {1280, 240, 1280}, {1280, 480, 1296}};
  uint32_t seed = 12345, frame = 871000;
  for (const auto& c : cases) {
    std::vector<uint32_t> pic(size_t(c.stride) * size_t(c.h));
    for (uint32_t& p : pic) p = (seed = seed * 1664525u + 1013904223u);
    present_image_ring_push_argb(++frame, pic.data(), c.w, c.h, c.stride);
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(present_image_ring_get_rgb(frame, &rgb, &w, &h), 1) << c.w << "x" << c.h;
    const std::vector<uint8_t> want = reference_thumb(pic, c.w, c.h, c.stride);
    ASSERT_EQ(want.size(), size_t(w) * size_t(h) * 3);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), rgb)) << c.w << "x" << c.h;
    std::free(rgb);
  }
}

}  // namespace
