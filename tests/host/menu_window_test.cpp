// The in-game menu attached to a real OpenGL game window under Xvfb, with
// the host's own table: Escape opens it (the game is held, its pads read
// neutral), it draws through the renderer's composition, a volume change
// made in it is in effect at the next host frame, a change that needs a
// restart makes closing the menu relaunch (written to settings.toml first),
// and it detaches with the window. PSX_OVERLAY=0 keeps it away.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/user_settings.h"
#include "host/host_frame.h"
#include "host/host_menus.h"
#include "render/link/host_render_services.h"
#include "launcher/kxl_app.h"
#include "launcher/kxl_overlay.h"
#include "platform/plat_paths.h"
#include "render/gl/gl_renderer.h"
#include "runtime/input/pad_capture.h"
#include "tests/host/host_run.h"

namespace {

SDL_Event escape() {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  e.key.keysym.sym = SDLK_ESCAPE;
  return e;
}

class MenuWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(vantro_psx_menu_provider(), nullptr);  // links the launcher's provider in
    // A folder per case: ctest runs the cases side by side, and one case's
    // clean start would remove another's settings.toml under it.
    dir_ = host_test_scratch((std::string("menu_window_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()).c_str());
    setenv("KELVANE_CONFIG_DIR", (dir_ / "config").string().c_str(), 1);
    plat_paths_reset_for_tests();
    host_menus_bind(&cfg_, &ss_, true);
  }
  void TearDown() override {
    host_frame_close();
    host_menus_bind(nullptr, nullptr, false);
    unsetenv("KELVANE_CONFIG_DIR");
    unsetenv("PSX_OVERLAY");
    plat_paths_reset_for_tests();
  }
  void open_window() {
    HostFrameConfig c;
    c.hidden_window = true;
    c.opengl = true;
    char err[256] = "";
    ASSERT_EQ(host_frame_open(c, err, sizeof err), 0) << err;
    ASSERT_TRUE(g_gl_active) << "OpenGL did not start under Xvfb";
  }
  // One composed frame, as the renderer's composition draws the menu.
  void draw() {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sdl_window, &w, &h);
    host_menus_draw(w, h);
  }

  std::filesystem::path dir_;
  KelvaneV4::GameConfig cfg_;
  KelvaneV4::StartupSettings ss_;
};

TEST_F(MenuWindow, TheMenuHoldsTheGameAppliesLiveAndRelaunchesForTheRest) {
  open_window();
  ASSERT_TRUE(host_menus_attached());
  const SDL_Event esc = escape();
  EXPECT_EQ(psx_host_input_sink_dispatch(&esc), 1);
  EXPECT_TRUE(host_menus_open());
  EXPECT_TRUE(host_menus_pause_wanted()) << "the host frame holds the game";
  EXPECT_EQ(psx_host_ui_capture_active(), 1) << "the game's pads read neutral";
  for (int i = 0; i < 3; ++i) draw();
  kxl::App* app = kxl::overlay_app();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(app->menu_active);
  ASSERT_NE(app->settings, nullptr);

  // Live: heard at the next host frame.
  app->settings->volume = 35;
  draw();
  EXPECT_EQ(app->restart_bits, 0);
  EXPECT_EQ(host_menus_service(), HOST_MENU_EXIT_NONE);
  EXPECT_EQ(host_volume_get(), 35);
  // Smooth scaling too: the presentation filters the next present.
  const int smooth = app->settings->smooth_scaling;
  app->settings->smooth_scaling = !smooth;
  draw();
  EXPECT_EQ(app->restart_bits, 0);
  host_menus_service();
  EXPECT_EQ(g_video_aa != 0, !smooth);

  // Restart-only: the App marks it; closing asks first. "Later" closes and
  // the run goes on, the change kept for the next start.
  app->settings->internal_resolution = 960;
  draw();
  EXPECT_EQ(app->restart_bits, HOST_RESTART_VIDEO);
  EXPECT_TRUE(app->restart_needed(offsetof(VantroCSettings, internal_resolution), sizeof(int32_t)));
  EXPECT_FALSE(app->restart_needed(offsetof(VantroCSettings, volume), sizeof(int32_t))) << "the volume applied live";
  host_menus_service();
  EXPECT_FALSE(KelvaneV4::load_user_settings(dir_ / "config" / "settings.toml").internal_resolution_set)
      << "nothing is written while the menu is open";
  app->menu_active = false;  // Resume
  draw();
  EXPECT_TRUE(app->restart_prompt) << "closing asks before a restart";
  EXPECT_TRUE(host_menus_open());
  app->restart_prompt = false;
  app->restart_answer = kxl::RestartAnswer::Later;
  app->menu_active = false;
  draw();
  EXPECT_FALSE(host_menus_open());
  EXPECT_EQ(host_menus_service(), HOST_MENU_EXIT_NONE) << "Later: the game goes on";
  EXPECT_TRUE(KelvaneV4::load_user_settings(dir_ / "config" / "settings.toml").internal_resolution_set)
      << "kept for the next start";
  // Opened again with nothing changed, it closes without asking; a restart
  // change made now asks again, and "Restart now" relaunches.
  EXPECT_EQ(psx_host_input_sink_dispatch(&esc), 1);
  draw();
  app->menu_active = false;
  draw();
  EXPECT_FALSE(app->restart_prompt);
  EXPECT_FALSE(host_menus_open());
  EXPECT_EQ(psx_host_input_sink_dispatch(&esc), 1);
  draw();
  app->settings->internal_resolution = 1080;
  draw();
  app->menu_active = false;
  draw();
  ASSERT_TRUE(app->restart_prompt);
  testing::internal::CaptureStdout();
  app->restart_prompt = false;
  app->restart_answer = kxl::RestartAnswer::Now;
  app->menu_active = false;
  draw();
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("kxl: relaunching for restart-only changes"), std::string::npos) << said;
  EXPECT_FALSE(host_menus_open());
  EXPECT_FALSE(host_menus_pause_wanted());
  EXPECT_EQ(psx_host_ui_capture_active(), 0);
  EXPECT_EQ(host_menus_service(), HOST_MENU_EXIT_RELAUNCH);
  const KelvaneV4::UserSettings saved = KelvaneV4::load_user_settings(dir_ / "config" / "settings.toml");
  EXPECT_TRUE(saved.internal_resolution_set && saved.internal_resolution == 1080);
  EXPECT_TRUE(host_menus_take_relaunch());

