// settings.toml writer: the exact layout, value spellings, what survives a
// save and load, paths relative to the file's folder, failed writes, and the
// copy kept of a damaged file before it is replaced.
#include <sys/stat.h>

#include <functional>
#include <set>
#include <sstream>

#include "platform/plat_file.h"
#include "tests/settings/settings_test_util.h"

using namespace KelvaneV4;

namespace {

const char* const k_header =
    "# kelvane user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n";

// Every key once, not at its default, in the writer's own layout: the
// writer's output for this file is this file. Every player has a deadzone
// line, so the shared line fills nobody in and the text is a fixed point.
const std::string k_full = std::string(k_header) + R"(
[video]
renderer          = "vulkan"
supersampling     = 4
internal_resolution = "1440p"
supersample       = 1.5
dynamic_resolution = true
dynamic_resolution_min = 900
window_width      = 1920
antialiasing      = false
antialiasing_mode = "fxaa_hq"
bloom             = 1.5
texture_filtering = "xbr"
fmv_filter        = "sharp"
geometry_correction   = true
perspective_texturing = true
crt_filter        = "composite"
scanlines         = true
scanline_strength = 0.25
fov_scale         = 1.2
auto_skip_fmv     = true
fast_boot         = true
bios_hle          = true
fullscreen        = 2
low_latency_input = false
render_thread = true
present_thread = true
frame_generation = true
vsync             = "vrr"
frame_interpolation = true
frame_interpolation_fps = 120
quality_preset    = "custom"
quality_base      = "high"
quality_hardware  = "gpu \"x\" \\ 1"
quality_detected  = "medium"
aspect_ratio      = "16:9"
adaptive_view     = true
rewind            = true
rewind_depth      = 150
rewind_interval   = 8

[audio]
frequency = 48000
spu_hq = true
volume = 40

[hotkeys]
rewind_pad = 1000
save_state_menu_pad = 0
fast_forward_pad = 2098151
fast_forward_toggle_pad = 1004

[launcher]
skip_launcher = true

[netplay]
player_name = "Ana \"Quick\" \\o/"
lobby_url = "ws://lobby.example:8765"
stun_server = "stun.lan.example:3478"

[bios]
path = "bios/scph.bin"

[disc]
path = "/srv/discs/zephrun.cue"
selected = 2

[memcard]
dir     = "cards"
card1   = "cards/one.mcd"
card2   = "/other/two.mcd"
enable1 = false
enable2 = false

[controller]
p1_device = "gamepad"
p1_mode   = "digital"
p1_deadzone = 2000
p2_device = "030000005e0400008e02000014010000"
p2_mode   = "analog"
p2_deadzone = 100
p3_deadzone = 0
p4_deadzone = 3277
p5_device = "keyboard"
p5_mode   = "digital"
p5_deadzone = 32767
multitap  = false
multitap_analog = false
dialux_force_feedback = true
mouse     = false
deadzone  = 2000

[localization]
language = "fr"

[lorvitz_timing]
mode = "custom"
extra_early = 3
extra_late = 60
)";

}  // namespace

TEST(SettingsWriter, NothingSetIsTheHeaderAndTwoEmptyTables) {
  EXPECT_EQ(user_settings_to_toml(UserSettings{}, "/x"), std::string(k_header) + "\n[video]\n\n[audio]\n");
}

TEST(SettingsWriter, EveryKeyReadsBackAndWritesTheSameText) {
  ScratchDir d;
  const fs::path file = d.write("settings.toml", k_full);
  UserSettings s = load_user_settings(file);
  ASSERT_FALSE(s.parse_failed);
  EXPECT_EQ(user_settings_to_toml(s, d.root()), k_full);
  ASSERT_TRUE(save_user_settings(file, s));
  EXPECT_EQ(read_file(file), k_full);
  EXPECT_EQ(load_user_settings(file), s);
}

