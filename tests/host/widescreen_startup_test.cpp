// Start-up with widescreen tables in game.toml, as the real program runs
// them: a good file is handed over (the receivers' own warnings appear once)
// and the run goes on; a refused table ends start-up with status 1 and names
// the file and the line.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"

namespace {

const char* const kGame =
    "[game]\nname = \"Zephrun\"\nid = \"ZR\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n[video]\naspect_ratio = \"16:9\"\n";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HostWidescreenStartup, TablesAreHandedOverOnce) {
  auto dir = host_test_scratch("ws_startup");
  std::string sites;
  for (int i = 0; i < 300; ++i) sites += (i ? ", \"" : "\"") + std::to_string(80020000 + i * 4) + "\"";
  const auto game = dir / "game.toml";
  std::ofstream(game) << kGame << "[widescreen]\nnative_wide = false\n[widescreen.cull]\nscreen_x_sites = [" << sites
                      << "]\n";
  std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  HostRun r = host_run_program({"--game", game.string(), "--disc", demo, "--memcard-dir", (dir / "cards").string()},
                               dir, {"KELVANE_EXIT_AFTER_FRAMES=3", "KELVANE_EXIT_SHOT="});
  if (KELVANE_HAVE_INTERPRETER) {
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
  EXPECT_NE(r.output.find("kelvane: loaded game config " + game.string() + " (Zephrun, ZR)"), std::string::npos)
      << r.output;
  EXPECT_EQ(count(r.output, "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256"), 1u)
      << r.output;
}

// The demo at 16:9 with its frames counted as gameplay: native-wide, and the
// picture the player is shown (the exit shot) is the wide one: the demo's
// 4:3 picture in its middle, its backdrop fill across the revealed sides.
TEST(HostWidescreenStartup, TheDemoIsShownWideAtSixteenNine) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "no interpreter to run the demo";
  auto dir = host_test_scratch("ws_startup_wide");
  const auto game = dir / "game.toml";
  std::ofstream(game) << kGame << "[widescreen]\nfull_2d = true\n";
  const auto shot = dir / "wide.png";
  std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  HostRun r = host_run_program({"--game", game.string(), "--disc", demo, "--memcard-dir", (dir / "cards").string()},
                               dir, {"KELVANE_EXIT_AFTER_FRAMES=90", "KELVANE_EXIT_SHOT=" + shot.string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const DemoPicture got = demo_load_png(shot), want = demo_reference(0);
  ASSERT_EQ(got.w, 426) << r.output;
  ASSERT_EQ(got.h, 240);
  size_t centre = 0, sides = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 426; ++x) {
      if (x >= 53 && x < 373)
        centre += got.at(x, y) != want.at(x - 53, y);
      else
        sides += got.at(x, y) != want.at(0, y);
    }
  EXPECT_EQ(centre, 0u);
  EXPECT_EQ(sides, 0u);
}

TEST(HostWidescreenStartup, ARefusedTableEndsStartUp) {
  auto dir = host_test_scratch("ws_startup_bad");
  const auto game = dir / "game.toml";
  std::ofstream(game) << kGame << "[widescreen.bg2d]\nlayer_count = 3\nring_cols = 96\n";
  std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  HostRun r = host_run_program({"--game", game.string(), "--disc", demo}, dir);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("kelvane: failed to load --game " + game.string() +
                          ": widescreen.bg2d.ring_cols must be a power of two\n  --> " + game.string() + ":15"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("mounted"), std::string::npos) << "start-up went on: " << r.output;
}

}  // namespace
