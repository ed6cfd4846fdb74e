// The linked-list HUD prepass and the automatic UI transforms: an ordering
// table in guest RAM is walked before the DMA feeds it, its last drawing
// slot becomes the HUD (with backing panels), the transfer checks every
// node against the record, and HUD elements drawn from the list are
// squeezed about their group's anchor while the world stays as drawn.
#include <cstring>
#include <string>
#include <vector>

#include "runtime/devices/dma_neighbours.h"
#include "tests/gpu/ws_fixture.h"

namespace {

constexpr uint32_t kList = 0x00100000u;  // node i at kList + 0x100 * i

uint32_t vxy(int x, int y) { return uint32_t(y & 0x7FF) << 16 | uint32_t(x & 0x7FF); }

// A 16 x 16 textured sprite, a variable flat rectangle and a flat triangle.
std::vector<uint32_t> sprite16(int x, int y) { return {0x7C808080u, vxy(x, y), 0x00000000u}; }
std::vector<uint32_t> flat_rect(int x, int y, int w, int h) {
  return {0x60000000u, vxy(x, y), uint32_t(h) << 16 | uint32_t(w)};
}
std::vector<uint32_t> world_tri() { return {0x20000000u, vxy(0, 0), vxy(300, 10), vxy(10, 200)}; }

class WsPrepass : public WsGpu {
 protected:
  void SetUp() override {
    WsGpu::SetUp();
    gpu_ws_set_auto_ui_squash(1);
  }
  void TearDown() override {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_auto_ui_proportional(0);
    WsGpu::TearDown();
  }
  // The nodes of an ordering table, chained in order; an empty vector is an
  // empty slot node.
  static void build(const std::vector<std::vector<uint32_t>>& nodes) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      const uint32_t at = kList + 0x100u * uint32_t(i);
      const uint32_t next = i + 1 < nodes.size() ? at + 0x100u : 0xFFFFFFu;
      uint32_t* p = ram(at);
      p[0] = uint32_t(nodes[i].size()) << 24 | next;
      for (size_t k = 0; k < nodes[i].size(); ++k) p[1 + k] = nodes[i][k];
    }
  }
  static uint32_t* node_word(int node, int k) { return ram(kList + 0x100u * uint32_t(node)) + 1 + k; }
  // What the linked-list DMA does: the prepass at the start, then per node
  // the checks and the words with their addresses.
  static void feed() {
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(kList);
    for (uint32_t at = kList;;) {
      const uint32_t header = ram(at)[0];
      gpu_ws_validate_linked_list_header(at, header);
      const uint32_t n = header >> 24;
      gpu_ws_validate_linked_list_node(at, n);
      gpu_set_gp0_linked_list_node(at, int(n));
      for (uint32_t i = 0; i < n; ++i) {
        gpu_set_gp0_source(at + 4 + 4 * i);
        gpu_write_gp0(ram(at)[1 + i]);
      }
      if ((header & 0xFFFFFF) == 0xFFFFFF) break;
      at = header & 0xFFFFFF;
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_ws_end_linked_list();
  }
  // The five stale counters of the report (they count over the whole run).
  static std::vector<int> stale_why() {
    const std::string j = json();
    const size_t at = j.find("\"stale_why\":[");
    std::vector<int> out(5);
    std::sscanf(j.c_str() + at, "\"stale_why\":[%d,%d,%d,%d,%d]", &out[0], &out[1], &out[2], &out[3], &out[4]);
    return out;
  }
  static std::vector<int> minus(std::vector<int> a, const std::vector<int>& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] -= b[i];
    return a;
  }
  static std::string json() {
    char buf[8192];
    psx_ws_ui_groups_json(buf, sizeof buf);
    return buf;
  }
};

TEST_F(WsPrepass, NothingIsRecordedWithoutASqueeze) {
  build({{}, sprite16(300, 200)});
  struct Case {
    const char* name;
    int squash, mode;
  } cases[] = {{"squash off", 0, WS_MODE_PROJECTION}, {"4:3 (no widening)", 1, WS_MODE_OFF}};
  for (const Case& c : cases) {
    gpu_ws_set_auto_ui_squash(c.squash);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, c.mode);
    gpu_ws_prepass_linked_list(kList);
    EXPECT_EQ(ws_ui_prepass_node_count, 0) << c.name;
    EXPECT_EQ(ws_ui_prepass_count, 0) << c.name;
    *node_word(1, 1) ^= 1;  // a changed list is not even noticed
    gpu_ws_validate_linked_list_node(kList + 0x100, 3);
    EXPECT_NE(json().find("\"stale\":0"), std::string::npos) << c.name;
    *node_word(1, 1) ^= 1;
  }
}

