// The HUD draw callback with a real OpenGL context (SDL's offscreen driver
// on llvmpipe unless SDL_VIDEODRIVER says otherwise): it draws its panels
// into the framebuffer, reports them, puts the caller's ImGui context back,
// and the car effects' brightness probe follows the picture through its
// pixel-pack buffers.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/kx/kx_car_effects.h"
#include "plugins/kx/kx_race_hud.h"
#include "plugins/kx/kx_race_hud_draw.h"
#include "plugins/kx/kx_race_state.h"
#include "tests/plugins/kx_race_scene.h"

using namespace kxtest;

namespace {

constexpr int kW = 640, kH = 360;

// One window and context for the process: the HUD's ImGui backend and the
// effects' textures are made once per process, in the first context.
SDL_Window* s_window = nullptr;
SDL_GLContext s_gl = nullptr;
std::string s_why;

bool open_gl() {
  if (s_gl) return true;
  if (!s_why.empty()) return false;
  setenv("SDL_VIDEODRIVER", std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "offscreen", 1);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    s_why = SDL_GetError();
    return false;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  s_window = SDL_CreateWindow("kx hud", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (s_window) s_gl = SDL_GL_CreateContext(s_window);
  if (!s_gl) s_why = SDL_GetError();
  return s_gl != nullptr;
}

class RaceHudGl : public RaceScene {
 protected:
  void (*clear_colour)(float, float, float, float) = nullptr;
  void (*clear)(unsigned) = nullptr;
  void (*viewport)(int, int, int, int) = nullptr;
  void (*read_pixels)(int, int, int, int, unsigned, unsigned, void*) = nullptr;

  void SetUp() override {
    if (!open_gl()) GTEST_SKIP() << "no OpenGL context: " << s_why;
    SDL_GL_MakeCurrent(s_window, s_gl);
    clear_colour = reinterpret_cast<decltype(clear_colour)>(SDL_GL_GetProcAddress("glClearColor"));
    clear = reinterpret_cast<decltype(clear)>(SDL_GL_GetProcAddress("glClear"));
    viewport = reinterpret_cast<decltype(viewport)>(SDL_GL_GetProcAddress("glViewport"));
    read_pixels = reinterpret_cast<decltype(read_pixels)>(SDL_GL_GetProcAddress("glReadPixels"));
    ASSERT_TRUE(clear_colour && clear && viewport && read_pixels);
    viewport(0, 0, kW, kH);

    kx_race_state_reset_for_tests();
    kx_race_hud_reset_for_tests();
    kx_car_effects_reset_for_tests();
    start(false, true, {}, true);
    w16(0x800ac794, 0x180);
    w16(0x800ac754, 2);
    put_race_handler(0x80114a38);
    w32(0x800f3be0, 3);
    w16(0x800ac35a, 1);
    put_car(0, {0, 0, 0, 0, 800, 3});
    put_car(1, {300, 0, 2000, 0, 700, 2});
    put_camera(0, -250, -875, 100, 0);
  }
  void TearDown() override {
    kx_race_hud_reset_for_tests();
    kx_car_effects_reset_for_tests();
    RaceScene::TearDown();
  }
  // The picture as RGBA rows, bottom row first.
  std::vector<uint8_t> pixels() {
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    read_pixels(0, 0, kW, kH, 0x1908 /* RGBA */, 0x1401 /* UNSIGNED_BYTE */, px.data());
    return px;
  }
  // One game frame: the view set-up publishes the race.
  void game_frame(uint32_t f) {
    w32(0x800ac064, f);
    w32(0x800a6548, 2 * f);
    enter(KX_VIEW_BUILD);
  }
};

TEST_F(RaceHudGl, TheCallbackDrawsItsPanelsAndGivesTheContextBack) {
  ImGuiContext* mine = ImGui::CreateContext();
  ImGui::SetCurrentContext(mine);
  game_frame(1);
  game_frame(2);
  clear_colour(0, 0, 0, 1);
  clear(0x4000 /* COLOR_BUFFER_BIT */);
  hud_draw(kW, kH, nullptr);
  EXPECT_EQ(ImGui::GetCurrentContext(), mine);
  EXPECT_EQ(kx_race_hud_panels_shown(), 1);
  // The lap panel (design 28..288 x 24..150, half size here) holds white
  // text; the middle of the screen stays black.
  const std::vector<uint8_t> px = pixels();
  auto at = [&](int x, int y) { return &px[(size_t(kH - 1 - y) * kW + size_t(x)) * 4]; };
  int bright = 0, middle = 0;
  for (int y = 12; y < 75; ++y)
    for (int x = 14; x < 144; ++x) bright += at(x, y)[0] > 200 && at(x, y)[1] > 200;
  for (int y = 150; y < 200; ++y)
    for (int x = 250; x < 390; ++x) middle += at(x, y)[0] | at(x, y)[1] | at(x, y)[2];
  EXPECT_GT(bright, 50);
  EXPECT_EQ(middle, 0);
  ImGui::DestroyContext(mine);
}

TEST_F(RaceHudGl, TheBrightnessProbeFollowsThePictureAFrameLate) {
  game_frame(1);
  game_frame(2);
  EXPECT_FLOAT_EQ(kx_car_effects_brightness(), 0.8f);
  for (int i = 0; i < 2; ++i) {
    clear_colour(1, 1, 1, 1);
    clear(0x4000);
    hud_draw(kW, kH, nullptr);
  }
  // The second frame maps the first one's rows: white gives 1, a tenth of
  // the way from 0.8.
  EXPECT_NEAR(kx_car_effects_brightness(), 0.82f, 1e-4f);
  for (int i = 0; i < 30; ++i) {
    clear_colour(0, 0, 0, 1);
    clear(0x4000);
    hud_draw(kW, kH, nullptr);
  }
  EXPECT_LT(kx_car_effects_brightness(), 0.35f);  // black gives 0.25
  EXPECT_GT(kx_car_effects_brightness(), 0.25f);
}

}  // namespace
