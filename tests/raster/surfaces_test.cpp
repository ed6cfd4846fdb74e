// Surfaces: scale and the shadow, fills, copies, pixel writes, transfers
// with wrap, scan-out, dirty rows, and the native-wide surfaces.
#include <cstring>
#include <vector>

#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/gpu/gpu_ws.h"
#include "tests/raster/raster_fixture.h"
#include "tests/raster/raster_streams.h"

// The random streams switch backdrop membership through the debug gate:
// on, every primitive belongs to the backdrop.
void raster_set_backdrop(int on) { g_dbg_mode = on ? 7 : 0; }

namespace {

using Surfaces = RasterTest;

static const uint16_t* shadow(int* w) {
  int h;
  return sw_shadow_pixels(w, &h);
}

TEST_F(Surfaces, ScaleIsClampedAndOnlyAboveOneHasAShadow) {
  struct Case { int ask, scale, w, h; bool shadow; };
  const Case cases[] = {{0, 1, 1024, 512, false}, {-3, 1, 1024, 512, false}, {1, 1, 1024, 512, false},
                        {2, 2, 2048, 1024, true}, {9, 4, 4096, 2048, true}};
  for (const Case& c : cases) {
    EXPECT_NE(sw_renderer_set_scale(c.ask), 0);
    EXPECT_EQ(sw_renderer_scale(), c.scale);
    int w, h;
    const uint16_t* p = sw_shadow_pixels(&w, &h);
    EXPECT_EQ(p != nullptr, c.shadow) << c.ask;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST_F(Surfaces, FillWrapsAtRightEdgeAndIgnoresAreaAndMask) {
  sw_set_draw_area(100, 100, 200, 200);
  sw_set_mask_bits(1, 1);
  px(1021, 5) = 0x8000;
  ASSERT_TRUE(sw_renderer_set_scale(2));
  sw_fill_rect(1020, 5, 8, 2, 0x1234);
  PixelSet want;
  for (int y = 5; y < 7; ++y)
    for (int x : {1020, 1021, 1022, 1023, 0, 1, 2, 3}) want.insert({x, y});
  EXPECT_EQ(changed(0, 0, 1024, 512), want);
  EXPECT_EQ(px(1021, 5), 0x1234);  // no mask test, colour stored as given
  int w;
  const uint16_t* hr = shadow(&w);
  EXPECT_EQ(hr[10 * w + 2040], 0x1234);
  EXPECT_EQ(hr[13 * w + 7], 0x1234);
  EXPECT_EQ(hr[13 * w + 8], 0);
  // Y wraps too, and the coordinates are masked first.
  sw_fill_rect(2048 + 10, 511, 1, 2, 0x42);
  EXPECT_EQ(px(10, 511), 0x42);
  EXPECT_EQ(px(10, 0), 0x42);
}

TEST_F(Surfaces, CopyKeepsMaskedPixelsInVramAndShadow) {
  ASSERT_TRUE(sw_renderer_set_scale(2));
  for (int x = 0; x < 4; ++x) sw_vram_write(x, 0, uint16_t(0x100 + x));
  sw_vram_write(12, 0, 0x8777);  // protected destination
  sw_set_mask_bits(0, 1);
  sw_copy_rect(0, 0, 10, 0, 4, 1);
  EXPECT_EQ(px(10, 0), 0x100);
  EXPECT_EQ(px(11, 0), 0x101);
  EXPECT_EQ(px(12, 0), 0x8777);
  EXPECT_EQ(px(13, 0), 0x103);
  int w;
  const uint16_t* hr = shadow(&w);
  EXPECT_EQ(hr[1 * w + 25], 0x8777);
  EXPECT_EQ(hr[1 * w + 27], 0x103);
  // Set-mask ORs bit 15 into VRAM and shadow.
  sw_set_mask_bits(1, 0);
  sw_copy_rect(0, 0, 20, 1, 1, 1);
  EXPECT_EQ(px(20, 1), 0x8100);
  EXPECT_EQ(hr[3 * w + 41], 0x8100);
}

TEST_F(Surfaces, CopyBuffersRowsSoSidewaysOverlapWorksAndDownwardRepeats) {
  for (int x = 0; x < 8; ++x) px(x, 0) = uint16_t(1 + x);
  sw_copy_rect(0, 0, 1, 0, 8, 1);
  for (int x = 1; x < 9; ++x) EXPECT_EQ(px(x, 0), x) << x;
  std::memset(g_test_vram, 0, sizeof g_test_vram);
  for (int y = 0; y < 6; ++y) px(0, y) = uint16_t(1 + y);
  sw_copy_rect(0, 0, 0, 1, 1, 5);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(px(0, y), 1) << y;
  // Source and destination wrap.
  px(1023, 511) = 0x77;
  sw_copy_rect(1023, 511, 1023, 0, 2, 1);
  EXPECT_EQ(px(1023, 0), 0x77);
  EXPECT_EQ(px(0, 0), px(0, 511));
}

TEST_F(Surfaces, FullUploadAtScaleTwoGivesTwoByTwoBlocks) {
  ASSERT_TRUE(sw_renderer_set_scale(2));
  std::vector<uint16_t> img(1024 * 512);
  for (int i = 0; i < 1024 * 512; ++i) img[i] = uint16_t(i * 2654435761u >> 17);
  sw_vram_transfer_in(0, 0, 1024, 512, img.data());
  int w;
  const uint16_t* hr = shadow(&w);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const uint16_t v = img[y * 1024 + x];
      ASSERT_EQ(px(x, y), v);
      const uint16_t* b = hr + size_t(2 * y) * w + 2 * x;
      ASSERT_TRUE(b[0] == v && b[1] == v && b[w] == v && b[w + 1] == v) << x << "," << y;
    }
}

TEST_F(Surfaces, TransfersWrapAndRoundTripExactly) {
  struct Case { int x, y, w, h; };
  const Case cases[] = {{1022, 510, 4, 4}, {5, 7, 3, 2}, {0, 0, 1024, 512}, {1000, 3, 24, 1}};
  for (const Case& c : cases) {
    std::vector<uint16_t> in(size_t(c.w) * c.h), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(0x8000 ^ (i * 77 + c.x));
    sw_vram_transfer_in(c.x, c.y, c.w, c.h, in.data());
    sw_vram_transfer_out(c.x, c.y, c.w, c.h, out.data());
    EXPECT_EQ(in, out) << c.x << "," << c.y;
  }
  // The wrapped corner of a rectangle at (1022, 510) is (1, 1).
  sw_vram_transfer_in(1022, 510, 4, 4, std::vector<uint16_t>(16, 0x5A5A).data());
  EXPECT_EQ(px(1, 1), 0x5A5A);
  EXPECT_EQ(sw_vram_read(1024 + 1, 512 + 1), 0x5A5A);
  // Nothing for empty sizes or missing buffers.
  sw_vram_transfer_in(0, 0, 0, 5, nullptr);
  sw_vram_transfer_out(0, 0, -1, 5, nullptr);
}

TEST_F(Surfaces, WritersMarkDirtyRowsWhileTracking) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_draw_flat_triangle(0, 10, 4, 10, 0, 13, 0x1F);
  sw_draw_line(0, 40, 0, 41, 0x1F);
  sw_vram_write(0, 300, 1);
  sw_copy_rect(0, 0, 0, 200, 1, 1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 3 + 2 + 1 + 1);
  const uint64_t* m = gpu_vram_dirty_mask();
  EXPECT_TRUE(m[10 / 64] >> (10 % 64) & 1);
  EXPECT_TRUE(m[300 / 64] >> (300 % 64) & 1);
  // A primitive drawn into a wide surface only does not mark VRAM rows.
  gpu_vram_dirty_clear();
  sw_set_draw_area(0, 0, 0, 0);
  sw_wide_configure(400, 40);
  sw_wide_set_target(0);
  sw_draw_flat_rect(-40, 100, 10, 1, 0x1F);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
  gpu_vram_dirty_set_tracking(0);
}

TEST_F(Surfaces, ScanOutExpandsChannelsAndWraps) {
  px(0, 0) = 0x7FFF;
  px(1, 0) = rgb15(1, 16, 30) | 0x8000;
  px(1023, 0) = rgb15(31, 0, 0);
  uint32_t out[2 * 3] = {};
  EXPECT_EQ(sw_render_display(out, 3 * 4, 1023, 511, 3, 2), 6);
  EXPECT_EQ(out[3 + 0], 0xFFFF0000u);  // row 512 wraps to row 0, column 1023
  EXPECT_EQ(out[3 + 1], 0xFFFFFFFFu);
  EXPECT_EQ(out[3 + 2], 0xFF0884F7u);  // 1 -> 8, 16 -> 132, 30 -> 247
  EXPECT_EQ(sw_render_display(out, 12, 0, 0, 0, 2), 0);
  // Hires at scale 2 reads the shadow: 2w x 2h pixels.
  ASSERT_TRUE(sw_renderer_set_scale(2));
  sw_vram_write(0, 0, 0x7FFF);
  uint32_t hi[4 * 2] = {};
  EXPECT_EQ(sw_render_display_hires(hi, 4 * 4, 0, 0, 2, 1), 8);
  EXPECT_EQ(hi[0], 0xFFFFFFFFu);
  EXPECT_EQ(hi[5], 0xFFFFFFFFu);
  EXPECT_EQ(hi[2], 0xFF000000u);  // the shadow started from zeros
}

class Wide : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    sw_wide_configure(400, 40);  // 320-pixel 4:3 picture with 40-pixel margins
  }
  static uint16_t wide_px(int base, int x, int y) {
    static std::vector<uint32_t> dump(400 * 4 * 512 * 4);
    int w = 0, h = 0;
    if (!sw_wide_dump_full(dump.data(), int(dump.size()), &w, &h, base)) return 0xFFFF;
    const uint32_t p = dump[size_t(y) * w + x];
    return uint16_t(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10);
  }
};

