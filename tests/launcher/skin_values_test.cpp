// Skin value syntaxes: colours, lengths, rect specs with their placement in
// the window, and text styles with their inheritance by name.
#include "launcher/kxl_skin_values.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/launcher/launcher_test_util.h"

using kxl::Color;
using kxl::Json;
using kxl::Length;
using kxl::Rect;
using kxl::RectSpec;
using kxl::TextStyle;
using kxl::Unit;
using kxl::Viewport;

namespace {

// Runs single skin values through their parsers and compares the plain structs that come out, with
// no skin model or folder involved. Colours and lengths come first, then the rects built from
// lengths, then text styles, which take a base style to start from. A rect passes through two
// steps: parse_rect keeps the units as written, and resolve turns them into window coordinates.
// Texts that cannot be read add a line to a warnings list, so many tests check that list as well
// as the value. Most cases sit in tables, and the failing input is printed with the mismatch.
Json str(const std::string& s) {
  Json v;
  v.kind = Json::String;
  v.string = s;
  return v;
}

// Allows for float rounding, since most channels are some n / 255.
void expect_color(const Color& c, float r, float g, float b, float a, const std::string& what) {
  EXPECT_FLOAT_EQ(c.r, r) << what;
  EXPECT_FLOAT_EQ(c.g, g) << what;
  EXPECT_FLOAT_EQ(c.b, b) << what;
  EXPECT_FLOAT_EQ(c.a, a) << what;
}

void expect_rect(const Rect& r, float x, float y, float w, float h, const std::string& what) {
  EXPECT_FLOAT_EQ(r.x, x) << what;
  EXPECT_FLOAT_EQ(r.y, y) << what;
  EXPECT_FLOAT_EQ(r.w, w) << what;
  EXPECT_FLOAT_EQ(r.h, h) << what;
}

TEST(SkinColour, ParsesTheHexForms) {
  // The short forms double each digit: "#abc" means aa, bb, cc, and the 8 in "#0008" becomes an
  // alpha of 0x88. Rows with ok false leave the channels at 0 because they are not compared.
  struct Case {
    const char* text;
    bool ok;
    float r = 0, g = 0, b = 0, a = 0;
  } cases[] = {
      {"#FFF", true, 1, 1, 1, 1},
      {"#ffffff", true, 1, 1, 1, 1},
      {"#0008", true, 0, 0, 0, 0x88 / 255.0f},
      {"#abc", true, 0xaa / 255.0f, 0xbb / 255.0f, 0xcc / 255.0f, 1},
      {"#12345678", true, 0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 0x78 / 255.0f},
      {"#102030", true, 0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 1},
      {"#12345", false},
      {"fff", false},
      {"", false},
      {"#", false},
      {"#1", false},
      {"#12", false},
      {"#1234567", false},
      {"#123456789", false},
      {"#GG0000", false},
      {"#ff00 0", false},
      {"red", false},
  };
  for (const Case& c : cases) {
    // Half lies between 127/255 and 128/255, so no colour read from hex digits can equal it. That
    // makes any write to the output on failure visible.
    Color out{0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(kxl::parse_color(c.text, &out), c.ok) << c.text;
    if (c.ok)
      expect_color(out, c.r, c.g, c.b, c.a, c.text);
    else
      expect_color(out, 0.5f, 0.5f, 0.5f, 0.5f, std::string(c.text) + " (untouched)");
  }
}

TEST(SkinColour, ColWarnsOnlyForTextsThatAreNotColours) {
  const Color fallback{0.1f, 0.2f, 0.3f, 0.4f};
  kxl::Warnings w;
  // Values that are not strings return the fallback without a warning; this must be checked before
  // the bad text below adds one.
  expect_color(kxl::col(doc("12"), fallback, &w, "accent"), 0.1f, 0.2f, 0.3f, 0.4f, "number");
  expect_color(kxl::col(kxl::kNull, fallback, &w, "accent"), 0.1f, 0.2f, 0.3f, 0.4f, "absent");
  expect_color(kxl::col(doc("[\"#fff\"]"), fallback, &w, "accent"), 0.1f, 0.2f, 0.3f, 0.4f, "array");
  EXPECT_TRUE(w.empty());
  expect_color(kxl::col(str("#GG0000"), fallback, &w, "accent"), 0.1f, 0.2f, 0.3f, 0.4f, "bad text");
  expect_color(kxl::col(str("#ff0000"), fallback, &w, "accent"), 1, 0, 0, 1, "good text");
  // One entry after both strings: the bad text warned and the good one did not.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "bad colour in accent");
  kxl::col(str("nope"), fallback, nullptr, "no list");  // a null list is allowed
}

TEST(SkinLength, ReadsUnitsAndRefusesWhatDoesNotRead) {
  // After "fill" one character is skipped as a separator, so "fill-24" and "fill+24" both give 24
  // and "fill--24" gives -24. An unknown suffix such as "em" is ignored and the number counts as
  // pixels. A text with no readable number gives 0 pixels even when its unit is known, as with
  // "%". 1e39 is above the largest float, about 3.4e38, so it is refused too.
  struct Case {
    std::string json;
    Unit unit;
    float value;
    bool warns;
  } cases[] = {
      {"\"50%\"", Unit::Percent, 50, false},
      {"\"50vw\"", Unit::Percent, 50, false},
      {"\"5vh\"", Unit::Vh, 5, false},
      {"\"12px\"", Unit::Px, 12, false},
      {"\"12\"", Unit::Px, 12, false},
      {"12", Unit::Px, 12, false},
      {"-3.5", Unit::Px, -3.5f, false},
      {"\"1h\"", Unit::Px, 1, false},  // two characters: no unit test
      {"\"3em\"", Unit::Px, 3, false},
      {"\" 7vh\"", Unit::Vh, 7, false},
      {"\"fill\"", Unit::Fill, 0, false},
      {"\"fill-\"", Unit::Fill, 0, false},
      {"\"fill-24\"", Unit::Fill, 24, false},
      {"\"fill+24\"", Unit::Fill, 24, false},
      {"\"fill 24\"", Unit::Fill, 24, false},
      {"\"fill--24\"", Unit::Fill, -24, false},
      {"true", Unit::Px, 0, false},
      {"null", Unit::Px, 0, false},
      {"[5]", Unit::Px, 0, false},
      {"{}", Unit::Px, 0, false},
      // Texts whose number does not read, or does not fit a float.
      {"\"auto\"", Unit::Px, 0, true},
      {"\"\"", Unit::Px, 0, true},
      {"\"%\"", Unit::Px, 0, true},
      {"\"fill-x\"", Unit::Px, 0, true},
      {"\"1e39\"", Unit::Px, 0, true},
      {"\"inf\"", Unit::Px, 0, true},
      {"\"nan%\"", Unit::Px, 0, true},
      {"1e300", Unit::Px, 0, true},
  };
  for (const Case& c : cases) {
    kxl::Warnings w;
    Length l = kxl::parse_len(doc(c.json), &w, "rail");
    EXPECT_EQ(l.unit, c.unit) << c.json;
    EXPECT_FLOAT_EQ(l.value, c.value) << c.json;
    // Must stop the test on a mismatch, because w[0] is read next.
    ASSERT_EQ(w.size(), c.warns ? 1u : 0u) << c.json;
    if (c.warns) {
      EXPECT_EQ(w[0], "bad length in rail");
    }
  }
}

TEST(SkinRect, ReadsObjectsOnly) {
  RectSpec s = kxl::parse_rect(doc("{\"anchor\": \"bottom-right\", \"x\": 10, \"w\": \"50%\", \"h\": \"fill-4\"}"));
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.anchor, "bottom-right");
  EXPECT_EQ(s.x.value, 10);
  // "y" is not in the object, so it stays at 0 pixels.
  EXPECT_EQ(s.y.unit, Unit::Px);
  EXPECT_EQ(s.y.value, 0);
  EXPECT_EQ(s.w.unit, Unit::Percent);
  EXPECT_EQ(s.h.unit, Unit::Fill);
  EXPECT_EQ(s.h.value, 4);
  // An anchor that is not a string falls back to the default, and the rect as a whole remains
  // readable.
  EXPECT_EQ(kxl::parse_rect(doc("{\"anchor\": 3}")).anchor, "top-left");
  for (const char* not_object : {"5", "\"rail\"", "[1, 2]", "null"}) {
    RectSpec d = kxl::parse_rect(doc(not_object));
    EXPECT_FALSE(d.valid) << not_object;
    EXPECT_EQ(d.anchor, "top-left");
    EXPECT_EQ(d.w.value, 0);
  }
  kxl::Warnings w;
  kxl::parse_rect(doc("{\"x\": \"auto\", \"h\": \"fill-x\"}"), &w, "footer");
  // One warning for each bad field, both with the label of the rect, so the text does not say
  // which field it was.
  EXPECT_EQ(w, (kxl::Warnings{"bad length in footer", "bad length in footer"}));
}

// Pixel lengths scale by window height over base height: 1440 / 720 doubles them. 900 x 720 is
// exactly 5:4 and still gives 1. At 450 wide, 5:4 would be 360 high, so the scale is 360 / 720 =
// 0.5.
TEST(SkinRect, ResolvesAgainstTheWindowAndAParent) {
  const Viewport hd{1280, 720, 720};
  // Horizontal percentages use the parent's width: 10% of 400 from x 100 gives 140. Vertical ones
  // use the window's width: 10% of 1280 from y 50 gives 178. "fill" takes what is left after the
  // offset and the margin: 300 - 30 - 10 = 260. Used as a position it just subtracts its amount:
  // 200 - 5 = 195. Negative and fractional sizes pass through unchanged.
  struct Case {
    const char* spec;
    Viewport vp;
    bool has_parent;
    Rect parent;
    Rect want;
  } cases[] = {
      {"{\"x\": 20, \"y\": 20, \"w\": 200, \"h\": 100}", hd, false, {}, {20, 20, 200, 100}},
      {"{\"x\": 20, \"y\": 20, \"w\": 200, \"h\": 100}", {2560, 1440, 720}, false, {}, {40, 40, 400, 200}},
      // Down to 5:4 the height decides; a narrower window scales as its
      // width would at 5:4, so its rows fit across it.
      {"{\"x\": 20, \"y\": 20, \"w\": 200, \"h\": 100}", {900, 720, 720}, false, {}, {20, 20, 200, 100}},
      {"{\"x\": 20, \"y\": 20, \"w\": 200, \"h\": 100}", {450, 720, 720}, false, {}, {10, 10, 100, 50}},
      {"{\"x\": 30, \"w\": \"fill-20\", \"h\": \"fill-20\"}", {450, 720, 720}, false, {}, {15, 0, 425, 710}},
      {"{\"anchor\": \"bottom-right\", \"x\": 10, \"y\": 10, \"w\": 100, \"h\": 50}", hd, false, {},
       {1170, 660, 100, 50}},
      {"{\"x\": 30, \"w\": \"fill-20\", \"h\": 10}", hd, false, {}, {30, 0, 1230, 10}},
      {"{\"h\": \"50%\"}", hd, true, {0, 0, 400, 100}, {0, 0, 0, 640}},
      {"{\"w\": \"50%\", \"x\": \"10%\"}", hd, true, {100, 50, 400, 100}, {140, 50, 200, 0}},
      {"{\"y\": \"10%\"}", hd, true, {100, 50, 400, 100}, {100, 178, 0, 0}},
      {"{\"w\": \"10vh\", \"h\": \"10vh\", \"x\": \"5vh\"}", hd, false, {}, {36, 0, 72, 72}},
      {"{\"y\": 30, \"h\": \"fill-10\"}", hd, true, {0, 100, 50, 300}, {0, 130, 0, 260}},
      {"{\"x\": \"fill-5\", \"w\": 10}", hd, true, {200, 0, 100, 100}, {195, 0, 10, 0}},
      // Anchors: right and bottom count from the far edge, the exact words
      // centre, and anything else sits at the top left.
      {"{\"anchor\": \"top\", \"w\": 100, \"h\": 50, \"x\": 5, \"y\": 5}", hd, false, {}, {595, 5, 100, 50}},
      {"{\"anchor\": \"bottom\", \"w\": 100, \"h\": 50}", hd, false, {}, {590, 670, 100, 50}},
      {"{\"anchor\": \"left\", \"w\": 100, \"h\": 50}", hd, false, {}, {0, 335, 100, 50}},
      {"{\"anchor\": \"right\", \"w\": 100, \"h\": 50}", hd, false, {}, {1180, 335, 100, 50}},
      {"{\"anchor\": \"center\", \"w\": 100, \"h\": 50, \"x\": 10, \"y\": -10}", hd, false, {}, {600, 325, 100, 50}},
      {"{\"anchor\": \"top-right\", \"w\": 100, \"h\": 50}", hd, false, {}, {1180, 0, 100, 50}},
      {"{\"anchor\": \"bottom-left\", \"w\": 100, \"h\": 50}", hd, false, {}, {0, 670, 100, 50}},
      {"{\"anchor\": \"bottom-center\", \"w\": 100, \"h\": 50}", hd, false, {}, {0, 670, 100, 50}},
      {"{\"anchor\": \"Center\", \"w\": 100, \"h\": 50}", hd, false, {}, {0, 0, 100, 50}},
      {"{\"anchor\": \"middle\", \"w\": 100, \"h\": 50}", hd, false, {}, {0, 0, 100, 50}},
      {"{\"anchor\": \"bottom-right\", \"w\": 10, \"h\": 10}", hd, true, {100, 100, 200, 200}, {290, 290, 10, 10}},
      {"{\"w\": -5, \"h\": 0.5}", hd, false, {}, {0, 0, -5, 0.5f}},
  };
  for (const Case& c : cases) {
    RectSpec spec = kxl::parse_rect(doc(c.spec));
    // A null parent means the whole window. For bottom-right with x 10 and w 100 that gives 1280 -
    // 100 - 10 = 1170.
    Rect r = kxl::resolve(spec, c.vp, c.has_parent ? &c.parent : nullptr);
    expect_rect(r, c.want.x, c.want.y, c.want.w, c.want.h, c.spec);
  }
}

TEST(SkinTextStyle, ReadsAnEntryOverItsBase) {
  const TextStyle def;
  kxl::Warnings w;
  // An empty "shadow" object is enough to switch the shadow on, with the default offset and a
  // black of 0.6 alpha.
  TextStyle s = kxl::parse_text(doc("{\"shadow\": {}}"), def, &w);
  EXPECT_TRUE(s.shadow);
  EXPECT_EQ(s.shadow_dx, 0);
  EXPECT_EQ(s.shadow_dy, 2);
  expect_color(s.shadow_color, 0, 0, 0, 0.6f, "shadow");
  // The base is s, which has a shadow, so this shows that a value other than an object switches an
  // inherited shadow off, even true.
  EXPECT_FALSE(kxl::parse_text(doc("{\"shadow\": true}"), s, &w).shadow);
  TextStyle sh = kxl::parse_text(doc("{\"shadow\": {\"dx\": 1, \"dy\": 3, \"color\": \"#ff0000\"}}"), def, &w);
  EXPECT_EQ(sh.shadow_dx, 1);
  EXPECT_EQ(sh.shadow_dy, 3);
  expect_color(sh.shadow_color, 1, 0, 0, 1, "shadow colour");

  TextStyle ol = kxl::parse_text(doc("{\"outline\": {\"color\": \"#000\"}}"), def, &w);
  EXPECT_EQ(ol.outline_px, 1);
  expect_color(ol.outline_color, 0, 0, 0, 1, "outline");
  EXPECT_EQ(kxl::parse_text(doc("{\"outline\": false}"), def, &w).outline_px, 1);
  // An explicit px of 0 removes the outline inherited from ol. The case above shows that
  // "outline": false does not: it gives a width of 1.
  EXPECT_EQ(kxl::parse_text(doc("{\"outline\": {\"px\": 0}}"), ol, &w).outline_px, 0);

  TextStyle base = def;
  base.ttf = "fonts/a.ttf";
  base.bitmap = "fonts/a.fnt";
  base.size = 20;
  // The two file names are cleared by a value that is not a string, so null is a way to drop an
  // inherited font. The size behaves differently: text instead of a number keeps the base's 20.
  TextStyle cleared = kxl::parse_text(doc("{\"ttf\": null, \"bitmap\": 5, \"size\": \"30\"}"), base, &w);
  EXPECT_EQ(cleared.ttf, "");
  EXPECT_EQ(cleared.bitmap, "");
  EXPECT_EQ(cleared.size, 20);
  TextStyle flags = kxl::parse_text(doc("{\"uppercase\": true, \"italic\": 1, \"size\": 14}"), base, &w);
  EXPECT_TRUE(flags.uppercase);
  // The number 1 does not count as true.
  EXPECT_FALSE(flags.italic);
  EXPECT_EQ(flags.size, 14);
  // The key is absent here, and that keeps the inherited name, unlike the null above.
  EXPECT_EQ(flags.ttf, "fonts/a.ttf");
  // The list has been shared by all calls so far, so none of the wrong kinds above left a warning.
  EXPECT_TRUE(w.empty());

  kxl::parse_text(doc("{\"color\": \"#x\", \"shadow\": {\"color\": \"y\"}, \"outline\": {\"color\": \"z\"}}"), def, &w);
  EXPECT_EQ(w, (kxl::Warnings{"bad colour in font colour", "bad colour in shadow", "bad colour in outline"}));
}

TEST(SkinTextStyle, FontsSectionPicksEachBase) {
  // Starts from an empty map on each call, so each text is read as if it were the first skin of a
  // chain.
  auto read = [](const std::string& fonts_json) {
    kxl::SkinMap<TextStyle> styles;
    kxl::Warnings w;
    kxl::read_text_styles(doc(fonts_json), &styles, &w);
    EXPECT_TRUE(w.empty());
    return styles;
  };
  auto only_title = read("{\"title\": {\"size\": 32}}");
  // No "body" is added on its own account; without one, a style starts from the built-in defaults.
  ASSERT_EQ(only_title.size(), 1u);
  EXPECT_EQ(only_title["title"].size, 32);
  expect_color(only_title["title"].color, 1, 1, 1, 1, "title");
  EXPECT_FALSE(only_title["title"].shadow);
  EXPECT_EQ(only_title["title"].outline_px, 0);

  // "hint" has no font file of its own and takes the one from "body", which was read before it.
  auto hint = read("{\"body\": {\"ttf\": \"b.ttf\", \"size\": 20}, \"hint\": {\"size\": 14}}");
  EXPECT_EQ(hint["hint"].ttf, "b.ttf");
  EXPECT_EQ(hint["hint"].size, 14);

  // A name with "@" starts from the style before the "@", here "title", and so gets 40 and not the
  // 20 of "body".
  auto variant = read(
      "{\"body\": {\"size\": 20}, \"title\": {\"size\": 40},"
      " \"title@Home\": {\"color\": \"#ffff00\"}}");
  EXPECT_EQ(variant["title@Home"].size, 40);
  expect_color(variant["title@Home"].color, 1, 1, 0, 1, "variant");

  // The order in the file matters. "title" has not been read when "title@Home" is, so the base is
  // "body" with 20; the later 40 does not reach back.
  auto early = read("{\"body\": {\"size\": 20}, \"title@Home\": {\"color\": \"#ffff00\"}, \"title\": {\"size\": 40}}");
  EXPECT_EQ(early["title@Home"].size, 20);
  auto no_body = read("{\"title@Home\": {\"color\": \"#ffff00\"}, \"title\": {\"size\": 40}}");
  // With neither "title" nor "body" read yet, the default size of 18 is left.
  EXPECT_EQ(no_body["title@Home"].size, 18);

  // Re-reading an entry (a child skin) refines it rather than replacing it.
  kxl::SkinMap<TextStyle> chain;
  kxl::read_text_styles(doc("{\"body\": {\"ttf\": \"p.ttf\", \"size\": 20, \"uppercase\": true}}"), &chain, nullptr);
  // The same map goes in again, so "body" starts from its own earlier entry: the size changes to
  // 24 while the font file and the uppercase flag remain.
  kxl::read_text_styles(doc("{\"body\": {\"size\": 24}}"), &chain, nullptr);
  EXPECT_EQ(chain["body"].ttf, "p.ttf");
  EXPECT_EQ(chain["body"].size, 24);
  EXPECT_TRUE(chain["body"].uppercase);
  kxl::read_text_styles(doc("[1]"), &chain, nullptr);  // not an object: nothing
  EXPECT_EQ(chain.size(), 1u);
}

}  // namespace
