// GL against the software rasteriser, word for word, where the two must
// agree exactly at every internal scale: fills, copies, uploads and pokes,
// flat rectangles in every blend mode, textured rectangles 1:1 at every
// depth with CLUTs, windows, flips and modulation, mask setting and
// checking; then the same classes as seeded random streams.
#include <algorithm>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "tests/gl/gl_parity.h"

namespace {

using namespace gp0w;

class GlExact : public GlParityTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    GlParityTest::SetUp();
    if (HasFatalFailure()) return;
    StartDual(GetParam());
  }
  std::string Name(const std::string& what) const { return what + "_s" + std::to_string(GetParam()); }

  // Texture pages and palettes the textured cases read: a 4-bit page at
  // (512, 0), an 8-bit page at (640, 0), a 15-bit page at (768, 256), and
  // their CLUTs on rows 480 (16 entries) and 481 (256 entries). Some palette
  // entries are 0 (transparent) and some carry bit 15.
  void UploadTextures() {
    upload_noise(512, 0, 64, 256, 11, 0);
    upload_noise(640, 0, 128, 256, 12, 0);
    upload_noise(768, 256, 256, 256, 13, 5);
    TestRng r(14);
    std::vector<uint16_t> clut(256);
    for (int i = 0; i < 256; ++i) {
      uint16_t p = uint16_t(r.next() & 0x7FFF);
      if (i % 7 == 3) p = 0;
      if (i % 5 == 1) p |= 0x8000;
      clut[size_t(i)] = p;
    }
    upload(0, 480, 16, 1, std::vector<uint16_t>(clut.begin(), clut.begin() + 16));
    upload(0, 481, 256, 1, clut);
  }
};

TEST_P(GlExact, FillsWrapAtTheVramEdges) {
  upload_noise(0, 0, 1024, 512, 1);
  glb_fill_rect(1000, 0, 100, 10, 0x1234);     // columns 1000..1023 and 0..75
  glb_fill_rect(1000, 500, 100, 20, 0x7C1F);   // all four corners
  glb_fill_rect(2000, 700, 3000, 3000, 0x03E0);  // masked to (976, 188), clamped to the whole VRAM
  fill(1008, 504, 32, 16, 0x00FF00);           // GP0: 16-aligned, wraps both ways
  EXPECT_TRUE(SameAsCpu(Name("fill_wrap")));
}

