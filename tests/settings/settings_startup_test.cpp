// The start-up settings pass: game runtime <- settings.toml <- command line
// and environment, the stored record kept apart from the layered one, and a
// damaged settings file met as a new player meets it.
#include <algorithm>
#include <map>

#include "tests/settings/settings_test_util.h"

using namespace KelvaneV4;

namespace {

std::map<std::string, std::string> g_env;
const char* fake_getenv(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}

RuntimeConfig game_runtime() {
  RuntimeConfig rc;
  rc.renderer = 1;
  rc.supersampling = 2;
  rc.vsync = 0;
  rc.scanlines = true;
  rc.language = "en";
  rc.p1_mode = 2;
  rc.p2_mode = 2;
  return rc;
}

}  // namespace

TEST(SettingsStartup, EachLayerOverridesOnlyWhatItSets) {
  ScratchDir d;
  const fs::path file = d.write("cfg/settings.toml",
                                "[video]\nrenderer = \"software\"\nvsync = \"on\"\nfov_scale = 1.5\n"
                                "[localization]\nlanguage = \"fr\"\n[disc]\npath = \"discs/z.cue\"\n"
                                "[memcard]\ndir = \"cards\"\n[bios]\npath = \"/abs/bios.bin\"\n"
                                "[controller]\np1_mode = \"analog\"\np2_device = \"auto\"\np1_deadzone = 1200\n"
                                "multitap = false\n");
  UserSettings over;  // --renderer vulkan --disc other.cue
  over.renderer_set = true;
  over.renderer = 2;
  over.disc_path_set = true;
  over.disc_path = "other.cue";

  testing::internal::CaptureStderr();
  StartupSettings st = settings_startup(game_runtime(), file, over);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(st.notice.title.empty());

  const RuntimeConfig& rc = st.runtime;
  EXPECT_EQ(rc.renderer, 2);        // command line over settings over game
  EXPECT_EQ(rc.vsync, 1);           // settings over game
  EXPECT_EQ(rc.supersampling, 2u);  // game, nobody else set it
  EXPECT_TRUE(rc.scanlines);
  EXPECT_EQ(rc.language, "fr");
  EXPECT_EQ(rc.p1_mode, 1);
  EXPECT_EQ(rc.p2_mode, 2);
  EXPECT_TRUE(rc.has_pad_modes);
  EXPECT_TRUE(rc.has_p2_device);
  EXPECT_EQ(rc.p2_device, "auto");
  EXPECT_FALSE(rc.has_p1_device);
  EXPECT_TRUE(rc.has_deadzone);
  EXPECT_EQ(rc.deadzone, 1200u);
  EXPECT_TRUE(rc.has_multitap);
  EXPECT_FALSE(rc.multitap);
  EXPECT_FALSE(rc.has_multitap_analog);
  EXPECT_TRUE(rc.has_memcard_dir);
  EXPECT_EQ(rc.memcard_dir, d.root() / "cfg" / "cards");

  // Relative paths of the file are the file's folder's; the command line's
  // stay as given; absolute ones are kept.
  EXPECT_EQ(st.effective.disc_path, "other.cue");
  EXPECT_EQ(st.effective.bios_path, "/abs/bios.bin");
  EXPECT_DOUBLE_EQ(st.effective.fov_scale, 1.5);

  // The stored record is the file's: saving it writes no command-line choice.
  EXPECT_EQ(st.stored, load_user_settings(file));
  EXPECT_EQ(st.stored.renderer, 0);
  EXPECT_EQ(st.stored.disc_path, "discs/z.cue");
  ASSERT_TRUE(save_user_settings(file, st.stored));
  EXPECT_EQ(read_file(file).find("other.cue"), std::string::npos);
  EXPECT_EQ(read_file(file).find("vulkan"), std::string::npos);
}

