// Widescreen modes, configuration and margins: M per aspect and mode, the
// override, guard pixels, the native test, the wide target the renderer is
// told, the GTE projection counters and the precision-tracking rule.
#include "runtime/gpu/gpu_ws_internal.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

int g_native_answer = 0;
int native_predicate() { return g_native_answer; }

class WsMargin : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    gpu_write_gp1(0x08000001u);  // 320 pixels wide
    reset_ws();
  }
  void TearDown() override {
    reset_ws();
    gpu_ws_set_full_2d(0);
    GpuTest::TearDown();
  }
  static void reset_ws() {
    gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_activation_guard_pixels(0);
    gpu_ws_set_native_scene_predicate(nullptr);
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_precise_nclip(0);
    ws_local_view_only = ws_local_view_scope = 0;
    s_frame_count = 0;
    // Every frame counts as gameplay, so nothing is shown as native 4:3.
    gpu_ws_set_full_2d(1);
  }
};

TEST_F(WsMargin, BeforeAnyConfigurationThereIsNoMargin) {
  EXPECT_EQ(psx_ws_x_margin(), 0);
  EXPECT_EQ(ws_xnum, 1);
  EXPECT_EQ(ws_xden, 1);
  EXPECT_EQ(gpu_ws_display_width(), 320);
}

TEST_F(WsMargin, MarginPerAspectModeGuardAndOverride) {
  struct Case {
    int num, den, mode, guard, override_m, camera;
    int32_t want;
  } cases[] = {
      {16, 9, WS_MODE_PROJECTION, 0, -1, 0, 53},
      {16, 10, WS_MODE_PROJECTION, 0, -1, 0, 32},
      {21, 9, WS_MODE_PROJECTION, 0, -1, 0, 120},
      {32, 9, WS_MODE_PROJECTION, 0, -1, 0, 267},
      {5, 4, WS_MODE_PROJECTION, 0, -1, 0, -9},  // narrower than 4:3
      {4, 3, WS_MODE_PROJECTION, 0, -1, 0, 0},
      {16, 9, WS_MODE_OFF, 0, -1, 0, 0},
      {16, 9, WS_MODE_PROJECTION, 8, -1, 0, 61},
      {16, 9, WS_MODE_PROJECTION, 300, -1, 0, 53 + 256},  // guard clamped to 256
      {16, 9, WS_MODE_PROJECTION, -5, -1, 0, 53},         // and to 0
      // Native-wide: the side offset of a 320-wide display, doubled with a
      // view anchor, no squeeze.
      {16, 9, WS_MODE_NATIVE_WIDE, 0, -1, 0, 53},
      {21, 9, WS_MODE_NATIVE_WIDE, 4, -1, 0, 124},
      {16, 9, WS_MODE_NATIVE_WIDE, 0, -1, 1, 106},
      {4, 3, WS_MODE_NATIVE_WIDE, 0, -1, 0, 0},
      // The override wins in every mode, 0 included.
      {16, 9, WS_MODE_PROJECTION, 8, 0, 0, 0},
      {4, 3, WS_MODE_OFF, 0, 40, 0, 40},
  };
  for (const Case& c : cases) {
    reset_ws();
    gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
    gpu_ws_set_cull_guard_pixels(c.guard);
    gpu_ws_set_margin_override(c.override_m);
    if (c.camera) gpu_ws_set_view_anchor(0x80100000u, 0, 0, 0);
    EXPECT_EQ(psx_ws_x_margin(), c.want) << c.num << ":" << c.den << " mode " << c.mode << " guard " << c.guard;
  }
}

TEST_F(WsMargin, ConfigurationKeepsTheSqueezeInLowestTerms) {
  gpu_ws_configure(16, 9, 0x8009F000u, 1, WS_MODE_PROJECTION);
  EXPECT_EQ(ws_xnum, 3);
  EXPECT_EQ(ws_xden, 4);
  EXPECT_EQ(ws_anchor_addr, 0x8009F000u);
  EXPECT_EQ(ws_hud_sprt, 1);
  gpu_ws_configure(21, 9, 0, 0, WS_MODE_PROJECTION);
  EXPECT_EQ(ws_xnum, 4);
  EXPECT_EQ(ws_xden, 7);
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
  EXPECT_EQ(ws_xnum, 1);
  EXPECT_EQ(ws_xden, 1);
  gpu_ws_configure(0, -2, 0, 0, WS_MODE_PROJECTION);  // parts of 0 or less count as 4:3
  EXPECT_EQ(ws_cfg_num, 4);
  EXPECT_EQ(ws_cfg_den, 3);
  EXPECT_EQ(psx_ws_x_margin(), 0);
}

TEST_F(WsMargin, LocalViewGateAndNativeScenesGiveNoMargin) {
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
  gpu_ws_set_margin_override(40);
  ws_local_view_only = 1;
  EXPECT_EQ(psx_ws_x_margin(), 0);  // whatever the override
  ws_local_view_scope = 1;
  EXPECT_EQ(psx_ws_x_margin(), 40);
  ws_local_view_only = ws_local_view_scope = 0;
  gpu_ws_set_margin_override(-1);

  gpu_ws_set_native_scene_predicate(native_predicate);
  g_native_answer = 1;
  EXPECT_EQ(psx_ws_x_margin(), 0);
  g_native_answer = 0;
  EXPECT_EQ(psx_ws_x_margin(), 53);
}

