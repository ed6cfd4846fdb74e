// The host's projection refresh: 4:3 with widescreen off until the game has
// started; then, for a wider display, native-wide with the GTE kept at 4:3
// when the native-wide switch is on, else projection widening with the GTE
// at the display aspect; a widened frame is presented at the display aspect.
#include <gtest/gtest.h>

#include "host/host_widescreen.h"
#include "runtime/gpu/gpu_ws_internal.h"

namespace {

class ProjectionRefresh : public ::testing::Test {
 protected:
  void TearDown() override {
    gpu_ws_set_full_2d(0);
    host_ws_note_program_entered(0);
    host_ws_keep_native_wide(1);
    host_ws_set_display_aspect(4, 3);
    refresh_widescreen_projection();
  }
};

TEST_F(ProjectionRefresh, ModeAndPresentedAspect) {
  gpu_ws_set_full_2d(1);  // frames count as gameplay: widened, not native 4:3
  struct Case {
    int entered, num, den, native_wide;
    int mode, present_num, present_den, margin;
  } cases[] = {
      {0, 16, 9, 0, WS_MODE_OFF, 4, 3, 0},  // the game has not started yet
      {1, 4, 3, 0, WS_MODE_OFF, 4, 3, 0},
      {1, 16, 9, 0, WS_MODE_PROJECTION, 16, 9, 53},
      {1, 21, 9, 0, WS_MODE_PROJECTION, 21, 9, 120},
      {1, 16, 9, 1, WS_MODE_NATIVE_WIDE, 16, 9, -1},  // -1: the display's side offset
  };
  for (const Case& c : cases) {
    host_ws_note_program_entered(c.entered);
    host_ws_keep_native_wide(c.native_wide);
    host_ws_set_display_aspect(c.num, c.den);
    host_ws_frame_refresh();
    EXPECT_EQ(gpu_ws_mode(), c.mode) << c.num << ":" << c.den;
    int n = 0, d = 0;
    host_ws_present_aspect(&n, &d);
    EXPECT_EQ(n, c.present_num);
    EXPECT_EQ(d, c.present_den);
    if (c.margin >= 0) EXPECT_EQ(psx_ws_x_margin(), c.margin);
    else EXPECT_TRUE(psx_ws_x_margin() > 0 && psx_ws_x_margin() == gpu_ws_configured_x_reveal());
    EXPECT_EQ(ws_cfg_num, c.mode == WS_MODE_OFF ? 4 : c.num);
  }
  // The sprite anchor and HUD squash the host keeps reach the GPU.
  host_ws_keep_sprite_anchor(0x8009F000u, 1);
  host_ws_frame_refresh();
  EXPECT_EQ(ws_anchor_addr, 0x8009F000u);
  EXPECT_EQ(ws_hud_sprt, 1);
  host_ws_keep_sprite_anchor(0, 0);
}

}  // namespace
