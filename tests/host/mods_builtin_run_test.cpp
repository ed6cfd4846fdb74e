// The built-in mods in the real program on the demo disc, each switched on
// in state.toml of a scratch configuration folder: a faster drive loads the
// demo's files in fewer frames (and a speed the host cannot give is
// refused with its line), 8 MiB of RAM, PGXP, a bezel around the picture,
// a texture-pack session on the game's own pack folder; and, through
// kelvane_fixture, a plugin's disc request served on a two-disc roster.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/kxl_png.h"
#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

// A plain substring search, so where an expected text below ends in \n the log line must also end
// there.
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Builds one [[feature]] entry for state.toml. TOML ties a [feature.values] or [feature.resources]
// table to the latest [[feature]] above it, so `tables` has to come after the entry's own keys.
// Each piece ends in a newline, which lets callers join several entries with +.
std::string feature_on(const std::string& package, const std::string& feature, const std::string& tables = "") {
  return "[[feature]]\npackage_id = \"" + package + "\"\nid = \"" + feature + "\"\nenabled = true\n" + tables;
}

// Runs the demo in the scratch folder called `name` with `state` as its mod selection. The
// format_version line is added here, so an empty `state` still gives a valid file with no feature
// switched on: the baseline the tests compare with. `args` and `env` are taken by value because
// both are extended below.
HostRun demo_with(const char* name, const std::string& state, std::vector<std::string> env = {},
                  std::vector<std::string> args = {"--demo"}, bool headless = true) {
  const fs::path dir = host_test_scratch(name);
  host_write_file(dir / "config" / "mods" / "state.toml", "format_version = 2\n" + state);
  // The cards go into the scratch folder too, so runs under different names share no saves.
  args.insert(args.end(), {"--memcard-dir", (dir / "cards").string()});
  env.push_back("KELVANE_EXIT_AFTER_FRAMES=90");
  return host_run_program(args, dir, env, headless);
}

// Frames from the first to the last sector of the demo's first load.
int load_frames(const HostRun& r) {
  // Reads the figures from the first "the first: " in the log. The position is tested before it is
  // added to the pointer, and all three numbers must parse; otherwise the result is -1, which no
  // real load can give.
  const size_t at = r.output.find("the first: ");
  unsigned sectors = 0, first = 0, last = 0;
  if (at == std::string::npos ||
      std::sscanf(r.output.c_str() + at, "the first: %u sectors over frames %u..%u", &sectors, &first, &last) != 3)
    return -1;
  // Both ends count: sectors over frames 10..14 took 5 frames, and a load within a single frame
  // took 1.
  return int(last - first) + 1;
}

}  // namespace

TEST(HostModsBuiltinRun, AFasterDriveLoadsTheDemoInFewerFrames) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const HostRun normal = demo_with("builtin_cd_normal", "");
  ASSERT_EQ(normal.exit_code, 0) << normal.output;
  const HostRun fast = demo_with("builtin_cd_8x", feature_on("psx.enhancement.cd-speed", "cd-speed",
                                                               "[feature.values]\nmultiplier = \"8\"\n"));
  ASSERT_EQ(fast.exit_code, 0) << fast.output;
  EXPECT_TRUE(has(fast.output, "kelvane: mod disc speed: 8x\n")) << fast.output;
  // Both counts must be positive before they are compared: a missing log line gives -1, which
  // would pass as "fewer frames" for the fast run.
  ASSERT_GT(load_frames(normal), 0) << normal.output;
  ASSERT_GT(load_frames(fast), 0) << fast.output;
  EXPECT_LT(load_frames(fast), load_frames(normal));

  // A package of the same id that allows more than the host gives.
  const fs::path dir = host_test_scratch("builtin_cd_2000");
  // The option's range here is 1 to 4096, so 2000 is a valid setting for the package and it is the
  // host that has to turn it down. demo_with is not used because the manifest must be in the
  // folder before the program starts.
  host_write_file(dir / "config/mods/installed/psx.enhancement.cd-speed/9.0.0/manifest.toml",
                  "format_version = 10\nid = \"psx.enhancement.cd-speed\"\nversion = \"9.0.0\"\nname = \"CD\"\n"
                  "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"cd-speed\"\nname = \"CD\"\n"
                  "[[option]]\nfeature = \"cd-speed\"\nid = \"multiplier\"\nlabel = \"M\"\ntype = \"integer\"\n"
                  "min = 1\nmax = 4096\ndefault = 4\n[[plugin]]\nfeature = \"cd-speed\"\nid = \"psx.cd-speed\"\n");
  host_write_file(dir / "config/mods/state.toml",
                  "format_version = 2\n" + feature_on("psx.enhancement.cd-speed", "cd-speed",
                                                      "[feature.values]\nmultiplier = \"2000\"\n"));
  const HostRun refused = host_run_program({"--demo", "--memcard-dir", (dir / "cards").string()}, dir,
                                           {"KELVANE_EXIT_AFTER_FRAMES=30"});
  // A refused speed does not stop the game: the run still reaches its frame limit and exits with
  // 0.
  ASSERT_EQ(refused.exit_code, 0) << refused.output;
  EXPECT_TRUE(has(refused.output, "kelvane: mod rejected disc speed (divisor 2000, instant budget 0)\n"))
      << refused.output;
  EXPECT_FALSE(has(refused.output, "kelvane: mod disc speed:")) << refused.output;
}

