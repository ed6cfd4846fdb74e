// The live skin's lookups: the per-screen key first, then the plain name,
// and lengths scaled by viewport height over the skin's reference height.
#include <gtest/gtest.h>

#include "launcher/kxl_skin.h"
#include "tests/scratch_dir.h"

namespace {

TEST(LiveSkin, PerScreenKeysAndScale) {
  ScratchDir dir;
  dir.write("neon/skin.json", R"({
    "base_height": 360,
    "palette": {"text": "#ff0000", "text@Home": "#00ff00"},
    "metrics": {"gap": 10, "gap@Mods": 20},
    "fonts": {"body": {"size": 12}, "title@Home": {"size": 30}},
    "layout": {"nav": {"x": 0, "y": 0, "w": 100, "h": 50}, "nav@Home": "not a rect",
               "panel@Home": {"x": 10, "y": 10, "w": 20, "h": 20}}
  })");
  kxl::Skin s;
  std::string err;
  ASSERT_TRUE(s.load((dir.root() / "neon").string(), &err)) << err;
  EXPECT_TRUE(s.loaded);
  s.begin_frame(1280, 720, "Home", 1.5);
  EXPECT_EQ(s.screen_since, 1.5);
  EXPECT_FLOAT_EQ(s.scale(), 2.0f);
  EXPECT_EQ(s.color("text", {}).g, 1.0f);  // text@Home
  EXPECT_EQ(s.color("missing", {0, 0, 0, 0.5f}).a, 0.5f);
  EXPECT_FLOAT_EQ(s.metric("gap", 0), 20.0f);  // plain, scaled
  EXPECT_FLOAT_EQ(s.metric("none", 3), 6.0f);  // the fallback is scaled too
  EXPECT_FLOAT_EQ(s.font_px("title"), 60.0f);
  EXPECT_FLOAT_EQ(s.font_px("caption"), 24.0f);  // "body"
  // An undefined per-screen rect: rect() goes on to the plain name,
  // has_rect() says no.
  EXPECT_FALSE(s.has_rect("nav"));
  EXPECT_FLOAT_EQ(s.rect("nav", {}).w, 200.0f);
  EXPECT_TRUE(s.has_rect("panel"));
  EXPECT_FLOAT_EQ(s.rect("absent", {1, 2, 3, 4}).w, 3.0f);

  s.begin_frame(1280, 720, "Mods", 2.0);
  EXPECT_EQ(s.screen_since, 2.0);
  EXPECT_FLOAT_EQ(s.metric("gap", 0), 40.0f);  // gap@Mods
  EXPECT_EQ(s.color("text", {}).r, 1.0f);
  EXPECT_FALSE(s.has_rect("panel"));
  s.begin_frame(1280, 720, "Mods", 3.0);
  EXPECT_EQ(s.screen_since, 2.0);  // the same screen

  // A failed load keeps what was there.
  EXPECT_FALSE(s.load((dir.root() / "none").string(), &err));
  EXPECT_EQ(err.rfind("cannot read ", 0), 0u) << err;
  EXPECT_EQ(s.model.base_height, 360);
  s.unload();
  EXPECT_FALSE(s.loaded);
  EXPECT_EQ(s.model.base_height, 360);  // the model stays
}

}  // namespace
