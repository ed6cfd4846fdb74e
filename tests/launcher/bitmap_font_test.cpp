// The bitmap font reader: what each line kind stores, which numbers must
// read (and read the same under any locale, finite only), the key search on
// the spaced line, and the bounds on a descriptor from anywhere.
#include "launcher/kxl_bitmap_font.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "tests/scratch_dir.h"

namespace {

struct Parsed {
  bool ok = false;
  kxl::BitmapFont font;
  std::string page;
};

// Font and page are returned even when the parse fails, so a caller has to look at ok before
// relying on them.
Parsed parse(const std::string& text) {
  Parsed p;
  p.ok = kxl::parse_fnt_text(text, &p.font, &p.page);
  return p;
}

// A descriptor without any glyph is refused, so most texts below end with this line. Without it a
// good info, common or page line could not be told from a bad one.
const char* const kGlyphA = "char id=65 x=10 y=0 width=8 height=12 xoffset=0 yoffset=2 xadvance=9 page=0 chnl=15\n";

TEST(BitmapFont, CharLineGivesItsGlyph) {
  const Parsed p = parse(kGlyphA);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.font.glyphs.count(65), 1u);
  const kxl::BitmapFont::Glyph& g = p.font.glyphs.at(65);
  EXPECT_EQ(g.x, 10);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.width, 8);
  EXPECT_EQ(g.height, 12);
  EXPECT_EQ(g.xoffset, 0);
  EXPECT_EQ(g.yoffset, 2);
  EXPECT_EQ(g.xadvance, 9);
  EXPECT_EQ(p.font.size, 16);  // no info line: the default stays
  EXPECT_EQ(p.font.line_height, 16);
}

TEST(BitmapFont, LinesAndValues) {
  const struct {
    const char* name;
    // Keys are searched for with the space before them, and quotes do not hide a match: in
    // face="Odd size=9" size=24 the first hit is inside the face name, so the size is 9.
    std::string text;
    bool ok;
    // Compared only in rows where ok is true; in refused rows these values are fillers. 16 is what
    // a font keeps when no line sets the field. An info line without a size gives 0, not 16, and a
    // negative size loses its sign, so -32 reads as 32.
    float size, line_height;
    const char* page;
  } cases[] = {
      {"face holding the key", "info face=\"Odd size=9\" size=24\n" + std::string(kGlyphA), true, 9, 16, ""},
      {"negative size", "info face=\"F\" size=-32\n" + std::string(kGlyphA), true, 32, 16, ""},
      {"info without size", "info face=\"F\"\n" + std::string(kGlyphA), true, 0, 16, ""},
      {"common line", "common lineHeight=20 base=15 scaleW=64\n" + std::string(kGlyphA), true, 16, 20, ""},
      {"common without base", "common lineHeight=20\n" + std::string(kGlyphA), false, 16, 20, ""},
      {"char without xadvance", "char id=65 x=1 y=1 width=1 height=1 xoffset=0 yoffset=0\n", false, 16, 16, ""},
      {"quoted page keeps spaces", "page id=0 file=\"my page.png\"\n" + std::string(kGlyphA), true, 16, 16,
       "my page.png"},
      {"unquoted page ends at a space", "page id=0 file=page.png extra\n" + std::string(kGlyphA), true, 16, 16,
       "page.png"},
      {"a later page wins", "page id=0 file=a.png\npage id=1 file=b.png\n" + std::string(kGlyphA), true, 16, 16,
       "b.png"},
      {"CR LF line ends", "info size=24\r\ncommon lineHeight=30 base=1\r\n" +
                              std::string("char id=65 x=1 y=1 width=1 height=1 xoffset=0 yoffset=0 xadvance=2\r\n"),
       true, 24, 30, ""},
      {"only a count line", "chars count=1\n", false, 16, 16, ""},
      {"unknown lines and kerning", "kerning first=1 second=2 amount=-1\nwhatever\n" + std::string(kGlyphA), true, 16,
       16, ""},
      {"trailing letters read as the number", "info size=24px\n" + std::string(kGlyphA), true, 24, 16, ""},
      // Read without the locale (the test runs under a decimal-comma one):
      // "1.5" is 1.5 and "1,5" is 1; not a number and infinity do not read.
      {"point decimal", "common lineHeight=1.5 base=1\n" + std::string(kGlyphA), true, 16, 1.5f, ""},
      {"comma decimal", "common lineHeight=1,5 base=1\n" + std::string(kGlyphA), true, 16, 1, ""},
      {"nan", "common lineHeight=nan base=1\n" + std::string(kGlyphA), false, 16, 16, ""},
      {"inf", "info size=inf\n" + std::string(kGlyphA), false, 16, 16, ""},
      {"beyond float", "info size=1e40\n" + std::string(kGlyphA), false, 16, 16, ""},
      {"negative code", "char id=-1 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1\n", false, 16, 16, ""},
      {"code past 32 bits", "char id=4294967296 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1\n", false,
       16, 16, ""},
      {"empty value", "common lineHeight= base=1\n" + std::string(kGlyphA), false, 16, 16, ""},
      {"empty file", "", false, 16, 16, ""},
  };
  // Set before setlocale, because the C library looks at LOCPATH when it loads a locale.
  setenv("LOCPATH", KELVANE_TEST_LOCALE_DIR, 1);
  // Under this locale strtof would take "1,5" as 1.5 and stop "1.5" at 1, the reverse of what the
  // rows expect. The assert matters: under the plain C locale those rows would pass without
  // proving anything.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE locale under " KELVANE_TEST_LOCALE_DIR;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.font.size, c.size);
    EXPECT_EQ(p.font.line_height, c.line_height);
    EXPECT_EQ(p.page, c.page);
  }
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
}

