// Display presentation: the fit of the picture into the window, the VRAM,
// CPU-frame, blank and held presents as the window shows them, the skip
// test with its forced presents, the area resolve choice, the present
// record ring with pixel probes, the dirty query, the gamma clamps and the
// bezel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_interp.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/color_lut.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/gl/gl_present_fixture.h"

namespace {

// Probes are on for this binary (read once, at the first record).
[[maybe_unused]] const int k_probe_env = setenv("PSX_GL_PRESENT_PROBE", "1", 1);

constexpr uint32_t kGreen = 0x00FF00;
const Rgb kRgbRed{255, 0, 0}, kRgbBlue{0, 0, 255}, kRgbGreen{0, 255, 0}, kBlack{0, 0, 0};

uint64_t skips_taken(uint64_t* swaps = nullptr) {
  uint64_t skips = 0, sw = 0;
  gl_renderer_present_probe_take(&skips, &sw, nullptr, nullptr);
  if (swaps) *swaps = sw;
  return skips;
}

TEST(GlPresentFit, PicturesFitAtTheirAspect) {
  struct Case {
    int W, H, num, den, force;
    GlViewport want;
  } cases[] = {
      {1920, 1080, 4, 3, 0, {240, 0, 1440, 1080}},   // pillarbox
      {640, 480, 4, 3, 0, {0, 0, 640, 480}},          // exact
      {640, 600, 4, 3, 0, {0, 60, 640, 480}},         // letterbox
      {1920, 1080, 16, 9, 0, {0, 0, 1920, 1080}},
      {1920, 1080, 16, 9, 1, {240, 0, 1440, 1080}},   // force 4:3 wins over the aspect
      {1000, 1000, 0, 3, 0, {0, 125, 1000, 750}},     // a bad aspect is 4:3
      {0, 480, 4, 3, 0, {0, 0, 0, 480}},
  };
  for (const Case& c : cases) {
    const GlViewport v = gl_present_fit(c.W, c.H, c.num, c.den, c.force);
    EXPECT_EQ(v.x, c.want.x) << c.W << "x" << c.H;
    EXPECT_EQ(v.y, c.want.y) << c.W << "x" << c.H;
    EXPECT_EQ(v.w, c.want.w) << c.W << "x" << c.H;
    EXPECT_EQ(v.h, c.want.h) << c.W << "x" << c.H;
  }
}

TEST(GlPresentSettings, GammaIsClampedAndSnapsToOne) {
  struct Case {
    float in, want;
  } cases[] = {{1.003f, 1.0f}, {0.997f, 1.0f}, {0.2f, 0.5f}, {9.0f, 3.0f}, {1.2f, 1.2f}, {NAN, 1.0f}, {INFINITY, 1.0f}};
  for (const Case& c : cases) {
    gl_renderer_set_post_gamma(c.in);
    EXPECT_EQ(gl_renderer_get_post_gamma(), c.want) << c.in;
  }
  float strength = 0;
  EXPECT_EQ(gl_renderer_set_scanlines(1, 7.0f), 1);
  EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
  EXPECT_EQ(strength, 1.0f);
  gl_renderer_set_scanlines(0, 0.5f);
  gl_renderer_set_post_gamma(1.0f);
}

TEST_F(GlPresentTest, VramRectangleFillsTheWindowAndIsRecorded) {
  Start(1);
  Halves();
  const uint64_t first = gl_renderer_pres_total();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(composed_, 1);
  EXPECT_TRUE(Near(At(0, 0), kRgbRed));
  EXPECT_TRUE(Near(At(318, 479), kRgbRed));
  EXPECT_TRUE(Near(At(321, 0), kRgbBlue));
  EXPECT_TRUE(Near(At(639, 479), kRgbBlue));

  ASSERT_EQ(gl_renderer_pres_total(), first + 1);
  GlPresRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(first, &r), 1);
  EXPECT_EQ(r.path, GL_PATH_VRAM);
  EXPECT_EQ(r.src_x, 0);
  EXPECT_EQ(r.src_w, 320);
  EXPECT_EQ(r.src_h, 240);
  EXPECT_EQ(r.view_x, 0);
  EXPECT_EQ(r.view_y, 0);
  EXPECT_EQ(r.view_w, 640);
  EXPECT_EQ(r.view_h, 480);
  EXPECT_EQ(r.gl_error, 0);
  EXPECT_TRUE(Near(Rgb{r.window_rgb[0], r.window_rgb[1], r.window_rgb[2]}, kRgbBlue)) << "the viewport's centre";
  EXPECT_EQ(r.hr_valid, 1);
  EXPECT_TRUE(Near(Rgb{r.hr_rgb[0], r.hr_rgb[1], r.hr_rgb[2]}, kRgbBlue)) << "the source's centre, (160, 120)";
  EXPECT_EQ(gl_renderer_pres_get(first + 1, &r), 0) << "not written yet";
}

