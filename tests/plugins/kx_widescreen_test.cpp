// The widescreen plugin through the real registry on real guest RAM: the
// aspect it asks for, HUD ranges and the packet walk's anchors, untagging,
// octant merging, the scene cache, and draw-context copies with recorded
// tags and their replay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/kx/kx_widescreen_plugin.h"
#include "runtime/gte/psx_exec_ctx.h"
#include "tests/plugins/kx_draw_scene.h"

using namespace kxtest;

namespace {

constexpr uint32_t kHeap0 = 0x800af310;
constexpr uint32_t kLeftProducer = 0x80021ddc;    // kind 1
constexpr uint32_t kRightProducer = 0x8002bea4;   // kind 2
constexpr uint32_t kPlacedProducer = 0x8003c4b4;  // kind 3
constexpr uint32_t kClosingProducer = 0x80034444; // kind 0

const WidescreenState& ws() { return *kx_ws_main(); }

class Widescreen : public DrawScene {
 protected:
  void SetUp() override {
    unsetenv("KX_WS_TRACE");
    unsetenv("KX_WS_PVS");
    unsetenv("KX_WS_SCENE_CACHE");
    g_margin = 64;
    activate({true, false, {{"aspect", "16:9"}}, {}});
    put_race_handler();
    vblanks(1);
  }
  // A range of `kind` over the packets written from the heap start.
  uint32_t range(uint32_t producer, const std::vector<std::vector<uint32_t>>& packets, uint32_t at = kHeap0) {
    produce(producer, 0, at);
    for (const auto& p : packets) at = put_packet(at, p);
    close_at(at);
    return at;
  }
  int tag_at(uint32_t key) const {
    auto it = g_tags.find(key);
    return it == g_tags.end() ? 0 : it->second;
  }
};

TEST_F(Widescreen, ActivationAsksForTheAspectAndFollowsTheWindowOtherwise) {
  struct Case {
    const char* option;  // null: none set
    std::vector<std::string> asked;
  } cases[] = {
      {nullptr, {"fixed 16:9", "adaptive 0:0"}}, {"16:9", {"fixed 16:9"}},
      {"21:9", {"fixed 21:9"}},                  {"32:9", {"fixed 32:9"}},
      {"4:3", {"fixed 16:9", "adaptive 0:0"}},   {"Fit", {"fixed 16:9", "adaptive 0:0"}},
  };
  setenv("KX_WS_TRACE", "1", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option ? c.option : "(none)");
    DrawPlugins p{true, false, {}, {}};
    if (c.option) p.ws_options["aspect"] = c.option;
    activate(p);
    EXPECT_EQ(g_aspects, c.asked);
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("[kx-ws] active: view="), std::string::npos) << out;
    EXPECT_NE(out.find(" pvs_union=1 hooks=35\n"), std::string::npos) << out;
  }
  unsetenv("KX_WS_TRACE");
  activate({true, false, {{"aspect", "21:9"}}, {}});
  EXPECT_EQ(out, "") << "the active line is the trace's";
}