TEST_P(GlExact, CopiesKeepTheConsolesOrderAndMaskRules) {
  struct Case {
    const char* name;
    int sx, sy, dx, dy, w, h, set, check;
  } cases[] = {
      {"apart", 10, 10, 300, 200, 64, 40, 0, 0},
      {"src_wraps_x", 1000, 20, 100, 300, 100, 16, 0, 0},
      {"dst_wraps_x", 100, 20, 980, 300, 100, 16, 0, 0},
      {"both_wrap_xy", 1000, 500, 990, 490, 100, 40, 0, 0},
      {"down_onto_itself_1", 200, 100, 200, 101, 80, 50, 0, 0},
      {"down_onto_itself_3", 200, 100, 205, 103, 80, 50, 0, 0},
      {"down_by_h_minus_1", 200, 100, 200, 149, 80, 50, 0, 0},
      {"up_onto_itself", 200, 100, 200, 99, 80, 50, 0, 0},
      {"right_by_1", 200, 100, 201, 100, 80, 20, 0, 0},
      {"left_by_1", 200, 100, 199, 100, 80, 20, 0, 0},
      {"diagonal", 200, 100, 210, 110, 80, 50, 0, 0},
      {"in_place_sets_mask", 50, 50, 50, 50, 40, 40, 1, 0},
      {"mask_check_protects", 10, 300, 400, 300, 128, 64, 0, 1},
      {"set_and_check", 10, 300, 400, 320, 128, 64, 1, 1},
      {"whole_row_shift", 0, 40, 5, 40, 1024, 8, 0, 0},
      {"down_onto_itself_wrapping", 0, 500, 0, 501, 256, 30, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upload_noise(0, 0, 1024, 512, 7, 4);  // mask bits on a quarter of the pixels
    gp0({mask(c.set, c.check)});
    copy(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    gp0({mask(0, 0)});
    EXPECT_TRUE(SameAsCpu(Name(std::string("copy_") + c.name)));
  }
}

TEST_P(GlExact, UploadsWrapAndPokesLand) {
  upload_noise(0, 0, 1024, 512, 3);
  upload_noise(1000, 500, 100, 20, 4, 3);  // four pieces across both edges
  upload_noise(900, 10, 300, 2, 5);        // wraps in x only
  gp0({mask(1, 0)});
  upload_noise(100, 100, 17, 9, 6);  // the set-mask bit applies to uploads
  gp0({mask(0, 1)});
  upload_noise(95, 95, 30, 30, 8);  // ... and checking protects those pixels
  gp0({mask(0, 0)});
  for (int i = 0; i < 20; ++i) glb_vram_write(1020 + i, 511 + i, uint16_t(0x8000 | (i * 1111)));
  EXPECT_TRUE(SameAsCpu(Name("upload_wrap")));
}

// Each blend lands on a console-exact pixel once, except in modes 1 and 2:
// GL blends 8-bit values, and only there does a pixel blended again still
// come out as the console's (modes 0 and 3 keep low bits that a second
// blend can carry into the next step).
TEST_P(GlExact, FlatRectanglesInEveryBlendMode) {
  upload_noise(0, 0, 1024, 512, 9, 3);
  for (int mode = 0; mode < 4; ++mode) {
    gp0({draw_mode(0, 0, mode, 0)});
    // Semi-transparent rectangles in a few colours, one with the set-mask bit.
    const bool stacks = mode == 1 || mode == 2;
    gp0({0x62000000u | 0x10F8E0u, xy(10 + 120 * mode, 10), xy(100, 60)});
    gp0({0x62000000u | 0x0808F8u, xy(30 + 120 * mode, stacks ? 40 : 72), xy(60, stacks ? 60 : 40)});
    gp0({0x62000000u | 0xFFFFFFu, xy(10 + 120 * mode, 120), xy(100, 20)});
    gp0({mask(1, 0)});
    gp0({0x62000000u | 0x404040u, xy(10 + 120 * mode, 150), xy(100, 20)});
    gp0({mask(0, 1)});  // checking: pixels with the mask bit stay
    gp0({0x62000000u | 0xC0C0C0u, xy(10 + 120 * mode, 160), xy(100, 40)});
    gp0({0x60000000u | 0x00FF00u, xy(10 + 120 * mode, 210), xy(100, 40)});
    gp0({mask(0, 0)});
  }
  gp0({0x60000000u | 0x123456u, xy(600, 300), xy(1, 1)});    // one pixel
  gp0({0x68000000u | 0xABCDEFu, xy(610, 300)});             // 1 x 1 command
  gp0({0x70000000u | 0x00FFFFu, xy(620, 300)});             // 8 x 8
  gp0({0x78000000u | 0xFF00FFu, xy(640, 300)});             // 16 x 16
  draw_area(700, 310, 780, 350);
  gp0({0x60000000u | 0xFFFFFFu, xy(680, 300), xy(200, 100)});  // clipped to the area
  EXPECT_TRUE(SameAsCpu(Name("flat_rects")));
}

// Opaque flat rectangles and semi-transparent ones in the averaging,
// additive and quarter modes share GL draws; subtraction and the set-mask
// bit end them. Each averaging or quarter rectangle lands on opaque pixels
// only (see above), additive ones stack anywhere; all in submission order.
TEST_P(GlExact, StackedFlatRectanglesLandInSubmissionOrder) {
  upload_noise(0, 0, 1024, 512, 19, 3);
  TestRng r(20);
  const uint64_t draws = s_batch_flat_draws;
  int prims = 0;
  for (int cell = 0; cell < 48; ++cell, prims += 3) {
    const int x = 8 + (cell % 12) * 40, y = 8 + (cell / 12) * 40;
    if (cell == 20) gp0({mask(1, 0)});
    if (cell == 28) gp0({mask(0, 0)});
    gp0({0x60000000u | (r.next() & 0xFFFFFF), xy(x, y), xy(36, 36)});
    const int mode = cell % 11 == 5 ? 2 : (cell % 3 == 0 ? 0 : (cell % 3 == 1 ? 1 : 3));
    gp0({draw_mode(0, 0, mode, 0)});
    gp0({0x62000000u | (r.next() & 0xFFFFFF), xy(x + 4 + r.below(8), y + 4 + r.below(8)), xy(20, 20)});
    // Additive across this cell and into the next one's, right and below.
    gp0({draw_mode(0, 0, 1, 0)});
    gp0({0x62000000u | (r.next() & 0x7F7F7F), xy(x + 10 + r.below(20), y + 10 + r.below(20)),
         xy(30 + r.below(20), 30 + r.below(20))});
  }
  // Opaque and additive over everything.
  for (int i = 0; i < 40; ++i, ++prims)
    gp0({0x60000000u | (r.below(2) ? 0x02000000u : 0) | (r.next() & 0xFFFFFF), xy(r.below(480), r.below(200)),
         xy(1 + r.below(60), 1 + r.below(60))});
  EXPECT_TRUE(SameAsCpu(Name("stacked_flat")));
  EXPECT_LT(s_batch_flat_draws - draws, uint64_t(prims) / 4) << "classes shared their draws";
}

TEST_P(GlExact, TexturedRectanglesSampleAsTheConsole) {
  upload_noise(0, 0, 512, 480, 10, 3);
  UploadTextures();
  struct Page {
    int px, py, depth, clut_y, w;
  } pages[] = {{8, 0, 0, 480, 64}, {10, 0, 1, 481, 128}, {12, 1, 2, 0, 256}};
  TestRng r(15);
  int cell = 0;
  for (const Page& p : pages)
    for (int window_on = 0; window_on < 2; ++window_on)
      for (int flips = 0; flips < 4; ++flips)
        for (int look = 0; look < 4; ++look) {
          // look 0: raw, 1: modulated 128, 2: any modulation, 3: semi-transparent in mode (cell & 3)
          const int semi_mode = cell & 3;
          gp0({draw_mode(p.px, p.py, semi_mode, p.depth, 0, flips & 1, flips >> 1)});
          gp0({window_on ? window(r.below(32), r.below(32), r.below(32), r.below(32)) : window(0, 0, 0, 0)});
          const uint32_t rgb = look == 1 ? 0x808080u : (r.next() & 0xFFFFFF);
          const uint32_t op = 0x64000000u | (look == 0 ? 0x01000000u : 0) | (look == 3 ? 0x02000000u : 0);
          const int x = 4 + (cell % 12) * 40, y = 4 + (cell / 12) * 40;
          const int u = r.below(256), v = r.below(256);  // past the page's end: wraps inside it
          gp0({op | rgb, xy(x, y), clut(0, p.clut_y) | uv(u, v), xy(36, 36)});
          ++cell;
        }
  // Sprites 1 x 1, 8 x 8 and 16 x 16, and one clipped by the drawing area.
  gp0({draw_mode(8, 0, 0, 0), window(0, 0, 0, 0)});
  gp0({0x6C808080u, xy(500, 300), clut(0, 480) | uv(3, 4)});
  gp0({0x74808080u, xy(510, 300), clut(0, 480) | uv(60, 250)});
  gp0({0x7C808080u, xy(530, 300), clut(0, 480) | uv(250, 7)});
  draw_area(560, 305, 590, 320);
  gp0({0x64808080u, xy(550, 300), clut(0, 480) | uv(0, 0), xy(64, 64)});
  EXPECT_TRUE(SameAsCpu(Name("textured_rects")));
}

TEST_P(GlExact, MaskBitsOfTexturedRectangles) {
  upload_noise(0, 0, 512, 480, 16, 2);
  UploadTextures();
  const struct {
    int set, check, semi;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  int i = 0;
  for (const auto& c : cases) {
    for (int mode = 0; mode < 4; ++mode, ++i) {
      gp0({draw_mode(12, 1, mode, 2), mask(c.set, c.check)});
      gp0({0x64000000u | (c.semi ? 0x02000000u : 0) | 0x9070A0u, xy(8 + 60 * (i % 8), 8 + 60 * (i / 8)),
           uv(i * 7, i * 5), xy(50, 50)});
    }
  }
  // Opaque texels with bit 15, drawn without the set bit, must still
  // protect themselves from a checked draw that follows.
  gp0({mask(0, 0), draw_mode(12, 1, 0, 2)});
  gp0({0x65000000u, xy(300, 400), uv(0, 0), xy(64, 64)});
  gp0({mask(0, 1)});
  gp0({0x60000000u | 0x0000FFu, xy(290, 390), xy(90, 90)});
  gp0({mask(0, 0)});
  EXPECT_TRUE(SameAsCpu(Name("textured_mask")));
}

// Semi-transparent textured primitives that no bank makes batchable each
// end their batch, and opaque ones between them change the class; batches
// like these share GL draws. Stacked over one another, every primitive
// must still land on exactly what the ones before it left.
TEST_P(GlExact, StackedTexturedPrimitivesLandInSubmissionOrder) {
  upload_noise(0, 0, 512, 480, 17, 4);
  UploadTextures();
  TestRng r(18);
  const uint64_t batches = s_batch_total, draws = s_batch_tex_draws;
  for (int i = 0; i < 80; ++i) {
    const int kind = r.below(5);  // 0, 1 opaque (1 raw), 2, 3 additive, 4 subtractive
    if (r.below(8) == 0) gp0({mask(r.below(2), 0)});
    gp0({draw_mode(12, 1, kind == 4 ? 2 : 1, 2)});
    const uint32_t op = 0x64000000u | (kind == 1 ? 0x01000000u : 0) | (kind >= 2 ? 0x02000000u : 0);
    gp0({op | (r.next() & 0x3F3F3F), xy(20 + r.below(40), 20 + r.below(40)), uv(r.below(256), r.below(256)),
         xy(30 + r.below(40), 30 + r.below(40))});
  }
  gp0({mask(0, 0)});
  EXPECT_TRUE(SameAsCpu(Name("stacked_textured")));
  EXPECT_LT(s_batch_tex_draws - draws, (s_batch_total - batches) / 2) << "batches shared their draws";
}

// Seeded streams of every exactly-matching class, against the software
// copy after each stream. Blends are additive or subtractive, which stay
// exact however often a pixel is blended.
TEST_P(GlExact, RandomStreamsOfExactClasses) {
  UploadTextures();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    TestRng r(seed * 7919);
    upload_noise(0, 0, 512, 480, seed, 6);
    for (int n = 0; n < 160; ++n) {
      // Draws stay clear of the pages and palettes they read: within one
      // primitive the console reads a palette before drawing, the software
      // rasteriser as it goes.
      const int x = r.range(-20, 500), y = r.range(-20, 470);
      const int w = std::min(r.range(1, 90), 511 - x), h = std::min(r.range(1, 90), 479 - y);
      switch (r.below(8)) {
        case 0: fill(r.below(64) * 16, r.below(512), r.range(1, 12) * 16, r.range(1, 60), r.next()); break;
        case 1: copy(r.below(1024), r.below(512), r.below(1024), r.below(512), r.range(1, 120), r.range(1, 60)); break;
        case 2: upload_noise(r.below(1024), r.below(512), r.range(1, 40), r.range(1, 20), r.next(), 3); break;
        case 3: gp0({mask(r.below(2), r.below(2))}); break;
        case 4: gp0({draw_mode(0, 0, 1 + r.below(2), 0), 0x60000000u | (r.below(2) ? 0x02000000u : 0) | (r.next() & 0xFFFFFF),
                     xy(x, y), xy(w, h)});
          break;
        default: {
          static const int kPage[3][3] = {{8, 0, 480}, {10, 0, 481}, {12, 1, 0}};
          const int d = r.below(3);
          const uint32_t look = r.below(3) == 0 ? 0x01000000u : 0;
          const uint32_t semi = r.below(3) == 0 ? 0x02000000u : 0;
          gp0({draw_mode(kPage[d][0], kPage[d][1], 1 + r.below(2), d, 0, r.below(4) == 0, r.below(4) == 0),
               r.below(3) == 0 ? window(r.below(32), r.below(32), r.below(32), r.below(32)) : window(0, 0, 0, 0),
               0x64000000u | look | semi | (r.next() & 0xFFFFFF), xy(x, y), clut(0, kPage[d][2]) | uv(r.below(256), r.below(256)),
               xy(w, h)});
          break;
        }
      }
    }
    gp0({mask(0, 0)});
    EXPECT_TRUE(SameAsCpu(Name("stream_" + std::to_string(seed))));
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, GlExact, ::testing::Values(1, 2, 4));

}  // namespace
