// Hand-made test discs for the title art: TIM pictures, a small ISO9660
// image writer, and a disc whose KX.BIN holds the two pictures where the
// title looks (the image sparse where the data file is large).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace title_disc_fixture {

namespace fs = std::filesystem;

inline void put16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(uint8_t(x));
  v->push_back(uint8_t(x >> 8));
}
inline void put32(std::vector<uint8_t>* v, uint32_t x) {
  put16(v, uint16_t(x));
  put16(v, uint16_t(x >> 16));
}

// A TIM: flags, an optional colour table, `words` x `h` of pixel data.
inline std::vector<uint8_t> tim(uint32_t flags, const std::vector<uint16_t>& clut, uint16_t words, uint16_t h,
                                const std::vector<uint16_t>& data, int length_fix = 0) {
  std::vector<uint8_t> v;
  put32(&v, 16);
  put32(&v, flags);
  if (flags & 8) {
    put32(&v, uint32_t(12 + 2 * clut.size()));
    put16(&v, 0);
    put16(&v, 0);
    put16(&v, uint16_t(clut.size()));
    put16(&v, 1);
    for (uint16_t c : clut) put16(&v, c);
  }
  put32(&v, uint32_t(12 + 2 * words * h + length_fix));
  put16(&v, 0);
  put16(&v, 0);
  put16(&v, words);
  put16(&v, h);
  for (size_t i = 0; i < size_t(words) * h; ++i) put16(&v, i < data.size() ? data[i] : 0);
  return v;
}


// A hand-made ISO9660 image: the volume descriptor at 16, the root at 18,
// a directory DIR at 19, file extents from 20 on (or where asked).
struct IsoFile {
  std::string id;  // as recorded, version suffix and all
  uint32_t sector;
  uint32_t length;
  bool dir = false;
};

inline void record(std::vector<uint8_t>* s, size_t* o, const IsoFile& f, int len_override = 0) {
  const size_t len = len_override ? size_t(len_override) : ((33 + f.id.size() + 1) & ~size_t(1));
  uint8_t* r = s->data() + *o;
  r[0] = uint8_t(len);
  for (int i = 0; i < 4; ++i) r[2 + i] = uint8_t(f.sector >> (8 * i)), r[10 + i] = uint8_t(f.length >> (8 * i));
  r[25] = f.dir ? 2 : 0;
  r[32] = uint8_t(f.id.size());
  std::memcpy(r + 33, f.id.data(), std::min<size_t>(f.id.size(), s->size() - *o - 33));
  *o += len;
}

struct Iso {
  std::vector<std::vector<uint8_t>> sectors = std::vector<std::vector<uint8_t>>(24, std::vector<uint8_t>(2048));
  std::vector<IsoFile> root, sub;

  Iso() {
    sectors[16][0] = 1;
    std::memcpy(&sectors[16][1], "CD001", 5);
  }
  void add(const IsoFile& f, const std::vector<uint8_t>& bytes = {}, bool in_sub = false) {
    (in_sub ? sub : root).push_back(f);
    if (f.sector + (bytes.size() + 2047) / 2048 > sectors.size())
      sectors.resize(f.sector + (bytes.size() + 2047) / 2048, std::vector<uint8_t>(2048));
    for (size_t i = 0; i < bytes.size(); ++i) sectors[f.sector + i / 2048][i % 2048] = bytes[i];
  }
  void layout() {
    size_t o = 0;
    IsoFile self{std::string(1, '\0'), 18, 2048, true};
    record(&sectors[16], &(o = 156), self);
    o = 0;
    record(&sectors[18], &o, self);
    for (const IsoFile& f : root) record(&sectors[18], &o, f);
    o = 0;
    for (const IsoFile& f : sub) record(&sectors[19], &o, f);
  }
  // Writes the image in a layout; the file may be extended sparsely.
  void write(const fs::path& path, int sector_size, int data_offset, uint64_t sparse_size = 0) {
    layout();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& s : sectors) {
      std::vector<uint8_t> raw(sector_size, 0);
      std::memcpy(raw.data() + data_offset, s.data(), 2048);
      out.write(reinterpret_cast<const char*>(raw.data()), sector_size);
    }
    out.close();
    if (sparse_size > fs::file_size(path)) fs::resize_file(path, sparse_size);
  }
};

// A disc whose KX.BIN holds the two TIMs where the title looks, the file
// itself sparse.
constexpr uint32_t kLogoAt = 0x2DCD28C, kFontAt = 0x2D59000;

inline std::vector<uint8_t> tim15(int w, int h, uint16_t (*f)(int, int)) {
  std::vector<uint16_t> data;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) data.push_back(f(x, y));
  return tim(2, {}, uint16_t(w), uint16_t(h), data);
}

inline uint16_t logo_px(int x, int y) { return x >= 40 && x < 60 && y >= 160 && y < 170 ? 0x7FFF : 0; }
inline uint16_t font_px(int x, int y) {
  const bool band = (y >= 2 && y < 18) || (y >= 22 && y < 38) || (y >= 42 && y < 59);
  return band && x % 8 < 5 ? 0x001F : 0;
}

// `logo` is the bytes at the logo's place; KX.BIN runs `tail` bytes past them.
inline void title_disc(const fs::path& path, const std::vector<uint8_t>& logo, uint32_t tail = 0) {
  Iso iso;
  const uint32_t start = 24;
  const std::vector<uint8_t> font = tim15(256, 60, font_px);
  const uint32_t length = kLogoAt + uint32_t(logo.size()) + tail;
  iso.add({"KX.BIN;1", start, length});
  iso.write(path, 2048, 0, (uint64_t(start) * 2048 + length + 2047) / 2048 * 2048);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(uint64_t(start) * 2048 + kFontAt);
  f.write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
  f.seekp(uint64_t(start) * 2048 + kLogoAt);
  f.write(reinterpret_cast<const char*>(logo.data()), std::streamsize(logo.size()));
}

inline void title_disc(const fs::path& path, int logo_h) { title_disc(path, tim15(256, logo_h, logo_px)); }

}  // namespace title_disc_fixture
