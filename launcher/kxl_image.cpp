/*
 * Turns TIM data into RGBA buffers, edits such buffers, and measures an atlas to write a font
 * description with its page image. tim_length holds the header checks; decode_tim calls it first
 * and then reads fields and pixels by the same layout, so a change to one must be matched in the
 * other. The other operations work on Rgba values alone and rely on pixels holding width * height
 * * 4 bytes. No state is kept between calls.
 */
#include "launcher/kxl_image.h"

#include <algorithm>
#include <cstring>

#include "launcher/kxl_paths.h"
#include "launcher/kxl_png.h"

namespace kxl {
namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Bytes are little-endian. The top byte is widened to unsigned first, since shifting a value of
// 128 or more by 24 would not fit an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

constexpr uint32_t kFlagClut = 8;

void put_colour(uint8_t* px, uint16_t c) {
  px[0] = uint8_t((c & 31) * 8);
  px[1] = uint8_t(((c >> 5) & 31) * 8);
  px[2] = uint8_t(((c >> 10) & 31) * 8);
  // Only the all-zero word is transparent. 0x8000 has no colour bits either but is not zero, so it
  // becomes opaque black; 0x7FFF becomes 248, 248, 248.
  px[3] = c == 0 ? 0 : 255;
}

// Width in pixels for a mode and a width in 16-bit words.
int pixel_width(uint32_t mode, uint32_t words) { return int(words) * (mode == 0 ? 4 : mode == 1 ? 2 : 1); }

}  // namespace

uint64_t tim_length(const uint8_t* d, size_t size, size_t* need) {
  *need = 20;
  if (size < 8) return 0;
  if (le32(d) != 16) return 0;
  const uint32_t flags = le32(d + 4);
  if (flags & ~uint32_t(0xB) || (flags & 3) == 3) return 0;
  uint64_t image_at = 8;
  if (flags & kFlagClut) {
    if (size < 20) return 0;
    const uint64_t clut = le32(d + 8);
    // A 16 by 1 table must state 12 + 2 * 16 = 44 bytes, which puts the image block at 52 and
    // *need at 64.
    if (clut != 12 + 2ull * le16(d + 16) * le16(d + 18)) return 0;
    image_at = 8 + clut;
  }
  *need = size_t(image_at + 12);
  // *need is already updated here, so a caller with a short head can fetch that many bytes and
  // call again. A 0 with *need no larger than size is a refusal.
  if (size < image_at + 12) return 0;
  const uint8_t* img = d + image_at;
  const uint64_t w = le16(img + 8), h = le16(img + 10);
  if (w == 0 || h == 0 || le32(img) != 12 + 2 * w * h) return 0;
  if (pixel_width(flags & 3, uint32_t(w)) > kImageSideMax || int(h) > kImageSideMax) return 0;
  return image_at + le32(img);
}

bool decode_tim(const std::vector<uint8_t>& data, uint64_t offset, Rgba* out) {
  if (offset > data.size()) return false;
  const uint8_t* d = data.data() + offset;
  const size_t size = data.size() - size_t(offset);
  size_t need = 0;
  const uint64_t total = tim_length(d, size, &need);
  // tim_length can accept a header without having the pixel data, so the whole length is compared
  // here; the reads below depend on it.
  if (total == 0 || total > size) return false;

  const uint32_t flags = le32(d + 4), mode = flags & 3;
  std::vector<uint16_t> clut;
  uint64_t image_at = 8;
  if (flags & kFlagClut) {
    const size_t n = size_t(le16(d + 16)) * le16(d + 18);
    clut.resize(n);
    for (size_t i = 0; i < n; ++i) clut[i] = le16(d + 20 + 2 * i);
    image_at = 8 + le32(d + 8);
  }
  const uint8_t* img = d + image_at;
  const uint32_t words = le16(img + 8), h = le16(img + 10);
  const uint8_t* src = img + 12;

  Rgba pic;
  pic.width = pixel_width(mode, words);
  pic.height = int(h);
  pic.pixels.assign(size_t(pic.width) * pic.height * 4, 0);
  const size_t stride = size_t(words) * 2;
  auto indexed = [&](uint8_t* px, uint32_t index) {
    // An index past the table leaves the pixel at its initial transparent zero, as does each index
    // when there is no table.
    if (index < clut.size()) put_colour(px, clut[index]);
  };
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = src + y * stride;
    uint8_t* px = pic.pixels.data() + size_t(y) * pic.width * 4;
    for (int x = 0; x < pic.width; ++x, px += 4) {
      // In 4-bit mode the low half of a byte is the left pixel: 0x21 gives index 1, then 2.
      if (mode == 2) put_colour(px, le16(row + 2 * x));
      else if (mode == 1) indexed(px, row[x]);
      else indexed(px, x & 1 ? row[x / 2] >> 4 : row[x / 2] & 15);
    }
  }
  *out = std::move(pic);
  return true;
}

