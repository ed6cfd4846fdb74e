// Replacement image probe and decode (see texture_image.h): the format by
// its signature, the limits before any pixel, then stb_image
// (texture_image_stb.cpp) for PNG and JPEG and libwebp for WebP.
#include "textures/texture_image.h"

#include <webp/decode.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/plat_file.h"
#include "textures/texture_image_stb.h"

namespace {

const uint8_t k_png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool fail(std::string& message, const char* text) {
  message = text;
  return false;
}

// Running out of memory inside stb_image becomes the allocation message.
bool stb_ok(TextureStbResult r) {
  if (r == TEXTURE_STB_OUT_OF_MEMORY) throw std::bad_alloc();
  return r == TEXTURE_STB_OK;
}

// stb_image builds a JPEG Huffman table from whatever counts a DHT segment
// declares and writes past the table's 256 entries when they add up to
// more. Such a file is refused before stb_image reads it. The walk follows
// the marker segments the way stb_image reads them, scans included, up to
// the frame header (what a header query reads) or through the whole file.
bool jpeg_huffman_tables_fit(const uint8_t* d, size_t n, bool header_only) {
  auto byte = [&](size_t at) -> size_t { return at < n ? d[at] : 0; };  // stb_image reads 0 past the end
  for (size_t i = 2; i + 1 < n;) {
    const uint8_t m = d[i + 1];
    if (d[i] != 0xFF || m == 0xFF) {
      ++i;  // entropy-coded data, or fill before a marker
      continue;
    }
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      i += 2;  // a stuffed byte or a marker without a segment
      continue;
    }
    if (m == 0xD9 || (header_only && m >= 0xC0 && m <= 0xC2)) return true;
    const size_t len = byte(i + 2) << 8 | byte(i + 3);
    if (m == 0xC4) {
      long left = long(len) - 2;
      size_t at = i + 4;
      while (left > 0) {
        const size_t q = byte(at);
        if ((q >> 4) > 1 || (q & 15) > 3) return true;  // stb_image refuses the segment itself
        size_t codes = 0;
        for (size_t k = 1; k <= 16; ++k) codes += byte(at + k);
        if (codes > 256) return false;
        at += 17 + codes;
        left -= long(17 + codes);
      }
      if (left != 0) return true;  // refused by stb_image as well
    }
    i += 2 + len;
  }
  return true;
}

// The signature, the header and the limits; `message` is empty on entry.
bool probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageProbe& out, std::string& message) {
  out = TextureImageProbe{};
  if (!data || size == 0) return fail(message, "texture image is empty");
  if (size > kTextureImageMaxEncoded) return fail(message, "texture image exceeds 64 MiB encoded limit");
  int format, w = 0, h = 0;
  if (size >= 8 && std::memcmp(data, k_png_signature, 8) == 0) {
    format = TEXTURE_IMAGE_PNG;
    if (!stb_ok(texture_stb_info(data, size, &w, &h))) return fail(message, "malformed PNG texture image header");
  } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    format = TEXTURE_IMAGE_JPEG;
    if (!jpeg_huffman_tables_fit(data, size, true) || !stb_ok(texture_stb_info(data, size, &w, &h)))
      return fail(message, "malformed JPEG texture image header");
  } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    format = TEXTURE_IMAGE_WEBP;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
      return fail(message, "malformed WebP texture image header");
    if (features.has_animation) return fail(message, "animated WebP texture images are unsupported");
    w = features.width;
    h = features.height;
  } else {
    return fail(message, "texture image must be PNG, JPEG, or WebP");
  }
  if (w < 1 || h < 1 || uint32_t(w) > kTextureImageMaxSide || uint32_t(h) > kTextureImageMaxSide)
    return fail(message, "texture image dimensions exceed 8192 pixels per side");
  const uint64_t need = uint64_t(w) * uint64_t(h) * 4;
  if (need > (budget < kTextureImageMaxDecoded ? budget : kTextureImageMaxDecoded))
    return fail(message, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
  out.width = uint32_t(w);
  out.height = uint32_t(h);
  out.format = format;
  return true;
}

// The output's pixel storage, through the same counter as the decoders'.
void allocate_pixels(std::vector<uint8_t>& pixels, size_t n) {
  if (!texture_image_admit(n)) throw std::bad_alloc();
  pixels.resize(n);
}

struct StbPixels {
  uint8_t* p = nullptr;
  ~StbPixels() { texture_stb_free(p); }
};

bool decode(const uint8_t* data, size_t size, uint64_t budget, DecodedTextureImage& out, std::string& message) {
  TextureImageProbe header;
  if (!probe(data, size, budget, header, message)) return false;
  const size_t bytes = size_t(header.width) * header.height * 4;
  std::vector<uint8_t> pixels;
  if (header.format == TEXTURE_IMAGE_WEBP) {
    allocate_pixels(pixels, bytes);
    if (!WebPDecodeRGBAInto(data, size, pixels.data(), bytes, int(header.width * 4)))
      return fail(message, "malformed WebP texture image payload");
  } else {
    if (header.format == TEXTURE_IMAGE_JPEG && !jpeg_huffman_tables_fit(data, size, false))
      return fail(message, "malformed PNG/JPEG texture image payload");
    int w, h;
    StbPixels stb;
    if (!stb_ok(texture_stb_load_rgba(data, size, &w, &h, &stb.p)))
      return fail(message, "malformed PNG/JPEG texture image payload");
    if (uint32_t(w) != header.width || uint32_t(h) != header.height)
      return fail(message, "texture dimensions changed during decode");
    allocate_pixels(pixels, bytes);
    std::memcpy(pixels.data(), stb.p, bytes);
  }
  out.width = header.width;
  out.height = header.height;
  out.pixels = std::move(pixels);
  return true;
}

// Only allocation can throw below; whatever was built is dropped and the
// failure becomes its message.
template <typename Image, typename Step>
bool guarded(Image& out, std::string& message, Step step) {
  try {
    message.clear();
    return step();
  } catch (...) {
    out = Image{};
    try {
      message = "texture image allocation failed";
    } catch (...) {
    }
    return false;
  }
}

}  // namespace

bool texture_image_probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageProbe& out,
                         std::string& message) {
  return guarded(out, message, [&] { return probe(data, size, budget, out, message); });
}

bool texture_image_decode(const uint8_t* data, size_t size, uint64_t budget, DecodedTextureImage& out,
                          std::string& message) {
  out = DecodedTextureImage{};
  return guarded(out, message, [&] { return decode(data, size, budget, out, message); });
}

bool texture_image_read_file(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  std::FILE* f = plat_file_open_regular(path.c_str(), nullptr, 0);
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size > 0 && uint64_t(size) <= kTextureImageMaxEncoded && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out.resize(size_t(size));
    ok = std::fread(out.data(), 1, out.size(), f) == out.size();
  }
  std::fclose(f);
  if (!ok) out.clear();
  return ok;
}
