// settings.toml reader: defaults, whole-file failures, and the per-key rules
// (types, ranges, word lists, mappings), each case compared as a whole record
// so that a key that leaks into another setting is caught too.
#include <functional>

#include "tests/settings/settings_test_util.h"

using namespace KelvaneV4;

namespace {

// Writes the text as settings.toml in the given folder and loads it from there, so the tests go
// through a real file and not a string parser. KeyRules and ControllerKeys call it again and again
// with one folder, so each write must replace the text before it.
UserSettings load_text(const ScratchDir& d, const std::string& text, std::string* problem = nullptr) {
  return load_user_settings(d.write("settings.toml", text), problem);
}

}  // namespace

// Having no file is not a failure: it gives the plain default record, unlike the unreadable files
// of the next test, which set parse_failed.
TEST(SettingsReader, NoFileGivesTheDefaultsWithEveryFlagClear) {
  ScratchDir d;
  // Three ways to have no file: an empty path, a missing file in a folder that exists, and a path
  // whose folders do not exist either.
  for (const fs::path& p : {fs::path(), d.root() / "missing.toml", d.root() / "no" / "such" / "settings.toml"}) {
    UserSettings s = load_user_settings(p);
    EXPECT_EQ(s, UserSettings{}) << p;
  }
  // The loop compares the loader with a default-constructed record, so a changed default would
  // move both sides and go unseen. The literals here pin the defaults themselves, which KeyRules
  // and ControllerKeys also build their expected records on.
  UserSettings s;
  EXPECT_FALSE(s.parse_failed);
  EXPECT_EQ(s.renderer, 1);
  EXPECT_TRUE(s.antialiasing);
  // 1 is what the words "on" and "vsync" load as; "immediate" is 0 and "adaptive" is -1.
  EXPECT_EQ(s.vsync, 1);
  EXPECT_EQ(s.rewind_depth, 50);
  EXPECT_EQ(s.rewind_interval, 15);
  EXPECT_EQ(s.frequency, 44100);
  EXPECT_EQ(s.rewind_pad, 1272);
  EXPECT_EQ(s.save_state_menu_pad, 2040);
  EXPECT_EQ(s.fast_forward_pad, 1528);
  EXPECT_EQ(s.language, "en");
  EXPECT_EQ(s.lorvitz_mode, "stock");
  // One entry for each player, player 1 at index 0: only that player has a device by default.
  const std::array<std::string, 5> devices{"keyboard", "none", "none", "none", "none"};
  EXPECT_EQ(s.pad_device, devices);
  EXPECT_EQ(s.pad_deadzone[4], 3277);
}

// Anything that keeps the file from being read as a whole: nothing is taken,
// not even the tables before the fault, and the reason names file and line.
TEST(SettingsReader, UnreadableFileFailsAsAWholeWithTheReason) {
  // The line numbers in the marks count from 1 and include blank lines and comments. In the UTF-8
  // case the bad byte stands in a comment on the fifth line, after a blank third one, so even text
  // that holds no setting must be valid.
  struct Case {
    const char* what;
    std::string text;
    const char* mark;  // where the reason points, as its text shows it
  } cases[] = {
      {"syntax error after good tables", "[video]\nrenderer = \"software\"\n[audio]\nfrequency = 48000\nspu_hq = tru\n",
       " 5 | spu_hq = tru"},
      {"invalid UTF-8", "[netplay]\nplayer_name = \"ok\"\n\n[video]\n# caf\xE9\n", "line 5"},
      {"duplicate table", "[video]\nscanlines = true\n[video]\nscanlines = false\n", "video"},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    std::string problem;
    UserSettings s = load_text(d, c.text, &problem);
    // The expected record is the default one with only parse_failed set. The first case has a good
    // renderer = "software" before its fault; if that were taken, renderer would be 0 and not 1,
    // and the comparison would fail.
    UserSettings failed;
    failed.parse_failed = true;
    EXPECT_EQ(s, failed) << c.what;
    // The reason must hold the full path as well as the mark, since the start-up notice has to
    // tell the player which file is wrong.
    EXPECT_NE(problem.find((d.root() / "settings.toml").string()), std::string::npos) << c.what << ": " << problem;
    EXPECT_NE(problem.find(c.mark), std::string::npos) << c.what << ": " << problem;
  }
  // A folder where the file should be cannot be opened.
  ScratchDir d;
  // The path exists but is a folder, so it must count as a failure with a reason and not pass for
  // a missing file, which would quietly give the defaults.
  d.mkdir("settings.toml");
  std::string problem;
  EXPECT_TRUE(load_user_settings(d.root() / "settings.toml", &problem).parse_failed);
  EXPECT_NE(problem.find("folder"), std::string::npos) << problem;
}

