// The in-game menu over a fake host table, on a real window and GL context
// as the host would give it: registration, attach, the openers and the
// pause, event routing to the App, relaunch requests, the combination
// setting, events from a second thread while frames are drawn, the host
// table's forwarding, and the menu's off-screen picture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "launcher/kxl_overlay.h"
#include "tests/launcher/frame_fixture.h"
#include "tests/launcher/launcher_test_util.h"
#include "tests/launcher/reference_pictures.h"

namespace {

using kxl::Screen;

// The host's table: functions without a context, so they answer from the
// newest fake.
struct FakeMenuHost {
  PsxMenuHost table{};
  FakeHost records;  // what launcher_game_info and launcher_settings_get copy
  int netplay = 0, apply_answer = 0, mod_answer = 1;
  std::vector<int> paused, exits;
  int reloads = 0, applies = 0;
  std::string assets = KELVANE_ASSETS_DIR;

  static FakeMenuHost*& current() {
    static FakeMenuHost* h = nullptr;
    return h;
  }
  FakeMenuHost() {
    current() = this;
    table.version = PSX_MENU_HOST_VERSION;
    table.set_paused = [](int on) {
      current()->paused.push_back(on);
      return 1;
    };
    table.netplay_active = [] { return current()->netplay; };
    table.mod_set = [](const char*, const char*, const char*, const char*) { return current()->mod_answer; };
    table.reload_bindings = [] { return ++current()->reloads, 0; };
    table.request_exit = [](int kind) {
      current()->exits.push_back(kind);
      return 0;
    };
    table.launcher_game_info = [](VantroCGameInfo* out) {
      *out = current()->records.info;
      return 1;
    };
    table.launcher_settings_get = [](VantroCSettings* out) {
      *out = current()->records.settings;
      return 1;
    };
    table.launcher_settings_apply = [](const VantroCSettings*) {
      ++current()->applies;
      return current()->apply_answer;
    };
    table.assets_dir = assets.c_str();
  }
  ~FakeMenuHost() { current() = nullptr; }
};

class Overlay : public ui_test::LauncherFrame {
 protected:
  void TearDown() override {
    if (const PsxMenuProvider* pv = vantro_psx_menu_provider()) pv->detach(pv->ctx);
    ui_test::LauncherFrame::TearDown();
  }
  // The host's window and context, then the provider attached to them.
  void attach() {
    open();
    p.drop_ui();  // the host draws no UI of its own here
    ASSERT_EQ(pv->attach(pv->ctx, p.window, p.gl, &host.table), 1);
    ASSERT_NE(kxl::overlay_app(), nullptr);
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(kxl::overlay_ui());
    kxl::script_items_enable(true);
    ImGui::SetCurrentContext(prev);
  }
  int send(const SDL_Event& e) { return pv->event(pv->ctx, &e); }
  // One presented frame: the host's picture, then the menu over it.
  void draw() {
    ASSERT_TRUE(p.bind_target());
    pv->draw(pv->ctx, p.width, p.height);
  }
  void draws(int n) {
    for (int i = 0; i < n; ++i) draw();
  }
  bool is_open() { return pv->is_open(pv->ctx) != 0; }
  kxl::App& menu() { return *kxl::overlay_app(); }

