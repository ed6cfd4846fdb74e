// How runs end, as a player meets it: special files given as input fail at
// once with their path, --help goes to standard output, a bad frame limit in
// the environment is named, a run without a display goes headless (or fails
// when a window was asked for), a run that presents nothing or cannot save
// the picture asked for ends non-zero, a memory card that cannot be saved
// ends non-zero with a rescue copy, and every file the program writes for
// itself lands in its per-user folders, none in the working folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/demo_expect.h"
#include "platform/plat_process.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

std::string demo_cue() { return std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue"; }

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A disc whose program returns at once: booted, but it never reaches a frame.
std::string returning_disc(const fs::path& dir) {
  std::string exe(4096, '\0');
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&exe[at], &v, 4); };
  std::memcpy(&exe[0], "PS-X EXE", 8);
  put(0x10, 0x80010000u);  // entry
  put(0x18, 0x80010000u);  // load address
  put(0x1C, 2048);         // payload
  put(0x30, 0x801FFF00u);  // stack
  put(2048, 0x03E00008u);  // jr ra (ra is 0 at boot)
  return host_make_iso(dir, {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"}, {"MAIN.EXE", exe}});
}

TEST(HostRunEnd, SpecialFilesAsInputFailAtOnceNamingThePath) {
  auto dir = host_test_scratch("run_end_fifos");
  for (const char* name : {"disc.iso", "track.bin", "prog.exe", "bios.bin", "game.toml"})
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0) << name;
  std::ofstream(dir / "disc.cue") << "FILE \"track.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
  struct Case {
    std::vector<std::string> args;
    const char* names;
  } cases[] = {
      {{"--disc", (dir / "disc.iso").string()}, "disc.iso"},
      {{"--disc", (dir / "disc.cue").string()}, "track.bin"},
      {{"--exe", (dir / "prog.exe").string()}, "prog.exe"},
      {{"--bios", (dir / "bios.bin").string(), "--disc", demo_cue()}, "bios.bin"},
      {{"--game", (dir / "game.toml").string(), "--disc", demo_cue()}, "game.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    HostRun r = host_run_program(c.args, dir);
    EXPECT_NE(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, (dir / c.names).string())) << r.output;
  }
}

TEST(HostRunEnd, HelpGoesToStandardOutput) {
  // Only the program's standard output reaches the pipe.
  std::string cmd = std::string("exec '") + KELVANE_BIN + "' --help 2>/dev/null";
  const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  PlatProcessOptions opt;
  opt.timeout_ms = 60000;
  PlatProcessResult res;
  char err[256];
  ASSERT_EQ(plat_process_run(argv, opt, res, err, sizeof err), 0) << err;
  EXPECT_EQ(res.exit_code, 0);
  for (const char* option : {"--disc", "--demo", "--exe", "--bios", "--game", "--memcard-dir", "--diag-dir",
                             "--renderer", "--window-title", "--no-launcher", "--headless", "--hidden-window"})
    EXPECT_TRUE(has(res.output, option)) << option << "\n" << res.output;
}

TEST(HostRunEnd, ABadFrameLimitIsNamedAndTheDefaultApplies) {
  auto dir = host_test_scratch("run_end_env");
  for (const char* value : {"abc", "-1", "0", "12x", ""}) {
    SCOPED_TRACE(value);
    HostRun r = host_run_program({"--disc", (dir / "nowhere.cue").string()}, dir,
                                 {std::string("KELVANE_EXIT_AFTER_FRAMES=") + value});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    bool named = has(r.output, std::string("KELVANE_EXIT_AFTER_FRAMES=\"") + value + "\"");
    EXPECT_EQ(named, *value != 0) << r.output;
  }
}

TEST(HostRunEnd, WithoutADisplayTheRunGoesHeadlessUnlessAWindowWasAskedFor) {
  auto dir = host_test_scratch("run_end_display");
  for (const char* display : {"", "DISPLAY=:97"}) {
    SCOPED_TRACE(display);
    std::vector<std::string> env = {"KELVANE_EXIT_AFTER_FRAMES=3"};
    if (*display) env.push_back(display);
    HostRun r = host_run_program({"--demo"}, dir, env, false);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "running headless")) << r.output;
    EXPECT_TRUE(has(r.output, *display ? "DISPLAY=:97 cannot be reached" : "no display")) << r.output;
    EXPECT_TRUE(has(r.output, "frames: 3")) << r.output;

    r = host_run_program({"--demo", "--hidden-window"}, dir, env, false);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r.output, "a window was asked for")) << r.output;
  }
}

