// The launcher in the real program (under Xvfb, HOME an empty folder of the
// test's own): started without --no-launcher it opens in the default skin
// (its backdrop, brand mark and layers), finds the demo disc beside the
// program by itself and lists it; quitting boots nothing; Play (the
// automatic launch) boots the found disc exactly as --demo does, and
// remembers it, so a later --no-launcher run boots it without being told.
// A UI script (KXL_SCRIPT) drives the same window: it taps a page of the
// rail, checks, takes pictures and quits; a skin edited while the window
// runs reloads once; a skin's sound plays when the focus moves.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "launcher/kxl_bitmap_font.h"
#include "launcher/kxl_skin_assets.h"
#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string slurp(const fs::path& p) { return host_read_file(p); }

// The assets folder the program finds beside itself.
const fs::path kAssets = fs::path(KELVANE_BIN).parent_path() / "assets";

// The mean of R + G + B over the w x h block at (x, y).
double brightness(const DemoPicture& p, int x, int y, int w, int h) {
  double sum = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      const uint32_t c = p.at(i, j);
      sum += double((c >> 16 & 255) + (c >> 8 & 255) + (c & 255));
    }
  return sum / (w * h);
}

size_t count_of(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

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

  // The launcher's own picture, in the default skin: behind the page its
  // backdrop, whose horizon glows below a night sky; on the rail its brand
  // mark, a point of the mark's picture at the same point of the place the
  // skin gives it. Quitting boots nothing. (A found disc opens on Play; the
  // disc list is asked for by name.)
  HostRun look = host_run_program({"--memcard-dir", (dir / "cards").string()}, dir,
                                  with({"KXL_SCREENSHOT=" + (dir / "launcher.png").string(),
                                        "KXL_SCREEN=Disc setup"}),
                                  false);
  ASSERT_EQ(look.exit_code, 0) << look.output;
  EXPECT_FALSE(has(look.output, "mounted")) << look.output;
  EXPECT_FALSE(has(look.output, "[skin] ")) << "the default skin loads without a warning";
  const DemoPicture shot = demo_load_png(dir / "launcher.png");
  ASSERT_EQ(shot.w, 1280) << look.output;
  ASSERT_EQ(shot.h, 800);
  // (The list's length depends on what else lies near the build's program,
  // so the page is sampled right of its rows.)
  EXPECT_GT(brightness(shot, 1060, 440, 40, 12), brightness(shot, 1060, 30, 40, 12) + 60) << "the backdrop";
  const DemoPicture mark = demo_load_png(kAssets / "skins/default/brand.png");
  ASSERT_EQ(mark.w, 128);
  const float s = 800.0f / 720;  // the skin's lengths are at 720 high; the mark is 48 at (16, 22)
  const uint32_t want = mark.at(int(0.2f * 128), 64), got = shot.at(int(s * (16 + 0.2f * 48)), int(s * (22 + 24)));
  for (int shift : {16, 8, 0})
    EXPECT_NEAR(int(got >> shift & 255), int(want >> shift & 255), 12) << "the brand mark, channel at " << shift;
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
  // The title art is looked for on the found disc, which has none (a CHD
  // image, found first in some folder orders, is not read for it).
  const bool chd = disc.size() > 4 && disc.compare(disc.size() - 4, 4, ".chd") == 0;
  EXPECT_TRUE(has(play.output, chd ? "[kxl] disc assets: CHD images are not read for skin assets"
                                   : "[kxl] disc assets: No KX.BIN on this disc"))
      << play.output;

  HostRun demo = host_run_program({"--demo", "--memcard-dir", (dir / "cards_demo").string()}, dir,
                                  with({"KELVANE_EXIT_AFTER_FRAMES=90", "KELVANE_EXIT_SHOT=" + (dir / "demo.png").string()}),
                                  false);
  ASSERT_EQ(demo.exit_code, 0) << demo.output;
  const DemoPicture played = demo_load_png(dir / "play.png"), wanted = demo_load_png(dir / "demo.png");
  ASSERT_EQ(played.w, wanted.w);
  ASSERT_EQ(played.h, wanted.h);
  EXPECT_EQ(demo_differing(played, wanted), 0u);

  // A player's terminal (no --verbose) keeps the launcher's and the
  // bindings' developer lines out.
  HostRun quiet = host_run_program({"--memcard-dir", (dir / "cards_quiet").string()}, dir,
                                   with({"KXL_AUTOPLAY=1", "KELVANE_EXIT_AFTER_FRAMES=5", "PSX_VERBOSE=0"}), false);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.output;
  EXPECT_TRUE(has(quiet.output, "kelvane: mounted " + disc)) << quiet.output;
  for (const char* line : {"[kxl] disc assets:", "kxl: in-game launch held", "[Keybinds] "})
    EXPECT_FALSE(has(quiet.output, line)) << line << "\n" << quiet.output;

  // The remembered disc boots with --no-launcher and no --disc.
  HostRun again = host_run_program({"--no-launcher", "--memcard-dir", (dir / "cards_again").string()}, dir,
                                   with({"KELVANE_EXIT_AFTER_FRAMES=2"}), false);
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_TRUE(has(again.output, "kelvane: mounted " + disc)) << again.output;
}

