// Widescreen primitive tagging: freshness, the acceptance rules and the
// refusals that leave every table as it was, roles, eviction from a full
// probe window, verified screen tags against sprite tags, screen and radial
// masks, and the background classifier (tags, the debug gate, world roles,
// textured edges and the frame's background phase).
#include <cmath>
#include <functional>
#include <limits>

#include "runtime/core/cpu_state.h"
#include "tests/gpu/ws_fixture.h"

namespace {

constexpr uint32_t P = 0x80100000u;  // a packet's link word
constexpr uint32_t Q = 0x80100100u;

// A variable-size textured sprite (4 words), a flat quad (5 words) and a
// Gouraud quad (8 words).
const std::initializer_list<uint32_t> kSprite = {0x64808080u, 0x00200010u, 0x00000000u, 0x00100010u};
const std::initializer_list<uint32_t> kMonoQuad = {0x28000000u, 0x00000000u, 0x00000140u, 0x00F00000u, 0x00F00140u};
const std::initializer_list<uint32_t> kGouraudQuad = {0x38000000u, 0x00000000u, 0, 0x00000140u,
                                                      0,           0x00F00000u, 0, 0x00F00140u};

using WsTags = WsGpu;

WsTagStats hud_stats() {
  WsTagStats s{};
  gpu_ws_get_tag_stats(&s, nullptr);
  return s;
}

TEST_F(WsTags, ATagIsFreshForItsFrameAndTheTwoAfter) {
  native_wide();
  packet(P, kSprite);
  frame(100);
  gpu_ws_tag_hud_prim(P, -5);
  as_current(P);
  for (uint64_t f : {100u, 101u, 102u}) {
    frame(f);
    int32_t a = 0;
    EXPECT_EQ(ws_explicit_hud_anchor(&a), 1) << f;
    EXPECT_EQ(a, -1) << f;
  }
  for (uint64_t f : {103u, 99u}) {  // too old, and a frame before the tag's
    frame(f);
    const uint64_t stale = hud_stats().stale;
    EXPECT_EQ(ws_explicit_hud_anchor(nullptr), 0) << f;
    EXPECT_EQ(hud_stats().stale, stale + 1) << f;
  }
}

// Every tagging operation refuses a misaligned packet, the list end
// (0xFFFFFFFC) and a packet that lies past RAM; the aliases used here name
// the good packet's own key, so a stored tag would be found there.
TEST_F(WsTags, RefusedPacketsChangeNoTable) {
  struct Op {
    const char* name;
    bool quad;  // the flat quad, else the sprite
    std::function<void(uint32_t)> tag;
    std::function<int()> found;
  } ops[] = {
      {"hud", false, [](uint32_t p) { gpu_ws_tag_hud_prim(p, 1); }, [] { return ws_explicit_hud_anchor(nullptr); }},
      {"background", false, [](uint32_t p) { gpu_ws_tag_background_prim(p); }, [] { return psx_ws_prim_in_backdrop(); }},
      {"reveal", false, [](uint32_t p) { gpu_ws_tag_black_reveal_rect(p); }, [] { return ws_reveal_clear_tagged(); }},
      {"repeat", false, [](uint32_t p) { gpu_ws_tag_repeat_rect(p, 32); }, [] { return ws_repeat_rect_width(nullptr); }},
      {"feedback", false, [](uint32_t p) { gpu_ws_tag_feedback_rect(p); }, [] { return ws_feedback_rect_tagged(); }},
      {"mask", true, [](uint32_t p) { gpu_ws_tag_screen_mask_quad(p); }, [] { return ws_screen_mask_tagged(); }},
      {"radial", true, [](uint32_t p) { gpu_ws_tag_radial_screen_mask_quad(p, 2.0f); },
       [] { return ws_radial_mask_scale(nullptr); }},
      // Verified screen tags match in projection widening only.
      {"screen", false, [](uint32_t p) { gpu_ws_tag_screen_prim(p, 0); }, [] { return psx_ws_prim_is_tagged(); }},
  };
  const uint32_t bad[] = {P + 2, P + 0x200000u, 0xFFFFFFFCu};
  for (const Op& op : ops) {
    reset_ws();
    gpu_init();  // empty tables
    if (std::string(op.name) == "screen")
      projection();
    else
      native_wide();
    packet(P, op.quad ? kMonoQuad : kSprite);
    const uint64_t refused = hud_stats().refused;
    for (uint32_t b : bad) op.tag(b);
    as_current(P);
    EXPECT_EQ(op.found(), 0) << op.name;
    if (std::string(op.name) == "hud") {
      EXPECT_EQ(hud_stats().refused, refused + 3);
    }
    // The same call on the good packet is stored.
    op.tag(P);
    EXPECT_NE(op.found(), 0) << op.name;
  }
  // A word that is no drawing command, and a polyline (no fixed count).
  native_wide();
  for (uint32_t first : {0xE1000000u, 0x48000000u}) {
    packet(Q, {first, 0x00100010u, 0x00200020u, 0x55555555u});
    gpu_ws_tag_hud_prim(Q, 1);
    as_current(Q);
    EXPECT_EQ(ws_explicit_hud_anchor(nullptr), 0) << std::hex << first;
  }
}

TEST_F(WsTags, RolesOfOneFrameAddUpAndANewFrameStartsOver) {
  native_wide();
  packet(P, kSprite);
  as_current(P);
  frame(100);
  gpu_ws_tag_hud_primitive(P, 7);
  gpu_ws_tag_world_primitive(P, 1);
  EXPECT_EQ(ws_hud_role_anchor(), 1);
  EXPECT_EQ(ws_tagged_world_primitive(), 1);
  frame(101);
  gpu_ws_tag_world_primitive(P, 1);
  EXPECT_EQ(ws_hud_role_anchor(), 0);
  EXPECT_EQ(ws_tagged_world_primitive(), 1);
  frame(104);
  EXPECT_EQ(ws_tagged_world_primitive(), 0);
}

// Nine packets whose command keys share one home slot of the 4096-slot
// HUD-anchor table (keys 4 x 4096 bytes apart): the ninth replaces the last
// slot of the window at least 3 frames old, else the home slot.
TEST_F(WsTags, TheNinthPacketOfAFullWindowEvictsTheOldestSlot) {
  native_wide();
  auto at = [](int k) { return P + uint32_t(k) * 0x4000u; };
  for (int k = 0; k < 9; ++k) packet(at(k), kSprite);
  struct Case {
    uint64_t old_frame;  // packets 0..3 are tagged then, 4..7 and the ninth in frame 110
    int lost;
  } cases[] = {{110, 0}, {100, 3}};
  for (const Case& c : cases) {
    gpu_init();
    for (int k = 0; k < 8; ++k) {
      frame(k < 4 ? c.old_frame : 110);
      gpu_ws_tag_hud_prim(at(k), 1);
    }
    frame(110);
    gpu_ws_tag_hud_prim(at(8), -1);
    for (int k = 0; k < 9; ++k) {
      as_current(at(k));
      const WsTagStats before = hud_stats();
      const int hit = ws_explicit_hud_anchor(nullptr);
      const bool found = hit || hud_stats().stale != before.stale;  // a stale slot is still there
      EXPECT_EQ(found, k != c.lost) << "old frame " << c.old_frame << ", packet " << k;
    }
  }
}

TEST_F(WsTags, AVerifiedScreenTagMatchesOnlyInProjectionWidening) {
  packet(P, kGouraudQuad);
  projection();
  gpu_ws_tag_screen_prim(P, 160);
  as_current(P);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
  ASSERT_NE(ws_screen_tag(), nullptr);
  EXPECT_EQ(ws_screen_tag()->anchor_x, 160);
  // One changed word: the packet is no longer the one tagged.
  std::vector<uint32_t> changed(kGouraudQuad);
  changed[3] = 0x00000141u;
  collect(P + 4, changed);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
  EXPECT_EQ(ws_screen_tag(), nullptr);

  native_wide();
  gpu_ws_tag_screen_prim(P, 160);
  as_current(P);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
  // A sprite tag needs no match of the words.
  gpu_ws_configure(16, 9, 0x80001000u, 0, WS_MODE_NATIVE_WIDE);
  *ram(0x80001000u) = 0x1234FFF0u;  // anchor -16
  CPUState cpu{};
  cpu.gpr[4] = P;
  psx_ws_sprite_tag(&cpu);
  int32_t anchor = 0;
  EXPECT_EQ(ws_tagged_anchor(&anchor), 1);
  EXPECT_EQ(anchor, -16);
  EXPECT_EQ(ws_last_tag_stamp, 100u);
}

TEST_F(WsTags, HudTagsNeedTheViewWidened) {
  packet(P, kSprite);
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_NATIVE_WIDE);  // mode 2 at exactly 4:3
  WsTagStats before = hud_stats();
  gpu_ws_tag_hud_prim(P, 1);
  EXPECT_EQ(hud_stats().requests, before.requests + 1);
  EXPECT_EQ(hud_stats().refused, before.refused + 1);
  native_wide();
  before = hud_stats();
  gpu_ws_tag_hud_prim(P, 1);
  EXPECT_EQ(hud_stats().refused, before.refused);
  EXPECT_EQ(hud_stats().last_tag_frame, 100u);
}

