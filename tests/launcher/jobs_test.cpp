// Background jobs, file dialogs and what the Play and About screens work
// out before drawing, against a fake host.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "launcher/kxl_app.h"
#include "launcher/kxl_quality.h"
#include "launcher/kxl_screen_play.h"
#include "launcher/kxl_skin.h"
#include "tests/launcher/launcher_fakes.h"
#include "tests/launcher/launcher_test_util.h"
#include "tests/scratch_dir.h"

namespace {

std::atomic<int> g_calls{0};
// The job spins until the test sets this, so it must be set before wait_done(), or the wait runs
// to its time limit.
std::atomic<bool> g_release{false};

// Reports a quarter done and then holds, which gives the test a stable state to read while the job
// is still running.
int blocking_toolchain(int mode, const char* archive, char* message, size_t cap, VantroCProgressFn progress,
                       void* ctx) {
  ++g_calls;
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(archive, nullptr);
  progress(ctx, 0.25f, "fetching");
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::snprintf(message, cap, "tools ready");
  return 1;
}

// Always writes an output path, so whether it is kept depends on job_reports_path alone. The null
// progress text must come out as an empty string.
int rebuild(const char* input, char* out, size_t out_cap, char* message, size_t cap, VantroCProgressFn progress,
            void* ctx) {
  progress(ctx, 1.0f, nullptr);
  std::snprintf(out, out_cap, "/new/kelvane");
  std::snprintf(message, cap, "built from %s", input);
  return 1;
}

// The limit turns a hung job into a test failure instead of an endless wait. The function returns
// void because ASSERT_TRUE needs that.
void wait_done(kxl::App& app) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!app.job_done.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(app.job_done.load());
}

struct Jobs : ::testing::Test {
  FakeHost host;
  std::unique_ptr<kxl::App> app = std::make_unique<kxl::App>();
  void SetUp() override {
    setenv("KXL_NO_AUTOSCAN", "1", 1);
    // The last argument is the disc path, which the rebuild job later gets as its input.
    app->begin(&host.settings, &host.info, "", "/games/kx.cue");
  }
  void TearDown() override { unsetenv("KXL_NO_AUTOSCAN"); }
};

}  // namespace

TEST_F(Jobs, OneJobAtATimeWithProgressInPercent) {
  host.info.job_toolchain = blocking_toolchain;
  // Globals outlive a test, so both are reset before the job starts and not left to their initial
  // values.
  g_calls = 0;
  g_release = false;
  app->start_job(VANTRO_JOB_TOOLCHAIN);
  app->start_job(VANTRO_JOB_TOOLCHAIN);  // ignored: one runs
  // The job's first report, however late a loaded machine runs its thread.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    // The job's thread writes the progress text and number, so both are read under async_mutex.
    std::lock_guard<std::mutex> lock(app->async_mutex);
    if (app->job_progress_text == "fetching") break;
  }
  {
    std::lock_guard<std::mutex> lock(app->async_mutex);
    // The host reports a fraction and the app keeps percent: 0.25 becomes 25.
    EXPECT_FLOAT_EQ(app->job_progress, 25.0f);
  }
  // Only now may the job finish; released earlier, it could end before the checks above saw it
  // running.
  g_release = true;
  wait_done(*app);
  EXPECT_EQ(g_calls.load(), 1);
  EXPECT_EQ(app->job_ok.load(), 1);
  EXPECT_EQ(app->job_message, "tools ready");
  EXPECT_TRUE(app->job_output.empty());
}

TEST_F(Jobs, OutputIsKeptOnlyWhenTheHostReportsAProgram) {
  host.info.job_rebuild = rebuild;
  for (int reports : {0, 1}) {
    host.info.job_reports_path = reports;
    // Cleared by hand, or wait_done() could return at once on the flag left by the round before.
    app->job_done = false;
    app->start_job(VANTRO_JOB_REBUILD);
    wait_done(*app);
    // After the join the worker can no longer write, so the message and output are read without
    // the lock.
    app->join_job();
    EXPECT_EQ(app->job_message, "built from /games/kx.cue");
    EXPECT_EQ(app->job_output, reports ? "/new/kelvane" : "");
    std::lock_guard<std::mutex> lock(app->async_mutex);
    EXPECT_FLOAT_EQ(app->job_progress, 100.0f);
    EXPECT_TRUE(app->job_progress_text.empty());
  }
  // A kind the host has no operation for ends at once as a failure.
  app->job_done = false;
  app->start_job(VANTRO_JOB_BIOS_PREPARE);
  wait_done(*app);
  EXPECT_EQ(app->job_ok.load(), 0);
}

TEST_F(Jobs, PickFromTheEnvironmentAnswersAtOnce) {
  std::string got = "untouched";
  int runs = 0;
  setenv("KXL_PICK", "/cards/one.mcd", 1);
  // With the variable set, the callback runs before pick_file() returns, without a call to
  // run_dialog_answers().
  kxl::pick_file(*app, "Memory cards", "mcd;mcr", [&](const std::string& p) { got = p, ++runs; }, false);
  EXPECT_EQ(got, "/cards/one.mcd");
  // Set but empty is still an answer: the callback runs with "", unlike a cancelled system dialog.
  setenv("KXL_PICK", "", 1);
  kxl::pick_file(*app, "Memory cards", "mcd;mcr", [&](const std::string& p) { got = p, ++runs; }, true);
  EXPECT_EQ(got, "");
  EXPECT_EQ(runs, 2);
  unsetenv("KXL_PICK");
}

