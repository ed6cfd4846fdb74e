// Graphics, Controls and Mods in the real program, driven by UI scripts
// under Xvfb: a preset picked before Play is the run's preset and a
// governed edit is stored as custom; a key captured for Cross lands in
// keybinds.ini with the file's comments and other sections kept, and the
// runtime's binding table reads it; without a mod provider the Mods screen
// says so. And the host's offers behind those screens, in this process.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "host/host_keymap.h"
#include "host/host_launcher.h"
#include "launcher/api/vantro_c_api.h"
#include "runtime/input/keybinds.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// settings.toml aligns its values: `key   = value` on a line of its own.
bool toml_has(const std::string& text, const std::string& key, const std::string& value) {
  return std::regex_search(text, std::regex("(^|\n)" + key + " *= *" + value + "\n"));
}

const std::string kDemo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso";

struct ScreensRun {
  fs::path dir;
  std::vector<std::string> env;

  explicit ScreensRun(const char* name) : dir(host_test_scratch(name)) {
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "config");
    const char* display = std::getenv("DISPLAY");
    env = {"DISPLAY=" + std::string(display ? display : ""), "SDL_AUDIODRIVER=dummy",
           "HOME=" + (dir / "home").string(), "VANTRO_PREGAME=1", "KXL_NO_AUTOSCAN=1", "KXL_SURFACE=all"};
  }
  HostRun run(const std::string& script, std::vector<std::string> more, std::vector<std::string> args) {
    const std::string path = (dir / "script.kxl").string();
    std::ofstream(path) << script;
    more.push_back("KXL_SCRIPT=" + path);
    more.insert(more.begin(), env.begin(), env.end());
    args.insert(args.end(), {"--memcard-dir", (dir / "cards").string()});
    return host_run_program(args, dir, more, false);
  }
};

// A game of two presets over the demo disc, as the preset window test uses.
fs::path write_preset_game(const fs::path& dir) {
  const fs::path game = dir / "game.toml";
  std::ofstream(game) << "[game]\nname = \"Zephrun\"\nid = \"ZR\"\nexe = \"GAME.EXE\"\n"
                         "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                         "stack_base = \"0x801FFFF0\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                         "[quality.low]\ntexture_filtering = \"nearest\"\nantialiasing = false\nsupersample = 1.0\n"
                         "[quality.high]\ntexture_filtering = \"bilinear\"\nantialiasing = true\nsupersample = 1.5\n";
  return game;
}

TEST(HostLauncherGraphics, APresetPickedBeforePlayIsTheRunsAndAnEditIsCustom) {
  ScreensRun t("launcher_graphics_preset");
  const fs::path game = write_preset_game(t.dir);
  const fs::path file = t.dir / "config" / "settings.toml";
  const std::vector<std::string> env = {"PSX_INTERNAL_RESOLUTION=480", "KELVANE_EXIT_AFTER_FRAMES=20"};
  const std::vector<std::string> args = {"--game", game.string(), "--disc", kDemo};
  // llvmpipe is detected as Low; High picked before Play is this run's and
  // the stored one. Its supersampling (1.5) at a 480-line request: scale 3.
  HostRun high = t.run("wait 5\ntap nav:Graphics\nwait 3\ntap High\nwait 3\nplay\n", env, args);
  ASSERT_EQ(high.exit_code, 0) << high.output;
  EXPECT_TRUE(has(high.output, "failures=0")) << high.output;
  EXPECT_TRUE(has(high.output, "kelvane: graphics preset high\n")) << high.output;
  EXPECT_TRUE(has(high.output, "internal scale 3")) << high.output;
  EXPECT_TRUE(toml_has(host_read_file(file), "quality_preset", "\"high\"")) << host_read_file(file);

  // Low from the stored High: scale 2 (supersampling 1.0).
  HostRun low = t.run("wait 5\ntap nav:Graphics\nwait 3\nseen Auto (Low)\ntap Low\nwait 3\nplay\n", env, args);
  ASSERT_EQ(low.exit_code, 0) << low.output;
  EXPECT_TRUE(has(low.output, "failures=0")) << low.output;
  EXPECT_TRUE(has(low.output, "kelvane: graphics preset low\n")) << low.output;
  EXPECT_TRUE(has(low.output, "internal scale 2")) << low.output;
  EXPECT_TRUE(toml_has(host_read_file(file), "quality_preset", "\"low\"")) << host_read_file(file);

  // A governed row edited on Low: the launcher says Custom from Low and the
  // choice is stored as custom.
  HostRun custom = t.run("wait 5\ntap nav:Graphics\nwait 3\ntap Smooth scaling\nwait 3\nseen started from Low\nplay\n",
                         env, args);
  ASSERT_EQ(custom.exit_code, 0) << custom.output;
  EXPECT_TRUE(has(custom.output, "failures=0")) << custom.output;
  const std::string settings = host_read_file(file);
  EXPECT_TRUE(toml_has(settings, "quality_preset", "\"custom\"")) << settings;
  EXPECT_TRUE(toml_has(settings, "quality_base", "\"low\"")) << settings;
  EXPECT_TRUE(toml_has(settings, "antialiasing", "true")) << settings;
}

