// The maximum detail plugin through the real registry on real guest RAM:
// options, far cars and the random guard, the far transform, the big heap
// (with the widescreen plugin's anchors in it), the car-table check, the
// streamed sections, the block test, the adaptive level and the pacing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "diag/fntrace.h"
#include "plugins/kx/kx_max_detail_plugin.h"
#include "plugins/kx/kx_widescreen_plugin.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "tests/plugins/kx_draw_scene.h"

using namespace kxtest;

namespace {

MaxDetailState& md() { return *kx_md_main(); }

const char* const kEnv[] = {"KX_MD_TRACE", "KX_MD_SECTIONS", "KX_MD_AHEAD",    "KX_MD_BEHIND",
                            "KX_MD_FAR_CARS", "KX_MD_RAND_GUARD", "KX_MD_BIG_HEAP", "KX_MD_FAR_XFORM"};

class MaxDetail : public DrawScene {
 protected:
  void SetUp() override {
    for (const char* e : kEnv) unsetenv(e);
    g_margin = 0;
    start({});
  }
  void TearDown() override {
    psx_guest_cycle_scale_reset();
    fntrace_restore_game_started(0);
    DrawScene::TearDown();
  }
  void start(std::map<std::string, std::string> options, bool ram_8mb = false, bool widescreen = false) {
    activate({widescreen, true, {{"aspect", "16:9"}}, std::move(options)}, ram_8mb);
    put_race_handler();
  }
  std::vector<int16_t> lod(uint32_t car) {
    std::vector<int16_t> v;
    for (uint32_t i = 0; i < 3; ++i) v.push_back(int16_t(psx_read_half(0x8009f228 + 6 * car + 2 * i)));
    return v;
  }
  void put_lod(uint32_t car, int16_t a, int16_t b, int16_t c) {
    w16(0x8009f228 + 6 * car, uint16_t(a));
    w16(0x8009f22a + 6 * car, uint16_t(b));
    w16(0x8009f22c + 6 * car, uint16_t(c));
  }
};

TEST_F(MaxDetail, OptionsAndTheActiveLine) {
  struct Case {
    std::map<std::string, std::string> options;
    const char* line;
  } cases[] = {
      {{}, "[kx-md] active: draw=2 course=1 cars=1 split=1 reflections=1 mirror=0 clamp=1 big_heap=0\n"},
      {{{"draw_distance", ""}}, "draw=2 "},
      {{{"draw_distance", "extended"}, {"mirror", "full"}}, "draw=1 course=1 cars=1 split=1 reflections=1 mirror=1 "},
      {{{"draw_distance", "stock"}, {"course", "stock"}, {"cars", "stock"}, {"split_screen", "stock"},
        {"reflections", "stock"}},
       "[kx-md] active: draw=0 course=0 cars=0 split=0 reflections=0 mirror=0 clamp=0 big_heap=0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    start(c.options);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    // The test configuration lists no clamp sites: said unless stock.
    EXPECT_EQ(err.find("lists no [[draw_distance.clamp]] sites") != std::string::npos, md().draw != 0) << err;
    EXPECT_EQ(err.find("entry hooks registered"), std::string::npos) << err;
  }
  EXPECT_EQ(kx_md_hooks_registered(), KX_MD_HOOKS);
}

TEST_F(MaxDetail, TheCourseAndSplitScreenLimitsAreLifted) {
  w16(0x1f80005c, 12);
  w16(0x1f80005e, 3);
  enter(0x80060f94);
  EXPECT_EQ(psx_read_half(0x1f80005c), 0x7fff);
  EXPECT_EQ(psx_read_half(0x1f80005e), 0);
  start({{"course", "stock"}, {"split_screen", "stock"}});
  w16(0x1f80005c, 12);
  w16(0x1f80005e, 3);
  enter(0x80060f94);
  EXPECT_EQ(psx_read_half(0x1f80005c), 12);
  EXPECT_EQ(psx_read_half(0x1f80005e), 3);
}

// Car i's draw: a0 its record, a1 its index; the camera at the origin.
void draw_car(CPUState& cpu, uint32_t index, int32_t x, int32_t z) {
  const uint32_t rec = 0x80100000 + 0x400 * index;
  w32(rec + 0x10, uint32_t(x));
  w32(rec + 0x18, uint32_t(z));
  put_camera(0, 0, 0, 0, 0);
  cpu.gpr[4] = rec;
  cpu.gpr[5] = index;
  psx_mod_function_entry(&cpu, 0x8002dc00);
}

TEST_F(MaxDetail, FarCarsGetTheLongThresholdExceptCarOne) {
  start({{"draw_distance", "extended"}});
  struct Case {
    uint32_t index;
    int16_t third;
    int32_t x, z;  // world units; the test is in quarter units, Manhattan
    bool overridden, far;
  } cases[] = {
      {0, 8704, 4 * 8703, 0, true, false}, {0, 8704, 4 * 8704, 0, true, true},
      {2, 8704, 4 * 4000, -4 * 4704, true, true}, {1, 8704, 4 * 9000, 0, false, false},
      {3, 9000, 4 * 9000, 0, false, false}, {5, 8704, 4 * 9000, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    SCOPED_TRACE(c.x);
    if (c.index <= 4) put_lod(c.index, 100, 200, c.third);
    draw_car(cpu, c.index, c.x, c.z);
    EXPECT_EQ(md().car_override_active, c.overridden ? 1 : 0);
    EXPECT_EQ(md().car_far, c.far ? 1 : 0);
    if (c.index <= 4) EXPECT_EQ(lod(c.index)[2], c.overridden ? 14000 : c.third);
    call(0x80015f60, 0x8002e1b8);
    if (c.index <= 4) EXPECT_EQ(lod(c.index), (std::vector<int16_t>{100, 200, c.third})) << "restored";
  }
  // At the full level the cars wait for the adaptive level to rise.
  start({});
  put_lod(0, 100, 200, 8704);
  draw_car(cpu, 0, 4 * 9000, 0);
  EXPECT_EQ(md().car_override_active, 0);
  md().level = 1;
  draw_car(cpu, 0, 4 * 9000, 0);
  EXPECT_EQ(md().car_override_active, 1);
}

// The game's generator as the function runs after the hook.
uint32_t game_rand(CPUState& cpu, uint32_t ra) {
  cpu.gpr[31] = ra;
  psx_mod_function_entry(&cpu, 0x80096640);
  const uint32_t seen = psx_read_word(0x80008548);
  w32(0x80008548, seen * 1103515245u + 12345u);
  return seen;
}

TEST_F(MaxDetail, AFarCarInDetailConsumesNoRandomNumbers) {
  start({{"draw_distance", "extended"}});
  put_lod(0, 100, 200, 8704);
  w32(0x80008548, 777);
  draw_car(cpu, 0, 4 * 9000, 0);
  ASSERT_EQ(md().car_far, 1);
  call(0x80015f60, 0x8002e4b4);
  ASSERT_EQ(md().rand_armed, 1);
  const uint32_t s1 = 777u * 1103515245u + 12345u;
  struct Step {
    uint32_t ra, seen;
  } steps[] = {
      {0x80016124, 777}, {0x80016520, 777}, {0x80016124, 777},  // guarded: each from the saved state
      {0x80012345, 777},                                        // the first other call: the state before
      {0x80016124, s1},                                         // disarmed: the game's own sequence
  };
  for (const Step& s : steps) EXPECT_EQ(game_rand(cpu, s.ra), s.seen) << std::hex << s.ra;

  // The next car's draw (or the frame start) disarms and puts the state back.
  w32(0x80008548, 777);
  draw_car(cpu, 0, 4 * 9000, 0);
  call(0x80015f60, 0x8002e4b4);
  EXPECT_EQ(game_rand(cpu, 0x80016124), 777u);
  call(0x8009375c, 0x8001e7f0);
  EXPECT_EQ(psx_read_word(0x80008548), 777u);
  EXPECT_EQ(md().rand_armed, 0);
  // With the guard off nothing is armed.
  setenv("KX_MD_RAND_GUARD", "0", 1);
  start({{"draw_distance", "extended"}});
  put_lod(0, 100, 200, 8704);
  draw_car(cpu, 0, 4 * 9000, 0);
  call(0x80015f60, 0x8002e4b4);
  EXPECT_EQ(md().rand_armed, 0);
}

TEST_F(MaxDetail, FarObjectsAreTranslatedOrSentBehind) {
  // The identity rotation; the object's position at a1, its record at a0.
  for (uint32_t i = 0; i < 9; ++i) w16(0x1f800028 + 2 * i, i % 4 == 0 ? 4096 : 0);
  struct Case {
    int32_t d[3];
    bool pending;
    int32_t t[3];
  } cases[] = {
      {{30000, -30000, 60000}, true, {30000, -30000, 60000}},
      {{30001, 0, 40000}, true, {0, 0, -1048576}},
      {{0, -30001, 40000}, true, {0, 0, -1048576}},
      {{0, 0, 60001}, true, {0, 0, -1048576}},
      {{1000, 2000, 3000}, false, {0, 0, 0}},
  };
  const uint32_t rec = 0x80120000, pos = 0x80120100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d[0]);
    SCOPED_TRACE(c.d[2]);
    put_camera(100, 200, 300, 0, 0);
    for (uint32_t i = 0; i < 3; ++i) {
      w32(pos + 4 * i, uint32_t(c.d[i] + int32_t(r32(0x1f800008 + 4 * i))));
      w32(rec + 8 + 4 * i, 0);
      w32(rec + 44 + 4 * i, 0);
    }
    cpu.gpr[5] = pos;
    call(0x8006f160, 0, rec);
    EXPECT_EQ(md().xf_pending, c.pending ? 1 : 0);
    call(0x80091320, 0x8006f1e8, rec + 24);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(int32_t(r32(rec + 8 + 4 * i)), c.t[i]);
      EXPECT_EQ(int32_t(r32(rec + 44 + 4 * i)), c.t[i]);
    }
  }
}

