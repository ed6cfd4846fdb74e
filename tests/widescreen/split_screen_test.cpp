// Split screen with a local viewport, on the software rasteriser: a game's
// two-player frames draw the left and the right half in turn (each cleared,
// each with its own drawing offset), then the black divider across the
// middle. With the right seat local, native-wide at 16:9, the presented
// picture is the right half widened to 426 pixels; the left half and the
// divider stay out of it.
#include <gtest/gtest.h>

#include <vector>

#include "host/host_widescreen.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_scanout.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

uint32_t xy(int x, int y) { return uint32_t(y & 0x7FF) << 16 | uint32_t(x & 0x7FF); }

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

// One half: cleared, then a Gouraud quad 40 pixels past both of its edges.
void draw_half(bool right, uint32_t colour_left, uint32_t colour_right) {
  const int x = right ? 160 : 0;
  gp0({0xE3000000u | uint32_t(x), 0xE4000000u | 239u << 10 | uint32_t(x + 159), 0xE5000000u | uint32_t(x)});
  gp0({0x02000000u, uint32_t(x), 240u << 16 | 160u});
  gp0({0x38000000u | colour_left, xy(-40, 0), colour_right, xy(200, 0), colour_left, xy(-40, 240), colour_right,
       xy(200, 240)});
}

void draw_frame() {
  draw_half(false, 0x0000FF, 0x00FF00);
  draw_half(true, 0xFF0000, 0x00FFFF);
  gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
  gp0({0x60000000u, xy(159, 0), 240u << 16 | 2u});  // the divider: 2 black columns at the centre
  gpu_vblank_tick();
}

class SplitScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
    gpu_set_vblank_callback(nullptr);
    gpu_init();
    for (uint32_t w : {0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(w);
    gpu_ws_set_local_viewport_native_wide(1);  // as start-up sets it for "vertical_split"
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
    gpu_ws_set_netplay_local_viewport(1, 1);  // the right seat is local
  }
  void TearDown() override {
    gpu_ws_set_netplay_local_viewport(0, 0);
    gpu_ws_set_local_viewport_native_wide(0);
    gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
  }
};

TEST_F(SplitScreen, TheRightSeatSeesTheRightHalfWidened) {
  for (int f = 0; f < 4; ++f) draw_frame();
  ASSERT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "a native local split view is gameplay";

  int w = 0, h = 0;
  std::vector<uint32_t> wide(426 * 240);
  ASSERT_GT(gpu_scanout_display_argb(wide.data(), int(wide.size()), &w, &h, 0), 0);
  ASSERT_EQ(w, 426);
  ASSERT_EQ(h, 240);
  std::vector<uint32_t> vram(320 * 240);
  ASSERT_EQ(gr_render_display(vram.data(), 320 * 4, 0, 0, 320, 240), 320 * 240);
  // The surface starts 133 pixels left of the half: VRAM X 161..319 are wide
  // X 134..292; X 160 is black in VRAM (the divider) but not in the wide
  // picture, which the quad covers from wide X 93 (VRAM 120) to 332.
  for (int y = 0; y < 240; y += 17) {
    for (int x = 161; x < 320; ++x) EXPECT_EQ(wide[size_t(y) * 426 + size_t(x - 27)], vram[size_t(y) * 320 + size_t(x)]);
    EXPECT_EQ(vram[size_t(y) * 320 + 160], 0xFF000000u);
    EXPECT_EQ(vram[size_t(y) * 320 + 159], 0xFF000000u);
    for (int x = 0; x < 426; ++x)
      EXPECT_EQ(wide[size_t(y) * 426 + size_t(x)] != 0xFF000000u, x >= 93 && x < 333) << x << "," << y;
  }
  // The left half is drawn into VRAM, not into the local picture.
  EXPECT_NE(vram[120 * 320 + 80], 0xFF000000u);
}

TEST_F(SplitScreen, WithoutTheSplitTheFrameIsNoLocalView) {
  // The same frames with both halves in one drawing area: no split.
  for (int f = 0; f < 4; ++f) {
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
    gp0({0x02000000u, 0, 240u << 16 | 320u});
    gp0({0x38FF0000u, xy(-40, 0), 0x00FFFF, xy(360, 0), 0xFF0000, xy(-40, 240), 0x00FFFF, xy(360, 240)});
    gpu_vblank_tick();
  }
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
  // No split view, no gameplay: the 4:3 picture.
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  int w = 0, h = 0;
  gpu_scanout_display_argb(nullptr, 0, &w, &h, 0);
  EXPECT_EQ(w, 320);
}

}  // namespace