TEST_F(GlPresentTest, UnchangedPresentsAreSkippedUntilSomethingChanges) {
  Start(1);
  Halves();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_probe_reset();
  const uint64_t records = gl_renderer_pres_total();
  uint64_t swaps = 0;

  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(skips_taken(&swaps), 1u);
  EXPECT_EQ(swaps, 0u);
  EXPECT_EQ(composed_, 1) << "a skipped present neither draws nor swaps";
  EXPECT_EQ(gl_renderer_pres_total(), records) << "nor records";

  fill(700, 300, 8, 8, kGreen);  // outside the display area
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(skips_taken(), 1u);
  fill(10, 10, 8, 8, kGreen);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(skips_taken(&swaps), 0u);
  EXPECT_EQ(swaps, 1u);
  gl_renderer_present_vram(0, 0, 300, 240, 0, 0);
  EXPECT_EQ(skips_taken(), 0u) << "another rectangle";

  g_script.osd_needs_present = 1;
  gl_renderer_present_vram(0, 0, 300, 240, 0, 0);
  EXPECT_EQ(skips_taken(), 0u) << "the on-screen display asks for it";
  g_script.osd_needs_present = 0;

  gl_renderer_set_post_gamma(1.2f);
  for (int i = 0; i < 3; ++i) gl_renderer_present_vram(0, 0, 300, 240, 0, 0);
  EXPECT_EQ(skips_taken(&swaps), 1u) << "a gamma change forces two";
  EXPECT_EQ(swaps, 2u);
  gl_renderer_set_post_gamma(1.2f);
  gl_renderer_present_vram(0, 0, 300, 240, 0, 0);
  EXPECT_EQ(skips_taken(), 1u) << "the same gamma again changes nothing";
  gl_renderer_set_post_gamma(1.0f);

  gl_renderer_invalidate_present();
  int force = -1;
  gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &force);
  EXPECT_EQ(force, 8);
  for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 300, 240, 0, 0);
  EXPECT_EQ(skips_taken(&swaps), 1u) << "invalidation forces eight";
  EXPECT_EQ(swaps, 8u);
}

TEST_F(GlPresentTest, DirtyQueryFollowsDrawsAndPresents) {
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 64, 64), 0) << "no live renderer";
  Start(1);
  Halves();
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 0, 64), 0) << "w = 0";
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 64, -1), 0);
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 0) << "shown";
  EXPECT_EQ(gl_renderer_present_rect_dirty(2000, 0, 64, 64), 0) << "outside VRAM";
  fill(500, 400, 4, 4, kGreen);
  EXPECT_EQ(gl_renderer_present_rect_dirty(496, 384, 16, 16), 1);
  EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 0);
}

// 4x in a 640 x 480 window for a 320 x 240 display shrinks by 2 > 1.25:
// the area resolve; 2x (1.0) and 1x sample one texel.
TEST_F(GlPresentTest, AreaResolveOnlyWhenTheScaleShrinksByMoreThanAQuarter) {
  struct Case {
    int scale, w, h, sharp;
  } cases[] = {{4, 320, 240, 3}, {2, 320, 240, 0}, {1, 320, 240, 0}, {2, 400, 240, 0}, {2, 404, 240, 3}};
  for (const Case& c : cases) {
    Start(c.scale);
    Halves();
    gl_renderer_present_vram(0, 0, c.w, c.h, 0, 0);
    EXPECT_EQ(s_present_last_mode, c.sharp) << c.scale << "x, " << c.w << " wide";
    EXPECT_TRUE(Near(At(20, 240), kRgbRed)) << c.scale;
    StopRenderer();
    gr_set_backend(GR_BACKEND_SOFTWARE);
  }
}