void tint(Rgba* img, uint8_t r, uint8_t g, uint8_t b) {
  for (size_t i = 0; i + 3 < img->pixels.size(); i += 4) {
    if (img->pixels[i + 3] == 0) continue;
    img->pixels[i] = r;
    img->pixels[i + 1] = g;
    img->pixels[i + 2] = b;
  }
}

Rgba scale_nearest(const Rgba& src, int k) {
  Rgba out;
  if (k < 1 || src.width < 1 || src.height < 1) return out;
  // The products are taken in 64 bits so that a large k cannot overflow before the limit is
  // tested.
  if (int64_t(src.width) * k > kImageSideMax || int64_t(src.height) * k > kImageSideMax) return out;
  out.width = src.width * k;
  out.height = src.height * k;
  out.pixels.resize(size_t(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      std::memcpy(&out.pixels[(size_t(y) * out.width + x) * 4], &src.pixels[(size_t(y / k) * src.width + x / k) * 4], 4);
  return out;
}

Rgba crop(const Rgba& src, int x, int y, int w, int h) {
  Rgba out;
  x = std::max(x, 0);
  y = std::max(y, 0);
  const int hh = int(std::min<int64_t>(h, int64_t(src.height) - y));
  // With a source 100 wide, x = 90 and w = 20 give 10 columns; a start past the edge gives zero or
  // less and an empty result.
  const int ww = int(std::min<int64_t>(w, int64_t(src.width) - x));
  if (hh <= 0 || ww <= 0) return out;
  out.width = ww;
  out.height = hh;
  out.pixels.resize(size_t(ww) * hh * 4);
  for (int r = 0; r < hh; ++r)
    std::memcpy(&out.pixels[size_t(r) * ww * 4], &src.pixels[(size_t(y + r) * src.width + x) * 4], size_t(ww) * 4);
  return out;
}

bool write_bitmap_font(const Rgba& atlas, const std::vector<GlyphRow>& rows, const std::string& dir,
                       const std::string& name, int size, std::string* err) {
  struct Glyph {
    unsigned code;
    int x, y, w, h;
  };
  std::vector<Glyph> glyphs;
  for (const GlyphRow& row : rows) {
    // Only alpha counts, so a glyph with a blank column inside is cut in two and shifts the
    // characters after it in the band.
    auto inked = [&](int col) {
      for (int y = std::max(row.y0, 0); y < row.y1 && y < atlas.height; ++y)
        if (atlas.pixels[(size_t(y) * atlas.width + col) * 4 + 3] != 0) return true;
      return false;
    };
    int col = 0;
    for (size_t c = 0; c < row.chars.size(); ++c) {
      while (col < atlas.width && !inked(col)) ++col;
      // Characters left over once the ink runs out get no glyph.
      if (col >= atlas.width) break;
      int end = col;
      while (end < atlas.width && inked(end)) ++end;
      // end is one past the last inked column: ink in columns 5 to 8 gives x 5, width 4 and an
      // advance of 5. A space uses up its run of ink without storing it.
      if (row.chars[c] != ' ') glyphs.push_back({static_cast<unsigned char>(row.chars[c]), col, row.y0, end - col, row.y1 - row.y0});
      if (end >= atlas.width) break;
      col = end;
    }
  }
  if (glyphs.size() < 10) {
    if (err) *err = "font atlas did not segment";
    return false;
  }
  // The first band's height serves as the line height for the whole font.
  const int line = rows.empty() ? size : rows[0].y1 - rows[0].y0;
  std::string fnt = "info face=\"" + name + "\" size=" + std::to_string(size) + "\n";
  fnt += "common lineHeight=" + std::to_string(line) + " base=" + std::to_string(line - 2) +
         " scaleW=" + std::to_string(atlas.width) + " scaleH=" + std::to_string(atlas.height) + " pages=1\n";
  fnt += "page id=0 file=\"" + name + ".png\"\n";
  for (const Glyph& g : glyphs)
    fnt += "char id=" + std::to_string(g.code) + " x=" + std::to_string(g.x) + " y=" + std::to_string(g.y) +
           " width=" + std::to_string(g.w) + " height=" + std::to_string(g.h) +
           " xoffset=0 yoffset=0 xadvance=" + std::to_string(g.w + 1) + "\n";
  fnt += "char id=32 x=0 y=0 width=0 height=0 xoffset=0 yoffset=0 xadvance=" +
         std::to_string(size < 12 ? 3 : size / 3) + "\n";
  // The page is written only after the description succeeds, so a failed PNG leaves the new .fnt
  // in place.
  return write_text_file(join_path(dir, name + ".fnt"), fnt, err) &&
         write_png_rgba(join_path(dir, name + ".png"), atlas.width, atlas.height, atlas.pixels.data(), err);
}

}  // namespace kxl