// Loads each small document and compares the result with a default record changed by the case's
// own edit. An empty edit means the value is refused: its flag stays clear and the default stands.
// A number clamped or snapped to a legal value still sets its flag, so supersample = 4.5 is stored
// as 4000 thousandths with the flag set, while nan leaves no trace.
TEST(SettingsReader, KeyRules) {
  using Edit = std::function<void(UserSettings&)>;
  // The huge numbers catch a cut to 32 bits made before the range check. 4294967298 is 2^32 + 2
  // and would turn into a legal supersampling of 2 instead of 32; 4294967386 is 2^32 + 90 and
  // would turn into a legal rate of 90 instead of 2147483647.
  struct Case {
    const char* doc;
    // An edit may set a flag alone when the value taken equals the default. That is so for
    // frame_interpolation_fps = 45: it lies midway between 0 and 90, and a tie goes to the lower
    // value. The snapped lists break ties the same way, so rewind_depth 125 gives 100 but 126
    // gives 150. For internal_resolution, 1 is the stored form of "native", so a plain number 1 is
    // raised to 2 and cannot be mistaken for that word.
    Edit expect;  // applied to a default record
  } cases[] = {
      // numbers: types and ranges, nothing wraps; a number out of range takes
      // the nearest value its key takes
      {"[video]\nsupersample = 2", [](UserSettings& e) { e.supersample_milli_set = true, e.supersample_milli = 2000; }},
      {"[video]\nsupersample = 1.25", [](UserSettings& e) { e.supersample_milli_set = true, e.supersample_milli = 1250; }},
      {"[video]\nsupersample = 4.5", [](UserSettings& e) { e.supersample_milli_set = true, e.supersample_milli = 4000; }},
      {"[video]\nsupersample = 0.5", [](UserSettings& e) { e.supersample_milli_set = true, e.supersample_milli = 1000; }},
      {"[video]\nsupersample = nan", [](UserSettings&) {}},
      {"[video]\nsupersampling = 32", [](UserSettings& e) { e.supersampling_set = true, e.supersampling = 32; }},
      {"[video]\nsupersampling = 33", [](UserSettings& e) { e.supersampling_set = true, e.supersampling = 32; }},
      {"[video]\nsupersampling = 2.0", [](UserSettings&) {}},
      {"[video]\nsupersampling = 4294967298", [](UserSettings& e) { e.supersampling_set = true, e.supersampling = 32; }},
      {"[video]\nwindow_width = 639", [](UserSettings& e) { e.window_width_set = true, e.window_width = 640; }},
      {"[video]\nwindow_width = 7680", [](UserSettings& e) { e.window_width_set = true, e.window_width = 7680; }},
      {"[video]\nscanline_strength = 2", [](UserSettings& e) { e.scanline_strength_set = true, e.scanline_strength = 1; }},
      {"[video]\nscanline_strength = -0.5",
       [](UserSettings& e) { e.scanline_strength_set = true, e.scanline_strength = 0; }},
      {"[video]\nfov_scale = 12", [](UserSettings& e) { e.fov_scale_set = true, e.fov_scale = 12; }},
      // resolution words
      {"[video]\ninternal_resolution = \"4K\"",
       [](UserSettings& e) { e.internal_resolution_set = true, e.internal_resolution = 2160; }},
      {"[video]\ninternal_resolution = \"native\"",
       [](UserSettings& e) { e.internal_resolution_set = true, e.internal_resolution = 1; }},
      {"[video]\ninternal_resolution = 1200",
       [](UserSettings& e) { e.internal_resolution_set = true, e.internal_resolution = 1200; }},
      {"[video]\ninternal_resolution = 1",
       [](UserSettings& e) { e.internal_resolution_set = true, e.internal_resolution = 2; }},
      {"[video]\ninternal_resolution = \"1\"", [](UserSettings&) {}},
      {"[video]\ninternal_resolution = 8641",
       [](UserSettings& e) { e.internal_resolution_set = true, e.internal_resolution = 8640; }},
      {"[video]\ndynamic_resolution_min = \"display\"",
       [](UserSettings& e) { e.dynamic_resolution_min_set = true, e.dynamic_resolution_min = -1; }},
      // fullscreen maps instead of refusing
      {"[video]\nfullscreen = true", [](UserSettings& e) { e.fullscreen_set = true, e.fullscreen = 1; }},
      {"[video]\nfullscreen = 7", [](UserSettings& e) { e.fullscreen_set = true, e.fullscreen = 2; }},
      {"[video]\nfullscreen = -1", [](UserSettings& e) { e.fullscreen_set = true, e.fullscreen = 0; }},
      {"[video]\nfullscreen = 2", [](UserSettings& e) { e.fullscreen_set = true, e.fullscreen = 2; }},
      {"[video]\nfullscreen = \"yes\"", [](UserSettings&) {}},
      // an interpolation rate between takes the nearer of 0 and 90
      {"[video]\nframe_interpolation_fps = 60",
       [](UserSettings& e) { e.frame_interpolation_fps_set = true, e.frame_interpolation_fps = 90; }},
      {"[video]\nframe_interpolation_fps = 45", [](UserSettings& e) { e.frame_interpolation_fps_set = true; }},
      {"[video]\nframe_interpolation_fps = 4294967386",
       [](UserSettings& e) { e.frame_interpolation_fps_set = true, e.frame_interpolation_fps = 2147483647; }},
      {"[video]\nframe_interpolation_fps = 0", [](UserSettings& e) { e.frame_interpolation_fps_set = true; }},
      {"[video]\nframe_interpolation_fps = 90",
       [](UserSettings& e) { e.frame_interpolation_fps_set = true, e.frame_interpolation_fps = 90; }},
      // snapped lists
      {"[video]\nrewind_depth = 125", [](UserSettings& e) { e.rewind_depth_set = true, e.rewind_depth = 100; }},
      {"[video]\nrewind_depth = 126", [](UserSettings& e) { e.rewind_depth_set = true, e.rewind_depth = 150; }},
      {"[video]\nrewind_depth = 75", [](UserSettings& e) { e.rewind_depth_set = true, e.rewind_depth = 50; }},
      {"[video]\nrewind_depth = 1000", [](UserSettings& e) { e.rewind_depth_set = true, e.rewind_depth = 200; }},
      {"[video]\nrewind_interval = 0", [](UserSettings& e) { e.rewind_interval_set = true, e.rewind_interval = 1; }},
      {"[video]\nrewind_interval = 6", [](UserSettings& e) { e.rewind_interval_set = true, e.rewind_interval = 4; }},
      {"[video]\nrewind_interval = 10", [](UserSettings& e) { e.rewind_interval_set = true, e.rewind_interval = 8; }},
      {"[video]\nrewind_interval = 13", [](UserSettings& e) { e.rewind_interval_set = true, e.rewind_interval = 12; }},
      {"[video]\nrewind_interval = 14", [](UserSettings& e) { e.rewind_interval_set = true, e.rewind_interval = 15; }},
      // words are exact
      {"[video]\nrenderer = \"software\"", [](UserSettings& e) { e.renderer_set = true, e.renderer = 0; }},
      {"[video]\nrenderer = \"OpenGL\"", [](UserSettings&) {}},
      {"[video]\nvsync = \"On\"", [](UserSettings&) {}},
      {"[video]\nvsync = \"vsync\"", [](UserSettings& e) { e.vsync_set = true, e.vsync = 1; }},
      {"[video]\nvsync = \"adaptive\"", [](UserSettings& e) { e.vsync_set = true, e.vsync = -1; }},
      {"[video]\ntexture_filtering = \"xbr\"",
       [](UserSettings& e) { e.texture_filtering_set = true, e.texture_filtering = 3; }},
      {"[video]\ncrt_filter = \"trinitron\"", [](UserSettings& e) { e.crt_filter_set = true, e.crt_filter = 3; }},
      {"[video]\naspect_ratio = \"16:9\"",
       [](UserSettings& e) { e.aspect_ratio_set = true, e.aspect_width = 16, e.aspect_height = 9; }},
      {"[video]\naspect_ratio = \"3:4\"", [](UserSettings&) {}},
      {"[video]\nantialiasing = \"yes\"", [](UserSettings&) {}},
      // strings: empty ones
      {"[video]\nquality_preset = \"\"", [](UserSettings&) {}},
      {"[video]\nquality_base = \"high\"", [](UserSettings& e) { e.quality_base_set = true, e.quality_base = "high"; }},
      {"[netplay]\nplayer_name = \"\"\nlobby_url = \"ws://h:1\"",
       [](UserSettings& e) { e.lobby_url_set = true, e.lobby_url = "ws://h:1"; }},
      {"[netplay]\nstun_server = \"\"", [](UserSettings&) {}},
      {"[netplay]\nstun_server = \"10.0.0.5:3478\"",
       [](UserSettings& e) { e.stun_server_set = true, e.stun_server = "10.0.0.5:3478"; }},
      {"[netplay]\naddress_echo = \"\"", [](UserSettings&) {}},
      {"[netplay]\naddress_echo = \"echo.example:8080/ip\"",
       [](UserSettings& e) { e.address_echo_set = true, e.address_echo = "echo.example:8080/ip"; }},
      {"[localization]\nlanguage = \"\"", [](UserSettings&) {}},
      {"[lorvitz_timing]\nmode = \"EASY\"", [](UserSettings& e) { e.lorvitz_mode_set = true, e.lorvitz_mode = "easy"; }},
      {"[lorvitz_timing]\nmode = \"hard\"\nextra_late = 61\nextra_early = 60",
       [](UserSettings& e) { e.extra_early_set = true, e.extra_early = 60, e.extra_late_set = true, e.extra_late = 60; }},
      // other tables
      {"[audio]\nfrequency = 22050", [](UserSettings& e) { e.frequency_set = true, e.frequency = 32000; }},
      {"[audio]\nvolume = 300", [](UserSettings& e) { e.volume_set = true, e.volume = 100; }},
      {"[audio]\nvolume = -4", [](UserSettings& e) { e.volume_set = true, e.volume = 0; }},
      {"[audio]\nfrequency = 32040", [](UserSettings& e) { e.frequency_set = true, e.frequency = 32040; }},
      {"[hotkeys]\nrewind_pad = 2098151\nfast_forward_pad = 2098152\nsave_state_menu_pad = -1",
       [](UserSettings& e) { e.rewind_pad_set = true, e.rewind_pad = 2098151; }},
      {"[disc]\nselected = 0\npath = \"discs/z.cue\"",
       [](UserSettings& e) {
         // A selected of 0 is raised to 1, the lowest it takes. The relative path is kept as
         // written, because the reader does not resolve it; settings_startup joins such paths to
         // the file's folder later, and the stored record must still save what the player wrote.
         e.disc_selected_set = true, e.disc_selected = 1;
         e.disc_path_set = true, e.disc_path = "discs/z.cue";
       }},
      {"[bios]\npath = \"\"", [](UserSettings&) {}},
      {"[memcard]\nenable2 = false\ncard1 = \"../cards/a.mcd\"",
       [](UserSettings& e) {
         // The flag is what tells a false written in the file from a key that is not there.
         e.enable2_set = true, e.enable2 = false;
         e.card1_set = true, e.card1 = "../cards/a.mcd";
       }},
      // a bad key does not stop the next one
      {"[video]\nsupersampling = \"x\"\nwindow_width = 800",
       [](UserSettings& e) { e.window_width_set = true, e.window_width = 800; }},
      // a table name holding no table is no table; unknown keys are ignored
      {"video = 1\naudio = [1]\n[junk]\nx = 1", [](UserSettings&) {}},
  };
  // One folder serves all the cases, so this also shows that nothing from one load carries over
  // into the next.
  ScratchDir d;
  for (const Case& c : cases) {
    // A fresh record for each case, so that an earlier edit cannot leak into a later expectation.
    UserSettings want;
    c.expect(want);
    EXPECT_EQ(load_text(d, c.doc), want) << c.doc;
  }
}

