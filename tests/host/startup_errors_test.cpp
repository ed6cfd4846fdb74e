// Start-up problems as a new player meets them: the program exits with
// status 1 and says, with the title a message box would carry, what is wrong
// and with which file. Run as the real program, headless.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/host/host_run.h"

namespace {

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(HostStartupErrors, PlayerFacingProblems) {
  auto dir = host_test_scratch("startup_errors");
  write(dir / "broken.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  write(dir / "garbage.cue", std::string("\x00\x01\x02not a cue sheet\xff", 19));
  write(dir / "short_bios.bin", std::string(1000, '\0'));
  write(dir / "bad_game.toml", "[runtime\nplayers = \n");
  std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";

  struct Case {
    std::vector<std::string> args;
    std::vector<const char*> says;
  } cases[] = {
      {{"--disc", (dir / "nowhere.cue").string()},
       {"Disc Could Not Be Mounted", "nowhere.cue does not exist"}},
      {{"--disc", (dir / "broken.cue").string()}, {"Disc Could Not Be Mounted"}},
      {{"--disc", (dir / "garbage.cue").string()}, {"Disc Could Not Be Mounted"}},
      {{"--bios", (dir / "short_bios.bin").string(), "--disc", demo},
       {"BIOS Could Not Be Used", "short_bios.bin holds 1000 bytes", "524288"}},
      {{"--bios", (dir / "no_bios.bin").string(), "--disc", demo},
       {"BIOS Could Not Be Used", "no_bios.bin is not a file"}},
      {{"--game", (dir / "bad_game.toml").string(), "--disc", demo},
       {"kelvane: failed to load --game", "bad_game.toml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    HostRun r = host_run_program(c.args, dir);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    for (const char* s : c.says) EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
  }
  // The program touched none of the player's files.
  std::ifstream in(dir / "broken.cue");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "FILE \"gone.bin\" BINARY");
}

TEST(HostStartupErrors, CommandLineProblemsExitWithUsageStatus) {
  auto dir = host_test_scratch("startup_cmdline");
  HostRun r = host_run_program({"--netplay"}, dir);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.output.find("--netplay is not available in this build"), std::string::npos) << r.output;
  r = host_run_program({}, dir);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.output.find("no disc given"), std::string::npos) << r.output;
}

}  // namespace
