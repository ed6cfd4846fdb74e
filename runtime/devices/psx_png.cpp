// PNG encoding with stored deflate blocks (see psx_png.h). The filtered
// image (one 0 byte before every row) is never built on its own: the
// stored blocks copy it straight from the caller's rows, 65,535 bytes at a
// time, and the Adler-32 runs over the bytes as they land.
#include "runtime/devices/psx_png.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/plat_file.h"
#include "runtime/devices/psx_hash.h"

namespace {

constexpr uint32_t kStoredBlockMax = 65535;
constexpr uint32_t kAdlerMod = 65521;
// The most bytes the Adler sums take before b could overflow 32 bits.
constexpr size_t kAdlerRun = 5552;

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

void fail(char* err, size_t err_len, const char* why) {
  if (err && err_len) std::snprintf(err, err_len, "%s", why);
}

uint64_t filtered_bytes(uint32_t width, uint32_t height, int channels) {
  return uint64_t(height) * (uint64_t(width) * uint64_t(channels) + 1);
}

uint64_t idat_bytes(uint64_t filtered) {
  const uint64_t blocks = (filtered + kStoredBlockMax - 1) / kStoredBlockMax;
  return 2 + filtered + 5 * blocks + 4;
}

// The reason an image is refused, or null.
const char* refusal(uint32_t width, uint32_t height, int channels) {
  if (width == 0 || height == 0) return "empty image";
  if (width > kPngMaxChunkBytes || height > kPngMaxChunkBytes) return "image too large for PNG";
  if (channels != 3 && channels != 4) return "only RGB and RGBA images are written";
  if (idat_bytes(filtered_bytes(width, height, channels)) > kPngMaxChunkBytes)
    return "image too large for one PNG data chunk";
  return nullptr;
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

struct Adler {
  uint32_t a = 1, b = 0;
  void add(const uint8_t* p, size_t n) {
    while (n) {
      size_t run = n < kAdlerRun ? n : kAdlerRun;
      n -= run;
      while (run--) {
        a += *p++;
        b += a;
      }
      a %= kAdlerMod;
      b %= kAdlerMod;
    }
  }
};

// Walks the filtered image: a 0 byte, then the row's pixels, row after row.
struct FilteredRows {
  const uint8_t* pixels;
  size_t row_bytes;
  uint32_t height;
  uint32_t row = 0;
  size_t col = 0;  // 0: the filter byte is next

  // Copies the next n bytes to out.
  void copy(uint8_t* out, size_t n) {
    while (n) {
      if (col == 0) {
        *out++ = 0;
        --n;
        col = 1;
        continue;
      }
      size_t take = row_bytes + 1 - col;
      if (take > n) take = n;
      std::memcpy(out, pixels + size_t(row) * row_bytes + (col - 1), take);
      out += take;
      n -= take;
      col += take;
      if (col == row_bytes + 1) {
        col = 0;
        ++row;
      }
    }
  }
};

}  // namespace

uint8_t* png_chunk(uint8_t* at, const char type[4], const uint8_t* data, uint32_t length) {
  // The data may already sit in place (the image data is built there).
  if (length && data && data != at + 8) std::memmove(at + 8, data, length);
  put32(at, length);
  std::memcpy(at + 4, type, 4);
  const uint32_t crc = ~crc32_update(0xFFFFFFFFu, at + 4, size_t(length) + 4);
  put32(at + 8 + length, crc);
  return at + 12 + length;
}

uint64_t png_file_size(uint32_t width, uint32_t height, int channels) {
  if (refusal(width, height, channels)) return 0;
  // signature, IHDR (12 + 13), IDAT framing, IEND
  return 8 + 25 + 12 + idat_bytes(filtered_bytes(width, height, channels)) + 12;
}

int png_encode_channels(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                        std::vector<uint8_t>* out, char* err, size_t err_len) {
  if (!out) return fail(err, err_len, "no output buffer"), 0;
  out->clear();
  if (const char* why = refusal(width, height, channels)) return fail(err, err_len, why), 0;
  if (!pixels) return fail(err, err_len, "no pixels"), 0;
  const uint64_t filtered = filtered_bytes(width, height, channels);
  const uint64_t idat = idat_bytes(filtered);
  try {
    out->resize(size_t(png_file_size(width, height, channels)));
  } catch (const std::bad_alloc&) {
    out->clear();
    out->shrink_to_fit();
    return fail(err, err_len, "out of memory"), 0;
  }

  uint8_t* p = out->data();
  std::memcpy(p, kSignature, sizeof kSignature);
  p += sizeof kSignature;

  uint8_t ihdr[13];
  put32(ihdr, width);
  put32(ihdr + 4, height);
  ihdr[8] = 8;                                // bit depth
  ihdr[9] = channels == 4 ? 6 : 2;            // truecolour with alpha, or without
  ihdr[10] = ihdr[11] = ihdr[12] = 0;         // deflate, adaptive filters, no interlace
  p = png_chunk(p, "IHDR", ihdr, 13);

  uint8_t* z = p + 8;
  *z++ = 0x78;  // deflate, 32 KiB window
  *z++ = 0x01;  // fastest level, no dictionary; 0x7801 is a multiple of 31
  FilteredRows rows{pixels, size_t(width) * size_t(channels), height};
  Adler adler;
  for (uint64_t left = filtered; left;) {
    const uint32_t len = left > kStoredBlockMax ? kStoredBlockMax : uint32_t(left);
    left -= len;
    z[0] = left ? 0x00 : 0x01;  // final bit on the last block; type 00 = stored
    z[1] = uint8_t(len);
    z[2] = uint8_t(len >> 8);
    z[3] = uint8_t(~len);
    z[4] = uint8_t(~len >> 8);
    rows.copy(z + 5, len);
    adler.add(z + 5, len);
    z += 5 + len;
  }
  put32(z, (adler.b << 16) | adler.a);
  p = png_chunk(p, "IDAT", p + 8, uint32_t(idat));

  png_chunk(p, "IEND", nullptr, 0);
  return 1;
}

int png_write_channels(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                       char* err, size_t err_len) {
  const char* shown = path ? path : "(no path)";
  if (!path || !*path) {
    if (err && err_len) std::snprintf(err, err_len, "cannot write %s: no file name", shown);
    return 0;
  }
  std::vector<uint8_t> png;
  char why[160];
  if (!png_encode_channels(pixels, width, height, channels, &png, why, sizeof why)) {
    if (err && err_len) std::snprintf(err, err_len, "cannot write %s: %s", shown, why);
    return 0;
  }
  return plat_file_replace_atomic(path, png.data(), png.size(), err, err_len) == 0 ? 1 : 0;
}
