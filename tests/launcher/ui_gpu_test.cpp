// The UI's SDL backend on SDL's software renderer (the software
// presentation where no OpenGL is to be had), drawing into a surface: a
// divider and a filled box at the fractional places a UI scale below 1
// gives them come out as GL draws them, one unbroken row and straight
// edges, rather than in two halves a row apart.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <imgui.h>

#include <cstdint>
#include <set>
#include <string>

#include "launcher/kxl_ui_gpu.h"

namespace {

constexpr int kW = 160, kH = 40;

class UiGpuSdl : public ::testing::Test {
 protected:
  void SetUp() override {
    surface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kW, kH);
    io.DeltaTime = 1.0f / 60;
    io.Fonts->AddFontDefault();
    kxl::ui_gpu_use(&kxl::kUiGpuSdl);
    ASSERT_TRUE(kxl::ui_gpu().init(renderer));
  }
  void TearDown() override {
    kxl::ui_gpu().shutdown();
    kxl::ui_gpu_use(nullptr);
    ImGui::DestroyContext();
    if (renderer) SDL_DestroyRenderer(renderer);
    if (surface) SDL_FreeSurface(surface);
  }
  // One frame of what `draw` puts on the foreground, over black.
  template <typename F>
  void frame(F draw) {
    kxl::ui_gpu().new_frame();
    ImGui::NewFrame();
    draw(ImGui::GetForegroundDrawList());
    ImGui::Render();
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    kxl::ui_gpu().render(ImGui::GetDrawData(), kW, kH);
    SDL_RenderPresent(renderer);
  }
  // The rows lit in column x.
  std::set<int> rows_lit(int x) const {
    std::set<int> rows;
    for (int y = 0; y < kH; ++y) {
      const uint32_t p = static_cast<const uint32_t*>(surface->pixels)[size_t(y) * (surface->pitch / 4) + x];
      if ((p & 0xff) > 0x80) rows.insert(y);
    }
    return rows;
  }

  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
};

TEST_F(UiGpuSdl, DividersAndBoxesAtFractionalPlacesKeepStraightEdges) {
  const struct {
    const char* what;
    float y0, y1;  // y1 < 0: a one-pixel divider at y0
    size_t rows;
  } cases[] = {
      {"divider on a row", 9.0f, -1, 1},     {"divider a third down", 9.33f, -1, 1},
      {"divider half down", 9.5f, -1, 1},    {"divider two thirds down", 9.67f, -1, 1},
      {"box a third down", 12.33f, 20.33f, 8}, {"box two thirds down", 12.67f, 20.67f, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    frame([&](ImDrawList* dl) {
      if (c.y1 < 0)
        dl->AddLine(ImVec2(3.4f, c.y0), ImVec2(150.6f, c.y0), IM_COL32_WHITE, 1.0f);
      else
        dl->AddRectFilled(ImVec2(3.4f, c.y0), ImVec2(150.6f, c.y1), IM_COL32_WHITE);
    });
    // The left and the right half of the span light the same rows.
    const std::set<int> left = rows_lit(20), right = rows_lit(130);
    EXPECT_EQ(left.size(), c.rows);
    EXPECT_EQ(left, right);
    for (int x = 6; x < 148; ++x) ASSERT_EQ(rows_lit(x), left) << "at x " << x;
  }
}

}  // namespace
