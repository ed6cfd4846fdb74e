// The live skin building its resources in a real window (GL textures on
// llvmpipe, the window's UI font atlas): which fonts, bitmap fonts and
// images one load makes and how often, the warnings in the order met, what
// a failed load leaves alone, what a load inside a frame leaves for its end,
// and a skin made of bad input that still loads, within bounds.
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/kxl_skin.h"
#include "launcher/kxl_theme.h"
#include "tests/launcher/skin_fixtures.h"
#include "tests/launcher/window_fixture.h"

namespace {

namespace fs = std::filesystem;

const uint8_t kRed[4] = {255, 0, 0, 255};

class SkinGl : public ui_test::LauncherWindow {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("KXL_NO_SOUND");
    open();
  }
  void TearDown() override {
    s.unload();
    kxl::skin().unload();
    kxl::skin() = kxl::Skin{};
    LauncherWindow::TearDown();
    unsetenv("SDL_AUDIODRIVER");
  }
  int atlas_fonts() const { return ImGui::GetIO().Fonts->Fonts.Size; }
  // Whether the atlas holds a font made from a file of this name (the
  // atlas names each font after its file).
  static bool in_atlas(const char* file) {
    for (const ImFontConfig& c : ImGui::GetIO().Fonts->ConfigData)
      if (std::string(c.Name).find(file) != std::string::npos) return true;
    return false;
  }
  static bool gl_texture(uint32_t id) { return id && glIsTexture(id) == GL_TRUE; }

  // The resource fixture: fonts, bitmap fonts and images, good and bad.
  std::string resource_skin(const char* name) {
    const fs::path d = dir.root() / name;
    fs::create_directories(d / "pix");
    fs::copy_file(fs::path(KELVANE_ASSETS_DIR) / "fonts/Lato-Regular.ttf", d / "face.ttf");
    skin_test::solid_png(d / "back.png", 8, 8, kRed);
    skin_test::solid_png(d / "pix/font.png", 64, 32, kRed);
    dir.write(std::string(name) + "/pix/font.fnt",
              "page id=0 file=\"font.png\"\nchar id=65 x=0 y=0 width=8 height=8 xoffset=0 yoffset=0 xadvance=9\n");
    dir.write(std::string(name) + "/pix/nopage.fnt",
              "page id=0 file=\"gone.png\"\nchar id=65 x=0 y=0 width=8 height=8 xoffset=0 yoffset=0 xadvance=9\n");
    dir.write(std::string(name) + "/bad.fnt", "common lineHeight=x base=1\n");
    const std::string bold = (fs::path(KELVANE_ASSETS_DIR) / "fonts/Lato-Bold.ttf").string();
    dir.write(std::string(name) + "/skin.json", R"({
      "fonts": {
        "a": {"ttf": "face.ttf"}, "b": {"ttf": "face.ttf"},
        "c": {"ttf": "missing.ttf"}, "d": {"ttf": "missing.ttf"},
        "e": {"bitmap": "pix/font.fnt"}, "f": {"bitmap": "pix/nopage.fnt"}, "g": {"bitmap": "bad.fnt"},
        "w": {"ttf": ")" + bold + R"("}
      },
      "background": {"layers": [
        {"type": "image", "file": "back.png"}, {"type": "image", "file": "back.png"},
        {"type": "image", "file": "missing.png"}, {"type": "image", "file": "missing.png"},
        {"type": "image", "file": "quiet.png", "optional": true}
      ]},
      "sprites": [{"file": "back.png"}, {"file": "missing.png"}]
    })");
    return d.string();
  }

  kxl::Skin s;
  ScratchDir dir;
};

