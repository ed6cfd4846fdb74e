// Native-wide drawing through GP0 on the recording backend: the HUD shift
// (thirds, roles, anchor tags, the left-HUD packets), the wide drawing-area
// bounds, backdrop stretch, radial and screen masks, wide clears, 16-bit X
// of tagged world geometry, oversized triangles kept by precise vertices and
// projective drawing on the OpenGL side, and the projection-widening
// squeeze of tagged elements.
#include <cstdio>
#include <string>

#include "tests/gpu/ws_fixture.h"

namespace {

constexpr uint32_t kPkt = 0x80100000u;

class WsDraw : public WsGpu {
 protected:
  void TearDown() override {
    g_psx_render_pass_active = 0;
    gpu_render_projective_end();
    WsGpu::TearDown();
  }
  static std::string last(const char* slot) {
    const auto calls = rec_calls(slot);
    return calls.empty() ? std::string() : calls.back();
  }
  static std::string fmt(const char* f, int a, int b, int c, int d) {
    char buf[96];
    std::snprintf(buf, sizeof buf, f, a, b, c, d);
    return buf;
  }
  static void opengl() { gr_install_backend(&REC_BACKEND, GR_BACKEND_OPENGL); }
};

TEST_F(WsDraw, HudElementsMoveToTheEdgeOfTheirThird) {
  native_wide();
  gpu_ws_set_nw_hud_corners(1);
  struct Case {
    int centre, shift;
  } cases[] = {{100, -53}, {106, -53}, {107, 0}, {160, 0}, {213, 0}, {214, 53}, {230, 53}};
  for (const Case& c : cases) {
    g_rec_log.clear();
    packet_and_send(kPkt, {0x60FFFFFFu, xy(c.centre - 10, 50), 10u << 16 | 20u});
    EXPECT_EQ(last("draw_flat_rect"), fmt("draw_flat_rect %d,%d,%d,%d,0x7fff", c.centre - 10 + c.shift, 50, 20, 10))
        << c.centre;
  }
  // Off, nothing moves, except packets of the left-HUD range.
  gpu_ws_set_nw_hud_corners(0);
  g_rec_log.clear();
  packet_and_send(kPkt, {0x60FFFFFFu, xy(90, 50), 10u << 16 | 20u});
  EXPECT_EQ(last("draw_flat_rect"), "draw_flat_rect 90,50,20,10,0x7fff");
  gpu_ws_set_nw_left_hud_packet_range(kPkt, kPkt + 0x100);
  packet_and_send(kPkt, {0x60FFFFFFu, xy(90, 50), 10u << 16 | 20u});
  EXPECT_EQ(last("draw_flat_rect"), "draw_flat_rect 37,50,20,10,0x7fff");
  // Shown as 4:3: no shift at all.
  gpu_ws_set_full_2d(0);
  packet_and_send(kPkt, {0x60FFFFFFu, xy(90, 50), 10u << 16 | 20u});
  EXPECT_EQ(last("draw_flat_rect"), "draw_flat_rect 90,50,20,10,0x7fff");
}

TEST_F(WsDraw, TaggedHudSpritesKeepTheirSizeAtTheEdges) {
  native_wide();
  const uint32_t left = kPkt, right = kPkt + 0x20;
  packet(left, {0x7C808080u, xy(8, 100), 0x00000000u});
  packet(right, {0x7C808080u, xy(296, 100), 0x00000010u});
  gpu_ws_tag_hud_prim(left, -1);
  gpu_ws_tag_hud_prim(right, 1);
  send(left);
  send(right);
  const auto rects = rec_calls("draw_textured_rect");
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].substr(0, 30), "draw_textured_rect -45,100,16,");  // wide X 8
  EXPECT_EQ(rects[1].substr(0, 30), "draw_textured_rect 349,100,16,");  // wide X 402
  // A role slot does the same.
  g_rec_log.clear();
  packet(kPkt + 0x40, {0x7C808080u, xy(40, 100), 0});
  gpu_ws_tag_hud_primitive(kPkt + 0x40, 1);
  send(kPkt + 0x40);
  EXPECT_EQ(last("draw_textured_rect").substr(0, 29), "draw_textured_rect 93,100,16,");
  // At 4:3 the same tags change nothing.
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
  g_rec_log.clear();
  send(left);
  EXPECT_EQ(last("draw_textured_rect").substr(0, 28), "draw_textured_rect 8,100,16,");
}