TEST_F(WsPrepass, RanksCountEmptyNodesAndOnlyPacketsAfterTheFirstAreItems) {
  projection();
  build({{}, {}, {}});
  gpu_ws_prepass_linked_list(kList);
  EXPECT_EQ(ws_ui_prepass_node_count, 3);
  EXPECT_EQ(ws_ui_prepass_count, 0);
  EXPECT_EQ(ws_ui_prepass_nodes[0].hash, 0x44BD2BD473CCF799ull);

  // The same rectangle before the first empty node has no rank.
  build({flat_rect(20, 20, 10, 10), {}, flat_rect(20, 20, 10, 10)});
  gpu_ws_prepass_linked_list(kList);
  ASSERT_EQ(ws_ui_prepass_count, 1);
  EXPECT_EQ(ws_ui_prepass[0].src, int32_t(kList + 0x200 + 4));
  EXPECT_EQ(ws_ui_prepass[0].rank, 0);
  EXPECT_EQ(ws_ui_prepass_rank, 0);
}

TEST_F(WsPrepass, ABackingPanelJoinsTheHudWithinFourPixels) {
  projection();
  for (int gap : {3, 5}) {
    // Sprite 100..116 on rows 100..116; the panel starts `gap` rows below.
    build({{}, flat_rect(102, 116 + gap, 12, 10), {}, sprite16(100, 100)});
    gpu_ws_prepass_linked_list(kList);
    EXPECT_EQ(ws_ui_prepass_rank, 1) << gap;
    EXPECT_EQ(ws_ui_prepass_count, gap == 3 ? 2 : 1) << gap;
    EXPECT_NE(json().find(gap == 3 ? "\"backing_panels\":1" : "\"rank_dropped\":[{\"op\":\"60\""), std::string::npos)
        << gap << json();
  }
}

TEST_F(WsPrepass, RejectsAndDenseGrouping) {
  projection();
  // A line is no HUD shape; a triangle over most of the screen is scenery.
  build({{}, world_tri(), {}, {0x40000000u, xy(0, 0), xy(10, 10)}, sprite16(10, 10)});
  gpu_ws_prepass_linked_list(kList);
  EXPECT_NE(json().find("\"opcode\":1"), std::string::npos) << json();
  EXPECT_NE(json().find("\"too_big\":1"), std::string::npos) << json();
  EXPECT_EQ(ws_ui_prepass_count, 1);

  // 40 small sprites in the HUD slot: dense, each alone at the centre.
  std::vector<std::vector<uint32_t>> nodes = {{}};
  for (int i = 0; i < 40; ++i) nodes.push_back(sprite16(8 * i % 300, 10 + 4 * (i / 10)));
  build(nodes);
  gpu_ws_prepass_linked_list(kList);
  ASSERT_EQ(ws_ui_prepass_count, 40);
  EXPECT_EQ(ws_auto_ui_dense, 1);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(ws_ui_prepass[i].root, i);
    EXPECT_EQ(ws_ui_prepass[i].anchor, 160);
  }
  // In GTE game mode the same list is grouped as usual.
  gpu_ws_set_gte_game_mode(1);
  gpu_ws_prepass_linked_list(kList);
  EXPECT_EQ(ws_auto_ui_dense, 0);
}

TEST_F(WsPrepass, AChangedListIsStaleAndItsReasonCounted) {
  projection();
  build({{}, world_tri(), {}, sprite16(300, 200)});
  const std::vector<int> before = stale_why();
  struct Case {
    const char* name;
    int reason;  // index into stale_why
    void (*change)();
  } cases[] = {
      {"a word", 4, [] { *node_word(3, 1) ^= 0x10; }},
      {"the header", 2, [] { *ram(kList + 0x300) ^= 0x00000100u; }},
  };
  for (const Case& c : cases) {
    gpu_ws_prepass_linked_list(kList);
    ASSERT_EQ(ws_ui_prepass_count, 1) << c.name;
    const uint32_t saved_word = *node_word(3, 1), saved_header = *ram(kList + 0x300);
    c.change();
    const uint32_t header = *ram(kList + 0x300);
    gpu_ws_validate_linked_list_header(kList + 0x300, header);
    gpu_ws_validate_linked_list_node(kList + 0x300, header >> 24);
    EXPECT_EQ(ws_ui_prepass_count, 0) << c.name;
    EXPECT_EQ(ws_ui_prepass_rank, 0xFFFF) << c.name;
    char want[64];
    std::snprintf(want, sizeof want, "\"stale_addr\":\"0x%08X\"", unsigned(kList + 0x300));
    EXPECT_NE(json().find(want), std::string::npos) << c.name << json();
    *node_word(3, 1) = saved_word;
    *ram(kList + 0x300) = saved_header;
  }
  EXPECT_EQ(minus(stale_why(), before), (std::vector<int>{0, 0, 1, 0, 1}));
}

