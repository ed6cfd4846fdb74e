// The launcher's own input on real windows: binding captures fed by
// synthetic SDL events through the window's event pump, and the rail's
// navigation (the entries each mode offers, shoulder buttons, Back, Start,
// picking entries and the Play button), found through the item registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/kxl_overlay.h"
#include "tests/launcher/frame_fixture.h"

namespace {

using kxl::Capture;
using kxl::Screen;

class Navigation : public ui_test::LauncherFrame {
 protected:
  // Starts a capture, sends the events one frame apart, as a player would.
  void capture(Capture c, const std::vector<SDL_Event>& events) {
    app->capture = c;
    for (const SDL_Event& e : events) {
      push(e);
      frame();
    }
  }
  Capture key_capture(int player, int row, bool alt = false, bool sequence = false) {
    Capture c;
    c.kind = Capture::Key;
    c.player = player;
    c.row = row;
    c.alt = alt;
    c.sequence = sequence;
    return c;
  }
  const kxl::KeyBinding& key_binding(int player, int row) {
    return app->keyboard.players[size_t(player)].keys[size_t(row)];
  }
  std::string& pad_text(int row) { return app->pads.for_guid("", false).sources[size_t(row)]; }
  // The rail's entries as drawn, top to bottom.
  std::vector<std::string> rail() {
    std::vector<std::pair<float, std::string>> found;
    for (const std::string& l : kxl::script_item_labels())
      if (l.rfind("nav:", 0) == 0) {
        kxl::ItemRect r;
        kxl::script_item(l, &r);
        found.emplace_back(r.y0, l.substr(4));
      }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
  }
  void press_pad(int button) {
    push_pad(button, true);
    frame();
    push_pad(button, false);
    frame();
  }
};

TEST_F(Navigation, KeyCaptureStoresClearsAndKeeps) {
  start();
  frame();
  const struct {
    SDL_Scancode key;
    bool alt;
    const char* primary;  // afterwards
    const char* alternate;
  } cases[] = {
      {SDL_SCANCODE_K, false, "K", "Q"},
      {SDL_SCANCODE_KP_5, true, "W", "Keypad 5"},
      {SDL_SCANCODE_BACKSPACE, false, "", "Q"},  // cleared
      {SDL_SCANCODE_ESCAPE, false, "W", "Q"},    // kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SDL_GetScancodeName(c.key));
    app->keyboard.players[2].keys[5] = {"W", "Q"};
    app->binds_dirty = false;
    capture(key_capture(2, 5, c.alt), {key_event(c.key, true), key_event(c.key, false)});
    EXPECT_EQ(key_binding(2, 5).primary, c.primary);
    EXPECT_EQ(key_binding(2, 5).alternate, c.alternate);
    EXPECT_EQ(app->capture.kind, Capture::None);
    EXPECT_EQ(app->binds_dirty, c.key != SDL_SCANCODE_ESCAPE);
  }
}

TEST_F(Navigation, KeySequenceRunsToInput23) {
  start(0, "/games/kx.cue", false);
  frame();
  std::vector<SDL_Event> keys;
  for (int i = 0; i < 24; ++i) keys.push_back(key_event(SDL_Scancode(SDL_SCANCODE_A + i), true));
  app->capture = key_capture(0, 0, false, true);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(app->capture.kind, Capture::Key) << "before input " << i;
    EXPECT_EQ(app->capture.row, i);
    push(keys[size_t(i)]);
    frame();
  }
  EXPECT_EQ(app->capture.kind, Capture::None);
  EXPECT_FALSE(app->capture.sequence);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(key_binding(0, i).primary, std::string(1, char('A' + i)));

  // A sequence started at the last input ends after it.
  capture(key_capture(1, 23, false, true), {key_event(SDL_SCANCODE_Z, true)});
  EXPECT_EQ(key_binding(1, 23).primary, "Z");
  EXPECT_EQ(app->capture.kind, Capture::None);
}