// Covers the keys that bear on one another: mode and analog for one player, then the shared
// deadzone and the players' own.
TEST(SettingsReader, ControllerKeys) {
  ScratchDir d;
  // Mode words: any case, unknown words are analog; the mode key wins over
  // the analog key wherever it stands.
  UserSettings s = load_text(d,
                             "[controller]\np3_mode = \"Hybrid\"\np4_mode = \"dualshock\"\np2_analog = false\n"
                             "p5_mode = \"DIGITAL\"\np5_analog = true\np1_device = \"\"\np2_device = \"auto\"\n"
                             "multitap_analog = false\n");
  UserSettings want;
  // Player 1 has neither a mode nor an analog line, so only that flag stays clear.
  want.pad_mode_set = {false, true, true, true, true};
  // 1 is analog and 2 is digital. Player 2 gets 2 from p2_analog = false alone; "Hybrid" and
  // "dualshock" both end as 1; player 5 stays at 2 because p5_mode beats the p5_analog = true
  // after it.
  want.pad_mode = {1, 2, 1, 1, 2};
  // Only player 2 is set: the empty p1_device is refused and leaves player 1 on the default
  // "keyboard".
  want.pad_device_set[1] = true;
  want.pad_device[1] = "auto";
  want.multitap_analog_set = true;
  want.multitap_analog = false;
  EXPECT_EQ(s, want);

  // The shared deadzone fills every player without a line of their own,
  // before or after it in the table.
  s = load_text(d, "[controller]\ndeadzone = 5000\np2_deadzone = 100\np4_deadzone = 40000\n");
  // Starts again from the defaults; without this the modes and devices expected above would still
  // be in the record.
  want = UserSettings{};
  // The shared line is kept in fields of its own besides being spread over the players.
  want.deadzone_set = true;
  want.deadzone = 5000;
  // The flags are set for players 1, 3 and 5 too, although they have no line of their own.
  want.pad_deadzone_set = {true, true, true, true, true};
  // Player 2 keeps 100 against the shared 5000. Player 4's 40000 is clamped to 32767 and does not
  // fall back to the shared value, since an own line out of range still counts as an own line.
  want.pad_deadzone = {5000, 100, 5000, 32767, 5000};
  EXPECT_EQ(s, want);
}