  FakeMenuHost host;
  const PsxMenuProvider* pv = vantro_psx_menu_provider();
};

TEST_F(Overlay, ProviderIsRegisteredBeforeMain) {
  ASSERT_NE(pv, nullptr);
  EXPECT_EQ(psx_menu_provider(), pv);
  EXPECT_EQ(pv->version, 1u);
  EXPECT_STREQ(pv->name, "vantro");
  PsxMenuProvider other = *pv;
  other.version = 2;
  EXPECT_EQ(psx_menu_set_provider(&other), 0);
  EXPECT_EQ(psx_menu_provider(), pv);
}

TEST_F(Overlay, AttachRefusesOtherHosts) {
  open();
  p.drop_ui();
  PsxMenuHost t = host.table;
  EXPECT_EQ(pv->attach(pv->ctx, p.window, p.gl, nullptr), 0);
  t.version = 2;
  EXPECT_EQ(pv->attach(pv->ctx, p.window, p.gl, &t), 0);
  t = host.table;
  t.launcher_game_info = nullptr;
  EXPECT_EQ(pv->attach(pv->ctx, p.window, p.gl, &t), 0);
  t = host.table;
  t.launcher_settings_get = nullptr;
  EXPECT_EQ(pv->attach(pv->ctx, p.window, p.gl, &t), 0);
  EXPECT_EQ(kxl::overlay_app(), nullptr);
}

TEST_F(Overlay, OpenersPauseAndEscapeReachesTheApp) {
  attach();
  // Start held, then Back: the default combination opens the menu.
  EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_START, true)), 0);
  EXPECT_FALSE(is_open());
  EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_BACK, true)), 1);
  EXPECT_TRUE(is_open());
  EXPECT_EQ(host.paused, std::vector<int>{1});
  send(pad_event(SDL_CONTROLLER_BUTTON_BACK, false));
  send(pad_event(SDL_CONTROLLER_BUTTON_START, false));
  draws(2);
  EXPECT_TRUE(menu().menu_active);
  EXPECT_EQ(menu().screen, Screen::Graphics);
  EXPECT_TRUE(has_item("nav:Resume"));

  // Guide alone toggles.
  EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_GUIDE, true)), 1);
  draw();
  EXPECT_FALSE(is_open());
  EXPECT_EQ(host.paused, (std::vector<int>{1, 0}));
  EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_GUIDE, false)), 0);
  EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_GUIDE, true)), 1);
  send(pad_event(SDL_CONTROLLER_BUTTON_GUIDE, false));
  draw();
  EXPECT_TRUE(is_open());
  send(pad_event(SDL_CONTROLLER_BUTTON_GUIDE, true));
  send(pad_event(SDL_CONTROLLER_BUTTON_GUIDE, false));
  draw();
  ASSERT_FALSE(is_open());

  // A held Escape opens once; its repeats do not close the menu again.
  host.paused.clear();
  EXPECT_EQ(send(key_event(SDL_SCANCODE_ESCAPE, true)), 1);
  for (int i = 0; i < 4; ++i) {
    send(key_event(SDL_SCANCODE_ESCAPE, true, 0, true));
    draw();
  }
  EXPECT_TRUE(is_open());
  EXPECT_EQ(host.paused, std::vector<int>{1});
  EXPECT_EQ(send(key_event(SDL_SCANCODE_ESCAPE, false)), 1);
  draws(2);
  // A new press, with the menu open, is the App's Back.
  EXPECT_EQ(send(key_event(SDL_SCANCODE_ESCAPE, true)), 1);
  draws(2);
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(menu().menu_active);
  EXPECT_EQ(host.paused, (std::vector<int>{1, 0}));
  // Closed, the menu takes nothing but its openers.
  EXPECT_EQ(send(key_event(SDL_SCANCODE_A, true)), 0);
  EXPECT_EQ(send(ui_test::event(SDL_MOUSEMOTION)), 0);
}

TEST_F(Overlay, NetplayKeepsTheGameRunning) {
  host.netplay = 1;
  host.apply_answer = 1;  // every change needs a restart
  attach();
  menu().in_game = true;
  recomp_overlay_set_open(1);
  draws(2);
  EXPECT_TRUE(host.paused.empty());
  EXPECT_TRUE(menu().netplay_at_open);
  EXPECT_FALSE(has_item("nav:Netplay"));
  menu().settings->renderer = 3;
  draws(2);
  EXPECT_EQ(menu().restart_bits, 1);
  recomp_overlay_set_open(0);
  draws(2);
  EXPECT_FALSE(is_open());
  EXPECT_TRUE(host.exits.empty());  // no relaunch during a match
}

