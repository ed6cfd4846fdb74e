// The host's control of dynamic resolution on a live OpenGL renderer (SDL's
// offscreen driver) with a scripted clock: the set-up line for a floor of
// 720 lines under an 8x ceiling, the holds the tick decides (boot, game
// entry, a savestate load pending on the game's first tick, a window
// resize), the trace's step and decision rows, and the status members.
// The scripted host is busy for the whole of every interval. The in-game
// menu's switch takes effect at once, without a restart.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "config/config_types.h"
#include "config/user_settings.h"
#include "diag/fntrace.h"
#include "host/host_dynres.h"
#include "host/host_menus.h"
#include "host/host_renderer.h"
#include "render/link/host_render_services.h"
#include "platform/plat_paths.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

// The netplay session is not part of this test: its resimulation flag is.
namespace {
int g_resim = 0;
}  // namespace
int psx_netplay_is_resimulating() { return g_resim; }

namespace {

namespace fs = std::filesystem;

double t_now = 100.0;
double scripted() { return t_now; }

std::string status() {
  char buf[2048];
  psx_dynres_status_json(buf, sizeof buf);
  return buf;
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class HostDynresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    KelvaneV4::RuntimeConfig rc;
    g_video_scale = 8;
    HostRendererSettings s = host_renderer_settings(rc);
    s.dynres = 1;
    window_ = host_renderer_open_gl(s, "dynres host test", 64, 48, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr);
    sdl_window = window_;
    gr_set_backend(GR_BACKEND_OPENGL);
    gpu_init();
    gpu_write_gp1(0x05000000);  // display at (0, 0)
    gpu_write_gp1(0x03000000);  // display on
    g_video_dynres = 1;
    g_video_dynres_env = -1;
    g_video_dynres_min = 720;
    g_video_dynres_min_env = 0;
    g_video_ref_lines = 240;
    // Each test in a process of its own, side by side: a trace of its own.
    trace_ = fs::path(KELVANE_TEST_HOME) /
             (std::string("dynres_trace_") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv");
    setenv("PSX_DYNRES_TRACE", trace_.c_str(), 1);
    dynres_set_clock(scripted);
    fntrace_restore_game_started(0);
  }
  void TearDown() override {
    unsetenv("PSX_DYNRES_TRACE");
    dynres_set_clock(nullptr);
    sdl_window = nullptr;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    host_renderer_close_gl();
    if (window_) SDL_DestroyWindow(window_);
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      t_now += 1.0 / 60.0;
      dynres_tick();
    }
  }
  std::string Trace() {
    std::ifstream in(trace_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  SDL_Window* window_ = nullptr;
  fs::path trace_;
};

TEST_F(HostDynresTest, SetUpHoldsAndTrace) {
  testing::internal::CaptureStdout();
  dynres_setup();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has(out, "kelvane: dynamic resolution on: 3x..8x (720..1920 lines)\n")) << out;
  int active = 0, scale = 0, floor = 0, ceiling = 0;
  psx_dynres_summary(&active, &scale, &floor, &ceiling);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(scale, 8);
  EXPECT_EQ(floor, 3);
  EXPECT_EQ(ceiling, 8);

  Tick(2);  // the baseline, then a tick before the game started
  EXPECT_TRUE(has(status(), "\"hold\":\"boot\"")) << status();
  // The game's first tick with a savestate load pending: the load's reason,
  // the game entry's longer hold.
  fntrace_restore_game_started(1);
  dynres_arm_savestate_hold(2.0);
  Tick();
  std::string st = status();
  EXPECT_TRUE(has(st, "\"hold\":\"savestate load\"")) << st;
  EXPECT_TRUE(has(st, "\"hold_s\":4.9") || has(st, "\"hold_s\":5.0")) << st;
  // The first size measurement was no resize; a new size is.
  Tick(400);
  EXPECT_TRUE(has(status(), "\"hold\":\"\"")) << status();
  // A netplay resimulation holds for a second.
  g_resim = 1;
  Tick();
  g_resim = 0;
  st = status();
  EXPECT_TRUE(has(st, "\"hold\":\"resim\"")) << st;
  Tick(70);
  EXPECT_TRUE(has(status(), "\"hold\":\"\"")) << status();
  SDL_SetWindowSize(window_, 128, 96);
  Tick();
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  if (w == 128) {
    EXPECT_TRUE(has(status(), "\"hold\":\"window resize\"")) << status();
  }

  // The scripted host is busy for its whole interval: the controller
  // stepped down, a decision row when its window closed and a step row at
  // the tick after the step.
  std::string trace = Trace();
  EXPECT_EQ(trace.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u) << trace;
  EXPECT_TRUE(has(trace, ",1.000,0,60.00,busy for two windows\n")) << trace;
  EXPECT_TRUE(has(trace, ",6,,,,step 8->6 ")) << trace;
  // A forced step too.
  EXPECT_EQ(psx_dynres_force(4), 4);
  Tick();
  trace = Trace();
  EXPECT_TRUE(has(trace, ",4,,,,step ") && has(trace, "->4 ")) << trace;
  st = status();
  EXPECT_TRUE(has(st, "\"level\":4,\"internal_lines\":960,\"forced\":4")) << st;
  EXPECT_TRUE(has(st, "\"up_blocked\":{")) << st;
  EXPECT_EQ(psx_dynres_force(0), 4);
}

TEST_F(HostDynresTest, FloorAtTheCeilingIsInert) {
  g_video_dynres_min = 1920;
  testing::internal::CaptureStdout();
  dynres_setup();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has(out, "kelvane: dynamic resolution inert (floor = ceiling): 8x..8x (1920..1920 lines)\n")) << out;
  EXPECT_EQ(psx_dynres_force(2), -1);
  Tick(30);
  EXPECT_EQ(Trace(), "t_s,level,load,late,vblank_hz,decision\n");
}

