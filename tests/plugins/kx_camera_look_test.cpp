// The look-around camera through the real registry on real guest RAM: its
// options, the live test, the per-vblank easing from the stick, the rewrite
// at the view set-up and the restore, beside the race state's capture and
// stabiliser; and every kx hook on random RAM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mods/mod_plugin_registry.h"
#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_camera_look_plugin.h"
#include "plugins/kx/kx_race_state.h"
#include "tests/plugins/kx_race_scene.h"

using namespace kxtest;

namespace {

uint8_t g_sticks[4] = {0x80, 0x80, 0x80, 0x80};
bool g_sticks_ok = true;
int test_sticks(unsigned port, uint8_t* out) {
  std::memcpy(out, g_sticks, 4);
  return port == 0 && g_sticks_ok;
}

void right_stick(int x, int y) {
  g_sticks[2] = uint8_t(x);
  g_sticks[3] = uint8_t(y);
}

const CameraLookState& look() { return *kx_camera_look_main(); }

class LookAround : public RaceScene {
 protected:
  void SetUp() override {
    unsetenv("PSX_KX_CAMERA_STABLE");
    kx_race_state_reset_for_tests();
    kx_camera_look_set_sticks_for_tests(test_sticks);
    g_sticks_ok = true;
    right_stick(0x80, 0x80);
    start(true, false);
    put_race_handler();
  }
  void TearDown() override {
    kx_camera_look_set_sticks_for_tests(nullptr);
    RaceScene::TearDown();
  }
  void restart(std::map<std::string, std::string> options = {}) {
    start(true, false, std::move(options));
    put_race_handler();
  }
  void vblanks(int n) {
    for (int i = 0; i < n; ++i) mod_runtime_on_vblank();
  }
};

TEST_F(LookAround, ActivationReadsTheOptionsAndFallsBackToDefaults) {
  EXPECT_EQ(activation_log, "[kx-camera-lookaround] active: hooks=2 deadzone=18% sensitivity=100%\n");
  struct Case {
    const char *deadzone, *sensitivity;
    float dz, sens;
  } cases[] = {
      {"40", "50", 0.18f, 1.0f},    {"", "", 0.18f, 1.0f},       {"18x", "99999", 0.18f, 1.0f},
      {"25", "140", 0.25f, 1.40f},  {"10", "60", 0.10f, 0.60f},  {"35.5", "59.9", 0.18f, 1.0f},
      {" 20", "1e2", 0.18f, 1.0f},  {"12.5", "nan", 0.125f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.deadzone) + "/" + c.sensitivity);
    restart({{"deadzone", c.deadzone}, {"sensitivity", c.sensitivity}});
    EXPECT_FLOAT_EQ(kx_camera_look_deadzone(), c.dz);
    EXPECT_FLOAT_EQ(kx_camera_look_sensitivity(), c.sens);
  }
  restart({{"deadzone", "30"}});
  EXPECT_EQ(activation_log, "[kx-camera-lookaround] active: hooks=2 deadzone=30% sensitivity=100%\n");
  // A live change of one of its options is read again; others are not ours.
  KelvaneV4::mod_runtime_state().plan.selections["kx.enhancement.camera-lookaround"]
      .features["camera-lookaround"]
      .values["deadzone"] = "20";
  EXPECT_EQ(kx_camera_look_option_changed("deadzone", "20"), 1);
  EXPECT_FLOAT_EQ(kx_camera_look_deadzone(), 0.20f);
  EXPECT_EQ(kx_camera_look_option_changed("fov", "1"), 0);
  EXPECT_EQ(kx_camera_look_option_changed(nullptr, "1"), 0);
}

