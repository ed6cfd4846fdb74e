// Native-wide presentation: the side offset and presented width per aspect,
// the native-4:3 decision (world and native predicates, the gameplay gate,
// forced 2D, GTE frames, movies, the scene latch over overhanging frames,
// the retained scene), the backdrop veto, the view window, the debug
// record and the census dump.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_unusual.h"
#include "tests/gpu/ws_fixture.h"
#include "tests/scratch_dir.h"

namespace {

constexpr uint32_t kGate = 0x800F0000u;
constexpr uint32_t kPkt = 0x80100000u;

int g_world = 0, g_native = 0, g_retained = 0;
int world_predicate() { return g_world; }
int native_predicate() { return g_native; }
int retained_predicate() { return g_retained; }

class WsPresent : public WsGpu {
 protected:
  void SetUp() override {
    WsGpu::SetUp();
    g_world = g_native = g_retained = 0;
  }
  // The game's state word says "in play" (value 2) or "menu" (value 9).
  static void gate(uint32_t value) {
    const uint32_t values[] = {2};
    gpu_ws_set_gameplay_state_gate(kGate, values, 1);
    *ram(kGate) = value;
  }
  // Four Gouraud triangles reaching past the left edge (X -40): an overhang
  // frame's worth.
  static void overhang(int n = 4) {
    for (int i = 0; i < n; ++i)
      packet_and_send(kPkt + 0x100 * uint32_t(i),
                      {0x30000000u, xy(-40, 10), 0, xy(20, 10), 0, xy(-40, 40)});
  }
  // A full-screen textured rectangle before any polygon: the 4:3 area
  // covered, the revealed sides not.
  static void backdrop_rect() { packet_and_send(0x80110000u, {0x64808080u, xy(0, 0), 0, 240u << 16 | 320u}); }
};

TEST_F(WsPresent, SideOffsetAndPresentedWidthPerAspect) {
  struct Case {
    int num, den, mode;
    int offset, width;
  } cases[] = {
      {16, 9, WS_MODE_NATIVE_WIDE, 53, 426},   {16, 10, WS_MODE_NATIVE_WIDE, 32, 384},
      {21, 9, WS_MODE_NATIVE_WIDE, 120, 560},  {32, 9, WS_MODE_NATIVE_WIDE, 267, 854},
      {4, 3, WS_MODE_NATIVE_WIDE, 0, 320},     {16, 9, WS_MODE_PROJECTION, 0, 320},
      {16, 9, WS_MODE_OFF, 0, 320},
  };
  gpu_ws_set_full_2d(1);
  for (const Case& c : cases) {
    gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
    EXPECT_EQ(ws_nw_configured_offset(), c.offset) << c.num << ":" << c.den;
    EXPECT_EQ(ws_nw_offset(), c.offset);
    EXPECT_EQ(ws_nw_extra(), 2 * c.offset);
    EXPECT_EQ(ws_nw_present_width(), c.width);
  }
  // Shown as 4:3, the frame has no side offset in force.
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
  gpu_ws_set_full_2d(0);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  EXPECT_EQ(ws_nw_configured_offset(), 53);
  EXPECT_EQ(ws_nw_offset(), 0);
  EXPECT_EQ(ws_nw_present_width(), 320);
  EXPECT_EQ(ws_native_wide_active(), 0);
}

TEST_F(WsPresent, TheGameplayTestDecidesFirst) {
  native_wide(false);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);  // nothing says gameplay
  // A mod's world scene widens even a frame the menu gate calls native.
  gate(9);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  psx_mod_set_world_scene_predicate(world_predicate);
  g_world = 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  g_world = 0;
  // A gate that does not match keeps 4:3 whatever else says gameplay.
  gpu_ws_set_full_2d(1);
  *ram(kGate) = 9;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  *ram(kGate) = 2;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // The native-scene predicate says 4:3 before anything else.
  gpu_ws_set_native_scene_predicate(native_predicate);
  g_native = 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  g_native = 0;
  // Mode 0 is never "native 4:3": there is nothing to decide.
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsPresent, MoviesAreShownAsNative43EvenInGameplay) {
  native_wide();
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  gpu_write_gp1(0x08000011u);  // 24-bit colour
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "the movie test is made once per frame";
  frame(101);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  gpu_write_gp1(0x08000001u);
  g_nb.mdec_recent = 1;  // the MDEC decoded lately
  frame(102);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  g_nb.mdec_recent = 0;
  frame(103);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

// Projection widening in forced gameplay answers by the frame's movie test
// alone, made once per frame: asked again within the frame it keeps its
// answer, and the next frame makes it afresh.
TEST_F(WsPresent, ProjectionWideningMakesTheMovieTestOncePerFrame) {
  projection();
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  gpu_write_gp1(0x08000011u);  // 24-bit colour
  packet_and_send(kPkt, {0x30000000u, xy(10, 10), 0, xy(60, 10), 0, xy(10, 60)});
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  frame(101);
  packet_and_send(kPkt, {0x30000000u, xy(10, 10), 0, xy(60, 10), 0, xy(10, 60)});
  gpu_write_gp1(0x08000001u);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "made by the frame's first primitive";
  frame(102);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsPresent, GteFramesAndSpriteTagsMakeGameplay) {
  native_wide(false);
  gpu_ws_set_gte_game_mode(1);
  psx_ws_note_gte_project(3);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  frame(145);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);  // 45 frames on
  frame(146);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  gpu_ws_set_gte_game_mode(0);
  // A sprite tag makes gameplay, but only the scene latch widens it.
  ws_last_tag_stamp = 146;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

// Two consecutive overhang frames set the latch; it holds through frames
// without 3D for 6 frames, and a 3D world keeps it.
TEST_F(WsPresent, OverhangingFramesLatchTheWidePicture) {
  native_wide(false);
  gate(2);
  frame(100);
  overhang();
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "one overhang frame is not enough";
  frame(101);
  overhang(3);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  overhang(1);  // the fourth of the frame
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // Sustained for 6 frames (the hold follows), then held for 6 more.
  for (uint64_t f = 102; f <= 113; ++f) {
    frame(f);
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << f;
  }
  frame(114);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  // Widened again, and kept while 3D frames go on.
  frame(200);
  overhang();
  frame(201);
  overhang();
  for (uint64_t f = 202; f <= 220; ++f) {
    frame(f);
    psx_ws_note_gte_project(48);
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << f;
  }
  // A tagged polygon is no overhang.
  frame(300);
  packet(kPkt, {0x30000000u, xy(-40, 10), 0, xy(20, 10), 0, xy(-40, 40)});
  CPUState cpu{};
  gpu_ws_configure(16, 9, 0x80001000u, 0, WS_MODE_NATIVE_WIDE);
  cpu.gpr[4] = kPkt;
  psx_ws_sprite_tag(&cpu);
  for (int i = 0; i < 4; ++i) send(kPkt);
  GpuWsDebugInfo d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.last_ovh_frame, 201);
}

