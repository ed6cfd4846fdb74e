// skin.json into the skin model: every key group's defaults, kinds and
// inheritance when files of a chain are applied in turn, and the lookups.
#include "launcher/kxl_skin_model.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/launcher/launcher_test_util.h"

using kxl::Json;
using kxl::SkinModel;

namespace {

// Turns JSON texts into a SkinModel through apply_json and checks the fields that result, without
// any skin folders on disk. applied() starts from a default model and applies its documents in the
// order given, parent first. One document therefore tests how keys are read, and two test what a
// child inherits, replaces or clears. The last test turns to the lookups that read a finished
// model: metrics, colours, labels, per-screen keys and screen lists.
SkinModel applied(std::initializer_list<std::string> files) {
  SkinModel m;
  for (const std::string& f : files) kxl::apply_json(doc(f), &m);
  return m;
}

// Compares exactly, which works because the expected channels are 0 or 1. A channel such as
// 128/255 needs EXPECT_FLOAT_EQ instead.
bool same(const kxl::Color& c, float r, float g, float b, float a) {
  return c.r == r && c.g == g && c.b == b && c.a == a;
}

TEST(SkinModel, EmptyDocumentGivesTheDefaults) {
  // A whole document that is an array or a string acts like an empty object: nothing is set and
  // nothing is warned about.
  for (const char* text : {"{}", "[1, 2]", "\"skin\""}) {
    SkinModel m = applied({text});
    EXPECT_EQ(m.name, "Default") << text;
    EXPECT_EQ(m.author, "");
    EXPECT_EQ(m.base_height, 720);
    EXPECT_EQ(m.highlight.style, "bar");
    EXPECT_TRUE(same(m.highlight.color, 1, 1, 1, 1));
    EXPECT_EQ(m.highlight.thickness, 4);
    EXPECT_EQ(m.highlight.radius, 8);
    EXPECT_EQ(m.cursor.offset_x, -8);
    EXPECT_EQ(m.transition.type, "fade");
    EXPECT_EQ(m.transition.ms, 160);
    EXPECT_FLOAT_EQ(m.sound_volume, 0.6f);
    EXPECT_TRUE(m.palette.empty() && m.fonts.empty() && m.layout.empty() && m.metrics.empty());
    EXPECT_TRUE(m.layers.empty() && m.sprites.empty() && m.sounds.empty() && m.text.empty());
    EXPECT_TRUE(m.warnings.empty());
  }
}

TEST(SkinModel, ReadsEveryKeyGroup) {
  // Well-formed values are mixed with values of the wrong kind, such as "gap": "8" or "ms":
  // "fast". The wrong kinds must fall back quietly, which the empty warnings list at the end
  // confirms.
  SkinModel m = applied({R"({
    "name": "Neo", "author": "Kelvane", "base_height": 1080,
    "palette": {"accent": "#ff0000", "odd": 5},
    "fonts": {"body": {"size": 22}},
    "layout": {"rail": {"w": 240}, "nav": 5},
    "metrics": {"nav_item_height": 50, "gap": "8"},
    "background": {"layers": [
      {"type": "gradient", "colors": ["#ff0000", "#00ff00"], "color": "#0000ff", "scroll": [3, "x"],
       "opacity": 0.5, "angle": 20, "spacing": 30, "width": 4, "count": 12.9, "band": [20],
       "screens": ["Home", 4], "optional": true, "file": "bg.png", "fit": "tile"},
      {"colors": [7]},
      3
    ]},
    "sprites": [{"file": "mark.png", "rect": {"x": 4}, "tint": "#00ff0080", "opacity": 0.2,
                 "bob_hz": 1, "bob_px": 2, "spin_hz": 3, "screens": "Home", "shape": "ring"}, "x"],
    "highlight": {"style": "glow", "color": "#00f", "thickness": 2, "radius": "9", "pulse_hz": 1.5, "sprite": "hl.png"},
    "cursor": {"sprite": "c.png", "shape": "chevron", "w": 10, "h": 12, "offset_x": -4, "offset_y": 1,
               "bob_hz": 2, "bob_px": 3, "tint": "#000"},
    "transition": {"type": "slide-up", "ms": "fast"},
    "sounds": {"move": "move.wav", "volume": 0.3, "odd": 1},
    "text": {"play": "GO", "odd": 3}
  })"});
  EXPECT_EQ(m.name, "Neo");
  EXPECT_EQ(m.author, "Kelvane");
  EXPECT_EQ(m.base_height, 1080);
  EXPECT_TRUE(same(m.palette.at("accent"), 1, 0, 0, 1));
  // A palette value that is not a string still makes an entry, in white.
  EXPECT_TRUE(same(m.palette.at("odd"), 1, 1, 1, 1));
  EXPECT_EQ(m.fonts.at("body").size, 22);
  EXPECT_TRUE(m.layout.at("rail").valid);
  // A layout value that is not an object also keeps its key, so code that finds the entry must
  // still look at valid.
  EXPECT_FALSE(m.layout.at("nav").valid);
  EXPECT_EQ(m.metrics.at("nav_item_height"), 50);
  // Text is not converted to a number: "8" reads as 0, not 8.
  EXPECT_EQ(m.metrics.at("gap"), 0);

  ASSERT_EQ(m.layers.size(), 3u);
  const kxl::Layer& l = m.layers[0];
  EXPECT_EQ(l.type, "gradient");
  // Two colours come from "colors", and the single "color" is appended after them as the third.
  ASSERT_EQ(l.colors.size(), 3u);
  EXPECT_TRUE(same(l.colors[0], 1, 0, 0, 1));
  EXPECT_TRUE(same(l.colors[1], 0, 1, 0, 1));
  EXPECT_TRUE(same(l.colors[2], 0, 0, 1, 1));
  EXPECT_EQ(l.scroll_x, 3);
  EXPECT_EQ(l.scroll_y, 0);
  EXPECT_FLOAT_EQ(l.opacity, 0.5f);
  EXPECT_EQ(l.angle, 20);
  EXPECT_EQ(l.spacing, 30);
  EXPECT_EQ(l.width, 4);
  EXPECT_EQ(l.count, 12);
  EXPECT_EQ(l.band_from, 20);
  // "band" has one element, so the upper end keeps its default of 100.
  EXPECT_EQ(l.band_to, 100);
  // The number 4 becomes an empty string and keeps its place in the list. An empty string matches
  // neither screen tried in LookupsAndScreenLists, so it does not widen the list.
  EXPECT_EQ(l.screens, (std::vector<std::string>{"Home", ""}));
  EXPECT_TRUE(l.optional);
  EXPECT_EQ(l.file, "bg.png");
  EXPECT_EQ(l.fit, "tile");
  ASSERT_EQ(m.layers[1].colors.size(), 1u);  // a number in "colors" adds white
  EXPECT_TRUE(same(m.layers[1].colors[0], 1, 1, 1, 1));
  EXPECT_EQ(m.layers[2].type, "solid");  // not an object: every default
  EXPECT_EQ(m.layers[2].count, 24);
  EXPECT_EQ(m.layers[2].fit, "cover");

  ASSERT_EQ(m.sprites.size(), 2u);
  const kxl::Sprite& s = m.sprites[0];
  EXPECT_EQ(s.file, "mark.png");
  EXPECT_EQ(s.shape, "ring");
  EXPECT_TRUE(s.rect.valid);
  EXPECT_EQ(s.rect.x.value, 4);
  // The last two digits of "#00ff0080" are the alpha: 0x80 is 128.
  EXPECT_FLOAT_EQ(s.tint.a, 128 / 255.0f);
  EXPECT_FLOAT_EQ(s.opacity, 0.2f);
  EXPECT_EQ(s.bob_hz, 1);
  EXPECT_EQ(s.bob_px, 2);
  EXPECT_EQ(s.spin_hz, 3);
  EXPECT_TRUE(s.screens.empty());  // a string, not a list: every screen
  // The list item "x" is not an object but still counts as a sprite, one without a valid rect.
  EXPECT_FALSE(m.sprites[1].rect.valid);

  EXPECT_EQ(m.highlight.style, "glow");
  EXPECT_TRUE(same(m.highlight.color, 0, 0, 1, 1));
  EXPECT_EQ(m.highlight.thickness, 2);
  // "9" is text, so the default radius of 8 stays; the transition time below keeps its 160 for the
  // same reason.
  EXPECT_EQ(m.highlight.radius, 8);
  EXPECT_FLOAT_EQ(m.highlight.pulse_hz, 1.5f);
  EXPECT_EQ(m.highlight.sprite, "hl.png");
  EXPECT_EQ(m.cursor.sprite, "c.png");
  EXPECT_EQ(m.cursor.shape, "chevron");
  EXPECT_EQ(m.cursor.w, 10);
  EXPECT_EQ(m.cursor.h, 12);
  EXPECT_EQ(m.cursor.offset_x, -4);
  EXPECT_EQ(m.cursor.offset_y, 1);
  EXPECT_EQ(m.cursor.bob_hz, 2);
  EXPECT_EQ(m.cursor.bob_px, 3);
  EXPECT_TRUE(same(m.cursor.tint, 0, 0, 0, 1));
  EXPECT_EQ(m.transition.type, "slide-up");
  EXPECT_EQ(m.transition.ms, 160);
  EXPECT_EQ(m.sounds.at("move"), "move.wav");
  EXPECT_EQ(m.sounds.at("odd"), "");
  // "volume" sits among the sounds in the file but goes to sound_volume, so it must not appear as
  // a sound name.
  EXPECT_EQ(m.sounds.count("volume"), 0u);
  EXPECT_FLOAT_EQ(m.sound_volume, 0.3f);
  EXPECT_EQ(m.text.at("play"), "GO");
  EXPECT_EQ(m.text.at("odd"), "");
  EXPECT_TRUE(m.warnings.empty());
}

TEST(SkinModel, LayerCountsAndBands) {
  // Fractions are cut toward zero, so -12.9 gives -12. 3e9 lies above INT32_MAX (2147483647) and
  // is clamped, since converting an out-of-range floating value to an integer is undefined in C++.
  // Each end of a band falls back separately: ["a", 60] gives 0 to 60.
  struct Case {
    const char* layer;
    int32_t count;
    float from, to;
  } cases[] = {
      {"{\"count\": 12.9}", 12, 0, 100},
      {"{\"count\": -12.9}", -12, 0, 100},
      {"{\"count\": \"12\"}", 24, 0, 100},
      {"{\"count\": 3e9}", INT32_MAX, 0, 100},
      {"{\"count\": -3e9}", INT32_MIN, 0, 100},
      {"{\"count\": 1e300}", INT32_MAX, 0, 100},
      {"{\"band\": [20]}", 24, 20, 100},
      {"{\"band\": [\"a\", 60]}", 24, 0, 60},
      {"{\"band\": 5}", 24, 0, 100},
  };
  for (const Case& c : cases) {
    SkinModel m = applied({std::string("{\"background\": {\"layers\": [") + c.layer + "]}}"});
    ASSERT_EQ(m.layers.size(), 1u) << c.layer;
    EXPECT_EQ(m.layers[0].count, c.count) << c.layer;
    EXPECT_EQ(m.layers[0].band_from, c.from) << c.layer;
    EXPECT_EQ(m.layers[0].band_to, c.to) << c.layer;
  }
}

TEST(SkinModel, LaterFilesMergeMapsAndReplaceLists) {
  const std::string parent = R"({
    "palette": {"bg": "#000", "accent": "#f00"},
    "layout": {"rail": {"w": 200}, "footer": {"h": 40}},
    "metrics": {"gap": 4},
    "background": {"layers": [{"type": "solid"}, {"type": "stripes"}]},
    "sprites": [{"file": "a.png"}],
    "highlight": {"style": "box", "thickness": 6},
    "sounds": {"move": "m.wav", "volume": 0.3},
    "text": {"play": "GO"}
  })";
  // The child names some keys of each map, and the parent's other keys must survive. It has no
  // "background" or "sprites" at all, which keeps the parent's lists. "highlight" merges field by
  // field: thickness becomes 2 while the style stays "box".
  SkinModel keep = applied({parent, R"({"palette": {"accent": "#0f0"}, "layout": {"rail": {"w": 300}},
                                        "highlight": {"thickness": 2}, "sounds": {"back": "b.wav"}})"});
  EXPECT_TRUE(same(keep.palette.at("bg"), 0, 0, 0, 1));
  EXPECT_TRUE(same(keep.palette.at("accent"), 0, 1, 0, 1));
  EXPECT_EQ(keep.layout.at("rail").w.value, 300);
  EXPECT_EQ(keep.layout.at("footer").h.value, 40);
  EXPECT_EQ(keep.metrics.at("gap"), 4);
  EXPECT_EQ(keep.layers.size(), 2u);
  EXPECT_EQ(keep.sprites.size(), 1u);
  EXPECT_EQ(keep.highlight.style, "box");
  EXPECT_EQ(keep.highlight.thickness, 2);
  // "move" from the parent and "back" from the child; the volume is not counted.
  EXPECT_EQ(keep.sounds.size(), 2u);
  EXPECT_FLOAT_EQ(keep.sound_volume, 0.3f);
  EXPECT_EQ(keep.text.at("play"), "GO");

  // Here the keys are present but hold nothing usable. That empties the two lists, while a
  // "highlight" that is not an object changes nothing.
  SkinModel cleared = applied({parent, R"({"background": {}, "sprites": 0, "highlight": "glow",
                                           "sounds": {"volume": "loud"}})"});
  EXPECT_TRUE(cleared.layers.empty());
  EXPECT_TRUE(cleared.sprites.empty());
  EXPECT_EQ(cleared.highlight.style, "box");
  EXPECT_EQ(cleared.highlight.thickness, 6);
  // A volume of the wrong kind goes back to the default 0.6, not to the parent's 0.3. Leaving the
  // key out is what keeps 0.3.
  EXPECT_FLOAT_EQ(cleared.sound_volume, 0.6f);
  EXPECT_EQ(cleared.sounds.at("move"), "m.wav");
}

