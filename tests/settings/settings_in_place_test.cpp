// settings.toml edited in place: a save changes only the lines of the keys
// whose values changed and keeps the player's own lines, comments, blank
// lines, order and line ends; what a line edit cannot follow is kept aside
// before the writer's own layout replaces it.
#include <functional>
#include <vector>

#include "tests/settings/settings_test_util.h"

using namespace KelvaneV4;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The first run's file of commented defaults, with three lines of the
// player's own: a note at the top, an active key with a comment after its
// value, and a comment inside [audio].
std::string first_run_with_player_lines() {
  std::string text = user_settings_defaults_toml(user_settings_defaults(RuntimeConfig{}));
  text = "# set up for the living-room TV\n" + text;
  const auto after = [&](const std::string& anchor, const std::string& line) {
    const size_t at = text.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    text.insert(at + anchor.size(), line);
  };
  after("[video]\n", "fullscreen        = 1   # borderless on the TV\n");
  after("[audio]\n", "# the speakers hum below 40%\n");
  return text;
}

}  // namespace

// Five changes made one after another, each loaded, changed and saved as the
// in-game menu does: the file keeps every line it had, in order; the only
// lines that differ are the five changed keys' own.
TEST(SettingsInPlace, TheFirstRunFileAndThePlayersLinesSurviveFiveChanges) {
  ScratchDir d;
  const std::string original = first_run_with_player_lines();
  const fs::path file = d.write("settings.toml", original);
  const std::function<void(UserSettings&)> changes[] = {
      [](UserSettings& s) { s.volume_set = true, s.volume = 32; },
      [](UserSettings& s) { s.fullscreen = 0; },
      [](UserSettings& s) { s.vsync_set = true, s.vsync = 0; },
      [](UserSettings& s) { s.rewind_set = true, s.rewind = true; },
      [](UserSettings& s) { s.scanlines_set = true, s.scanlines = true; },
  };
  for (const auto& change : changes) {
    UserSettings s = load_user_settings(file);
    ASSERT_FALSE(s.parse_failed);
    change(s);
    fs::path kept;
    ASSERT_TRUE(save_user_settings(file, s, &kept));
    EXPECT_TRUE(kept.empty()) << kept;
  }
  const std::vector<std::string> before = lines_of(original), after = lines_of(read_file(file));
  ASSERT_EQ(after.size(), before.size()) << read_file(file);
  std::vector<std::string> changed;
  for (size_t i = 0; i < before.size(); i++)
    if (before[i] != after[i]) changed.push_back(before[i] + "  ->  " + after[i]);
  const std::vector<std::string> want = {
      "fullscreen        = 1   # borderless on the TV  ->  fullscreen        = 0   # borderless on the TV",
      "# scanlines         = false  ->  scanlines         = true",
      "# vsync             = \"on\"  ->  vsync             = \"immediate\"",
      "# rewind            = false  ->  rewind            = true",
      "# volume = 100  ->  volume = 32",
  };
  EXPECT_EQ(changed, want) << read_file(file);
  const UserSettings back = load_user_settings(file);
  EXPECT_EQ(back.volume, 32);
  EXPECT_EQ(back.fullscreen, 0);
  EXPECT_EQ(back.vsync, 0);
  EXPECT_TRUE(back.rewind && back.scanlines);
}

// Each form a value takes in the file, edited as the line allows.
TEST(SettingsInPlace, EachLineFormIsEditedWhereItStands) {
  const struct {
    const char* what;
    const char* text;
    std::function<void(UserSettings&)> change;
    const char* want;
  } cases[] = {
      {"the value alone changes: the key's spacing and the comment after it stay",
       "[video]\nvsync='on'   # keep\n", [](UserSettings& s) { s.vsync = 0; },
       "[video]\nvsync=\"immediate\"   # keep\n"},
      {"a commented default is taken in", "[audio]\n# volume = 100\nspu_hq = true\n",
       [](UserSettings& s) { s.volume_set = true, s.volume = 32; }, "[audio]\nvolume = 32\nspu_hq = true\n"},
      {"a new key goes after its table's last line", "[audio]\nspu_hq = true\n\n[video]\n",
       [](UserSettings& s) { s.volume_set = true, s.volume = 0; }, "[audio]\nspu_hq = true\nvolume = 0\n\n[video]\n"},
      {"a missing table is added at the end", "[video]\nscanlines = true\n",
       [](UserSettings& s) { s.skip_launcher_set = true, s.skip_launcher = true; },
       "[video]\nscanlines = true\n\n[launcher]\nskip_launcher = true\n"},
      {"a cleared setting's line is commented out", "[netplay]\nplayer_name = \"Ana\"\n",
       [](UserSettings& s) { s.player_name_set = false; }, "[netplay]\n# player_name = \"Ana\"\n"},
      {"CR LF line ends and a missing last line end stay", "[video]\r\nscanlines = false\r\n# mine",
       [](UserSettings& s) { s.scanlines = true; }, "[video]\r\nscanlines = true\r\n# mine"},
      {"a key of another table with the same name is not touched", "[disc]\npath = \"a.cue\"\n[bios]\npath = \"b.bin\"\n",
       [](UserSettings& s) { s.bios_path = "c.bin"; }, "[disc]\npath = \"a.cue\"\n[bios]\npath = \"c.bin\"\n"},
      // Player 1's deadzone goes into the shared line too; the players who had
      // only the shared line keep their value with a line of their own.
      {"the shared deadzone keeps the other players' value", "[controller]\ndeadzone = 5000\n",
       [](UserSettings& s) { s.pad_deadzone[0] = 2000; },
       "[controller]\ndeadzone = 2000\np1_deadzone = 2000\np2_deadzone = 5000\np3_deadzone = 5000\n"
       "p4_deadzone = 5000\np5_deadzone = 5000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    const fs::path file = d.write("settings.toml", c.text);
    UserSettings s = load_user_settings(file);
    ASSERT_FALSE(s.parse_failed);
    c.change(s);
    fs::path kept;
    ASSERT_TRUE(save_user_settings(file, s, &kept));
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(read_file(file), c.want);
    EXPECT_EQ(folder_names(d.root()), std::vector<std::string>{"settings.toml"}) << "no temporary file is left";
  }
}

// A table given by dotted keys cannot take a line of its own: the file is
// kept beside itself before the writer's layout replaces it.
TEST(SettingsInPlace, AFormNoLineEditFollowsIsKeptAside) {
  ScratchDir d;
  const std::string text = "# mine\nvideo.scanlines = true\n";
  const fs::path file = d.write("settings.toml", text);
  UserSettings s = load_user_settings(file);
  ASSERT_TRUE(s.scanlines_set);
  s.vsync_set = true;
  s.vsync = 0;
  fs::path kept;
  ASSERT_TRUE(save_user_settings(file, s, &kept));
  EXPECT_EQ(kept, d.root() / "settings.toml.old");
  EXPECT_EQ(read_file(kept), text);
  EXPECT_EQ(load_user_settings(file), s);
}