TEST_F(WsDraw, TheDrawingAreaReachesIntoTheMarginsOfAWideTarget) {
  int l = 0, r = 0;
  draw_area_host_x_bounds(&l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 319);
  native_wide();
  draw_area_host_x_bounds(&l, &r);
  EXPECT_EQ(l, -53);
  EXPECT_EQ(r, 372);
  const int xs[3] = {-60, -54, -57}, ys[3] = {0, 0, 5};
  EXPECT_EQ(draw_area_out_bbox(xs, ys, 3), 1);
  const int xs2[3] = {-60, -53, -57};
  EXPECT_EQ(draw_area_out_bbox(xs2, ys, 3), 0);
  EXPECT_EQ(draw_area_out_rect(372, 0, 4, 4), 0);
  EXPECT_EQ(draw_area_out_rect(373, 0, 4, 4), 1);
  EXPECT_EQ(draw_area_out_rect(0, 0, 0, 4), 1);
  // A sprite in the left margin is drawn (its wide surface shows it).
  packet_and_send(kPkt, {0x7C808080u, xy(-30, 10), 0});
  EXPECT_EQ(rec_calls("draw_textured_rect").size(), 1u);
  // Off the displayed framebuffer there is no wide target, hence no margin.
  draw_area(640, 959);
  draw_area_host_x_bounds(&l, &r);
  EXPECT_EQ(l, 640);
  EXPECT_EQ(r, 959);
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
  draw_area(0, 319);
  g_rec_log.clear();
  packet_and_send(kPkt, {0x7C808080u, xy(-30, 10), 0});
  EXPECT_TRUE(rec_calls("draw_textured_rect").empty());
}

TEST_F(WsDraw, FullScreenBackdropQuadsStretchOverTheWideSurface) {
  native_wide();
  gpu_ws_set_nw_backdrop(1);
  struct Case {
    int x0, y0, x1, y1;
    bool stretched;
  } cases[] = {
      {0, 0, 320, 240, true},  {20, 0, 300, 240, true},  // within 24 of the display's edges
      {30, 0, 320, 240, false}, {0, 0, 320, 63, false},  // too narrow, too short
  };
  for (const Case& c : cases) {
    g_rec_log.clear();
    packet_and_send(kPkt, {0x38000000u, xy(c.x0, c.y0), 0, xy(c.x1, c.y0), 0, xy(c.x0, c.y1), 0, xy(c.x1, c.y1)});
    const auto tris = rec_calls("draw_gouraud_triangle");
    ASSERT_EQ(tris.size(), 2u);
    const auto stretch = [](int x) {
      const int64_t d = int64_t(x - 160) * 426;
      return 160 + int((d < 0 ? -(2 * -d + 320) : 2 * d + 320) / 640);
    };
    const int x0 = c.stretched ? stretch(c.x0) : c.x0, x1 = c.stretched ? stretch(c.x1) : c.x1;
    char want[96];
    std::snprintf(want, sizeof want, "draw_gouraud_triangle %d,%d,0x0000,%d,%d,0x0000,%d,%d,0x0000", x0, c.y0, x1,
                  c.y0, x0, c.y1);
    EXPECT_EQ(tris[0], want) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
  }
}

TEST_F(WsDraw, RadialMasksScaleAboutTheScreenCentre) {
  native_wide();
  gpu_ws_set_nw_hud_corners(1);  // not applied to a mask
  packet(kPkt, {0x38000000u, xy(100, 80), 0, xy(220, 80), 0, xy(100, 160), 0, xy(220, 160)});
  gpu_ws_tag_radial_screen_mask_quad(kPkt, 2.0f);
  send(kPkt);
  const auto tris = rec_calls("draw_gouraud_triangle");
  ASSERT_EQ(tris.size(), 2u);
  EXPECT_EQ(tris[0], "draw_gouraud_triangle 40,40,0x0000,280,40,0x0000,40,200,0x0000");
  EXPECT_EQ(tris[1], "draw_gouraud_triangle 40,200,0x0000,280,40,0x0000,280,200,0x0000");
}