  host_frame_close();
  EXPECT_FALSE(host_menus_attached());
  EXPECT_EQ(kxl::overlay_app(), nullptr);
  host_volume_set(100);
}

// The software presentation draws the same menu with SDL's 2D renderer: its
// panel fills the window, and a live change applies as on OpenGL.
TEST_F(MenuWindow, TheSoftwarePresentationDrawsTheMenuToo) {
  HostFrameConfig c;
  c.hidden_window = true;
  char err[256] = "";
  ASSERT_EQ(host_frame_open(c, err, sizeof err), 0) << err;
  ASSERT_FALSE(g_gl_active);
  ASSERT_TRUE(host_menus_attached());
  const SDL_Event esc = escape();
  EXPECT_EQ(psx_host_input_sink_dispatch(&esc), 1);
  ASSERT_TRUE(host_menus_open());
  SDL_Renderer* r = SDL_GetRenderer(sdl_window);
  ASSERT_NE(r, nullptr);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(r, &w, &h);
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int i = 0; i < 3; ++i) {
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    host_menus_draw(w, h);
  }
  ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), w * 4), 0) << SDL_GetError();
  // Over a black picture the menu's panel and rail cover most of it.
  size_t drawn = 0;
  for (uint32_t p : px) drawn += (p & 0xFFFFFFu) != 0;
  EXPECT_GT(drawn, px.size() / 2) << "the menu's panel";

  kxl::App* app = kxl::overlay_app();
  ASSERT_NE(app, nullptr);
  app->settings->volume = 20;
  host_menus_draw(w, h);
  host_menus_service();
  EXPECT_EQ(host_volume_get(), 20);
  const uint32_t* image = nullptr;
  int iw = 0, ih = 0;
  EXPECT_EQ(host_osd_volume_image(&image, &iw, &ih), 1) << "the volume indicator shows";
  host_frame_close();
  EXPECT_FALSE(host_menus_attached());
  host_volume_set(100);
}

TEST_F(MenuWindow, PsxOverlayZeroKeepsTheMenuAway) {
  setenv("PSX_OVERLAY", "0", 1);
  open_window();
  EXPECT_FALSE(host_menus_attached());
  const SDL_Event esc = escape();
  EXPECT_EQ(psx_host_input_sink_dispatch(&esc), 0) << "Escape stays the host's";
}

}  // namespace