TEST_F(Widescreen, RangesOpenAtProducersAndCloseAtClosers) {
  // A kind-0 producer closes the open range and opens none.
  produce(kLeftProducer, 0, kHeap0);
  w32(0x1f800000, kHeap0 + 16);
  enter(kClosingProducer);
  EXPECT_EQ(ws().hud_open, 0);
  EXPECT_EQ(ws().buffers[0].range_count, 1);
  EXPECT_EQ(ws().buffers[0].ranges[0].end, kHeap0 + 16);

  // An empty range adds nothing, an inverted one or one outside the heap
  // is bad.
  range(kLeftProducer, {}, kHeap0 + 32);
  EXPECT_EQ(ws().buffers[0].range_count, 1);
  produce(kLeftProducer, 0, kHeap0 + 64);
  close_at(kHeap0 + 48);
  produce(kLeftProducer, 0, kHeap0 - 16);
  close_at(kHeap0 + 16);
  EXPECT_EQ(ws().buffers[0].range_count, 1);
  EXPECT_EQ(ws().diag.bad_ranges, 2u);

  // Past 64 ranges a buffer takes no more; buffer 1 keeps its own.
  for (uint32_t i = 0; i < 70; ++i) {
    produce(kRightProducer, 0, kHeap0 + 0x100 + 8 * i);
    close_at(kHeap0 + 0x104 + 8 * i);
  }
  EXPECT_EQ(ws().buffers[0].range_count, 64);
  EXPECT_EQ(ws().buffers[0].ranges[63].start, kHeap0 + 0x100 + 8 * 62);
  produce(kRightProducer, 1, kHeap0 + KX_STOCK_HEAP_STRIDE);
  close_at(kHeap0 + KX_STOCK_HEAP_STRIDE + 8);
  EXPECT_EQ(ws().buffers[1].range_count, 1);

  // Another ordering table than the two buffers' opens nothing.
  w32(0x800acdcc, 0x80123450);
  w32(0x1f800000, kHeap0);
  enter(kLeftProducer);
  EXPECT_EQ(ws().hud_open, 0);
}

TEST_F(Widescreen, PositionRuleAnchorsNearTheEdgesOnly) {
  std::vector<uint32_t> at;
  uint32_t p = kHeap0;
  produce(kPlacedProducer, 0, p);
  struct Prim {
    std::vector<uint32_t> words;
    int tag;
  } prims[] = {
      {{0x78000000u, (20u << 16) | 90u}, 0},                        // 16 wide at 90: 98, middle
      {{0x20000000u, 95u, 0, 0}, -1},                               // first vertex at 95
      {{0x20000000u, 96u, 0, 0}, 0},                                // 96
      {{0x20000000u, 224u, 0, 0}, 0},                               // 224
      {{0x20000000u, 225u, 0, 0}, 1},                               // 225
      {{0x60000000u, 200u, (10u << 16) | 60u}, 1},                  // variable, 60 wide: 230
      {{0x64000000u, 200u, 0, (10u << 16) | 60u}, 0},               // textured: no width added
      {{0x70000000u, 0xFFFFu & uint32_t(-4)}, -1},                   // 8 wide at -4
  };
  for (const Prim& q : prims) {
    at.push_back(p);
    p = put_packet(p, q.words);
  }
  close_at(p);
  draw_main(0);
  for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(tag_at(at[i]), prims[i].tag) << "primitive " << i;

  // Without a margin the view is not wide: ranges are dropped untagged.
  g_tags.clear();
  g_margin = 0;
  range(kLeftProducer, {{0x20000000u, 5u, 0, 0}});
  draw_main(0);
  EXPECT_TRUE(g_tags.empty());
  EXPECT_EQ(ws().buffers[0].range_count, 0);
}

TEST_F(Widescreen, LeftRangesTagEveryDrawableAndStepOverTheRest) {
  const uint32_t p = kHeap0;
  // One packet: fill, polygon, draw mode, line, polyline (ends at its
  // terminator), textured quad, VRAM copy (ends the packet's walk), polygon.
  const std::vector<uint32_t> words = {
      0x02000000u, 0, (16u << 16) | 16u,                                     // fill, 12 bytes
      0x20000000u, 200u, 0, 0,                                               // flat triangle
      0xE1000000u,                                                           // draw mode, 4 bytes
      0x40000000u, 0, 0,                                                     // line
      0x48000000u, 0, 0, 0x10001u, 0x55555555u,                              // polyline
      0x2C000000u, 0, 0, 0, 0, 0, 0, 0, 0,                                   // textured quad: 36 bytes
      0xA0000000u, 0, 0,                                                     // copy: the walk ends
      0x20000000u, 300u, 0, 0,
  };
  range(kLeftProducer, {words});
  draw_main(0);
  const uint32_t q = p + 4;
  std::map<uint32_t, int> want = {{q + 12 - 4, -1}, {q + 32 - 4, -1}, {q + 44 - 4, -1}, {q + 64 - 4, -1}};
  EXPECT_EQ(g_tags, want);

  // A right range anchors to the right edge; the ranges of buffer 1 wait
  // for buffer 1's table.
  g_tags.clear();
  range(kRightProducer, {{0x20000000u, 5u, 0, 0}});
  produce(kRightProducer, 1, kHeap0 + KX_STOCK_HEAP_STRIDE);
  put_packet(kHeap0 + KX_STOCK_HEAP_STRIDE, {0x20000000u, 5u, 0, 0});
  close_at(kHeap0 + KX_STOCK_HEAP_STRIDE + 20);
  draw_main(0);
  EXPECT_EQ(g_tags, (std::map<uint32_t, int>{{kHeap0, 1}}));
  EXPECT_EQ(ws().buffers[1].range_count, 1);
}