// Projection widening leaves plain primitives alone, but each one drawn
// still settles the decision, as the steps it skips would have: a 3D frame
// that draws refreshes the latch's hold, so the picture stays wide for 6
// frames after the last such frame, not after the last overhang.
TEST_F(WsPresent, PlainPrimitivesOfProjectionWideningKeepTheLatchHeld) {
  projection(false);
  gate(2);
  frame(100);
  overhang();
  frame(101);
  overhang();
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  for (uint64_t f = 102; f <= 110; ++f) {
    frame(f);
    psx_ws_note_gte_project(48);
    packet_and_send(kPkt, {0x30000000u, xy(10, 10), 0, xy(60, 10), 0, xy(10, 60)});
  }
  frame(116);
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "held since frame 110";
  frame(117);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsPresent, ARetainedScenePredicateHoldsItsDecision) {
  native_wide(false);
  psx_mod_set_retained_scene_predicate(retained_predicate);
  g_retained = 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);  // a menu: 4:3, held
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "the held decision";
  g_retained = 2;  // "the same display area": still held
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  gpu_write_gp1(0x05000000u | 320u);  // another display area
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  g_retained = 0;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

// A frame whose leading full-screen rectangles leave the revealed sides
// bare is short; two short frames at most 6 frames apart keep 4:3 for the
// next 6 frames, even while the geometry overhangs.
TEST_F(WsPresent, TwoShortBackdropFramesCloseTogetherVetoTheWidePicture) {
  for (int apart : {6, 7}) {
    gpu_init();
    for (uint32_t w : {0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(w);
    draw_area(0, 319);
    native_wide(false);
    gate(2);
    for (uint64_t f = 100; f <= 100u + uint64_t(apart); ++f) {
      frame(f);
      if (f == 100 || f == 100u + uint64_t(apart)) backdrop_rect();
      overhang();
    }
    GpuWsDebugInfo d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.backdrop.evaluations, 2u);
    EXPECT_EQ(d.backdrop.short_frames, 2u);
    EXPECT_EQ(d.backdrop.full, 1);
    EXPECT_EQ(d.backdrop.canon_pct, 100);
    EXPECT_EQ(d.backdrop.left_pct, 0);
    EXPECT_EQ(d.backdrop.x[0], 0);
    EXPECT_EQ(d.backdrop.x[1], 320);
    EXPECT_EQ(d.backdrop.reveal, 53);
    EXPECT_EQ(d.backdrop.veto, apart == 6) << apart;
    EXPECT_EQ(gpu_ws_present_native_43(), apart == 6 ? 1 : 0) << apart;
    if (apart != 6) continue;
    // The veto lasts 6 frames after the second short frame.
    for (uint64_t f = 107; f <= 113; ++f) {
      frame(f);
      overhang();
      EXPECT_EQ(gpu_ws_present_native_43(), f <= 112 ? 1 : 0) << f;
    }
  }
}

TEST_F(WsPresent, TheViewWindowRevealsOnlyTheWorldBeyondTheCamera) {
  native_wide();
  const uint32_t cam = 0x800E0000u, lo = cam + 2, hi = cam + 4, active = cam + 6;
  gpu_ws_set_view_anchor(cam, lo, hi, active);
  auto sample = [&](int16_t c, int16_t min, int16_t max, uint8_t on) {
    uint8_t* r = memory_get_ram_ptr() + (cam & 0x1FFFFF);
    std::memcpy(r, &c, 2);
    std::memcpy(r + 2, &min, 2);
    std::memcpy(r + 4, &max, 2);
    r[6] = on;
    ws_view_sample();
    int32_t v[5];
    ws_view_current(v);
    EXPECT_EQ(v[0] + v[1] + v[3] + v[4], 106);  // always 2 x the side offset
    return std::vector<int32_t>(v, v + 5);
  };
  EXPECT_EQ(sample(100, 0, 1000, 1), (std::vector<int32_t>{53, 53, 0, 0, 0}));
  EXPECT_EQ(sample(10, 0, 1000, 1), (std::vector<int32_t>{10, 96, -43, 0, 0}));
  EXPECT_EQ(sample(20, 0, 50, 1), (std::vector<int32_t>{20, 30, -5, 28, 28}));
  EXPECT_EQ(sample(20, 0, 50, 0), (std::vector<int32_t>{53, 53, 0, 0, 0}));  // not active
  // The execution step tells the renderer the view of each command.
  sample(10, 0, 1000, 1);
  g_rec_log.clear();
  packet_and_send(kPkt, {0x20000000u, xy(0, 0), xy(10, 0), xy(0, 10)});
  EXPECT_EQ(rec_calls("wide_set_view").front(), "wide_set_view 1,-43,0,0");
  // Two frames later the sample is too old.
  frame(102);
  int32_t v[5];
  ws_view_current(v);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(v[0], 53);
}

// With widescreen quiet the draw path boxes a polygon's vertices anyway and
// hands the census its X range; every kind's range is that of its own vertex
// words, rejected (oversized, outside the area) polygons' included.
TEST_F(WsPresent, EveryPolygonKindRecordsItsXRange) {
  gpu_ws_census_set(1);
  draw_area(0, 319);
  struct Case {
    std::vector<uint32_t> words;
    const char* range;  // "x,y,xmin,xmax"
  };
  const uint32_t t = 0x00000000u;  // texel words: page and CLUT 0
  const std::vector<Case> cases = {
      {{0x20000000u, xy(-5, 7), xy(30, 8), xy(2, 9)}, "-5,7,-5,30"},
      {{0x24808080u, xy(9, 1), t, xy(4, 2), t, xy(60, 3), t}, "9,1,4,60"},
      {{0x28000000u, xy(3, 0), xy(40, 0), xy(-8, 5), xy(12, 5)}, "3,0,-8,40"},
      {{0x2C808080u, xy(100, 4), t, xy(90, 4), t, xy(120, 9), t, xy(95, 9), t}, "100,4,90,120"},
      {{0x30000000u, xy(7, 1), 0x00FF00u, xy(-2, 2), 0xFFu, xy(11, 3)}, "7,1,-2,11"},
      {{0x34000000u, xy(5, 1), t, 0x10u, xy(6, 2), t, 0x20u, xy(-20, 3), t}, "5,1,-20,6"},
      {{0x38000000u, xy(7, 0), 0x1u, xy(-3, 0), 0x2u, xy(50, 6), 0x3u, xy(1, 6)}, "7,0,-3,50"},
      {{0x3C000000u, xy(2, 0), t, 0x1u, xy(8, 0), t, 0x2u, xy(-1, 6), t, 0x3u, xy(30, 6), t}, "2,0,-1,30"},
      {{0x20000000u, xy(-1000, 0), xy(1000, 1), xy(0, 2)}, "-1000,0,-1000,1000"},  // too wide: not drawn
      {{0x20000000u, xy(600, 0), xy(700, 1), xy(650, 2)}, "600,0,600,700"},       // outside the area
  };
  frame(800);  // a frame of its own: the ring outlives each test
  for (const Case& c : cases)
    for (uint32_t w : c.words) gpu_write_gp0(w);
  ScratchDir dir;
  const std::string path = (dir.root() / "census.csv").string();
  ASSERT_EQ(gpu_ws_census_dump(800, 800, path.c_str()), int64_t(cases.size()));
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  for (const Case& c : cases) {
    ASSERT_TRUE(std::getline(in, line));
    // frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,...: the four fields after the fourth comma.
    size_t at = 0;
    for (int k = 0; k < 4; ++k) at = line.find(',', at) + 1;
    size_t end = at;
    for (int k = 0; k < 4; ++k) end = line.find(',', end) + 1;
    EXPECT_EQ(line.substr(at, end - at - 1), c.range) << line;
  }
}

TEST_F(WsPresent, TheCensusRecordsPolygonsAndRectanglesAndDumpsAFrameRange) {
  gpu_ws_census_set(1);
  const uint64_t seq = gpu_ws_census_seq();
  frame(500);
  packet_and_send(kPkt, {0x20000000u, xy(-5, 7), xy(30, 8), xy(2, 9)});
  frame(501);
  packet_and_send(kPkt + 0x40, {0x60FFFFFFu, xy(12, 13), 4u << 16 | 10u});
  gp0({0xE1000000u});  // no primitive: not recorded
  EXPECT_EQ(gpu_ws_census_seq(), seq + 2);
  ScratchDir dir;
  const std::string path = (dir.root() / "census.csv").string();
  EXPECT_EQ(gpu_ws_census_dump(500, 501, path.c_str()), 2);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged,view_layer\n"
            "500,0x80100004,0,0,-5,7,-5,30,0,0x20,0,-1\n"
            "501,0x80100044,0,0,12,13,12,22,0,0x60,0,-1\n");
  EXPECT_EQ(gpu_ws_census_dump(501, 501, path.c_str()), 1);
  EXPECT_EQ(gpu_ws_census_dump(0, 1000, (dir.root() / "no/such/folder/x.csv").string().c_str()), -1);
  gpu_ws_census_set(0);
  packet_and_send(kPkt, {0x20000000u, xy(0, 0), xy(1, 0), xy(0, 1)});
  EXPECT_EQ(gpu_ws_census_seq(), seq + 2);
  gpu_ws_census_set(1);
}