TEST_F(Navigation, PadCaptureOfSticksAndTriggers) {
  start(0, "/games/kx.cue", false);
  frame();
  const struct {
    int axis, value;
    const char* stored;  // null: ignored, the capture goes on
  } cases[] = {
      {SDL_CONTROLLER_AXIS_LEFTX, 20000, nullptr},     {SDL_CONTROLLER_AXIS_LEFTX, 24000, nullptr},
      {SDL_CONTROLLER_AXIS_LEFTX, 24001, "leftx+"},    {SDL_CONTROLLER_AXIS_RIGHTY, -30000, "righty-"},
      {SDL_CONTROLLER_AXIS_LEFTY, -32768, "lefty-"},   {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000, "lefttrigger"},
      {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 24500, "righttrigger"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.axis << " at " << c.value);
    pad_text(3) = "dpleft";
    Capture pad;
    pad.kind = Capture::Pad;
    pad.row = 3;
    capture(pad, {axis_event(c.axis, c.value)});
    EXPECT_EQ(pad_text(3), c.stored ? c.stored : "dpleft");
    EXPECT_EQ(app->capture.kind, c.stored ? Capture::None : Capture::Pad);
  }
}

TEST_F(Navigation, PadSourcePrimaryAndSecondary) {
  start(0, "/games/kx.cue", false);
  frame();
  const struct {
    const char* text;
    bool alt;
    int button;  // its SDL name is the source; no name gives ""
    const char* want;
  } cases[] = {
      {"a, b", false, SDL_CONTROLLER_BUTTON_X, "x, b"},
      {"a, b", true, SDL_CONTROLLER_BUTTON_Y, "a, y"},
      {"a, b", true, 30, "a"},  // no such button: the secondary goes
      {"a", true, SDL_CONTROLLER_BUTTON_Y, "a, y"},
      {"a", false, SDL_CONTROLLER_BUTTON_START, "start"},
      {"a,b", false, SDL_CONTROLLER_BUTTON_X, "x,b"},  // nothing trimmed or respaced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " alt " << c.alt);
    pad_text(7) = c.text;
    Capture pad;
    pad.kind = Capture::Pad;
    pad.row = 7;
    pad.alt = c.alt;
    capture(pad, {pad_event(c.button, true), pad_event(c.button, false)});
    EXPECT_EQ(pad_text(7), c.want);
    EXPECT_EQ(app->capture.kind, Capture::None);
  }
}

