// Disc setup and Settings on a bare UI context over a fake host table: the
// verdict chips, Boot from, Continue's gating, the set-up job's outcomes,
// the disc and BIOS pickers (KXL_PICK), the in-game disc tray; the sample
// rate and device rows, the BIOS rows, the shortcut list, the memory-card
// panel and Restore defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_overlay.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_title.h"
#include "launcher/kxl_widgets.h"
#include "tests/launcher/launcher_fakes.h"
#include "tests/launcher/ui_fixture.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using kxl::Screen;

// Drives the launcher's App by drawing real frames and clicking what they drew. A test fills the
// host table, calls begin(), draws some frames, then presses labels and reads the results from the
// app, the host's settings or the scratch folder. Lookups by label find only what has been drawn,
// so frames must come before a press, and again after a press that opens a list. The environment
// variables are process-wide, which is why set-up and tear-down both clear them.
class SystemScreens : public ui_test::BareUi {
 protected:
  void SetUp() override {
    BareUi::SetUp();
    // Clears values inherited from the shell or left by an earlier test before the two that are
    // wanted are set.
    for (const char* v : {"KXL_PICK", "KXL_SURFACE", "KXL_NO_AUTOSCAN", "KXL_SCREEN"}) unsetenv(v);
    setenv("KXL_NO_AUTOSCAN", "1", 1);
    setenv("KXL_SURFACE", "all", 1);
    // Files the launcher saves, such as disc.cfg, land in the scratch folder and not in the user's
    // own.
    kxl::set_launcher_files_dir(dir.root().string());
  }
  void TearDown() override {
    unsetenv("KXL_PICK");
    unsetenv("KXL_SURFACE");
    unsetenv("KXL_NO_AUTOSCAN");
    kxl::set_launcher_files_dir("");
    BareUi::TearDown();
  }
  // Can be called several times in one test: each call replaces the App but keeps the host, so
  // settings and info changed so far carry over. The app works on the host's own records, not on
  // copies, which lets tests change host.settings after this call.
  void begin(const char* disc = "/games/kx.cue") {
    app = std::make_unique<kxl::App>();
    app->begin(&host.settings, &host.info, nullptr, disc);
  }
  void setup_frames(int n = 1) {
    for (int i = 0; i < n; ++i) frame([&] { draw(true); });
  }
  void system_frames(int n = 1) {
    for (int i = 0; i < n; ++i) frame([&] { draw(false); });
  }
  // As the frame draws a screen: its body closed after it.
  void draw(bool setup) {
    // The screen functions leave their body open, so each must be followed by the call below
    // within the same frame.
    setup ? app->draw_setup() : app->draw_system();
    kxl::screen_body_end();
  }
  bool shown(const char* label) { return kxl_script_items_has(label); }
  // The ASSERT leaves only this helper when the label was not drawn; the test itself carries on
  // with its next line. The flag must name the screen on show, since the click draws its own
  // frames and the button has to be in them.
  void press(const char* label, bool setup) {
    kxl::ItemRect r;
    ASSERT_TRUE(kxl::script_item(label, &r)) << label;
    if (setup)
      click(r.centre(), [&] { draw(true); });
    else
      click(r.centre(), [&] { draw(false); });
  }
  bool enabled(const char* label) {
    // A disabled button is drawn but its press does nothing: try it.
    return kxl::script_item(label, nullptr);
  }
  // Waits at most 400 × 5 ms, about two seconds. Both flags are needed, because job_running is
  // also false before a job has started. On a timeout it returns without a word and the caller's
  // own expectations have to fail.
  void wait_job() {
    for (int i = 0; i < 400 && (app->job_running.load() || !app->job_done.load()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  ScratchDir dir;
  FakeHost host;
  // Declared last and so destroyed first, while the host records and the folder it uses still
  // exist.
  std::unique_ptr<kxl::App> app;
};

TEST_F(SystemScreens, VerdictChipsShowTheHostsWords) {
  // Levels 1 to 3 have their own words, and both 0 and the out-of-range 7 read as "Unknown". An
  // unanswered check overrides level 1, and a missing file overrides level 3.
  const struct {
    int level;
    bool answered;
    const char* chip;
    bool missing = false;
  } cases[] = {{1, true, "Verified dump"}, {2, true, "Plays, with warnings"}, {3, true, "Bad dump"},
               {0, true, "Unknown"},       {7, true, "Unknown"},              {1, false, "Could not read this disc"},
               {3, true, "File not found", true}};
  for (const auto& c : cases) {
    begin();
    // Set after begin() and before the first frame, replacing whatever begin() found out about the
    // disc.
    app->discs[0].missing = c.missing;
    app->discs[0].verified = c.answered;
    app->discs[0].verify.level = c.level;
    VANTRO_TEXT_SET(app->discs[0].verify.message, "This image holds no disc file system (ISO9660).");
    setup_frames(2);
    EXPECT_TRUE(shown(c.chip)) << c.chip;
    // The host's message follows only its answer, so it still appears for the missing file, whose
    // check was answered.
    EXPECT_EQ(shown("This image holds no disc file system (ISO9660)."), c.answered) << c.chip;
  }
}

// Three discs, the last with no path, must still give three rows. disc_select counts from one and
// 0 means no choice yet, so picking "Disc 2" stores 2.
TEST_F(SystemScreens, BootFromListsEveryDiscAndWritesTheOneBased) {
  host.set_roster({"/d/one.cue", "/d/two.cue"});
  host.roster.push_back(VantroCDisc{0, nullptr, nullptr});
  host.info.disc_count = 3;
  // Taken after the push_back, which may move the vector's storage and leave the earlier pointer
  // dangling.
  host.info.discs = host.roster.data();
  begin();
  host.settings.disc_select = 0;
  setup_frames(2);
  ASSERT_TRUE(shown("Boot from"));
  EXPECT_EQ(app->discs.size(), 3u) << "one path row per disc";
  EXPECT_EQ(host.settings.disc_select, 0) << "0 shows the first without writing";
  // The first press opens the list; its entries can be pressed only after the frames that draw
  // them.
  press("Boot from", true);
  setup_frames(2);
  for (const char* d : {"Disc 1", "Disc 2", "Disc 3"}) EXPECT_TRUE(shown(d)) << d;
  press("Disc 2", true);
  EXPECT_EQ(host.settings.disc_select, 2);

  // One disc: no selection.
  FakeHost one;
  // Carries over disc_select 2, so the row must stay away for a single disc even with a stored
  // choice.
  one.settings = host.settings;
  app = std::make_unique<kxl::App>();
  app->begin(&one.settings, &one.info, nullptr, "/games/kx.cue");
  setup_frames(2);
  EXPECT_FALSE(shown("Boot from"));
}

// The set-up steps: a fake generator and rebuild whose answers each case
// sets.
struct FakeSteps {
  // Static because the host table takes plain function pointers, which can carry no object. The
  // values outlast a test, so each case sets all four before its press.
  static inline int first = 1, second = 1;
  static inline std::string out, message;
  // Returns nonzero for success and fills the message only on failure. An empty message leaves the
  // launcher to supply its own words.
  static int build(const char*, char*, size_t, char* msg, size_t cap, VantroCProgressFn progress, void* ctx) {
    progress(ctx, 0.5f, "generating");
    if (!first) std::snprintf(msg, cap, "%s", message.c_str());
    return first;
  }
  static int rebuild(const char*, char* o, size_t ocap, char* msg, size_t cap, VantroCProgressFn, void*) {
    std::snprintf(o, ocap, "%s", out.c_str());
    if (!second) std::snprintf(msg, cap, "%s", message.c_str());
    return second;
  }
};

// Checks first that a required build blocks Continue, then runs the job once per row, and last
// takes the path where no build is needed and Continue saves the disc.
TEST_F(SystemScreens, TheBuildSectionGatesContinueAndReadsItsOutcome) {
  host.info.build_job = FakeSteps::build;
  host.info.build_required = 1;
  host.info.build_available = 1;
  host.info.setup_needed = 1;
  begin();
  setup_frames(2);
  EXPECT_TRUE(shown("Build the game from your disc first."));
  press("Continue", true);
  EXPECT_EQ(app->status, "") << "Continue is disabled while the build is required";

  // then chains the rebuild after the generator, and reports says that the job hands back a path.
  // In the first row both steps succeed with a path, giving result 3 and that path in
  // relaunch_exe. Without a path the result stays 0 and only the status tells: "Build complete."
  // with the rebuild, "Ready." without it.
  const struct {
    int first, second, reports, then;
    const char *out, *message, *status;
    int result;
  } cases[] = {
      {1, 1, 1, 1, "/new/kelvane", "", "", 3},
      {1, 1, 0, 1, "", "", "Build complete.", 0},
      {1, 1, 0, 0, "", "", "Ready.", 0},
      {0, 1, 0, 1, "", "", "Prepare failed.", 0},
      {1, 0, 0, 1, "", "CMake build environment is not available.", "CMake build environment is not available.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeSteps::first = c.first;
    FakeSteps::second = c.second;
    FakeSteps::out = c.out;
    FakeSteps::message = c.message;
    host.info.job_rebuild = FakeSteps::rebuild;
    host.info.build_then_rebuild = c.then;
    host.info.job_reports_path = c.reports;
    begin();
    setup_frames(2);
    press("Generate and build", true);
    // The job has to be over before status and result are read, and before the next round changes
    // the strings its steps use.
    wait_job();
    setup_frames(2);
    EXPECT_EQ(app->status, c.status);
    EXPECT_EQ(app->result, c.result);
    if (c.result == 3) {
      EXPECT_EQ(app->relaunch_exe, c.out);
    }
  }

  // Not required and the section hidden: Continue persists and goes home.
  host.info.build_required = 0;
  host.info.setup_needed = 0;
  // Drops the "all" switch before begin(), so that the title's own surface applies and the build
  // section is hidden.
  unsetenv("KXL_SURFACE");
  begin();
  setup_frames(2);
  press("Continue", true);
  EXPECT_EQ(app->status, "Disc saved.");
  EXPECT_EQ(app->screen, Screen::Play);
  // The saved disc is the first line of disc.cfg, as a bare path.
  std::ifstream cfg(dir.root() / "disc.cfg");
  std::string line;
  std::getline(cfg, line);
  EXPECT_EQ(line, "/games/kx.cue");
}

// Two ways to have no usable disc: no path at all, and a path the fake host rejects for the "bad"
// in it. Continue then does nothing, which the empty status shows.
TEST_F(SystemScreens, ContinueWaitsForAUsableDisc) {
  begin("");
  setup_frames(2);
  EXPECT_TRUE(shown("Choose your disc to continue."));
  begin("/games/bad.cue");
  setup_frames(2);
  EXPECT_TRUE(shown("This disc image cannot be used."));
  press("Continue", true);
  EXPECT_EQ(app->status, "");
}

TEST_F(SystemScreens, PickedDiscAndBiosGoThroughTheHostsChecks) {
  host.info.bios_select_offered = 1;
  begin("");
  setup_frames(2);
  // The fake host fails a path with "bad" in it and takes any other. A path
  // naming no file is no bad dump; a disc the host takes is found where the
  // host looks, which need not be a file in this folder.
  const struct {
    const char* name;
    bool written;
    const char* chip;
    const char* not_chip;
  } picks[] = {
      {"games/bad_dump.cue", true, "Bad dump", "File not found"},
      {"games/bad_gone.cue", false, "File not found", "Bad dump"},
      {"games/elsewhere.cue", false, "Verified dump", "File not found"},
  };
  for (const auto& c : picks) {
    SCOPED_TRACE(c.name);
    // Only a row marked as written puts a file on disk; the others just form the path. This
    // separates a bad dump from a file that is not there.
    const std::string path =
        c.written ? dir.write(c.name, "FILE \"x.bin\" BINARY\n").string() : (dir.root() / c.name).string();
    // KXL_PICK supplies the picker's answer, so no file dialog opens. It must be set before the
    // button is pressed.
    setenv("KXL_PICK", path.c_str(), 1);
    press("Browse...", true);
    // The pick is kept whatever the host thinks of it; the verdict only changes the chip.
    EXPECT_EQ(app->primary_disc(), path);
    setup_frames(2);
    EXPECT_TRUE(shown(c.chip));
    EXPECT_FALSE(shown(c.not_chip));
  }

  setenv("KXL_PICK", "/bios/bad.bin", 1);
  system_frames(2);
  press("Choose BIOS...", false);
  // A rejected BIOS is stored too, in the app and in the host's settings, and the disc setup
  // screen then gives the verdict.
  EXPECT_EQ(app->bios_path, "/bios/bad.bin");
  EXPECT_EQ(std::string(host.settings.bios_path), "/bios/bad.bin");
  setup_frames(2);
  EXPECT_TRUE(shown("Unrecognised BIOS"));
}

// The in-game tray: the mounted disc's button is the primary one; a swap
// that the host queues closes the menu, a refused one keeps it.
struct FakeTray {
  // answer is what insert() returns: 0 when the swap is queued, anything else when it is refused.
  // asked keeps the last disc number requested, counted from one.
  static inline int count = 2, mounted = 1, answer = 0, asked = 0;
  static int disc_count(void*) { return count; }
  static int disc_mounted(void*) { return mounted; }
  static int insert(void*, int d) {
    asked = d;
    return answer;
  }
};

TEST_F(SystemScreens, TheDiscInTheDriveSwapsThroughTheHost) {
  // Value-initialised, so the callbacks not filled in below are null.
  kxl::OverlayHost table{};
  table.version = kxl::kOverlayHostVersion;
  table.disc_count = FakeTray::disc_count;
  table.disc_mounted = FakeTray::disc_mounted;
  table.disc_insert = FakeTray::insert;
  begin();
  app->mode = 1;
  app->menu_host = &table;
  app->menu_active = true;
  setup_frames(2);
  EXPECT_TRUE(shown("Disc 1 (in the drive)"));
  // Refused first: the menu stays open with a message, and the same button can be pressed again.
  // With answer 0 the same press closes the menu.
  FakeTray::answer = 3;
  press("Disc 2", true);
  EXPECT_EQ(FakeTray::asked, 2);
  EXPECT_EQ(app->status, "The disc could not be changed now.");
  EXPECT_TRUE(app->menu_active);
  FakeTray::answer = 0;
  setup_frames(1);
  press("Disc 2", true);
  EXPECT_EQ(app->status, "Disc changed.");
  EXPECT_FALSE(app->menu_active);
  // With a single disc there is nothing to swap to, so the other button goes.
  FakeTray::count = 1;
  setup_frames(2);
  EXPECT_FALSE(shown("Disc 2"));
  // Restores the shared static for any later test that uses the tray.
  FakeTray::count = 2;
}

// 32000 Hz and "HDMI" are not among the choices offered. Drawing the rows must leave both alone;
// only a pick by the player may replace them.
TEST_F(SystemScreens, AudioRowsKeepValuesTheyCannotShow) {
  const char* devices[] = {"Speakers", "Headphones"};
  host.info.audio_devices = devices;
  host.info.audio_device_count = 2;
  host.settings.sample_rate = 32000;
  VANTRO_TEXT_SET(host.settings.audio_device, "HDMI");
  begin();
  system_frames(2);
  EXPECT_EQ(host.settings.sample_rate, 32000);
  EXPECT_STREQ(host.settings.audio_device, "HDMI");
  press("Output device", false);
  system_frames(2);
  press("Headphones", false);
  EXPECT_STREQ(host.settings.audio_device, "Headphones");
  press("Sample rate", false);
  system_frames(2);
  press("48000 Hz", false);
  EXPECT_EQ(host.settings.sample_rate, 48000);
}

// The choice lives in two places, the app's bios_path and the host's settings, and the button has
// to empty both.
TEST_F(SystemScreens, UseOpenBiosClearsTheChoice) {
  host.info.bios_select_offered = 1;
  VANTRO_TEXT_SET(host.settings.bios_path, "/bios/scph.bin");
  begin();
  system_frames(2);
  EXPECT_TRUE(shown("BIOS ok"));
  press("Use the built-in kernel", false);
  system_frames(2);
  EXPECT_EQ(app->bios_path, "");
  EXPECT_STREQ(host.settings.bios_path, "");
  EXPECT_FALSE(shown("BIOS ok"));
  EXPECT_TRUE(shown("Built-in kernel"));
}

TEST_F(SystemScreens, OpenLauncherJoinsTheShortcutsOnce) {
  host.info.hotkeys_offered = 1;
  begin();
  // Several frames, because an entry added during drawing would show up once per frame if it were
  // not checked for first.
  system_frames(5);
  int n = 0;
  for (const auto& h : app->hotkeys) n += h.first == "OpenLauncher";
  EXPECT_EQ(n, 1);
  EXPECT_EQ(app->hotkeys.size(), 10u);
  EXPECT_TRUE(shown("key:OpenLauncher"));
  press("key:Turbo", false);
  EXPECT_EQ(app->capture.kind, kxl::Capture::Hotkey);
  // Rows count from zero, so Turbo is the second shortcut. The press only starts waiting for a key
  // and binds nothing yet.
  EXPECT_EQ(app->capture.row, 1);
}

// Changes one value of each kind, restores, and checks which survive. BIOS and card paths, the
// netplay name and per-gamepad mappings stay; player_name, volume, keyboard and the shared pad
// mapping go back.
TEST_F(SystemScreens, RestoreKeepsThePlayersFilesAndName) {
  begin();
  VANTRO_TEXT_SET(host.settings.bios_path, "/bios/mine.bin");
  VANTRO_TEXT_SET(host.settings.memcard_path[0], "/cards/a.mcd");
  VANTRO_TEXT_SET(host.settings.memcard_path[1], "/cards/b.mcd");
  VANTRO_TEXT_SET(host.settings.netplay_name, "Ria");
  VANTRO_TEXT_SET(host.settings.player_name, "Changed");
  host.settings.volume = 13;
  app->keyboard.players[0].keys[0].primary = "I";
  app->pads.mapping.sources[4] = "y";
  app->pads.for_guid("abcd", true).sources[4] = "x";
  app->restore_defaults();
  EXPECT_STREQ(host.settings.bios_path, "/bios/mine.bin");
  EXPECT_STREQ(host.settings.memcard_path[0], "/cards/a.mcd");
  EXPECT_STREQ(host.settings.memcard_path[1], "/cards/b.mcd");
  EXPECT_STREQ(host.settings.netplay_name, "Ria");
  EXPECT_STREQ(host.settings.player_name, app->defaults.player_name);
  EXPECT_EQ(host.settings.volume, app->defaults.volume);
  EXPECT_EQ(app->keyboard.players[0].keys[0].primary, "Up");
  EXPECT_EQ(app->pads.mapping.sources[4], "a");
  EXPECT_EQ(app->pads.for_guid("abcd", false).sources[4], "x") << "per-gamepad mappings stay";
  // The bindings changed in memory, so they must be marked as still to be saved.
  EXPECT_TRUE(app->binds_dirty);
  EXPECT_EQ(app->status, "Settings restored to their defaults.");
}

TEST_F(SystemScreens, TheCardPanelShowsUsedBlocksAndMakesNewCards) {
  // A lambda without captures converts to the plain function pointer the table needs. Its count of
  // 3 agrees with the three blocks it marks, and an empty path reports no card.
  host.info.memcard_inspect = [](const char* path, VantroCMemcard* out) {
    if (!path || !*path) return 0;
    out->valid = 1;
    out->blocks_used = 3;
    out->block_used[0] = out->block_used[4] = out->block_used[9] = 1;
    return 1;
  };
  host.settings.memcard_inserted[0] = 1;
  VANTRO_TEXT_SET(host.settings.memcard_path[0], "/cards/three.mcd");
  begin();
  system_frames(2);
  EXPECT_TRUE(shown("3 / 15 blocks used"));

  // "New card..." makes a card at a new path; an existing card is kept.
  const std::string fresh = (dir.root() / "new.mcd").string();
  setenv("KXL_PICK", fresh.c_str(), 1);
  press("New card...", false);
  EXPECT_STREQ(host.settings.memcard_path[0], fresh.c_str());
  // A new card is a full image of 128 × 1024 bytes from the start.
  EXPECT_EQ(fs::file_size(fresh), 131072u);
  const std::string old = (dir.root() / "old.mcd").string();
  // The temporary stream closes at the end of this statement, so the eight bytes are on disk
  // before the press.
  std::ofstream(old) << "MC saves";
  setenv("KXL_PICK", old.c_str(), 1);
  system_frames(1);
  press("New card...", false);
  // When creation fails the slot must not move to the new path, and the existing file must keep
  // its eight bytes.
  EXPECT_STREQ(host.settings.memcard_path[0], fresh.c_str()) << "the slot keeps its card";
  EXPECT_EQ(app->status, "Could not create the memory card. A file is already there; choose a new name.");
  EXPECT_EQ(fs::file_size(old), 8u);
}

TEST_F(SystemScreens, JobProgressShowsWhileAJobRuns) {
  host.info.bios_prepare_status = "Compiling your BIOS for this build…";
  begin();
  system_frames(1);
  EXPECT_FALSE(shown("job:progress"));
  // Set by hand with no job behind it, to test the drawing alone. The bar appears for either kind
  // of job, the BIOS text only for the BIOS one.
  app->job_running = true;
  app->job_kind = VANTRO_JOB_TOOLCHAIN;
  system_frames(2);
  EXPECT_TRUE(shown("job:progress"));
  EXPECT_FALSE(shown("Compiling your BIOS for this build…"));
  app->job_kind = VANTRO_JOB_BIOS_PREPARE;
  system_frames(2);
  EXPECT_TRUE(shown("job:progress"));
  EXPECT_TRUE(shown("Compiling your BIOS for this build…"));
  // No job thread exists to clear this flag, so the test does it before the fixture destroys the
  // app.
  app->job_running = false;
}

}  // namespace

namespace {

// A BIOS the host must prepare first: its texts, the button, job kind 5
// with the chosen image, its progress while it runs.
struct FakeBios {
  // Empty means still to be prepared. verify() reads it and prepare() fills it at the end of the
  // job without a lock, so the test reads it only after wait_job().
  static inline std::string prepared;
  // Atomic because the test sets it while the job polls it from another thread.
  static inline std::atomic<bool> release{false};
  static int verify(const char*, VantroCBiosVerify* out) {
    out->needs_prepare = prepared.empty();
    out->ready = !prepared.empty();
    return 1;
  }
  // Reports a quarter done and then holds the job open until released, giving the test a steady
  // state in which to look at the progress bar.
  static int prepare(const char* bios, char*, size_t, VantroCProgressFn progress, void* ctx) {
    progress(ctx, 0.25f, "translating");
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    prepared = bios;
    return 1;
  }
};

TEST_F(SystemScreens, ABiosThatNeedsPreparingRunsJobKindFive) {
  // Statics keep their values between tests; a leftover path or a release already set would skip
  // the very states checked here.
  FakeBios::prepared.clear();
  FakeBios::release = false;
  host.info.bios_select_offered = 1;
  host.info.bios_verify = FakeBios::verify;
  host.info.bios_prepare = FakeBios::prepare;
  host.info.bios_prepare_title = "Prepare this BIOS";
  host.info.bios_prepare_label = "Prepare BIOS";
  host.info.bios_prepare_status = "Compiling your BIOS for this build…";
  VANTRO_TEXT_SET(host.settings.bios_path, "/bios/scph1001.bin");
  begin();
  system_frames(2);
  EXPECT_TRUE(shown("Prepare BIOS"));
  press("Prepare BIOS", false);
  EXPECT_TRUE(app->job_running.load());
  EXPECT_EQ(app->job_kind, VANTRO_JOB_BIOS_PREPARE);
  // The job's 0.25 arrives as 25 in job_progress. The wait is bounded at about one second, so a
  // lost report cannot hang the test.
  for (int i = 0; i < 200 && app->job_progress < 25; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  system_frames(2);
  EXPECT_TRUE(shown("job:progress"));
  EXPECT_TRUE(shown("Compiling your BIOS for this build…"));
  // Must come before wait_job(), which would otherwise run into its time limit with the job still
  // held.
  FakeBios::release = true;
  wait_job();
  EXPECT_EQ(app->job_ok.load(), 1);
  EXPECT_EQ(FakeBios::prepared, "/bios/scph1001.bin");
  // Joins the finished job before the test ends.
  app->join_job();
}

}  // namespace