TEST(SettingsStartup, OverlayCarriesEverySetting) {
  // Every key of a full file, laid over defaults, gives the file's record.
  ScratchDir d;
  const fs::path file = d.write("settings.toml",
                                "[video]\nrenderer = \"vulkan\"\nsupersampling = 3\ninternal_resolution = 900\n"
                                "supersample = 2\ndynamic_resolution = true\ndynamic_resolution_min = 480\n"
                                "window_width = 1000\nantialiasing = false\ntexture_filtering = \"xbr\"\n"
                                "fmv_filter = \"sharp\"\ngeometry_correction = true\nperspective_texturing = true\n"
                                "crt_filter = \"crt\"\nscanlines = true\nscanline_strength = 0.1\nfov_scale = 2\n"
                                "auto_skip_fmv = true\nturbo_loads = true\nfast_boot = true\nbios_hle = true\n"
                                "fullscreen = 1\nlow_latency_input = false\nrender_thread = true\n"
                                "present_thread = true\nframe_generation = true\nvsync = \"vrr\"\n"
                                "frame_interpolation = true\nframe_interpolation_fps = 144\nquality_preset = \"a\"\n"
                                "quality_base = \"b\"\nquality_hardware = \"c\"\nquality_detected = \"d\"\n"
                                "aspect_ratio = \"21:9\"\nadaptive_view = true\nrewind = true\nrewind_depth = 200\n"
                                "rewind_interval = 4\n"
                                "[audio]\nfrequency = 32000\nspu_hq = true\n"
                                "[hotkeys]\nrewind_pad = 1\nsave_state_menu_pad = 2\nfast_forward_pad = 3\n"
                                "fast_forward_toggle_pad = 4\n"
                                "[launcher]\nskip_launcher = true\n[netplay]\nplayer_name = \"p\"\nlobby_url = \"u\"\n"
                                "[bios]\npath = \"/b\"\n[disc]\npath = \"/d\"\nselected = 3\n"
                                "[memcard]\ndir = \"/m\"\ncard1 = \"/1\"\ncard2 = \"/2\"\nenable1 = false\n"
                                "enable2 = false\n[localization]\nlanguage = \"de\"\n"
                                "[lorvitz_timing]\nmode = \"off\"\nextra_early = 1\nextra_late = 2\n"
                                "[controller]\np1_device = \"a\"\np2_device = \"b\"\np3_device = \"c\"\n"
                                "p4_device = \"d\"\np5_device = \"e\"\np1_mode = \"digital\"\np3_mode = \"digital\"\n"
                                "p5_mode = \"digital\"\np2_mode = \"analog\"\np4_mode = \"analog\"\n"
                                "p1_deadzone = 1\np2_deadzone = 2\np3_deadzone = 3\np4_deadzone = 4\n"
                                "p5_deadzone = 5\nmultitap = false\nmultitap_analog = false\n"
                                "dialux_force_feedback = true\ndeadzone = 9\n");
  UserSettings top = load_user_settings(file);
  ASSERT_FALSE(top.parse_failed);
  UserSettings base;
  user_settings_overlay(base, top);
  EXPECT_EQ(base, top);

  // A clear flag in the upper layer leaves the lower one alone.
  UserSettings keep = top;
  user_settings_overlay(keep, UserSettings{});
  EXPECT_EQ(keep, top);
}

TEST(SettingsStartup, GameLocksKeepPadModesAndDevices) {
  RuntimeConfig rc = game_runtime();
  rc.lock_mode = true;
  rc.lock_device = true;
  rc.p1_device = "keyboard";
  rc.has_p1_device = true;
  UserSettings s;
  s.pad_mode_set[0] = true;
  s.pad_mode[0] = 1;
  s.pad_device_set[0] = true;
  s.pad_device[0] = "none";
  user_settings_apply(rc, s);
  EXPECT_EQ(rc.p1_mode, 2);
  EXPECT_EQ(rc.p1_device, "keyboard");
}

