// The host's side of the launcher pass, in-process: the disc check the
// launcher calls for every image it considers, the remembered-path files,
// and the settings record filled from settings.toml and read back in its
// units.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/user_settings.h"
#include "host/host_launcher.h"
#include "platform/plat_paths.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;
using KelvaneV4::UserSettings;

// Each test calls the host functions directly and compares what they return, with scratch folders
// and small made-up files as input. The disc test runs a table of images through one check. The
// settings tests follow a round trip: settings fill a record, a copy of the record is edited, and
// the two records are compared to find what goes back. State outside a test's own variables,
// namely the serial list and KELVANE_CONFIG_DIR with the paths derived from it, is set before the
// calls that depend on it and put back at the end.
TEST(HostDiscVerify, VerdictsOnImagesTheLauncherOffers) {
  auto dir = host_test_scratch("launcher_disc_verify");
  const std::string mine = host_make_iso(dir / "mine", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_099.99;1\r\n"},
                                                        {"SLUS_099.99", std::string(2048, 'x')}});
  // 64 KB is 32 sectors of 2048 bytes, so sector 16, where an ISO 9660 volume descriptor belongs,
  // is present but holds no descriptor. The refusal therefore rests on the content, not on a short
  // file.
  std::ofstream(dir / "noise.iso", std::ios::binary) << std::string(64 * 1024, '\x5a');
  {  // the demo's ISO cut to its first 100 KB: its volume descriptor reads, its files do not
    std::ifstream in(std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // 102,400 bytes keep sectors 0 to 49, which include the descriptor at sector 16.
    std::ofstream(dir / "cut.iso", std::ios::binary) << bytes.substr(0, 100 * 1024);
  }
  const struct {
    std::string path;
    std::vector<std::string> serials;  // game.toml's disc_serials
    int level;
    const char* says;  // in the message; empty: no message
    const char* serial;
  } cases[] = {
      {mine, {}, 1, "", "SLUS-09999"},
      {mine, {"SLES-00001", "SLUS-09999"}, 1, "", "SLUS-09999"},
      {mine, {"SLES-00001"}, 3, "another game's disc (SLUS-09999)", "SLUS-09999"},
      {std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue", {}, 1, "", ""},
      {(dir / "noise.iso").string(), {}, 3, "no disc file system", ""},
      {(dir / "missing.cue").string(), {}, 3, "", ""},
      {(dir / "cut.iso").string(), {}, 3, "the disc image is truncated", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " / " + std::to_string(c.serials.size()) + " serials");
    // The serial list is set apart from the check and stays in force between calls, so each case
    // sets its own and the empty list is put back after the loop.
    host_launcher_set_disc_serials(c.serials);
    VantroCDiscVerify v;
    std::memset(&v, 0x7f, sizeof v);  // whatever the caller left is replaced
    // The return value only says that a verdict was written: a refused or missing image still
    // gives 1, with the refusal in level. A null or empty path, or a null record, gives 0.
    ASSERT_EQ(ae_disc_verify(c.path.c_str(), &v), 1);
    EXPECT_EQ(v.level, c.level) << v.message;
    EXPECT_STREQ(v.serial, c.serial);
    if (c.level == 3) {
      EXPECT_NE(std::string(v.message), "") << "a refusal says why";
      // An empty says is found in any text, so for missing.cue only the check above, that some
      // message exists, has force.
      EXPECT_NE(std::string(v.message).find(c.says), std::string::npos) << v.message;
    } else {
      EXPECT_STREQ(v.message, "");
      EXPECT_EQ(std::strlen(v.fingerprint), 64u);
    }
    // Accepting a disc is not identifying it: with no serials configured, mine gets level 1 but
    // identified 0, as there is nothing to match it against.
    EXPECT_EQ(v.identified, c.level == 1 && !c.serials.empty());
    EXPECT_EQ(v.netplay_match, 1);
  }
  host_launcher_set_disc_serials({});
  VantroCDiscVerify v{};
  EXPECT_EQ(ae_disc_verify(nullptr, &v), 0);
  EXPECT_EQ(ae_disc_verify("", &v), 0);
  EXPECT_EQ(ae_disc_verify(mine.c_str(), nullptr), 0);
}

TEST(HostCachedPath, OneLineNamingAnExistingFile) {
  auto dir = host_test_scratch("launcher_cached_path");
  const char* was = std::getenv("KELVANE_CONFIG_DIR");
  // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards, was
  // only tells an unset variable from an empty one, so that the right state is restored.
  const std::string before = was ? was : "";
  setenv("KELVANE_CONFIG_DIR", (dir / "config").string().c_str(), 1);
  plat_paths_reset_for_tests();
  const std::string disc = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso";
  EXPECT_EQ(read_cached_path("disc.cfg"), "") << "no file";
  ASSERT_TRUE(write_cached_path("disc.cfg", disc));
  std::ifstream f(dir / "config" / "disc.cfg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), disc + "\n");
  EXPECT_EQ(read_cached_path("disc.cfg"), disc);
  // The temporary stream closes at the end of this statement, so the read below sees the whole
  // file.
  std::ofstream(dir / "config" / "disc.cfg") << disc << "\r\nsecond line\n";
  EXPECT_EQ(read_cached_path("disc.cfg"), disc) << "the first line, its line end dropped";
  // Writing does not check that the target exists; reading does, and answers with an empty string.
  ASSERT_TRUE(write_cached_path("disc.cfg", (dir / "gone.cue").string()));
  EXPECT_EQ(read_cached_path("disc.cfg"), "") << "a path that no longer names a file";
  ASSERT_TRUE(write_cached_path("disc.cfg", dir.string()));
  EXPECT_EQ(read_cached_path("disc.cfg"), "") << "a folder is no disc";
  was ? setenv("KELVANE_CONFIG_DIR", before.c_str(), 1) : unsetenv("KELVANE_CONFIG_DIR");
  plat_paths_reset_for_tests();
}

TEST(HostLauncherSettings, TheRecordCarriesSettingsInItsOwnUnitsAndComesBackAsChanges) {
  UserSettings s;
  s.vsync = 0;  // immediate
  s.fmv_filter = 2;
  s.aspect_width = 16, s.aspect_height = 9;
  // The settings hold deadzones on a scale up to 32767 and the record holds percent: 3277 * 100 /
  // 32767 gives 10, 16384 gives 50, and 32767 would give 100 but is capped at 50.
  s.pad_deadzone = {32767, 0, 3277, 16384, 0};
  s.scanline_strength = 0.25;
  s.enable2 = false;
  s.card1 = "/cards/one.mcd";
  s.player_name = "Racer";
  s.skip_launcher = true;
  VantroCSettings r;
  std::memset(&r, 0, sizeof r);
  host_launcher_fill_settings(s, &r);
  EXPECT_EQ(r.version, VANTRO_SETTINGS_VERSION);
  EXPECT_EQ(r.vsync, 2) << "Off";
  EXPECT_EQ(r.fmv_filter, 3) << "the record counts from 1";
  EXPECT_EQ(r.aspect, 1);
  EXPECT_EQ(r.deadzone[0], 50) << "capped at the record's 50%";
  EXPECT_EQ(r.deadzone[2], 10);
  EXPECT_EQ(r.deadzone[3], 50);
  EXPECT_EQ(r.scanline_strength, 25);
  EXPECT_EQ(r.memcard_inserted[0], 1);
  EXPECT_EQ(r.memcard_inserted[1], 0);
  EXPECT_STREQ(r.memcard_path[0], "/cards/one.mcd");
  EXPECT_STREQ(r.player_name, "Racer");
  EXPECT_EQ(r.skip_launcher, 1);
  EXPECT_EQ(r.window_width, s.window_width);

  UserSettings none;
  // The comparison is between two records, not between a record and the settings, so a value the
  // record could not hold exactly, such as the capped deadzone, does not count as a change.
  EXPECT_FALSE(host_launcher_changed_settings(r, r, &none));
  EXPECT_EQ(none, UserSettings{}) << "nothing changed, nothing set";

  VantroCSettings edited = r;
  edited.vsync = 3;
  edited.aspect = 2;
  edited.deadzone[1] = 20;
  edited.memcard_inserted[1] = 1;
  VANTRO_TEXT_SET(edited.player_name, "Other");
  edited.skip_launcher = 0;
  edited.fmv_filter = 1;
  UserSettings d;
  ASSERT_TRUE(host_launcher_changed_settings(r, edited, &d));
  EXPECT_TRUE(d.vsync_set);
  EXPECT_EQ(d.vsync, -1) << "Adaptive";
  EXPECT_TRUE(d.aspect_ratio_set);
  EXPECT_EQ(d.aspect_width, 21);
  EXPECT_EQ(d.aspect_height, 9);
  EXPECT_TRUE(d.pad_deadzone_set[1]);
  // 20 percent becomes 6553 in integer arithmetic.
  EXPECT_EQ(d.pad_deadzone[1], 20 * 32767 / 100);
  EXPECT_FALSE(d.pad_deadzone_set[0]) << "unchanged players stay unset";
  EXPECT_TRUE(d.enable2_set && d.enable2);
  EXPECT_EQ(d.player_name, "Other");
  EXPECT_TRUE(d.skip_launcher_set && !d.skip_launcher);
  EXPECT_EQ(d.fmv_filter, 0);
  EXPECT_FALSE(d.window_width_set || d.card1_set || d.scanline_strength_set);
}

// A preset chosen in the launcher's record is laid over this run (the
// runtime block the renderer is handed) and saved in settings.toml's [video]
// relative to its folder; clearing it stores the empty "none" that keeps a
// game.toml preset off on the next start.
TEST(HostLauncherSettings, APostShaderChoiceIsSavedAndTakenByThisRun) {
  auto dir = host_test_scratch("launcher_post_shader");
  const char* was = std::getenv("KELVANE_CONFIG_DIR");
  const std::string before = was ? was : "";
  setenv("KELVANE_CONFIG_DIR", (dir / "config").string().c_str(), 1);
  plat_paths_reset_for_tests();
  const fs::path file = dir / "config" / "settings.toml";

  KelvaneV4::StartupSettings ss;
  ss.runtime.post_shader = "/game/shaders/crt.pfx";  // game.toml's choice
  VantroCSettings r;
  std::memset(&r, 0, sizeof r);
  host_launcher_fill_settings(ss.effective, &r);
  // The record is filled from effective, while the game's preset was put only in runtime, so the
  // launcher shows no choice yet.
  EXPECT_STREQ(r.post_shader, "");
  VantroCSettings chosen = r;
  VANTRO_TEXT_SET(chosen.post_shader, "shaders/invert.pfx");
  ASSERT_TRUE(host_launcher_merge_changes(r, chosen, &ss));
  // Nothing creates this preset file: the path is resolved without the file having to exist.
  const fs::path want = dir / "config" / "shaders" / "invert.pfx";
  EXPECT_EQ(ss.runtime.post_shader, want) << "relative to the settings folder";
  ASSERT_TRUE(host_launcher_save_settings(ss));
  std::ifstream f(file);
  const std::string text(std::istreambuf_iterator<char>(f), {});
  const size_t video = text.find("[video]");
  // The file keeps the text as it was chosen, not the resolved path that runtime holds.
  const size_t line = text.find("post_shader       = \"shaders/invert.pfx\"\n");
  EXPECT_NE(video, std::string::npos) << text;
  EXPECT_NE(line, std::string::npos) << text;
  EXPECT_LT(video, line);
  // If [video] is the last table, find returns npos, the largest size_t, and the comparison still
  // holds.
  EXPECT_LT(line, text.find("\n[", video)) << "inside [video]";
  // The game configuration passed here is empty, so the preset can only have come from the saved
  // file.
  KelvaneV4::StartupSettings next = KelvaneV4::settings_startup(KelvaneV4::RuntimeConfig{}, file, {});
  EXPECT_EQ(next.runtime.post_shader, want) << "the next start opens the same file";
  host_launcher_fill_settings(next.effective, &r);
  EXPECT_STREQ(r.post_shader, want.string().c_str());

  // The copy is taken after r was refilled with the resolved path, so clearing the text is a real
  // difference from r and the only one.
  chosen = r;
  VANTRO_TEXT_SET(chosen.post_shader, "");
  ASSERT_TRUE(host_launcher_merge_changes(r, chosen, &next));
  EXPECT_TRUE(next.runtime.post_shader.empty());
  ASSERT_TRUE(host_launcher_save_settings(next));
  KelvaneV4::RuntimeConfig game;
  game.post_shader = "/game/shaders/crt.pfx";
  // A preset is passed in as the game's, so an empty result shows that the stored empty value
  // overrides it; a key merely left out would not prove that.
  EXPECT_TRUE(KelvaneV4::settings_startup(game, file, {}).runtime.post_shader.empty())
      << "none, over the game's preset";
  was ? setenv("KELVANE_CONFIG_DIR", before.c_str(), 1) : unsetenv("KELVANE_CONFIG_DIR");
  plat_paths_reset_for_tests();
}

}  // namespace
