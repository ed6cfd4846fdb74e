// The examples the guides for authors point at (docs/examples/), run
// through the program as a player would use them: the mod package patches
// the demo (green by default, blue with the example state.toml), the
// translation table shows its French text on our xlate disc, and the texture
// pack's image carries the name the demo's sprite is dumped under and draws
// the sprite magenta on OpenGL.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "guest/demo/demo_frame.h"
#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KELVANE_DOCS_DIR) / "examples";

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A package folder of the examples installed as the player would.
void install(const fs::path& dir, const char* example, const char* id) {
  const fs::path to = dir / "config" / "mods" / "installed" / id / "1.0.0";
  fs::create_directories(to);
  fs::copy(kExamples / example, to, fs::copy_options::recursive);
}

struct Shot {
  HostRun r;
  DemoPicture picture;
};

Shot demo(const fs::path& dir, const std::vector<std::string>& more_args = {},
          const std::vector<std::string>& more_env = {}) {
  Shot s;
  std::vector<std::string> args = {"--no-launcher", "--disc", std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue",
                                   "--memcard-dir", (dir / "cards").string()};
  args.insert(args.end(), more_args.begin(), more_args.end());
  std::vector<std::string> env = {"KELVANE_EXIT_AFTER_FRAMES=150", "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string(),
                                  "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=offscreen", "ASAN_OPTIONS=detect_leaks=0"};
  env.insert(env.end(), more_env.begin(), more_env.end());
  s.r = host_run_program(args, dir, env);
  s.picture = demo_load_png(dir / "shot.png");
  return s;
}

}  // namespace

TEST(DocsExamples, TheModPackagePatchesTheDemoAndTheStateFilePicksItsColour) {
  // The manifest names the corner's colour word by address.
  ASSERT_EQ(demo_symbol("triangles.0"), 0x80012790u) << "the demo moved: docs/examples/mods/demo-tint needs its address";
  const fs::path dir = host_test_scratch("docs_mod_example");
  install(dir, "mods/demo-tint", "demo-tint");
  Shot green = demo(dir);
  ASSERT_EQ(green.r.exit_code, 0) << green.r.output;
  EXPECT_TRUE(has(green.r.output, "kelvane: applied mod plan ")) << green.r.output;
  ASSERT_GT(green.picture.w, 36) << green.r.output;
  // Near the first corner (32, 20) the shading runs from the patched colour.
  uint32_t px = green.picture.at(36, 32);
  EXPECT_GT((px >> 8) & 0xFF, (px >> 16) & 0xFF) << std::hex << px;

  fs::copy_file(kExamples / "mods/state.toml", dir / "config/mods/state.toml", fs::copy_options::overwrite_existing);
  Shot blue = demo(dir);
  ASSERT_EQ(blue.r.exit_code, 0) << blue.r.output;
  EXPECT_TRUE(has(blue.r.output, "kelvane: applied mod plan ")) << blue.r.output;
  ASSERT_GT(blue.picture.w, 36) << blue.r.output;
  px = blue.picture.at(36, 32);
  EXPECT_GT(px & 0xFF, (px >> 16) & 0xFF) << std::hex << px;
  EXPECT_GT(px & 0xFF, (px >> 8) & 0xFF) << std::hex << px;
}

TEST(DocsExamples, TheTranslationTableShowsItsFrenchText) {
  const fs::path dir = host_test_scratch("docs_translation_example");
  host_write_file(dir / "game.toml", kHostTestGame);
  fs::create_directories(dir / "translations");
  fs::copy_file(kExamples / "translations/fr.toml", dir / "translations/fr.toml");
  const fs::path shot = dir / "shot.png";
  const HostRun r = host_run_program(
      {"--game", (dir / "game.toml").string(), "--disc", std::string(KELVANE_XLATE_DISC_DIR) + "/xlate.cue"}, dir,
      {"PSX_LANG=fr", "KELVANE_EXIT_AFTER_FRAMES=240", "KELVANE_EXIT_SHOT=" + shot.string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "[xlate] loaded 1 entries + 0 glyph-labels + 1 vram-patches + 0 msg-inplace from 1 file(s)"))
      << r.output;
  const DemoPicture p = demo_load_png(shot);
  ASSERT_GE(p.w, 320) << r.output;
  // The disc draws each byte of its first text row as a cell whose red level
  // is the byte (its top five bits): "AB" in full-width Shift-JIS, then the
  // end of the record.
  auto cell = [&](int i) { return int(p.at(16 * i + 8, 4) >> 16); };
  EXPECT_NEAR(cell(0), 0x82 & 0xF8, 8);
  EXPECT_NEAR(cell(1), 0x60 & 0xF8, 8);
  EXPECT_NEAR(cell(3), 0x61 & 0xF8, 8);
  EXPECT_NEAR(cell(4), 0x00, 8);
  EXPECT_NEAR(int(p.at(257, 200) >> 16), 0xF8, 8) << "the texture's patched pixels";
}

TEST(DocsExamples, TheTexturePackDumpsUnderItsImagesNameAndDrawsTheSpriteMagenta) {
  const fs::path dir = host_test_scratch("docs_texture_pack_example");
  install(dir, "texture-packs/demo-sprite", "demo-sprite");
  const fs::path pack = dir / "config/mods/installed/demo-sprite/1.0.0/pack";
  const std::string image = "texupload-C16-EC6D951AEE3F145D-64x64-0-0-64x64.png";
  ASSERT_TRUE(fs::exists(pack / "replacements" / image));

  // Dumping on, as the guide says: the sprite is written under the name of
  // the pack's image.
  host_write_file(dir / "config/mods/state.toml",
                  "format_version = 2\n[[feature]]\npackage_id = \"demo-sprite\"\nid = \"textures\"\nenabled = true\n"
                  "[feature.values]\ndump = \"true\"\n");
  Shot dumped = demo(dir, {"--renderer", "software"});
  ASSERT_EQ(dumped.r.exit_code, 0) << dumped.r.output;
  EXPECT_TRUE(has(dumped.r.output, "kelvane: HD textures: ")) << dumped.r.output;
  EXPECT_TRUE(fs::exists(pack / "dumps" / image)) << dumped.r.output;

  // The package as installed: replacements on, on OpenGL.
  fs::remove(dir / "config/mods/state.toml");
  Shot drawn = demo(dir, {"--renderer", "opengl", "--headless-opengl"});
  ASSERT_EQ(drawn.r.exit_code, 0) << drawn.r.output;
  EXPECT_TRUE(has(drawn.r.output, "': 1 replacements, 0 ambiguous, 0 ignored")) << drawn.r.output;
  ASSERT_GT(drawn.picture.w, 192) << drawn.r.output;
  int magenta = 0, sprite = 0;
  for (int y = 88; y < 88 + 64; ++y)
    for (int x = 128; x < 128 + 64; ++x) {
      if (x >= DEMO_MARKER_X0 && x < DEMO_MARKER_X0 + DEMO_MARKER_SIZE && y >= DEMO_MARKER_Y0 &&
          y < DEMO_MARKER_Y0 + DEMO_MARKER_SIZE)
        continue;
      const uint32_t px = drawn.picture.at(x, y);
      sprite++;
      magenta += (px >> 16) >= 248 && ((px >> 8) & 0xFF) <= 8 && (px & 0xFF) >= 248;
    }
  EXPECT_EQ(magenta, sprite);
}
