// Pixel pipeline: blending, texel fetch at every depth with CLUT and wrap,
// transparency, modulation, texture window, mask bits, drawing-area clamps,
// bilinear filtering and the faithful-authority mode.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/raster/raster_fixture.h"

namespace {

using Pipeline = RasterTest;

TEST_F(Pipeline, EveryBlendModeOnTableOfDestinationAndSource) {
  struct Case { int mode; uint16_t b, f, want; };
  const Case cases[] = {
      {0, rgb15(10, 31, 0), rgb15(20, 31, 1), rgb15(15, 31, 0)},
      {1, rgb15(20, 3, 31), rgb15(20, 4, 1), rgb15(31, 7, 31)},
      {2, rgb15(5, 20, 31), rgb15(10, 5, 31), rgb15(0, 15, 0)},
      {3, rgb15(30, 10, 0), rgb15(31, 31, 3), rgb15(31, 17, 0)},
  };
  sw_set_draw_area(0, 0, 1023, 511);
  for (const Case& c : cases) {
    px(5, 5) = c.b;
    sw_set_semi_transparency(1, c.mode);
    sw_draw_flat_rect(5, 5, 1, 1, c.f);
    EXPECT_EQ(px(5, 5), c.want) << "mode " << c.mode;
  }
  // Mode is taken modulo 4; with blending off the source is stored.
  px(5, 5) = rgb15(10, 10, 10);
  sw_set_semi_transparency(1, 4);
  sw_draw_flat_rect(5, 5, 1, 1, rgb15(20, 20, 20));
  EXPECT_EQ(px(5, 5), rgb15(15, 15, 15));
  sw_set_semi_transparency(0, 1);
  sw_draw_flat_rect(5, 5, 1, 1, rgb15(1, 2, 3));
  EXPECT_EQ(px(5, 5), rgb15(1, 2, 3));
}

// A 15-bit texel at (u, 0) of the page at VRAM X 64, drawn as a 1x1 sprite
// over a destination pixel.
struct TexelCase {
  const char* name;
  uint16_t texel, dest;
  int semi, mode, mr, mg, mb, raw;
  uint16_t want;
};

TEST_F(Pipeline, TexelTransparencyModulationAndBlendBit) {
  const TexelCase cases[] = {
      {"0x0000 is never drawn", 0x0000, 0x1234, 0, 0, 128, 128, 128, 0, 0x1234},
      {"0x0000 not drawn even when blending", 0x0000, 0x1234, 1, 1, 128, 128, 128, 0, 0x1234},
      {"0x8000 drawn as black with bit 15", 0x8000, 0x1234, 0, 0, 128, 128, 128, 0, 0x8000},
      {"0x8000 blended when blending on", 0x8000, rgb15(4, 5, 6), 1, 1, 128, 128, 128, 0,
       uint16_t(rgb15(4, 5, 6) | 0x8000)},
      {"bit 15 clear is not blended", rgb15(8, 8, 8), rgb15(20, 20, 20), 1, 1, 128, 128, 128, 0, rgb15(8, 8, 8)},
      {"bit 15 set is blended", uint16_t(rgb15(8, 8, 8) | 0x8000), rgb15(20, 20, 20), 1, 1, 128, 128, 128, 0,
       uint16_t(rgb15(28, 28, 28) | 0x8000)},
      {"128 is the identity", rgb15(3, 17, 29), 0, 0, 0, 128, 128, 128, 0, rgb15(3, 17, 29)},
      {"255 saturates red", rgb15(16, 16, 16), 0, 0, 0, 255, 0, 0, 0, rgb15(31, 0, 0)},
      {"64 halves", rgb15(16, 7, 31), 0, 0, 0, 64, 64, 64, 0, rgb15(8, 3, 15)},
      {"raw ignores modulation", uint16_t(rgb15(16, 7, 31) | 0x8000), 0, 0, 0, 0, 0, 0, 1,
       uint16_t(rgb15(16, 7, 31) | 0x8000)},
  };
  for (const TexelCase& c : cases) {
    px(64 + 3, 0) = c.texel;
    px(10, 10) = c.dest;
    sw_set_semi_transparency(c.semi, c.mode);
    sw_set_color_modulation(c.mr, c.mg, c.mb, c.raw);
    sw_draw_textured_rect(10, 10, 1, 1, 3, 0, 0, 0, 1 | 2 << 7);
    EXPECT_EQ(px(10, 10), c.want) << c.name;
  }
}

// Modulation is channel * colour >> 7, saturated at 31, with the colour's
// full 8 bits; worked by hand for each row. Every textured kind uses it: a
// rectangle, a flat-textured triangle and a Gouraud-textured triangle whose
// vertices share the colour.
TEST_F(Pipeline, ModulationUsesTheWholeEightBitColour) {
  struct Case {
    int colour;
    int want_a[3];  // texel (1, 16, 31)
    int want_b[3];  // texel (15, 23, 8)
  };
  const Case cases[] = {
      {0x00, {0, 0, 0}, {0, 0, 0}},
      {0x7F, {0, 15, 30}, {14, 22, 7}},   // 31 * 127 = 3937, >> 7 = 30
      {0x80, {1, 16, 31}, {15, 23, 8}},   // the identity
      {0x81, {1, 16, 31}, {15, 23, 8}},   // 31 * 129 = 3999, >> 7 = 31
      {0xA7, {1, 20, 31}, {19, 30, 10}},  // 16 * 167 = 2672, >> 7 = 20; 31 saturates
      {0xFF, {1, 31, 31}, {29, 31, 15}},  // 16 * 255 = 4080, >> 7 = 31
  };
  const uint16_t tp = 1 | 2 << 7;
  const uint16_t texels[2] = {rgb15(1, 16, 31), rgb15(15, 23, 8)};
  for (const Case& c : cases) {
    for (int t = 0; t < 2; ++t) {
      const int* w = t ? c.want_b : c.want_a;
      const uint16_t want = rgb15(w[0], w[1], w[2]);
      px(64 + 3, 0) = texels[t];
      const uint32_t c24 = uint32_t(c.colour) * 0x010101u;
      sw_set_color_modulation(c.colour, c.colour, c.colour, 0);
      sw_draw_textured_rect(10, 10, 1, 1, 3, 0, 0, 0, tp);
      EXPECT_EQ(px(10, 10), want) << "rectangle, colour " << c.colour << " texel " << t;
      sw_draw_textured_triangle(8, 20, 3, 0, 14, 20, 3, 0, 8, 26, 3, 0, 0, 0, tp);
      EXPECT_EQ(px(10, 22), want) << "triangle, colour " << c.colour << " texel " << t;
      sw_draw_shaded_textured_triangle(8, 30, 3, 0, c24, 14, 30, 3, 0, c24, 8, 36, 3, 0, c24, 0, 0, tp, 0);
      EXPECT_EQ(px(10, 32), want) << "Gouraud-textured, colour " << c.colour << " texel " << t;
    }
  }
  // Each channel takes its own colour byte.
  px(64 + 3, 0) = rgb15(31, 31, 31);
  sw_set_color_modulation(0x7F, 0x40, 0xFF, 0);
  sw_draw_textured_rect(10, 10, 1, 1, 3, 0, 0, 0, tp);
  EXPECT_EQ(px(10, 10), rgb15(30, 15, 31));
}

// Every 5-bit channel value times every 8-bit colour, at every SIMD level,
// flat-modulated (rectangle) and by interpolated colours (Gouraud-textured
// triangle): min(c colour / 128, 31) per channel.
TEST_F(Pipeline, ModulationOfEveryChannelByEveryColourAtEveryLevel) {
  const uint16_t tp = 1 | 2 << 7;  // 15-bit texels at (64, 0)
  auto texel = [](int k) { return rgb15(k, 31 - k, k ^ 21); };  // never 0: all opaque
  for (int k = 0; k < 32; ++k) px(64 + k, 0) = texel(k);
  for (int level : {SW_SIMD_SCALAR, SW_SIMD_SSE41, SW_SIMD_AVX2, SW_SIMD_AVX512}) {
    if (sw_raster_set_simd(level) != level) continue;  // this machine lacks the level
    for (int m = 0; m < 256; ++m) {
      const int mod[3] = {m, (m + 85) & 255, (m + 170) & 255};
      sw_set_color_modulation(mod[0], mod[1], mod[2], 0);
      sw_draw_textured_rect(0, 10, 32, 1, 0, 0, 0, 0, tp);
      const uint32_t c24 = uint32_t(mod[0] | mod[1] << 8 | mod[2] << 16);
      sw_draw_shaded_textured_triangle(0, 20, 0, 0, c24, 32, 20, 32, 0, c24, 0, 22, 0, 0, c24, 0, 0, tp, 0);
      for (int k = 0; k < 32; ++k) {
        const uint16_t t = texel(k);
        int want = 0;
        for (int c = 0; c < 3; ++c) {
          const int v = (t >> (5 * c) & 31) * mod[c] >> 7;
          want |= (v > 31 ? 31 : v) << (5 * c);
        }
        ASSERT_EQ(px(k, 10), want) << "rectangle, level " << level << " colour " << m << " texel " << k;
        ASSERT_EQ(px(k, 20), want) << "Gouraud-textured, level " << level << " colour " << m << " texel " << k;
      }
    }
  }
  sw_raster_set_simd(SW_SIMD_BEST);
}

// Texels in VRAM's last row and columns, and in the rows either side of
// the middle, at every depth and SIMD level: the vector levels gather a
// few bytes around each texel and must still give the scalar level's
// picture (with the wrap at 1024 columns).
TEST_F(Pipeline, TexelsAtVramsEdgesAreTheSameAtEveryLevel) {
  std::vector<uint16_t> want;
  for (int level : {SW_SIMD_SCALAR, SW_SIMD_SSE41, SW_SIMD_AVX2, SW_SIMD_AVX512}) {
    if (sw_raster_set_simd(level) != level) continue;
    for (int i = 0; i < 1024 * 512; ++i) g_test_vram[i] = uint16_t(i * 2654435761u >> 9);
    std::vector<uint16_t> got;
    const int y = 100;  // drawn here, clear of the texels and the CLUT (row 480)
    for (int depth = 0; depth < 3; ++depth)
      for (int half : {0, 1})  // texture page rows 0-255, 256-511
        for (int u : {0, 56, 120, 240, 250}) {
          const uint16_t tp = uint16_t(15 | half << 4 | depth << 7);  // page X 960
          for (int x = 0; x < 64; ++x) px(x, y) = px(x, y + 1) = 0;
          // v 255: VRAM row 255 or 511; the rectangle's 32 texels from u
          // run past column 1023 at every depth for some u, the
          // triangles' at 8 and 15 bits.
          sw_draw_textured_rect(0, y, 32, 1, u, 255, 0, 480, tp);
          // Triangles take texel coordinates of 8 bits.
          sw_draw_textured_triangle(0, y + 1, u, 255, 40, y + 1, 255, 255, 0, y + 3, u, 254, 0, 480, tp);
          sw_draw_shaded_textured_triangle(0, y + 3, u, 253, 0x808080, 8, y + 3, std::min(u + 8, 255), 255, 0x406080,
                                           0, y + 5, u, 255, 0xFF8040, 0, 480, tp, 0);
          for (int r = 0; r < 5; ++r) got.insert(got.end(), &px(0, y + r), &px(0, y + r) + 48);
        }
    if (want.empty()) {
      want = got;
      continue;
    }
    ASSERT_EQ(got.size(), want.size());
    size_t i = 0;
    while (i < got.size() && got[i] == want[i]) ++i;
    EXPECT_EQ(i, got.size()) << "level " << level << ": depth " << i / (2 * 5 * 5 * 48) << " half "
                             << i / (5 * 5 * 48) % 2 << " u case " << i / (5 * 48) % 5 << " row " << i / 48 % 5
                             << " x " << i % 48;
  }
  sw_raster_set_simd(SW_SIMD_BEST);
}

TEST_F(Pipeline, ClutFetchAtFourAndEightBitsWrapsInVram) {
  // 4-bit: page X 64, word at (66, 7) holds indices 1, 2, 3, 4 for u 8..11;
  // the CLUT at X 1020 wraps so index 4 is at X 0.
  px(66, 7) = 0x4321;
  const int clut_row = 300;
  for (int i = 1; i <= 4; ++i) px(1020 + i, clut_row) = uint16_t(0x100 + i);
  sw_draw_textured_rect(0, 20, 4, 1, 8, 7, 1020, clut_row, 1);
  EXPECT_EQ(px(0, 20), 0x101);
  EXPECT_EQ(px(1, 20), 0x102);
  EXPECT_EQ(px(2, 20), 0x103);
  EXPECT_EQ(px(3, 20), 0x104);  // came from (0, 300)

  // 8-bit: page X 960; u 254/255 read word (960 + 127) & 1023 = 63.
  px(63, 9) = 0xAB12;
  px(0x12, 5) = 0x0AAA;
  px(0xAB, 5) = 0x0BBB;
  sw_draw_textured_rect(0, 21, 2, 1, 254, 9, 0, 5, 15 | 1 << 7);
  EXPECT_EQ(px(0, 21), 0x0AAA);
  EXPECT_EQ(px(1, 21), 0x0BBB);

  // 15-bit: page (960, 256); u wraps at 256 inside the page and X at 1024.
  for (int u = 0; u < 256; ++u) px(960 + u, 266) = uint16_t(0x200 + u);
  sw_draw_textured_rect(0, 22, 10, 1, 250, 10, 0, 0, 15 | 0x10 | 2 << 7);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(px(k, 22), 0x200 + ((250 + k) & 255)) << k;
}

TEST_F(Pipeline, TextureWindowReplacesMaskedBitsByOffset) {
  for (int u = 0; u < 32; ++u) px(64 + u, 0) = uint16_t(100 + u);
  for (int u = 0; u < 32; ++u) px(64 + u, 8) = uint16_t(200 + u);
  struct Case { uint32_t word; int v; int want[16]; };
  const Case cases[] = {
      // mask_x 1 (8 texels), offset 1: bit 3 of u forced to 1.
      {1 | 1 << 10, 0, {108, 109, 110, 111, 112, 113, 114, 115, 108, 109, 110, 111, 112, 113, 114, 115}},
      // mask_x 1, offset 0: bit 3 forced to 0.
      {1, 0, {100, 101, 102, 103, 104, 105, 106, 107, 100, 101, 102, 103, 104, 105, 106, 107}},
      // mask_y 1, offset 1: row 0 reads row 8.
      {1 << 5 | 1 << 15, 0, {200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215}},
      // Offset bits outside the mask are ignored.
      {2 << 10, 0, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115}},
  };
  for (const Case& c : cases) {
    sw_set_texture_window(c.word);
    sw_draw_textured_rect(0, 40, 16, 1, 0, c.v, 0, 0, 1 | 2 << 7);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(px(k, 40), c.want[k]) << std::hex << c.word << " k=" << k;
  }
}

