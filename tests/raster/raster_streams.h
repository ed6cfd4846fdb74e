// Seeded random drawing for the differential tests: the same seed gives the
// same work on every build, so two rasterisers (or one at two settings) can
// be held to identical bytes.
// - raster_gp0_stream: command words for GP0, as a game would send them:
//   every primitive kind and size, the three texture depths with CLUTs
//   anywhere in VRAM, blending, mask bits, texture windows, drawing areas
//   and offsets, fills, copies and uploads, some of them over the texture
//   pages and CLUTs the primitives read.
// - raster_direct_stream: backend calls with what GP0 does not reach:
//   precise vertices, perspective weights, filtering, the wide surfaces and
//   backdrop stretching.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/gpu/gpu_render.h"

// The streams' random numbers (xorshift), for tests drawing seeded work of
// their own.
struct RasterRng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 16);
  }
  int below(int n) { return int(next() % uint32_t(n)); }
  int range(int lo, int hi) { return lo + below(hi - lo + 1); }
  bool one_in(int n) { return below(n) == 0; }
};

// Texture pages and CLUTs for a stream to read (uploads, GP0 words).
std::vector<uint32_t> raster_gp0_setup(uint32_t seed);
std::vector<uint32_t> raster_gp0_stream(uint32_t seed, int primitives);

// Whether the primitives drawn next belong to the stretched backdrop; each
// binary that draws the streams defines it for its own backdrop answer.
void raster_set_backdrop(int on);

// Uploads textures through b, then draws `primitives` random primitives.
// The caller has run b.init on a zeroed VRAM and chosen the scale.
void raster_direct_stream(const GpuRenderBackend& b, uint32_t seed, int primitives);
