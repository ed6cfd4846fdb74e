// Primitives: triangle edges and spans, Gouraud and texture interpolation,
// lines, rectangles (flipped ones too), and the shadow target's coordinates
// at scale 2-4.
#include <cstring>
#include <vector>

#include "runtime/gpu/gpu_render.h"
#include "tests/raster/raster_fixture.h"

namespace {

using Primitives = RasterTest;

TEST_F(Primitives, TenPixelTriangleLeavesBottomRowAndRightEdgeOut) {
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
  const PixelSet want = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {0, 3}};
  EXPECT_EQ(changed(0, 0, 16, 16), want);
  // Every vertex order gives the same pixels.
  std::memset(g_test_vram, 0, sizeof g_test_vram);
  sw_draw_flat_triangle(0, 4, 0, 0, 4, 0, 0x7FFF);
  EXPECT_EQ(changed(0, 0, 16, 16), want);
  save_png("triangle_10px", 0, 0, 8, 8, 16);
}

TEST_F(Primitives, DegenerateTrianglesDrawNothing) {
  px(64, 0) = 0x1F;
  sw_draw_flat_triangle(0, 5, 10, 5, 20, 5, 0x1F);                                    // three equal y
  sw_draw_gouraud_triangle(0, 5, 1, 10, 5, 2, 20, 5, 3);
  sw_draw_textured_triangle(0, 0, 0, 0, 5, 5, 0, 0, 10, 10, 0, 0, 0, 0, 1 | 2 << 7);  // zero area
  sw_draw_flat_triangle(7, 0, 7, 9, 7, 20, 0x1F);  // vertical sliver: no span width
  EXPECT_TRUE(changed(0, 0, 32, 32).empty());
}

TEST_F(Primitives, AxisAlignedQuadCoversEachPixelExactlyOnce) {
  struct Rect { int x, y, w, h; };
  const Rect rects[] = {{0, 0, 1, 1}, {3, 2, 7, 5}, {10, 10, 16, 16}, {-3, -2, 9, 6}, {100, 37, 33, 1}, {5, 5, 1, 9}};
  sw_set_semi_transparency(1, 1);  // additive: a pixel drawn twice shows 2
  for (const Rect& r : rects) {
    std::memset(g_test_vram, 0, sizeof g_test_vram);
    const int x1 = r.x + r.w, y1 = r.y + r.h;
    // Split as the GPU splits quads: (v0, v1, v2) and (v2, v1, v3).
    sw_draw_flat_triangle(r.x, r.y, x1, r.y, r.x, y1, 1);
    sw_draw_flat_triangle(r.x, y1, x1, r.y, x1, y1, 1);
    for (int y = -4; y < y1 + 4; ++y)
      for (int x = -4; x < x1 + 4; ++x) {
        if (x < 0 || y < 0) continue;
        const bool inside = x >= r.x && x < x1 && y >= r.y && y < y1;
        ASSERT_EQ(px(x, y), inside ? 1 : 0) << r.x << "," << r.y << " " << r.w << "x" << r.h << " at " << x << "," << y;
      }
  }
}

TEST_F(Primitives, GouraudChannelsTruncateAtEdgesAndAcrossSpans) {
  sw_draw_gouraud_triangle(0, 0, rgb15(0, 0, 0), 4, 0, rgb15(16, 31, 0), 0, 4, rgb15(0, 0, 0));
  // Row 0: 0 + trunc(16 x / 4); row 1: the short edge is 16 - 4 = 12 at x 3.
  const int red0[4] = {0, 4, 8, 12}, red1[3] = {0, 4, 8};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(px(x, 0) & 31, red0[x]) << x;
  for (int x = 0; x < 3; ++x) EXPECT_EQ(px(x, 1) & 31, red1[x]) << x;
  EXPECT_EQ((px(3, 0) >> 5) & 31, 23);  // trunc(31 * 3 / 4)
}

TEST_F(Primitives, TexturedQuadMapsTexelsOneToOne) {
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) px(64 + u, v) = uint16_t(1 + u + 16 * v);
  const uint16_t tp = 1 | 2 << 7;
  sw_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 16, 0, 0, tp);
  sw_draw_textured_triangle(100, 116, 0, 16, 116, 100, 16, 0, 116, 116, 16, 16, 0, 0, tp);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(px(100 + x, 100 + y), 1 + x + 16 * y) << x << "," << y;
  // Gouraud-textured with neutral vertex colours (128) and the raw flag
  // give the same texels.
  std::memset(g_test_vram + 100 * 1024, 0, 20 * 1024 * 2);
  sw_draw_shaded_textured_triangle(100, 100, 0, 0, 0x808080, 116, 100, 16, 0, 0x808080, 100, 116, 0, 16,
                                   0x808080, 0, 0, tp, 0);
  EXPECT_EQ(px(101, 101), 1 + 1 + 16);
  sw_draw_shaded_textured_triangle(100, 116, 0, 16, 0, 116, 100, 16, 0, 0, 116, 116, 16, 16, 0, 0, 0, tp, 1);
  EXPECT_EQ(px(115, 115), 1 + 15 + 16 * 15);
}

