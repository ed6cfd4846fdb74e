// Replacement image probe and decode (see texture_image.h). stb_image is
// compiled here, static, with its PNG and JPEG readers only and without
// stdio, so nothing else in the program shares its symbols (the launcher's
// GUI library brings its own copy); its allocations come through
// counted_malloc so the limits and out-of-memory handling can be tested.
#include "textures/texture_image.h"

#include <webp/decode.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<uint64_t> s_alloc_calls{0};
std::atomic<uint64_t> s_alloc_largest{0};
std::atomic<uint64_t> s_alloc_fail_above{0};

// Counts one request of `n` bytes; false when the test seam refuses it.
bool admit(size_t n) {
  s_alloc_calls.fetch_add(1, std::memory_order_relaxed);
  uint64_t prev = s_alloc_largest.load(std::memory_order_relaxed);
  while (n > prev && !s_alloc_largest.compare_exchange_weak(prev, n, std::memory_order_relaxed)) {
  }
  uint64_t cap = s_alloc_fail_above.load(std::memory_order_relaxed);
  return cap == 0 || n <= cap;
}

// Set when an allocation of the decoders fails on this thread: stb_image
// reports that like any other failure, and a later reader may overwrite
// its reason, so the failure is caught here instead.
thread_local bool t_out_of_memory = false;

void* counted_malloc(size_t n) {
  void* p = admit(n) ? std::malloc(n) : nullptr;
  if (!p && n) t_out_of_memory = true;
  return p;
}
void* counted_realloc(void* p, size_t n) {
  void* q = admit(n) ? std::realloc(p, n) : nullptr;
  if (!q && n) t_out_of_memory = true;
  return q;
}

}  // namespace

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_MALLOC(n) counted_malloc(n)
#define STBI_REALLOC(p, n) counted_realloc(p, n)
#define STBI_FREE(p) std::free(p)
// The one object stb_image defines outside its static functions; its own
// name here keeps other units that compile stb_image out of its way.
#define stbi__g_failure_reason texture_image_stbi_failure_reason
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

const uint8_t k_png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool fail(std::string& message, const char* text) {
  message = text;
  return false;
}

void throw_if_out_of_memory() {
  if (t_out_of_memory) throw std::bad_alloc();
}

bool stb_header(const uint8_t* data, size_t size, int& w, int& h) {
  int channels;
  t_out_of_memory = false;
  if (stbi_info_from_memory(data, int(size), &w, &h, &channels)) return true;
  throw_if_out_of_memory();
  return false;
}

// Probe steps 1 to 5; `message` is empty on entry.
bool probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageProbe& out, std::string& message) {
  out = TextureImageProbe{};
  if (!data || size == 0) return fail(message, "texture image is empty");
  if (size > kTextureImageMaxEncoded) return fail(message, "texture image exceeds 64 MiB encoded limit");
  int format, w = 0, h = 0;
  if (size >= 8 && std::memcmp(data, k_png_signature, 8) == 0) {
    format = TEXTURE_IMAGE_PNG;
    if (!stb_header(data, size, w, h)) return fail(message, "malformed PNG texture image header");
  } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    format = TEXTURE_IMAGE_JPEG;
    if (!stb_header(data, size, w, h)) return fail(message, "malformed JPEG texture image header");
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
  if (!admit(n)) throw std::bad_alloc();
  pixels.resize(n);
}

struct StbPixels {
  stbi_uc* p = nullptr;
  ~StbPixels() { stbi_image_free(p); }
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
    int w, h, channels;
    StbPixels stb;
    t_out_of_memory = false;
    stb.p = stbi_load_from_memory(data, int(size), &w, &h, &channels, 4);
    if (!stb.p) {
      throw_if_out_of_memory();
      return fail(message, "malformed PNG/JPEG texture image payload");
    }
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

void texture_image_alloc_reset(uint64_t fail_above) {
  s_alloc_calls.store(0);
  s_alloc_largest.store(0);
  s_alloc_fail_above.store(fail_above);
}

TextureImageAllocStats texture_image_alloc_stats() {
  TextureImageAllocStats s;
  s.calls = s_alloc_calls.load();
  s.largest = s_alloc_largest.load();
  return s;
}
