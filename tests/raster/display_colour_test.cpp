// Display colour conversion: screen colour tables, the displayed-pixel
// accessors in 15-bit and 24-bit mode, and the 24-bit staging with its
// right-edge blanking and presentation hold.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "diag/present_image_ring.h"
#include "runtime/gpu/color_lut.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_scanout.h"
#include "tests/raster/raster_fixture.h"

namespace {

TEST(ColorLut, NamesAreExactAndCaseSensitive) {
  struct Case { const char* name; bool ok; int kind; };
  const Case cases[] = {{"raw", true, 0}, {"crt", true, 1}, {"composite", true, 2}, {"trinitron", true, 3},
                        {"CRT", false, 9}, {"", false, 9}, {"crt ", false, 9}, {nullptr, false, 9}};
  for (const Case& c : cases) {
    int k = 9;
    EXPECT_EQ(screen_kind_from_name(c.name, &k), c.ok) << (c.name ? c.name : "(null)");
    EXPECT_EQ(k, c.kind);
  }
  EXPECT_FALSE(screen_kind_from_name("raw", nullptr));
}

TEST(ColorLut, PassthroughAndScreenModels) {
  uint8_t r, g, b;
  ColorLut* pass = color_lut_create(nullptr);
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(color_lut_is_passthrough(pass), 1);
  color_lut_map555(pass, 0xFFFF, &r, &g, &b);  // bit 15 ignored
  EXPECT_EQ(r + g + b, 3 * 255);
  color_lut_map555(pass, rgb15(1, 16, 0), &r, &g, &b);
  EXPECT_EQ(r, 8);
  EXPECT_EQ(g, 132);
  EXPECT_EQ(b, 0);
  color_lut_destroy(pass);
  EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);

  // The consumer CRT lifts black to the sRGB encoding of 0.004: byte 13.
  const ColorLutParams crt = {1, -1.0, 0};
  ColorLut* t = color_lut_create(&crt);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(color_lut_is_passthrough(t), 0);
  color_lut_map555(t, 0, &r, &g, &b);
  EXPECT_EQ(r, 13);
  EXPECT_EQ(g, 13);
  EXPECT_EQ(b, 13);
  color_lut_map555(t, 0x7FFF, &r, &g, &b);  // gain below 1: white is not full
  EXPECT_LT(g, 255);
  EXPECT_GT(g, 200);
  // Brightness rises with the input on every channel.
  uint8_t prev = 0;
  for (int c = 0; c < 32; ++c) {
    color_lut_map555(t, rgb15(c, c, c), &r, &g, &b);
    EXPECT_GE(g, prev) << c;
    prev = g;
  }
  // A wider host gamut needs less of the red primary for the screen's red.
  const ColorLutParams p3 = {1, -1.0, 1};
  ColorLut* tp3 = color_lut_create(&p3);
  uint8_t r2, g2, b2;
  color_lut_map555(t, 31, &r, &g, &b);
  color_lut_map555(tp3, 31, &r2, &g2, &b2);
  EXPECT_LT(r2, r);
  color_lut_destroy(tp3);
  color_lut_destroy(t);
}

class DisplayColour : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_SCREEN");
    gr_install_backend(nullptr, 0);
    gpu_init();
    gpu_set_screen_kind(0);
  }
  static uint16_t* vram() { return gpu_get_vram(); }
  static GpuDisplayInfo info_at(uint32_t x, uint32_t y, int is24) {
    GpuDisplayInfo i{};
    i.x = x;
    i.y = y;
    i.width = 320;
    i.visible = 240;
    i.frame_height = 240;
    i.is_24bit = uint32_t(is24);
    return i;
  }
};