TEST_F(WsTags, ScreenAndRadialMasksTakeOnlyTheirQuads) {
  native_wide();
  struct Case {
    std::vector<uint32_t> words;
    float scale;
    int mask, radial;
  } cases[] = {
      {{0x2A000000u, 0, 0, 0, 0}, 2.0f, 1, 1},       // flat quad, semi-transparent
      {{0x28000000u, 0, 0, 0, 0}, 1.0f, 1, 1},
      {{0x2C000000u, 0, 0, 0, 0, 0, 0, 0, 0}, 2.0f, 0, 0},  // textured quad: 9 words
      {{0x38000000u, 0, 0, 0, 0, 0, 0, 0}, 64.0f, 0, 1},   // Gouraud quad: radial only
      {{0x30000000u, 0, 0, 0, 0, 0}, 2.0f, 0, 0},
      {{0x28000000u, 0, 0, 0, 0}, 0.5f, 1, 0},
      {{0x28000000u, 0, 0, 0, 0}, 65.0f, 1, 0},
      {{0x28000000u, 0, 0, 0, 0}, std::numeric_limits<float>::quiet_NaN(), 1, 0},
      {{0x28000000u, 0, 0, 0, 0}, std::numeric_limits<float>::infinity(), 1, 0},
  };
  for (const Case& c : cases) {
    gpu_init();
    uint32_t* p = ram(P);
    p[0] = uint32_t(c.words.size()) << 24 | 0xFFFFFF;
    for (size_t i = 0; i < c.words.size(); ++i) p[1 + i] = c.words[i];
    gpu_ws_tag_screen_mask_quad(P);
    gpu_ws_tag_radial_screen_mask_quad(P, c.scale);
    collect(P + 4, c.words);
    float scale = 0;
    EXPECT_EQ(ws_screen_mask_tagged(), c.mask) << std::hex << c.words[0] << " " << c.scale;
    EXPECT_EQ(ws_radial_mask_scale(&scale), c.radial) << std::hex << c.words[0] << " " << c.scale;
    if (c.radial) {
      EXPECT_EQ(scale, c.scale);
    }
  }
}

