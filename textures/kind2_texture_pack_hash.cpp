// The hashes kind-2 names carry: XXH3-64 with seed 0 and the default secret
// over 16-bit VRAM words written low byte first. Rectangles stream one row
// at a time, which gives the same value as hashing the rows joined. VRAM is
// 1024 words by 512 rows. Pure functions, any thread.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <bit>

#include "textures/kind2_texture_pack_internal.h"

namespace {

constexpr size_t kVramWidth = 1024, kVramHeight = 512, kVramWords = kVramWidth * kVramHeight;

class WordStream {
 public:
  WordStream() {
    XXH3_INITSTATE(&state_);
    XXH3_64bits_reset(&state_);
  }
  void add(const uint16_t* words, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
      if (count) XXH3_64bits_update(&state_, words, count * sizeof(uint16_t));
    } else {
      uint8_t bytes[2048];
      while (count) {
        size_t n = count < sizeof bytes / 2 ? count : sizeof bytes / 2;
        for (size_t i = 0; i < n; ++i) {
          bytes[2 * i] = uint8_t(words[i]);
          bytes[2 * i + 1] = uint8_t(words[i] >> 8);
        }
        XXH3_64bits_update(&state_, bytes, n * 2);
        words += n;
        count -= n;
      }
    }
  }
  uint64_t digest() { return XXH3_64bits_digest(&state_); }

 private:
  XXH3_state_t state_;
};

}  // namespace

uint64_t kind2_hash_rows(const uint16_t* words, size_t stride, uint32_t x, uint32_t y, uint32_t width,
                         uint32_t height) {
  WordStream s;
  for (uint32_t row = 0; row < height; ++row) s.add(words + size_t(y + row) * stride + x, width);
  return s.digest();
}

uint64_t kind2_hash_words_le(const uint16_t* words, size_t count) {
  if (count > kVramWords || (!words && count)) return 0;
  WordStream s;
  s.add(words, count);
  return s.digest();
}

uint64_t kind2_hash_rect(const uint16_t* vram, size_t word_count, uint16_t x, uint16_t y, uint16_t width,
                         uint16_t height) {
  if (!vram || word_count < kVramWords || width == 0 || height == 0) return 0;
  if (uint32_t(x) + width > kVramWidth || uint32_t(y) + height > kVramHeight) return 0;
  return kind2_hash_rows(vram, kVramWidth, x, y, width, height);
}
