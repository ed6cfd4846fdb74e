// The launcher in the real program (under Xvfb, HOME an empty folder of the
// test's own): started without --no-launcher it opens, finds the demo disc
// beside the program by itself and lists it; quitting boots nothing; Play
// (the automatic launch) boots the found disc exactly as --demo does, and
// remembers it, so a later --no-launcher run boots it without being told.
// A UI script (KXL_SCRIPT) drives the same window: it taps a page of the
// rail, checks, takes pictures and quits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string slurp(const fs::path& p) { return host_read_file(p); }

// Every pixel of the w x h block at (x, y) has the colour of its first one.
bool flat(const DemoPicture& p, int x, int y, int w, int h) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i)
      if (p.at(i, j) != p.at(x, y)) return false;
  return true;
}

TEST(HostLauncherRun, FindsTheDemoDiscAndPlayBootsItAsTheDemoRunDoes) {
  const fs::path dir = host_test_scratch("launcher_run");
  fs::create_directories(dir / "home");
  const char* display = std::getenv("DISPLAY");
  const std::vector<std::string> env = {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy",
                                        "HOME=" + (dir / "home").string()};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), env.begin(), env.end());
    return more;
  };

  // The launcher's own picture: the rail and the page are flat fields of
  // the theme's two surfaces; quitting it boots nothing.
  HostRun look = host_run_program({"--memcard-dir", (dir / "cards").string()}, dir,
                                  with({"KXL_SCREENSHOT=" + (dir / "launcher.png").string()}), false);
  ASSERT_EQ(look.exit_code, 0) << look.output;
  EXPECT_FALSE(has(look.output, "mounted")) << look.output;
  const DemoPicture shot = demo_load_png(dir / "launcher.png");
  ASSERT_EQ(shot.w, 1280) << look.output;
  ASSERT_EQ(shot.h, 800);
  EXPECT_TRUE(flat(shot, 30, 400, 200, 200)) << "the rail below its entries";
  // (The list's length depends on what else lies near the build's program,
  // so the page is sampled right of its rows.)
  EXPECT_TRUE(flat(shot, 1250, 100, 20, 600)) << "the page right of the disc list";
  EXPECT_NE(shot.at(30, 400), shot.at(1250, 100)) << "two surfaces, not a blank picture";
  EXPECT_FALSE(flat(shot, 300, 90, 600, 100)) << "the disc list's rows are drawn";
  EXPECT_FALSE(fs::exists(dir / "config" / "disc.cfg")) << "a quit persists no disc";

  // Play in the eighth launcher frame: the found disc boots; its picture is
  // the --demo run's (each run on a fresh card: the demo shows its runs).
  HostRun play = host_run_program({"--memcard-dir", (dir / "cards_play").string()}, dir,
                                  with({"KXL_AUTOPLAY=1", "KELVANE_EXIT_AFTER_FRAMES=90",
                                        "KELVANE_EXIT_SHOT=" + (dir / "play.png").string()}),
                                  false);
  ASSERT_EQ(play.exit_code, 0) << play.output;
  const std::string disc_cfg = slurp(dir / "config" / "disc.cfg");
  ASSERT_EQ(disc_cfg.rfind(std::string(KELVANE_DEMO_DISC_DIR) + "/demo.", 0), 0u) << disc_cfg;
  const std::string disc = disc_cfg.substr(0, disc_cfg.find('\n'));
  EXPECT_EQ(slurp(dir / "config" / "rom.cfg"), disc + "\n");
  EXPECT_TRUE(has(play.output, "kelvane: mounted " + disc)) << play.output;

  HostRun demo = host_run_program({"--demo", "--memcard-dir", (dir / "cards_demo").string()}, dir,
                                  with({"KELVANE_EXIT_AFTER_FRAMES=90", "KELVANE_EXIT_SHOT=" + (dir / "demo.png").string()}),
                                  false);
  ASSERT_EQ(demo.exit_code, 0) << demo.output;
  const DemoPicture played = demo_load_png(dir / "play.png"), wanted = demo_load_png(dir / "demo.png");
  ASSERT_EQ(played.w, wanted.w);
  ASSERT_EQ(played.h, wanted.h);
  EXPECT_EQ(demo_differing(played, wanted), 0u);

  // The remembered disc boots with --no-launcher and no --disc.
  HostRun again = host_run_program({"--no-launcher", "--memcard-dir", (dir / "cards_again").string()}, dir,
                                   with({"KELVANE_EXIT_AFTER_FRAMES=2"}), false);
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_TRUE(has(again.output, "kelvane: mounted " + disc)) << again.output;
}

TEST(HostLauncherRun, AScriptDrivesTheLauncherWindow) {
  const fs::path dir = host_test_scratch("launcher_script");
  fs::create_directories(dir / "home");
  const char* display = std::getenv("DISPLAY");
  const std::string script = (dir / "walk.kxl").string();
  {
    std::ofstream f(script);
    f << "# the Settings page, and back\n"
      << "wait 5\n"
      << "shot " << (dir / "play.png").string() << "\n"
      << "tap nav:Settings\n"
      << "wait 3\n"
      << "seen nav:Settings\n"
      << "shot " << (dir / "settings.png").string() << "\n"
      << "quit\n";
  }
  HostRun r = host_run_program({"--memcard-dir", (dir / "cards").string()}, dir,
                               {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy",
                                "HOME=" + (dir / "home").string(), "KXL_SCRIPT=" + script},
                               false);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "[kxl-script] click ")) << r.output;
  EXPECT_TRUE(has(r.output, "[kxl-script] PASS seen \"nav:Settings\""));
  EXPECT_TRUE(has(r.output, "[kxl-script] launcher script done, failures=0"));
  EXPECT_FALSE(has(r.output, "mounted")) << "quit boots nothing";
  const DemoPicture play = demo_load_png(dir / "play.png"), settings = demo_load_png(dir / "settings.png");
  ASSERT_EQ(settings.w, 1280) << r.output;
  ASSERT_EQ(settings.h, 800);
  ASSERT_EQ(play.w, 1280);
  EXPECT_GT(demo_differing(play, settings), 1000u) << "the tap changed the page";
}

}  // namespace