TEST_F(LookAround, TheLiveTestNeedsEveryRow) {
  EXPECT_EQ(kx_camera_look_live(), 1);
  struct Row {
    const char* name;
    void (*breaks)();
  } rows[] = {
      {"game mode 0", [] { w32(0x800ff860, 0); }},
      {"game mode 4", [] { w32(0x800ff860, 4); }},
      {"selector 5", [] { w16(0x800f4e1a, 5); }},
      {"index 90", [] { w16(0x800f3bd6, 90); }},
      {"table not aligned", [] { w32(0x8009ebcc + 8, 0x80090002); }},
      {"table outside RAM", [] { w32(0x8009ebcc + 8, 0x1f800000); }},
      {"another handler", [] { w32(0x80090000 + 20, 0x8005e118); }},
      {"overlay not loaded", [] { w32(0x801172a0, 0); }},
      {"flag byte set", [] { w32(0x800f4e18, 0x00020001); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    put_race_handler();
    ASSERT_EQ(kx_camera_look_live(), 1);
    r.breaks();
    EXPECT_EQ(kx_camera_look_live(), 0);
  }
  put_race_handler(0x80114a38);
  EXPECT_EQ(kx_camera_look_live(), 1);
  w32(0x80114a38, 0);
  EXPECT_EQ(kx_camera_look_live(), 0);
}

TEST_F(LookAround, StickDownTurnsTowardsStraightBackWithoutFlipping) {
  for (int x : {0x80, 0x80 - 6}) {  // x within 5 % of y counts as straight back
    SCOPED_TRACE(x);
    restart();
    right_stick(x, 0xFF);
    vblanks(1);
    EXPECT_FLOAT_EQ(look().yaw, 0.4073869f);
    float last = look().yaw;
    for (int i = 0; i < 200; ++i) {
      vblanks(1);
      EXPECT_GE(look().yaw, last);
      last = look().yaw;
    }
    EXPECT_NEAR(look().yaw, M_PI, 1e-4);
    EXPECT_FLOAT_EQ(look().pitch, 0);
  }
  // Further left than 5 %: the other way round.
  restart();
  right_stick(0x80 - 20, 0xFF);
  vblanks(1);
  EXPECT_LT(look().yaw, 0);
  for (int i = 0; i < 200; ++i) vblanks(1);
  EXPECT_LT(look().yaw, -2.9);
  // Up: looks down by 12 degrees at full stick, no turn.
  restart();
  right_stick(0x80, 0);
  vblanks(300);
  EXPECT_FLOAT_EQ(look().yaw, 0);
  EXPECT_NEAR(look().pitch, 0.20943952, 1e-5);
}

TEST_F(LookAround, InsideTheDeadZoneTheViewEasesBackAndSnaps) {
  right_stick(0xFF, 0x80);  // full right: a quarter turn
  vblanks(120);
  EXPECT_NEAR(look().yaw, M_PI / 2, 1e-3);
  right_stick(0x80 + 22, 0x80 - 5);  // 17 % of travel: inside the 18 % zone
  float last = look().yaw;
  int frames = 0;
  while (look().yaw != 0.0f && frames < 1000) {
    vblanks(1);
    ++frames;
    EXPECT_LE(look().yaw, last);
    last = look().yaw;
  }
  EXPECT_EQ(look().yaw, 0.0f);
  EXPECT_LT(frames, 200);
  // An unreadable stick (netplay) counts as centred; a race that stops
  // clears the offsets outright.
  right_stick(0xFF, 0x80);
  vblanks(30);
  g_sticks_ok = false;
  vblanks(200);
  EXPECT_EQ(look().yaw, 0.0f);
  g_sticks_ok = true;
  vblanks(30);
  ASSERT_GT(look().yaw, 0.5f);
  w32(0x800ff860, 0);
  vblanks(1);
  EXPECT_EQ(look().yaw, 0.0f);
}

// The camera words the game wrote, and a view set-up with the look state
// reached after `frames` vblanks of full right stick.
struct Rewrite {
  int32_t eye[3];
  uint32_t pitch, yaw;
};

TEST_F(LookAround, AChaseCameraOrbitsTheCarANearerOneOnlyTurns) {
  put_car(0, {1000, -200, 3000, 0, 0, 1});
  right_stick(0xFF, 0x80);
  vblanks(10);
  const double yaw = look().yaw;
  ASSERT_GT(yaw, 0.5);
  struct Case {
    int32_t dz;
    bool orbits;
  } cases[] = {{-409, false}, {-410, true}, {-2000, true}, {-100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dz);
    put_camera(1000, -200, 3000 + c.dz, 30, 100);
    enter(KX_VIEW_BUILD);
    ASSERT_EQ(look().applied, 1);
    const int32_t x = int32_t(r32(0x1f800008)), z = int32_t(r32(0x1f800010));
    if (c.orbits) {
      EXPECT_EQ(x, std::lround(std::sin(yaw) * c.dz + 1000));
      EXPECT_EQ(z, std::lround(3000 + std::cos(yaw) * c.dz));
    } else {
      EXPECT_EQ(x, 1000);
      EXPECT_EQ(z, 3000 + c.dz);
    }
    EXPECT_EQ(int32_t(r32(0x1f80000c)), -200);
    EXPECT_EQ(r32(0x1f80001c), uint32_t((100 + std::lround(yaw * 651.8986)) & 0xFFF));
    EXPECT_EQ(r32(0x1f800018), 30u);  // no pitch offset
    enter(KX_CAMERA_RESTORE);
    EXPECT_EQ(look().applied, 0);
    EXPECT_EQ(r32(0x1f800010), uint32_t(3000 + c.dz));
    EXPECT_EQ(r32(0x1f80001c), 100u);
  }
  // Angles with whole turns counted keep the count.
  put_camera(1000, -200, 2000, 3 * 4096 + 4000, 2 * 4096 + 100);
  enter(KX_VIEW_BUILD);
  const int32_t turn = int32_t(std::lround(yaw * 651.8986));
  EXPECT_EQ(r32(0x1f80001c), uint32_t(2 * 4096 + 100 + turn));
  enter(KX_CAMERA_RESTORE);
  right_stick(0x80, 0x80 - 127);  // up: pitch only, across the 12-bit wrap
  vblanks(300);
  put_camera(1000, -200, 2000, 3 * 4096 + 4000, 2 * 4096 + 100);
  enter(KX_VIEW_BUILD);
  const int32_t p = int32_t(std::lround(double(look().pitch) * 651.8986));
  EXPECT_EQ(r32(0x1f800018), uint32_t(3 * 4096 + 4000 + p));
  EXPECT_EQ(r32(0x1f80001c), 2u * 4096 + 100);
}

TEST_F(LookAround, AWordTheGameChangedStaysOnRestore) {
  put_car(0, {0, 0, 0, 0, 0, 1});
  right_stick(0xFF, 0);
  vblanks(20);
  put_camera(0, -50, -2000, 10, 20);
  enter(KX_VIEW_BUILD);
  ASSERT_EQ(look().applied, 1);
  w32(0x1f80001c, 777);  // the game set its yaw meanwhile
  enter(KX_CAMERA_RESTORE);
  EXPECT_EQ(r32(0x1f80001c), 777u);
  EXPECT_EQ(r32(0x1f800008), 0u);
  EXPECT_EQ(int32_t(r32(0x1f800010)), -2000);
  EXPECT_EQ(r32(0x1f800018), 10u);
  // A second set-up without a restore between puts the game's values back
  // before rewriting them.
  put_camera(0, -50, -2000, 10, 20);
  enter(KX_VIEW_BUILD);
  const uint32_t written = r32(0x1f80001c);
  enter(KX_VIEW_BUILD);
  EXPECT_EQ(r32(0x1f80001c), written);
  enter(KX_CAMERA_RESTORE);
  EXPECT_EQ(r32(0x1f80001c), 20u);
  // No race: nothing is written at all.
  w32(0x800ff860, 0);
  enter(KX_VIEW_BUILD);
  EXPECT_EQ(look().applied, 0);
  EXPECT_EQ(r32(0x1f80001c), 20u);
}

TEST_F(LookAround, WithTheRaceStateTheCaptureSeesTheDrawnCameraAndRestoreIsTheGames) {
  start(true, true);
  put_race_handler();
  put_car(0, {0, 0, 0, 0, 0, 1});
  w16(0x800ac794, 0x180);
  w16(0x800ac754, 1);
  w32(0x800ac064, 1);
  put_camera(0, -300, -1500, 40, 0);
  enter(KX_VIEW_BUILD);  // the stabiliser's slot starts here
  right_stick(0xFF, 0x80);
  vblanks(30);
  // The game's camera moves by 3 (the stabiliser would hold it at 0).
  w32(0x800ac064, 2);
  put_camera(3, -300, -1500, 40, 0);
  enter(KX_VIEW_BUILD);
  ASSERT_EQ(look().applied, 1);
  KXRaceState s{};
  ASSERT_EQ(kx_race_state_read(&s), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.views[0].eye[i], int32_t(look().written[i])) << i;
  EXPECT_EQ(uint32_t(s.views[0].yaw), look().written[4]);
  EXPECT_NE(s.views[0].eye[0], 3);
  enter(KX_CAMERA_RESTORE);
  EXPECT_EQ(r32(0x1f800008), 3u);
  EXPECT_EQ(int32_t(r32(0x1f800010)), -1500);
  EXPECT_EQ(r32(0x1f80001c), 0u);
  // Both hooks at the view set-up are counted once per set-up.
  const char* names[64];
  uint64_t counts[64], last[64], overflow = 0;
  const int n = psx_mod_counters_snapshot(names, counts, last, 64, &overflow);
  uint64_t views = 0;
  for (int i = 0; i < n; ++i)
    if (std::string(names[i]) == "kx.race.view") views = counts[i];
  EXPECT_GE(views, 2u);
}

TEST_F(LookAround, DrawContextCopiesStartFromTheMainState) {
  right_stick(0xFF, 0x80);
  vblanks(10);
  CameraLookState* copy = kx_camera_draw_capture();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->yaw, look().yaw);
  EXPECT_EQ(copy->active, 1);
  EXPECT_EQ(copy->ctx, nullptr);
  EXPECT_EQ(kx_camera_draw_entry(nullptr, &cpu, KX_VIEW_BUILD), 0);
  EXPECT_EQ(kx_camera_draw_entry(copy, nullptr, KX_VIEW_BUILD), 0);
  EXPECT_EQ(kx_camera_draw_entry(copy, &cpu, KX_VIEW_BUILD), 0);  // the machine's own CPU has no context
  kx_camera_draw_destroy(copy);
  kx_camera_draw_destroy(nullptr);
}

TEST(KxPlugins, EveryKxIdIsRegisteredBeforeMain) {
  for (const char* id : {"kx.camera-lookaround", "kx.car-effects"}) EXPECT_TRUE(KelvaneV4::mod_plugin_registered(id));
  EXPECT_EQ(kx_camera_look_hooks_registered(), 2);
  EXPECT_EQ(KelvaneV4::mod_function_entry_hooks("kx.camera-lookaround").size(), 2u);
  EXPECT_EQ(KelvaneV4::mod_function_entry_hooks("kx.car-effects").size(), 1u);
  char reply[64];
  EXPECT_EQ(psx_mod_run_command("kx.camera", "off", reply, sizeof reply), 1);
  EXPECT_STREQ(reply, "game camera");
}

// Random RAM: the plugins stand back (look-around never finds its race) and
// write nothing but the scratchpad camera words, whatever they read.
TEST_F(LookAround, RandomRamMakesThePluginsStandBack) {
  start(true, true);
  std::mt19937 rng(94);
  uint8_t* ram = memory_get_ram_ptr();
  const size_t ram_size = 2u << 20;
  std::vector<uint8_t> before(ram_size);
  std::vector<uint32_t> pad_before(256);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    for (size_t i = 0; i < ram_size; i += 4) {
      const uint32_t w = rng();
      std::memcpy(ram + i, &w, 4);
    }
    for (uint32_t i = 0; i < 256; ++i) w32(0x1f800000 + 4 * i, rng());
    if (round % 3 == 0) put_race_handler();  // sometimes a race runs over the noise
    if (round % 4 == 1) camera_command("orbit 1", nullptr, 0);
    if (round % 4 == 3) camera_command("off", nullptr, 0);
    right_stick(int(rng() & 0xFF), int(rng() & 0xFF));
    std::memcpy(before.data(), ram, ram_size);
    for (uint32_t i = 0; i < 256; ++i) pad_before[i] = r32(0x1f800000 + 4 * i);
    cpu.cop2c[26] = rng();
    vblanks(3);
    enter(KX_VIEW_BUILD);
    enter(KX_CAMERA_RESTORE);
    EXPECT_EQ(std::memcmp(before.data(), ram, ram_size), 0);
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t a = 0x1f800000 + 4 * i;
      const bool camera = (a >= 0x1f800008 && a <= 0x1f800010) || (a >= 0x1f800018 && a <= 0x1f800020);
      if (!camera) {
        EXPECT_EQ(r32(a), pad_before[i]) << std::hex << a;
      }
    }
    KXRaceState s{};
    EXPECT_EQ(kx_race_state_read(&s), 1);
    EXPECT_GE(s.car_count, 1);
    EXPECT_LE(s.car_count, 8);
    float x, y;
    kx_race_project(&s, 0, float(int32_t(rng())), float(int32_t(rng())), float(int32_t(rng())), &x, &y, nullptr);
  }
  camera_command("off", nullptr, 0);
}

}  // namespace
