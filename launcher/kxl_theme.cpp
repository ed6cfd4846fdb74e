// The theme record and the UI style built from it. The colours are fixed
// but for the two accents, which are the title's; sizes are written at UI
// scale 1 and then scaled as a whole by the library.
#include "launcher/kxl_theme.h"

#include "launcher/kxl_title.h"

namespace kxl {
namespace {

Theme g_theme;

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }
ImVec4 rgb(const uint8_t c[3]) { return rgb(c[0], c[1], c[2]); }

void write_style(const Theme& t, float scale) {
  ImGuiStyle& s = ImGui::GetStyle();
  s = ImGuiStyle();  // the library's defaults, its dark colours included
  s.WindowPadding = ImVec2(24, 20);
  s.WindowRounding = 0;
  s.WindowBorderSize = 0;
  s.ChildRounding = t.radius;
  s.PopupRounding = t.radius;
  s.ChildBorderSize = 0;
  s.FramePadding = ImVec2(14, 10);
  s.FrameRounding = 8;
  s.FrameBorderSize = 0;
  s.ItemSpacing = ImVec2(12, 10);
  s.ScrollbarSize = 12;
  s.GrabRounding = 8;
  s.TabRounding = 8;

  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = t.text;
  c[ImGuiCol_TextDisabled] = t.text_dim;
  c[ImGuiCol_WindowBg] = t.bg;
  c[ImGuiCol_ChildBg] = t.surface;
  c[ImGuiCol_PopupBg] = t.surface_hi;
  c[ImGuiCol_Border] = t.line;
  c[ImGuiCol_FrameBg] = t.surface_hi;
  c[ImGuiCol_FrameBgHovered] = rgb(44, 48, 74);
  c[ImGuiCol_FrameBgActive] = rgb(54, 58, 90);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = t.line;
  c[ImGuiCol_CheckMark] = t.accent;
  c[ImGuiCol_SliderGrab] = t.accent;
  c[ImGuiCol_SliderGrabActive] = t.accent;
  c[ImGuiCol_Button] = t.surface_hi;
  c[ImGuiCol_ButtonHovered] = rgb(48, 52, 80);
  c[ImGuiCol_ButtonActive] = t.accent;
  c[ImGuiCol_Header] = rgb(40, 44, 70);
  c[ImGuiCol_HeaderHovered] = rgb(50, 54, 86);
  c[ImGuiCol_HeaderActive] = rgb(60, 64, 100);
  c[ImGuiCol_Separator] = t.line;
  c[ImGuiCol_TextSelectedBg] = ImVec4(t.accent.x, t.accent.y, t.accent.z, 0.35f);
  c[ImGuiCol_NavHighlight] = t.accent;  // this library's name for the navigation cursor
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.6f);

  s.ScaleAllSizes(scale);
}

}  // namespace

Theme* theme() { return &g_theme; }

void apply_theme(const TitleLayer& title, float scale) {
  Theme& t = g_theme;
  t.bg = rgb(11, 12, 20);
  t.surface = rgb(21, 23, 36);
  t.surface_hi = rgb(32, 35, 54);
  t.line = rgb(52, 56, 84);
  t.text = rgb(236, 238, 248);
  t.text_dim = rgb(150, 156, 186);
  t.accent = rgb(title.accent);
  t.accent2 = rgb(title.accent2);
  t.ok = rgb(76, 214, 140);
  t.warn = rgb(255, 196, 70);
  t.bad = rgb(255, 86, 96);
  // The launcher model calls this before any window exists; the style then
  // waits for the window's own call.
  if (ImGui::GetCurrentContext()) write_style(t, scale);
  t.row_height = 44 * scale;
  t.scale = scale;
}

}  // namespace kxl