TEST_F(WsMargin, WideTargetFollowsTheMode) {
  g_rec_log.clear();
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
  EXPECT_EQ(rec_calls("wide_set_view"), std::vector<std::string>{"wide_set_view 0,0,0,0"});
  EXPECT_EQ(rec_calls("wide_disable_target").size(), 1u);
  EXPECT_TRUE(rec_calls("wide_configure").empty());

  // Native-wide: the display widened by the side offset on each side; the
  // target is the framebuffer being drawn when it is a displayed one.
  g_rec_log.clear();
  gpu_write_gp1(0x05000000u | (0u << 10) | 0u);  // display start (0, 0)
  gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u});  // draw area (0,0)-(319,239)
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
  EXPECT_EQ(rec_calls("wide_configure"), std::vector<std::string>{"wide_configure 426,53"});
  EXPECT_EQ(rec_calls("wide_set_target"), std::vector<std::string>{"wide_set_target 0"});
  EXPECT_EQ(gpu_ws_configured_x_reveal(), 53);

  // Drawing off the displayed buffers: no target (each drawing-area word
  // and the configuration synchronise it).
  g_rec_log.clear();
  gp0({0xE3000000u | 640u, 0xE4000000u | (239u << 10) | 959u});
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
  EXPECT_TRUE(rec_calls("wide_set_target").empty());
  EXPECT_EQ(rec_calls("wide_disable_target").size(), 3u);
}

TEST_F(WsMargin, GameplayGateKeepsSixteenValues) {
  uint32_t values[20];
  for (uint32_t i = 0; i < 20; ++i) values[i] = i + 1;
  EXPECT_EQ(gpu_ws_set_gameplay_state_gate(0x800D0000u, values, 20), 16);
  EXPECT_EQ(ws_gameplay_state_value_count, 16);
  EXPECT_EQ(ws_gameplay_state_values[15], 16);
  EXPECT_EQ(gpu_ws_set_gameplay_state_gate(0x800D0000u, values, -3), 0);
  EXPECT_EQ(ws_gameplay_state_value_count, 0);
}

TEST_F(WsMargin, GteProjectionCounters) {
  // Two frames in a row with 48 projected vertices: the second sustains.
  s_frame_count = 10;
  for (int i = 0; i < 16; ++i) psx_ws_note_gte_project(3);
  EXPECT_EQ(ws_last_world3d_stamp, 10);
  EXPECT_NE(ws_sust_world3d_stamp, 10);
  s_frame_count = 11;
  for (int i = 0; i < 16; ++i) psx_ws_note_gte_project(3);
  EXPECT_EQ(ws_sust_world3d_stamp, 11);
  EXPECT_EQ(ws_gte_prev_verts, 48);
  // 47 vertices are no 3D frame.
  s_frame_count = 12;
  for (int i = 0; i < 47; ++i) psx_ws_note_gte_project(1);
  EXPECT_EQ(ws_last_world3d_stamp, 11);
  // A gap forgets the previous count.
  s_frame_count = 20;
  psx_ws_note_gte_project(1);
  EXPECT_EQ(ws_gte_prev_verts, 0);

  // GTE game mode: a running count of 2 updates no stamp, 3 does.
  gpu_ws_set_gte_game_mode(1);
  s_frame_count = 30;
  psx_ws_note_gte_project(1);
  psx_ws_note_gte_project(1);
  EXPECT_NE(ws_last_gte_stamp, 30);
  psx_ws_note_gte_project(1);
  EXPECT_EQ(ws_last_gte_stamp, 30);

  // The GPU reset starts the trackers over.
  gpu_init();
  EXPECT_EQ(ws_last_gte_stamp, 30 - 1000);
  EXPECT_EQ(ws_sust_world3d_stamp, 30 - 1000);
  EXPECT_EQ(ws_gte_frame, -1);
}

TEST_F(WsMargin, PreciseNclipSwitchesPrecisionTracking) {
  g_nb.pgxp_enable_calls.clear();
  gpu_ws_set_precise_nclip(1);
  gpu_ws_set_precise_nclip(0);
  EXPECT_EQ(g_nb.pgxp_enable_calls, (std::vector<int>{1, 0}));
  gpu_ws_set_precise_nclip(1);
  EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0);  // no margin in force
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
  EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);

  // Native-wide projection correction turns projection tracking on and
  // keeps precision tracking on with it.
  g_nb.pgxp_enable_calls.clear();
  gpu_ws_set_precise_nclip(0);
  psx_mod_set_native_wide_projection_correction(1);
  EXPECT_EQ(g_nb.projection_tracking_calls.back(), 1);
  EXPECT_EQ(g_nb.pgxp_enable_calls.back(), 1);
  uint64_t corrected = 9;
  EXPECT_EQ(gpu_ws_native_wide_projection_correction(&corrected), 1);
  EXPECT_EQ(corrected, 0u);
  psx_mod_set_native_wide_projection_correction(0);
  EXPECT_EQ(g_nb.pgxp_enable_calls.back(), 0);
}

}  // namespace