// As a new player meets it: the file is not touched by start-up, the game runs
// on the defaults, and the message says which file and what is wrong. A later
// save keeps the damaged file beside the new one.
TEST(SettingsStartup, DamagedSettingsFileIsLeftAloneAndTheDefaultsUsed) {
  ScratchDir d;
  const std::string damaged = "[video]\nrenderer = \"software\"\nsupersampling = = 2\n";
  const fs::path file = d.write("settings.toml", damaged);

  testing::internal::CaptureStderr();
  StartupSettings st = settings_startup(game_runtime(), file, UserSettings{});
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(st.notice.title, "Settings file ignored");
  EXPECT_NE(st.notice.text.find(file.string()), std::string::npos) << st.notice.text;
  EXPECT_NE(st.notice.text.find("supersampling = = 2"), std::string::npos) << st.notice.text;
  EXPECT_NE(st.notice.text.find("default settings"), std::string::npos) << st.notice.text;
  EXPECT_NE(log.find("kelvane: Settings file ignored: "), std::string::npos) << log;
  EXPECT_NE(log.find(file.string()), std::string::npos) << log;

  EXPECT_TRUE(st.stored.parse_failed);
  EXPECT_EQ(st.runtime.renderer, 1);  // the game's, not the damaged file's
  EXPECT_EQ(st.runtime.supersampling, 2u);
  EXPECT_EQ(read_file(file), damaged);
  EXPECT_EQ(folder_names(d.root()), std::vector<std::string>{"settings.toml"});

  // The launcher then saves the player's choices.
  UserSettings next = st.stored;
  next.parse_failed = false;
  next.window_width_set = true;
  next.window_width = 1024;
  fs::path kept;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(save_user_settings(file, next, &kept));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(kept), damaged);
  EXPECT_EQ(kept.string(), file.string() + ".bad");
  EXPECT_EQ(load_user_settings(file).window_width, 1024);
}

TEST(SettingsStartup, RetiredAndUnusableValuesAreReported) {
  struct Case {
    const char* doc;
    const char* log;  // expected in the log; empty for a quiet start
    bool fov_kept;
  } cases[] = {
      {"[video]\nfov_scale = 8", "", true},
      {"[video]\nfov_scale = 8.5", "fov_scale 8.5 ignored", false},
      {"[video]\nfov_scale = 0", "fov_scale 0 ignored", false},
      {"[video]\nfov_scale = -inf", "fov_scale -inf ignored", false},
      {"[video]\nturbo_loads = false", "turbo_loads is retired and ignored", false},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    const fs::path file = d.write("settings.toml", c.doc);
    testing::internal::CaptureStderr();
    StartupSettings st = settings_startup(game_runtime(), file, UserSettings{});
    const std::string log = testing::internal::GetCapturedStderr();
    if (*c.log) EXPECT_NE(log.find(c.log), std::string::npos) << c.doc << "\n" << log;
    else EXPECT_EQ(log, "") << c.doc;
    EXPECT_EQ(st.effective.fov_scale_set, c.fov_kept) << c.doc;
    EXPECT_TRUE(st.notice.title.empty()) << c.doc;
  }
}