TEST(SettingsWriter, ValueSpellings) {
  using Edit = std::function<void(UserSettings&)>;
  struct Case {
    Edit edit;
    const char* line;  // expected line; with `absent`, a text that must not appear
    bool absent;
  } cases[] = {
      {[](UserSettings& s) { s.internal_resolution_set = true, s.internal_resolution = 2160; },
       "internal_resolution = \"4k\"\n", false},
      {[](UserSettings& s) { s.internal_resolution_set = true, s.internal_resolution = -1; },
       "internal_resolution = \"display\"\n", false},
      {[](UserSettings& s) { s.internal_resolution_set = true, s.internal_resolution = 1200; },
       "internal_resolution = 1200\n", false},
      {[](UserSettings& s) { s.internal_resolution_set = true, s.internal_resolution = 0; }, "internal_resolution",
       true},
      {[](UserSettings& s) { s.dynamic_resolution_min_set = true, s.dynamic_resolution_min = 8641; },
       "dynamic_resolution_min", true},
      {[](UserSettings& s) { s.supersample_milli_set = true, s.supersample_milli = 1250; },
       "supersample       = 1.25\n", false},
      {[](UserSettings& s) { s.supersample_milli_set = true, s.supersample_milli = 2000; }, "supersample       = 2\n",
       false},
      {[](UserSettings& s) { s.fov_scale_set = true, s.fov_scale = 1.2345678; }, "fov_scale         = 1.23457\n",
       false},
      {[](UserSettings& s) { s.aspect_ratio_set = true, s.aspect_width = 16, s.aspect_height = 9; },
       "aspect_ratio      = \"16:9\"\n", false},
      {[](UserSettings& s) { s.renderer_set = true, s.renderer = 7; }, "renderer          = \"software\"\n", false},
      {[](UserSettings& s) { s.texture_filtering_set = true, s.texture_filtering = 2; },
       "texture_filtering = \"bilinear\"\n", false},
      {[](UserSettings& s) { s.fmv_filter_set = true, s.fmv_filter = 9; }, "fmv_filter        = \"bicubic\"\n", false},
      {[](UserSettings& s) { s.crt_filter_set = true, s.crt_filter = -1; }, "crt_filter        = \"raw\"\n", false},
      {[](UserSettings& s) { s.vsync_set = true, s.vsync = -3; }, "vsync             = \"adaptive\"\n", false},
      {[](UserSettings& s) { s.vsync_set = true, s.vsync = 5; }, "vsync             = \"on\"\n", false},
      {[](UserSettings& s) { s.vsync_set = true, s.vsync = 0; }, "vsync             = \"immediate\"\n", false},
      {[](UserSettings& s) { s.quality_preset_set = true; }, "quality_preset    = \"\"\n", false},
      {[](UserSettings& s) { s.player_name_set = true; }, "[netplay]", true},
      {[](UserSettings& s) { s.player_name_set = true, s.player_name = "a\tb\x01"; },
       "player_name = \"a\\tb\\u0001\"\n", false},
      {[](UserSettings& s) { s.pad_mode_set[2] = true, s.pad_mode[2] = 0; }, "p3_mode   = \"analog\"\n", false},
      {[](UserSettings& s) { s.turbo_loads_set = true, s.turbo_loads = true; }, "turbo_loads", true},
  };
  for (const Case& c : cases) {
    UserSettings s;
    c.edit(s);
    std::string text = user_settings_to_toml(s, "/x");
    if (c.absent) EXPECT_EQ(text.find(c.line), std::string::npos) << text;
    else EXPECT_NE(text.find(c.line), std::string::npos) << c.line << " in\n" << text;
  }
}

TEST(SettingsWriter, SharedDeadzoneFollowsPlayerOne) {
  UserSettings s;
  s.pad_deadzone_set[0] = true;
  s.pad_deadzone[0] = 2000;
  s.deadzone = 9999;  // unset: player 1's value goes on the shared line
  std::string text = user_settings_to_toml(s, "/x");
  EXPECT_NE(text.find("\n[controller]\np1_deadzone = 2000\ndeadzone  = 2000\n"), std::string::npos) << text;

  // On the next load the others take player 1's deadzone.
  ScratchDir d;
  UserSettings back = load_user_settings(d.write("settings.toml", text));
  EXPECT_EQ(back.pad_deadzone, (std::array<int32_t, 5>{2000, 2000, 2000, 2000, 2000}));
}

// A player's retired and analog keys are the player's lines: a save that
// changes nothing leaves the file byte for byte; a changed pad mode goes in
// as the mode key, which the reader takes over the analog key.
TEST(SettingsWriter, RetiredAndAnalogKeysStayAsThePlayerWroteThem) {
  ScratchDir d;
  const std::string text = "[video]\nturbo_loads = true\n[controller]\np2_analog = false\n";
  const fs::path file = d.write("settings.toml", text);
  UserSettings s = load_user_settings(file);
  ASSERT_TRUE(save_user_settings(file, s));
  EXPECT_EQ(read_file(file), text);
  s.pad_mode[1] = 1;
  ASSERT_TRUE(save_user_settings(file, s));
  EXPECT_EQ(read_file(file),
            "[video]\nturbo_loads = true\n[controller]\np2_analog = false\np2_mode   = \"analog\"\n");
  EXPECT_EQ(load_user_settings(file).pad_mode[1], 1);
}

