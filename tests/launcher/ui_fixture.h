// Shared by the launcher's UI tests: one full-screen launcher window per
// frame (as the frame draws its screens), with the item registry on, and
// looks at what a frame drew: a window by name, its vertices, the packed
// colours the theme's colours become.
#pragma once
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <vector>

#include "launcher/kxl_fonts.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_title.h"

namespace ui_test {

constexpr ImGuiWindowFlags kScreenFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoSavedSettings |
                                          ImGuiWindowFlags_NoBringToFrontOnFocus;

// Inside a UI frame: `draw` in a window covering the display.
template <class F>
void screen(F&& draw) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##screen", nullptr, kScreenFlags);
  draw();
  ImGui::End();
}

// Registry frame start, as the launcher's drivers do it before drawing.
inline void registry_frame() {
  kxl::script_frame_begin();
  kxl::script_items_enable(true);
}

// A window of the last frame whose name starts with `prefix` (child
// windows are named "<parent>/<child>_<id>"), or null.
inline ImGuiWindow* window_named(const char* prefix) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::strncmp(w->Name, prefix, std::strlen(prefix)) == 0 && w->Active) return w;
  return nullptr;
}

// The vertices a window drew (position, texture coordinate, colour).
inline std::vector<ImDrawVert> vertices(const ImGuiWindow* w) {
  std::vector<ImDrawVert> v;
  if (w) v.assign(w->DrawList->VtxBuffer.begin(), w->DrawList->VtxBuffer.end());
  return v;
}

inline bool same_vertices(const std::vector<ImDrawVert>& a, const std::vector<ImDrawVert>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

inline bool has_colour(const std::vector<ImDrawVert>& v, const ImVec4& colour) {
  const ImU32 want = ImGui::ColorConvertFloat4ToU32(colour);
  for (const ImDrawVert& x : v)
    if (x.col == want) return true;
  return false;
}

// A UI context with no window or renderer: the built-in font at the body
// size, the title's theme at scale 1, a 1280 x 800 display, and the mouse
// driven straight through the UI's input.
class BareUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    kxl::Theme& t = *kxl::theme();
    t.font_px = 18;
    t.body_font = kxl::font_add_default(t.font_px);
    t.heading_font = t.body_font;
    io.FontDefault = t.body_font;
    io.Fonts->Build();
    kxl::apply_theme(kxl::active_title(), 1.0f);
  }
  void TearDown() override {
    kxl::fonts_reset();
    ImGui::DestroyContext(ctx_);
    kxl::Theme& t = *kxl::theme();
    t.body_font = t.heading_font = nullptr;
  }

  // One frame: fonts asked for are baked first (as the window does), then
  // the registry frame and `draw` on the screen.
  template <class F>
  void frame(F&& draw) {
    kxl::fonts_bake_pending();
    registry_frame();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    screen(draw);
    ImGui::Render();
  }
  // A left click at `p` over the next two frames (press, release), drawing
  // `draw` in each.
  template <class F>
  void click(ImVec2 p, F&& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = p;
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
  }

  ImGuiContext* ctx_ = nullptr;
};

}  // namespace ui_test