TEST_F(Widescreen, TheClearUntagsEveryKeyItTaggedAndRefusesPastItsTable) {
  // 2100 dots of 8 bytes in packets of 250 words.
  std::vector<std::vector<uint32_t>> packets;
  for (int left = 2100; left > 0; left -= 125) {
    std::vector<uint32_t> w;
    for (int i = 0; i < std::min(left, 125); ++i) {
      w.push_back(0x68000000u);
      w.push_back(10u);
    }
    packets.push_back(w);
  }
  range(kLeftProducer, packets);
  draw_main(0);
  EXPECT_EQ(ws().buffers[0].tagged_count, KX_WS_TAGGED);
  EXPECT_EQ(ws().diag.refused_tags, 52u);
  EXPECT_EQ(g_tags.size(), size_t(KX_WS_TAGGED));
  clear_ot(0);
  for (const auto& [key, tag] : g_tags) ASSERT_EQ(tag, 0) << std::hex << key;
  EXPECT_EQ(ws().buffers[0].tagged_count, 0);
  // A clear with another table argument does nothing.
  g_tag_log.clear();
  call(0x80093418, 0x8001e764, 0x800add14);
  EXPECT_TRUE(g_tag_log.empty());
}

// Section 3's lists: octant 7 {1, 2}, 1 {2, 3}, 6 {4}, 2 {5}.
void put_visibility(uint32_t count, uint32_t first_block) {
  const uint32_t vis = 0x80180000, blocks = 0x80190000, lists = 0x801a0000;
  w32(0x800f39d0, vis);
  w32(0x800f3064, blocks);
  const std::vector<std::vector<uint16_t>> by_octant = {{}, {2, 3}, {5}, {}, {}, {}, {4}, {1, 2}};
  for (uint32_t o = 0; o < 8; ++o) {
    const uint32_t e = lists + 0x40 * o;
    w32(vis + 4 * (8 * 3 + o), by_octant[o].empty() ? 0 : e);
    w32(e, uint32_t(by_octant[o].size()));
    for (size_t i = 0; i < by_octant[o].size(); ++i) w16(e + 4 + 2 * uint32_t(i), by_octant[o][i]);
  }
  w32(0x8010e3c0, count);
  for (uint32_t i = 0; i < count && i < 256; ++i) w32(0x8010e3c4 + 4 * i, blocks + 80 * (first_block + i));
}

