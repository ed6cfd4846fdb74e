// Files for skin tests, made by the tests themselves: WAV sounds of any
// format, small RGBA pictures, and a large picture that costs little to
// write (one bit a pixel, deflated row by row).
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/kxl_png.h"

namespace skin_test {

inline void put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(char(v >> (8 * i)));
}
inline void put16(std::string* s, uint16_t v) {
  s->push_back(char(v));
  s->push_back(char(v >> 8));
}

// A PCM WAV file: `frames` sample frames of `channels` channels, 8-bit
// (unsigned) or 16-bit (signed), sample(frame, channel) giving each value
// in the file's own range.
template <class Sample>
std::string wav(int rate, int channels, int bits, int frames, Sample sample) {
  std::string data;
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      const int v = sample(f, c);
      if (bits == 8)
        data.push_back(char(uint8_t(v)));
      else
        put16(&data, uint16_t(int16_t(v)));
    }
  std::string s = "RIFF";
  put32(&s, uint32_t(36 + data.size()));
  s += "WAVEfmt ";
  put32(&s, 16);
  put16(&s, 1);
  put16(&s, uint16_t(channels));
  put32(&s, uint32_t(rate));
  put32(&s, uint32_t(rate * channels * bits / 8));
  put16(&s, uint16_t(channels * bits / 8));
  put16(&s, uint16_t(bits));
  s += "data";
  put32(&s, uint32_t(data.size()));
  return s + data;
}

// A w x h picture of one colour (RGBA).
inline bool solid_png(const std::filesystem::path& path, int w, int h, const uint8_t rgba[4]) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = rgba[i % 4];
  return kxl::write_png_rgba(path.string(), w, h, px.data());
}

// A valid one-bit grey PNG of w x h black pixels, written a row at a time,
// so a 20000 x 20000 picture costs a few kilobytes and no memory to make.
inline bool large_png(const std::filesystem::path& path, uint32_t w, uint32_t h) {
  auto chunk = [](std::string* out, const char* type, const std::string& body) {
    std::string b;
    for (int i = 3; i >= 0; --i) b.push_back(char(uint32_t(body.size()) >> (8 * i)));
    const std::string typed = std::string(type, 4) + body;
    b += typed;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())));
    for (int i = 3; i >= 0; --i) b.push_back(char(crc >> (8 * i)));
    *out += b;
  };
  std::string ihdr;
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) ihdr.push_back(char(v >> (8 * i)));
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit(&z, 9) != Z_OK) return false;
  const std::vector<uint8_t> row(1 + (w + 7) / 8, 0);
  std::string idat;
  std::vector<uint8_t> buf(1 << 16);
  for (uint32_t y = 0; y <= h; ++y) {
    const bool last = y == h;
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : uInt(row.size());
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(&png, "IHDR", ihdr);
  chunk(&png, "IDAT", idat);
  chunk(&png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
  return true;
}

}  // namespace skin_test
