// The application object with no display: start-up from fake host records
// and the environment, the choice of skin and its messages, the launch and
// quit requests, the skin list and the job joined on destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/api/vantro_netplay_api.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_skin.h"
#include "launcher/kxl_tr.h"
#include "platform/plat_file.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"
#include "tests/launcher/launcher_fakes.h"
#include "tests/launcher/launcher_test_util.h"
#include "tests/scratch_dir.h"

namespace {

using kxl::App;
using kxl::Screen;

// Cleared before and after each test, so neither the developer's own desktop session nor an
// earlier test can steer the launcher.
const char* const kEnv[] = {"KXL_SCREEN",      "KXL_SKIN",       "KXL_LANGUAGE",        "KXL_SURFACE",
                            "KXL_NO_AUTOSCAN", "VANTRO_PREGAME", "XDG_CURRENT_DESKTOP", "GAMESCOPE_WAYLAND_DISPLAY",
                            "SteamGamepadUI"};

// Runs an App against scratch folders and a fake host. The host record outlives a single App, so
// settings changed by one begin() are still there for the next, like a second start of the
// launcher. Skin, language and files folder are process-wide and have to be put back in TearDown.
struct AppTest : ::testing::Test {
  ScratchDir files;   // beside the program
  ScratchDir assets;  // the assets folder
  FakeHost host;
  std::unique_ptr<App> app = std::make_unique<App>();