TEST(HostModsBuiltinRun, RamPrecisionAndTexturePackFollowTheirFeatures) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  // Without features neither line may appear, which shows that the lines expected from the second
  // run come from the features.
  const HostRun plain = demo_with("builtin_plain", "");
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  EXPECT_FALSE(has(plain.output, "main RAM: 8 MiB")) << plain.output;
  EXPECT_FALSE(has(plain.output, "precision: geometry correction on")) << plain.output;
  const HostRun r = demo_with("builtin_ram_pgxp_hd",
                              feature_on("psx.enhancement.8mb-ram", "8mb-ram") +
                                  feature_on("psx.enhancement.pgxp", "pgxp") +
                                  feature_on("psx.enhancement.hd-textures", "hd-textures"));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: main RAM: 8 MiB for this boot\n")) << r.output;
  EXPECT_TRUE(has(r.output, "precision: geometry correction on")) << r.output;
  // The same scratch name as in the run above gives the same folder, so the whole path in the log
  // line can be compared.
  const fs::path pack = host_test_scratch("builtin_ram_pgxp_hd") / "config/mods/texture-packs/KELVDEMO";
  EXPECT_TRUE(has(r.output, "kelvane: HD textures: " + pack.string() + " (replacements on, dumping off)\n"))
      << r.output;
  // The demo draws the same picture with more RAM and precise vertices.
  EXPECT_TRUE(has(r.output, "frames: 90")) << r.output;
}

TEST(HostModsBuiltinRun, TheBezelShowsAroundThePicture) {
  const fs::path dir = host_test_scratch("builtin_bezel");
  // Four RGBA pixels of 0, 255, 0, 255: a 2x2 image in opaque green.
  const std::vector<uint8_t> green = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  ASSERT_TRUE(kxl::write_png_rgba((dir / "green.png").string(), 2, 2, green.data()));
  // The name ends in .png but the content does not start with a PNG signature, so the refusal has
  // to come from reading the file.
  host_write_file(dir / "not.png", "GIF89a, not what a bezel needs");
  // The OpenGL picture in a 16:9 window on SDL's offscreen driver: room at
  // both sides for the bezel.
  host_write_file(dir / "config/settings.toml", "[video]\nwindow_width = 640\naspect_ratio = \"16:9\"\n");
  const std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                        "ASAN_OPTIONS=detect_leaks=0", "KELVANE_EXIT_AFTER_FRAMES=30",
                                        "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string()};
  // Both runs share one folder and one shot path; only the artwork in state.toml changes. Each
  // shot has to be loaded before the next run writes over it.
  auto run = [&](const fs::path& art) {
    host_write_file(dir / "config/mods/state.toml",
                    "format_version = 2\n" + feature_on("psx.enhancement.bezel", "bezel",
                                                        "[feature.resources]\nartwork = \"" + art.string() + "\"\n"));
    return host_run_program({"--renderer", "opengl", "--no-launcher", "--demo", "--memcard-dir",
                             (dir / "cards").string()},
                            dir, env, false);
  };
  const HostRun shown = run(dir / "green.png");
  ASSERT_EQ(shown.exit_code, 0) << shown.output;
  EXPECT_TRUE(has(shown.output, "kelvane: bezel artwork 2x2 shown around the picture\n")) << shown.output;
  const DemoPicture shot = demo_load_png(dir / "shot.png");
  // At 16:9 a 640 wide window is 360 high, and a 4:3 picture in it is 480 wide. That leaves 80
  // pixels on each side, so the samples at x = 4 and x = w - 5 fall well inside the bezel.
  ASSERT_GT(shot.w, shot.h * 4 / 3) << "a window wider than the picture";
  EXPECT_EQ(shot.at(4, shot.h / 2), 0x00FF00u) << "the bezel beside the picture";
  EXPECT_EQ(shot.at(shot.w - 5, shot.h / 2), 0x00FF00u);
  EXPECT_NE(shot.at(shot.w / 2, shot.h / 2), 0x00FF00u) << "the picture over it";

  // Bad artwork costs only the bezel: the demo still runs to its end, and the pixel that was green
  // before is now something else.
  const HostRun refused = run(dir / "not.png");
  ASSERT_EQ(refused.exit_code, 0) << refused.output;
  EXPECT_TRUE(has(refused.output, "kelvane: bezel artwork " + (dir / "not.png").string() +
                                      " is not a PNG image; no bezel is shown\n"))
      << refused.output;
  const DemoPicture bare = demo_load_png(dir / "shot.png");
  EXPECT_NE(bare.at(4, bare.h / 2), 0x00FF00u);
}

