// The skin we ship, as the build installs it beside the program: it loads
// without a warning, holds what the launcher frame and theme ask for, lays
// out a frame that fits together at any window size, and every file it names
// exists and decodes.
#include "launcher/kxl_skin_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "launcher/kxl_paths.h"

namespace {

const std::string kAssets = KELVANE_ASSETS_DIR;

kxl::SkinModel load_default() {
  kxl::SkinModel m;
  std::string err;
  // EXPECT, not ASSERT: gtest's fatal checks return without a value and cannot be used in a
  // function that returns one. After a failed load the test therefore goes on with whatever model
  // there is.
  EXPECT_TRUE(kxl::load_skin_model(kxl::join_path(kAssets, "skins/default"), &m, &err)) << err;
  return m;
}

TEST(DefaultSkin, LoadsWithoutWarningsAndHoldsWhatTheLauncherAsksFor) {
  kxl::SkinModel m = load_default();
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
  EXPECT_EQ(m.name, "Default");
  for (const char* c : {"bg", "surface", "surface_hi", "line", "text", "text_dim", "accent", "accent2", "ok", "warn",
                        "bad", "overlay_dim", "overlay_panel", "rail", "nav_selected", "nav", "play", "play_hover",
                        "focus", "play_text", "content", "footer"})
    EXPECT_EQ(m.palette.count(c), 1u) << c;
  for (const char* r : {"rail", "content", "footer", "brand", "play_button"}) {
    // Has to stop the test when the rect is missing, since at() on the next line would throw.
    ASSERT_EQ(m.layout.count(r), 1u) << r;
    EXPECT_TRUE(m.layout.at(r).valid) << r;
  }
  // The launcher window's own two faces draw every style, named by the
  // files the window loads.
  for (const char* s : {"body", "heading", "logo", "label", "nav", "button"}) {
    ASSERT_EQ(m.fonts.count(s), 1u) << s;
    // A std::string, so that the comparisons below look at the text; == between two char pointers
    // would compare addresses.
    const std::string name = s;
    const bool bold = name == "heading" || name == "logo" || name == "button";
    const std::string face = kxl::join_path(kAssets, bold ? "fonts/Lato-Bold.ttf" : "fonts/Lato-Regular.ttf");
    const std::string& ttf = m.fonts.at(s).ttf;
    // Asks whether both paths lead to the same file, not whether they are spelt alike: one is
    // resolved through the skin, the other is built from the assets folder.
    EXPECT_TRUE(std::filesystem::equivalent(kxl::resolve_asset(m, ttf), face)) << s << ": " << ttf;
    EXPECT_EQ(m.fonts.at(s).bitmap, "") << s;
  }
  for (const char* k : {"nav_item_height", "nav_item_gap"}) EXPECT_EQ(m.metrics.count(k), 1u) << k;
  EXPECT_FALSE(m.text.empty());
  EXPECT_FALSE(m.layers.empty());
  EXPECT_FALSE(m.sprites.empty());
}

TEST(DefaultSkin, FrameRectsTileTheWindow) {
  kxl::SkinModel m = load_default();
  // The third number is the reference height, so the scale is height / 720: 1 for 1280x720 and 1.5
  // for 1920x1080. The other two change the shape of the window: 1024x768 is narrower than 16:9
  // and 2560x1080 wider.
  for (const kxl::Viewport vp : {kxl::Viewport{1280, 720, 720}, kxl::Viewport{1920, 1080, 720},
                                 kxl::Viewport{1024, 768, 720}, kxl::Viewport{2560, 1080, 720}}) {
    const kxl::Rect B{0, 0, vp.width, vp.height};
    const float s = vp.height / vp.ref_height;
    kxl::Rect footer = kxl::resolve(m.layout.at("footer"), vp, &B);
    kxl::Rect rail = kxl::resolve(m.layout.at("rail"), vp, &B);
    kxl::Rect content = kxl::resolve(m.layout.at("content"), vp, &B);
    kxl::Rect brand = kxl::resolve(m.layout.at("brand"), vp);
    kxl::Rect play = kxl::resolve(m.layout.at("play_button"), vp);
    const std::string at = std::to_string(int(vp.width)) + "x" + std::to_string(int(vp.height));
    // The footer is 46 units high at the reference height, so 69 pixels at 1080. EXPECT_FLOAT_EQ
    // allows for rounding in the scaled sums.
    EXPECT_FLOAT_EQ(footer.h, 46 * s) << at;
    EXPECT_FLOAT_EQ(footer.y + footer.h, vp.height) << at;
    EXPECT_FLOAT_EQ(footer.w, vp.width) << at;
    // y grows downwards. The rail ends where the footer begins, and the content takes the width
    // from the rail's right edge to the window's, at the rail's height. A gap or an overlap at
    // these edges fails the test.
    EXPECT_FLOAT_EQ(rail.y + rail.h, footer.y) << at;
    EXPECT_FLOAT_EQ(content.x, rail.x + rail.w) << at;
    EXPECT_FLOAT_EQ(content.x + content.w, vp.width) << at;
    EXPECT_FLOAT_EQ(content.h, rail.h) << at;
    // The brand and the play button only have to stay inside the rail, without filling it, so
    // these are inequalities.
    EXPECT_GE(brand.x, rail.x) << at;
    EXPECT_LE(brand.x + brand.w, rail.x + rail.w) << at;
    EXPECT_GE(play.x, rail.x) << at;
    EXPECT_LE(play.x + play.w, rail.x + rail.w) << at;
    EXPECT_LE(play.y + play.h, rail.y + rail.h) << at;
    EXPECT_GT(play.y, brand.y + brand.h) << at;
  }
}

TEST(DefaultSkin, EveryAssetExistsAndDecodes) {
  kxl::SkinModel m = load_default();
  // Images are decoded below; fonts and sounds are only checked to be regular files.
  std::vector<std::string> images, others;
  for (const kxl::Layer& l : m.layers)
    if (!l.file.empty()) images.push_back(l.file);
  for (const kxl::Sprite& s : m.sprites)
    if (!s.file.empty()) images.push_back(s.file);
  for (const std::string* s : {&m.highlight.sprite, &m.cursor.sprite})
    if (!s->empty()) images.push_back(*s);
  for (const auto& [name, style] : m.fonts)
    for (const std::string* f : {&style.ttf, &style.bitmap})
      if (!f->empty()) others.push_back(*f);
  for (const auto& [name, file] : m.sounds) others.push_back(file);
  // The loops below pass on an empty list, so this count catches a skin that has lost its images.
  // It has to change along with the skin's art.
  EXPECT_EQ(images.size(), 2u);  // the backdrop and the brand mark
  for (const std::string& ref : others)
    EXPECT_TRUE(std::filesystem::is_regular_file(kxl::resolve_asset(m, ref))) << ref;
  for (const std::string& ref : images) {
    const std::string path = kxl::resolve_asset(m, ref);
    int w = 0, h = 0, n = 0;
    // The 4 asks for four channels whatever the file has; n receives the file's own count. Failure
    // gives null, so the pointer is checked before anything else.
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << path << ": " << stbi_failure_reason();
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    stbi_image_free(px);
  }
}

TEST(DefaultSkin, AssetsFolderIsFoundBesideTheProgram) {
  // kAssets is the "assets" folder next to the built program.
  const std::string program_dir = kxl::dir_of(kAssets);
  // Given the program's folder, the lookup finds "assets" inside it; given the assets folder
  // itself, it returns that path unchanged.
  EXPECT_EQ(kxl::resolve_assets_dir(program_dir.c_str()), kxl::join_path(program_dir, "assets"));
  EXPECT_EQ(kxl::resolve_assets_dir(kAssets.c_str()), kAssets);
}

}  // namespace
