// Images made and read by the reference libraries, independent of the
// program's own decoders: PNG by libpng, JPEG by libjpeg-turbo, WebP by
// libwebp (animations by libwebpmux). Used by the image tests, the fuzz
// seeds and the decode bench. Failures end the calling program: these are
// fixtures, not code under test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecs {

using Bytes = std::vector<uint8_t>;

// A test picture of w x h RGBA pixels: smooth gradients (so JPEG keeps it
// close) with an alpha pattern.
Bytes picture(uint32_t w, uint32_t h, uint32_t seed = 0);

struct PngForm {
  int color_type = 6;     // PNG_COLOR_TYPE_*: 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
  int bit_depth = 8;      // 1, 2, 4, 8 or 16
  bool interlaced = false;
  bool transparent_palette = false;  // palette images: a tRNS chunk
  int compression = 6;
};
// Encodes the RGBA picture in that form: channels dropped or widened (16-bit
// samples repeat the byte), gray from the red channel, palette images from
// the red channel's top bits (one entry per level).
Bytes png_encode(const Bytes& rgba, uint32_t w, uint32_t h, const PngForm& form);
// The PNG signature and IHDR alone: enough for a header query.
Bytes png_header(uint32_t w, uint32_t h, int color_type = 6, int bit_depth = 8);
// libpng's decode to 8-bit RGBA (16-bit samples keep their high byte).
Bytes png_decode(const Bytes& file, uint32_t* w, uint32_t* h);

Bytes jpeg_encode(const Bytes& rgba, uint32_t w, uint32_t h, int quality, bool gray = false, bool progressive = false);
// A JPEG start and frame header claiming w x h, padded to `size` bytes.
Bytes jpeg_header(uint32_t w, uint32_t h, size_t size);
// libjpeg-turbo's decode, widened to RGBA with alpha 255.
Bytes jpeg_decode(const Bytes& file, uint32_t* w, uint32_t* h);

Bytes webp_encode(const Bytes& rgba, uint32_t w, uint32_t h, bool lossless, float quality = 90);
Bytes webp_animation(const Bytes& frame1, const Bytes& frame2, uint32_t w, uint32_t h);
Bytes webp_decode(const Bytes& file, uint32_t* w, uint32_t* h);

}  // namespace codecs