// A disc the launcher accepts that then fails to boot (its SYSTEM.CNF names
// no program): the player is back in the launcher, which now refuses it and
// says why, and the disc remembered from before stays remembered.
TEST(HostLauncherRun, AFailedPlayReturnsToTheLauncherAndKeepsTheRememberedDisc) {
  const fs::path dir = host_test_scratch("launcher_failed_play");
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "config");
  const std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  std::ofstream(dir / "config" / "disc.cfg") << demo << "\n";
  const std::string bad = host_make_iso(dir / "bad", {{"SYSTEM.CNF", "TCB = 4\r\n"}});
  const std::string script = (dir / "play.kxl").string();
  std::ofstream(script) << "wait 5\nplay\nwait 5\nstatus Choose\nquit\n";
  const char* display = std::getenv("DISPLAY");
  HostRun r = host_run_program({"--disc", bad, "--memcard-dir", (dir / "cards").string()}, dir,
                               {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy",
                                "HOME=" + (dir / "home").string(), "KXL_SCRIPT=" + script, "VANTRO_PREGAME=1"},
                               false);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "Disc Could Not Be Booted"), 1u) << r.output;
  EXPECT_TRUE(has(r.output, "SYSTEM.CNF has no BOOT line")) << r.output;
  EXPECT_TRUE(has(r.output, "[kxl-script] PASS status \"Choose\"")) << "the second pass refuses the disc\n" << r.output;
  EXPECT_EQ(slurp(dir / "config" / "disc.cfg"), demo + "\n") << "the failed disc is not remembered";
  EXPECT_FALSE(fs::exists(dir / "config" / "rom.cfg"));
}

// A launcher asked for that cannot show itself ends the run as failed,
// saying why: nothing was chosen, so nothing is booted either (without
// --launcher the same run goes on headless).
TEST(HostLauncherRun, NoVideoEndsTheRunWithItsReason) {
  const fs::path dir = host_test_scratch("launcher_no_video");
  fs::create_directories(dir / "home");
  const std::vector<std::string> env = {"SDL_VIDEODRIVER=kelvane-no-such-driver", "SDL_AUDIODRIVER=dummy",
                                        "HOME=" + (dir / "home").string()};
  const std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  HostRun r = host_run_program({"--launcher", "--disc", demo, "--memcard-dir", (dir / "cards").string()}, dir, env,
                               false);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: the launcher was asked for, but the video system could not start: ")) << r.output;
  EXPECT_FALSE(has(r.output, "kelvane: mounted ")) << r.output;
  std::vector<std::string> headless = env;
  headless.push_back("KELVANE_EXIT_AFTER_FRAMES=5");
  r = host_run_program({"--disc", demo, "--memcard-dir", (dir / "cards").string()}, dir, headless, false);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "; running headless")) << r.output;
}