// A closing that would restart the game asks first: Return (Restart now)
// relaunches once; Escape (Later) closes and the game goes on.
TEST_F(Overlay, RestartOnlyChangesAskThenRelaunchOnce) {
  setenv("PSX_VERBOSE", "1", 1);  // the lines read here are a developer's
  attach();
  menu().in_game = true;
  auto press = [&](SDL_Scancode key) {
    send(key_event(key, true));
    send(key_event(key, false));
    draws(3);
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    recomp_overlay_set_open(1);
    draws(2);
    if (round == 0) menu().set_disc(0, "/games/kx-disc2.cue");
    ::testing::internal::CaptureStdout();
    recomp_overlay_set_open(0);
    draws(3);
    EXPECT_EQ(menu().restart_prompt, round == 0) << "only a change that needs a restart asks";
    EXPECT_EQ(is_open(), round == 0);
    EXPECT_TRUE(host.exits.empty() || round == 1);
    if (round == 0) {
      EXPECT_TRUE(has_item("Restart now"));
      EXPECT_TRUE(has_item("Later"));
      press(SDL_SCANCODE_RETURN);
    }
    recomp_overlay_set_open(0);  // already closed: nothing more
    draws(2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The disc changed in the first round only.
    EXPECT_FALSE(is_open());
    EXPECT_EQ(host.exits, std::vector<int>{2});
    EXPECT_EQ(out.find("kxl: relaunching for restart-only changes") != std::string::npos, round == 0) << out;
  }
  EXPECT_EQ(file_text(files.root() / "disc.cfg"), "/games/kx-disc2.cue\n");

  // A restart-only setting, answered by the host, asks too; Later keeps the
  // game going, the change kept for the next start.
  host.exits.clear();
  host.apply_answer = 4;
  recomp_overlay_set_open(1);
  draws(2);
  menu().settings->internal_resolution = 960;
  draws(2);
  ::testing::internal::CaptureStdout();
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_TRUE(menu().restart_prompt);
  EXPECT_TRUE(is_open());
  press(SDL_SCANCODE_ESCAPE);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(menu().restart_prompt);
  EXPECT_TRUE(host.exits.empty()) << out;
  EXPECT_NE(out.find("kxl: restart-only changes kept for the next start"), std::string::npos) << out;
  unsetenv("PSX_VERBOSE");
}

TEST_F(Overlay, OpenCombinationFromTheEnvironment) {
  const struct {
    const char* combo;
    bool start_back_opens;
  } cases[] = {{"0x30", false}, {"80", true}, {"0120", true}};  // 0120 is octal 0x50
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combo);
    setenv("KXL_OVERLAY_COMBO", c.combo, 1);
    attach();
    send(pad_event(SDL_CONTROLLER_BUTTON_START, true));
    EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_BACK, true)), c.start_back_opens ? 1 : 0);
    EXPECT_EQ(is_open(), c.start_back_opens);
    pv->detach(pv->ctx);
    p.close(false);
    p = kxl::Platform();
  }
  // With no buttons in the combination every press toggles, a release never.
  setenv("KXL_OVERLAY_COMBO", "0", 1);
  attach();
  EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_A, true)), 1);
  EXPECT_TRUE(is_open());
  draw();
  EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_A, false)), 1);  // queued for the menu
  draw();
  EXPECT_TRUE(is_open());
  EXPECT_EQ(send(pad_event(SDL_CONTROLLER_BUTTON_X, true)), 1);
  draw();
  EXPECT_FALSE(is_open());
}

TEST_F(Overlay, EventsFromAnotherThreadArriveOnceEach) {
  attach();
  recomp_overlay_set_open(1);
  draws(2);
  kxl::Capture all;
  all.kind = kxl::Capture::Key;
  all.sequence = true;
  menu().capture = all;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    for (int i = 0; i < 24; ++i) {
      EXPECT_EQ(send(key_event(SDL_Scancode(SDL_SCANCODE_A + i), true)), 1);
      send(key_event(SDL_Scancode(SDL_SCANCODE_A + i), false));
      std::this_thread::yield();
    }
    sent = true;
  });
  for (int i = 0; i < 2000 && (!sent || menu().capture.kind != kxl::Capture::None); ++i) draw();
  sender.join();
  draws(2);
  EXPECT_EQ(menu().capture.kind, kxl::Capture::None);
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(menu().keyboard.players[0].keys[size_t(i)].primary, std::string(1, char('A' + i))) << i;
}