TEST(SettingsWriter, PathsInsideTheFolderAreWrittenRelative) {
  ScratchDir d;
  UserSettings s;
  s.disc_path_set = true;
  s.disc_path = d.root() / "discs" / "zephrun.cue";
  s.bios_path_set = true;
  s.bios_path = "/elsewhere/bios.bin";
  s.memcard_dir_set = true;
  s.memcard_dir = d.root();
  const fs::path file = d.root() / "sub" / ".." / "settings.toml";  // the folder is resolved first
  ASSERT_TRUE(save_user_settings(file, s));
  std::string text = read_file(d.root() / "settings.toml");
  EXPECT_NE(text.find("[disc]\npath = \"discs/zephrun.cue\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[bios]\npath = \"/elsewhere/bios.bin\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("dir     = \".\"\n"), std::string::npos) << text;
}

// The launcher's sound switch and output device: written only once set,
// read back as written (a device name with quotes and non-ASCII letters).
TEST(SettingsWriter, SoundSwitchAndDeviceRoundTrip) {
  ScratchDir d;
  const fs::path file = d.root() / "settings.toml";
  UserSettings s;
  ASSERT_TRUE(save_user_settings(file, s));
  EXPECT_EQ(read_file(file).find("device = "), std::string::npos);
  s.audio_enabled_set = true;
  s.audio_enabled = false;
  s.audio_device_set = true;
  s.audio_device = "Kopfh\xC3\xB6rer \"USB\"";
  ASSERT_TRUE(save_user_settings(file, s));
  const UserSettings back = load_user_settings(file);
  EXPECT_TRUE(back.audio_enabled_set);
  EXPECT_FALSE(back.audio_enabled);
  EXPECT_TRUE(back.audio_device_set);
  EXPECT_EQ(back.audio_device, s.audio_device);
}

TEST(SettingsWriter, CreatesItsFolder) {
  ScratchDir d;
  UserSettings s;
  s.spu_hq_set = true;
  const fs::path file = d.root() / "a" / "b" / "settings.toml";
  ASSERT_TRUE(save_user_settings(file, s));
  EXPECT_TRUE(load_user_settings(file).spu_hq_set);
}

TEST(SettingsWriter, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  ScratchDir d;
  const std::string old_text = "[audio]\nspu_hq = true\n# mine\n";
  const fs::path file = d.write("settings.toml", old_text);
  const auto names = folder_names(d.root());
  UserSettings s;
  s.renderer_set = true;
  for (PlatFileFault f : {PLAT_FAULT_CREATE, PLAT_FAULT_WRITE, PLAT_FAULT_FSYNC, PLAT_FAULT_RENAME}) {
    plat_file_inject_fault(f);
    EXPECT_FALSE(save_user_settings(file, s)) << f;
    EXPECT_EQ(read_file(file), old_text) << f;
    EXPECT_EQ(folder_names(d.root()), names) << f;
  }
  // A folder that cannot be made: a plain file stands where it should be.
  d.write("plain", "x");
  EXPECT_FALSE(save_user_settings(d.root() / "plain" / "settings.toml", s));
  EXPECT_FALSE(save_user_settings("", s));
}

// A file that does not read as settings is the player's: a save keeps a copy
// of it, byte for byte, before replacing it, or does not save at all.
TEST(SettingsWriter, ADamagedFileIsKeptBeforeItIsReplaced) {
  ScratchDir d;
  const std::string damaged = "[video]\nrenderer = \"opengl\"\nsupersampling = 4x\r\n\xFF";
  const fs::path file = d.write("settings.toml", damaged);
  UserSettings s;
  s.window_width_set = true;
  s.window_width = 1600;

  fs::path kept;
  ASSERT_TRUE(save_user_settings(file, s, &kept));
  EXPECT_EQ(kept, d.root() / "settings.toml.bad");
  EXPECT_EQ(read_file(kept), damaged);
  EXPECT_EQ(load_user_settings(file), s);

  // A good file is simply replaced: no copy.
  ASSERT_TRUE(save_user_settings(file, s, &kept));
  EXPECT_TRUE(kept.empty());

  // The same damage again reuses the copy; other damage gets a new name, and
  // the older copy stays.
  d.write("settings.toml", damaged);
  ASSERT_TRUE(save_user_settings(file, s, &kept));
  EXPECT_EQ(kept, d.root() / "settings.toml.bad");
  d.write("settings.toml", "[[[");
  ASSERT_TRUE(save_user_settings(file, s, &kept));
  EXPECT_EQ(kept, d.root() / "settings.toml.bad.2");
  EXPECT_EQ(read_file(kept), "[[[");
  EXPECT_EQ(read_file(d.root() / "settings.toml.bad"), damaged);
}