TEST_F(WsDraw, ScreenMasksCarryIntoTheRevealedMargins) {
  native_wide();
  packet(kPkt, {0x2A0000FFu, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)});
  gpu_ws_tag_screen_mask_quad(kPkt);
  send(kPkt);
  const auto rects = rec_calls("draw_flat_rect");
  ASSERT_EQ(rects.size(), 3u);  // the quad (blended: one rectangle) and both margins
  EXPECT_EQ(rects[0], "draw_flat_rect 0,0,320,240,0x001f");
  EXPECT_EQ(rects[1], "draw_flat_rect -53,0,53,240,0x001f");
  EXPECT_EQ(rects[2], "draw_flat_rect 320,0,53,240,0x001f");
  // A mask away from the edges has none; an untagged quad neither.
  g_rec_log.clear();
  packet(kPkt + 0x20, {0x2A0000FFu, xy(10, 0), xy(300, 0), xy(10, 240), xy(300, 240)});
  gpu_ws_tag_screen_mask_quad(kPkt + 0x20);
  send(kPkt + 0x20);
  packet_and_send(kPkt + 0x40, {0x2A0000FFu, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)});
  EXPECT_EQ(rec_calls("draw_flat_rect").size(), 2u);
}

TEST_F(WsDraw, FillsOfAFramebufferClearItsWideSurface) {
  native_wide();
  gp0({0x0200FF00u, 0x00000000u, 240u << 16 | 320u});
  EXPECT_EQ(rec_calls("wide_clear"), std::vector<std::string>{"wide_clear 0,0,240,0x03e0"});
  g_rec_log.clear();
  gp0({0x0200FF00u, 0x00000280u, 240u << 16 | 320u});  // at x 640: no framebuffer
  EXPECT_TRUE(rec_calls("wide_clear").empty());
  gpu_ws_set_full_2d(0);  // shown as 4:3
  gp0({0x0200FF00u, 0x00000000u, 240u << 16 | 320u});
  EXPECT_TRUE(rec_calls("wide_clear").empty());
}

TEST_F(WsDraw, BlankingTheDisplayClearsTheMarginsWhenAsked) {
  native_wide();
  gpu_write_gp1(0x05000000u | 320u);  // a second framebuffer
  g_rec_log.clear();
  gpu_write_gp1(0x03000001u);
  EXPECT_TRUE(rec_calls("wide_clear_margins").empty()) << "clear-reveal is off";
  gpu_write_gp1(0x03000000u);
  gpu_ws_set_clear_reveal(1);
  gpu_write_gp1(0x03000001u);
  EXPECT_EQ(rec_calls("wide_clear_margins"),
            (std::vector<std::string>{"wide_clear_margins 0,0,512,0x0000,3", "wide_clear_margins 320,0,512,0x0000,3"}));
  g_rec_log.clear();
  gpu_write_gp1(0x03000001u);  // already blank
  EXPECT_TRUE(rec_calls("wide_clear_margins").empty());
  gpu_ws_set_clear_reveal(0);
}

// While 2D streaming is on, the first shaded polygon drawn into each
// framebuffer clears its margins once per streaming generation. The
// framebuffer is the drawing area's left and top together: buffers stacked
// in Y (one left edge, tops 0 and 256) are cleared once each however they
// alternate, as buffers side by side are, and a new generation clears again.
TEST_F(WsDraw, StreamingClearsEachFramebuffersMarginsOncePerGeneration) {
  native_wide();
  gpu_write_gp1(0x05000000u | 320u);  // a framebuffer at X 320 too
  gpu_ws_bg2d_set_host_arena(0x80180000u, 0x1000);
  gpu_ws_bg2d_begin_view_layer(0, kPkt, 1);  // a fresh generation
  const uint32_t quad = kPkt + 0x100;
  packet(quad, {0x38FF0000u, xy(10, 10), 0xFF00u, xy(50, 10), 0xFFu, xy(10, 50), 0xFF00FFu, xy(50, 50)});
  auto draw_in = [&](int left, int top) {
    draw_area(left, left + 319, top, top + 239);
    send(quad);
  };
  g_rec_log.clear();
  for (int f = 0; f < 3; ++f) {
    frame(200 + f);
    draw_in(0, f % 2 ? 256 : 0);
  }
  draw_in(320, 0);
  draw_in(320, 0);
  draw_in(0, 256);
  EXPECT_EQ(rec_calls("wide_clear_margins"),
            (std::vector<std::string>{"wide_clear_margins 0,0,240,0x0000,3", "wide_clear_margins 0,256,240,0x0000,3",
                                      "wide_clear_margins 320,0,240,0x0000,3"}));
  g_rec_log.clear();
  gpu_ws_bg2d_begin_view_layer(0, kPkt, 1);
  draw_in(0, 256);
  EXPECT_EQ(rec_calls("wide_clear_margins"), std::vector<std::string>{"wide_clear_margins 0,256,240,0x0000,3"});
  gpu_ws_bg2d_set_host_arena(0, 0);
}

