// Local viewports and split screen: the split trace over drawing areas and
// vblanks (ages, tolerance, display size changes, 24-bit displays), the
// state gate, the local player's layout and its wide target, the width
// sites of projection widening, the divider and the local-view scope.
#include "tests/gpu/ws_fixture.h"

#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/gte_internal.h"

namespace {

constexpr uint32_t kGate = 0x800F0000u;

class WsViewports : public WsGpu {
 protected:
  static void half(bool right) { right ? draw_area(160, 319) : draw_area(0, 159); }
  static void vblank() { gpu_vblank_tick(); }
  static void split_frames(int n) {
    for (int i = 0; i < n; ++i) {
      half(false);
      half(true);
      vblank();
    }
  }
  static void ages(int* left, int* right) { gpu_vertical_split_debug(nullptr, left, right); }
  // Local viewports for the right seat, native-wide at 16:9.
  static void local_right() {
    native_wide();
    gpu_ws_set_netplay_local_viewport(1, 1);
  }
};

TEST_F(WsViewports, AlternatingHalvesAreASplitWhileBothWereSeenWithinEightFrames) {
  half(false);
  vblank();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  half(true);
  vblank();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);  // the first frame with both halves
  for (int i = 0; i < 4; ++i) {
    half(false);
    vblank();
    half(true);
    vblank();
  }
  // The right half is drawn no more: still split for 8 frames.
  for (int i = 1; i <= 9; ++i) {
    half(false);
    vblank();
    int left = 0, right = 0;
    ages(&left, &right);
    EXPECT_EQ(right, i);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), i <= 8 ? 1 : 0) << i;
  }
}

TEST_F(WsViewports, TheHalvesAreFoundWithinATolerance) {
  struct Case {
    int left, right;
    bool left_seen, right_seen;
  } cases[] = {
      // A 320-wide display allows 10 pixels either way.
      {0, 159, true, false}, {0, 163, true, false},   {0, 175, false, false}, {8, 152, true, false},
      {160, 319, false, true}, {152, 311, false, true}, {0, 319, false, false}, {171, 319, false, false},
  };
  for (const Case& c : cases) {
    gpu_init();
    for (uint32_t w : {0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(w);
    draw_area(c.left, c.right);
    vblank();
    int l = 0, r = 0;
    ages(&l, &r);
    EXPECT_EQ(l == 0, c.left_seen) << c.left << ".." << c.right;
    EXPECT_EQ(r == 0, c.right_seen) << c.left << ".." << c.right;
  }
}

TEST_F(WsViewports, ADisplaySizeChangeStartsTheAgesOver) {
  split_frames(2);
  ASSERT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  gpu_write_gp1(0x08000002u);  // 512 wide
  draw_area(0, 255);
  vblank();
  int l = 0, r = 0;
  ages(&l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  draw_area(0, 255);
  draw_area(256, 511);
  vblank();
  ages(&l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
  // A movie (24-bit display) never counts as split.
  gpu_write_gp1(0x08000011u);
  for (int i = 0; i < 10; ++i) {
    draw_area(0, 159);
    draw_area(160, 319);
    vblank();
  }
  ages(&l, &r);
  EXPECT_EQ(l, 10);
  EXPECT_EQ(r, 10);
}

TEST_F(WsViewports, TheRightSeatGetsTheRightHalfWidened) {
  local_right();
  split_frames(2);
  int32_t base = 0, half_w = 0, target = 0, side = 0;
  ASSERT_EQ(ws_local_viewport_layout(&base, &half_w, &target, &side), 1);
  EXPECT_EQ(base, 160);
  EXPECT_EQ(half_w, 160);
  EXPECT_EQ(target, 426);
  EXPECT_EQ(side, 133);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
  // The widescreen parts see the half: its width, its side offset, its width
  // presented.
  EXPECT_EQ(gpu_ws_display_width(), 160);
  EXPECT_EQ(ws_nw_configured_offset(), 133);
  EXPECT_EQ(ws_nw_present_width(), 426);
  // The wide surface is the local half's; drawing the other half has none.
  g_rec_log.clear();
  half(true);
  EXPECT_EQ(rec_calls("wide_configure").back(), "wide_configure 426,133");
  EXPECT_EQ(rec_calls("wide_set_target").back(), "wide_set_target 160");
  half(false);
  EXPECT_EQ(g_rec_log.back(), "wide_disable_target");
  // The left seat: the left half.
  gpu_ws_set_netplay_local_viewport(1, 0);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 0);
  // Without local viewports, a split is only reported.
  gpu_ws_set_netplay_local_viewport(0, 0);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  EXPECT_EQ(ws_nw_present_width(), 426);  // 320 + 2 x 53
}

TEST_F(WsViewports, AStateGateThatDoesNotMatchMeansNoSplit) {
  local_right();
  const int32_t values[] = {3, 4};
  gpu_ws_set_local_viewport_state_gate(kGate, values, 2);
  split_frames(2);
  for (uint32_t v : {5u, 4u, 3u, 0u}) {
    *ram(kGate) = v;
    const int split = v == 3 || v == 4;
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), split) << v;
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), split ? 426 : 0) << v;
    EXPECT_EQ(ws_nw_configured_offset(), split ? 133 : 53) << v;
  }
  gpu_ws_set_local_viewport_state_gate(kGate, nullptr, 2);  // no values: no gate
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
}