TEST_F(DisplayColour, RawAccessorsShiftWhileScanOutExpands) {
  vram()[3 * 1024 + 7] = 0x7FFF;
  const GpuDisplayInfo i = info_at(5, 2, 0);
  uint8_t r, g, b;
  gpu_display_pixel_rgb(&i, 2, 1, &r, &g, &b);
  EXPECT_EQ(r, 248);
  EXPECT_EQ(gpu_display_pixel_argb(&i, 2, 1), 0xFFF8F8F8u);
  uint32_t out = 0;
  gr_render_display(&out, 4, 7, 3, 1, 1);
  EXPECT_EQ(out, 0xFFFFFFFFu);
  // The screen kind takes effect at the next read; PSX_SCREEN overrides it.
  gpu_set_screen_kind(1);
  vram()[3 * 1024 + 7] = 0;
  gpu_display_pixel_rgb(&i, 2, 1, &r, &g, &b);
  EXPECT_EQ(r, 13);
  setenv("PSX_SCREEN", "raw", 1);
  gpu_set_screen_kind(2);
  gpu_display_pixel_rgb(&i, 2, 1, &r, &g, &b);
  EXPECT_EQ(r, 0);
  setenv("PSX_SCREEN", "bogus", 1);  // ignored: the setting stays
  gpu_set_screen_kind(0);
  gpu_set_screen_kind(7);  // out of range counts as raw
  gpu_display_pixel_rgb(&i, 2, 1, &r, &g, &b);
  EXPECT_EQ(r, 0);
  unsetenv("PSX_SCREEN");
  // A caller's VRAM copy is read instead of the live one.
  std::vector<uint16_t> copy(1024 * 512, 0x001F);
  gpu_display_pixel_rgb_in(copy.data(), &i, 0, 0, &r, &g, &b);
  EXPECT_EQ(r, 248);
  EXPECT_EQ(b, 0);
}

TEST_F(DisplayColour, ARowScansOutAsItsPixelsDoWhetherOrNotItWraps) {
  uint16_t* v = vram();
  for (int i = 0; i < 1024 * 512; ++i) v[i] = uint16_t(i * 2654435761u >> 16);
  for (int kind : {0, 1})  // plain shifting and a screen model
    for (uint32_t x : {0u, 700u, 704u, 1000u}) {  // the last wraps at column 1023
      gpu_set_screen_kind(kind);
      const GpuDisplayInfo i = info_at(x, 100, 0);
      std::vector<uint32_t> row(320);
      gpu_display_row_argb(&i, 7, row.data(), 320);
      for (int k = 0; k < 320; ++k)
        ASSERT_EQ(row[size_t(k)], gpu_display_pixel_argb(&i, k, 7)) << "kind " << kind << " x " << x << " column " << k;
    }
}

// The half-size picture straight from VRAM gives the present image ring the
// thumbnail a box average of the scanned-out rows gives it, rows and columns
// wrapping or not; through a screen colour model it declines.
TEST_F(DisplayColour, AHalfSizePictureFromVramIsTheThumbnailOfTheScanOut) {
  uint16_t* v = vram();
  for (int i = 0; i < 1024 * 512; ++i) v[i] = uint16_t(i * 2654435761u >> 13);
  const int tw = 160, th = int(PRESENT_IMAGE_THUMB_H);
  uint32_t frame = 41000;
  for (uint32_t x : {0u, 704u, 1000u})
    for (uint32_t y : {0u, 300u}) {  // 300: the last rows wrap at 512
      const GpuDisplayInfo i = info_at(x, y, 0);
      std::vector<uint32_t> argb(320 * 240);
      for (int r = 0; r < 240; ++r) gpu_display_row_argb(&i, r, argb.data() + 320 * r, 320);
      std::vector<uint16_t> half(size_t(tw) * th);
      ASSERT_EQ(gpu_display_half_565(&i, half.data(), th, tw), 1);
      present_image_ring_push_argb(++frame, argb.data(), 320, 240, 320);
      present_image_ring_push_565(++frame, half.data(), tw);
      uint8_t *want = nullptr, *got = nullptr;
      int w1 = 0, w2 = 0;
      ASSERT_EQ(present_image_ring_get_rgb(frame - 1, &want, &w1, nullptr), 1);
      ASSERT_EQ(present_image_ring_get_rgb(frame, &got, &w2, nullptr), 1);
      ASSERT_EQ(w1, tw);
      ASSERT_EQ(w2, tw);
      EXPECT_EQ(std::memcmp(want, got, size_t(tw) * th * 3), 0) << "x " << x << " y " << y;
      std::free(want);
      std::free(got);
    }
  gpu_set_screen_kind(1);
  const GpuDisplayInfo i = info_at(0, 0, 0);
  std::vector<uint16_t> half(size_t(tw) * th, 0xABCD);
  EXPECT_EQ(gpu_display_half_565(&i, half.data(), th, tw), 0);
  EXPECT_EQ(half[0], 0xABCD) << "nothing written";
}