TEST_F(WsPrepass, TheReportStaysInsideItsBuffer) {
  projection();
  std::vector<std::vector<uint32_t>> nodes = {{}};
  for (int i = 0; i < 20; ++i) nodes.push_back(sprite16(16 * i, 10));
  build(nodes);
  gpu_ws_prepass_linked_list(kList);
  const std::string full = json();
  EXPECT_EQ(full.back(), ']');
  for (int size : {1, 2, 50, 400, 700, 1500}) {
    std::vector<char> buf(size + 16, '#');
    const int n = psx_ws_ui_groups_json(buf.data(), size);
    EXPECT_LT(n, size) << size;
    EXPECT_EQ(buf[size_t(n)], 0) << size;
    for (int i = size; i < size + 16; ++i) ASSERT_EQ(buf[size_t(i)], '#') << size;
    if (size >= 2) EXPECT_EQ(buf[size_t(n - 1)], ']') << size;
  }
}

// ---- transforms -------------------------------------------------------------------

TEST_F(WsPrepass, HudElementsKeepTheirWidthWhileTheWorldIsSqueezed) {
  projection();
  build({{}, world_tri(), {}, flat_rect(250, 150, 40, 10), sprite16(300, 200), sprite16(4, 200)});
  feed();
  const auto rects = rec_calls("draw_textured_rect_scaled");
  ASSERT_EQ(rects.size(), 2u);
  // Right group about 320: 300 -> 305, 16 wide -> 12; left group about 0: 4 -> 3.
  EXPECT_EQ(rects[0].rfind("draw_textured_rect_scaled 305,200,12,16,", 0), 0u) << rects[0];
  EXPECT_EQ(rects[1].rfind("draw_textured_rect_scaled 3,200,12,16,", 0), 0u) << rects[1];
  // The world triangle is drawn as sent.
  const auto tris = rec_calls("draw_flat_triangle");
  ASSERT_EQ(tris.size(), 1u);
  EXPECT_EQ(tris[0].rfind("draw_flat_triangle 0,0,300,10,10,200", 0), 0u) << tris[0];

  // Without the automatic UI the HUD is squeezed with the world.
  gpu_ws_set_auto_ui_squash(0);
  g_rec_log.clear();
  feed();
  EXPECT_TRUE(rec_calls("draw_textured_rect_scaled").empty());
  EXPECT_EQ(rec_calls("draw_textured_rect").size(), 2u);
}

TEST_F(WsPrepass, RectangleTransforms) {
  projection();
  struct Case {
    const char* name;
    int x, w, h;
    bool transformed;
    int want_x, want_w;
  } cases[] = {
      {"anchored right", 300, 10, 10, true, 305, 8},
      {"anchored left", 10, 10, 10, true, 8, 8},
      {"wide and tall", 20, 200, 100, false, 20, 200},
  };
  for (const Case& c : cases) {
    build({{}, flat_rect(c.x, 50, c.w, c.h)});
    gpu_ws_prepass_linked_list(kList);
    collect(kList + 0x104, {node_word(1, 0)[0], node_word(1, 0)[1], node_word(1, 0)[2]});
    int x = c.x, y = 50, w = c.w, h = c.h;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), c.transformed ? 1 : 0) << c.name;
    EXPECT_EQ(x, c.want_x) << c.name;
    EXPECT_EQ(w, c.want_w) << c.name;
  }
  // The same element anchored at the left edge moves to 225.
  build({{}, flat_rect(300, 50, 10, 10)});
  gpu_ws_prepass_linked_list(kList);
  ASSERT_EQ(ws_ui_prepass_count, 1);
  ws_ui_prepass[0].anchor = 0;
  collect(kList + 0x104, {node_word(1, 0)[0], node_word(1, 0)[1], node_word(1, 0)[2]});
  int x = 300, y = 50, w = 10, h = 10;
  ASSERT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
  EXPECT_EQ(x, 225);
}