// A level forced from the environment is held within the floor and the
// ceiling (720 lines: 3x..8x), and the renderer steps to it at set-up.
TEST_F(HostDynresTest, ForcedLevelsFromTheEnvironmentClamp) {
  const struct {
    const char* value;
    int level;
  } cases[] = {{"1000", 8}, {"2", 3}, {"5", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("PSX_DYNRES_FORCE", c.value, 1);
    testing::internal::CaptureStdout();
    dynres_setup();
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_DYNRES_FORCE");
    EXPECT_FALSE(has(out, "PSX_DYNRES_FORCE")) << out;
    int scale = 0;
    psx_dynres_summary(nullptr, &scale, nullptr, nullptr);
    EXPECT_EQ(scale, c.level);
    EXPECT_TRUE(has(status(), "\"forced\":" + std::to_string(c.level) + ",")) << status();
  }
}

// A clock that jumps to infinity (a broken performance counter) is a gap
// in the measurements: nothing steps, and the status keeps to numbers JSON
// can carry.
TEST_F(HostDynresTest, ClockJumpToInfinityIsAGap) {
  testing::internal::CaptureStdout();
  dynres_setup();
  testing::internal::GetCapturedStdout();
  fntrace_restore_game_started(1);
  Tick(3);
  t_now = std::numeric_limits<double>::infinity();
  dynres_tick();
  const std::string st = status();
  t_now = 100.0;
  EXPECT_FALSE(has(st, "inf") || has(st, "nan")) << st;
  EXPECT_TRUE(has(st, "\"last_reason\":\"gap\"")) << st;
  EXPECT_TRUE(has(st, "\"level\":8,")) << st;
}

// The menu's switch and floor apply at the next host frame: off, the
// controller stops and the renderer returns to its full scale; on again,
// the controller runs from the new floor. Neither asks for a restart.
TEST_F(HostDynresTest, MenuSwitchAppliesLive) {
  const fs::path dir = fs::path(KELVANE_TEST_HOME) / "dynres_menu_config";
  fs::remove_all(dir);
  setenv("KELVANE_CONFIG_DIR", dir.c_str(), 1);
  plat_paths_reset_for_tests();
  KelvaneV4::GameConfig game;
  KelvaneV4::StartupSettings ss;
  ss.runtime.supersampling = 8;
  ss.runtime.dynamic_resolution = true;
  ss.runtime.dynamic_resolution_min = 720;
  ss.effective.dynamic_resolution_set = ss.stored.dynamic_resolution_set = true;
  ss.effective.dynamic_resolution = ss.stored.dynamic_resolution = true;
  ss.effective.dynamic_resolution_min_set = true;
  ss.effective.dynamic_resolution_min = 720;
  host_menus_bind(&game, &ss, false);
  testing::internal::CaptureStdout();
  dynres_setup();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(psx_dynres_force(4), 4);

  VantroCSettings rec{};
  ASSERT_EQ(g_menu_host.launcher_settings_get(&rec), 1);
  ASSERT_EQ(rec.dynres, 1);
  rec.dynres = 0;
  EXPECT_EQ(g_menu_host.launcher_settings_apply(&rec), 0) << "no restart";
  testing::internal::CaptureStderr();
  host_menus_service();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(said, "kelvane: in-game menu: dynamic resolution off")) << said;
  int active = -1;
  psx_dynres_summary(&active, nullptr, nullptr, nullptr);
  EXPECT_EQ(active, 0);
  PsxGlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  EXPECT_EQ(st.pending, 8) << "back to the full scale at the next presentation";
  EXPECT_EQ(psx_dynres_force(2), -1);
  EXPECT_FALSE(ss.runtime.dynamic_resolution);

  rec.dynres = 1;
  rec.dynres_min = 1440;
  EXPECT_EQ(g_menu_host.launcher_settings_apply(&rec), 0) << "no restart";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  host_menus_service();
  const std::string out = testing::internal::GetCapturedStdout();
  said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(out, "kelvane: dynamic resolution on: 6x..8x (1440..1920 lines)\n")) << out;
  EXPECT_TRUE(has(said, "kelvane: in-game menu: dynamic resolution on")) << said;
  int floor = 0;
  psx_dynres_summary(&active, nullptr, &floor, nullptr);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(floor, 6);
  const KelvaneV4::UserSettings saved = KelvaneV4::load_user_settings(dir / "settings.toml");
  EXPECT_TRUE(saved.dynamic_resolution_set && saved.dynamic_resolution);
  EXPECT_EQ(saved.dynamic_resolution_min, 1440);

  host_menus_bind(nullptr, nullptr, false);
  unsetenv("KELVANE_CONFIG_DIR");
  plat_paths_reset_for_tests();
}

}  // namespace

