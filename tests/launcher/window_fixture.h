// Shared by the launcher's window tests: a real SDL window with its GL
// context (SDL's offscreen driver, or X11 under Xvfb), synthetic SDL events
// pushed into SDL's queue as a player's would arrive, and PNG pictures read
// back for pixel checks.
#pragma once
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_platform.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_title.h"
#include "tests/scratch_dir.h"

namespace ui_test {

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // RGBA, top row first
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
};

inline Image read_png(const std::string& path) {
  Image img;
  int n = 0;
  stbi_uc* data = stbi_load(path.c_str(), &img.w, &img.h, &n, 4);
  EXPECT_NE(data, nullptr) << path << ": " << stbi_failure_reason();
  if (data) img.px.assign(data, data + size_t(img.w) * img.h * 4);
  stbi_image_free(data);
  return img;
}

// The exact bytes an opaque colour is drawn in.
inline std::vector<uint8_t> bytes(const ImVec4& c) {
  const ImU32 u = ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, 1));
  return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), 255};
}

inline std::vector<uint8_t> pixel(const Image& img, float x, float y) {
  const uint8_t* p = img.at(int(x), int(y));
  return {p[0], p[1], p[2], p[3]};
}

inline SDL_Event event(Uint32 type) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  return e;
}

class LauncherWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "330", 0);
    setenv("LP_NUM_THREADS", "2", 0);
  }
  void TearDown() override { p.close(false); }

  // Opens the window as the launcher entry does, with the title's theme
  // and the fixed frame clock.
  void open(bool hidden = true, const std::string& assets = KELVANE_ASSETS_DIR, int w = 1280, int h = 800) {
    ASSERT_TRUE(p.open("Kelvane launcher test", w, h, hidden, nullptr, assets.c_str())) << SDL_GetError();
    kxl::apply_theme(kxl::active_title(), 1.0f);
    p.input.fixed_clock = true;
  }
  void reopen(bool hidden = true, const std::string& assets = KELVANE_ASSETS_DIR, int w = 1280, int h = 800) {
    p.close(false);
    p = kxl::Platform();
    open(hidden, assets, w, h);
  }
  Uint32 window_id() const { return p.window ? SDL_GetWindowID(p.window) : 0; }
  void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  // A move to, a press at and a release at (x, y), queued together.
  void push_click(ImVec2 at) {
    SDL_Event m = event(SDL_MOUSEMOTION);
    m.motion.windowID = window_id();
    m.motion.x = int(at.x), m.motion.y = int(at.y);
    push(m);
    for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
      SDL_Event b = event(type);
      b.button.windowID = window_id();
      b.button.button = SDL_BUTTON_LEFT;
      b.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      b.button.clicks = 1;
      b.button.x = int(at.x), b.button.y = int(at.y);
      push(b);
    }
  }
  SDL_Event key_event(SDL_Scancode code, bool down, Uint16 mod = 0, bool repeat = false) const {
    SDL_Event k = event(down ? SDL_KEYDOWN : SDL_KEYUP);
    k.key.windowID = window_id();
    k.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    k.key.repeat = repeat;
    k.key.keysym.scancode = code;
    k.key.keysym.sym = SDL_GetKeyFromScancode(code);
    k.key.keysym.mod = mod;
    return k;
  }
  void push_key(SDL_Scancode code, bool down, Uint16 mod = 0) { push(key_event(code, down, mod)); }
  // Gamepad events of a pad that exists only in events (instance id 7).
  static SDL_Event pad_event(int button, bool down) {
    SDL_Event b = event(down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP);
    b.cbutton.which = 7;
    b.cbutton.button = uint8_t(button);
    b.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return b;
  }
  static SDL_Event axis_event(int axis, int value) {
    SDL_Event a = event(SDL_CONTROLLERAXISMOTION);
    a.caxis.which = 7;
    a.caxis.axis = uint8_t(axis);
    a.caxis.value = Sint16(value);
    return a;
  }
  void push_pad(int button, bool down) { push(pad_event(button, down)); }
  std::string shot(const char* name) { return (dir_.root() / name).string(); }

  kxl::Platform p;
  std::unique_ptr<kxl::App> app = std::make_unique<kxl::App>();
  ScratchDir dir_;
};

}  // namespace ui_test
