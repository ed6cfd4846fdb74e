// Shared by the launcher frame's window tests: an application object begun
// over a fake host, drawn frame by frame in a real window exactly as the
// launcher entry drives it (pump, registry frame, begin_frame, App::frame,
// end_frame off-screen), with the default skin or none.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "launcher/kxl_app.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_skin.h"
#include "launcher/kxl_tr.h"
#include "tests/launcher/launcher_fakes.h"
#include "tests/launcher/ui_fixture.h"
#include "tests/launcher/window_fixture.h"

namespace ui_test {

inline const char* const kLauncherEnv[] = {
    "KXL_SCREEN", "KXL_SKIN", "KXL_LANGUAGE", "KXL_SURFACE", "KXL_NO_AUTOSCAN", "VANTRO_PREGAME", "XDG_CURRENT_DESKTOP",
    "GAMESCOPE_WAYLAND_DISPLAY", "SteamGamepadUI", "KXL_OVERLAY_COMBO", "KXL_OVERLAY_SCRIPT", "KXL_SCRIPT_DEBUG",
    "KXL_NO_TRANSITION"};

inline void reset_live_skin() {
  kxl::skin().unload();
  kxl::skin() = kxl::Skin{};
}

class LauncherFrame : public LauncherWindow {
 protected:
  void SetUp() override {
    for (const char* v : kLauncherEnv) unsetenv(v);
    setenv("KXL_NO_AUTOSCAN", "1", 1);
    // Screens appear at once: the tests press what the last frame showed
    // (the transition has tests of its own).
    setenv("KXL_NO_TRANSITION", "1", 1);
    kxl::set_launcher_files_dir(files.root().string());
    reset_live_skin();
  }
  void TearDown() override {
    LauncherWindow::TearDown();
    reset_live_skin();
    kxl::set_launcher_files_dir("");
    for (const char* v : kLauncherEnv) unsetenv(v);
  }

  // Opens the window and begins the App as the launcher entry does: the
  // title's theme at scale 1, then the skin (the default one, or none).
  // A second start closes the first window.
  void start(int mode = 0, const char* disc = "/games/kx.cue", bool with_skin = true, int w = 1280, int h = 800) {
    if (p.window) {
      p.close(false);
      p = kxl::Platform();
    }
    open(hidden_window, KELVANE_ASSETS_DIR, w, h);
    app = std::make_unique<kxl::App>();
    app->mode = mode;
    app->begin(&host.settings, &host.info, KELVANE_ASSETS_DIR, disc);
    kxl::apply_theme(*app->title, 1.0f);
    if (with_skin) app->init_skin();
  }
  void frame() {
    p.pump(*app);
    registry_frame();
    p.begin_frame();
    app->frame();
    p.end_frame(true);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // The centre of a control the previous frame registered.
  ImVec2 item(const char* label) {
    kxl::ItemRect r;
    EXPECT_TRUE(kxl::script_item(label, &r)) << "no item " << label;
    return r.centre();
  }
  bool has_item(const char* label) {
    kxl::ItemRect r;
    return kxl::script_item(label, &r);
  }

  FakeHost host;
  ScratchDir files;
  bool hidden_window = true;  // a shown window's UI follows its size
};

}  // namespace ui_test