TEST_F(Widescreen, OctantMergingWidensByTheMargin) {
  struct Case {
    int margin;
    uint32_t count, first;
    uint32_t after;
  } cases[] = {
      {239, 1, 1, 3},     // +2, +3; 1 is there already
      {240, 1, 1, 5},     // and 4, 5
      {240, 255, 100, 255},
      {240, 256, 100, 256},  // not a list: left alone
      {0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    SCOPED_TRACE(c.count);
    g_margin = c.margin;
    put_visibility(c.count, c.first);
    w32(0x80170014, 0);  // the camera yaw: octant 0
    cpu.gpr[16] = 3;
    call(0x8006f584, 0x8006f5d8, 0x80170000);
    call(0x8007166c, 0x8006f02c);
    EXPECT_EQ(r32(0x8010e3c0), c.after);
  }
  // The result is in list order, each block once.
  g_margin = 240;
  put_visibility(1, 1);
  call(0x8006f584, 0x8006f5d8, 0x80170000);
  call(0x8007166c, 0x8006f090);
  const uint32_t order[5] = {1, 2, 3, 4, 5};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(r32(0x8010e3c4 + 4 * i), 0x80190000u + 80 * order[i]);
  // A merge without its lookup, or from another caller, does nothing.
  put_visibility(1, 1);
  call(0x8007166c, 0x8006f02c);
  call(0x8006f584, 0x8006f5d8, 0x80170000);
  call(0x8007166c, 0x8006f000);
  EXPECT_EQ(r32(0x8010e3c0), 1u);
}

TEST_F(Widescreen, TheSceneCacheHoldsUntilASavestateLoads) {
  EXPECT_EQ(kx_race_scene(), 1);
  w32(0x800ff860, 9);  // a phase that is no race
  EXPECT_EQ(kx_race_scene(), 1) << "cached at the vblank";
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(kx_race_scene(), 0);
  w32(0x800ff860, 2);
  EXPECT_EQ(kx_race_scene(), 1) << "recomputed until the next vblank";
  w32(0x800ff860, 9);
  vblanks(1);
  w32(0x800ff860, 2);
  EXPECT_EQ(kx_race_scene(), 0);
  // Loaded code that is not the race's is no race.
  vblanks(1);
  EXPECT_EQ(kx_race_scene(), 1);
  w32(0x8011729c, 0);
  vblanks(1);
  EXPECT_EQ(kx_race_scene(), 0);
}

class WidescreenContext : public Widescreen {
 protected:
  PsxCtx* ctx = nullptr;
  CPUState* ccpu = nullptr;
  void begin_context() {
    ctx = psx_ctx_create();
    ASSERT_NE(ctx, nullptr);
    PsxCtxSnapshot* snap = psx_ctx_snapshot_capture(&cpu, 0);
    ASSERT_NE(snap, nullptr);
    ASSERT_NE(psx_ctx_begin(ctx, snap), 0);
    psx_ctx_snapshot_release(snap);
    ccpu = psx_ctx_cpu(ctx);
    ASSERT_EQ(ccpu->owner, ctx);
  }
  void TearDown() override {
    if (ctx) psx_ctx_destroy(ctx);
    Widescreen::TearDown();
  }
  int run(WidescreenState* copy, uint32_t pc, uint32_t a0 = 0) {
    ccpu->gpr[4] = a0;
    return kx_ws_draw_entry(copy, ccpu, pc);
  }
};

TEST_F(WidescreenContext, ACopyRecordsItsTagsAndLeavesTheMainStateAlone) {
  w32(0x800acdcc, 0x800adca0);
  w32(0x1f800000, kHeap0);
  put_packet(kHeap0, {0x20000000u, 5u, 0, 0});
  begin_context();
  WidescreenState* copy = kx_ws_draw_capture();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->captured_margin, 64);
  ASSERT_EQ(run(copy, kLeftProducer), 1);
  psx_ctx_write32(ctx, 0x1f800000, kHeap0 + 20);
  ASSERT_EQ(run(copy, 0x80020a98), 1);
  ASSERT_EQ(run(copy, 0x80093520, 0x800ae80c), 1);
  ASSERT_EQ(copy->recorded_count, 1u);
  EXPECT_EQ(copy->recorded[0].key, kHeap0);
  EXPECT_EQ(copy->recorded[0].tag, -1);
  EXPECT_TRUE(g_tags.empty());
  EXPECT_EQ(ws().buffers[0].range_count, 0);
  EXPECT_EQ(ws().buffers[0].tagged_count, 0);
  EXPECT_EQ(copy->buffers[0].tagged_count, 1);
  EXPECT_EQ(kx_ws_draw_replay_metadata(copy, copy->recorded[0].stamp), 1);
  EXPECT_EQ(g_tags, (std::map<uint32_t, int>{{kHeap0, -1}}));
  // A CPU of the main machine is no context's.
  EXPECT_EQ(kx_ws_draw_entry(copy, &cpu, kLeftProducer), 0);
  EXPECT_EQ(kx_ws_draw_entry(nullptr, ccpu, kLeftProducer), 0);
  kx_ws_draw_destroy(copy);
  kx_ws_draw_destroy(nullptr);
}

