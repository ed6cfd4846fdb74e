// Fuzz target: any bytes load as a UI automation script and run, a step per
// frame with a frame drawn in between, without crashing or running away:
// every kept line is trimmed, no comment and at most 4096 bytes; every step
// returns; the failure count only grows. No SDL video runs, so what the
// commands inject goes nowhere.
#include <fcntl.h>
#include <imgui.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "launcher/kxl_app.h"
#include "launcher/kxl_platform.h"
#include "launcher/kxl_script.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = std::string(KELVANE_TEST_HOME) + "/fuzz_script.kxl";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  kxl::Script script;
  // The echo of every line would fill the test log: standard error goes to
  // /dev/null for the run and comes back after it.
  std::fflush(stderr);
  const int saved = dup(2), null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  const bool loaded = script.load(path);
  check(loaded == !script.lines.empty());
  for (const std::string& line : script.lines) {
    check(!line.empty() && line.size() <= 4096 && line[0] != '#');
    check(!blank(line.front()) && !blank(line.back()));
  }

  // One font atlas for every input: building it is most of an input's time
  // and no command changes it.
  static ImFontAtlas* const fonts = [] {
    ImFontAtlas* a = new ImFontAtlas();
    a->Build();
    return a;
  }();
  ImGuiContext* ui = ImGui::CreateContext(fonts);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  kxl::App app;
  kxl::Platform platform;
  int failures = 0;
  for (int frame = 0; frame < 64 && !script.done(); ++frame) {
    script.sleep_until = 0;  // no waiting for the clock here
    script.until_deadline = 0;
    script.step(app, platform);
    check(script.failures >= failures);
    failures = script.failures;
    kxl::script_frame_begin();
    kxl::script_items_enable(true);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::Begin("##screen");
    kxl::button("Save");
    kxl::button("nav:Resume");
    ImGui::End();
    ImGui::Render();
  }
  ImGui::DestroyContext(ui);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(null);
  return 0;
}