TEST(BitmapFont, RepeatedCodesAndTheGlyphBound) {
  std::string text = kGlyphA;
  text += "char id=65 x=1 y=2 width=3 height=4 xoffset=5 yoffset=6 xadvance=7\n";
  Parsed p = parse(text);
  ASSERT_TRUE(p.ok);
  // Glyphs are keyed by code, so a repeated code replaces its entry instead of adding a second
  // one.
  EXPECT_EQ(p.font.glyphs.size(), 1u);
  EXPECT_EQ(p.font.glyphs.at(65).xadvance, 7);  // the second line's

  // Codes past the bound are skipped; a code already held still changes.
  text.clear();
  // Makes 100 more distinct codes than the bound allows. Lines are taken in file order, so codes 0
  // to kFntMaxGlyphs - 1 are kept and the last 100 dropped.
  for (size_t i = 0; i < kxl::kFntMaxGlyphs + 100; ++i)
    text += "char id=" + std::to_string(i) + " x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1\n";
  // Comes when the map is already full. Replacing code 0 does not make the map grow, so the bound
  // must not block it.
  text += "char id=0 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=42\n";
  p = parse(text);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.font.glyphs.size(), kxl::kFntMaxGlyphs);
  // Codes start at 0, so the code equal to the bound is the first one left out.
  EXPECT_EQ(p.font.glyphs.count(kxl::kFntMaxGlyphs), 0u);
  EXPECT_EQ(p.font.glyphs.at(0).xadvance, 42);
  EXPECT_EQ(p.font.glyphs.count(300), 1u);  // above 255: kept, never drawn
}

TEST(BitmapFont, Files) {
  ScratchDir dir;
  kxl::BitmapFont font;
  std::string page;
  EXPECT_FALSE(kxl::parse_fnt((dir.root() / "none.fnt").string(), &font, &page));
  EXPECT_FALSE(kxl::parse_fnt(dir.root().string(), &font, &page));  // a folder
  dir.write("ok.fnt", std::string("page id=0 file=\"ok.png\"\n") + kGlyphA);
  EXPECT_TRUE(kxl::parse_fnt((dir.root() / "ok.fnt").string(), &font, &page));
  EXPECT_EQ(page, "ok.png");
  // A descriptor past the size bound is refused before it is read.
  std::string big(kxl::kFntMaxBytes, '\n');
  // The newlines alone fill the limit exactly and this line goes past it. The glyph is a good one,
  // so size is the only reason left for the refusal.
  big += kGlyphA;
  dir.write("big.fnt", big);
  // A new font, because the one above already holds the glyph from ok.fnt and could not show that
  // the refused file added nothing.
  kxl::BitmapFont other;
  EXPECT_FALSE(kxl::parse_fnt((dir.root() / "big.fnt").string(), &other, &page));
  EXPECT_TRUE(other.glyphs.empty());
}

}  // namespace
