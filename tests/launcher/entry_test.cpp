// The launcher's C entry on real windows (under Xvfb) with a fake host: the
// self-test answer, the unattended runs (screenshot, automatic launch), the
// window size's sources and where it is saved, a closed window, files that
// do not read, the relaunch target and the start-up stopwatch. A netplay
// table's pump, which the frame calls once per launcher frame, counts the
// frames.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_paths.h"
#include "launcher/vantro_launcher.h"
#include "tests/launcher/launcher_fakes.h"
#include "tests/launcher/launcher_test_util.h"
#include "tests/launcher/window_fixture.h"
#include "tests/scratch_dir.h"

namespace {

// Drives vantro_run_window through one scenario per test and judges it from outside: by its return
// code, the disc buffer, the text on stderr, the files left behind and the number of pump calls. A
// test sets variables, settings and files first, then calls run(), which blocks until the launcher
// ends. The variables and the two counters belong to the process, so the fixture resets them
// around each test. The relaunch and stopwatch tests open no window; they call their C functions
// directly and end by resetting the state those keep.
const char* const kEnv[] = {"KXL_SCREENSHOT", "KXL_AUTOPLAY", "KXL_SIZE", "KXL_HIDDEN", "KXL_SCRIPT", "KXL_SCREEN",
                            "KXL_SKIN", "KXL_LANGUAGE", "RECOMP_UI_PICKER_SELFTEST", "ZEDUZE_ZARPLAY_LAUNCH",
                            "VANTRO_PREGAME", "PSX_LAUNCHER_BOOT_TIMING"};

// At namespace scope because the pump is a lambda without captures and has nowhere else to keep
// its count.
int s_frames = 0;
int s_quit_at = -1;  // the frame whose pump closes the window; -1 never

// GoogleTest builds a new fixture for each test, so the folder, the host and the netplay table
// start fresh, unlike the process-wide variables and counters.
struct Entry : ::testing::Test {
  ScratchDir files;
  FakeHost host;
  FakeNetplay netplay;
  std::string log;  // the run's stderr