TEST_F(WsDraw, TaggedWorldGeometryCarriesSixteenBitX) {
  // X fields 0x04B0 and 0x0500: 1200 and 1280 as 16 bits, -848 and -768 as
  // 11; a drawing offset of -1000 brings the 16-bit ones onto the screen.
  gp0({0xE5000000u | (0x7FFu & uint32_t(-1000))});
  packet(kPkt, {0x20FFFFFFu, 0x000A04B0u, 0x000A0500u, 0x003C04B0u});
  native_wide();
  send(kPkt);
  EXPECT_TRUE(rec_calls("draw_flat_triangle").empty()) << "11-bit X: far left of the drawing area";
  gpu_ws_tag_world_primitive(kPkt, 1);
  send(kPkt);
  EXPECT_EQ(last("draw_flat_triangle"), "draw_flat_triangle 200,10,280,10,200,60,0x7fff");
  // Shown as 4:3, world geometry is the console's.
  g_rec_log.clear();
  gpu_ws_set_full_2d(0);
  send(kPkt);
  EXPECT_TRUE(rec_calls("draw_flat_triangle").empty());
}

TEST_F(WsDraw, OversizedTrianglesNeedPreciseVerticesOnTheOpenGlRenderer) {
  native_wide();
  const uint32_t words[3] = {xy(-400, 10), xy(700, 10), xy(0, 100)};
  packet(kPkt, {0x20FFFFFFu, words[0], words[1], words[2]});
  auto precise = [&](int bad) {
    g_nb.precision.clear();
    const int xs[3] = {-400, 700, 0}, ys[3] = {10, 10, 100};
    for (int k = 0; k < 3; ++k)
      g_nb.precision[{(kPkt + 8 + 4u * uint32_t(k)) & 0x1FFFFC, words[k]}] =
          PrecisionRecord{int32_t(uint32_t(xs[k] + (k == bad ? 2 : 0)) << 16) + 0x4000, int32_t(uint32_t(ys[k]) << 16), 100, 0};
  };
  struct Case {
    bool opengl, correction;
    int bad;  // vertex whose precise X disagrees, -1 none
    bool drawn;
  } cases[] = {{false, true, -1, false}, {true, false, -1, false}, {true, true, -1, true}, {true, true, 1, false}};
  for (const Case& c : cases) {
    if (c.opengl) opengl();
    psx_mod_set_native_wide_projection_correction(c.correction);
    precise(c.bad);
    g_rec_log.clear();
    g_nb.wide_recovery.clear();
    send(kPkt);
    EXPECT_EQ(rec_calls("draw_flat_triangle").size(), c.drawn ? 1u : 0u)
        << c.opengl << c.correction << " " << c.bad;
    if (c.drawn) {
      EXPECT_EQ(g_nb.wide_recovery, std::vector<int>{1});
    }
    gr_install_backend(&REC_BACKEND, GR_BACKEND_SOFTWARE);
  }
}