TEST_F(WidescreenContext, ReplayStampsTagsInStepWithTheWords) {
  begin_context();
  WidescreenState* copy = kx_ws_draw_capture();
  ASSERT_NE(copy, nullptr);
  copy->recorded = static_cast<RecordedHudTag*>(std::calloc(3, sizeof(RecordedHudTag)));
  copy->recorded_capacity = copy->recorded_count = 3;
  copy->recorded[0] = {0x80100000, -1, 5};
  copy->recorded[1] = {0x80100010, 1, 5};
  copy->recorded[2] = {0x80100020, 0, 9};
  EXPECT_EQ(kx_ws_draw_replay_metadata(copy, 3), 1) << "the next tag is later";
  EXPECT_TRUE(g_tag_log.empty());
  EXPECT_EQ(kx_ws_draw_replay_metadata(copy, 5), 1);
  EXPECT_EQ(g_tag_log.size(), 2u);
  EXPECT_EQ(kx_ws_draw_replay_metadata(copy, 12), 0) << "a tag was left behind";
  EXPECT_EQ(kx_ws_draw_replay_metadata(copy, 9), 1);
  EXPECT_EQ(g_tag_log.size(), 3u);
  EXPECT_EQ(kx_ws_draw_replay_metadata(copy, 20), 1);
  copy->overflow = 1;
  EXPECT_EQ(kx_ws_draw_replay_metadata(copy, 20), 0);
  EXPECT_EQ(kx_ws_draw_replay_metadata(nullptr, 0), 0);
  kx_ws_draw_destroy(copy);
}

TEST_F(WidescreenContext, MoreThan65536RecordedTagsFailTheEntry) {
  // Each frame tags 2048 dots and its clear untags them: 4096 records.
  std::vector<std::vector<uint32_t>> packets;
  for (int i = 0; i < 2048 / 125 + 1; ++i) {
    std::vector<uint32_t> w;
    for (int k = 0; k < 125 && i * 125 + k < 2048; ++k) {
      w.push_back(0x68000000u);
      w.push_back(10u);
    }
    packets.push_back(w);
  }
  uint32_t end = kHeap0;
  for (const auto& p : packets) end = put_packet(end, p);
  w32(0x800acdcc, 0x800adca0);
  begin_context();
  WidescreenState* copy = kx_ws_draw_capture();
  ASSERT_NE(copy, nullptr);
  int failed_at = -1;
  for (int frame = 0; frame < 20 && failed_at < 0; ++frame) {
    psx_ctx_write32(ctx, 0x1f800000, kHeap0);
    int ok = run(copy, 0x80093418, 0x800add10);
    ok &= run(copy, kLeftProducer);
    psx_ctx_write32(ctx, 0x1f800000, end);
    ok &= run(copy, 0x80020a98);
    ok &= run(copy, 0x80093520, 0x800ae80c);
    if (!ok) failed_at = frame;
  }
  EXPECT_EQ(failed_at, 16) << "16 frames fill 65536 records";
  EXPECT_EQ(copy->overflow, 1);
  EXPECT_EQ(copy->recorded_count, 65536u);
  EXPECT_EQ(run(copy, kLeftProducer), 0);
  EXPECT_EQ(kx_ws_draw_replay_metadata(copy, 0), 0);
  kx_ws_draw_destroy(copy);
}

}  // namespace