// The ring's pages become resident a chunk at a time as records reach
// them: records on both sides of a chunk's edge, many chunks on, are all
// kept and dumped as they were made.
TEST_F(WsPresent, TheCensusKeepsEveryRecordAcrossTheChunksOfItsRing) {
  gpu_ws_census_set(1);
  draw_area(0, 319);
  constexpr int kRecords = 40000, kPerFrame = 1000;  // past two chunks of 16,384, wherever the ring stood
  const uint64_t seq = gpu_ws_census_seq();
  for (int i = 0; i < kRecords; ++i) {
    frame(3000 + uint64_t(i / kPerFrame));
    const int x = i % 300, y = i / 300 % 200;
    for (uint32_t w : {0x20000000u, xy(x, y), xy(x + 3, y), xy(x, y + 1)}) gpu_write_gp0(w);
  }
  ASSERT_EQ(gpu_ws_census_seq(), seq + kRecords);
  ScratchDir dir;
  const std::string path = (dir.root() / "census.csv").string();
  ASSERT_EQ(gpu_ws_census_dump(3000, 3000 + kRecords / kPerFrame - 1, path.c_str()), kRecords);
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  for (int i = 0; i < kRecords && std::getline(in, line); ++i) {
    const int x = i % 300, y = i / 300 % 200;
    const std::string want = std::to_string(3000 + i / kPerFrame) + ",0xFFFFFFFF,0,0," + std::to_string(x) + "," +
                             std::to_string(y) + "," + std::to_string(x) + "," + std::to_string(x + 3) + ",";
    ASSERT_EQ(line.substr(0, want.size()), want) << "record " << i;
  }
}