TEST_F(WsPrepass, ProportionalScalingAppliesBeyondSixteenByNine) {
  gpu_ws_set_auto_ui_proportional(1);
  struct Case {
    int num, den;
    int want_x, want_y, want_w, want_h;
  } cases[] = {
      {16, 9, 305, 200, 8, 10},  // c = 1: the plain form, Y untouched
      // 21:9 (ratio 4:7), B = sqrt(16/21): X by 4/7 x B, Y by B about the bottom edge 210.
      {21, 9, 310, 201, 5, 9},
  };
  for (const Case& c : cases) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(c.num, c.den, 0, 0, WS_MODE_PROJECTION);
    build({{}, flat_rect(300, 200, 10, 10)});
    gpu_ws_prepass_linked_list(kList);
    ASSERT_EQ(ws_ui_prepass_count, 1);
    EXPECT_EQ(ws_ui_prepass[0].anchor_y, 210);
    collect(kList + 0x104, {node_word(1, 0)[0], node_word(1, 0)[1], node_word(1, 0)[2]});
    int x = 300, y = 200, w = 10, h = 10;
    ASSERT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
    EXPECT_EQ(x, c.want_x) << c.num;
    EXPECT_EQ(y, c.want_y) << c.num;
    EXPECT_EQ(w, c.want_w) << c.num;
    EXPECT_EQ(h, c.want_h) << c.num;
  }
}

TEST_F(WsPrepass, AChangedPacketDropsThePrepassAndIsDrawnAsSent) {
  projection();
  build({{}, sprite16(300, 200)});
  gpu_ws_prepass_linked_list(kList);
  ASSERT_EQ(ws_ui_prepass_count, 1);
  const std::vector<int> before = stale_why();
  std::vector<uint32_t> words = sprite16(300, 200);
  words[2] = 0x00000010u;  // another texel than the prepass saw
  collect(kList + 0x104, words);
  int x = 300, y = 200, h = 16;
  EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 16, &h), 0);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(ws_ui_prepass_count, 0);
  EXPECT_EQ(minus(stale_why(), before), (std::vector<int>{1, 0, 0, 0, 0}));
}

TEST_F(WsPrepass, ASharedSplitScreenElementIsDrawnOnceForEachHalf) {
  projection();
  gpu_ws_set_netplay_local_viewport(1, 0);
  // Both halves drawn: the split is seen.
  for (int i = 0; i < 2; ++i) {
    draw_area(0, 159);
    draw_area(160, 319);
    gpu_vblank_tick();
  }
  draw_area(0, 319);
  int seen = 0, la = 0, ra = 0;
  gpu_vertical_split_debug(&seen, &la, &ra);
  ASSERT_EQ(seen, 1);
  build({{}, {0x64808080u, xy(150, 20), 0x00000000u, 0x00080014u}});
  g_rec_log.clear();
  feed();
  const auto rects = rec_calls("draw_textured_rect_scaled");
  ASSERT_EQ(rects.size(), 2u);
  // 150 about the centre 160 -> 152, then moved by -W/4 and +W/4.
  EXPECT_EQ(rects[0].rfind("draw_textured_rect_scaled 72,20,15,8,", 0), 0u) << rects[0];
  EXPECT_EQ(rects[1].rfind("draw_textured_rect_scaled 232,20,15,8,", 0), 0u) << rects[1];
  EXPECT_EQ(ws_shared_ui_copy, -1);
}

TEST_F(WsPrepass, ARepeatStripNeedingTooManyCopiesIsNotRepeated) {
  native_wide();
  g_rec_log.clear();
  const uint32_t P = 0x80120000u;
  // A 64-wide strip repeating every 64 pixels fills both margins; every 1
  // pixel it would need hundreds of copies.
  for (int repeat : {64, 1}) {
    packet(P, {0x64808080u, xy(0, 50), 0x00000000u, 0x00100040u});
    gpu_ws_tag_repeat_rect(P, repeat);
    g_rec_log.clear();
    send(P);
    const size_t copies = rec_calls("draw_textured_rect").size();
    if (repeat == 64)
      EXPECT_GE(copies, 3u) << "the strip and its copies";
    else
      EXPECT_EQ(copies, 1u) << "the strip alone";
  }
}

}  // namespace