// Reduced again and again into one buffer, the half-size picture reduces
// only the row pairs whose pixels changed and still equals a fresh
// reduction: after a change in either row of a pair, at a row's last
// column, a moved display, a display whose columns wrap and rows that wrap.
TEST_F(DisplayColour, AKeptHalfSizePictureReducesOnlyTheRowsThatChanged) {
  uint16_t* v = vram();
  for (int i = 0; i < 1024 * 512; ++i) v[i] = uint16_t(i * 2654435761u >> 11);
  const int tw = 160, th = int(PRESENT_IMAGE_THUMB_H);
  auto keep = std::make_unique<GpuHalfKeep>();
  std::vector<uint16_t> kept(size_t(tw) * th), fresh(size_t(tw) * th);
  struct Step {
    const char* what;
    uint32_t x, y;  // the display's start
    int px, py;     // a pixel changed first, relative to the start (-1: none)
  };
  const Step steps[] = {
      {"first", 16, 8, -1, -1},          {"unchanged", 16, 8, -1, -1},       {"top row", 16, 8, 0, 0},
      {"odd row, last column", 16, 8, 319, 77}, {"last row", 16, 8, 5, 239}, {"moved", 40, 8, -1, -1},
      {"wrapping columns", 900, 8, 200, 3},     {"back", 40, 8, -1, -1},     {"wrapping rows", 40, 400, 7, 200},
      {"again", 40, 400, 8, 201},
  };
  for (const Step& s : steps) {
    if (s.px >= 0) {
      uint16_t& p = v[((s.y + uint32_t(s.py)) & 511) * 1024 + ((s.x + uint32_t(s.px)) & 1023)];
      p = uint16_t(p ^ 0x5295);
    }
    const GpuDisplayInfo i = info_at(s.x, s.y, 0);
    ASSERT_EQ(gpu_display_half_565_kept(&i, kept.data(), th, tw, keep.get()), 1) << s.what;
    ASSERT_EQ(gpu_display_half_565(&i, fresh.data(), th, tw), 1);
    EXPECT_EQ(kept, fresh) << s.what;
  }
  // A row whose pixels did not change is not reduced again (its result is
  // what the buffer held); one that changed is.
  const GpuDisplayInfo i = info_at(40, 400, 0);
  kept[size_t(tw) * 10] = 0x1234;
  kept[size_t(tw) * 50] = 0x1234;
  v[((400 + 100) & 511) * 1024 + 40] ^= 0x7FFF;
  ASSERT_EQ(gpu_display_half_565_kept(&i, kept.data(), th, tw, keep.get()), 1);
  ASSERT_EQ(gpu_display_half_565(&i, fresh.data(), th, tw), 1);
  EXPECT_EQ(kept[size_t(tw) * 10], 0x1234) << "an unchanged row is kept";
  EXPECT_EQ(kept[size_t(tw) * 50], fresh[size_t(tw) * 50]) << "a changed row is reduced";
}

// With the changed bands given, a row pair none of whose display bands is
// named keeps its row without a look at VRAM; one whose band is named (in
// either row, the display's first or last band, wrapping rows) is compared
// and reduced; a band beside the display names nothing; a moved display
// ignores the bands.
TEST_F(DisplayColour, AKeptHalfSizePictureTrustsTheChangedBandsItIsGiven) {
  uint16_t* v = vram();
  for (int i = 0; i < 1024 * 512; ++i) v[i] = uint16_t(i * 2246822519u >> 13);
  const int tw = 160, th = int(PRESENT_IMAGE_THUMB_H);
  auto keep = std::make_unique<GpuHalfKeep>();
  std::vector<uint16_t> kept(size_t(tw) * th), fresh(size_t(tw) * th);
  // Columns 100 .. 419: bands 1 .. 6; rows 400 .. 639 wrap to 0 .. 127.
  const GpuDisplayInfo i = info_at(100, 400, 0);
  ASSERT_EQ(gpu_display_half_565_kept(&i, kept.data(), th, tw, keep.get()), 1);
  uint16_t changed[512] = {};
  keep->changed = changed;
  auto flip = [&](uint32_t x, uint32_t y) { v[(y & 511) * 1024 + (x & 1023)] ^= 0x4A52; };
  flip(150, 401), changed[401] = 1u << 2;             // pair 0, odd row
  flip(100, 420), changed[420] = 1u << 1;             // pair 10, the first band
  flip(419, 525), changed[525 & 511] = 1u << 6;       // pair 62, the last band
  flip(200, 600 & 511), changed[600 & 511] = 1u << 3; // pair 100, a wrapped row
  flip(300, 440);                                     // pair 20: changed, not named
  changed[460] = 1u << 0 | 1u << 7;                   // pair 30: bands beside the display only
  kept[size_t(tw) * 30] = 0x1234;
  ASSERT_EQ(gpu_display_half_565_kept(&i, kept.data(), th, tw, keep.get()), 1);
  ASSERT_EQ(gpu_display_half_565(&i, fresh.data(), th, tw), 1);
  for (int pair : {0, 10, 62, 100})
    EXPECT_TRUE(std::equal(kept.begin() + pair * tw, kept.begin() + (pair + 1) * tw, fresh.begin() + pair * tw))
        << "named pair " << pair << " is reduced";
  EXPECT_FALSE(std::equal(kept.begin() + 20 * tw, kept.begin() + 21 * tw, fresh.begin() + 20 * tw))
      << "a pair no band names is kept as it was";
  EXPECT_EQ(kept[size_t(tw) * 30], 0x1234) << "bands beside the display name nothing";
  // Moved: every row is looked at again, whatever the bands say.
  const GpuDisplayInfo moved = info_at(102, 400, 0);
  std::memset(changed, 0, sizeof changed);
  ASSERT_EQ(gpu_display_half_565_kept(&moved, kept.data(), th, tw, keep.get()), 1);
  ASSERT_EQ(gpu_display_half_565(&moved, fresh.data(), th, tw), 1);
  EXPECT_EQ(kept, fresh);
}