namespace {

// Starts up with `doc` as the settings file and checks what it says: the one
// line `log` names (after the file's path), or nothing when `log` is empty.
StartupSettings startup_saying(const char* doc, const char* log) {
  ScratchDir d;
  const fs::path file = d.write("settings.toml", doc);
  testing::internal::CaptureStderr();
  StartupSettings st = settings_startup(game_runtime(), file, UserSettings{});
  const std::string said = testing::internal::GetCapturedStderr();
  if (*log) {
    EXPECT_NE(said.find(file.string() + log), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line: " << said;
  } else {
    EXPECT_EQ(said, "");
  }
  return st;
}

}  // namespace

// A key or table that no setting reads gets one line naming the file, the
// line and the nearest known name; the run goes on with everything else.
TEST(SettingsStartup, UnknownKeysAreSaidWithTheNearestKnownOne) {
  const struct {
    const char* doc;
    const char* log;  // empty: nothing said
  } cases[] = {
      {"[video]\nscanlines = true\nantialias = false\n", ":3: [video] antialias is not a setting (did you mean antialiasing?)"},
      {"# mine\n[vidoe]\nscanlines = true\n", ":2: [vidoe] is not a table of settings (did you mean [video]?)"},
      {"[audio]\nvolum = 30\n", ":2: [audio] volum is not a setting (did you mean volume?)"},
      {"[video]\nsomething_else_entirely = 1\n", ":2: [video] something_else_entirely is not a setting; it is ignored"},
      {"[controller]\np1_devise = \"gamepad\"\n", ":2: [controller] p1_devise is not a setting (did you mean p1_device?)"},
      {"[video]\nbloom = 0.5\nantialiasing_mode = \"fxaa\"\n[audio]\nvolume = 30\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const StartupSettings st = startup_saying(c.doc, c.log);
    EXPECT_FALSE(st.stored.parse_failed);
  }
  // The known keys beside them still apply.
  ScratchDir d;
  testing::internal::CaptureStderr();
  const StartupSettings st =
      settings_startup(game_runtime(), d.write("settings.toml", "[video]\nbloom = 1.5\nblom = 1\n"), UserSettings{});
  testing::internal::GetCapturedStderr();
  EXPECT_FLOAT_EQ(st.runtime.bloom, 1.5f);
}

// A number outside what its key takes gets one line naming the file, the
// line, the key and the range, and the run takes the nearest value the key
// takes (a pad code, which has none, is ignored).
TEST(SettingsStartup, NumbersOutOfRangeAreSaidAndTheNearestValueUsed) {
  const struct {
    const char* doc;
    const char* log;  // empty: nothing said
  } cases[] = {
      {"[audio]\nvolume = 300\n", ":2: [audio] volume out of range (0..100): 300; using 100"},
      {"[video]\nbloom = 1\nsupersample = 0.5\n", ":3: [video] supersample out of range (1.0..4.0): 0.5; using 1"},
      {"[video]\nrewind_depth = 125\n", ":2: [video] rewind_depth out of range (50, 100, 150 or 200): 125; using 100"},
      {"[video]\nframe_interpolation_fps = 60\n",
       ":2: [video] frame_interpolation_fps out of range (0 (display) or 90 and up): 60; using 90"},
      {"[controller]\np2_deadzone = 40000\n", ":2: [controller] p2_deadzone out of range (0..32767): 40000; using 32767"},
      {"[hotkeys]\nrewind_pad = -1\n", ":2: [hotkeys] rewind_pad out of range (0..2098151): -1; it is ignored"},
      {"[audio]\nvolume = 0\nfrequency = 48000\n[video]\nrewind_interval = 15\nscanline_strength = 1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const StartupSettings st = startup_saying(c.doc, c.log);
    EXPECT_TRUE(st.notice.title.empty());
  }
  // The value used reaches the run; two faults of one file are two lines,
  // in the file's order.
  ScratchDir d;
  testing::internal::CaptureStderr();
  const StartupSettings st = settings_startup(
      game_runtime(), d.write("settings.toml", "[audio]\nvolume = 300\n[video]\nwindow_width = 100\n"), UserSettings{});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_LT(log.find("] volume"), log.find("] window_width")) << log;
  EXPECT_EQ(st.effective.volume, 100);
  EXPECT_EQ(st.effective.window_width, 640);
}

TEST(SettingsStartup, EnvironmentOverrides) {
  g_env = {{"PSX_BIOS_HLE", "0"},        {"PSX_GEOMETRY_CORRECTION", "yes"}, {"PSX_PERSPECTIVE_TEXTURING", ""},
           {"PSX_DYNRES", "1"},          {"PSX_LANG", "jp"},                  {"PSX_INTERNAL_RESOLUTION", "4K"},
           {"PSX_DYNRES_MIN", "bogus"}};
  testing::internal::CaptureStderr();
  UserSettings e = user_settings_from_environment(fake_getenv);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "kelvane: PSX_DYNRES_MIN=bogus not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
                 "lines)\n");

  UserSettings want;
  want.bios_hle_set = true;
  want.bios_hle = false;
  want.geometry_correction_set = true;
  want.geometry_correction = true;
  want.perspective_texturing_set = true;
  want.perspective_texturing = false;
  want.dynamic_resolution_set = true;
  want.dynamic_resolution = true;
  want.language_set = true;
  want.language = "jp";
  want.internal_resolution_set = true;
  want.internal_resolution = 2160;
  EXPECT_EQ(e, want);

  g_env.clear();
  EXPECT_EQ(user_settings_from_environment(fake_getenv), UserSettings{});
}