// A quad in one call is its two triangles drawn in turn: each triangle
// keeps its own source (modulated or plain), its own texel footprint (a
// draw over its own texels reads them as it goes) and can be left out.
TEST_F(Primitives, TexturedQuadInOneCallIsItsTwoTriangles) {
  struct Case {
    const char* name;
    int shaded, raw, semi;
    uint16_t texpage;
    uint32_t c[4];
    int draw[2];
    int x0, y0;  // where the quad lies
    bool own;    // it reads its own row three texels to the left of each pixel
  };
  const Case cases[] = {
      {"4-bit, first triangle plain", 1, 0, 0, 1, {0x808080, 0x808080, 0x808080, 0x2040F0}, {1, 1}, 300, 100, false},
      {"4-bit, first triangle left out", 1, 0, 0, 1, {0x2040F0, 0x102030, 0x808080, 0xFFFFFF}, {0, 1}, 300, 100, false},
      {"8-bit, flat modulation, blended", 0, 0, 1, 2 | 1 << 7 | 1 << 5, {}, {1, 1}, 300, 100, false},
      {"15-bit over its own texels", 1, 0, 0, 1 | 2 << 7, {0x4080C0, 0x808080, 0x20FF20, 0x808080}, {1, 1}, 72, 2, true},
      {"raw", 1, 1, 1, 3 | 2 << 7, {0x4080C0, 0x101010, 0x20FF20, 0x808080}, {1, 1}, 300, 100, false},
  };
  const int qx[4] = {0, 37, 3, 41}, qy[4] = {0, 2, 29, 33};
  const int qu[4] = {5, 60, 2, 58}, qv[4] = {1, 3, 50, 47};
  auto fill = [] {
    for (int i = 0; i < 1024 * 512; ++i) g_test_vram[i] = uint16_t(i * 2654435761u >> 13);
  };
  for (int scale : {1, 2}) {
    ASSERT_TRUE(sw_renderer_set_scale(scale));
    for (const Case& c : cases) {
      GrTexQuad q{};
      for (int k = 0; k < 4; ++k) {
        q.x[k] = c.x0 + qx[k];
        q.y[k] = c.y0 + qy[k];
        q.u[k] = c.own ? q.x[k] - 64 - 3 : qu[k];
        q.v[k] = c.own ? q.y[k] : qv[k];
        q.c[k] = c.c[k];
      }
      q.clut_x = 16;
      q.clut_y = 7;
      q.texpage = c.texpage;
      q.shaded = c.shaded;
      q.raw = c.raw;
      q.draw[0] = c.draw[0];
      q.draw[1] = c.draw[1];
      std::vector<uint16_t> vram[2], shadow[2];
      for (int way = 0; way < 2; ++way) {
        fill();
        sw_renderer_rebind_vram(g_test_vram);
        sw_set_semi_transparency(c.semi, 1);
        sw_set_color_modulation(200, 64, 150, 0);
        int w = 0, h = 0;
        uint16_t* hr = const_cast<uint16_t*>(sw_shadow_pixels(&w, &h));
        if (hr) std::memset(hr, 0x5A, size_t(w) * h * 2);
        if (way == 0) {
          sw_draw_textured_quad(&q);
        } else {
          static const int tri[2][3] = {{0, 1, 2}, {2, 1, 3}};
          for (int t = 0; t < 2; ++t) {
            if (!q.draw[t]) continue;
            const int a = tri[t][0], m = tri[t][1], e = tri[t][2];
            if (q.shaded)
              sw_draw_shaded_textured_triangle(q.x[a], q.y[a], q.u[a], q.v[a], q.c[a], q.x[m], q.y[m], q.u[m],
                                               q.v[m], q.c[m], q.x[e], q.y[e], q.u[e], q.v[e], q.c[e], q.clut_x,
                                               q.clut_y, q.texpage, q.raw);
            else
              sw_draw_textured_triangle(q.x[a], q.y[a], q.u[a], q.v[a], q.x[m], q.y[m], q.u[m], q.v[m], q.x[e],
                                        q.y[e], q.u[e], q.v[e], q.clut_x, q.clut_y, q.texpage);
          }
        }
        sw_renderer_fence();
        vram[way].assign(g_test_vram, g_test_vram + 1024 * 512);
        if (hr) shadow[way].assign(hr, hr + size_t(w) * h);
      }
      EXPECT_TRUE(vram[0] == vram[1]) << c.name << ", scale " << scale;
      EXPECT_TRUE(shadow[0] == shadow[1]) << c.name << ", scale " << scale;
    }
  }
}