TEST_F(DisplayColour, TwentyFourBitPixelsAreBytesAndStopAtRowEnd) {
  uint8_t* row = reinterpret_cast<uint8_t*>(vram() + 10 * 1024);
  for (int i = 0; i < 2048; ++i) row[i] = uint8_t(i * 7);
  const GpuDisplayInfo i = info_at(1000, 10, 1);
  uint8_t r, g, b;
  gpu_display_pixel_rgb(&i, 1, 0, &r, &g, &b);  // o = 3 + 2000
  EXPECT_EQ(r, uint8_t(2003 * 7));
  EXPECT_EQ(g, uint8_t(2004 * 7));
  EXPECT_EQ(b, uint8_t(2005 * 7));
  EXPECT_EQ(gpu_display_pixel_argb(&i, 16, 0), 0xFF000000u);  // o + 2 = 2050: black
  std::vector<uint32_t> out(40, 0x12345678u);
  gpu_depth24_present_row(&i, 0, out.data(), 40);
  EXPECT_EQ(out[15], 0xFF000000u | uint32_t(uint8_t(2045 * 7)) << 16 | uint32_t(uint8_t(2046 * 7)) << 8 |
                         uint8_t(2047 * 7));
  for (int k = 16; k < 40; ++k) EXPECT_EQ(out[k], 0xFF000000u) << k;
  const GpuDisplayInfo last = info_at(1023, 10, 1);
  gpu_depth24_present_row(&last, 0, out.data(), 40);
  EXPECT_EQ(out[0], 0xFF000000u);
}

TEST_F(DisplayColour, StagingPadsBlanksUnuploadedColumnsAndMargin) {
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) vram()[y * 1024 + x] = 0xFFFF;
  GpuDisplayInfo i = info_at(0, 0, 1);
  i.frame_height = 12;
  i.visible = 8;
  i.top_pad = 2;
  std::vector<uint32_t> out(200 * 12);
  // No blanking with a zero margin or a narrow frame.
  EXPECT_EQ(gpu_depth24_stage_scanout(&i, out.data(), 64, 0), 8);
  EXPECT_EQ(out[0], 0xFF000000u);           // top padding
  EXPECT_EQ(out[2 * 64 + 63], 0xFFFFFFFFu);  // picture
  EXPECT_EQ(out[10 * 64], 0xFF000000u);     // below the picture
  EXPECT_EQ(gpu_depth24_stage_scanout(&i, out.data(), 7, 3), 8);
  EXPECT_EQ(out[2 * 7 + 6], 0xFFFFFFFFu);
  // Trailing margin 4: the last four columns are black.
  EXPECT_EQ(gpu_depth24_stage_scanout(&i, out.data(), 64, 4), 8);
  EXPECT_EQ(out[2 * 64 + 59], 0xFFFFFFFFu);
  EXPECT_EQ(out[2 * 64 + 60], 0xFF000000u);
  // 24-bit display with uploads up to column 30: 20 pixels shown.
  gpu_write_gp1(0x08000010);
  for (uint32_t w : {0xA0000000u, 0x00000000u, 0x00010100u}) gpu_write_gp0(w);  // 256 x 1 upload
  for (int k = 0; k < 128; ++k) gpu_write_gp0(0xFFFFFFFFu);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 170u);  // 2 * 256 / 3
  EXPECT_EQ(gpu_depth24_stage_scanout(&i, out.data(), 200, 4), 8);
  EXPECT_EQ(out[2 * 200 + 169], 0xFFFFFFFFu);
  EXPECT_EQ(out[2 * 200 + 170], 0xFF000000u);
  gpu_depth24_upload_span_reset();
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 0u);
  // Nothing to stage.
  EXPECT_EQ(gpu_depth24_stage_scanout(&i, nullptr, 64, 0), 0);
  i.top_pad = 12;
  EXPECT_EQ(gpu_depth24_stage_scanout(&i, out.data(), 64, 0), 0);
}