// The camera halfwords come from the scratchpad; while a load/store shadow
// records, it sees the census's two reads as it sees the guest's.
TEST_F(WsPresent, TheCensusCameraIsTheScratchpadsAndAShadowRecordingSeesItsReads) {
  gpu_ws_census_set(1);
  uint8_t* pad = memory_get_scratchpad_ptr();
  const uint16_t cam_x = 0x1234, cam_y = 0xFFF0;  // 4660, -16
  std::memcpy(pad + 0x176, &cam_x, 2);
  std::memcpy(pad + 0x186, &cam_y, 2);
  ScratchDir dir;
  const std::string path = (dir.root() / "census.csv").string();
  auto last_line = [&] {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
  };
  frame(700);
  packet_and_send(kPkt, {0x20000000u, xy(1, 2), xy(30, 8), xy(2, 9)});
  ASSERT_EQ(gpu_ws_census_dump(700, 700, path.c_str()), 1);
  EXPECT_EQ(last_line(), "700,0x80100004,4660,-16,1,2,1,30,0,0x20,0,-1");

  const int before = ls_trace_length();
  g_ls_mode = 1;
  psx_unusual_refresh();
  frame(701);
  packet_and_send(kPkt, {0x20000000u, xy(1, 2), xy(30, 8), xy(2, 9)});
  g_ls_mode = 0;
  psx_unusual_refresh();
  std::vector<std::string> reads;
  for (int i = before; i < ls_trace_length(); ++i) {
    const LsTraceEntry* e = ls_trace_entry(i);
    if (e->kind == 0 && (e->addr & 0x1FFFFC00u) == 0x1F800000u)
      reads.push_back(std::to_string(e->width) + "@" + std::to_string(e->addr & 0x3FF) + "=" + std::to_string(e->value));
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"2@374=4660", "2@390=65520"}));
  ASSERT_EQ(gpu_ws_census_dump(701, 701, path.c_str()), 1);
  EXPECT_EQ(last_line(), "701,0x80100004,4660,-16,1,2,1,30,0,0x20,0,-1");
  std::memset(pad + 0x176, 0, 2);
  std::memset(pad + 0x186, 0, 2);
}

TEST_F(WsPresent, TheDebugRecordReportsTheDecisionAndItsInputs) {
  native_wide();
  GpuWsDebugInfo d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.mode, WS_MODE_NATIVE_WIDE);
  EXPECT_EQ(d.configured, 0);  // no squeeze in native-wide
  EXPECT_EQ(d.game_mode, 1);
  EXPECT_EQ(d.present_native_43, 0);
  EXPECT_EQ(d.x_margin, 53);
  EXPECT_EQ(d.nw_extra, 106);
  EXPECT_EQ(d.view_anchor, 0);
  EXPECT_EQ(d.view_left, 53);
  EXPECT_EQ(d.cur_frame, 100u);
  EXPECT_EQ(d.auto_ui.rank, -1);
  projection(false);
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.configured, 1);
  EXPECT_EQ(d.active, 0);
  EXPECT_EQ(d.present_native_43, 1);
  EXPECT_EQ(d.squash[0], 3);
  EXPECT_EQ(d.squash[1], 4);
}

}  // namespace
