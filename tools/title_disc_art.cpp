// Writes the title disc's data file: a sparse KX.BIN holding our own title
// art where the launcher looks for it, as 15-bit TIM pictures: the logo
// (256 x 256, a slanted double chevron and a bar inside the part the
// launcher cuts out) at 0x2DCD28C, and the font atlas (256 x 60, three
// bands of block glyphs split by clear columns) at 0x2D59000. Everything
// else in the file reads as zero and takes no room on disk.
//
//   kelvane_title_disc_art <KX.BIN>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr long kLogoAt = 0x2DCD28C;
constexpr long kFontAt = 0x2D59000;

void put16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(uint8_t(x));
  v->push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>* v, uint32_t x) {
  put16(v, uint16_t(x));
  put16(v, uint16_t(x >> 16));
}

// A 15-bit TIM of w x h from a colour function (0 = clear).
template <class F>
std::vector<uint8_t> tim15(int w, int h, F colour) {
  std::vector<uint8_t> v;
  put32(&v, 16);
  put32(&v, 2);
  put32(&v, uint32_t(12 + 2 * w * h));
  put16(&v, 0);
  put16(&v, 0);
  put16(&v, uint16_t(w));
  put16(&v, uint16_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put16(&v, colour(x, y));
  return v;
}

uint16_t logo_pixel(int x, int y) {
  // The cut-out part: x 34..221, y 151..232.
  const int u = x - 34, v = y - 151;
  if (u < 0 || v < 0 || u >= 188 || v >= 82) return 0;
  const int slant = u + v / 2;
  const bool chevron1 = (slant % 60) < 14 && v > 6 && v < 70;
  const bool bar = v >= 72 && v < 78 && u > 8 && u < 180;
  return chevron1 || bar ? 0x7FFF : 0;
}

// Block glyphs: each cell 8 columns, a glyph 5 or 6 of them wide with a
// pattern from its position, a clear column at least between neighbours.
uint16_t font_pixel(int x, int y) {
  struct Band {
    int y0, y1, cells;
  };
  const Band bands[] = {{2, 18, 32}, {22, 38, 32}, {42, 59, 26}};
  for (const Band& b : bands) {
    if (y < b.y0 || y >= b.y1) continue;
    const int cell = x / 8, col = x % 8;
    if (cell >= b.cells) return 0;
    const int width = 5 + (cell & 1);
    if (col >= width) return 0;
    const int row = y - b.y0;
    const bool edge = row == 0 || row == b.y1 - b.y0 - 1 || col == 0;
    const bool inside = ((row + cell) % 3) == 0 && col < width - 1;
    return edge || inside ? 0x7FFF : 0;
  }
  return 0;
}

bool write_at(std::FILE* f, long at, const std::vector<uint8_t>& bytes) {
  return std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvane_title_disc_art <KX.BIN>\n");
    return 2;
  }
  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    std::perror(tmp.c_str());
    return 1;
  }
  const bool ok = write_at(f, kFontAt, tim15(256, 60, font_pixel)) && write_at(f, kLogoAt, tim15(256, 256, logo_pixel));
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "kelvane_title_disc_art: cannot write %s\n", argv[1]);
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