TEST_F(MaxDetail, TheBigHeapMovesOnlyTheStockHeapPointers) {
  start({}, true);
  EXPECT_NE(out.find("big_heap=1"), std::string::npos) << out;
  struct Case {
    uint32_t heap, moved;
  } cases[] = {{0x800af310, 0x80200000}, {0x800d1a88, 0x80300000}, {0x800af320, 0x800af320}};
  for (const Case& c : cases) {
    w32(0x1f800000, c.heap);
    call(0x80093418, 0x8001e764, 0x800add10);
    EXPECT_EQ(r32(0x1f800000), c.moved);
  }
  w32(0x1f800000, 0x800af310);
  call(0x80093418, 0x8001e700, 0x800add10);
  EXPECT_EQ(r32(0x1f800000), 0x800af310u) << "another caller";
  uint32_t base = 0, size = 0;
  ASSERT_EQ(kx_md_heap_window(1, &base, &size), 1);
  EXPECT_EQ(base, 0x80300000u);
  EXPECT_EQ(size, 0x100000u);
  setenv("KX_MD_BIG_HEAP", "0", 1);
  start({}, true);
  w32(0x1f800000, 0x800af310);
  call(0x80093418, 0x8001e764, 0x800add10);
  EXPECT_EQ(r32(0x1f800000), 0x800af310u);
  EXPECT_EQ(kx_md_heap_window(0, &base, &size), 0);
  unsetenv("KX_MD_BIG_HEAP");
  start({}, false);
  w32(0x1f800000, 0x800af310);
  call(0x80093418, 0x8001e764, 0x800add10);
  EXPECT_EQ(r32(0x1f800000), 0x800af310u) << "2 MiB";
}

