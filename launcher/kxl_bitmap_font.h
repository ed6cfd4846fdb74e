// Bitmap fonts in the text form of the BMFont descriptor: lines of a tag and
// key=value pairs ("info", "common", "page", "char"), with one page image
// holding every glyph. Skins ship them, and the title-art extraction writes
// them from the game's own font pictures. Lengths are font pixels: pixels of
// the page image.
//
// The reader is strict about the numbers it needs (a file whose needed
// number does not read is refused whole) and lenient about everything else
// (unknown tags and keys are skipped). Numbers read the same under every
// locale, and only finite ones count.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kxl {

struct BitmapFont {
  struct Glyph {
    float x = 0, y = 0;            // top-left corner in the page image
    float width = 0, height = 0;   // size in the page image
    float xoffset = 0, yoffset = 0;  // the glyph's top-left relative to the pen
    float xadvance = 0;            // how far the pen moves
  };

  uint32_t tex = 0;  // GL texture of the page image, set by the skin
  float tex_w = 1, tex_h = 1;  // page size in pixels (1 when unknown): the UV divisors
  float line_height = 16;
  float base = 12;   // kept, not used in drawing
  float size = 16;   // nominal size; 0 makes drawing scale by line_height
  std::map<uint32_t, Glyph> glyphs;
};

// Descriptors above this are refused before they are read.
constexpr size_t kFntMaxBytes = size_t(4) << 20;
// Codes past this many distinct glyphs are skipped (drawing uses bytes only).
constexpr size_t kFntMaxGlyphs = 65536;

// Reads the descriptor at `path` into *font (which holds the defaults
// above) and the page file name, as written, into *page. True when the file
// opened, every number it needed read, and it gave at least one glyph.
bool parse_fnt(const std::string& path, BitmapFont* font, std::string* page);
// The same over the descriptor's text.
bool parse_fnt_text(std::string_view text, BitmapFont* font, std::string* page);

}  // namespace kxl