TEST_F(WsDraw, TexturedPolygonsDrawProjectivelyWhenAVertexNeedsIt) {
  native_wide();
  opengl();
  g_nb.projective = 1;
  g_nb.projection_tracking = 1;
  psx_mod_set_native_wide_projection_correction(1);
  // A flat textured triangle: CLUT (16, 481), page 9 with 8-bit texels.
  const uint32_t v[3] = {xy(10, 20), xy(100, 20), xy(10, 90)};
  packet(kPkt, {0x25808080u, v[0], 0x78410102u, v[1], 0x01090203u, v[2], 0x00000404u});
  auto records = [&](float fourth0) {
    g_nb.projections.clear();
    for (int k = 0; k < 3; ++k)
      g_nb.projections[{(kPkt + 8 + 8u * uint32_t(k)) & 0x1FFFFC, v[k]}] = {
          float(10 + 90 * (k == 1)) * 2.0f, float(20 + 70 * (k == 2)) * 2.0f, 2.0f, k == 0 ? fourth0 : 1.0f};
  };
  records(1.0f);  // no vertex needs it: drawn the usual way
  send(kPkt);
  EXPECT_TRUE(g_nb.projected.empty());
  EXPECT_EQ(rec_calls("draw_textured_triangle").size(), 1u);
  records(3.0f);  // vertex 0's fourth value beyond w
  g_rec_log.clear();
  gp0({0xE5000000u | (5u << 11) | 4u});  // drawing offset (4, 5)
  send(kPkt);
  ASSERT_EQ(g_nb.projected.size(), 1u);
  EXPECT_TRUE(rec_calls("draw_textured_triangle").empty());
  const auto& t = g_nb.projected[0];
  EXPECT_EQ(t.v[0], 20.0 + 4 * 2.0);  // X + offset X x w
  EXPECT_EQ(t.v[1], 40.0 + 5 * 2.0);
  EXPECT_EQ(t.v[2], 2.0);
  EXPECT_EQ(t.v[3], 2.0);  // U, V of vertex 0
  EXPECT_EQ(t.v[4], 1.0);
  EXPECT_EQ(t.v[5], 128.0 / 255.0);
  EXPECT_EQ(t.v[8 + 3], 3.0);  // U of vertex 1
  EXPECT_EQ(t.texpage, 0x109);
  EXPECT_EQ(t.clut_x, 16);
  EXPECT_EQ(t.clut_y, 481);
  EXPECT_EQ(t.raw, 1);
  EXPECT_EQ(t.semi, -1);
  EXPECT_EQ(t.flag, 0);  // texture correction off
  // A render pass with a projective scope draws every textured polygon so,
  // and counts what it did and missed.
  g_nb.projected.clear();
  records(1.0f);
  psx_mod_set_render_projective(1);
  ASSERT_EQ(gpu_render_projective_begin(), 1);
  g_psx_render_pass_active = 1;
  send(kPkt);
  EXPECT_EQ(g_nb.projected.size(), 1u);
  EXPECT_EQ(g_nb.projected[0].flag, 1);
  g_nb.projections.erase({(kPkt + 16) & 0x1FFFFC, v[1]});
  send(kPkt);
  EXPECT_EQ(g_nb.counters["vr.projective.packet"], 2);
  EXPECT_EQ(g_nb.counters["vr.projective.draw"], 1);
  EXPECT_EQ(g_nb.counters["vr.projective.miss1"], 1);
  psx_mod_set_render_projective(0);
}

// The projection clamps X at -1024 and 1023; a vertex's precise record says
// where the geometry really lies, and native-wide rendering keeps it.
TEST_F(WsDraw, ClampedVerticesTakeTheirPreciseXInNativeWide) {
  native_wide();
  psx_mod_set_native_wide_projection_correction(1);
  draw_area(640, 1023);  // where the triangle lies (no wide target there)
  const uint32_t v0 = xy(1023, 10);
  packet(kPkt, {0x20FFFFFFu, v0, xy(900, 10), xy(900, 60)});
  g_nb.precision[{(kPkt + 8) & 0x1FFFFC, v0}] = PrecisionRecord{1500 << 16, 10 << 16, 100, 0};
  send(kPkt);
  // 16.16: vertex 0 at 1500, the others where their words put them.
  EXPECT_EQ(last("set_precise_triangle"), "set_precise_triangle 1,98304000,655360,58982400,655360,58982400,3932160");
  uint64_t restored = 0;
  gpu_ws_native_wide_projection_correction(&restored);
  EXPECT_EQ(restored, 1u);
  // Shown as 4:3, the console's clamp stands.
  gpu_ws_set_full_2d(0);
  send(kPkt);
  EXPECT_EQ(last("set_precise_triangle"), "set_precise_triangle 0,0,0,0,0,0,0");
}

