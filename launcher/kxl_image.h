// Pictures taken from the player's disc and made into skin assets: the
// console's TIM texture format decoded to 8-bit RGBA, three image
// operations, and a writer that cuts a font atlas into glyphs and writes
// it as a bitmap-font description beside its PNG page.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kxl {

struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, rows top to bottom
};

// The largest picture decode_tim makes or scale_nearest returns, a side at
// a time: far beyond any texture the console can hold.
constexpr int kImageSideMax = 8192;

// Decodes the TIM at `offset` (4-bit, 8-bit indexed or 15-bit direct).
// False, *out untouched, for short data, a wrong magic, unknown flag bits,
// 24-bit pictures, block lengths that do not match their sizes, or an
// empty picture.
bool decode_tim(const std::vector<uint8_t>& data, uint64_t offset, Rgba* out);
// The byte length of the TIM whose first 20 bytes (or, with a colour table,
// the first 8 + table + 12) are `head`: 0 while `head` is too short to
// tell, and for anything decode_tim would refuse. *need is how many
// leading bytes the answer needs.
uint64_t tim_length(const uint8_t* head, size_t size, size_t* need);

// Every visible pixel (alpha not 0) becomes r, g, b; alpha is kept.
void tint(Rgba* img, uint8_t r, uint8_t g, uint8_t b);
// Enlarged `k` times each way by nearest neighbour; empty for k < 1 or a
// result past kImageSideMax.
Rgba scale_nearest(const Rgba& src, int k);
// The part of the rectangle inside the image (empty when none is).
Rgba crop(const Rgba& src, int x, int y, int w, int h);

struct GlyphRow {
  int y0 = 0;  // first row of the band
  int y1 = 0;  // one past its last row
  std::string chars;  // the band's glyphs from left to right; a space skips one
};

// Cuts each band into glyphs at fully transparent columns and writes
// <name>.fnt and <name>.png into `dir`, each by atomic replace. Fewer than
// 10 glyphs: "font atlas did not segment", nothing written.
bool write_bitmap_font(const Rgba& atlas, const std::vector<GlyphRow>& rows, const std::string& dir,
                       const std::string& name, int size, std::string* err);

}  // namespace kxl