TEST_F(Jobs, DialogAnswersRunOnTheUiThreadOnce) {
  int runs = 0;
  std::string got;
  {
    std::lock_guard<std::mutex> lock(app->async_mutex);
    // Queues a callback with its path under the same mutex, so the delivery is tested without a
    // dialog.
    app->dialog_answers.emplace_back([&](const std::string& p) { got = p, ++runs; }, "/a/b.bin");
  }
  app->run_dialog_answers();
  // The first call emptied the queue, so this one must not run the callback again.
  app->run_dialog_answers();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(got, "/a/b.bin");
}

// The system's dialog is a program on PATH run without a shell: its answer
// is the last absolute path it prints (its warnings share the pipe), run
// on the UI thread; a cancelled dialog runs nothing.
TEST_F(Jobs, TheSystemDialogAnswersThroughTheUiThread) {
  ScratchDir dir;
  const fs::path args = dir.root() / "args";
  // Records its arguments one per line, prints a warning to stderr, then exits with 1 if CANCEL is
  // set or prints a path. The warning tests that only the absolute path is taken as the answer.
  const fs::path tool = dir.write("bin/zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + args.string() +
                                                     "\necho 'Gtk-Message: no parent' >&2\n"
                                                     "[ -n \"$CANCEL\" ] && exit 1\necho '/cards/my card.mcd'\n");
  fs::permissions(tool, fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // With only the scratch folder on PATH, no real dialog program can be found. The script names
  // its shell by absolute path and otherwise uses commands that shells build in.
  setenv("PATH", (dir.root() / "bin").c_str(), 1);
  // A set variable would answer at once and the dialog program would never start.
  unsetenv("KXL_PICK");
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "chosen");
    // The dialog program inherits the environment. The cancelled round comes last, so CANCEL need
    // not be cleared between rounds.
    if (cancel) setenv("CANCEL", "1", 1);
    int runs = 0;
    std::string got;
    const std::thread::id ui = std::this_thread::get_id();
    kxl::pick_file(*app, "Memory cards", "mcd;mcr", [&](const std::string& p) {
      EXPECT_EQ(std::this_thread::get_id(), ui);
      got = p, ++runs;
    }, true);
    EXPECT_TRUE(app->dialog_open.load());
    // Waits until the dialog is closed and its thread is gone, and delivers answers on this thread
    // meanwhile.
    for (int i = 0; i < 5000 && (app->dialog_open.load() || app->dialog_thread); ++i) {
      app->run_dialog_answers();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Catches an answer that was queued after the loop's last delivery.
    app->run_dialog_answers();
    EXPECT_EQ(runs, cancel ? 0 : 1);
    if (!cancel) {
      EXPECT_EQ(got, "/cards/my card.mcd");
    }
    // "mcd;mcr" becomes the patterns "*.mcd *.mcr", and the final true in the pick_file() call
    // asks for a save dialog.
    EXPECT_EQ(file_text(args), "--file-selection\n--save\n--confirm-overwrite\n--file-filter=Memory cards | *.mcd *.mcr\n");
  }
  unsetenv("CANCEL");
  setenv("PATH", old_path.c_str(), 1);
}

TEST_F(Jobs, PlayScreenValues) {
  ASSERT_FALSE(kxl::skin().loaded);
  // 414 is 46 percent of 900. The same share of 400 would be 184, so 220 is the lower limit.
  EXPECT_FLOAT_EQ(kxl::hero_height(900), 414.0f);
  EXPECT_FLOAT_EQ(kxl::hero_height(400), 220.0f);

  EXPECT_EQ(kxl::mods_tile_value(*app), "Unavailable");
  FakeMods mods;
  for (int i = 0; i < 12; ++i) {
    const std::string id = "f" + std::to_string(i);
    // Turns on 0, 2, 4, 6 and 8; 10 is even but not below 10. That makes 5 of 12.
    mods.add_feature("pkg", id.c_str(), "g").rec.enabled = i % 2 == 0 && i < 10;
  }
  host.info.mods = &mods.table;
  // Set by hand because begin() already ran in SetUp, before this table existed.
  app->mods.provider = &mods.table;
  app->mods.refresh(true);
  EXPECT_EQ(kxl::mods_tile_value(*app), "5 of 12 on");

  // The control scheme reads Modern only while its feature is on.
  EXPECT_EQ(kxl::controls_tile_value(*app), "Classic");
  FakeMods::Feature& scheme = mods.add_feature("kx.modern-controls", "modern-controls", "g");
  scheme.options = {FakeMods::option("scheme", "modern")};
  const struct {
    int enabled;
    const char* value;
    const char* shown;
  } schemes[] = {{0, "modern", "Classic"}, {1, "modern", "Modern"}, {1, "classic", "Classic"}};
  for (const auto& c : schemes) {
    FakeMods::Feature& f = *mods.feature("kx.modern-controls", "modern-controls");
    f.rec.enabled = c.enabled;
    VANTRO_TEXT_SET(f.options[0].value, c.value);
    app->mods.refresh(true);
    EXPECT_EQ(kxl::controls_tile_value(*app), c.shown) << c.enabled << " " << c.value;
  }

  // The preset shows once presets are offered.
  host.info.quality_offered = 0;
  EXPECT_EQ(kxl::preset_tile_value(*app), "Off");
  host.info.quality_offered = 0x1F;
  host.settings.preset = 3;
  EXPECT_EQ(kxl::preset_tile_value(*app), kxl::quality_name(3));

  SDL_version v;
  // Reports the SDL library in use at run time, so the expected text follows the installed
  // version.
  SDL_GetVersion(&v);
  EXPECT_EQ(kxl::sdl_version_text(),
            "SDL " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch));
}