// A tiled-strip tag repeats its sprite across the squeezed display, tile by
// tile at the tag's step, each squeezed about the tag's anchor.
TEST_F(WsDraw, TiledStripsCoverTheSqueezedDisplay) {
  projection();
  packet(kPkt, {0x64808080u, xy(0, 100), 0x00000000u, 16u << 16 | 32u});
  gpu_ws_tag_tiled_strip(kPkt, 160, 32, 32);
  send(kPkt);
  const auto tiles = rec_calls("draw_textured_rect_scaled");
  std::vector<std::string> want;
  const int left = 160 + 4 * (0 - 160) / 3, right = 160 + 4 * (320 - 160) / 3;  // -53, 373
  for (int k = (left - 0) / 32 - 1; k <= (right - 0) / 32; ++k) {
    const int d = 32 * k - 160, x = 160 + (3 * d + (d >= 0 ? 2 : -2)) / 4;
    if (x + 24 <= 0 || x > 319) continue;
    char b[96];
    std::snprintf(b, sizeof b, "draw_textured_rect_scaled %d,100,24,16,0,0,32,16,", x);
    want.push_back(b);
  }
  ASSERT_EQ(tiles.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(tiles[i].substr(0, want[i].size()), want[i]) << i;
  // The sprite itself is not drawn besides its tiles.
  EXPECT_TRUE(rec_calls("draw_textured_rect").empty());
}

TEST_F(WsDraw, ProjectionWideningSqueezesTaggedElementsAboutTheirAnchor) {
  projection();
  packet(kPkt, {0x60FFFFFFu, xy(300, 50), 10u << 16 | 10u});
  gpu_ws_tag_screen_prim(kPkt, 320);
  send(kPkt);
  EXPECT_EQ(last("draw_flat_rect"), "draw_flat_rect 305,50,8,10,0x7fff");
  packet(kPkt + 0x20, {0x64808080u, xy(300, 50), 0, 10u << 16 | 10u});
  gpu_ws_tag_hud_prim(kPkt + 0x20, -1);  // left edge: about X 0
  send(kPkt + 0x20);
  EXPECT_EQ(last("draw_textured_rect_scaled").substr(0, 38), "draw_textured_rect_scaled 225,50,8,10,");
}

// With the sprite squeeze on, untagged sprites of projection widening are
// squeezed about the edge or centre of their third of the display.
TEST_F(WsDraw, TheSpriteSqueezeTakesUntaggedSpritesByThirds) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 1, WS_MODE_PROJECTION);
  packet_and_send(kPkt, {0x64808080u, xy(300, 50), 0, 10u << 16 | 10u});
  EXPECT_EQ(last("draw_textured_rect_scaled").substr(0, 38), "draw_textured_rect_scaled 305,50,8,10,");
  packet_and_send(kPkt + 0x20, {0x74808080u, xy(10, 50), 0});
  EXPECT_EQ(last("draw_textured_rect_scaled").substr(0, 35), "draw_textured_rect_scaled 8,50,6,8,");
  packet_and_send(kPkt + 0x40, {0x64808080u, xy(155, 50), 0, 10u << 16 | 10u});
  EXPECT_EQ(last("draw_textured_rect_scaled").substr(0, 38), "draw_textured_rect_scaled 156,50,8,10,");
}

}  // namespace

