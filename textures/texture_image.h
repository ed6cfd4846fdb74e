// Replacement images: PNG, JPEG and WebP files probed and decoded to 8-bit
// RGBA within fixed limits, so that a damaged or hostile file in a pack can
// cost neither a crash nor more memory than its caller set aside. The probe
// reads only the header: format, width and height, checked against the
// limits before any pixel is produced. PNG and JPEG go through stb_image
// (compiled into this unit only), WebP through libwebp.
//
// Limits: at most 64 MiB encoded; 1 to 8192 pixels a side; width x height x
// 4 bytes at most the caller's budget and never above 64 MiB. Sizes are
// computed in 64 bits. Failures are `false` with an English message; out of
// memory is a message too, never an exception. No state: any thread, any
// number at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : int { TEXTURE_IMAGE_PNG = 0, TEXTURE_IMAGE_JPEG = 1, TEXTURE_IMAGE_WEBP = 2 };

struct TextureImageProbe {
  uint32_t width = 0;   // pixels
  uint32_t height = 0;  // pixels
  int format = 0;       // TEXTURE_IMAGE_*
};

struct DecodedTextureImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width x height x 4: rows top down, R G B A, no gaps
};

constexpr uint64_t kTextureImageMaxEncoded = 64ull << 20;
constexpr uint64_t kTextureImageMaxDecoded = 64ull << 20;
constexpr uint32_t kTextureImageMaxSide = 8192;

// Clears `out` and the message; true with the header's format and size.
bool texture_image_probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageProbe& out,
                         std::string& message);
// Releases what `out` held, probes, then decodes; on failure `out` is empty.
bool texture_image_decode(const uint8_t* data, size_t size, uint64_t budget, DecodedTextureImage& out,
                          std::string& message);

// Reads an image file whole when it is a regular file (links followed: a
// FIFO cannot block the caller) of 1 byte to kTextureImageMaxEncoded;
// false with `out` empty otherwise.
bool texture_image_read_file(const std::string& path, std::vector<uint8_t>& out);

// Test seam: the decoders' own allocations and the output's go through a
// counter here. `fail_above` (bytes, 0 = never) makes larger ones fail as
// when memory runs out; largest is the biggest single request since reset.
struct TextureImageAllocStats {
  uint64_t calls = 0;
  uint64_t largest = 0;
};
void texture_image_alloc_reset(uint64_t fail_above);
TextureImageAllocStats texture_image_alloc_stats();