TEST_F(DisplayColour, HeightChangeHoldsPresentationForThreeVblanks) {
  gpu_write_gp1(0x08000010);             // 24-bit
  gpu_write_gp1(0x07000000 | 256 << 10 | 16);
  gpu_vblank_tick();
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
  gpu_write_gp1(0x07000000 | 200 << 10 | 16);  // new height
  int held = 0;
  for (int n = 0; n < 5; ++n) {
    gpu_vblank_tick();
    held += gpu_depth24_present_hold_tick();
  }
  EXPECT_EQ(held, 3);
  EXPECT_EQ(gpu_display_is_depth24(), 1);
  gpu_write_gp1(0x07000000 | 100 << 10 | 16);
  gpu_vblank_tick();
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
  gpu_depth24_on_savestate_loaded();
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

// The picture as the player sees it (presentation, screenshots): the
// screen model on every 15-bit pixel, at 1x and at the internal scale
// alike, and black while the display is off.
TEST_F(DisplayColour, ColourScanOutAppliesTheScreenModelAndBlanksAnOffDisplay) {
  gpu_write_gp1(0x08000001);  // 320 wide
  gpu_write_gp1(0x06000000 | (0x260 + 320 * 8) << 12 | 0x260);
  gpu_write_gp1(0x07000000 | (16 + 240) << 10 | 16);
  gpu_write_gp1(0x05000000);
  gpu_write_gp1(0x03000000);  // display on
  gpu_write_gp0(0x02102040);  // fill 320 x 240 with 15-bit (8, 4, 2)
  gpu_write_gp0(0x00000000);
  gpu_write_gp0(0x00F00140);
  const uint16_t fill = rgb15(8, 4, 2);
  std::vector<uint32_t> px(640 * 480);
  int w = 0, h = 0;
  for (int kind : {0, 1, 3}) {
    SCOPED_TRACE(kind);
    gpu_set_screen_kind(kind);
    uint32_t want = 0xFF000000u | 8u << 19 | 4u << 11 | 2u << 3;
    if (kind) {
      const ColorLutParams p = {kind, -1.0, 0};
      ColorLut* t = color_lut_create(&p);
      uint8_t r, g, b;
      color_lut_map555(t, fill, &r, &g, &b);
      color_lut_destroy(t);
      want = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
    for (int scale : {1, 2}) {
      SCOPED_TRACE(scale);
      ASSERT_EQ(gr_set_scale(scale), 1);
      gpu_write_gp0(0x02102040);  // the shadow fills too
      gpu_write_gp0(0x00000000);
      gpu_write_gp0(0x00F00140);
      ASSERT_EQ(gpu_scanout_display_colour(px.data(), int(px.size()), &w, &h, 1, 0), 320 * scale * 240 * scale);
      EXPECT_EQ(w, 320 * scale);
      EXPECT_EQ(px[0], want);
      EXPECT_EQ(px[size_t(w) * size_t(h) - 1], want);
    }
  }
  gr_set_scale(1);
  gpu_write_gp1(0x03000001);  // display off
  ASSERT_EQ(gpu_scanout_display_colour(px.data(), int(px.size()), &w, &h, 0, 0), 320 * 240);
  EXPECT_EQ(px[0], 0xFF000000u);
  EXPECT_EQ(px[320 * 240 - 1], 0xFF000000u);
  gpu_set_screen_kind(0);
}

}  // namespace
