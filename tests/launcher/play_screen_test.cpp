// The Play and About screens on a bare UI context: the disc card's chips
// for each state of the primary disc, the hero and the tiles as items
// scripts can find, the About screen's update check, and the launcher's own
// file browser for machines without a dialog program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_title.h"
#include "launcher/kxl_widgets.h"
#include "tests/launcher/ui_fixture.h"
#include "tests/scratch_dir.h"

namespace {

class PlayScreen : public ui_test::BareUi {};

TEST_F(PlayScreen, TheDiscCardShowsTheDiscsStateAndSerial) {
  const char* chips[] = {"Not set up", "Unverified", "Verified", "Plays, with warnings", "Bad dump", "Unknown",
                         "File not found", "SLUS-09999"};
  const struct {
    const char* path;
    bool verified;
    int32_t level;
    const char* serial;
    std::vector<std::string> shown;
    bool missing = false;
  } cases[] = {
      {"", false, 0, "", {"Not set up"}},
      {"/discs/kx.cue", false, 1, "SLUS-09999", {"Unverified"}},  // no verdict yet, so no serial
      {"/discs/kx.cue", true, 1, "", {"Verified"}},
      {"/discs/kx.cue", true, 2, "SLUS-09999", {"Plays, with warnings", "SLUS-09999"}},
      {"/discs/kx.cue", true, 3, "SLUS-09999", {"Bad dump", "SLUS-09999"}},
      {"/discs/kx.cue", true, 9, "", {"Unknown"}},
      // The host fails a path naming no file, but nothing was dumped badly.
      {"/discs/gone.cue", true, 3, "", {"File not found"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " level " + std::to_string(c.level));
    kxl::App app;
    app.title = &kxl::active_title();
    app.discs.resize(1);
    app.discs[0].path = c.path;
    app.discs[0].verified = c.verified;
    app.discs[0].verify.level = c.level;
    app.discs[0].missing = c.missing;
    VANTRO_TEXT_SET(app.discs[0].verify.serial, c.serial);
    frame([&] { app.draw_home(); });
    EXPECT_TRUE(kxl_script_items_has("hero"));
    EXPECT_TRUE(kxl_script_items_has("GRAPHICS PRESET"));
    for (const char* chip : chips) {
      const bool want = std::find(c.shown.begin(), c.shown.end(), chip) != c.shown.end();
      EXPECT_EQ(kxl_script_items_has(chip), want) << chip;
    }
  }
}

// The hero's cross lines take four seconds to come round: t = 4 draws what
// t = 0 drew, t = 2 something else.
TEST_F(PlayScreen, TheHeroRepeatsEveryFourSeconds) {
  auto drawn = [&](double t) {
    std::vector<ImDrawVert> v;
    frame([&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      const int from = list->VtxBuffer.Size;
      kxl::draw_hero(list, 0, 0, 800, 400, t);
      v.assign(list->VtxBuffer.begin() + from, list->VtxBuffer.end());
    });
    return v;
  };
  const std::vector<ImDrawVert> at0 = drawn(0), at4 = drawn(4), at2 = drawn(2);
  ASSERT_EQ(at0.size(), at4.size());
  ASSERT_EQ(at0.size(), at2.size());
  size_t moved = 0;
  for (size_t i = 0; i < at0.size(); ++i) {
    EXPECT_NEAR(at0[i].pos.x, at4[i].pos.x, 1e-3) << i;
    EXPECT_NEAR(at0[i].pos.y, at4[i].pos.y, 1e-3) << i;
    EXPECT_EQ(at0[i].col, at4[i].col) << i;
    moved += std::abs(at0[i].pos.y - at2[i].pos.y) > 0.5f;
  }
  EXPECT_GT(moved, 0u);
}

// The capture dialog names what it waits for, and for keys and pad buttons
// the console input being bound; it closes once the capture ends.
TEST_F(PlayScreen, TheCaptureDialogPromptsForItsKind) {
  using Kind = kxl::Capture::Kind;
  const struct {
    Kind kind;
    const char* prompt;
    bool names_input;
  } cases[] = {
      {Kind::Key, "Press a key", true},
      {Kind::Pad, "Press a button or move a stick", true},
      {Kind::Combo, "Hold a button or combo, then release", false},
      {Kind::Hotkey, "Press a button or move a stick", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    kxl::App app;
    app.capture.kind = c.kind;
    app.capture.row = 0;  // "D-pad Up"
    auto draw = [&] { app.draw_capture_modal(); };
    for (int i = 0; i < 3; ++i) frame(draw);
    EXPECT_TRUE(kxl_script_items_has(c.prompt));
    EXPECT_EQ(kxl_script_items_has("D-pad Up"), c.names_input);
    app.capture.kind = Kind::None;
    for (int i = 0; i < 3; ++i) frame(draw);
    EXPECT_FALSE(kxl_script_items_has(c.prompt));
  }
}

std::atomic<int> g_checks{0};
std::atomic<bool> g_checked_on_ui{false};
std::thread::id g_ui;

int check_updates(char* current, size_t current_cap, char* latest, size_t latest_cap) {
  ++g_checks;
  if (std::this_thread::get_id() == g_ui) g_checked_on_ui = true;
  std::snprintf(current, current_cap, "1.0");
  std::snprintf(latest, latest_cap, "1.1");
  return 1;
}

int no_toolchain(int, const char*, char*, size_t, VantroCProgressFn, void*) { return 0; }

// The host's check may start processes: it is asked once, away from the UI
// thread, and its answer shown frame after frame.
TEST_F(PlayScreen, AboutAsksTheUpdateCheckOnceOffTheUiThread) {
  g_ui = std::this_thread::get_id();
  ImGui::GetIO().DisplaySize = ImVec2(1280, 4000);  // the whole screen in view: items register when visible
  VantroCGameInfo info{};
  info.check_updates = check_updates;
  info.job_toolchain = no_toolchain;
  const kxl::SurfaceEntry shown[] = {{"about.updates", kxl::kVisShown, nullptr}};
  kxl::App app;
  app.title = &kxl::active_title();
  app.game = &info;
  app.surface = kxl::Surface(shown, 1);
  for (int i = 0; i < 2000 && app.updates_state.load() != 2; ++i) {
    frame([&] {
      app.draw_about();
      kxl::screen_body_end();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < 5; ++i) frame([&] {
      app.draw_about();
      kxl::screen_body_end();
    });
  EXPECT_EQ(g_checks.load(), 1);
  EXPECT_FALSE(g_checked_on_ui.load());
  EXPECT_TRUE(kxl_script_items_has("Update build tools"));
  // The notices' web links are items too.
  EXPECT_TRUE(kxl_script_items_has("https://www.libsdl.org/"));
}

// Without zenity or kdialog on PATH, the launcher draws its own browser:
// the folder's sub-folders and the files of the asked kinds; a pick runs
// the action once, a save takes a plain name in this folder only.
TEST_F(PlayScreen, WithoutADialogProgramTheLaunchersBrowserPicks) {
  ScratchDir dir;
  dir.write("cards/a.mcd", "x");
  dir.write("cards/notes.txt", "x");
  dir.mkdir("cards/sub");
  dir.mkdir("bin");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.root() / "bin").c_str(), 1);
  unsetenv("KXL_PICK");
  kxl::App app;
  app.title = &kxl::active_title();
  app.browser.folder = (dir.root() / "cards").string();
  int runs = 0;
  std::string got;
  auto action = [&](const std::string& p) { got = p, ++runs; };
  auto draw = [&] { app.draw_file_browser(); };

  kxl::pick_file(app, "Memory cards", "mcd;mcr", action, false);
  ASSERT_TRUE(app.browser.open);
  for (int i = 0; i < 3; ++i) frame(draw);  // the dialog settles in its place
  kxl::ItemRect file;
  ASSERT_TRUE(kxl::script_item("a.mcd", &file));
  EXPECT_TRUE(kxl::script_item("sub/", nullptr));
  EXPECT_FALSE(kxl::script_item("notes.txt", nullptr));
  click(file.centre(), draw);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(got, (dir.root() / "cards" / "a.mcd").string());
  EXPECT_FALSE(app.browser.open);

  kxl::pick_file(app, "Memory cards", "mcd;mcr", action, true);
  for (const char* name : {"../escape.mcd", "..", "new.mcd"}) {
    SCOPED_TRACE(name);
    app.browser.name = name;
    for (int i = 0; i < 3; ++i) frame(draw);
    kxl::ItemRect save;
    ASSERT_TRUE(kxl::script_item("Save", &save));
    click(save.centre(), draw);
  }
  EXPECT_EQ(runs, 2);  // only the plain name
  EXPECT_EQ(got, (dir.root() / "cards" / "new.mcd").string());

  // A folder pick lists folders only and answers with the one shown.
  kxl::pick_folder(app, action);
  for (int i = 0; i < 3; ++i) frame(draw);
  EXPECT_FALSE(kxl::script_item("a.mcd", nullptr));
  kxl::ItemRect sub, use;
  ASSERT_TRUE(kxl::script_item("sub/", &sub));
  click(sub.centre(), draw);
  for (int i = 0; i < 2; ++i) frame(draw);
  EXPECT_EQ(runs, 2) << "entering a folder is no answer";
  ASSERT_TRUE(kxl::script_item("Use this folder", &use));
  click(use.centre(), draw);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(got, (dir.root() / "cards" / "sub").string());
  EXPECT_FALSE(app.browser.open);
  // The next file pick shows files again.
  app.browser.folder = (dir.root() / "cards").string();
  kxl::pick_file(app, "Memory cards", "mcd;mcr", action, false);
  for (int i = 0; i < 3; ++i) frame(draw);
  EXPECT_TRUE(kxl::script_item("a.mcd", nullptr));
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