TEST_F(WsViewports, WidthSitesWidenAHalfScreenViewportInProjectionWidening) {
  const uint32_t sites[] = {0x80012340u, 0x80012350u};
  gpu_ws_set_local_viewport_width_sites(sites, 2);
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0xA0012340u), 1);
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80012344u), 0);
  projection();
  gpu_ws_set_netplay_local_viewport(1, 1);
  EXPECT_EQ(psx_ws_local_viewport_width(160), 160);  // no split yet
  split_frames(2);
  EXPECT_EQ(psx_ws_local_viewport_width(160), 214);
  EXPECT_EQ(psx_ws_local_viewport_width(100), 100);
  EXPECT_EQ(psx_ws_local_viewport_width(0), 0);
  native_wide();
  EXPECT_EQ(psx_ws_local_viewport_width(160), 160);  // only in projection widening
}

TEST_F(WsViewports, TheBlackBarBetweenTheHalvesIsDrawnOutsideTheWideSurface) {
  local_right();
  split_frames(2);
  half(true);
  struct Case {
    uint32_t colour;
    bool divider;
  } cases[] = {{0x60000000u, true}, {0x60404040u, false}, {0x62000000u, false}};  // black, grey, black blended
  for (const Case& c : cases) {
    g_rec_log.clear();
    packet_and_send(0x80100000u, {c.colour, xy(159, 0), 240u << 16 | 1u});
    const std::vector<std::string> log = g_rec_log;
    ASSERT_FALSE(log.empty());
    const bool disabled = !rec_calls("wide_disable_target").empty();
    EXPECT_EQ(disabled, c.divider) << std::hex << c.colour;
    if (c.divider) {
      // Opaque, into VRAM alone, then the local half's target again.
      EXPECT_EQ(rec_calls("set_semi_transparency").back(), "set_semi_transparency 0,0");
      EXPECT_EQ(rec_calls("draw_flat_rect"), std::vector<std::string>{"draw_flat_rect 159,0,1,240,0x0000"});
      EXPECT_EQ(log.back(), "wide_set_target 160");
    }
  }
  // A vertical black line on the centre column is one too.
  g_rec_log.clear();
  packet_and_send(0x80100000u, {0x40000000u, xy(160, 0), xy(160, 239)});
  EXPECT_FALSE(rec_calls("wide_disable_target").empty());
}

TEST_F(WsViewports, LocalViewOnlyWidensInsideItsScopeAlone) {
  native_wide();
  gpu_ws_set_local_view_only(1);
  EXPECT_EQ(gpu_ws_local_view_only(), 1);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  gpu_ws_set_local_view_scope(1);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  gpu_ws_set_local_view_scope(0);
  gpu_ws_set_margin_override(40);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  gpu_ws_set_margin_override(-1);
  gpu_ws_set_local_view_only(0);
}

// Projection widening held to the own view: the shared frame is shown 4:3,
// the own view's pass (even on a title nothing marks as gameplay) is wide
// and so is its presentation for two frames after it; the GTE widens only
// inside the pass.
TEST_F(WsViewports, AnOwnViewIsDrawnAndShownWideWhileTheSharedFrameStaysNative) {
  projection(false);
  gte_set_display_aspect(16, 9);
  frame(500);  // long after any pass an earlier case drew
  gpu_ws_set_local_view_only(1);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  GteCtx snap{};
  Kelvane::GTE::gte_ws_snapshot(&snap);
  EXPECT_EQ(snap.ws_xnum, snap.ws_xden) << "no widening outside the pass";
  gpu_ws_set_local_view_scope(1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  Kelvane::GTE::gte_ws_snapshot(&snap);
  EXPECT_EQ(snap.ws_xnum * 4, snap.ws_xden * 3) << "the pass projects at 16:9";
  gpu_ws_set_local_view_scope(0);
  Kelvane::GTE::gte_ws_snapshot(&snap);
  EXPECT_EQ(snap.ws_xnum, snap.ws_xden);
  for (const auto& [f, native] : {std::pair{501, 0}, {502, 0}, {503, 1}}) {
    frame(uint64_t(f));
    EXPECT_EQ(gpu_ws_present_native_43(), native) << "frame " << f;
  }
  gpu_ws_set_local_view_only(0);
  gte_set_display_aspect(4, 3);
}

}  // namespace