TEST(HostLauncherControls, ACapturedKeyForCrossIsKeptInKeybindsIni) {
  ScreensRun t("launcher_controls_cross");
  const fs::path ini = t.dir / "config" / "keybinds.ini";
  std::ofstream(ini) << "; my bindings\n[player1]\ncross = X\n\n[mine]\nnote = kept\n";
  HostRun r = t.run("wait 5\ntap nav:Controls\nwait 3\ntap X\nwait 2\nkey K\nwait 3\nquit\n", {}, {"--disc", kDemo});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "failures=0")) << r.output;
  const std::string text = host_read_file(ini);
  EXPECT_TRUE(has(text, "; my bindings")) << text;
  EXPECT_TRUE(has(text, "[mine]\nnote = kept")) << text;
  EXPECT_TRUE(has(text, "cross = K")) << text;

  // The runtime's table, as the next boot loads it: K on player 1's Cross.
  psx_keybinds_init(ini.c_str());
  int cross = -1;
  for (int i = 0; i < psx_keybinds_button_count(); ++i)
    if (std::strcmp(psx_keybinds_button_name(i), "cross") == 0) cross = i;
  ASSERT_GE(cross, 0);
  EXPECT_EQ(psx_keybinds_get_button(1, cross), uint32_t(SDL_SCANCODE_K));
}

TEST(HostLauncherMods, TheScreenListsTheModRuntimesCatalogue) {
  ScreensRun t("launcher_mods_none");
  // The mod runtime's provider backs the screen: its search and warning
  // show, not the no-provider text.
  HostRun r = t.run("wait 5\nseen Search mods\nseen mods:savestate_warning\nquit\n", {"KXL_SCREEN=Mods"},
                    {"--disc", kDemo});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "failures=0")) << r.output;
}

TEST(HostLauncherOffers, TheHostOffersItsListsAndRoundTripsItsFields) {
  VantroCGameInfo g{};
  host_launcher_fill_offers(&g);
  ASSERT_EQ(g.renderer_count, 2);
  EXPECT_STREQ(g.renderer_ids[1], "opengl");
  EXPECT_EQ(g.texture_filter_count, 3);
  ASSERT_GE(g.resolution_count, 7);
  EXPECT_STREQ(g.resolution_labels[0], "Native");
  EXPECT_STREQ(g.resolution_labels[6], "8K");
  EXPECT_EQ(g.assist_count, 3);
  EXPECT_EQ(g.integer_scale_offered, 0) << "no row the host does not carry out";
  // Each shortcut's keyboard key follows [KeyMap]; one held with a modifier
  // is not named as a bare key.
  struct KeyCase {
    const char* keymap;
    int rewind, menu;
  } key_cases[] = {
      {"", SDL_SCANCODE_F8, SDL_SCANCODE_F7},
      {"[KeyMap]\nRewind = F5\nSaveStateMenu = None\n", SDL_SCANCODE_F5, 0},
      {"[KeyMap]\nRewind = Ctrl+F5\nSaveStateMenu = F4\n", 0, SDL_SCANCODE_F4},
  };
  const std::string ini = ::testing::TempDir() + "keymap_offers.ini";
  for (const KeyCase& c : key_cases) {
    FILE* f = std::fopen(ini.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(c.keymap, f);
    std::fclose(f);
    host_keymap_load(ini.c_str());
    host_launcher_fill_offers(&g);
    ASSERT_TRUE(g.assist_keys) << c.keymap;
    EXPECT_EQ(g.assist_keys[0], c.rewind) << c.keymap;
    EXPECT_EQ(g.assist_keys[1], c.menu) << c.keymap;
    EXPECT_EQ(g.assist_keys[2], SDL_SCANCODE_TAB);
  }
  std::remove(ini.c_str());
  host_keymap_reset();

  KelvaneV4::UserSettings e;
  e.renderer = 0;
  e.antialiasing = false;
  e.pad_device[1] = "030000005e0400008e02000014010000";
  e.pad_mode[2] = 2;
  e.internal_resolution = 960;
  VantroCSettings before{};
  host_launcher_fill_settings(e, &before);
  EXPECT_EQ(before.input_source[0], 1);
  EXPECT_EQ(before.input_source[1], 2);
  EXPECT_STREQ(before.pad_device[1], "030000005e0400008e02000014010000");
  EXPECT_EQ(before.controller_type[2], 2);
  EXPECT_STREQ(before.renderer_id, "software");
  // The current resolution the list lacks gets an entry of its own.
  host_launcher_fill_offers(&g);
  EXPECT_STREQ(g.resolution_labels[g.resolution_count - 1], "4x (960 lines)");

  VantroCSettings after = before;
  after.renderer = 1;
  after.smooth_scaling = 1;
  after.input_source[1] = 2;
  after.pad_device[1][0] = 0;  // any gamepad
  after.input_source[3] = 7;   // out of range: not written
  after.assist_pad[0] = 0;
  EXPECT_EQ(g.mouse_offered, 1);
  EXPECT_EQ(before.mouse, 1) << "on until settings.toml says otherwise";
  after.mouse = 0;
  KelvaneV4::UserSettings d;
  ASSERT_TRUE(host_launcher_changed_extra(before, after, &d));
  EXPECT_TRUE(d.renderer_set);
  EXPECT_EQ(d.renderer, 1);
  EXPECT_TRUE(d.antialiasing_set && d.antialiasing);
  EXPECT_EQ(d.pad_device[1], "gamepad");
  EXPECT_FALSE(d.pad_device_set[3]);
  EXPECT_TRUE(d.rewind_pad_set);
  EXPECT_EQ(d.rewind_pad, 0);
  KelvaneV4::UserSettings all;
  ASSERT_TRUE(host_launcher_changed_settings(before, after, &all));
  EXPECT_TRUE(all.mouse_set && !all.mouse) << "mouse controls off goes to settings.toml";
}

}  // namespace