TEST_F(MaxDetail, ASessionWithoutThePluginFindsItOff) {
  start({}, true);
  w32(0x1f800000, 0x800af310);
  call(0x80093418, 0x8001e764, 0x800add10);
  ASSERT_EQ(kx_md_heap_window(0, nullptr, nullptr), 1);
  activate({true, false, {{"aspect", "16:9"}}, {}}, true);
  EXPECT_EQ(md().enabled, 0);
  EXPECT_EQ(kx_md_heap_window(0, nullptr, nullptr), 0) << "the widescreen plugin's ranges are the stock heap's again";
  activate({false, true, {}, {}});
  EXPECT_EQ(kx_ws_main()->enabled, 0);
}

TEST_F(MaxDetail, HudRangesInTheBigHeapAreAnchored) {
  g_margin = 64;
  start({}, true, true);
  vblanks(1);
  w32(0x1f800000, 0x800af310);
  call(0x80093418, 0x8001e764, 0x800add10);
  ASSERT_EQ(r32(0x1f800000), 0x80200000u);
  produce(0x80021ddc, 0, 0x80200000);
  const uint32_t end = put_packet(0x80200000, {0x20000000u, 200u, 0, 0});
  close_at(end);
  draw_main(0);
  EXPECT_EQ(g_tags, (std::map<uint32_t, int>{{0x80200000u, -1}}));
  EXPECT_EQ(kx_ws_main()->diag.bad_ranges, 0u);
}