TEST_F(Pipeline, MaskBitsSetAndCheckForEveryPrimitiveKind) {
  sw_set_mask_bits(1, 0);
  sw_draw_flat_rect(0, 0, 4, 1, rgb15(1, 0, 0));
  EXPECT_EQ(px(0, 0), 0x8001);
  // Check: protected pixels survive rectangles, triangles, lines and sprites.
  for (int x = 0; x < 40; ++x) px(x, 50) = 0x8000 | 7;
  px(64, 0) = rgb15(9, 9, 9);
  sw_set_mask_bits(0, 1);
  sw_draw_flat_rect(0, 50, 10, 1, 0x1F);
  sw_draw_flat_triangle(10, 50, 20, 50, 10, 51, 0x1F);
  sw_draw_line(20, 50, 29, 50, 0x1F);
  sw_draw_textured_rect(30, 50, 10, 1, 0, 0, 0, 0, 1 | 2 << 7);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(px(x, 50), 0x8000 | 7) << x;
  sw_draw_flat_rect(0, 51, 2, 1, 0x1F);
  EXPECT_EQ(px(0, 51), 0x1F);
}

TEST_F(Pipeline, DrawAreaClampsEachBoundAndClipsEveryPrimitive) {
  int l, t, r, b;
  sw_set_draw_area(-5, 600, 2000, 3);
  sw_get_draw_area(&l, &t, &r, &b);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 511);
  EXPECT_EQ(r, 1023);
  EXPECT_EQ(b, 3);

  sw_set_draw_area(10, 10, 19, 14);
  px(64, 0) = 0x55;
  sw_draw_flat_rect(-100, -100, 400, 400, 0x11);
  EXPECT_EQ(changed(0, 0, 64, 64).size(), 50u);
  for (auto [x, y] : changed(0, 0, 64, 64)) {
    EXPECT_TRUE(x >= 10 && x <= 19 && y >= 10 && y <= 14) << x << "," << y;
  }
  std::memset(g_test_vram, 0, sizeof g_test_vram);
  px(64, 0) = 0x55;
  sw_draw_flat_triangle(-50, -50, 100, -50, -50, 100, 0x11);
  sw_draw_line(0, 12, 40, 12, 0x11);
  sw_draw_textured_rect_scaled(0, 0, 64, 64, 0, 0, 1, 1, 0, 0, 1 | 2 << 7);
  for (auto [x, y] : changed(0, 0, 64, 64)) EXPECT_TRUE(x >= 10 && x <= 19 && y >= 10 && y <= 14);
}