TEST_F(WsTags, TheBackgroundPhaseEndsAtTheFirstShadedPolygon) {
  native_wide();
  packet(P, kSprite);
  packet(Q, {0x30000000u, 0x00000000u, 0, 0x00000010u, 0, 0x00100000u});  // Gouraud triangle
  for (int phase_mode = 1; phase_mode >= 0; --phase_mode) {
    gpu_ws_set_nw_phase_backdrop(phase_mode);
    for (uint64_t f : {200u, 201u}) {
      frame(f);
      send(P);
      as_current(P);
      EXPECT_EQ(psx_ws_prim_in_backdrop(), phase_mode) << "before the 3D, frame " << f;
      send(Q);
      send(P);
      as_current(P);
      EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "after the 3D, frame " << f;
    }
  }
  // Without the phase switch, a sprite-tagged primitive before the 3D is the
  // backdrop.
  gpu_ws_configure(16, 9, 0x80001000u, 0, WS_MODE_NATIVE_WIDE);
  frame(300);
  CPUState cpu{};
  cpu.read_word = [](uint32_t) { return 0u; };
  cpu.gpr[4] = P;
  psx_ws_sprite_tag(&cpu);
  send(P);
  as_current(P);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
}

TEST_F(WsTags, BackgroundTagsWorldRolesAndTexturedEdges) {
  native_wide();
  packet(P, kSprite);
  frame(100);
  gpu_ws_tag_background_prim(P);
  WsTagStats st{};
  auto bg = [&] {
    gpu_ws_get_tag_stats(nullptr, &st);
    return st;
  };
  as_current(P);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  EXPECT_EQ(bg().hits, 1u);
  EXPECT_EQ(gpu_ws_background_stretch_active(), 1);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
  std::vector<uint32_t> changed(kSprite);
  changed[3] = 0x00100011u;
  collect(P + 4, changed);
  psx_ws_prim_in_backdrop();
  EXPECT_EQ(bg().mismatched, 1u);
  // A semi-transparent polygon is no background.
  packet(Q, {0x32000000u, 0, 0, 0, 0, 0});
  gpu_ws_tag_background_prim(Q);
  EXPECT_EQ(bg().refused, 1u);

  // World geometry never is; textured polygons stretch by their edges.
  packet(Q, {0x24808080u, 0, 0, 0x10, 0, 0x100000, 0});
  as_current(Q);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  gpu_ws_set_nw_textured_edges(1, 150);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
  gpu_ws_tag_world_primitive(Q, 1);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  frame(103);
  as_current(P);
  EXPECT_EQ(gpu_ws_background_stretch_active(), 0);
}