TEST_F(Overlay, HostTableForwardsAndAnswersNeutrally) {
  attach();
  const kxl::OverlayHost& oh = kxl::g_overlay_host;
  EXPECT_EQ(oh.version, 2u);
  const struct {
    int host_answer, bits;
  } applies[] = {{0, 0}, {5, 5}, {0x1F, 7}, {-1, int(0x80000007u)}, {-8, int(0x80000000u)}};
  VantroCSettings s{};
  for (const auto& a : applies) {
    host.apply_answer = a.host_answer;
    EXPECT_EQ(oh.apply_settings(oh.ctx, &s), a.bits) << a.host_answer;
  }
  EXPECT_EQ(oh.apply_settings(oh.ctx, nullptr), 0);
  for (int code : {0, 1, 2, 3, -1}) oh.request_exit(oh.ctx, code);
  EXPECT_EQ(host.exits, (std::vector<int>{0, 1, 2, 0, 0}));
  // Slots the host leaves empty.
  EXPECT_EQ(oh.disc_count(oh.ctx), 0);
  EXPECT_EQ(oh.disc_mounted(oh.ctx), 0);
  EXPECT_EQ(oh.disc_path(oh.ctx, 1), nullptr);
  EXPECT_EQ(oh.disc_insert(oh.ctx, 1), -1);
  // The mods screens' live setter: a change the host cannot apply live
  // needs a restart.
  ASSERT_TRUE(menu().mods.live_apply);
  EXPECT_EQ(menu().mods.live_apply("kx", "widescreen", nullptr, "1"), 1);
  EXPECT_FALSE(menu().mods_need_restart);
  host.mod_answer = 0;
  EXPECT_EQ(menu().mods.live_apply("kx", "widescreen", "fov", "90"), 0);
  EXPECT_TRUE(menu().mods_need_restart);
}

TEST_F(Overlay, ShutDownGivesBackTheContextAndDropsAnUnreadableScript) {
  setenv("KXL_OVERLAY_SCRIPT", (files.root() / "missing.kxs").string().c_str(), 1);
  open();
  ImGuiContext* host_ui = p.ui;
  ASSERT_EQ(recomp_overlay_init(p.window, p.gl, &host.records.info, &host.records.settings, nullptr,
                                KELVANE_ASSETS_DIR),
            1);
  EXPECT_EQ(recomp_overlay_init(p.window, p.gl, nullptr, nullptr, nullptr, nullptr), 1);  // one menu
  EXPECT_STRNE(std::getenv("KXL_OVERLAY_SCRIPT"), "");  // kept: it did not load
  recomp_overlay_set_open(1);
  ASSERT_TRUE(p.bind_target());
  recomp_overlay_render(p.width, p.height);
  EXPECT_EQ(ImGui::GetCurrentContext(), host_ui);  // the host's UI is current again
  // The off-screen picture never takes a running menu down.
  EXPECT_EQ(kxl_render_overlay_png(shot("no.png").c_str(), 320, 200, nullptr, nullptr, nullptr, KELVANE_ASSETS_DIR,
                                   "Graphics"),
            0);
  EXPECT_NE(kxl::overlay_app(), nullptr);
  EXPECT_EQ(recomp_overlay_shutdown(), host_ui);
  EXPECT_EQ(kxl::overlay_app(), nullptr);
  EXPECT_EQ(recomp_overlay_shutdown(), nullptr);
}

TEST_F(Overlay, PictureOfTheGraphicsScreen) {
  std::string first;
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(kxl_render_overlay_png(shot("menu.png").c_str(), 1280, 800, &host.records.info, &host.records.settings,
                                     nullptr, KELVANE_ASSETS_DIR, "Graphics"),
              1);
    const std::string png = file_text(shot("menu.png"));
    if (run == 0) first = png;
    EXPECT_EQ(png, first) << "run " << run;
  }
  const ui_test::Image img = ui_test::read_png(shot("menu.png"));
  ASSERT_EQ(img.w, 1280);
  // Above the panel: the first band under the dim; inside the panel, below
  // its rail and content, the panel over the dim over the third band.
  kxl::SkinModel m;
  ASSERT_TRUE(kxl::load_skin_model(std::string(KELVANE_ASSETS_DIR) + "/skins/default", &m, nullptr));
  auto colour = [&](const char* name) { return m.palette.find(std::string_view(name))->second; };
  auto band = [](float r, float g, float b) {
    return std::vector<uint8_t>{uint8_t(r * 255 + 0.5f), uint8_t(g * 255 + 0.5f), uint8_t(b * 255 + 0.5f), 255};
  };
  const auto dim_over_top = ui_test::over(colour("overlay_dim"), band(0.2f, 0.42f, 0.78f));
  EXPECT_EQ(ui_test::pixel(img, 640, 20), dim_over_top);
  const auto dim_over_third = ui_test::over(colour("overlay_dim"), band(0.16f, 0.3f, 0.14f));
  const auto panel = ui_test::over(colour("overlay_panel"), dim_over_third);
  // The content area is transparent: the panel shows through it.
  EXPECT_EQ(ui_test::pixel(img, 1000, 500), ui_test::over(colour("content"), panel));
  ui_test::expect_like_reference(shot("menu.png"), "menu_graphics_1280x800.png");
}

}  // namespace