namespace {

// The status's "up_blocked" object: levels with time left in order, and no
// entry taken once the text is past 231 characters (an entry that starts at
// exactly 231 still goes in).
TEST(HostDynresStatus, UpBlockedListsBlockedLevelsUpToItsCap) {
  struct Case {
    const char* name;
    int floor, ceiling;
    double left[33];
    size_t want_len;
    const char* want_tail;  // the text's end ("" : the whole text is empty)
  };
  Case cases[] = {
      {"none blocked", 1, 32, {}, 0, ""},
      {"gaps, bounds", 2, 8, {}, 16, "\"3\":2.5,\"6\":10.0"},
      {"past the cap", 1, 32, {}, 232, ",\"22\":160.0"},
      {"at the cap", 1, 32, {}, 242, ",\"23\":160.0"},
      {"no JSON for infinity", 1, 4, {}, 8, "\"2\":null"},
  };
  cases[1].left[1] = 4.0;  // below the floor
  cases[1].left[3] = 2.5;
  cases[1].left[6] = 10.0;
  cases[1].left[9] = 4.0;  // above the ceiling
  for (int l = 1; l <= 32; ++l) cases[2].left[l] = cases[3].left[l] = 160.0;
  cases[3].left[1] = 60.0;  // one character shorter: 231 after level 22
  cases[4].left[2] = std::numeric_limits<double>::infinity();
  cases[4].left[3] = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char text[256];
    std::memset(text, 'x', sizeof text);
    dynres_up_blocked_text(text, c.floor, c.ceiling, c.left);
    const std::string t = text;
    EXPECT_EQ(t.size(), c.want_len) << t;
    const std::string tail = c.want_tail;
    EXPECT_EQ(t.compare(t.size() - std::min(t.size(), tail.size()), std::string::npos, tail), 0) << t;
  }
}

}  // namespace