TEST_F(Primitives, PerspectiveWeightsBendTextureAndApplyToOneTriangle) {
  for (int u = 0; u < 64; ++u) px(64 + u, 0) = uint16_t(1 + u);
  const uint16_t tp = 1 | 2 << 7;
  auto draw_row = [&](int y) { sw_draw_textured_triangle(0, y, 0, 0, 64, y, 63, 0, 0, y + 2, 0, 0, 0, 0, tp); };
  draw_row(0);
  const int before = sw_perspective_triangle_count();
  sw_set_perspective_triangle(1, 1.0f, 0.25f, 1.0f);
  draw_row(10);
  EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
  draw_row(20);  // the weights were one-shot
  EXPECT_EQ(px(32, 0), px(32, 20));
  // With the far end weighted less, the middle of the span samples nearer
  // the start than the affine middle does.
  EXPECT_LT(px(32, 10), px(32, 0));
}

TEST_F(Primitives, LinesPlotBothEndsAndShadeByStep) {
  sw_draw_line(0, 0, 3, 1, 0x1F);
  EXPECT_EQ(changed(0, 0, 8, 8), (PixelSet{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
  std::memset(g_test_vram, 0, sizeof g_test_vram);
  sw_draw_line(5, 5, 5, 5, 0x1F);
  EXPECT_EQ(changed(0, 0, 8, 8), (PixelSet{{5, 5}}));
  sw_draw_shaded_line(7, 7, rgb15(3, 4, 5), 7, 7, rgb15(31, 31, 31));
  EXPECT_EQ(px(7, 7), rgb15(3, 4, 5));
  sw_draw_shaded_line(10, 20, rgb15(0, 31, 0), 14, 20, rgb15(31, 0, 0));
  const int red[5] = {0, 7, 15, 23, 31}, green[5] = {31, 24, 16, 8, 0};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(px(10 + k, 20) & 31, red[k]) << k;
    EXPECT_EQ((px(10 + k, 20) >> 5) & 31, green[k]) << k;
  }
  // Reversed direction walks from the first point.
  std::memset(g_test_vram, 0, sizeof g_test_vram);
  sw_draw_line(3, 1, 0, 0, 0x1F);
  EXPECT_EQ(changed(0, 0, 8, 8).size(), 4u);
}

TEST_F(Primitives, RectanglesStartAtLeftEdgeAndStretchTexels) {
  sw_draw_flat_rect(1020, 3, 10, 2, 0x1F);  // no wrap
  EXPECT_EQ(changed(0, 0, 1024, 8).size(), 8u);
  EXPECT_EQ(px(0, 3), 0);
  sw_draw_flat_rect(50, 50, 0, 5, 0x1F);
  sw_draw_flat_rect(50, 50, 5, -1, 0x1F);
  EXPECT_TRUE(changed(40, 40, 30, 30).empty());
  for (int u = 0; u < 8; ++u) px(64 + u, 0) = uint16_t(10 + u);
  sw_draw_textured_rect_scaled(0, 100, 16, 1, 0, 0, 8, 1, 0, 0, 1 | 2 << 7);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(px(j, 100), 10 + j / 2) << j;
  // Mirrored: u runs 7 .. 0 over eight pixels.
  sw_draw_textured_rect_scaled(0, 101, 8, 1, 8, 0, 0, 1, 0, 0, 1 | 2 << 7);
  EXPECT_EQ(px(0, 101), 0);  // u = 8: transparent
  EXPECT_EQ(px(1, 101), 10 + 7);
  EXPECT_EQ(px(7, 101), 10 + 1);
}

// Texel maps of flipped 16 x 16 rectangles at every depth. Each texel names
// its (u, v): a 15-bit page of 0x4000 | (v & 63) << 8 | u, and 4- and 8-bit
// pages whose index mixes u and v, looked up in CLUTs of 0x4000 | 0x100 | i
// and 0x2000 | i. The column and row sequences are worked by hand: with the
// x flip column k reads u + 1 - k, with the y flip row i reads v - i, both
// wrapping inside the 256-texel page.
TEST_F(Primitives, FlippedRectanglesReadTexelsBackwardsAtEveryDepth) {
  auto index4 = [](int u, int v) { return (u + 5 * v) & 15; };
  auto index8 = [](int u, int v) { return (u + 37 * v) & 255; };
  for (int v = 0; v < 256; ++v)
    for (int u = 0; u < 256; ++u) {
      px(512 + u, v) = uint16_t(0x4000 | (v & 63) << 8 | u);  // 15-bit page 8
      px(768 + u / 4, v) = uint16_t(px(768 + u / 4, v) | index4(u, v) << (4 * (u & 3)));  // 4-bit page 12
      px(832 + u / 2, v) = uint16_t(px(832 + u / 2, v) | index8(u, v) << (8 * (u & 1)));  // 8-bit page 13
    }
  for (int i = 0; i < 256; ++i) {
    px(i, 500) = uint16_t(0x4000 | 0x100 | (i & 15));
    px(i, 501) = uint16_t(0x2000 | i);
  }
  struct Depth { const char* name; uint16_t page; int clut_y; };
  const Depth depths[] = {{"15-bit", 8 | 2 << 7, 0}, {"4-bit", 12, 500}, {"8-bit", 13 | 1 << 7, 501}};
  auto texel = [&](int d, int u, int v) -> uint16_t {
    if (d == 0) return uint16_t(0x4000 | (v & 63) << 8 | u);
    if (d == 1) return uint16_t(0x4000 | 0x100 | index4(u, v));
    return uint16_t(0x2000 | index8(u, v));
  };
  struct Flip { const char* name; uint16_t bits; int u, v; int cols[16], rows[16]; };
  const Flip flips[] = {
      {"x", GR_TEXPAGE_FLIP_X, 0, 0,
       {1, 0, 255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244, 243, 242},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"y", GR_TEXPAGE_FLIP_Y, 0, 20,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5}},
      {"xy", GR_TEXPAGE_FLIP_X | GR_TEXPAGE_FLIP_Y, 8, 3,
       {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 255, 254, 253, 252, 251, 250},
       {3, 2, 1, 0, 255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244}},
  };
  sw_set_color_modulation(128, 128, 128, 1);
  for (int d = 0; d < 3; ++d)
    for (const Flip& f : flips) {
      sw_draw_textured_rect(100, 300, 16, 16, f.u, f.v, 0, uint16_t(depths[d].clut_y),
                            uint16_t(depths[d].page | f.bits));
      for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 16; ++k)
          ASSERT_EQ(px(100 + k, 300 + i), texel(d, f.cols[k], f.rows[i]))
              << depths[d].name << " " << f.name << " flip, column " << k << " row " << i;
    }

  // The window applies after the flip: a 16-texel window (mask 0x1E) keeps
  // the low four bits of each column.
  sw_set_texture_window(0x1E);
  sw_draw_textured_rect(100, 300, 16, 1, 0, 0, 0, 0, uint16_t(8 | 2 << 7 | GR_TEXPAGE_FLIP_X));
  const int windowed[16] = {1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(px(100 + k, 300), texel(0, windowed[k], 0)) << "window, column " << k;
  sw_set_texture_window(0);

  // At scale 2 the shadow doubles each flipped texel.
  sw_renderer_set_scale(2);
  sw_draw_textured_rect(100, 300, 16, 16, 0, 0, 0, 0, uint16_t(8 | 2 << 7 | GR_TEXPAGE_FLIP_X));
  int w = 0, h = 0;
  const uint16_t* hr = sw_shadow_pixels(&w, &h);
  ASSERT_NE(hr, nullptr);
  for (int k = 0; k < 32; ++k)
    EXPECT_EQ(hr[size_t(600) * size_t(w) + size_t(200 + k)], texel(0, flips[0].cols[k / 2], 0)) << "shadow " << k;
}

// Sprite rows read left to right come straight from VRAM words at the
// SIMD levels; at every depth, start texel (odd ones, ones that wrap at the
// page's 256 texels), page (the last one wraps at VRAM's 1024 columns),
// width (a last step of 16 that is empty, short, exactly 8 or longer), with
// a texture window and with the mask test they give what the scalar path
// gives.
TEST_F(Primitives, SpriteRowsReadStraightGiveTheScalarTexels) {
  std::vector<uint16_t> want;
  for (int level : {SW_SIMD_SCALAR, SW_SIMD_BEST}) {
    for (int i = 0; i < 1024 * 512; ++i) g_test_vram[i] = uint16_t(i * 2654435761u >> 11);
    sw_raster_set_simd(level);
    sw_renderer_rebind_vram(g_test_vram);
    std::vector<uint16_t> got;
    const int y = 300;  // clear of the texels and the CLUT
    for (int depth = 0; depth < 3; ++depth)
      for (int page : {3, 15})
        for (int u : {0, 1, 3, 5, 126, 250, 253})
          for (uint32_t window : {0u, 3u | 2u << 10})
            for (int width : {5, 8, 16, 29})
              for (int check : {0, 1}) {
                sw_set_texture_window(window);
                sw_set_mask_bits(0, check);
                sw_set_color_modulation(depth == 2 ? 200 : 128, 100, 128, 0);
                const uint16_t tp = uint16_t(page | depth << 7);
                // Every third pixel is protected when the mask is tested.
                for (int x = 0; x < 48; ++x) g_test_vram[y * 1024 + x] = uint16_t(x % 3 ? x : 0x8000 | x);
                sw_draw_textured_rect(8, y, width, 1, u, 7, 0, 480, tp);
                got.insert(got.end(), g_test_vram + y * 1024, g_test_vram + y * 1024 + 48);
              }
    if (level == SW_SIMD_SCALAR)
      want = got;
    else
      EXPECT_TRUE(got == want);
  }
  sw_raster_set_simd(SW_SIMD_BEST);
  sw_set_texture_window(0);
  sw_set_mask_bits(0, 0);
}

TEST_F(Primitives, StretchedRectTexelsTruncateTowardZeroEvenWhenClipped) {
  for (int u = 0; u < 32; ++u) px(64 + u, 0) = uint16_t(100 + u);
  struct Case { int x, w, u0, u1; };
  const Case cases[] = {{0, 6, 0, 20}, {0, 6, 20, 0}, {-3, 9, 0, 20}, {-4, 10, 25, 1}, {0, 17, 3, 8}};
  for (const Case& c : cases) {
    std::memset(g_test_vram + 1024 * 200, 0, 1024 * 2);
    sw_draw_textured_rect_scaled(c.x, 200, c.w, 1, c.u0, 0, c.u1, 1, 0, 0, 1 | 2 << 7);
    for (int j = 0; j < c.w; ++j) {
      if (c.x + j < 0) continue;
      EXPECT_EQ(px(c.x + j, 200), 100 + c.u0 + j * (c.u1 - c.u0) / c.w) << c.x << " " << c.u0 << ".." << c.u1 << " j=" << j;
    }
  }
}

TEST_F(Primitives, ShadowTargetScalesPrimitivesAndRoundsPreciseHalvesAwayFromZero) {
  ASSERT_TRUE(sw_renderer_set_scale(2));
  int w, h;
  const uint16_t* hr = sw_shadow_pixels(&w, &h);
  ASSERT_NE(hr, nullptr);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
  sw_renderer_fence();  // the shadow may be drawn by workers
  int count = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) count += hr[y * w + x] != 0;
  EXPECT_EQ(count, 8 + 7 + 6 + 5 + 4 + 3 + 2 + 1);
  EXPECT_EQ(changed(0, 0, 16, 16).size(), 10u);  // VRAM stays at 1x

  // At scale 3, x = -0.5 and x = -2/3 both land on column -2; x = -1/3 on -1.
  ASSERT_TRUE(sw_renderer_set_scale(3));
  hr = sw_shadow_pixels(&w, &h);
  auto shadow_of = [&](int32_t x16) {
    sw_set_draw_area(0, 0, 1023, 511);
    std::memset(const_cast<uint16_t*>(hr), 0, size_t(w) * h * 2);
    sw_set_precise_triangle(1, x16, 0, 20 << 16, 0, x16, 20 << 16);
    sw_draw_flat_triangle(0, 0, 20, 0, 0, 20, 0x1F);
    sw_renderer_fence();
    std::vector<uint16_t> v(hr, hr + 64 * w);
    return v;
  };
  const auto half = shadow_of(-32768), two_thirds = shadow_of(-43691), third = shadow_of(-21845);
  EXPECT_EQ(half, two_thirds);
  EXPECT_NE(half, third);

  // A textured triangle of zero area still ends the precise data.
  std::memset(const_cast<uint16_t*>(hr), 0, size_t(w) * h * 2);
  sw_set_precise_triangle(1, 5 << 16, 0, 30 << 16, 0, 5 << 16, 20 << 16);
  sw_draw_textured_triangle(0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 0, 0, 1);
  sw_draw_flat_triangle(0, 0, 20, 0, 0, 20, 0x1F);
  sw_renderer_fence();
  EXPECT_NE(hr[0], 0);  // drawn from (0, 0), not from the stale precise x = 5
}

}  // namespace