  void SetUp() override {
    // Must come before the setenv calls below: VANTRO_PREGAME is in this list and would be wiped
    // again.
    for (const char* v : kEnv) unsetenv(v);
    setenv("KXL_NO_AUTOSCAN", "1", 1);
    // The title starts the game straight away; these runs are of the window.
    setenv("VANTRO_PREGAME", "1", 1);
    kxl::set_launcher_files_dir(files.root().string());
    netplay.table.pump = [](void*) {
      // Compares before counting, so the first pump is frame 0. With s_quit_at = 2 the third call
      // pushes the quit and leaves s_frames at 3.
      if (s_frames++ == s_quit_at) {
        SDL_Event quit;
        std::memset(&quit, 0, sizeof quit);
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
      }
    };
    host.info.netplay = &netplay.table;
    s_frames = 0;
    s_quit_at = -1;
  }
  void TearDown() override {
    for (const char* v : kEnv) unsetenv(v);
    // Not in kEnv, so the loop above does not clear it.
    unsetenv("KXL_NO_AUTOSCAN");
    kxl::set_launcher_files_dir("");
  }
  // The buffer starts as "untouched", so a run that writes no disc can be told from one that
  // writes an empty one. The log is replaced by each run; s_frames is not reset here, so a second
  // run in the same test goes on counting unless the test zeroes it.
  unsigned run(const char* disc, std::string* out = nullptr, const std::string& assets = KELVANE_ASSETS_DIR) {
    char buf[1024] = "untouched";
    ::testing::internal::CaptureStderr();
    const unsigned r = vantro_run_window("Kelvane launcher test", &host.settings, &host.info, assets.c_str(), disc,
                                         buf, sizeof buf);
    log = ::testing::internal::GetCapturedStderr();
    if (out) *out = buf;
    return r;
  }
  // The variable stays set until TearDown, so later runs in the same test are screenshot runs too.
  std::string shot() {
    const std::string path = (files.root() / "shot.png").string();
    setenv("KXL_SCREENSHOT", path.c_str(), 1);
    return path;
  }
  fs::path ini() const { return files.root() / "launcher-window.ini"; }
};

TEST_F(Entry, ThePickerSelfTestAnswersBeforeTheHandOff) {
  setenv("RECOMP_UI_PICKER_SELFTEST", "1", 1);
  // A real hand-off record, so that the variable still being set afterwards and the zero ingests
  // show it was passed over, not that there was nothing to take.
  const std::string record = files.write("launch.json", "{}").string();
  setenv("ZEDUZE_ZARPLAY_LAUNCH", record.c_str(), 1);
  std::string out;
  EXPECT_EQ(run("/discs/game.cue", &out), unsigned(VANTRO_RUN_NO_WINDOW));
  EXPECT_EQ(out, "untouched");
  EXPECT_NE(std::getenv("ZEDUZE_ZARPLAY_LAUNCH"), nullptr) << "the hand-off did not run";
  EXPECT_EQ(netplay.ingests, 0);
  EXPECT_EQ(s_frames, 0);
}

TEST_F(Entry, AScreenshotRunTakesFourFramesAndQuitsWithTheDisc) {
  const std::string png = shot();
  setenv("KXL_HIDDEN", "1", 1);
  setenv("KXL_SCRIPT", (files.root() / "no-such-script.txt").string().c_str(), 1);
  // Filled in beforehand so the comparison with a zeroed record below proves that the run cleared
  // it.
  host.settings.netplay_launch.enabled = 1;
  host.settings.netplay_launch.session_id = 9;
  std::string out;
  EXPECT_EQ(run("/discs/game.cue", &out), unsigned(VANTRO_RUN_CLOSED));
  EXPECT_EQ(out, "/discs/game.cue") << "a quit still hands back the disc";
  EXPECT_EQ(s_frames, 4);
  const VantroCNetplayLaunch zero{};
  EXPECT_EQ(std::memcmp(&host.settings.netplay_launch, &zero, sizeof zero), 0);
  const ui_test::Image img = ui_test::read_png(png);
  EXPECT_EQ(img.w, 1280);
  EXPECT_EQ(img.h, 800);
  EXPECT_EQ(log.find("[kxl-script]"), std::string::npos) << "a script that does not load runs as none: " << log;
  EXPECT_FALSE(fs::exists(ini())) << "a hidden window saves no size";
}

TEST_F(Entry, WindowSizeFromTheFileThenTheEnvironment) {
  // A pair stands or falls as a whole: a saved 150 by 900 gives 1280 by 800, not 1280 by 900. A
  // refused KXL_SIZE falls back to the file when that is valid, so "wide" over a saved 1000 by 700
  // still opens at 1000 by 700.
  const struct {
    const char* saved;  // launcher-window.ini, or none
    const char* env;    // KXL_SIZE, or none
    int w, h;
    const char* says;
  } cases[] = {
      {nullptr, nullptr, 1280, 800, nullptr},
      {"logical_width=1000\nlogical_height=700\n", nullptr, 1000, 700, nullptr},
      {"logical_width=1000\nlogical_height=700\n", "1600x900", 1600, 900, nullptr},
      {"logical_width=150\nlogical_height=900\n", nullptr, 1280, 800, "holds no valid window size"},
      {"\x01\xff[[[\n=\n", nullptr, 1280, 800, "holds no valid window size"},
      {nullptr, "0x0", 1280, 800, "kxl: KXL_SIZE 0x0 lies outside 200..16384; ignored"},
      {nullptr, "100000x900", 1280, 800, "kxl: KXL_SIZE 100000x900 lies outside"},
      {"logical_width=1000\nlogical_height=700\n", "wide", 1000, 700, "kxl: KXL_SIZE \"wide\" is not WIDTHxHEIGHT"},
  };
  setenv("KXL_HIDDEN", "1", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.saved ? c.saved : "-") + " / " + (c.env ? c.env : "-"));
    std::error_code ec;
    // Keeps the previous case's saved size from deciding this one.
    fs::remove(ini(), ec);
    if (c.saved) files.write("launcher-window.ini", c.saved);
    c.env ? setenv("KXL_SIZE", c.env, 1) : unsetenv("KXL_SIZE");
    const std::string png = shot();
    ASSERT_EQ(run(nullptr), unsigned(VANTRO_RUN_CLOSED)) << log;
    const ui_test::Image img = ui_test::read_png(png);
    EXPECT_EQ(img.w, c.w);
    EXPECT_EQ(img.h, c.h);
    if (c.says)
      EXPECT_NE(log.find(c.says), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("kxl: "), std::string::npos) << log;
    if (c.saved) EXPECT_EQ(file_text(ini()), c.saved) << "a hidden window leaves the file alone";
  }
}