  void SetUp() override {
    for (const char* v : kEnv) unsetenv(v);
    setenv("KXL_NO_AUTOSCAN", "1", 1);  // the disc search has tests of its own
    kxl::set_launcher_files_dir(files.root().string());
    skin("default", R"({"name": "Default"})");
  }
  void TearDown() override {
    for (const char* v : kEnv) unsetenv(v);
    kxl::set_launcher_files_dir("");
    kxl::load_language("", "");
    kxl::skin().unload();
    // The model is cleared as well, so a skin name or palette from this test cannot satisfy a
    // check in the next.
    kxl::skin().model = kxl::SkinModel{};
  }
  void skin(const std::string& name, const std::string& json) { assets.write("skins/" + name + "/skin.json", json); }
  // Starts over with a new App, so result, status and screen do not carry over from an earlier
  // call in the same test. A null disc means none was given.
  void begin(const char* disc = nullptr) {
    app = std::make_unique<App>();
    app->begin(&host.settings, &host.info, assets.root().string().c_str(), disc);
  }
  // The whole file, including the newline that ends the saved name.
  std::string choice() const { return file_text(files.root() / "launcher-skin.txt"); }
  // init_skin's stderr.
  std::string init_skin() {
    ::testing::internal::CaptureStderr();
    app->init_skin();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST(Screens, Names) {
  const char* const names[] = {"Play",       "Graphics", "Mods",   "Controls",  "Netplay",
                               "Disc setup", "About",    "Resume", "Quit game", "Settings"};
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(kxl::screen_name(Screen(i)), names[i]);
  // Values on either side of the range give an empty string, so a caller can print the result
  // without checking for null.
  EXPECT_STREQ(kxl::screen_name(Screen(10)), "");
  EXPECT_STREQ(kxl::screen_name(Screen(-1)), "");
}

// A name in KXL_SCREEN decides first, even an unknown one, which gives Play with no disc at all.
// Without it, a missing or rejected disc leads to Disc setup and a good one to Play.
TEST_F(AppTest, StartScreen) {
  const struct {
    const char* screen;  // KXL_SCREEN, null: unset
    const char* disc;
    Screen want;
  } cases[] = {
      {"Disc setup", "/game.cue", Screen::DiscSetup}, {"Setup", nullptr, Screen::Play},  // unknown: Play
      {"Settings", "/game.cue", Screen::Settings},    {nullptr, nullptr, Screen::DiscSetup},
      {nullptr, "/bad.cue", Screen::DiscSetup},       {nullptr, "/game.cue", Screen::Play},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen ? c.screen : "(unset)");
    if (c.screen)
      setenv("KXL_SCREEN", c.screen, 1);
    else
      unsetenv("KXL_SCREEN");
    begin(c.disc);
    EXPECT_EQ(app->screen, c.want);
    EXPECT_EQ(app->result, 0);
  }
  // The host's own request for setup outweighs a usable disc.
  host.info.setup_needed = 1;
  unsetenv("KXL_SCREEN");
  begin("/game.cue");
  EXPECT_EQ(app->screen, Screen::DiscSetup);
}

// Back from a match the launcher opens where the player left: the room.
TEST_F(AppTest, ARoomOpensTheNetplayScreen) {
  VantroCNetplayCallbacks np{};
  // Static so that the lambda needs no capture; a capturing lambda would not convert to the plain
  // function pointer in the table.
  static int in_room = 1;
  np.in_lobby = [](void*) { return in_room; };
  host.info.netplay = &np;
  begin("/game.cue");
  EXPECT_EQ(app->screen, Screen::Netplay);
  in_room = 0;
  begin("/game.cue");
  EXPECT_EQ(app->screen, Screen::Play);
  in_room = 1;
  setenv("KXL_SCREEN", "Settings", 1);
  begin("/game.cue");
  EXPECT_EQ(app->screen, Screen::Settings) << "a screen asked for by name still wins";
  unsetenv("KXL_SCREEN");
  // np is a local, so the host record must not keep pointing at it after the body ends.
  host.info.netplay = nullptr;
}

TEST_F(AppTest, BeginFillsTheApp) {
  FakeMods mods;
  mods.add_feature("kx.wide", "widescreen", "Display");
  mods.add_feature("kx.dev", "trace", "", 2);
  host.info.mods = &mods.table;
  FakeNetplay np;
  host.info.netplay = &np.table;
  host.settings.volume = 80;
  begin("/game.cue");
  EXPECT_STREQ(app->title->id, "kx");
  EXPECT_TRUE(app->has_defaults);
  EXPECT_EQ(app->defaults.volume, 80);
  EXPECT_TRUE(app->in_game);  // the title's surface makes the launcher automatic
  EXPECT_EQ(app->mods.provider, &mods.table);
  // The title hides the experimental mods: the developer feature is left
  // out from the first listing on, as every later refresh leaves it out.
  EXPECT_EQ(app->mods.features.size(), 1u);
  // The settings held no name, so the one offered by the netplay provider was copied in.
  EXPECT_STREQ(host.settings.netplay_name, "Racer");
  EXPECT_TRUE(app->shown("graphics.preset"));
  EXPECT_FALSE(app->locked("graphics.preset"));
  EXPECT_FALSE(app->shown("bios.select"));

  // The player name: kept when set, never blank, cut to 63 bytes.
  VANTRO_TEXT_SET(host.settings.netplay_name, "Mine");
  begin("/game.cue");
  EXPECT_STREQ(host.settings.netplay_name, "Mine");
  host.settings.netplay_name[0] = '\0';
  np.name = "";
  begin("/game.cue");
  EXPECT_STREQ(host.settings.netplay_name, "");
  np.name = std::string(80, 'n');
  // The name is still blank after the previous begin, so the provider is asked again and its 80
  // bytes are cut to fit.
  begin("/game.cue");
  EXPECT_EQ(std::strlen(host.settings.netplay_name), 63u);

  // Without records the steps that need them are skipped.
  app = std::make_unique<App>();
  app->begin(nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(app->has_defaults);
  EXPECT_EQ(app->mods.provider, nullptr);
  // Having no disc does not lead to Disc setup here, because there is no host record to base that
  // choice on.
  EXPECT_EQ(app->screen, Screen::Play);
  // The disc list has one entry even when nothing was passed in.
  ASSERT_EQ(app->discs.size(), 1u);
}

TEST_F(AppTest, GameModeAndSurfaceFromTheEnvironment) {
  // The three variables are judged differently: the desktop name is searched for gamescope within
  // its colon-separated list, the Wayland display counts by being set, even to an empty string,
  // and SteamGamepadUI counts by value, so "0" is off.
  const struct {
    const char* var;
    const char* value;
    bool game_mode;
  } cases[] = {
      {"XDG_CURRENT_DESKTOP", "KDE:gamescope", true},
      {"XDG_CURRENT_DESKTOP", "GNOME", false},
      {"GAMESCOPE_WAYLAND_DISPLAY", "", true},
      {"SteamGamepadUI", "1", true},
      {"SteamGamepadUI", "0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.value);
    setenv(c.var, c.value, 1);
    begin("/game.cue");
    EXPECT_EQ(app->game_mode, c.game_mode);
    // Without this the next row would inherit the variable, and a row expecting false could see
    // true.
    unsetenv(c.var);
  }
  setenv("KXL_SURFACE", "all", 1);
  begin("/game.cue");
  // The title's surface hides this entry, as BeginFillsTheApp checks; "all" brings it back and in
  // turn hides the in-game entry.
  EXPECT_TRUE(app->shown("bios.select"));
  EXPECT_FALSE(app->shown("launcher.in_game"));
}

TEST_F(AppTest, DetectedPresetOnFirstRun) {
  host.info.quality_apply = fake_quality_apply;
  host.info.quality_offered = 0xF;
  host.info.detected_preset = 3;
  begin("/game.cue");
  // The detected preset is applied through the host's callback, so the settings it governs, such
  // as the resolution, change along with the number.
  EXPECT_EQ(host.settings.preset, 3);
  EXPECT_EQ(host.settings.preset_origin, 3);
  EXPECT_EQ(host.settings.internal_resolution, 720);
  EXPECT_EQ(app->quality.governed_bytes(), 56);

  host.settings.preset = 1;  // chosen before: kept
  begin("/game.cue");
  EXPECT_EQ(host.settings.preset, 1);
  // Preset 0 means nothing has been chosen yet, so detection would be free to act. It still does
  // nothing for 0, no detection, or for 5, which lies outside the four presets offered by 0xF.
  for (int detected : {0, 5}) {
    host.settings.preset = 0;
    host.info.detected_preset = detected;
    begin("/game.cue");
    EXPECT_EQ(host.settings.preset, 0) << detected;
  }
}

TEST_F(AppTest, LanguageFromTheEnvironment) {
  assets.write("i18n/de.json", R"({"Play": "Spielen"})");
  setenv("KXL_LANGUAGE", "de", 1);
  begin("/game.cue");
  EXPECT_STREQ(kxl::tr("Play"), "Spielen");
  // The translation table is shared by the whole process, so begin has to drop the German texts
  // when no language is asked for.
  unsetenv("KXL_LANGUAGE");
  begin("/game.cue");
  EXPECT_STREQ(kxl::tr("Play"), "Play");
}

TEST_F(AppTest, SkinChoice) {
  // A bad colour is just a warning and the skin still loads, while the cut-off JSON of the next
  // skin makes loading fail.
  skin("neon", R"({"name": "Neon", "palette": {"bad": "#zz"}})");
  skin("broken", "{\"name\": ");
  begin("/game.cue");

  // KXL_SKIN: loaded, remembered, its warnings printed.
  setenv("KXL_SKIN", "neon", 1);
  std::string log = init_skin();
  EXPECT_EQ(kxl::skin().model.name, "Neon");
  EXPECT_EQ(app->skin_path, (assets.root() / "skins" / "neon").string());
  EXPECT_EQ(choice(), "neon\n");
  EXPECT_NE(log.find("[skin] bad colour"), std::string::npos) << log;
  // Skin warnings go to stderr and leave the status line empty.
  EXPECT_EQ(app->status, "");

  // KXL_SKIN empty is unset: the remembered choice.
  setenv("KXL_SKIN", "", 1);
  // Just the first line counts as the name; the second is there to prove it is passed over.
  files.write("launcher-skin.txt", "neon\nignored\n");
  begin("/game.cue");
  init_skin();
  EXPECT_EQ(kxl::skin().model.name, "Neon");

  // A remembered first line that is empty: the title's skin, which does not
  // exist here and is passed over without a word, then "default".
  files.write("launcher-skin.txt", "\nneon\n");
  begin("/game.cue");
  log = init_skin();
  EXPECT_EQ(kxl::skin().model.name, "Default");
  EXPECT_EQ(log.find("kxl: "), std::string::npos) << log;
  EXPECT_EQ(app->status, "");
  EXPECT_EQ(choice(), "default\n");  // the fallback that loaded is the choice now

  // A broken or missing choice says so and falls back.
  const struct {
    const char* name;
    const char* reason;
  } broken[] = {{"broken", "skin.json line 1"}, {"gone", "cannot read "}};
  for (const auto& b : broken) {
    SCOPED_TRACE(b.name);
    setenv("KXL_SKIN", b.name, 1);
    begin("/game.cue");
    log = init_skin();
    EXPECT_EQ(kxl::skin().model.name, "Default");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(app->status.rfind("Skin: ", 0), 0u) << app->status;
    EXPECT_NE(app->status.find(b.reason), std::string::npos) << app->status;
    EXPECT_NE(app->status.find(" (using default)"), std::string::npos) << app->status;
    // An exact match: the failure is printed once and loading the default adds nothing of its own.
    EXPECT_EQ(log, "kxl: " + app->status + "\n");
  }
}

TEST_F(AppTest, NoSkinAtAll) {
  skin("default", "not json");
  skin("neon", R"({"name": "Neon"})");
  // Loads a good skin first, so the failure below has something in the process-wide skin that it
  // must clear away.
  setenv("KXL_SKIN", "neon", 1);
  begin("/game.cue");
  init_skin();
  ASSERT_TRUE(kxl::skin().loaded);
  unsetenv("KXL_SKIN");
  // The remembered name is also the fallback's name, so a second attempt at the same skin would
  // show up as extra log output.
  files.write("launcher-skin.txt", "default\n");
  begin("/game.cue");
  const std::string log = init_skin();
  EXPECT_FALSE(kxl::skin().loaded);  // the built-in look, not the last window's
  EXPECT_EQ(kxl::skin().model.name, "Default");
  EXPECT_TRUE(kxl::skin().model.palette.empty());
  EXPECT_NE(app->status.find("(using no skin)"), std::string::npos) << app->status;
  EXPECT_EQ(log, "kxl: " + app->status + "\n");  // "default" is tried once
}

TEST_F(AppTest, OnlyNamedLoadsInTheLauncherWindowAreRemembered) {
  skin("neon", R"({"name": "Neon"})");
  begin("/game.cue");
  ASSERT_TRUE(kxl::load_skin_named(*app, (assets.root() / "skins" / "neon").string()));  // by path
  EXPECT_EQ(kxl::skin().model.name, "Neon");
  EXPECT_FALSE(fs::exists(files.root() / "launcher-skin.txt"));

  app = std::make_unique<App>();
  // Set by hand before begin, which is why the fixture's helper is not used: it would replace this
  // App with one in the default mode.
  app->mode = 1;  // the in-game menu
  app->begin(&host.settings, &host.info, assets.root().string().c_str(), "/game.cue");
  ASSERT_TRUE(kxl::load_skin_named(*app, "default"));
  EXPECT_FALSE(fs::exists(files.root() / "launcher-skin.txt"));

  // The same App and the same kind of load as above, now in the launcher window, so the mode alone
  // decides whether the choice is written.
  app->mode = 0;
  ASSERT_TRUE(kxl::load_skin_named(*app, "neon"));
  EXPECT_EQ(choice(), "neon\n");
  // A failed load reports itself in the status but touches neither the active skin nor the
  // remembered choice.
  EXPECT_FALSE(kxl::load_skin_named(*app, "gone"));
  EXPECT_EQ(app->status.rfind("Skin: cannot read ", 0), 0u) << app->status;
  EXPECT_EQ(kxl::skin().model.name, "Neon");  // the previous skin stays
  EXPECT_EQ(choice(), "neon\n");
}

TEST_F(AppTest, ListSkins) {
  for (const char* n : {"b", "a", "B", ".hidden"}) skin(n, "{}");
  assets.mkdir("skins/empty");
  // A folder named skin.json is not a skin file, so "dir" is left out, as are the folder without
  // one, the loose file and the dot name.
  assets.mkdir("skins/dir/skin.json");
  assets.write("skins/file.txt", "x");
  // Names sort by byte value, so "B" comes before "a". "default" is there because SetUp writes it.
  EXPECT_EQ(kxl::list_skins(assets.root().string()), (std::vector<std::string>{"B", "a", "b", "default"}));
  EXPECT_TRUE(kxl::list_skins((assets.root() / "none").string()).empty());
}

TEST_F(AppTest, RequestLaunch) {
  FakeMods mods;
  host.info.mods = &mods.table;
  // Without a host callback the launcher writes disc.cfg itself, which is the path the injected
  // rename fault below has to reach.
  host.info.write_disc = nullptr;
  begin(nullptr);
  app->request_launch();
  // Result 0 means the launcher stays open, 1 asks for a launch and 2 for a quit.
  EXPECT_EQ(app->result, 0);
  EXPECT_EQ(app->screen, Screen::DiscSetup);
  EXPECT_EQ(app->status, "Choose your KX disc first.");

  // A failing disc.cfg write does not stop the launch.
  begin("/game.cue");
  plat_file_inject_fault(PLAT_FAULT_RENAME);
  ::testing::internal::CaptureStderr();
  app->request_launch();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(app->result, 1);
  EXPECT_EQ(app->status, "Could not write disc.cfg");
  // The mods are still handed the disc path although saving it failed.
  EXPECT_EQ(mods.last_disc, "/game.cue");

  // A host that refuses without a word.
  host.info.write_disc = [](void*, const char*, const char*) { return 0; };
  begin("/game.cue");
  app->request_launch();
  EXPECT_EQ(app->result, 1);
  // The callback returned 0 and set no error text, so the launcher falls back on its own message.
  EXPECT_EQ(app->status, "Could not save disc setup.");

  // A failing mod commit keeps the launcher open on the Mods screen.
  host.info.write_disc = nullptr;
  mods.commit_answer = 0;
  mods.error = "kx.wide needs kx.base";
  begin("/game.cue");
  app->request_launch();
  // Unlike a failed disc write, a refused commit stops the launch, and the provider's reason is
  // shown after the "Mods: " prefix.
  EXPECT_EQ(app->result, 0);
  EXPECT_EQ(app->screen, Screen::Mods);
  EXPECT_EQ(app->status, "Mods: kx.wide needs kx.base");

  // Bindings that cannot be saved (a folder stands where keybinds.ini
  // goes) are logged; the launch goes on.
  mods.commit_answer = 1;
  // A folder at that path cannot be replaced by a file, which makes the save fail without any
  // injected fault.
  fs::create_directories(files.root() / "keybinds.ini");
  begin("/game.cue");
  // Marks the bindings as changed, so that the launch tries to save them.
  app->binds_dirty = true;
  ::testing::internal::CaptureStderr();
  app->request_launch();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("kxl: could not save bindings\n"), std::string::npos);
  fs::remove(files.root() / "keybinds.ini");
  EXPECT_EQ(app->result, 1);
  // With no fault injected this time, the launcher's own write went through, one path and a
  // newline.
  EXPECT_EQ(file_text(files.root() / "disc.cfg"), "/game.cue\n");
}

TEST_F(AppTest, RequestQuit) {
  begin("/game.cue");
  app->request_quit();
  EXPECT_EQ(app->result, 2);
  fs::create_directories(files.root() / "keybinds.ini");
  begin("/game.cue");
  app->binds_dirty = true;
  ::testing::internal::CaptureStderr();
  app->request_quit();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("kxl: could not save bindings\n"), std::string::npos);
  // As with a launch, unsaved bindings are logged and do not hold up the quit.
  EXPECT_EQ(app->result, 2);
  EXPECT_FALSE(fs::exists(files.root() / "disc.cfg"));  // quitting remembers no media
}

TEST_F(AppTest, DestructionWaitsForTheJob) {
  // Static because the job is a captureless function whose one argument is the App, and because it
  // must still be readable after the App is gone. It is cleared below in case the test is repeated
  // in one process.
  static std::atomic<bool> finished{false};
  finished = false;
  begin("/game.cue");
  // The test starts the thread itself, so it also has to set the flag that tells the App a job is
  // under way.
  app->job_running = true;
  app->job_thread = plat_thread_start(
      "kxl-test-job", 0,
      [](void* arg) {
        // 50 ms is long enough for the reset below to begin while the job is still running; a
        // destructor that did not wait would leave finished false.
        plat_sleep_ns(50000000);
        // The job writes into the App, so freeing the App before the thread has ended would make
        // this a write to freed memory.
        static_cast<App*>(arg)->job_ok = 1;
        finished = true;
      },
      app.get());
  ASSERT_NE(app->job_thread, nullptr);
  app.reset();
  EXPECT_TRUE(finished);
}

}  // namespace
