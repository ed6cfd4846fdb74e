// An ImGui context of a test's (or a bench's) own for layouts drawn without
// a GL backend: display size set, one frame a 60th, the font atlas built so
// NewFrame and text measuring work.
#pragma once
#include <imgui.h>

inline ImGuiContext* kx_test_imgui_context(float width, float height) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 60;
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  return ctx;
}
