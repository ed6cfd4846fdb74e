// Final composition: where each host layer lands at the OSD scales of
// 479, 1080 and 4320-line windows, the layers drawn over the picture, the
// overlay image cut at the window's edges, screenshots (the file is the
// composed back buffer) and screenshot bursts, and the swap interval.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "render/link/host_render_services.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "tests/gl/gl_present_fixture.h"
#include "tests/scratch_dir.h"

namespace {

// Tests the last step of presenting: the pure layout functions first, then real presents read back
// from the window. The GL tests follow one path: the fixture starts the renderer, the test scripts
// layer images or a screenshot request, a present call composes the frame, and pixels, files or
// counters are compared. The script in g_script and the present_shot_* counters are shared state,
// so the screenshot tests compare against a sequence number read beforehand. The layer images here
// are packed 32-bit words with alpha on top, while the Rgb constants are what the read-back is
// compared with.
constexpr uint32_t kBgraGreen = 0xFF00FF00u, kBgraYellow = 0xFFFFFF00u, kBgraMagenta = 0xFFFF00FFu,
                   kBgraWhite = 0xFFFFFFFFu;
const Rgb kRgbRed{255, 0, 0}, kRgbGreen{0, 255, 0}, kRgbYellow{255, 255, 0}, kRgbMagenta{255, 0, 255},
    kRgbWhite{255, 255, 255};

bool same(const GlViewport& a, const GlViewport& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Layout needs no context, so this is a plain TEST on numbers. The margin is eight times the scale
// in each row, and the scale stays within 1 and 8: 200 lines still give 1, and 9000 give the same
// 8 as 4320.
TEST(GlOsdLayout, ScaleMarginsAndPlaces) {
  struct Scale {
    int H, k, m;
  } scales[] = {{200, 1, 8}, {479, 1, 8}, {480, 1, 8}, {1080, 2, 16}, {2160, 4, 32}, {4319, 8, 64}, {4320, 8, 64},
                {9000, 8, 64}};
  for (const Scale& s : scales) {
    int k = 0, m = 0;
    gl_osd_scale(s.H, &k, &m);
    EXPECT_EQ(k, s.k) << s.H;
    EXPECT_EQ(m, s.m) << s.H;
  }
  // iw and ih are the image size, W and H the window, want the rectangle in window pixels from the
  // top left. The volume box shows the sum: at scale 2 a 100 x 20 image becomes 200 x 40, x is
  // 1920 - 16 - 200 = 1704 and y is (1080 - 40) / 2 = 520.
  struct Place {
    int layer, iw, ih, W, H;
    // Share of the rewind strip that has risen into view. In a 1080-line window the strip is 64 *
    // 1080 / 480 = 144 high, so 0.5 puts its top at 1080 - 72 = 1008, and 0 leaves it just below
    // the window.
    float slide;
    GlViewport want;
  } places[] = {
      {GL_OSD_LAYER_OSD, 100, 20, 1920, 1080, 0, {16, 16, 200, 40}},
      // The longest notice in a window tall for 4x but narrow: the largest
      // scale whose margins still fit, never below 1.
      {GL_OSD_LAYER_OSD, 520, 20, 1608, 2160, 0, {24, 24, 1560, 60}},
      {GL_OSD_LAYER_OSD, 520, 20, 1072, 1080, 0, {16, 16, 1040, 40}},
      {GL_OSD_LAYER_OSD, 520, 20, 1071, 1080, 0, {8, 8, 520, 20}},
      {GL_OSD_LAYER_OSD, 520, 20, 400, 1080, 0, {8, 8, 520, 20}},
      {GL_OSD_LAYER_VOLUME, 100, 20, 1920, 1080, 0, {1704, 520, 200, 40}},
      {GL_OSD_LAYER_VOLUME, 100, 20, 105, 479, 0, {8, 229, 100, 20}},   // too wide: at the margin
      {GL_OSD_LAYER_VOLUME, 10, 600, 640, 479, 0, {622, 8, 10, 600}},   // too tall: at the margin
      {GL_OSD_LAYER_VOLUME, 10, 10, 7680, 4320, 0, {7536, 2120, 80, 80}},
      {GL_OSD_LAYER_REWIND, 640, 64, 1920, 1080, 0.5f, {0, 1008, 1920, 144}},
      {GL_OSD_LAYER_REWIND, 640, 64, 1920, 1080, 0.0f, {0, 1080, 1920, 144}},
      {GL_OSD_LAYER_REWIND, 640, 64, 1920, 1080, 1.0f, {0, 936, 1920, 144}},
      {GL_OSD_LAYER_REWIND, 640, 8, 320, 240, 1.0f, {0, 232, 320, 8}},   // 240 x 8 < 3840: as it is
      // A menu fills a window of its own aspect, and keeps that aspect in
      // a wide or a tall one, centred.
      {GL_OSD_LAYER_MENU, 640, 480, 800, 600, 0, {0, 0, 800, 600}},
      {GL_OSD_LAYER_MENU, 640, 480, 640, 480, 0, {0, 0, 640, 480}},
      {GL_OSD_LAYER_MENU, 640, 480, 1920, 1080, 0, {240, 0, 1440, 1080}},
      {GL_OSD_LAYER_MENU, 640, 480, 600, 1000, 0, {0, 275, 600, 450}},
      {GL_OSD_LAYER_MENU, 640, 480, 801, 600, 0, {0, 0, 800, 600}},
  };
  for (const Place& p : places) {
    const GlViewport v = gl_osd_place(p.layer, p.iw, p.ih, p.W, p.H, p.slide);
    EXPECT_TRUE(same(v, p.want)) << "layer " << p.layer << " in " << p.W << "x" << p.H << ": got (" << v.x << ", "
                                 << v.y << ", " << v.w << ", " << v.h << ")";
  }
}

TEST_F(GlPresentTest, LayersAreDrawnOverThePicture) {
  Start(1);
  Halves();
  // At 640 x 480 the scale is 1 and the margin 8. The notice therefore covers x 8 to 47 and y 8 to
  // 27, and the volume box x 612 to 631 and y 190 to 289; the checks below sit on those corners
  // and just past them.
  script_image(GL_OSD_LAYER_OSD, 40, 20, kBgraGreen);
  script_image(GL_OSD_LAYER_VOLUME, 20, 100, kBgraYellow);
  script_image(GL_OSD_LAYER_REWIND, 640, 64, kBgraMagenta);
  g_script.rewind_slide = 0.5f;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(composed_, 1);
  EXPECT_EQ(g_script.osd_done, 1);
  EXPECT_TRUE(Near(At(8, 8), kRgbGreen, 0));
  EXPECT_TRUE(Near(At(47, 27), kRgbGreen, 0));
  EXPECT_TRUE(Near(At(48, 28), kRgbRed)) << "the picture beside it";
  EXPECT_TRUE(Near(At(612, 190), kRgbYellow, 0));
  EXPECT_TRUE(Near(At(631, 289), kRgbYellow, 0));
  EXPECT_FALSE(Near(At(611, 190), kRgbYellow, 0));
  // The strip is 64 high here and half raised, so its top row is 480 - 32 = 448 and row 447 still
  // belongs to the picture.
  EXPECT_TRUE(Near(At(100, 448), kRgbMagenta, 0)) << "the strip half up from the bottom";
  EXPECT_TRUE(Near(At(100, 479), kRgbMagenta, 0));
  EXPECT_TRUE(Near(At(100, 447), kRgbRed));

  // 8 x 6 has the same 4:3 shape as the window, so the menu is stretched over all of it and both
  // opposite corners turn white.
  script_image(GL_OSD_LAYER_MENU, 8, 6, kBgraWhite);
  gl_renderer_present_blank();
  EXPECT_TRUE(Near(At(0, 0), kRgbWhite, 0)) << "the menu overlay covers a window of its aspect";
  EXPECT_TRUE(Near(At(639, 479), kRgbWhite, 0));
}

class GlCompose1080Test : public GlPresentTest {
 protected:
  // The size is set in the constructor because gtest runs that before SetUp, so the base fixture
  // already finds 1920 x 1080 there.
  GlCompose1080Test() { window_w_ = 1920, window_h_ = 1080; }
};

// The composed counterpart of the first volume row in the layout table: the box spans x 1704 to
// 1903 and y 520 to 559, and each neighbour just outside must not be yellow.
TEST_F(GlCompose1080Test, VolumeAtTheRightEdgeTwiceAsLarge) {
  Start(1);
  script_image(GL_OSD_LAYER_VOLUME, 100, 20, kBgraYellow);
  gl_renderer_present_blank();
  EXPECT_TRUE(Near(At(1704, 520), kRgbYellow, 0));
  EXPECT_TRUE(Near(At(1903, 559), kRgbYellow, 0));
  EXPECT_FALSE(Near(At(1703, 520), kRgbYellow, 0));
  EXPECT_FALSE(Near(At(1904, 559), kRgbYellow, 0));
  EXPECT_FALSE(Near(At(1704, 560), kRgbYellow, 0));
}

TEST_F(GlPresentTest, OverlayImageIsCutAtTheWindowEdges) {
  Start(1);
  const std::vector<uint32_t> img(8 * 8, kBgraGreen);
  // Draws straight into the window's framebuffer without a present. The black clear gives the last
  // check a known background.
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, 640, 480);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // The 40 x 40 target starts at (620, 460), so only its first 20 columns and rows lie inside. The
  // result is 1 when something is drawn and 0 when nothing is left or the image is null or empty.
  EXPECT_EQ(gl_draw_osd_image(img.data(), 8, 8, 40, 40, 620, 460, 640, 480), 1) << "the part inside";
  EXPECT_EQ(gl_draw_osd_image(img.data(), 8, 8, 40, 40, 640, 100, 640, 480), 0) << "nothing remains";
  EXPECT_EQ(gl_draw_osd_image(img.data(), 8, 8, 40, 40, 10, 480, 640, 480), 0);
  EXPECT_EQ(gl_draw_osd_image(nullptr, 8, 8, 40, 40, 10, 10, 640, 480), 0);
  EXPECT_EQ(gl_draw_osd_image(img.data(), 0, 8, 40, 40, 10, 10, 640, 480), 0);
  uint8_t px[3] = {};
  glReadPixels(639, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);  // window (639, 479), GL's bottom row
  EXPECT_TRUE(Near(Rgb{px[0], px[1], px[2]}, kRgbGreen, 0));
  // Column 619 is the last one left of the image, so it must keep the clear colour.
  glReadPixels(619, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
  EXPECT_TRUE(Near(Rgb{px[0], px[1], px[2]}, Rgb{0, 0, 0}, 0));
}

// Returns tightly packed RGB rows, top row first, or an empty vector when the file can't be read.
// The 3 passed to stbi_load forces three channels whatever the file holds, so the result can be
// compared with picture_ byte by byte.
std::vector<uint8_t> load_png(const std::string& path, int* w, int* h) {
  int comp = 0;
  unsigned char* data = stbi_load(path.c_str(), w, h, &comp, 3);
  if (!data) return {};
  std::vector<uint8_t> out(data, data + size_t(*w) * size_t(*h) * 3);
  stbi_image_free(data);
  return out;
}

// The file is the composed window, layers included, exactly as the back
// buffer held it before the swap.
TEST_F(GlPresentTest, ScreenshotIsTheComposedBackBuffer) {
  ScratchDir dir;
  Start(1);
  Halves();
  script_image(GL_OSD_LAYER_OSD, 40, 20, kBgraGreen);
  const std::string path = (dir.root() / "shot.png").string();
  // The sequence number rises by one when a request has finished, whether it succeeded or not;
  // present_shot_last_ok tells the two apart.
  const uint64_t seq = present_shot_seq();
  ASSERT_EQ(present_shot_request(path.c_str()), 1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_last_ok(), 1);
  int w = 0, h = 0;
  const std::vector<uint8_t> png = load_png(path, &w, &h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  EXPECT_TRUE(png == picture_);
  // The notice starts at (8, 8), so the first pixel still shows the picture. A file written bottom
  // row first would fail here.
  EXPECT_TRUE(Near(Rgb{png[0], png[1], png[2]}, kRgbRed)) << "the top-left pixel at the file's top";

  // A folder that cannot be written: reported, and presenting goes on.
  const std::string bad = (dir.root() / "missing" / "shot.png").string();
  ASSERT_EQ(present_shot_request(bad.c_str()), 1);
  // The next present repeats the arguments of the first one, so the old one is invalidated to get
  // a second composition, which composed_ confirms below.
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(present_shot_seq(), seq + 2);
  EXPECT_EQ(present_shot_last_ok(), 0);
  EXPECT_FALSE(std::filesystem::exists(bad));
  EXPECT_EQ(composed_, 2);
}

class GlBurstTest : public GlPresentTest {
 protected:
  // The variable goes first and the switches are read again after it; in the other order the burst
  // setting would stay active for later tests in this process.
  void TearDown() override {
    unsetenv("PSX_PRESENT_SHOT_BURST");
    gl_renderer_test_reread_shot_switches();
    GlPresentTest::TearDown();
  }
  // Works in the middle of a test too: setenv overwrites the old value, and the reread makes the
  // renderer take it up.
  void Burst(const char* frames) {
    setenv("PSX_PRESENT_SHOT_BURST", frames, 1);
    gl_renderer_test_reread_shot_switches();
  }
  void PresentAgain() {
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  }
  ScratchDir dir_;
};

// A burst of 4 whose window changes size after frame 2: the two frames held
// are written, the two missing count as failures.
TEST_F(GlBurstTest, ResizeEndsTheBurstAndReportsFailure) {
  Burst("4");
  Start(1);
  Halves();
  const std::string base = (dir_.root() / "burst").string();
  const uint64_t seq = present_shot_seq();
  // In burst mode the path is only a prefix; each frame adds its number and a suffix.
  ASSERT_EQ(present_shot_request(base.c_str()), 1);
  PresentAgain();
  PresentAgain();
  EXPECT_EQ(present_shot_seq(), seq) << "still capturing";
  SDL_SetWindowSize(window_, 320, 240);
  PresentAgain();
  // The whole burst counts as one request, so the number rises once however many frames were held.
  ASSERT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_last_ok(), 0);
  for (int i = 0; i < 2; ++i) {
    int w = 0, h = 0;
    const std::string name = base + "_0" + std::to_string(i) + "_r_f0.png";
    EXPECT_FALSE(load_png(name, &w, &h).empty()) << name;
    // The files keep the old 640 x 480, so they hold the frames captured before the resize.
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
  }
  EXPECT_FALSE(std::filesystem::exists(base + "_02_r_f0.png"));
  EXPECT_FALSE(std::filesystem::exists(base + "_03_r_f0.png"));
}

TEST_F(GlBurstTest, FullBurstIsWrittenAndANegativeCountMeansSingleShots) {
  Burst("2");
  Start(1);
  Halves();
  const std::string base = (dir_.root() / "pair").string();
  const uint64_t seq = present_shot_seq();
  ASSERT_EQ(present_shot_request(base.c_str()), 1);
  PresentAgain();
  PresentAgain();
  ASSERT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_last_ok(), 1);
  EXPECT_TRUE(std::filesystem::exists(base + "_00_r_f0.png"));
  EXPECT_TRUE(std::filesystem::exists(base + "_01_r_f0.png"));

  // With a negative count the next request needs a single present and writes to exactly the path
  // given, with no frame number.
  Burst("-3");
  const std::string single = (dir_.root() / "single.png").string();
  ASSERT_EQ(present_shot_request(single.c_str()), 1);
  PresentAgain();
  EXPECT_EQ(present_shot_seq(), seq + 2);
  EXPECT_EQ(present_shot_last_ok(), 1);
  EXPECT_TRUE(std::filesystem::exists(single));
}

// -2 can't be mistaken for a real interval, since -1 is SDL's adaptive vsync and 0 and 1 are
// ordinary values.
TEST(GlSwapInterval, ReadsMinusTwoWithoutAContext) { EXPECT_EQ(gl_renderer_get_swap_interval(), -2); }

TEST_F(GlPresentTest, AdaptiveSwapIntervalFallsBackToOne) {
  Start(1);
  // What is stored is the interval in force, not the one asked for: -1 is refused, so both the
  // variable and the getter say 1. This relies on a driver without adaptive vsync.
  gl_renderer_set_swap_interval(-1);
  EXPECT_EQ(s_swap_interval, 1) << "adaptive vsync refused by the driver";
  EXPECT_EQ(gl_renderer_get_swap_interval(), 1);
  gl_renderer_set_swap_interval(0);
  EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
  gl_renderer_set_swap_interval(1);
}

}  // namespace