// Presenting leaves the drawing state as drawing needs it: the
// internal-resolution target is sampled exactly again after an area-resolved
// present, so a copy through it stays word for word the software one.
TEST_F(GlPresentTest, DrawingAfterAPresentStaysExact) {
  StartGl(4, 1);
  upload_noise(0, 0, 320, 240, 7);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  copy(0, 0, 400, 0, 320, 240);
  gl_renderer_present_vram(400, 0, 320, 240, 0, 0);
  EXPECT_TRUE(SameAsCpu("present_then_copy", 0, 0, 720, 240));
}

// A 320 x 176 movie frame at 4:3 in 640 x 480: its share of 240 lines, 352
// rows centred from row 64; the first row of the pixels at the top.
TEST_F(GlPresentTest, ShortCpuFrameShowsAtItsShareOf240Lines) {
  Start(1);
  std::vector<uint32_t> px(320 * 176, 0xFFFF0000u);                   // red (BGRA bytes)
  std::fill(px.begin() + 320 * 88, px.end(), 0xFF0000FFu);           // blue bottom half
  const uint64_t first = gl_renderer_pres_total();
  gl_renderer_present(px.data(), 320, 176, 0, 1, 0);
  ASSERT_EQ(composed_, 1);
  GlPresRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(first, &r), 1);
  EXPECT_EQ(r.path, GL_PATH_CPU);
  EXPECT_EQ(r.view_x, 0);
  EXPECT_EQ(r.view_y, 64);
  EXPECT_EQ(r.view_w, 640);
  EXPECT_EQ(r.view_h, 352);
  EXPECT_TRUE(Near(At(10, 63), kBlack, 0));
  EXPECT_TRUE(Near(At(10, 64), kRgbRed, 0));
  EXPECT_TRUE(Near(At(10, 415), kRgbBlue, 0));
  EXPECT_TRUE(Near(At(10, 416), kBlack, 0));

  gl_renderer_present(px.data(), 320, 176, 0, 1, 160);
  EXPECT_TRUE(Near(At(300, 100), kRgbRed, 0)) << "the left 160 columns in half the width";
  EXPECT_TRUE(Near(At(330, 100), kBlack, 0));
  gl_renderer_present(nullptr, 320, 176, 0, 1, 0);
  EXPECT_EQ(composed_, 2) << "no pixels: nothing";
}

TEST_F(GlPresentTest, BlankAndWideAndHold) {
  EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "no context";
  Start(1);
  EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "nothing held yet";
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "no wide surface with that base";
  EXPECT_EQ(composed_, 0);

  Halves();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(gl_renderer_present_hold_kind(), 1);
  fill(0, 0, 320, 240, kGreen);  // never presented
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  EXPECT_TRUE(Near(At(10, 10), kRgbRed));
  EXPECT_TRUE(Near(At(630, 470), kRgbBlue));

  gl_renderer_present_blank();
  EXPECT_TRUE(Near(At(10, 10), kBlack, 0));
  EXPECT_TRUE(Near(At(630, 470), kBlack, 0));
  gl_renderer_invalidate_present();
  EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "invalidation drops the hold";
}

// Interpolation keeps a kind-2 hold (the native rectangle); shown again it
// turns into a kind-1 copy of the window, which a second call shows as is.
// (Switched on without rates, it captures and presents nothing itself.)
TEST_F(GlPresentTest, NativeHoldBecomesAWindowCopy) {
  Start(1);
  Halves();
  uint64_t before = 0, after = 0;
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &before, nullptr);
  s_interp_enabled = 1;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  s_interp_enabled = 0;
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &after, nullptr);
  EXPECT_EQ(after - before, 1u);
  EXPECT_EQ(composed_, 0) << "interpolation presents on its own schedule";
  EXPECT_EQ(gl_renderer_present_hold_kind(), 2);

  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  EXPECT_EQ(gl_renderer_present_hold_kind(), 1);
  const std::vector<uint8_t> first = picture_;
  EXPECT_TRUE(Near(At(10, 10), kRgbRed));
  EXPECT_TRUE(Near(At(630, 10), kRgbBlue));
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  EXPECT_EQ(picture_, first);
}