TEST_F(Navigation, ComboCaptureOfButtonSets) {
  start(0, "/games/kx.cue", false);
  host.info.assist_flag = 3;  // row 2 is the forced-combination row
  frame();
  const struct {
    int row;
    std::vector<int> buttons;
    int32_t value;
  } cases[] = {
      {0, {0, 1}, 1003},
      {1, {4}, 5},
      {2, {4}, 1016},
      {3, {6, 4, 9}, 1000 + (1 << 4) + (1 << 6) + (1 << 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Capture combo;
    combo.kind = Capture::Combo;
    combo.row = c.row;
    std::vector<SDL_Event> events;
    for (int b : c.buttons) events.push_back(pad_event(b, true));
    for (int b : c.buttons) events.push_back(pad_event(b, false));
    app->binds_dirty = false;
    capture(combo, events);
    EXPECT_EQ(host.settings.assist_pad[c.row], c.value);
    EXPECT_EQ(app->capture.kind, Capture::None);
    EXPECT_EQ(app->capture.held, 0u);
    EXPECT_TRUE(app->binds_dirty);
  }
}

TEST_F(Navigation, HotkeyCaptureWithModifiers) {
  start(0, "/games/kx.cue", false);
  frame();
  ASSERT_GE(app->hotkeys.size(), 3u);
  Capture hot;
  hot.kind = Capture::Hotkey;
  hot.row = 1;
  capture(hot, {key_event(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL),
                key_event(SDL_SCANCODE_LSHIFT, true, KMOD_LCTRL | KMOD_LSHIFT),
                key_event(SDL_SCANCODE_F5, true, KMOD_LCTRL | KMOD_LSHIFT)});
  EXPECT_EQ(app->hotkeys[1].second, "Ctrl+Shift+F5");
  EXPECT_EQ(app->capture.kind, Capture::None);

  hot.row = 2;
  app->hotkeys[2].second = "F9";
  capture(hot, {key_event(SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT)});
  EXPECT_EQ(app->hotkeys[2].second, "F9");  // a modifier alone waits for its key
  EXPECT_EQ(app->capture.kind, Capture::Hotkey);
  capture(app->capture, {key_event(SDL_SCANCODE_BACKSPACE, true)});
  EXPECT_EQ(app->hotkeys[2].second, "None");
  EXPECT_EQ(app->capture.kind, Capture::None);

  const auto before = app->hotkeys;
  hot.row = int(before.size());  // no such row: nothing stored, the capture ends
  capture(hot, {key_event(SDL_SCANCODE_F2, true)});
  EXPECT_EQ(app->hotkeys, before);
  EXPECT_EQ(app->capture.kind, Capture::None);
}

TEST_F(Navigation, CaptureSwallowsKeysAndPadButLeavesTheMouse) {
  start(0, "/games/kx.cue", false);
  frame();
  const SDL_Event events[] = {key_event(SDL_SCANCODE_A, false), pad_event(0, false), axis_event(0, 100),
                              ui_test::event(SDL_MOUSEMOTION), ui_test::event(SDL_MOUSEBUTTONDOWN),
                              ui_test::event(SDL_TEXTINPUT), ui_test::event(SDL_WINDOWEVENT)};
  for (const SDL_Event& e : events) EXPECT_FALSE(app->handle_event(e)) << "no capture: " << e.type;
  for (Capture::Kind kind : {Capture::Key, Capture::Pad, Capture::Combo, Capture::Hotkey}) {
    app->capture.kind = kind;
    EXPECT_TRUE(app->handle_event(events[0])) << kind;  // key up
    for (int i = 3; i < 7; ++i) EXPECT_FALSE(app->handle_event(events[i])) << kind << " " << events[i].type;
  }
  // Through the window: the pointer still moves the UI during a capture.
  app->capture = key_capture(0, 0);
  SDL_Event move = ui_test::event(SDL_MOUSEMOTION);
  move.motion.windowID = window_id();
  move.motion.x = 321, move.motion.y = 123;
  push(move);
  push_key(SDL_SCANCODE_J, false);
  frame();
  EXPECT_EQ(ImGui::GetIO().MousePos.x, 321);
  EXPECT_EQ(app->capture.kind, Capture::Key);
  app->capture.kind = Capture::None;
}

TEST_F(Navigation, EntriesOfTheLauncherWindow) {
  FakeMods mods;
  FakeNetplay netplay;
  start(0, "/games/kx.cue", false);
  frames(2);
  EXPECT_EQ(rail(), (std::vector<std::string>{"Play", "Graphics", "Controls", "Settings", "About"}));
  host.info.mods = &mods.table;
  app->mods.provider = &mods.table;
  host.info.netplay_available = 1;
  host.info.netplay = &netplay.table;
  frames(2);
  EXPECT_EQ(rail(), (std::vector<std::string>{"Play", "Graphics", "Controls", "Mods", "Netplay", "Settings", "About"}));
  mods.table.feature_get = nullptr;  // the Mods screen needs both feature operations
  frames(2);
  EXPECT_EQ(rail(), (std::vector<std::string>{"Play", "Graphics", "Controls", "Netplay", "Settings", "About"}));
  // In a lobby, the Netplay entry carries a dot in the theme's "ok" colour.
  const ImVec4 ok = kxl::theme()->ok;
  EXPECT_FALSE(ui_test::has_colour(ui_test::vertices(ui_test::window_named("##root/##rail")), ok));
  netplay.table.in_lobby = [](void*) { return 1; };
  frame();
  EXPECT_TRUE(ui_test::has_colour(ui_test::vertices(ui_test::window_named("##root/##rail")), ok));
}

TEST_F(Navigation, EntriesOfTheInGameMenu) {
  FakeNetplay netplay;
  host.info.netplay_available = 1;
  host.info.netplay = &netplay.table;
  start(1, "/games/kx.cue", false);
  app->menu_active = true;
  app->in_game = false;  // the title makes it automatic; the menu alone first
  frames(2);
  EXPECT_EQ(rail(), (std::vector<std::string>{"Resume", "Graphics", "Controls", "Settings", "About", "Quit game"}));
  app->in_game = true;  // launcher pages live in the menu
  frames(2);
  EXPECT_EQ(rail(), (std::vector<std::string>{"Resume", "Graphics", "Controls", "Netplay", "Settings", "Disc setup",
                                               "About", "Quit game"}));
  app->netplay_at_open = true;  // a match runs: Netplay keeps its place but is not drawn
  frames(2);
  EXPECT_EQ(rail(), (std::vector<std::string>{"Resume", "Graphics", "Controls", "Settings", "About", "Quit game"}));
  const kxl::App::NavList list = app->nav_list();
  EXPECT_EQ(list.count, 7);
  EXPECT_EQ(list.items[3], Screen::Netplay);
}

TEST_F(Navigation, HeldLaunchOffersDiscSetupAndStartsOnceReady) {
  start(0, "/games/bad.cue", false);  // an unusable disc
  app->launch_held = true;
  app->screen = Screen::DiscSetup;
  frames(2);
  EXPECT_EQ(rail(), (std::vector<std::string>{"Disc setup", "About"}));
  EXPECT_EQ(app->result, kxl::kResultRunning);
  app->set_disc(0, "/games/kx.cue");
  app->job_running = true;  // a job still runs: wait
  frames(2);
  EXPECT_EQ(app->result, kxl::kResultRunning);
  app->job_running = false;
  frame();
  EXPECT_EQ(app->result, kxl::kResultLaunch);
}

TEST_F(Navigation, ShoulderButtonsWrapPastResumeAndQuit) {
  start(1, "/games/kx.cue", false);
  app->menu_active = true;
  app->in_game = true;
  app->screen = Screen::Graphics;  // the first page after Resume
  frame();
  press_pad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  EXPECT_EQ(app->screen, Screen::About);  // the last page before Quit game
  press_pad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  EXPECT_EQ(app->screen, Screen::Graphics);
  press_pad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  EXPECT_EQ(app->screen, Screen::Controls);
  // Not while a capture runs.
  app->capture.kind = Capture::Combo;
  press_pad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  EXPECT_EQ(app->screen, Screen::Controls);
  app->capture.kind = Capture::None;

  // In the launcher window from Play, left wraps to About.
  start(0, "/games/kx.cue", false);
  frame();
  press_pad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  EXPECT_EQ(app->screen, Screen::About);
}

TEST_F(Navigation, StartLaunchesExceptOnDiscSetup) {
  start(0, "/games/kx.cue", false);
  app->screen = Screen::DiscSetup;
  frame();
  press_pad(SDL_CONTROLLER_BUTTON_START);
  EXPECT_EQ(app->result, kxl::kResultRunning);
  app->screen = Screen::Graphics;
  press_pad(SDL_CONTROLLER_BUTTON_START);
  EXPECT_EQ(app->result, kxl::kResultLaunch);
}

TEST_F(Navigation, BackAndEscapeCloseTheInGameMenu) {
  for (bool by_pad : {true, false}) {
    SCOPED_TRACE(by_pad ? "B" : "Escape");
    start(1, "/games/kx.cue", false);
    app->menu_active = true;
    frame();
    if (by_pad) {
      press_pad(SDL_CONTROLLER_BUTTON_B);
    } else {
      push_key(SDL_SCANCODE_ESCAPE, true);
      frame();
    }
    EXPECT_FALSE(app->menu_active);
  }
  // The launcher window has no menu to close.
  start(0, "/games/kx.cue", false);
  frame();
  push_key(SDL_SCANCODE_ESCAPE, true);
  frames(2);
  EXPECT_EQ(app->result, kxl::kResultRunning);
}

int g_exit_code = -1;

TEST_F(Navigation, PickingEntries) {
  host.info.setup_needed = 1;
  start(0, "/games/kx.cue", false);
  app->screen = Screen::Graphics;
  frames(2);
  EXPECT_EQ(rail()[0], "Disc setup");  // the Play entry while set-up is needed
  push_click(item("nav:Disc setup"));
  frames(3);
  EXPECT_EQ(app->screen, Screen::DiscSetup);
  push_click(item("nav:About"));
  frames(3);
  EXPECT_EQ(app->screen, Screen::About);

  // In the in-game menu: Quit game asks the host to end the game, Resume
  // closes the menu.
  kxl::OverlayHost host_table{};
  host_table.version = kxl::kOverlayHostVersion;
  host_table.request_exit = [](void*, int code) { g_exit_code = code; };
  start(1, "/games/kx.cue", false);
  app->menu_host = &host_table;
  app->menu_active = true;
  frames(2);
  push_click(item("nav:Quit game"));
  frames(3);
  EXPECT_EQ(g_exit_code, 0);
  EXPECT_TRUE(app->menu_active);
  push_click(item("nav:Resume"));
  frames(3);
  EXPECT_FALSE(app->menu_active);
}

TEST_F(Navigation, GamepadStartsOnTheFocusedEntry) {
  start(1, "/games/kx.cue", false);
  app->menu_active = true;
  app->nav_focus = int32_t(Screen::Graphics);  // as every opening of the menu sets it
  frame();
  EXPECT_EQ(app->nav_focus, kxl::kScreenCount);
  press_pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  press_pad(SDL_CONTROLLER_BUTTON_A);
  frame();
  EXPECT_EQ(app->screen, Screen::Controls);
}

// Right from a rail entry enters the page even where no row stands level
// with the entry (a short page, an entry low on the rail), by pad and by
// key; Left from a row with nothing of the page beside it returns to the
// page's own entry, not to the entry level with the row.
TEST_F(Navigation, SidewaysCrossesBetweenTheRailAndThePage) {
  const struct {
    const char* how;
    int right, left;  // a pad button, or -1 for the arrow keys
  } ways[] = {{"d-pad", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_LEFT}, {"keys", -1, -1}};
  for (const auto& w : ways) {
    for (const Screen page : {Screen::Settings, Screen::About}) {
      SCOPED_TRACE(testing::Message() << w.how << " on " << kxl::screen_name(page));
      start(1, "/games/kx.cue", true);
      app->menu_active = true;
      app->screen = page;
      app->nav_focus = int32_t(page);
      frames(2);
      const std::string entry = std::string("nav:") + kxl::screen_name(page);
      kxl::ItemRect rail_entry, content;
      ASSERT_TRUE(kxl::script_item(entry, &rail_entry));
      const ImGuiWindow* area = ui_test::window_named("##root/##content");
      ASSERT_NE(area, nullptr);
      auto focused = [&](kxl::ItemRect* r) { return kxl::script_item_by_id(ImGui::GetFocusID(), r); };
      auto press = [&](int button, SDL_Scancode key) {
        if (button >= 0) {
          press_pad(button);
        } else {
          push_key(key, true);
          frame();
          push_key(key, false);
          frame();
        }
        frames(2);
      };
      kxl::ItemRect at;
      ASSERT_TRUE(focused(&at));
      EXPECT_EQ(at.y0, rail_entry.y0);

      press(w.right, SDL_SCANCODE_RIGHT);
      ASSERT_TRUE(focused(&at));
      EXPECT_GE(at.x0, area->Pos.x) << "still on the rail";
      EXPECT_FALSE(GImGui->NavDisableHighlight);

      press(w.left, SDL_SCANCODE_LEFT);
      ASSERT_TRUE(focused(&at));
      EXPECT_EQ(at.y0, rail_entry.y0) << "not back on the page's entry";
      EXPECT_EQ(app->screen, page);
    }
  }
}

TEST_F(Navigation, PlayButtonLabelsAndPress) {
  const struct {
    const char* disc;
    int resumable;
    const char* label;
    Screen after;
    int32_t result;
  } cases[] = {
      {"/games/kx.cue", 0, "PLAY", Screen::Play, kxl::kResultLaunch},
      {"/games/bad.cue", 0, "SET UP DISC", Screen::DiscSetup, kxl::kResultRunning},
      {"/games/kx.cue", 1, "RESUME", Screen::Play, kxl::kResultLaunch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host.info.in_game = c.resumable;
    start(0, c.disc, false);
    frames(2);
    ASSERT_TRUE(has_item(c.label));
    push_click(item(c.label));
    frames(3);
    EXPECT_EQ(app->screen, c.after);
    EXPECT_EQ(app->result, c.result);
  }
}

}  // namespace
