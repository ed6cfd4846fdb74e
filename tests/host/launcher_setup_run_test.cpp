// Disc setup and Settings in the real program, driven by UI scripts under
// Xvfb: a disc chosen through "Change disc" is remembered in disc.cfg; a
// file that is no disc shows the host's verdict; "New card..." makes a card
// the next boot's settings name; a shortcut key captured on Settings lands
// in config.ini's KeyMap, where the host's shortcut map reads it.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_keymap.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct SetupRun {
  fs::path dir;
  std::vector<std::string> env;

  explicit SetupRun(const char* name) : dir(host_test_scratch(name)) {
    fs::create_directories(dir / "home");
    const char* display = std::getenv("DISPLAY");
    env = {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy",
           "HOME=" + (dir / "home").string(), "VANTRO_PREGAME=1", "KXL_NO_AUTOSCAN=1", "KXL_SURFACE=all"};
  }
  HostRun run(const std::string& script, std::vector<std::string> more, std::vector<std::string> args = {}) {
    const std::string path = (dir / "script.kxl").string();
    std::ofstream(path) << script;
    more.push_back("KXL_SCRIPT=" + path);
    more.insert(more.begin(), env.begin(), env.end());
    args.insert(args.end(), {"--memcard-dir", (dir / "cards").string()});
    return host_run_program(args, dir, more, false);
  }
};

const std::string kDemo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso";

TEST(HostLauncherSetup, ChangeDiscRemembersThePickAndShowsTheVerdict) {
  SetupRun t("launcher_setup_disc");
  HostRun ok = t.run("wait 5\ntap Change disc\nwait 3\ntap Browse...\nwait 3\nseen Verified dump\ntap Continue\n"
                     "wait 3\nstatus Disc saved.\nquit\n",
                     {"KXL_PICK=" + kDemo}, {"--disc", kDemo});
  ASSERT_EQ(ok.exit_code, 0) << ok.output;
  EXPECT_TRUE(has(ok.output, "[kxl-script] PASS seen \"Verified dump\"")) << ok.output;
  EXPECT_TRUE(has(ok.output, "[kxl-script] PASS status \"Disc saved.\"")) << ok.output;
  EXPECT_TRUE(has(ok.output, "failures=0")) << ok.output;
  EXPECT_EQ(host_read_file(t.dir / "config" / "disc.cfg"), kDemo + "\n");

  // A file that is no disc: the host's own words under the chip, and the
  // remembered choice stays.
  const fs::path junk = t.dir / "notes.iso";
  std::ofstream(junk) << std::string(4096, 'x');
  HostRun bad = t.run("wait 5\ntap Change disc\nwait 3\ntap Browse...\nwait 3\nseen Bad dump\n"
                      "seen This image holds no disc file system (ISO9660).\nseen This disc image cannot be used.\nquit\n",
                      {"KXL_PICK=" + junk.string()}, {"--disc", kDemo});
  ASSERT_EQ(bad.exit_code, 0) << bad.output;
  EXPECT_TRUE(has(bad.output, "failures=0")) << bad.output;
  EXPECT_EQ(host_read_file(t.dir / "config" / "disc.cfg"), kDemo + "\n");
}

TEST(HostLauncherSetup, ANewCardIsMadeAndTheNextBootUsesIt) {
  SetupRun t("launcher_setup_card");
  const fs::path card = t.dir / "mine" / "new.mcd";
  fs::create_directories(card.parent_path());
  HostRun r = t.run("wait 5\ntap nav:Settings\nwait 3\ntap New card...\nwait 3\nseen " + card.string() +
                        "\nseen 0 / 15 blocks used\nplay\n",
                    {"KXL_PICK=" + card.string(), "KELVANE_EXIT_AFTER_FRAMES=30"}, {"--disc", kDemo});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "failures=0")) << r.output;
  ASSERT_TRUE(fs::exists(card));
  EXPECT_EQ(fs::file_size(card), 131072u);
  const std::string settings = host_read_file(t.dir / "config" / "settings.toml");
  EXPECT_TRUE(has(settings, "new.mcd")) << settings;

  // An existing card is never formatted over.
  std::ofstream(t.dir / "old.mcd") << "MC mine";
  HostRun again = t.run("wait 5\ntap nav:Settings\nwait 3\ntap New card...\nwait 3\n"
                        "status Could not create the memory card.\nquit\n",
                        {"KXL_PICK=" + (t.dir / "old.mcd").string()}, {"--disc", kDemo});
  EXPECT_TRUE(has(again.output, "failures=0")) << again.output;
  EXPECT_EQ(host_read_file(t.dir / "old.mcd"), "MC mine");
}

TEST(HostLauncherSetup, ACapturedShortcutReachesTheHostsShortcutMap) {
  SetupRun t("launcher_setup_keys");
  HostRun r = t.run("wait 5\ntap nav:Settings\nwait 3\ntap key:SaveStateMenu\nwait 2\nkey F9\nwait 3\nquit\n", {},
                    {"--disc", kDemo});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "failures=0")) << r.output;
  const fs::path ini = t.dir / "config" / "config.ini";
  EXPECT_TRUE(has(host_read_file(ini), "[KeyMap]\nSaveStateMenu = F9\n")) << host_read_file(ini);
  host_keymap_load(ini.c_str());
  EXPECT_TRUE(host_keymap_matches(HOST_ACTION_SAVE_STATE_MENU, SDLK_F9, 0));
  EXPECT_FALSE(host_keymap_matches(HOST_ACTION_SAVE_STATE_MENU, SDLK_F7, 0));
  host_keymap_reset();
}

}  // namespace