// With widescreen off and no tag anywhere, commands skip the widescreen
// steps; once a tag table is in use they take every step again, each of
// which must then find nothing to do. Either way the backend sees the same
// calls for a random stream of every drawing command.
TEST_F(WsDraw, CommandsWidescreenLeavesAloneDrawAsTheFullPathDoes) {
  auto stream = [] {
    uint32_t s = 12345;
    auto next = [&s] {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      return s;
    };
    auto vertex = [&] {
      // Mostly on screen, some past the drawing area, a few beyond the
      // console's size limits.
      const int span = next() % 16 == 0 ? 2000 : 420;
      return xy(int(next() % uint32_t(span)) - span / 4, int(next() % 300) - 30);
    };
    const uint32_t ops[] = {0x20, 0x22, 0x24, 0x25, 0x26, 0x28, 0x2A, 0x2C, 0x2D, 0x2E, 0x30, 0x32, 0x34, 0x36,
                            0x38, 0x3A, 0x3C, 0x3E, 0x40, 0x42, 0x48, 0x50, 0x58, 0x60, 0x62, 0x64, 0x66,
                            0x68, 0x6C, 0x70, 0x74, 0x78, 0x7C, 0x02, 0xE1, 0xE2, 0xE5, 0xE6, 0x80};
    for (uint32_t w : {0xE1000000u, 0xE2000000u, 0xE5000000u, 0xE6000000u}) gpu_write_gp0(w);
    for (int i = 0; i < 600; ++i) {
      const uint32_t op = ops[next() % (sizeof ops / sizeof ops[0])];
      const uint32_t head = op << 24 | (next() & 0xFFFFFF);
      std::vector<uint32_t> w{head};
      if (op == 0x02) {
        w.push_back(xy(int(next() % 300), int(next() % 200)));
        w.push_back(xy(int(next() % 64), int(next() % 64)));
      } else if (op >= 0xE1) {
        w[0] = op << 24 | (op == 0xE5 ? xy(int(next() % 16), int(next() % 16)) & 0x3FFFFF : next() & 0x3FFF);
      } else if (op == 0x80) {
        w.push_back(xy(int(next() % 300), int(next() % 200)));
        w.push_back(xy(int(next() % 300), int(next() % 200)));
        w.push_back(xy(1 + int(next() % 32), 1 + int(next() % 32)));
      } else if (op == 0x48 || op == 0x58) {
        const int n = 2 + int(next() % 4);
        for (int k = 0; k < n; ++k) {
          if (op == 0x58 && k) w.push_back(next() & 0xFFFFFF);
          w.push_back(vertex());
        }
        w.push_back(0x55555555u);
      } else if (op >= 0x60) {
        w.push_back(vertex());
        if (op & 4) w.push_back(next() & 0xFFFFFFu);
        if ((op & 0x18) == 0) w.push_back(xy(1 + int(next() % 80), 1 + int(next() % 80)));
      } else {
        const bool gouraud = op & 0x10, textured = op & 4, line = op >= 0x40;
        const int n = line ? 2 : op & 8 ? 4 : 3;
        for (int k = 0; k < n; ++k) {
          if (gouraud && k) w.push_back(next() & 0xFFFFFF);
          w.push_back(vertex());
          if (textured) w.push_back((k == 1 ? (next() & 0x1FF) << 16 : (next() & 0xFFFF0000u)) | (next() & 0xFFFF));
        }
      }
      for (uint32_t x : w) gpu_write_gp0(x);
    }
    // On each edge of the drawing area, and one pixel past it.
    for (uint32_t w : {0xE1000000u, 0xE5000000u, 0xE6000000u}) gpu_write_gp0(w);
    for (int d : {0, 1}) {
      const int left = -d, right = 319 + d, top = -d, bottom = 239 + d;
      for (uint32_t x : {0x20FFFFFFu, xy(right, 50), xy(right + 20, 40), xy(right + 20, 60)}) gpu_write_gp0(x);
      for (uint32_t x : {0x20FFFFFFu, xy(left, 50), xy(left - 20, 40), xy(left - 20, 60)}) gpu_write_gp0(x);
      for (uint32_t x : {0x28FFFFFFu, xy(50, bottom), xy(60, bottom), xy(50, bottom + 9), xy(60, bottom + 9)})
        gpu_write_gp0(x);
      for (uint32_t x : {0x28FFFFFFu, xy(50, top - 9), xy(60, top - 9), xy(50, top), xy(60, top)}) gpu_write_gp0(x);
      for (uint32_t x : {0x64808080u, xy(right, 100), 0u, xy(16, 16)}) gpu_write_gp0(x);
      for (uint32_t x : {0x64808080u, xy(left - 15, 100), 0u, xy(16, 16)}) gpu_write_gp0(x);
      for (uint32_t x : {0x74808080u, xy(100, bottom), 0u}) gpu_write_gp0(x);
      for (uint32_t x : {0x60FFFFFFu, xy(100, top - 15), xy(16, 16)}) gpu_write_gp0(x);
    }
  };
  stream();
  const std::vector<std::string> quiet = g_rec_log;
  EXPECT_GT(rec_calls("draw_shaded_textured_triangle").size(), 20u);

  native_wide();
  packet(kPkt, {0x20000000u, xy(0, 0), xy(10, 0), xy(0, 10)});
  gpu_ws_tag_world_primitive(kPkt, 1);  // a tag no command of the stream matches
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
  ASSERT_TRUE(ws_tags_any_in_use());
  g_rec_log.clear();
  stream();
  EXPECT_EQ(g_rec_log, quiet);

  // Projection widening with nothing that moves a 2D primitive (no tag, no
  // sprite squeeze, no HUD prepass) skips them as well.
  ws_tags_reset();
  projection();
  g_rec_log.clear();
  stream();
  const std::vector<std::string> squeezed = g_rec_log;
  gpu_ws_tag_world_primitive(kPkt, 1);
  ASSERT_TRUE(ws_tags_any_in_use());
  g_rec_log.clear();
  stream();
  EXPECT_EQ(g_rec_log, squeezed);
}