// The keyboard as a player uses it: Escape goes back to the first page and
// there asks to quit, Return confirms (the launcher closes, booting
// nothing, and says so in the run report); Return on the first page plays.
// A termination signal closes the launcher at once, in order.
TEST(HostLauncherRun, ReturnEscapeAndSignalsAnswerInTheLauncher) {
  const fs::path dir = host_test_scratch("launcher_keys");
  fs::create_directories(dir / "home");
  const char* display = std::getenv("DISPLAY");
  const std::vector<std::string> env = {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy",
                                        "HOME=" + (dir / "home").string(), "VANTRO_PREGAME=1"};
  auto with = [&](const std::string& script, std::vector<std::string> more) {
    const std::string path = (dir / (std::to_string(more.size()) + script.substr(0, 4) + ".kxl")).string();
    std::ofstream(path) << script;
    more.push_back("KXL_SCRIPT=" + path);
    more.insert(more.begin(), env.begin(), env.end());
    return more;
  };

  HostRun quit = host_run_program(
      {"--memcard-dir", (dir / "cards").string()}, dir,
      with("wait 5\ntap nav:Settings\nwait 3\nkey Escape\nwait 3\nseen nav:Play\nkey Escape\nwait 3\n"
           "find Quit\nkey Return\nwait 30\n",
           {}),
      false);
  ASSERT_EQ(quit.exit_code, 0) << quit.output;
  EXPECT_TRUE(has(quit.output, "[kxl-script] PASS find \"Quit\"")) << "the second Escape asks\n" << quit.output;
  EXPECT_FALSE(has(quit.output, "mounted")) << quit.output;
  EXPECT_TRUE(has(slurp(dir / "state" / "kelvane" / "psx_last_run_report.json"), "\"exit_origin\": \"launcher_closed\""));

  HostRun play = host_run_program({"--memcard-dir", (dir / "cards_play").string()}, dir,
                                  with("wait 5\nkey Return\nwait 600\n", {"KELVANE_EXIT_AFTER_FRAMES=20"}), false);
  ASSERT_EQ(play.exit_code, 0) << play.output;
  EXPECT_TRUE(has(play.output, "kelvane: mounted ")) << "Return on the first page plays\n" << play.output;

  const std::string marker = (dir / "up.png").string();
  auto run = host_start_program({"--memcard-dir", (dir / "cards_term").string()}, dir,
                                with("wait 3\nshot " + marker + "\nsleep 200\n", {}), false);
  // Once the window draws (however long a loaded machine takes), SIGTERM
  // ends the run long before the script's sleep would.
  for (int i = 0; i < 2400 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool drew = fs::exists(marker);
  const auto t0 = std::chrono::steady_clock::now();
  const HostRun term = host_wait_program(run, SIGTERM);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(drew) << term.output;
  EXPECT_EQ(term.exit_code, 128 + SIGTERM) << term.output;
  EXPECT_LT(took, 60.0) << term.output;
  EXPECT_TRUE(has(term.output, "kxl: SIGTERM received; closing the launcher")) << term.output;
  EXPECT_FALSE(has(term.output, "no orderly exit")) << term.output;
}

// Play with a multitap-analog choice (settings.toml's, which the launcher
// shows) other than game.toml's: the choice is written into the game.toml
// in use, its comments kept; the same choice again leaves the file alone; a
// file the line edit would break is refused with a line and play goes on.
TEST(HostLauncherRun, PlayStoresAChangedMultitapChoiceInGameToml) {
  const fs::path dir = host_test_scratch("launcher_multitap");
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.toml") << "[controller]\nmultitap_analog = false\n";
  const char* display = std::getenv("DISPLAY");
  const std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  auto play = [&](const fs::path& game) {
    return host_run_program({"--game", game.string(), "--disc", demo, "--memcard-dir", (dir / "cards").string()},
                            dir,
                            {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy",
                             "HOME=" + (dir / "home").string(), "KXL_AUTOPLAY=1", "KELVANE_EXIT_AFTER_FRAMES=3"},
                            false);
  };
  const fs::path game = dir / "game.toml";
  const std::string head = std::string(kHostTestGame) + "\n# The pads behind the tap.\n[controller]\n";
  std::ofstream(game) << head << "multitap = true  # four players\n\n";
  HostRun first = play(game);
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(slurp(game), head + "multitap = true  # four players\nmultitap_analog = false\n\n");

  const auto stamp = fs::last_write_time(game);
  const std::string stored = slurp(game);
  HostRun second = play(game);
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(slurp(game), stored);
  EXPECT_EQ(fs::last_write_time(game), stamp) << "an unchanged choice writes nothing";

  // A quoted header the line edit does not see as the table: a second
  // [controller] would not load, so nothing is written.
  const fs::path quoted = dir / "quoted.toml";
  const std::string text = std::string(kHostTestGame) + "[\"controller\"]\nmultitap = true\n";
  std::ofstream(quoted) << text;
  HostRun refused = play(quoted);
  ASSERT_EQ(refused.exit_code, 0) << refused.output;
  EXPECT_NE(refused.output.find("kelvane: game.toml: multitap_analog not stored: "), std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("kelvane: mounted "), std::string::npos) << "play goes on";
  EXPECT_EQ(slurp(quoted), text);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The title disc with its own game.toml: found by its serial beside the
// program, booted straight into the game, its art extracted once into the
// configuration folder; with VANTRO_PREGAME the window shows first, with
// the hero and the disc's chips; in the game, Escape opens the menu.
TEST(HostLauncherRun, TheTitleDiscBootsStraightAndItsArtIsTakenOnce) {
  const fs::path dir = host_test_scratch("launcher_title");
  fs::create_directories(dir / "home");
  const char* display = std::getenv("DISPLAY");
  const std::string game = std::string(KELVANE_TITLE_DISC_DIR) + "/game.toml";
  const std::vector<std::string> env = {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy",
                                        "HOME=" + (dir / "home").string()};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), env.begin(), env.end());
    return more;
  };
  const std::vector<std::string> args = {"--game", game, "--memcard-dir", (dir / "cards").string()};

  HostRun first = host_run_program(args, dir, with({"KELVANE_EXIT_AFTER_FRAMES=30"}), false);
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_TRUE(has(first.output, "kelvane: mounted " + std::string(KELVANE_TITLE_DISC_DIR) + "/title.")) << first.output;
  EXPECT_FALSE(has(first.output, "[kxl] disc assets:")) << first.output;
  const fs::path art = dir / "config" / "disc-assets" / "kx";
  kxl::SkinImage logo;
  ASSERT_TRUE(kxl::read_skin_image((art / "logo.png").string(), &logo)) << first.output;
  ASSERT_EQ(logo.width, 376);
  ASSERT_EQ(logo.height, 164);
  size_t visible = 0, grey = 0;
  for (size_t i = 0; i + 3 < logo.rgba.size(); i += 4) {
    if (logo.rgba[i + 3] == 0) continue;
    ++visible;
    grey += logo.rgba[i] == 119 && logo.rgba[i + 1] == 119 && logo.rgba[i + 2] == 119;
  }
  EXPECT_GT(visible, 0u);
  EXPECT_EQ(grey, visible) << "every visible pixel is (119, 119, 119)";
  kxl::SkinImage font;
  ASSERT_TRUE(kxl::read_skin_image((art / "font.png").string(), &font));
  EXPECT_EQ(font.width, 256);
  EXPECT_EQ(font.height, 60);
  kxl::BitmapFont parsed;
  std::string page;
  EXPECT_TRUE(kxl::parse_fnt((art / "font.fnt").string(), &parsed, &page)) << page;
  EXPECT_EQ(page, "font.png");
  const std::string source = slurp(art / ".source");
  EXPECT_EQ(source.rfind(std::string(KELVANE_TITLE_DISC_DIR) + "/title.", 0), 0u) << source;

  const auto written = fs::last_write_time(art / "logo.png");
  HostRun second = host_run_program(args, dir, with({"KELVANE_EXIT_AFTER_FRAMES=10"}), false);
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(fs::last_write_time(art / "logo.png"), written) << "a second start extracts nothing";
  EXPECT_EQ(slurp(art / ".source"), source);

  // A first start in a fresh configuration folder: the scan finds the disc
  // and the window opens on Play, not on Disc setup.
  const fs::path fresh = host_test_scratch("launcher_title_window");
  const std::string script = (fresh / "look.kxl").string();
  std::ofstream(script) << "wait 5\nstatus Found your disc\nseen hero\nseen Verified\nseen SLUS-09999\nquit\n";
  HostRun window = host_run_program(args, fresh, with({"VANTRO_PREGAME=1", "KXL_SCRIPT=" + script}), false);
  ASSERT_EQ(window.exit_code, 0) << window.output;
  EXPECT_TRUE(has(window.output, "[kxl-script] PASS status \"Found your disc\"")) << window.output;
  EXPECT_TRUE(has(window.output, "[kxl-script] PASS seen \"hero\"")) << window.output;
  EXPECT_TRUE(has(window.output, "[kxl-script] PASS seen \"Verified\""));
  EXPECT_TRUE(has(window.output, "[kxl-script] PASS seen \"SLUS-09999\""));
  EXPECT_TRUE(has(window.output, "[kxl-script] launcher script done, failures=0"));
  EXPECT_FALSE(has(window.output, "mounted")) << "quit boots nothing";

  const std::string menu = (dir / "menu.kxl").string();
  std::ofstream(menu) << "wait 120\nkey Escape\nwait 10\nseen nav:Resume\nseen nav:Graphics\ntap nav:Quit game\n";
  HostRun game_run = host_run_program(args, dir, with({"KXL_OVERLAY_SCRIPT=" + menu}), false);
  EXPECT_EQ(game_run.exit_code, 0) << game_run.output;
  EXPECT_TRUE(has(game_run.output, "kelvane: mounted ")) << game_run.output;
  EXPECT_TRUE(has(game_run.output, "[kxl-script] PASS seen \"nav:Resume\"")) << game_run.output;
  EXPECT_TRUE(has(game_run.output, "[kxl-script] PASS seen \"nav:Graphics\""));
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
                                "HOME=" + (dir / "home").string(), "KXL_SCRIPT=" + script, "VANTRO_PREGAME=1"},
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