TEST_F(Wide, SurfacesPerBufferWithoutEviction) {
  for (int base : {0, 320, 640, 700}) EXPECT_NE(sw_wide_set_target(base), nullptr) << base;
  EXPECT_EQ(sw_wide_set_target(900), nullptr);  // a fifth buffer gets none
  uint32_t out[400];
  EXPECT_EQ(sw_render_wide_display(out, 1600, 900, 0, 1), 0);
  EXPECT_NE(sw_wide_set_target(320), nullptr);
  // The same width keeps surfaces and only moves the margin.
  uint16_t* s320 = sw_wide_set_target(320);
  sw_wide_configure(400, 30);
  EXPECT_EQ(sw_wide_set_target(320), s320);
  sw_wide_configure(500, 30);  // a new width drops them
  sw_wide_clear(320, 0, 1, 0x1F);
  EXPECT_EQ(wide_px(320, 499, 0), 0x1F);
  sw_wide_configure(0, 30);
  EXPECT_EQ(sw_wide_set_target(320), nullptr);
}

TEST_F(Wide, PrimitivesLandShiftedAndFullWidthRectsFillMargins) {
  sw_set_draw_area(0, 0, 319, 239);
  sw_wide_set_target(320);
  // A pixel at VRAM x 330 is 10 into the buffer: wide column 10 + 40.
  sw_draw_flat_rect(330, 5, 1, 1, 0x1F);
  EXPECT_EQ(px(330, 5), 0);  // outside the drawing area in VRAM
  EXPECT_EQ(wide_px(320, 50, 5), 0x1F);
  // A rectangle over the whole 4:3 width covers the margins too.
  sw_draw_flat_rect(320, 20, 320, 2, 0x3E0);
  EXPECT_EQ(wide_px(320, 0, 20), 0x3E0);
  EXPECT_EQ(wide_px(320, 399, 21), 0x3E0);
  // The view pads keep mirrored primitives out of their columns.
  sw_wide_set_view(1, 0, 8, 8);
  sw_draw_flat_rect(320, 30, 320, 1, 0x7C00);
  EXPECT_EQ(wide_px(320, 7, 30), 0);
  EXPECT_EQ(wide_px(320, 8, 30), 0x7C00);
  EXPECT_EQ(wide_px(320, 392, 30), 0);
  EXPECT_EQ(sw_wide_set_view(0, 5, 1, 1), 0);
  // Lines are mirrored too.
  sw_draw_line(320, 40, 322, 40, 0x1F);
  EXPECT_EQ(wide_px(320, 42, 40), 0x1F);
}