TEST_F(WsTags, TheDebugGateDecidesAloneWhileItIsOn) {
  native_wide();
  packet(P, kSprite);
  packet(Q, kMonoQuad);
  g_dbg_lo = int(P & 0x1FFFFFFF);
  g_dbg_hi = int(P & 0x1FFFFFFF) + 8;
  struct Case {
    int mode;
    int sprite, quad;
  } cases[] = {{1, 1, 0}, {5, 1, 0}, {6, 1, 0}, {7, 1, 1}, {8, 0, 1}, {9, 0, 0}, {4, 0, 0}};
  for (const Case& c : cases) {
    g_dbg_mode = c.mode;
    as_current(P);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), c.sprite) << c.mode;
    as_current(Q);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), c.quad) << c.mode;
  }
  psx_ws_dbg_gate_frame_snapshot();
  EXPECT_EQ(g_dbg_match_n, 6u);  // modes 1, 5, 6, 7 (twice) and 8
}

TEST_F(WsTags, AxisAlignedQuadsTakeAllFourCornersInAnyOrder) {
  struct Case {
    int xs[4], ys[4];
    int want;
  } cases[] = {
      {{0, 10, 0, 10}, {0, 0, 5, 5}, 1},
      {{10, 0, 0, 10}, {5, 0, 5, 0}, 1},
      {{0, 10, 0, 10}, {0, 0, 0, 5}, 0},  // a corner twice
      {{0, 0, 0, 0}, {0, 0, 5, 5}, 0},    // no width
      {{0, 10, 1, 10}, {0, 0, 5, 5}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ws_axis_aligned_quad(c.xs, c.ys), c.want);
}

}  // namespace