TEST(SettingsWriter, NoSaveWhenTheDamagedFileCannotBeKept) {
  ScratchDir d;
  UserSettings s;
  s.rewind_set = true;

  // The copy cannot be written: nothing changes.
  const fs::path file = d.write("settings.toml", "oops = \n");
  plat_file_inject_fault(PLAT_FAULT_WRITE);
  EXPECT_FALSE(save_user_settings(file, s));
  EXPECT_EQ(read_file(file), "oops = \n");
  EXPECT_EQ(folder_names(d.root()), std::vector<std::string>{"settings.toml"});

  // What stands there is no file at all (a folder, a pipe that would block a
  // read): it is neither read nor replaced.
  ScratchDir e;
  e.write("settings.toml/notes.txt", "keep");
  EXPECT_FALSE(save_user_settings(e.root() / "settings.toml", s));
  EXPECT_EQ(read_file(e.root() / "settings.toml" / "notes.txt"), "keep");
  ASSERT_EQ(mkfifo((e.root() / "pipe.toml").c_str(), 0600), 0);
  EXPECT_FALSE(save_user_settings(e.root() / "pipe.toml", s));
  EXPECT_FALSE(upsert_game_toml_controller_bool(e.root() / "pipe.toml", "multitap_analog", true));
  EXPECT_TRUE(fs::is_fifo(e.root() / "pipe.toml"));
}

namespace {

// The key names of a settings text's key lines ("# " in front taken away
// when `commented`), each with its table: "[video] renderer".
std::set<std::string> key_names(const std::string& text, bool commented) {
  std::set<std::string> keys;
  std::istringstream in(text);
  std::string table, line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') table = line;
    if (commented) {
      if (line.rfind("# ", 0) != 0) continue;
      line = line.substr(2);
    }
    const size_t eq = line.find(" = ");
    const size_t sp = line.find(' ');
    if (eq == std::string::npos || line[0] == '#' || line[0] == '[') continue;
    keys.insert(table + " " + line.substr(0, std::min(sp, eq)));
  }
  return keys;
}

// Every commented key line with its "# " taken away.
std::string uncomment(const std::string& text) {
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0 && line.find(" = ") != std::string::npos && line.find('(') == std::string::npos)
      line = line.substr(2);
    out += line + "\n";
  }
  return out;
}

}  // namespace

// The first file: each key the writer knows, commented out with its default.
// As it is, it reads as nothing set; with every line taken in, each key is
// set to the default it showed (empty paths and names stay unset, as the
// reader takes them). The defaults follow the game's runtime block.
TEST(SettingsWriter, TheFirstFileListsEveryKeyAtItsDefault) {
  RuntimeConfig rc;
  rc.renderer = 0;
  rc.aspect_num = 16;
  rc.aspect_den = 9;
  rc.language = "de";
  rc.has_p1_device = true;
  rc.p1_device = "gamepad";
  const UserSettings defaults = user_settings_defaults(rc);
  const std::string text = user_settings_defaults_toml(defaults);
  ScratchDir d;
  EXPECT_EQ(load_user_settings(d.write("settings.toml", text)), UserSettings{}) << text;

  const UserSettings taken = load_user_settings(d.write("taken.toml", uncomment(text)));
  ASSERT_FALSE(taken.parse_failed) << uncomment(text);
  const std::set<std::string> listed = key_names(text, true);
  for (const std::string& key : key_names(k_full, false)) EXPECT_TRUE(listed.count(key)) << key << " is missing";
  EXPECT_EQ(user_settings_defaults_toml(taken), text);
  EXPECT_TRUE(taken.renderer_set);
  EXPECT_EQ(taken.renderer, 0);
  EXPECT_EQ(taken.aspect_width, 16);
  EXPECT_EQ(taken.language, "de");
  EXPECT_EQ(taken.pad_device[0], "gamepad");
  EXPECT_NE(text.find("# internal_resolution = \"1080p\"  (\"native\""), std::string::npos) << text;
}

// Written once, only where no file is: a player's file (even one that does
// not parse) stays byte for byte, and no temporary file is left.
TEST(SettingsWriter, TheFirstFileNeverReplacesAnother) {
  ScratchDir d;
  const UserSettings defaults;
  const struct {
    const char* what;
    const char* existing;  // null: no file
    int want;
  } cases[] = {
      {"no file", nullptr, 1},
      {"the player's file", "[video]\nrenderer = \"software\"\n", 0},
      {"a file that does not parse", "[video\n", 0},
      {"an empty file", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = d.root() / c.what;
    const fs::path file = dir / "settings.toml";
    if (c.existing) {
      fs::create_directories(dir);
      std::ofstream(file, std::ios::binary) << c.existing;
    }
    std::string why;
    EXPECT_EQ(user_settings_write_first_run(file, defaults, &why), c.want) << why;
    EXPECT_EQ(read_file(file), c.existing ? std::string(c.existing) : user_settings_defaults_toml(defaults));
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{"settings.toml"});
  }
  // A folder that cannot be made is a failure that names the place.
  d.write("plain", "x");
  std::string why;
  EXPECT_EQ(user_settings_write_first_run(d.root() / "plain" / "settings.toml", defaults, &why), -1);
  EXPECT_NE(why.find("plain"), std::string::npos) << why;
}