TEST(SkinModel, BadColoursWarnInOrderWithTheirLabels) {
  // "fine" is valid and adds no warning. The layer adds two with the same label, one for its
  // "colors" item and one for "color".
  SkinModel m = applied({R"({
    "palette": {"accent": "#zz", "fine": "#fff"},
    "fonts": {"body": {"color": "x", "shadow": {"color": "x"}, "outline": {"color": "x"}}},
    "background": {"layers": [{"colors": ["x"], "color": "x"}]},
    "sprites": [{"tint": "x"}],
    "highlight": {"color": "x"},
    "cursor": {"tint": "x"}
  })"});
  EXPECT_EQ(m.warnings, (kxl::Warnings{"bad colour in accent", "bad colour in font colour", "bad colour in shadow",
                                       "bad colour in outline", "bad colour in layer", "bad colour in layer",
                                       "bad colour in sprite tint", "bad colour in highlight",
                                       "bad colour in cursor tint"}));
  // The unreadable colour still gets an entry, so a lookup finds white and not the caller's
  // fallback.
  EXPECT_TRUE(same(m.palette.at("accent"), 1, 1, 1, 1));
}

TEST(SkinModel, LookupsAndScreenLists) {
  SkinModel m = applied({R"({"palette": {"accent": "#f00", "accent@Home": "#0f0"},
                            "metrics": {"gap": 6}, "text": {"play": "GO"}})"});
  EXPECT_EQ(m.metric("gap", 1), 6);
  EXPECT_EQ(m.metric("nope", 1), 1);
  EXPECT_TRUE(same(m.color("accent", {}), 1, 0, 0, 1));
  EXPECT_TRUE(same(m.color(kxl::ScreenKey("accent", "Home"), {}), 0, 1, 0, 1));
  // There is no "accent@Graphics", so the caller's fallback comes back, not the plain "accent". A
  // caller that wants the plain colour passes it as the fallback.
  EXPECT_TRUE(same(m.color(kxl::ScreenKey("accent", "Graphics"), {0, 0, 0, 0}), 0, 0, 0, 0));
  EXPECT_EQ(m.label("play", "PLAY"), "GO");
  // The dot has no meaning to the lookup: "play.setup" does not fall back to "play".
  EXPECT_EQ(m.label("play.setup", "SET UP DISC"), "SET UP DISC");
  EXPECT_EQ(kxl::ScreenKey("nav", "Overlay.Home").view(), "nav@Overlay.Home");
  // Checks that a long name comes out whole, not cut to some buffer size.
  const std::string long_name(200, 'n');
  EXPECT_EQ(kxl::ScreenKey(long_name, "Home").view(), long_name + "@Home");

  using L = std::vector<std::string>;
  // An empty list and "*" both mean every screen, while {""} matches neither screen tried. Names
  // compare whole and by case, so "Home" covers neither "Overlay.Home" nor "home".
  struct Case {
    L screens;
    const char* screen;
    bool on;
  } cases[] = {
      {{"*"}, "Home", true},        {{"*"}, "Overlay.Home", true}, {{}, "Graphics", true},
      {{"Home"}, "Home", true},     {{"Home"}, "Graphics", false}, {{"Home"}, "Overlay.Home", false},
      {{""}, "Home", false},        {{""}, "Netplay", false},      {{"Mods", "Netplay"}, "Netplay", true},
      {{"home"}, "Home", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SkinModel::on_screen(c.screens, c.screen), c.on) << c.screen;
  EXPECT_EQ(kxl::strs(doc("[\"a\", 1, null, \"b\"]")), (L{"a", "", "", "b"}));
  // Text that is not in a list gives an empty list, which on_screen then reads as every screen.
  EXPECT_TRUE(kxl::strs(doc("\"a\"")).empty());
}

}  // namespace
