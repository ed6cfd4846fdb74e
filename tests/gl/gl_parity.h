// The OpenGL renderer against the software rasteriser in one process. With
// dual raster on, every GP0 word written through gpu_write_gp0 reaches both
// copies of VRAM: the software rasteriser draws the GPU core's 1x array and
// GL draws its own copy, which gl_renderer_fbo_peek packs back to 16-bit
// words. A comparison that fails writes both pictures and the mismatch mask
// as PNGs beside the test binary. Accurate blending on, dithering off (the
// software rasteriser has none).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/gl/gl_fixture.h"

// GP0 words of the commands the tests use. Colours are 0xBBGGRR.
namespace gp0w {
inline uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }
inline uint32_t clut(int x, int y) { return uint32_t((x >> 4) | (y << 6)) << 16; }
inline uint32_t uv(int u, int v) { return uint32_t(u & 255) | uint32_t(v & 255) << 8; }
// E1: page (x in 64s, y in 256s), semi mode, depth (0 4-bit, 1 8-bit, 2 15-bit), dither, flips.
inline uint32_t draw_mode(int page_x, int page_y, int semi, int depth, int dither = 0, int flip_x = 0,
                          int flip_y = 0) {
  return 0xE1000000u | uint32_t(page_x & 15) | uint32_t(page_y & 1) << 4 | uint32_t(semi & 3) << 5 |
         uint32_t(depth & 3) << 7 | uint32_t(dither & 1) << 9 | 1u << 10 | uint32_t(flip_x & 1) << 12 |
         uint32_t(flip_y & 1) << 13;
}
inline uint32_t page_word(int page_x, int page_y, int semi, int depth) {
  return uint32_t(page_x & 15) | uint32_t(page_y & 1) << 4 | uint32_t(semi & 3) << 5 | uint32_t(depth & 3) << 7;
}
inline uint32_t window(int mask_x, int mask_y, int off_x, int off_y) {
  return 0xE2000000u | uint32_t(mask_x) | uint32_t(mask_y) << 5 | uint32_t(off_x) << 10 | uint32_t(off_y) << 15;
}
inline uint32_t area_tl(int x, int y) { return 0xE3000000u | uint32_t(x) | uint32_t(y) << 10; }
inline uint32_t area_br(int x, int y) { return 0xE4000000u | uint32_t(x) | uint32_t(y) << 10; }
inline uint32_t offset(int x, int y) { return 0xE5000000u | (uint32_t(x) & 0x7FF) | (uint32_t(y) & 0x7FF) << 11; }
inline uint32_t mask(int set, int check) { return 0xE6000000u | uint32_t(set) | uint32_t(check) << 1; }
}  // namespace gp0w

class GlParityTest : public GlRendererTest {
 protected:
  // Renderer at `scale` with dual raster on (or GL holding the authority),
  // selected as the GPU's backend, the GPU at power-on with the whole VRAM
  // as drawing area.
  void StartGl(int scale, int dual);
  void StartDual(int scale) { StartGl(scale, 1); }
  void TearDown() override;

  static void gp0(std::initializer_list<uint32_t> words);
  static void gp0(const std::vector<uint32_t>& words);
  // Commands, drawing offset 0.
  static void fill(int x, int y, int w, int h, uint32_t rgb);
  static void copy(int sx, int sy, int dx, int dy, int w, int h);
  static void upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels);
  static void draw_area(int x0, int y0, int x1, int y1);
  // A w x h upload of seeded random pixels (bit 15 set on about one in
  // `mask_one_in`; 0 never).
  static void upload_noise(int x, int y, int w, int h, uint32_t seed, int mask_one_in = 0);

  // The whole GL copy, packed.
  std::vector<uint16_t> PeekGl();
  static const uint16_t* Cpu();
  // Both copies word for word over a rectangle.
  ::testing::AssertionResult SameAsCpu(const std::string& name, int x = 0, int y = 0, int w = 1024, int h = 512);
  // Writes <name>_cpu.png, <name>_gl.png and <name>_diff.png of a rectangle.
  static void SavePictures(const std::string& name, const uint16_t* cpu, const uint16_t* gl, int x, int y, int w,
                           int h);
};

// A seeded generator the streams share.
struct TestRng {
  uint32_t s;
  explicit TestRng(uint32_t seed) : s(seed ? seed : 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int below(int n) { return int(next() % uint32_t(n)); }
  int range(int lo, int hi) { return lo + below(hi - lo + 1); }
};