TEST_F(Wide, BackdropPrimitivesStretchAboutThePictureCentre) {
  sw_set_draw_area(0, 0, 1023, 511);
  sw_wide_set_target(320);
  g_ws_bd_stretch_on = 1;
  g_ws_bd_stretch_pct = 0;  // automatic: k = 400 / 320 about x = 320 + 160
  g_dbg_mode = 7;  // the debug gate: every primitive belongs to the backdrop
  sw_draw_flat_rect(330, 5, 10, 1, 0x1F);  // 330..340 -> 292.5..305 -> 293..305
  for (int x : {12, 13, 24, 25}) EXPECT_EQ(wide_px(320, x, 5), x >= 13 && x < 25 ? 0x1F : 0) << x;
  for (int u = 0; u < 8; ++u) px(64 + u, 0) = uint16_t(1 + u);
  sw_draw_textured_rect(330, 6, 8, 1, 0, 0, 0, 0, 1 | 2 << 7);  // 8 texels over 293..303
  EXPECT_EQ(wide_px(320, 13, 6), 1);
  EXPECT_EQ(wide_px(320, 22, 6), 8);
  EXPECT_EQ(wide_px(320, 23, 6), 0);
  g_dbg_mode = 0;  // not a backdrop: placed 1:1
  sw_draw_flat_rect(330, 7, 10, 1, 0x1F);
  EXPECT_EQ(wide_px(320, 50, 7), 0x1F);
  EXPECT_EQ(wide_px(320, 49, 7), 0);
}