// Frame interpolation presents with the smoothing the player chose, as the
// plain present does: the halves' edge, drawn at twice its size, is hard
// without smoothing and a blend with it.
TEST_F(GlPresentTest, InterpolatedPicturesKeepTheChosenSmoothing) {
  Start(1);
  Halves();
  for (const int smooth : {0, 1}) {
    SCOPED_TRACE(smooth ? "smoothing on" : "smoothing off");
    gl_renderer_set_smooth_scaling(smooth);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    ASSERT_EQ(composed_, 1);
    const Rgb plain = At(319, 240);
    composed_ = 0;
    s_interp_enabled = 1;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    interp_present(1.0f);
    s_interp_enabled = 0;
    ASSERT_EQ(composed_, 1);
    EXPECT_TRUE(Near(At(319, 240), plain));
    EXPECT_EQ(Near(plain, kRgbRed), !smooth) << plain.r << " " << plain.g << " " << plain.b;
    composed_ = 0;
  }
  gl_renderer_set_smooth_scaling(0);
}

// The screen model maps the picture on OpenGL as the software presentation
// does: each half shows the model's colour of its 15-bit one, and raw shows
// the colours as they are.
TEST_F(GlPresentTest, TheScreenModelMapsThePictureAsInSoftware) {
  Start(1);
  for (const int kind : {1, 3, 0}) {
    SCOPED_TRACE(kind);
    const ColorLutParams params = {kind, -1.0, 0};
    ColorLut* table = color_lut_create(&params);
    ASSERT_NE(table, nullptr);
    // Raw is the plain widening by 8 the software presentation shows.
    uint8_t red[3] = {248, 0, 0}, blue[3] = {0, 0, 248};
    if (kind) {
      color_lut_map555(table, 0x001F, &red[0], &red[1], &red[2]);
      color_lut_map555(table, 0x7C00, &blue[0], &blue[1], &blue[2]);
    }
    color_lut_destroy(table);
    gpu_set_screen_kind(kind);
    Halves();
    composed_ = 0;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    ASSERT_EQ(composed_, 1);
    EXPECT_TRUE(Near(At(10, 10), Rgb{red[0], red[1], red[2]}, 3));
    EXPECT_TRUE(Near(At(630, 10), Rgb{blue[0], blue[1], blue[2]}, 3));
    EXPECT_EQ(Near(At(10, 10), Rgb{248, 0, 0}, 3), kind == 0) << "a model changes the console's red";
  }
}

// The present ring keeps 4096 records: one exactly 4096 behind is there,
// one 4097 behind is gone.
class GlPresentRingTest : public GlPresentTest {
 protected:
  GlPresentRingTest() { window_w_ = 16, window_h_ = 16; }
};

TEST_F(GlPresentRingTest, KeepsTheLast4096Records) {
  Start(1);
  const uint64_t first = gl_renderer_pres_total();
  for (int i = 0; i < 4097; ++i) gl_renderer_present_blank();
  ASSERT_EQ(gl_renderer_pres_total(), first + 4097);
  GlPresRecord r{};
  EXPECT_EQ(gl_renderer_pres_get(first, &r), 0);
  EXPECT_EQ(gl_renderer_pres_get(first + 1, &r), 1);
  EXPECT_EQ(r.path, GL_PATH_BLANK);
  EXPECT_EQ(r.view_w, 16);
}

class GlPresentWideWindowTest : public GlPresentTest {
 protected:
  GlPresentWideWindowTest() { window_w_ = 800, window_h_ = 480; }
};

TEST_F(GlPresentWideWindowTest, BarsAreBlackOrTheBezel) {
  Start(1);
  Halves();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_TRUE(Near(At(79, 240), kBlack, 0));
  EXPECT_TRUE(Near(At(80, 240), kRgbRed));
  EXPECT_TRUE(Near(At(719, 240), kRgbBlue));
  EXPECT_TRUE(Near(At(720, 240), kBlack, 0));

  const uint8_t bezel[2 * 2 * 4] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  ASSERT_EQ(gl_renderer_set_bezel(bezel, 2, 2), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 1);
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_TRUE(Near(At(40, 240), kRgbGreen, 0)) << "the bezel around the picture";
  EXPECT_TRUE(Near(At(100, 240), kRgbRed)) << "the picture over it";
  EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
}

}  // namespace