// kelvane_fixture's "fixture.disc-request" asks for disc 2 once the game has
// started; the host changes discs through the tray, or says the disc is not
// there.
TEST(HostModsBuiltinRun, APluginsDiscRequestIsServedOnTheRoster) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const fs::path bin_dir = fs::path(KELVANE_FIXTURE_BIN).parent_path();
  const std::string cue = (bin_dir / "demo" / "demo.cue").string(), iso = (bin_dir / "demo" / "demo.iso").string();
  // Runs the fixture with a roster of two discs. Disc 1 is the demo's cue in both runs; `second`
  // is the path given for disc 2, the one the plugin asks for.
  auto run = [&](const char* name, const std::string& second) {
    const fs::path dir = host_test_scratch(name);
    host_write_file(dir / "config/mods/installed/fixture/1.0.0/manifest.toml",
                    "format_version = 10\nid = \"fixture\"\nversion = \"1.0.0\"\nname = \"Fixture\"\n"
                    "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"discs\"\nname = \"Discs\"\n"
                    "default_enabled = true\n[[plugin]]\nfeature = \"discs\"\nid = \"fixture.disc-request\"\n");
    host_write_file(dir / "config/mods/state.toml", "format_version = 2\n[[package]]\nid = \"fixture\"\nenabled = true\n");
    std::string game = host_read_file(bin_dir / "game.toml");
    const size_t at = game.find("[game]\n");
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void
    // and this lambda returns a HostRun.
    EXPECT_NE(at, std::string::npos);
    // 7 is the length of "[game]\n", so the key lands directly under its header and belongs to
    // that table.
    game.insert(at + 7, "discs = [\"" + cue + "\", \"" + second + "\"]\n");
    host_write_file(dir / "game" / "game.toml", game);
    // No --disc is passed, so the discs come from the roster in the edited game.toml.
    return host_run_program_at(KELVANE_FIXTURE_BIN,
                               {"--no-launcher", "--game", (dir / "game" / "game.toml").string()}, dir,
                               {"KELVANE_EXIT_AFTER_FRAMES=60"});
  };
  const HostRun swapped = run("builtin_disc_request", iso);
  ASSERT_EQ(swapped.exit_code, 0) << swapped.output;
  EXPECT_TRUE(has(swapped.output, "kelvane: disc roster: 2 discs, disc 1 selected\n")) << swapped.output;
  EXPECT_TRUE(has(swapped.output, "kelvane: a mod asked for disc 2: ok\n")) << swapped.output;
  // The roster names a file that cannot be opened. The failure shows only when disc 2 is asked
  // for, and the game goes on with exit code 0.
  const HostRun missing = run("builtin_disc_request_missing", (bin_dir / "demo" / "gone.cue").string());
  ASSERT_EQ(missing.exit_code, 0) << missing.output;
  EXPECT_TRUE(has(missing.output, "kelvane: a mod asked for disc 2: open_failed\n")) << missing.output;
}