TEST_F(Wide, ClearsScanOutAndFeedback) {
  sw_wide_clear_margins(0, 0, 2, 0x1F, 1);
  EXPECT_EQ(wide_px(0, 39, 0), 0x1F);
  EXPECT_EQ(wide_px(0, 40, 0), 0);
  EXPECT_EQ(wide_px(0, 399, 0), 0);
  sw_wide_clear(0, 511, 1, 0x7FFF);
  uint32_t out[400 * 3];
  EXPECT_EQ(sw_render_wide_display(out, 1600, 0, 510, 3), 400 * 3);
  // Rows past the surface repeat the last row.
  EXPECT_EQ(out[0], 0xFF000000u);
  EXPECT_EQ(out[400], 0xFFFFFFFFu);
  EXPECT_EQ(out[800], 0xFFFFFFFFu);
  // Feedback without blending copies non-zero pixels with bit 15 set.
  sw_wide_clear(0, 100, 1, rgb15(5, 6, 7));
  sw_set_draw_area(0, 0, 1023, 511);
  sw_wide_set_target(320);
  sw_wide_feedback_rect(0, 0, 100, 320, 101, 4, 1, 128, 128, 128, 1, -1);
  int w = 0, h = 0;
  static std::vector<uint32_t> dump(400 * 512);
  ASSERT_EQ(sw_wide_dump_full(dump.data(), int(dump.size()), &w, &h, 320), 400 * 512);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 512);
  EXPECT_EQ(sw_wide_dump_full(dump.data(), 10, &w, &h, 320), 0);
  const uint32_t p = dump[101 * 400 + 40];
  EXPECT_EQ(p, 0xFF000000u | 0x29u << 16 | 0x31u << 8 | 0x39u);
  // Bit 15 is set on every copied pixel: a mask-checked draw keeps them.
  sw_set_mask_bits(0, 1);
  sw_draw_flat_rect(320, 101, 5, 1, 0x1F);
  EXPECT_EQ(wide_px(320, 43, 101), rgb15(5, 6, 7));
  EXPECT_EQ(wide_px(320, 44, 101), 0x1F);
}

// Display buffers stacked in Y (rows 0 and 256 at X 0) share one surface:
// feedback from the other buffer's rows copies within it, and a copy whose
// rows overlap the rows it reads copies nothing.
TEST_F(Wide, FeedbackWithinTheSurfaceOfBuffersStackedInY) {
  sw_wide_clear(0, 0, 512, 0);
  sw_wide_clear_margins(0, 290, 2, rgb15(5, 6, 7), 1);
  sw_set_draw_area(0, 0, 319, 511);
  sw_wide_set_target(0);
  sw_wide_feedback_rect(0, -40, 290, -40, 30, 40, 2, 128, 128, 128, 1, -1);  // the left margin, 290..291 -> 30..31
  for (int y : {30, 31}) EXPECT_EQ(wide_px(0, 0, y), rgb15(5, 6, 7)) << y;
  EXPECT_EQ(wide_px(0, 39, 31), rgb15(5, 6, 7));
  EXPECT_EQ(wide_px(0, 40, 31), 0) << "the centre holds nothing to copy";
  EXPECT_EQ(wide_px(0, 0, 32), 0);
  sw_wide_feedback_rect(0, -40, 290, -40, 291, 40, 2, 128, 128, 128, 1, -1);
  EXPECT_EQ(wide_px(0, 0, 292), 0);
}

}  // namespace