TEST_F(Entry, BadFilesGiveAMessageAndTheDefaultAndOnlyTheWindowFileIsRewritten) {
  // Assets of the test's own: the real fonts and skins, a broken skin and a
  // language file that is not JSON.
  ScratchDir assets;
  fs::create_directory_symlink(fs::path(KELVANE_ASSETS_DIR) / "fonts", assets.root() / "fonts");
  fs::create_directory_symlink(fs::path(KELVANE_ASSETS_DIR) / "skins", assets.root() / "skins");
  const std::string broken_json = "{\"name\": ";
  // KXL_SKIN is given the folder that holds skin.json, hence the parent path.
  const fs::path broken = files.write("broken/skin.json", broken_json).parent_path();
  assets.write("i18n/zz.json", "not json at all");
  files.write("launcher-window.ini", "garbage\n");
  setenv("KXL_SKIN", broken.string().c_str(), 1);
  setenv("KXL_LANGUAGE", "zz", 1);
  // Outranks the garbage in the window file, and gives a size other than the default, so the file
  // rewritten at the end can only hold 900 by 600 if this run saved it.
  setenv("KXL_SIZE", "900x600", 1);
  shot();

  ASSERT_EQ(run(nullptr, nullptr, assets.root().string()), unsigned(VANTRO_RUN_CLOSED)) << log;
  EXPECT_NE(log.find("launcher-window.ini holds no valid window size"), std::string::npos) << log;
  EXPECT_NE(log.find("kxl: Skin: "), std::string::npos) << log;
  EXPECT_NE(log.find("(using default)"), std::string::npos) << log;
  EXPECT_NE(log.find("zz.json"), std::string::npos) << log;
  EXPECT_NE(log.find("showing English"), std::string::npos) << log;

  // The shown window saved its size, through a temporary file; the broken
  // files are as they were.
  EXPECT_EQ(file_text(ini()), "logical_width=900\nlogical_height=600\n");
  EXPECT_EQ(file_text(broken / "skin.json"), broken_json);
  EXPECT_EQ(file_text(assets.root() / "i18n" / "zz.json"), "not json at all");
  for (const auto& e : fs::directory_iterator(files.root()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(Entry, AutoplayLaunchesInTheEighthFrameAndRemembersTheDisc) {
  setenv("KXL_AUTOPLAY", "1", 1);
  setenv("KXL_HIDDEN", "1", 1);
  std::string out;
  EXPECT_EQ(run("/discs/game.cue", &out), unsigned(VANTRO_RUN_LAUNCH)) << log;
  EXPECT_EQ(out, "/discs/game.cue");
  EXPECT_EQ(s_frames, 8);
  EXPECT_EQ(file_text(files.root() / "disc.cfg"), "/discs/game.cue\n");
  EXPECT_EQ(host.write_disc_calls, 1);

  // With a screenshot asked for too, the screenshot wins: no launch.
  shot();
  // KXL_AUTOPLAY is still set for this run; without the reset the count would reach 12 instead of
  // 4.
  s_frames = 0;
  EXPECT_EQ(run("/discs/game.cue", &out), unsigned(VANTRO_RUN_CLOSED));
  EXPECT_EQ(s_frames, 4);
}

TEST_F(Entry, ClosingTheWindowQuits) {
  // Pumps 0, 1 and 2 run, the third pushes the quit, and one more frame picks it up: four in all.
  // KXL_HIDDEN is left unset so that the size is saved.
  s_quit_at = 2;
  std::string out;
  EXPECT_EQ(run("/discs/game.cue", &out), unsigned(VANTRO_RUN_CLOSED)) << log;
  EXPECT_EQ(s_frames, 4) << "the close arrives with the next frame's events and ends the loop after it";
  EXPECT_FALSE(fs::exists(files.root() / "disc.cfg")) << "no launch, nothing persisted";
  EXPECT_TRUE(fs::exists(ini())) << "a shown window keeps its size";
}

TEST(EntryRelaunch, TheTargetIsHandedOutOnlyIntoABuffer) {
  char buf[64] = "keep";
  kxl::record_relaunch_target("/opt/kelvane/kelvane-new");
  EXPECT_EQ(vantro_relaunch_exe(buf, 0), 0);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(vantro_relaunch_exe(nullptr, sizeof buf), 0);
  // Five bytes hold four characters and the terminator, so the target is cut to "/opt" and the
  // call still answers 1. Reading does not use the target up: the next call gets it whole.
  EXPECT_EQ(vantro_relaunch_exe(buf, 5), 1);
  EXPECT_STREQ(buf, "/opt");
  EXPECT_EQ(vantro_relaunch_exe(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/opt/kelvane/kelvane-new");
  // An empty target counts as none, and leaves nothing recorded for later tests in this process.
  kxl::record_relaunch_target("");
  EXPECT_EQ(vantro_relaunch_exe(buf, sizeof buf), 0);
}

TEST(EntryBootTiming, TheFirstMarkDecides) {
  const struct {
    const char* value;  // PSX_LAUNCHER_BOOT_TIMING, or unset
    bool prints;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false}, {"yes", true}, {"1", true}};
  // The first character settles it: unset, empty or a leading 0 means off, so "0yes" prints
  // nothing while "yes" does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    c.value ? setenv("PSX_LAUNCHER_BOOT_TIMING", c.value, 1) : unsetenv("PSX_LAUNCHER_BOOT_TIMING");
    // Forgets the previous case's decision; otherwise the first case, unset, would hold for the
    // rest.
    launcher_boot_timing_reset();
    ::testing::internal::CaptureStderr();
    launcher_boot_timing_mark(nullptr);  // decides and takes the epoch, prints nothing
    unsetenv("PSX_LAUNCHER_BOOT_TIMING");  // later changes do not count
    launcher_boot_timing_mark("host:main_enter");
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (!c.prints) {
      EXPECT_EQ(text, "");
      continue;
    }
    double ms = -1;
    char label[64] = "";
    // Both fields must parse, and the width of 63 leaves room for the terminator in label. The -1
    // set above would fail the range check if no time were read.
    ASSERT_EQ(std::sscanf(text.c_str(), "[boot-timing] %lf ms %63s", &ms, label), 2) << text;
    EXPECT_STREQ(label, "host:main_enter");
    EXPECT_GE(ms, 0.0);
    EXPECT_LT(ms, 1000.0);
    EXPECT_EQ(text.back(), '\n');
  }
  launcher_boot_timing_reset();
}

}  // namespace