TEST_F(MaxDetail, StockCarsPutTheStockTableBack) {
  fntrace_restore_game_started(1);
  struct Case {
    bool split;
    std::vector<std::vector<int16_t>> before, after;
  } cases[] = {
      {false,
       {{8704, 8704, 8704}, {672, 8704, 8704}, {4096, 8192, 8704}, {8704, 8704, 8704}, {672, 3200, 8704}},
       {{672, 3200, 8704}, {-1, 2560, 4096}, {4096, 8192, 8704}, {320, 3200, 8704}, {160, 2560, 8704}}},
      {true,
       {{8704, 8704, 8704}, {672, 8704, 8704}, {8704, 8704, 8704}, {8704, 8704, 8704}, {8704, 8704, 8704}},
       {{672, 3200, 8704}, {-1, 2560, 4096}, {4096, 8192, 8704}, {8704, 8704, 8704}, {8704, 8704, 8704}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.split);
    start({{"cars", "stock"}, {"split_screen", c.split ? "full" : "stock"}});
    md().car_reset_reported = 0;
    for (uint32_t k = 0; k < 5; ++k) put_lod(k, c.before[k][0], c.before[k][1], c.before[k][2]);
    testing::internal::CaptureStdout();
    vblanks(2);
    const std::string said = testing::internal::GetCapturedStdout();
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(lod(k), c.after[k]) << "car " << k;
    EXPECT_EQ(said, "[kx-md] car table set back to Car detail = Stock (a save state made with Always full)\n");
  }
  // With the option on, the table is the game's.
  start({});
  put_lod(0, 8704, 8704, 8704);
  vblanks(1);
  EXPECT_EQ(lod(0), (std::vector<int16_t>{8704, 8704, 8704}));
}

// A course along +z (point i at z = 1000 i), L points, one block per
// section and octant; every block empty (always kept).
void put_course(uint32_t points) {
  const uint32_t course = 0x80150000, vis = 0x80180000, blocks = 0x80190000, lists = 0x801a0000;
  w32(0x800ac084, points);
  w32(0x800ac05c, course);
  for (uint32_t i = 0; i < points; ++i) {
    w32(course + 60 * i + 8, 0);
    w32(course + 60 * i + 12, 1000 * i);
  }
  w32(0x800f39d0, vis);
  w32(0x800f3064, blocks);
  const uint32_t sections = (points + 4) / 5;
  for (uint32_t s = 0; s < sections; ++s)
    for (uint32_t o = 0; o < 8; ++o) {
      const uint32_t e = lists + 8 * (8 * s + o);
      w32(vis + 4 * (8 * s + o), e);
      w32(e, 1);
      w16(e + 4, uint16_t(8 * s + o));
    }
}

uint32_t block_of(uint32_t section, uint32_t octant) { return 0x80190000 + 80 * (8 * section + octant); }

class MaxDetailStream : public MaxDetail {
 protected:
  // The game's lookup and merge for `section` looking along +z (octant 0);
  // the list holds the section's own block before.
  std::vector<uint32_t> merge(uint32_t section) {
    w32(0x8010e3c0, 1);
    w32(0x8010e3c4, block_of(section, 0));
    w32(0x80170014, 0);
    cpu.gpr[16] = section;
    call(0x8006f584, 0x8006f5d8, 0x80170000);
    call(0x8007166c, 0x8006f02c);
    std::vector<uint32_t> list;
    for (uint32_t i = 1; i < r32(0x8010e3c0); ++i) list.push_back(r32(0x8010e3c4 + 4 * i));
    return list;
  }
};

TEST_F(MaxDetailStream, TheLevelSetsTheSectionsAheadAndBehind) {
  put_course(50);  // 10 sections
  merge(5);        // the first merge sets the widening and the level
  struct Case {
    int level;
    std::vector<uint32_t> added;
  } cases[] = {
      {-2, {}},
      {-1, {block_of(6, 0), block_of(4, 0)}},
      {0, {block_of(6, 0), block_of(4, 0), block_of(7, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    md().level = c.level;
    EXPECT_EQ(merge(5), c.added);
  }
  // Three sections: ahead and behind stay below the count.
  put_course(15);
  md().level = 0;
  EXPECT_EQ(merge(1), (std::vector<uint32_t>{block_of(2, 0), block_of(0, 0)}));
  // Looking the other way, ahead is behind.
  put_course(50);
  md().level = -1;
  w32(0x8010e3c0, 1);
  w32(0x80170014, 2048);
  cpu.gpr[16] = 5;
  call(0x8006f584, 0x8006f5d8, 0x80170000);
  call(0x8007166c, 0x8006f02c);
  EXPECT_EQ(r32(0x8010e3c8), block_of(4, 4));
  EXPECT_EQ(r32(0x8010e3cc), block_of(6, 4));
}

TEST_F(MaxDetailStream, AWideViewAddsTheNeighbouringOctants) {
  put_course(50);
  g_margin = 100;  // widening 1: level 0
  EXPECT_EQ(merge(5), (std::vector<uint32_t>{block_of(5, 7), block_of(5, 1), block_of(6, 0), block_of(6, 7),
                                             block_of(6, 1), block_of(4, 0), block_of(4, 7), block_of(4, 1),
                                             block_of(7, 0), block_of(7, 7), block_of(7, 1)}));
  g_margin = 240;  // widening 2 starts at level -2: no sections (the widescreen plugin merges the octants)
  EXPECT_EQ(merge(5), std::vector<uint32_t>{});
  EXPECT_EQ(md().level, -2);
  // A list already at 255 takes nothing; environment counts override.
  setenv("KX_MD_SECTIONS", "1", 1);
  start({});
  g_margin = 0;
  put_course(50);
  EXPECT_EQ(merge(5), (std::vector<uint32_t>{block_of(6, 0), block_of(4, 0)}));
  unsetenv("KX_MD_SECTIONS");
  w32(0x8010e3c0, 255);
  call(0x8006f584, 0x8006f5d8, 0x80170000);
  call(0x8007166c, 0x8006f02c);
  EXPECT_EQ(r32(0x8010e3c0), 255u);
}

// One quad block of 200 x 200 quarter units around the origin (centre
// 32768, 32768 after the offset; radius 143).
uint32_t put_square_block() {
  const uint32_t block = 0x80190000, array = 0x801c0000;
  w32(0x800f2b90, array);
  for (uint32_t k = 0; k < 80; k += 4) w32(block + k, 0);
  w32(block + 0x10, 1);  // kind 0: one polygon from index 0
  const int16_t x[4] = {-100, 100, 100, -100}, z[4] = {-100, -100, 100, 100};
  const uint32_t xo[4] = {0, 8, 12, 20}, zo[4] = {4, 6, 16, 18};
  for (int v = 0; v < 4; ++v) {
    w16(array + xo[v], uint16_t(x[v]));
    w16(array + zo[v], uint16_t(z[v]));
  }
  return block;
}

TEST_F(MaxDetailStream, TheBlockTestKeepsCirclesThatReachTheCone) {
  MaxDetailState& s = md();
  s.view_sin = 0;
  s.view_cos = 1;
  s.cone_slope = 1.6;
  s.camera_x = 32768;
  // An empty block is kept and never cached.
  const uint32_t empty = 0x80198000;
  for (uint32_t k = 0; k < 80; k += 4) w32(empty + k, 0);
  EXPECT_EQ(kx_md_keep_block(empty), 1);
  for (const MdBlockCircle& e : s.cache) ASSERT_NE(e.key, empty);
  const uint32_t block = put_square_block();
  struct Case {
    double camera_z;
    int keep;
  } cases[] = {
      {32768.0 - (30000 - 143), 1},      // exactly 30000 - r away, straight ahead
      {32768.0 - (30000 - 143) - 1, 0},  // one more
      {32768.0 + 143, 1},                // behind, touching the camera
      {32768.0 + 144, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera_z);
    s.camera_z = c.camera_z;
    EXPECT_EQ(kx_md_keep_block(block), c.keep);
  }
  int cached = 0;
  for (const MdBlockCircle& e : s.cache)
    if (e.key == block) {
      ++cached;
      EXPECT_EQ(e.cx, 32768);
      EXPECT_EQ(e.radius, 143);
    }
  EXPECT_EQ(cached, 1);
  // A block whose polygon words changed is measured again: now polygon 1,
  // 200 units to the right.
  for (const uint32_t o : {0u, 8u, 12u, 20u}) w16(0x801c0040 + o, uint16_t(int16_t(psx_read_half(0x801c0000 + o)) + 500));
  for (const uint32_t o : {4u, 6u, 16u, 18u}) w16(0x801c0040 + o, psx_read_half(0x801c0000 + o));
  w32(block + 0x10, (1u << 16) | 1u);
  s.camera_z = 32768.0 - 20000;
  s.camera_x = 32768.0 + 600;
  EXPECT_EQ(kx_md_keep_block(block), 1);
  for (const MdBlockCircle& e : s.cache)
    if (e.key == block) EXPECT_EQ(e.cx, 32768 + 500);
  // So is one whose last kind's word changed: a square of that kind 2000
  // units right of the first joins it.
  const uint32_t last = 0x801c1000;
  w32(0x800ac058, last);
  for (const uint32_t o : {0u, 8u, 12u, 20u}) w16(last + o, uint16_t(int16_t(psx_read_half(0x801c0000 + o)) + 2000));
  for (const uint32_t o : {4u, 6u, 16u, 18u}) w16(last + o, psx_read_half(0x801c0000 + o));
  w32(block + 0x38, 1);
  (void)kx_md_keep_block(block);
  for (const MdBlockCircle& e : s.cache)
    if (e.key == block) EXPECT_EQ(e.cx, 32768 + (400 + 2100) / 2);
}

class MaxDetailLevel : public MaxDetail {
 protected:
  // One game frame of `cycles` with the merge done.
  void frame(uint64_t cycles) {
    call(0x8009375c, 0x8001e7f0);
    md().merged_this_frame = 1;
    psx_cycle_count += cycles;
    cpu.gpr[16] = 0;
    call(0x8008b330, 0x8001e7d0);
  }
};

TEST_F(MaxDetailLevel, TheControllerFollowsTheFrameTime) {
  struct Case {
    uint64_t cycles;
    int frames, level, cooldown;
  } cases[] = {
      {1052113, 1, 0, 0},    // 93.1 %: held
      {1052114, 1, -1, 30},  // one more: down one
      {1086016, 1, -1, 30},
      {1086017, 1, -2, 60},  // 96.1 %: down two
      {600000, 5, 1, 0},     // fast: up after five
      {800000, 19, 0, 0},    // 86 % > x > 60 %: twenty frames
      {800000, 20, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycles);
    SCOPED_TRACE(c.frames);
    md().level = md().streak = md().cooldown = 0;
    for (int i = 0; i < c.frames; ++i) frame(c.cycles);
    EXPECT_EQ(md().level, c.level);
    EXPECT_EQ(md().cooldown, c.cooldown);
  }
  // A full heap counts as a slow frame.
  md().level = md().streak = md().cooldown = 0;
  call(0x8009375c, 0x8001e7f0);
  md().merged_this_frame = 1;
  w32(0x1f800000, 0x800af310 + 0x21018);
  call(0x80093520, 0, 0x800ae80c);
  EXPECT_EQ(md().busy_permille, 1000u);
  call(0x8008b330, 0x8001e7d0);
  EXPECT_EQ(md().level, -2);
}

TEST_F(MaxDetailLevel, DuringNetplayTheLevelHoldsItsResetValue) {
  g_netplay = 1;
  for (int i = 0; i < 10; ++i) frame(600000);
  EXPECT_EQ(md().level, 0);
  frame(1100000);
  EXPECT_EQ(md().level, 0);
}

TEST_F(MaxDetailLevel, PacingSkipsIdleTimeOnlyWhenTheGuestRunsFaster) {
  w32(0x800ac794, 384);
  struct Case {
    uint32_t scale, s0;
    uint32_t s0_after;
    bool advanced;
  } cases[] = {{1, 1, 1, false}, {4, 0, 0, false}, {4, 1, 0x10000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    SCOPED_TRACE(c.s0);
    psx_guest_cycle_scale_configure(c.scale, 0, 0);
    ASSERT_EQ(psx_mod_guest_cycle_scale(), c.scale);
    call(0x8009375c, 0x8001e7f0);
    const uint64_t before = psx_get_cycle_count();
    cpu.gpr[16] = c.s0;
    call(0x8008b330, 0x8001e7d0);
    EXPECT_EQ(cpu.gpr[16], c.s0_after);
    EXPECT_EQ(psx_get_cycle_count() > before, c.advanced);
    EXPECT_LE(psx_get_cycle_count(), md().vblank_cycles + 1126912);
  }
  // Past the deadline the wait ends at once.
  call(0x8009375c, 0x8001e7f0);
  psx_cycle_count = md().vblank_cycles + 1126912;
  cpu.gpr[16] = 1;
  call(0x8008b330, 0x8001e7d0);
  EXPECT_EQ(cpu.gpr[16], 0u);
}

// Paced frames: the wait the hook skips is not the frame's work. Frames of
// 53 % of two fields rise the level after five; counted up to the skip's
// end they would read as 99.7 % and drop it by two.
TEST_F(MaxDetailLevel, APacedFrameCountsItsWorkNotTheSkippedWait) {
  w32(0x800ac794, 384);
  psx_guest_cycle_scale_configure(4, 0, 0);
  for (int i = 0; i < 5; ++i) {
    call(0x8009375c, 0x8001e7f0);
    md().vblank_cycles = psx_get_cycle_count();  // each frame starts at a vblank
    md().merged_this_frame = 1;
    psx_cycle_count += 600000;
    const uint64_t before = psx_get_cycle_count();
    cpu.gpr[16] = 1;
    call(0x8008b330, 0x8001e7d0);
    EXPECT_GT(psx_get_cycle_count(), before) << "paced";
  }
  EXPECT_EQ(md().level, 1);
  EXPECT_EQ(md().cooldown, 0);
}

TEST_F(MaxDetail, ASavestateLoadResetsTheAdaptiveState) {
  md().level = 7;
  md().widening = 2;
  md().rand_armed = md().rand_saved_valid = 1;
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(md().level, -2);
  EXPECT_EQ(md().widening, -1);
  EXPECT_EQ(md().rand_armed, 0);
  md().level = 7;
  md().widening = 1;
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(md().level, 0);
}

TEST_F(MaxDetail, ReflectionsStayOnAtFourThreeAndGoOffWhenWide) {
  w32(0x8009e288, uint32_t(-1));
  enter(0x80014a90);
  EXPECT_EQ(int32_t(r32(0x8009e288)), 10);
  g_margin = 40;
  enter(0x80014a90);
  EXPECT_EQ(int32_t(r32(0x8009e288)), -1);
  // The game's own reflections are left as they are.
  w32(0x8009e288, 3);
  enter(0x80014a90);
  EXPECT_EQ(r32(0x8009e288), 3u);
}

TEST_F(MaxDetail, TheMirrorDrawsTheListTheGameCut) {
  start({{"mirror", "full"}});
  w32(0x8010e3c0, 40);
  call(0x80071704, 0x8006f0fc);
  w32(0x8010e3c0, 12);
  call(0x8006edec, 0x8006f128);
  EXPECT_EQ(r32(0x8010e3c0), 40u);
  w32(0x8010e3c0, 300);
  call(0x80071704, 0x8006f0fc);
  w32(0x8010e3c0, 12);
  call(0x8006edec, 0x8006f128);
  EXPECT_EQ(r32(0x8010e3c0), 12u) << "above 255 is never written back";
}

TEST_F(MaxDetail, RandomRamMakesTheHooksStandBack) {
  start({}, false, true);
  std::mt19937 rng(95);
  uint8_t* ram = memory_get_ram_ptr();
  const uint32_t hooks[] = {0x80060f94, 0x8006f584, 0x8007166c, 0x80093520, 0x80093418, 0x80014a90,
                            0x80071704, 0x8006edec, 0x8006f160, 0x80091320, 0x8002dc00, 0x80015f60,
                            0x80096640, 0x8009375c, 0x8008b330, 0x80021ddc, 0x8003c4b4, 0x80020a98};
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    for (size_t i = 0; i < (2u << 20); i += 4) {
      const uint32_t w = rng();
      std::memcpy(ram + i, &w, 4);
    }
    for (uint32_t i = 0; i < 256; ++i) w32(0x1f800000 + 4 * i, rng());
    if (round % 2) put_race_handler();
    g_margin = int(rng() % 400) - 50;
    for (int n = 0; n < 200; ++n) {
      for (uint32_t& r : cpu.gpr) r = rng();
      if (n % 3 == 0) cpu.gpr[4] = 0x80000000u | (rng() & 0x1FFFFCu);
      enter(hooks[rng() % std::size(hooks)]);
    }
    vblanks(2);
  }
}

}  // namespace
