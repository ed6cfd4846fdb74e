// The host's start-up decision on graphics presets, in process: a game
// configuration with presets, a settings file in a scratch folder, and what
// the decision printed, applied and saved. SDL's dummy video driver keeps
// the GL probe out (the probe itself is tested with its module); the
// internal-scale rule is a table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/user_settings.h"
#include "host/host_launcher.h"
#include "host/host_quality.h"
#include "render/link/host_render_services.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Environment switches for one test, put back as they were afterwards.
class Env {
 public:
  // Sets each variable, or unsets it when its value is null, after copying the old value into a
  // string, because the pointer getenv returns may not survive a later setenv. List each name
  // once: the destructor restores front to back, so a repeated name would end at the value its
  // first entry set.
  Env(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? old : "", old != nullptr});
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
  }
  ~Env() {
    for (const Saved& s : saved_) {
      if (s.present)
        setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        unsetenv(s.name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name, value;
    // Tells a variable that was set but empty from one that was absent; both are saved with an
    // empty value, and only the first may be set again.
    bool present;
  };
  std::vector<Saved> saved_;
};

// Builds a configuration whose texture_filtering shows which layer won. Presets get 10, 11, 12 in
// list order, so with low, medium, high a result of 11 means medium; 99 is the game's own [video]
// value. Every preset governs the same two keys. An empty list gives a game without presets.
KelvaneV4::GameConfig game_with(std::initializer_list<const char*> names) {
  KelvaneV4::GameConfig cfg;
  int i = 0;
  for (const char* n : names) {
    KelvaneV4::QualityPreset p;
    p.name = n;
    p.runtime.texture_filtering = 10 + i++;
    p.keys = {"texture_filtering", "dynamic_resolution"};
    p.runtime.dynamic_resolution = true;
    cfg.quality_presets.push_back(p);
  }
  cfg.runtime.texture_filtering = 99;
  return cfg;
}

// Tests write this into quality_hardware so that a start takes the settings as made on this
// machine and prints no new-hardware line. The buffer holds 16 characters and the terminator.
std::string this_host_fingerprint() {
  PsxHostInfo info;
  psx_quality_probe_host(&info);
  char fp[17];
  psx_quality_fingerprint(&info, fp);
  return fp;
}

struct Printed {
  std::string out, err;
};

// Runs the decision with both streams captured. The chosen preset is written into cfg, and the
// outcome is also left in the g_quality globals, which callers check next. Don't call it with a
// capture already open: gtest allows one per stream at a time.
Printed startup(KelvaneV4::GameConfig& cfg, const fs::path& settings, bool defer) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  quality_startup(cfg, settings, defer);
  Printed r;
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

void write_settings(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the code under test reads it.
  std::ofstream(file) << text;
}

TEST(HostQualityStartup, NoPresetsNoDecision) {
  Env env({{"SDL_VIDEODRIVER", "dummy"}, {"PSX_QUALITY", nullptr}, {"PSX_QUALITY_REDETECT", nullptr}});
  const fs::path file = host_test_scratch("quality_none") / "settings.toml";
  KelvaneV4::GameConfig cfg = game_with({});
  Printed r = startup(cfg, file, false);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(g_quality_offered, 0u);
  EXPECT_EQ(g_quality.preset, -1);
  EXPECT_EQ(cfg.runtime.texture_filtering, 99) << "[video] stands as configured";
  EXPECT_FALSE(fs::exists(file));
}

TEST(HostQualityStartup, ReportsAppliesAndRecords) {
  const std::string hw = this_host_fingerprint();
  struct Case {
    const char* what;
    const char* settings;  // settings.toml text, "" none
    const char* quality;   // PSX_QUALITY
    bool defer;
    // A text ending in a newline must equal the whole of stdout; one without is compared as a
    // prefix, for the row whose detected preset depends on the machine.
    const char* line;  // the report, whole or its start
    // -1 skips this check, again because the detected preset is not known in advance.
    int applied;       // texture_filtering after the decision (99: untouched)
    // Empty asserts that no file exists after the start, so a row that supplies settings text must
    // name the preset it expects to read back.
    const char* saved_preset;  // in the file afterwards, "" no file / unchanged
  };
  const std::string same = "[video]\nquality_preset = \"high\"\nquality_hardware = \"" + hw + "\"\n";
  const std::string custom_new = "[video]\nquality_preset = \"custom\"\nquality_base = \"low\"\n"
                                 "quality_hardware = \"0000000000000000\"\n";
  // The fingerprint matches this host, so it is the missing preset alone that forces a new choice.
  // The offered list ends at high, so 12 is expected and the file must then say high.
  const std::string not_offered = "[video]\nquality_preset = \"ultra\"\nquality_hardware = \"" + hw + "\"\n";
  // The rows keep pointers into the three strings above, which therefore have to outlive the loop.
  // In the PSX_QUALITY row the run gets medium's 11 while the file still reads custom: the
  // override is applied but not stored.
  const Case cases[] = {
      {"first run without a GL probe", "", nullptr, false, "kelvane: graphics preset detected: ", -1, ""},
      {"headless", "", nullptr, true,
       "kelvane: graphics preset none, [video] as configured (headless / hidden window: no detection)\n", 99, ""},
      {"stored preset on this host", same.c_str(), nullptr, false, "kelvane: graphics preset high\n", 12, "high"},
      {"custom on new hardware", custom_new.c_str(), nullptr, false,
       "kelvane: graphics preset custom (from low)\nkelvane: new hardware since your graphics settings were made; "
       "your Custom settings are kept (Auto on the in-game menu's Graphics page picks for this machine)\n",
       10, "custom"},
      {"PSX_QUALITY over custom", custom_new.c_str(), "medium", false,
       "kelvane: graphics preset medium (PSX_QUALITY, this run only)\nkelvane: new hardware since your graphics "
       "settings were made; your Custom settings are kept (Auto on the in-game menu's Graphics page picks for this machine)\n",
       11, "custom"},
      {"the stored preset is not offered: replaced and saved", not_offered.c_str(), nullptr, false,
       "kelvane: graphics preset high\n", 12, "high"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env({{"SDL_VIDEODRIVER", "dummy"}, {"PSX_QUALITY", c.quality}, {"PSX_QUALITY_REDETECT", nullptr}});
    // The rows share one folder name, and those without settings text expect no file at the end,
    // so the folder has to start without a settings.toml.
    const fs::path file = host_test_scratch("quality_report") / "settings.toml";
    if (*c.settings) write_settings(file, c.settings);
    KelvaneV4::GameConfig cfg = game_with({"low", "medium", "high"});
    Printed r = startup(cfg, file, c.defer);
    if (c.line[std::strlen(c.line) - 1] == '\n')
      EXPECT_EQ(r.out, c.line);
    else
      EXPECT_EQ(r.out.rfind(c.line, 0), 0u) << r.out;
    if (c.applied >= 0) {
      EXPECT_EQ(cfg.runtime.texture_filtering, c.applied);
    }
    if (*c.saved_preset) {
      KelvaneV4::UserSettings back = KelvaneV4::load_user_settings(file);
      EXPECT_EQ(back.quality_preset, c.saved_preset);
    } else {
      EXPECT_FALSE(fs::exists(file)) << "nothing recorded without a GL probe or while deferred";
    }
  }
}

TEST(HostQualityStartup, TheDetectedLineNamesTheHostAndTheUnsavedProbe) {
  Env env({{"SDL_VIDEODRIVER", "dummy"}, {"PSX_QUALITY", nullptr}, {"PSX_QUALITY_REDETECT", nullptr}});
  const fs::path file = host_test_scratch("quality_detected") / "settings.toml";
  KelvaneV4::GameConfig cfg = game_with({"low", "ultra"});
  Printed r = startup(cfg, file, false);
  // A detection counts as probed even when its GL part was left out; the bracketed note in the
  // printed line is what tells the two apart.
  EXPECT_TRUE(g_quality.probed);
  EXPECT_TRUE(has(r.out, "(; " + g_quality.summary + ") [no GL probe: this run only, not saved]\n")) << r.out;
  // Which preset is picked depends on the machine, so the expected value follows from base, an
  // index into the offered list: 0 is low with 10, otherwise ultra with 11.
  EXPECT_EQ(cfg.runtime.texture_filtering, g_quality.base == 0 ? 10 : 11);
}

TEST(HostQualityStartup, AFailedSaveIsSaidAndLeavesTheFile) {
  Env env({{"SDL_VIDEODRIVER", "dummy"}, {"PSX_QUALITY", nullptr}, {"PSX_QUALITY_REDETECT", nullptr}});
  const fs::path file = host_test_scratch("quality_save_fails") / "settings.toml";
  // The stored preset is not offered, so the replaced choice must be saved.
  const std::string text = "[video]\nquality_preset = \"ultra\"\nquality_hardware = \"" + this_host_fingerprint() + "\"\n";
  write_settings(file, text);
  KelvaneV4::GameConfig cfg = game_with({"low", "high"});
  // Armed only after the settings file is written and cleared straight after the start, so that it
  // hits the decision's own save and cannot reach a later test. The preset still takes effect for
  // the run, and the old file must survive byte for byte.
  plat_file_inject_fault(PLAT_FAULT_RENAME);
  Printed r = startup(cfg, file, false);
  plat_file_inject_fault(PLAT_FAULT_NONE);
  EXPECT_EQ(r.out, "kelvane: graphics preset high\n");
  EXPECT_TRUE(has(r.err, "kelvane: could not save the graphics preset to " + file.string() + "\n")) << r.err;
  EXPECT_EQ(host_read_file(file), text);
}

TEST(HostQualityStartup, TheStageLaysThePresetUnderThePlayersValues) {
  const fs::path dir = host_test_scratch("quality_stage");
  Env env({{"SDL_VIDEODRIVER", "dummy"},
           {"PSX_QUALITY", nullptr},
           {"PSX_QUALITY_REDETECT", nullptr},
           {"KELVANE_CONFIG_DIR", dir.c_str()},
           {"PSX_DYNRES", "0"}});
  // Has to come after Env has set KELVANE_CONFIG_DIR and before plat_config_path is called, so
  // that the path leads to the scratch folder.
  plat_paths_reset_for_tests();
  const std::string hw = this_host_fingerprint();
  struct Case {
    const char* preset;     // "" none chosen yet: the player's lines came first
    int texture_filtering;  // the player's stored 3 or the preset's
  };
  // The file stores xbr, which loads as 3, and the high preset carries 12. A named preset covers
  // the player's value; custom keeps it, even with high as its base; and with no preset named the
  // player's line counts as a custom choice.
  const Case cases[] = {{"high", 12}, {"custom", 3}, {"", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    write_settings(dir / "settings.toml",
                   std::string("[video]\ntexture_filtering = \"xbr\"\ndynamic_resolution = true\n") +
                       (*c.preset ? std::string("quality_preset = \"") + c.preset + "\"\n" : "") +
                       "quality_base = \"high\"\nquality_hardware = \"" + hw + "\"\n");
    KelvaneV4::GameConfig cfg = game_with({"low", "medium", "high"});
    KelvaneV4::UserSettings over = KelvaneV4::user_settings_from_environment([](const char* n) {
      return static_cast<const char*>(std::getenv(n));
    });
    KelvaneV4::StartupSettings ss = KelvaneV4::settings_startup(cfg.runtime, plat_config_path("settings.toml"), over);
    testing::internal::CaptureStdout();
    // Works on the result of settings_startup, so it must run second: it lays the preset into
    // ss.runtime and leaves the environment's values on top, which is why dynamic resolution stays
    // off in every row although both the preset and the file turn it on.
    host_quality_stage(cfg, &ss, false, false);
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the row without a stored preset checks the report, which must name the keys that made
    // the choice custom.
    if (!*c.preset) {
      EXPECT_EQ(g_quality.preset, PSX_QUALITY_CUSTOM);
      EXPECT_TRUE(has(out, "graphics preset custom (from ")) << out;
      EXPECT_TRUE(has(out, "): settings.toml sets texture_filtering, dynamic_resolution\n")) << out;
    }
    EXPECT_EQ(ss.runtime.texture_filtering, c.texture_filtering);
    EXPECT_FALSE(ss.runtime.dynamic_resolution) << "the environment's PSX_DYNRES=0 wins over preset and player";
    EXPECT_EQ(g_video_texfilter, c.texture_filtering) << "the video globals follow";
    EXPECT_EQ(g_video_dynres_env, 0);
    EXPECT_TRUE(ss.stored.texture_filtering_set) << "the stored record keeps the player's values for saving";
  }
  // Drops the scratch paths for later tests. The checks above are EXPECTs, which don't return
  // early, so a failed one still gets here.
  plat_paths_reset_for_tests();
}

TEST(HostQualityStartup, SavingSettlesThePreset) {
  Env env({{"SDL_VIDEODRIVER", "dummy"}, {"PSX_QUALITY", nullptr}, {"PSX_QUALITY_REDETECT", nullptr}});
  const fs::path file = host_test_scratch("quality_save") / "settings.toml";
  const std::string hw = this_host_fingerprint();
  write_settings(file, "[video]\nquality_preset = \"high\"\nquality_hardware = \"" + hw + "\"\n");
  KelvaneV4::GameConfig cfg = game_with({"low", "high"});
  startup(cfg, file, false);
  // The preset number is the list index plus one: high is at index 1, hence 2. Base, by contrast,
  // counts from 0.
  ASSERT_EQ(g_quality.preset, 1 + 1);

  KelvaneV4::UserSettings edited = KelvaneV4::load_user_settings(file);
  edited.texture_filtering_set = true;
  edited.texture_filtering = 3;
  // The kind of edit is handed over in a global, set before the save. The save uses it up, as the
  // checks below show: the edit returns to 0 and the pick to -1, so one edit is not applied twice.
  g_quality_edit = psxq::kEditCustom;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(quality_save_user_settings(file, edited));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvane: graphics preset custom (from high)\n");
  EXPECT_EQ(g_quality_edit, 0);
  EXPECT_EQ(g_quality_picked, -1);
  KelvaneV4::UserSettings back = KelvaneV4::load_user_settings(file);
  EXPECT_EQ(back.quality_preset, "custom");
  EXPECT_EQ(back.quality_base, "high");
  EXPECT_EQ(back.texture_filtering, 3);

  // Under PSX_QUALITY an edit is for this run only.
  g_quality.forced = true;
  // The forced flag is set by hand because Env keeps PSX_QUALITY unset here. The save still
  // returns true: not storing the choice is the intended result, not a failure.
  g_quality_edit = psxq::kEditPreset;
  g_quality_picked = 0;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(quality_save_user_settings(file, back));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvane: graphics settings changed under PSX_QUALITY: this run only, not saved\n");
  EXPECT_EQ(KelvaneV4::load_user_settings(file).quality_preset, "custom");
  // The decision lives in globals shared by the whole test program, so it is put back to its
  // defaults for the tests that follow.
  g_quality = psxq::Decision{};
  g_quality_offered = 0;
}

TEST(HostQualityStartup, InternalScaleForARequestedResolution) {
  // A requested value of -1 means follow the display: match is used if it is not 0, otherwise
  // target. The ss field is in thousandths, so 2000 is twofold supersampling, and max caps the
  // result.
  struct Case {
    int requested, ref, target, max, ss, match;
    int want;
  };
  // Lines are divided by ref (240 when ref is 0), multiplied by supersampling and only then
  // rounded: 1080 / 240 is 4.5, giving 5, but twofold gives 9, not 10. Supersampling stops at
  // fourfold, so 9000 gives 4.5 x 4 = 18. A result below 1 becomes 1, and an explicit 2160 ignores
  // match 720 and gives 9.
  const Case cases[] = {
      {1080, 240, 0, 32, 1000, 0, 5},    {720, 240, 0, 32, 1000, 0, 3},     {1, 240, 2160, 32, 1000, 0, 1},
      {1080, 240, 0, 32, 2000, 0, 9},    {1080, 0, 0, 32, 1000, 0, 5},      {240, 240, 0, 32, 1000, 0, 1},
      {8640, 240, 0, 4, 1000, 0, 4},     {8640, 240, 0, 32, 4000, 0, 32},   {-1, 240, 2160, 32, 1000, 0, 9},
      {-1, 240, 2160, 32, 1000, 1440, 6}, {-1, 240, 2160, 32, 1000, 1, 1},  {-1, 240, 2160, 32, 1000, 200, 1},
      {-1, 240, 1080, 32, 2000, 0, 9},   {-1, 240, 0, 32, 2000, 0, 1},      {-1, 240, 200, 32, 1000, 0, 1},
      {1080, 240, 0, 32, 9000, 0, 18},   {2160, 240, 0, 32, 1000, 720, 9},
  };
  for (const Case& c : cases)
    EXPECT_EQ(psx_resolve_internal_scale_ss_cap(c.requested, c.ref, c.target, c.max, c.ss, c.match), c.want)
        << c.requested << " lines, ref " << c.ref << ", target " << c.target << ", ss " << c.ss << ", match "
        << c.match;
}

TEST(HostQualityStartup, ApplyInternalResolutionTakesTheFirstRequest) {
  const int saved_env = g_video_internal_res_env, saved_res = g_video_internal_res, saved_scale = g_video_scale;
  g_video_renderer = 0;  // software: at most 4x
  g_video_internal_res_env = 0;
  g_video_internal_res = 0;
  g_video_scale = 2;
  apply_internal_resolution(1080);
  EXPECT_EQ(g_video_scale, 2) << "no request: the scale stands";
  // The argument is the display height and counts only for a request of -1. Here 720 / 240 gives 3
  // whatever the display's 1080.
  g_video_internal_res = 720;
  apply_internal_resolution(1080);
  EXPECT_EQ(g_video_scale, 3);
  // The setting still asks for 720, which would give 3. The environment's -1 follows the 2160-line
  // display to 9, which the software limit cuts to 4, so a 4 proves which request was used.
  g_video_internal_res_env = -1;
  apply_internal_resolution(2160);
  EXPECT_EQ(g_video_scale, 4) << "the environment's request first, capped for the software renderer";
  g_video_internal_res_env = saved_env;
  g_video_internal_res = saved_res;
  g_video_scale = saved_scale;
  g_video_renderer = 1;
}

}  // namespace

namespace {

// The launcher's edits go through the same save: a governed key changed
// there makes the choice custom, so the next start keeps the player's value
// instead of masking it with the preset's.
TEST(HostQualityStartup, ALauncherEditOfAGovernedKeyMakesTheChoiceCustom) {
  Env env({{"SDL_VIDEODRIVER", "dummy"}, {"PSX_QUALITY", nullptr}, {"PSX_QUALITY_REDETECT", nullptr}});
  const fs::path file = host_test_scratch("quality_launcher_edit") / "settings.toml";
  write_settings(file, "[video]\nquality_preset = \"high\"\nquality_hardware = \"" + this_host_fingerprint() + "\"\n");
  KelvaneV4::GameConfig cfg = game_with({"low", "high"});
  startup(cfg, file, false);
  ASSERT_EQ(g_quality.preset, 2);

  KelvaneV4::StartupSettings ss;
  // Both records start from the same file. The merge has to change stored as well as the running
  // values, since stored is what gets saved below.
  ss.stored = ss.effective = KelvaneV4::load_user_settings(file);
  VantroCSettings before{};
  host_launcher_fill_settings(ss.effective, &before);
  // A key no preset governs leaves the choice alone.
  VantroCSettings other = before;
  other.scanlines = !before.scanlines;
  ASSERT_TRUE(host_launcher_merge_changes(before, other, &ss));
  EXPECT_EQ(g_quality_edit, psxq::kEditNone);
  // Copied from other, not before, so the second merge sees the texture filter as the only
  // difference.
  VantroCSettings after = other;
  after.texture_filter = 3;
  ASSERT_TRUE(host_launcher_merge_changes(other, after, &ss));
  EXPECT_EQ(g_quality_edit, psxq::kEditCustom);
  EXPECT_EQ(g_video_texfilter, 3) << "the run's globals follow";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(quality_save_user_settings(file, ss.stored));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvane: graphics preset custom (from high)\n");
  const KelvaneV4::UserSettings back = KelvaneV4::load_user_settings(file);
  EXPECT_EQ(back.quality_preset, "custom");
  EXPECT_EQ(back.quality_base, "high");
  EXPECT_EQ(back.texture_filtering, 3);
  g_quality = psxq::Decision{};
  g_quality_offered = 0;
  g_quality_keys.clear();
}

}  // namespace