// A copy of the default skin (without the program's fonts beside it: its
// styles fall back to the window's) edited while the window runs: one
// reload, logged, within the half-second poll.
TEST(HostLauncherRun, AnEditedSkinReloadsOnce) {
  const fs::path dir = host_test_scratch("launcher_reload");
  fs::create_directories(dir / "home");
  fs::copy(kAssets / "skins/default", dir / "skin");
  const std::string marker = (dir / "running.png").string();
  const std::string script = (dir / "reload.kxl").string();
  // The script waits for the reload's status line, then a little more for
  // a second reload that must not come.
  std::ofstream(script) << "wait 3\nshot " << marker << "\nuntil 120 Skin reloaded\nsleep 2\nquit\n";
  const char* display = std::getenv("DISPLAY");
  auto run = host_start_program({"--memcard-dir", (dir / "cards").string()}, dir,
                                {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy",
                                 "HOME=" + (dir / "home").string(), "KXL_SKIN=" + (dir / "skin").string(),
                                 "KXL_SCRIPT=" + script, "VANTRO_PREGAME=1"},
                                false);
  // Once the window draws, the file is given a new time.
  for (int i = 0; i < 2400 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool drew = fs::exists(marker);
  const fs::path json = dir / "skin" / "skin.json";
  fs::last_write_time(json, fs::last_write_time(json) + std::chrono::seconds(5));
  const HostRun r = host_wait_program(run, 0);
  ASSERT_TRUE(drew) << r.output;
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "[skin] Skin reloaded: Default"), 1u) << r.output;
  EXPECT_TRUE(has(r.output, "[kxl-script] launcher script done, failures=0")) << r.output;
}