TEST(HostRunEnd, RunsThatPresentNothingOrLoseThePictureEndNonZero) {
  auto dir = host_test_scratch("run_end_nothing");
  HostRun r = host_run_program({"--disc", returning_disc(dir)}, dir);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(has(r.output, "ended before its first frame")) << r.output;

  r = host_run_program({"--demo"}, dir,
                       {"KELVANE_EXIT_AFTER_FRAMES=2", "KELVANE_EXIT_SHOT=" + (dir / "no" / "such" / "x.png").string()});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(has(r.output, "was not saved to")) << r.output;

  r = host_run_program({"--demo"}, dir, {"KELVANE_EXIT_AFTER_FRAMES=2", "KELVANE_EXIT_SHOT=" + (dir / "x.png").string()});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(fs::exists(dir / "x.png"));
}

// A card file without write permission is never replaced: the demo's save
// fails as on a failing card, and the end of the run says where the unsaved
// card went, with a non-zero status. Stale temporary files of an earlier,
// killed run go at start-up; those of a live process and other names stay.
TEST(HostRunEnd, ACardThatCannotBeSavedEndsNonZeroWithARescueCopy) {
  auto dir = host_test_scratch("run_end_card");
  fs::path cards = dir / "cards";
  HostRun r = host_run_program({"--demo", "--memcard-dir", cards.string()}, dir, {"KELVANE_EXIT_AFTER_FRAMES=2"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const fs::path card = cards / "card1.mcd";
  const std::string before = slurp(card);
  ASSERT_EQ(before.size(), 131072u);

  const std::string stale = "card1.mcd.tmp999999999.4.1f", live = "card1.mcd.tmp" + std::to_string(getpid()) + ".1.a",
                    other = "card1.mcd.tmp.keep";
  for (const std::string& n : {stale, live, other}) std::ofstream(cards / n) << "x";
  fs::permissions(card, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  r = host_run_program({"--demo", "--memcard-dir", cards.string()}, dir, {"KELVANE_EXIT_AFTER_FRAMES=90"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(has(r.output, "is read-only; the game's saves to this card will fail")) << r.output;
  EXPECT_TRUE(has(r.output, "memory card 1 was NOT saved to " + card.string())) << r.output;
  EXPECT_EQ(slurp(card), before) << "the read-only card was replaced";
  fs::path rescue_dir = dir / "state" / "kelvane" / "rescue";
  ASSERT_TRUE(fs::is_directory(rescue_dir)) << r.output;
  int copies = 0;
  for (const auto& e : fs::directory_iterator(rescue_dir)) {
    ++copies;
    EXPECT_TRUE(has(r.output, "the unsaved card was written to " + e.path().string())) << r.output;
    std::string copy = slurp(e.path());
    ASSERT_EQ(copy.size(), 131072u);
    EXPECT_TRUE(DemoCard(copy.begin(), copy.end()) ==
                demo_card_after(DemoCard(before.begin(), before.end()), demo_card_runs(DemoCard(before.begin(), before.end())) + 1))
        << "the copy holds the demo's whole save";
  }
  EXPECT_EQ(copies, 1);
  EXPECT_FALSE(fs::exists(cards / stale));
  EXPECT_TRUE(fs::exists(cards / live));
  EXPECT_TRUE(fs::exists(cards / other));
  EXPECT_TRUE(has(r.output, "removed 1 temporary file")) << r.output;
}

TEST(HostRunEnd, ReportsGoToTheDiagnosticsFolderNotTheWorkingFolder) {
  auto dir = host_test_scratch("run_end_folders");
  HostRun r = host_run_program({"--demo"}, dir, {"KELVANE_EXIT_AFTER_FRAMES=1"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(fs::exists(dir / "state" / "kelvane" / "psx_last_run_report.json"));
  EXPECT_TRUE(has(r.output, "reports and traces go to " + (dir / "state" / "kelvane").string())) << r.output;
  r = host_run_program({"--demo", "--diag-dir", "mine"}, dir, {"KELVANE_EXIT_AFTER_FRAMES=1"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(fs::exists(dir / "mine" / "psx_last_run_report.json"));
  for (const char* name : {"psx_last_run_report.json", "psx_crash.txt", "keybinds.ini", "input.ini"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
}

}  // namespace