TEST_F(SkinGl, OneLoadBuildsEachResourceOnce) {
  const int before = atlas_fonts();
  std::string err;
  ASSERT_TRUE(s.load(resource_skin("r"), &err)) << err;
  EXPECT_TRUE(s.loaded);
  EXPECT_EQ(s.model.warnings, (kxl::Warnings{"cannot load font missing.ttf", "cannot load font missing.ttf",
                                             "missing image pix/gone.png", "cannot read bitmap font bad.fnt",
                                             "missing image missing.png"}));
  // One font for the shared file, none for the missing one, and the
  // window's own for the file the window loaded itself.
  ASSERT_NE(s.fonts.at("a"), nullptr);
  EXPECT_EQ(s.fonts.at("a"), s.fonts.at("b"));
  EXPECT_EQ(s.fonts.at("c"), nullptr);
  EXPECT_EQ(s.fonts.at("w"), kxl::theme()->window_heading_font);
  EXPECT_EQ(atlas_fonts(), before + 1);
  // The bitmap font whose page loaded, with the page's size.
  ASSERT_EQ(s.bitmap_fonts.size(), 1u);
  const kxl::BitmapFont& e = s.bitmap_fonts.at("e");
  EXPECT_TRUE(gl_texture(e.tex));
  EXPECT_EQ(e.tex_w, 64);
  EXPECT_EQ(e.tex_h, 32);
  // Each image file decoded once, failures cached as texture 0.
  EXPECT_EQ(s.images_decoded, 5u);  // back, missing, quiet, the two pages
  EXPECT_EQ(s.textures.size(), 5u);
  int32_t w = 0, h = 0;
  const uint32_t back = s.texture("back.png", &w, &h);
  EXPECT_TRUE(gl_texture(back));
  EXPECT_EQ(w, 8);
  EXPECT_EQ(s.texture("missing.png", &w, &h), 0u);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(s.images_decoded, 5u);
  EXPECT_EQ(s.model.warnings.size(), 5u);  // asked again: no second warning

  // A reload decodes anew; unloading frees the textures and takes the
  // skin's own font out once, leaving the window's.
  ASSERT_TRUE(s.load(s.folder, &err)) << err;
  EXPECT_EQ(s.images_decoded, 5u);
  const uint32_t again = s.texture("back.png");
  s.unload();
  EXPECT_FALSE(s.loaded);
  EXPECT_FALSE(gl_texture(again));
  EXPECT_TRUE(s.fonts.empty() && s.bitmap_fonts.empty() && s.textures.empty());
  EXPECT_EQ(atlas_fonts(), before);
  EXPECT_EQ(kxl::theme()->heading_font, kxl::theme()->window_heading_font);
  EXPECT_EQ(s.model.fonts.size(), 8u);  // the model stays
}