// A skin with a "move" sound, on SDL's disk audio driver: a page switch by
// the shoulder button moves the focus, and the sound's samples, exactly as
// the file holds them (volume 1, the device in the sound's own format),
// land in the driver's output.
TEST(HostLauncherRun, AFocusMovePlaysTheSkinsMoveSound) {
  const fs::path dir = host_test_scratch("launcher_sound");
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "skin");
  // 0.1 s of 16-bit stereo at 22,050 Hz: a rising ramp on the left, its
  // negative on the right.
  std::string data;
  for (int f = 0; f < 2205; ++f)
    for (int v : {f * 13 + 100, -(f * 13 + 100)}) {
      data.push_back(char(v & 255));
      data.push_back(char(v >> 8 & 255));
    }
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const std::string wav = "RIFF" + le32(uint32_t(36 + data.size())) + "WAVEfmt " + le32(16) +
                          std::string("\x01\x00\x02\x00", 4) + le32(22050) + le32(22050 * 4) +
                          std::string("\x04\x00\x10\x00", 4) + "data" + le32(uint32_t(data.size())) + data;
  std::ofstream(dir / "skin" / "move.wav", std::ios::binary) << wav;
  std::ofstream(dir / "skin" / "skin.json")
      << "{\"extends\": \"" << (kAssets / "skins/default").string()
      << "\", \"name\": \"Loud\", \"sounds\": {\"volume\": 1, \"move\": \"move.wav\"}}";
  const std::string script = (dir / "sound.kxl").string();
  std::ofstream(script) << "wait 5\npad rightshoulder\nsleep 1\nquit\n";
  const fs::path out = dir / "audio.raw";
  const char* display = std::getenv("DISPLAY");
  HostRun r = host_run_program({"--memcard-dir", (dir / "cards").string()}, dir,
                               {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=disk",
                                "SDL_DISKAUDIOFILE=" + out.string(), "HOME=" + (dir / "home").string(),
                                "KXL_SKIN=" + (dir / "skin").string(), "KXL_SCRIPT=" + script, "VANTRO_PREGAME=1"},
                               false);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "[kxl-script] launcher script done, failures=0")) << r.output;
  const std::string written = slurp(out);
  ASSERT_FALSE(written.empty()) << r.output;
  EXPECT_NE(written.find(data), std::string::npos) << written.size() << " bytes written, none of them the sound";
}

}  // namespace