TEST_F(Pipeline, BilinearBlendsNeighboursAndHonoursTransparentNearest) {
  sw_set_texture_filter(1);
  // Window set (bit 7 of u), so no texel limits: neighbours of (0, 0) are
  // (1, 0) and row 255, which is transparent and gets no weight.
  sw_set_texture_window(16);
  px(64, 0) = rgb15(31, 0, 0);
  px(65, 0) = rgb15(0, 0, 31);
  sw_draw_textured_rect_scaled(0, 0, 2, 1, 0, 0, 1, 1, 0, 0, 1 | 2 << 7);
  EXPECT_EQ(px(1, 0), rgb15(15, 0, 15));
  // The nearest texel transparent: nothing, even with opaque neighbours.
  px(64, 2) = 0;
  px(65, 2) = rgb15(0, 31, 0);
  px(5, 5) = 0x1234;
  sw_draw_textured_rect(5, 5, 1, 1, 0, 2, 0, 0, 1 | 2 << 7);
  EXPECT_EQ(px(5, 5), 0x1234);
  // A uniform area filters to itself.
  for (int u = 0; u < 8; ++u)
    for (int v = 10; v < 18; ++v) px(64 + u, v) = rgb15(7, 19, 25);
  sw_set_texture_window(0);
  sw_draw_textured_rect(20, 20, 8, 8, 0, 10, 0, 0, 1 | 2 << 7);
  for (int y = 20; y < 28; ++y)
    for (int x = 20; x < 28; ++x) ASSERT_EQ(px(x, y), rgb15(7, 19, 25)) << x << "," << y;
}

TEST_F(Pipeline, FaithfulAuthorityHoldsFilterAndOneShotDataOff) {
  sw_set_faithful_authority(1);
  EXPECT_EQ(sw_set_texture_filter(1), 0);
  EXPECT_EQ(sw_texture_filter(), 0);
  const int before = sw_perspective_triangle_count();
  sw_set_perspective_triangle(1, 1.0f, 0.5f, 0.5f);
  EXPECT_EQ(sw_perspective_triangle_count(), before + 1);  // counted, not applied
  sw_set_faithful_authority(0);
  EXPECT_EQ(sw_texture_filter(), 1);  // the request comes back
  EXPECT_EQ(sw_faithful_authority(), 0);
  sw_set_perspective_triangle(1, 1.0f, 0.0f, 0.5f);  // a weight of 0 is refused
  EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
  sw_set_texture_filter(0);
}

}  // namespace