TEST_F(SkinGl, AFailedLoadLeavesTheLiveSkinAlone) {
  std::string err;
  ASSERT_TRUE(s.load(resource_skin("r"), &err)) << err;
  ImFont* font = s.fonts.at("a");
  const uint32_t back = s.texture("back.png");
  dir.write("broken/skin.json", "{\"fonts\": ");
  for (const char* folder : {"nowhere", "broken"}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(s.load((dir.root() / folder).string(), &err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(s.loaded);
    EXPECT_EQ(s.folder, (dir.root() / "r").string());
    EXPECT_EQ(s.fonts.at("a"), font);
    EXPECT_TRUE(gl_texture(back));
    EXPECT_EQ(s.texture("back.png"), back);
  }
}

TEST_F(SkinGl, ALoadInsideAFrameChangesTheAtlasAfterIt) {
  kxl::Skin& live = kxl::skin();
  std::string err;
  const std::string first = resource_skin("r");
  ASSERT_TRUE(live.load(first, &err)) << err;
  const uint32_t old_back = live.texture("back.png");

  fs::create_directories(dir.root() / "two");
  fs::copy_file(fs::path(KELVANE_ASSETS_DIR) / "fonts/Lato-Bold.ttf", dir.root() / "two/other.ttf");
  dir.write("two/skin.json", R"({"fonts": {"body": {"ttf": "other.ttf", "size": 20}}})");

  // Inside the frame: the new skin is read, its font waits, the old font
  // and textures stay usable to the frame's end.
  p.begin_frame();
  ASSERT_TRUE(live.load((dir.root() / "two").string(), &err)) << err;
  EXPECT_EQ(live.fonts.at("body"), nullptr);
  EXPECT_TRUE(in_atlas("face.ttf"));
  EXPECT_TRUE(gl_texture(old_back));
  EXPECT_EQ(live.doomed_textures.size(), 2u);  // back.png and the page that loaded
  live.begin_frame(1280, 800, "Home", 0);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::Begin("##t");
  live.text(ImGui::GetWindowDrawList(), "body", ImVec2(10, 10), "Drawn in the current font");
  ImGui::End();
  p.end_frame(true);

  // The next frame begins with the swap: the old font out, the new one in
  // and the theme's body font.
  p.begin_frame();
  ImFont* font = live.fonts.at("body");
  ASSERT_NE(font, nullptr);
  EXPECT_TRUE(in_atlas("other.ttf"));
  EXPECT_FALSE(in_atlas("face.ttf"));
  EXPECT_TRUE(live.doomed_textures.empty());  // deleted (the name may be the new atlas's now)
  EXPECT_EQ(kxl::theme()->body_font, live.fonts.at("body"));
  EXPECT_EQ(ImGui::GetIO().FontDefault, live.fonts.at("body"));
  live.text(ImGui::GetForegroundDrawList(), "body", ImVec2(10, 10), "Drawn in the skin's font");
  p.end_frame(true);

  // Unloaded between frames: at once, and the window's fonts are back.
  live.unload();
  EXPECT_FALSE(in_atlas("other.ttf"));
  EXPECT_EQ(kxl::theme()->body_font, kxl::theme()->window_body_font);
  EXPECT_EQ(ImGui::GetIO().FontDefault, kxl::theme()->window_body_font);
  p.begin_frame();
  p.end_frame(true);
}

TEST_F(SkinGl, UnloadWithoutAUiContextStillFreesTheRest) {
  std::string err;
  ASSERT_TRUE(s.load(resource_skin("r"), &err)) << err;
  const uint32_t back = s.texture("back.png");
  ImGuiContext* ui = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(nullptr);
  s.unload();
  ImGui::SetCurrentContext(ui);
  EXPECT_FALSE(gl_texture(back));
  EXPECT_TRUE(s.fonts.empty());
  EXPECT_TRUE(s.bitmap_fonts.empty());
  EXPECT_FALSE(s.loaded);
}

// A skin made of what a careless or hostile author could ship: a picture
// far past the size cap, a descriptor of a million glyph lines, numbers that
// are not, sounds in two formats, stripes of no width apart and a billion
// streaks. It loads, says what it dropped, and draws within bounds.
TEST_F(SkinGl, BadInputLoadsWithinBounds) {
  const fs::path d = dir.root() / "bad";
  fs::create_directories(d);
  ASSERT_TRUE(skin_test::large_png(d / "huge.png", 20000, 20000));
  {
    std::ofstream f(d / "many.fnt", std::ios::binary);
    f << "page id=0 file=\"page.png\"\n";
    for (int i = 0; i < 1000000; ++i)
      f << "char id=" << i << " x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1\n";
  }
  skin_test::solid_png(d / "page.png", 4, 4, kRed);
  dir.write("bad/nan.fnt", "page id=0 file=\"page.png\"\ncommon lineHeight=nan base=1\n"
                           "char id=65 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1\n");
  dir.write("bad/comma.fnt", "page id=0 file=\"page.png\"\ncommon lineHeight=1,5 base=1\n"
                             "char id=65 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1\n");
  dir.write("bad/low.wav", skin_test::wav(22050, 1, 8, 2205, [](int f, int) { return f % 2 ? 0xC0 : 0x40; }));
  dir.write("bad/high.wav", skin_test::wav(48000, 2, 16, 4800, [](int f, int) { return f % 2 ? 9000 : -9000; }));
  dir.write("bad/skin.json", R"({
    "fonts": {"comma": {"bitmap": "comma.fnt"}, "many": {"bitmap": "many.fnt"}, "nan": {"bitmap": "nan.fnt"}},
    "sounds": {"a": "low.wav", "b": "high.wav"},
    "background": {"layers": [
      {"type": "image", "file": "huge.png"},
      {"type": "stripes", "spacing": 0.0001, "angle": 30},
      {"type": "streaks", "count": 1e9}
    ]}
  })");
  std::string err;
  ASSERT_TRUE(s.load(d.string(), &err)) << err;
  EXPECT_EQ(s.model.warnings,
            (kxl::Warnings{"cannot read bitmap font many.fnt", "cannot read bitmap font nan.fnt",
                           "missing image huge.png", "background layer 2: streak count 1000000000 cut to 512"}));
  ASSERT_EQ(s.bitmap_fonts.count("comma"), 1u);
  EXPECT_EQ(s.bitmap_fonts.at("comma").line_height, 1);
  EXPECT_EQ(s.texture("huge.png"), 0u);
  ASSERT_NE(s.device, 0u) << SDL_GetError();
  SDL_PauseAudioDevice(s.device, 1);
  for (const char* name : {"a", "b"}) {
    s.play(name);
    EXPECT_EQ(SDL_GetQueuedAudioSize(s.device), s.sounds.at(name).length) << name;
  }

  p.begin_frame();
  s.begin_frame(1920, 1080, "Home", 12.5);
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  s.draw_background(bg);
  const int vertices = bg->VtxBuffer.Size;
  p.end_frame(true);
  // The streaks cut to 512 (two four-cornered halves each), the stripes to
  // one-pixel periods and at most the layer cap (four corners each, faint
  // enough to go without an anti-aliased fringe; eight with one).
  EXPECT_GT(vertices, 512 * 8 + 1920 * 4);
  EXPECT_LE(vertices, 512 * 8 + 8 * kxl::kSkinMaxLayerShapes);
}

}  // namespace
