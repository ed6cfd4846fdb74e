// Textured drawing on GL: the sampling limits of triangles and rectangles,
// texel 0 never drawn in any sampling mode while a cut-out edge keeps its
// colour, dithering on the native grid at every scale, and the cache of
// replacement images (a fake texture replacement hands out the images).
#include <cmath>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "tests/gl/gl_fixture.h"

// Texture replacement for these tests: when s_fake_hd_on, every draw gets a
// 4 x 4 image (key = the draw's CLUT x, generation 1) of s_fake_hd_bytes
// per row; counts what the renderer reports.
static int s_fake_hd_on = 0, s_fake_uploads = 0, s_fake_evictions = 0, s_fake_applied = 0, s_fake_released = 0;
static uint8_t s_fake_pixels[64 * 64 * 4];
int gpu_hd_textures_acquire_gl_draw(uint16_t, int clut_x, int, const int*, uint32_t, int, GpuHdTextureImage* img) {
  if (!s_fake_hd_on) return 0;
  for (int i = 0; i < 64 * 64; ++i) {
    s_fake_pixels[4 * i] = 255;
    s_fake_pixels[4 * i + 1] = s_fake_pixels[4 * i + 2] = 0;
    s_fake_pixels[4 * i + 3] = 255;
  }
  *img = GpuHdTextureImage{};
  img->pixels = s_fake_pixels;
  img->width = img->height = 64;
  img->stride = 64 * 4;
  img->key = uint64_t(clut_x);
  img->generation = 1;
  img->covered_w = img->covered_h = 16;
  img->kind = 2;
  return 1;
}
void gpu_hd_textures_release_image(GpuHdTextureImage*) { ++s_fake_released; }
void gpu_hd_textures_note_applied() { ++s_fake_applied; }
void gpu_hd_textures_note_gl_cache(int evicted) { ++(evicted ? s_fake_evictions : s_fake_uploads); }
// The rest of the session, off, so that this program's renderer and GPU
// core take the fake above whole rather than the real one.
void gpu_hd_textures_set_vram(uint16_t*) {}
void gpu_hd_textures_bind_vram(uint16_t*) {}
void gpu_hd_textures_restage() {}
int gpu_hd_textures_active() { return 0; }
int gpu_hd_textures_dump_enabled() { return 0; }
void gpu_hd_textures_observe_draw(uint16_t, uint16_t, uint16_t, GpuHdUvBox, uint32_t, int) {}
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy() {}
void gpu_hd_textures_suppress_dumps(int) {}
uint64_t gpu_hd_textures_tracking_generation() { return 0; }

namespace {

TEST(GlTextureLimits, TrianglesAndRectangles) {
  struct Case {
    const char* name;
    int x[3], y[3], u[3], v[3];
    int perspective;
    int lim[4];    // u min, v min, u max, v max
    int shift_u;   // 1 when every u is raised
  } cases[] = {
      // u grows to the right only: the last column is never sampled.
      {"u along x", {0, 10, 0}, {0, 0, 10}, {0, 10, 0}, {0, 0, 0}, 0, {0, 0, 9, 0}, 0},
      // mirrored: the low end is never sampled and every u moves up by one.
      {"u mirrored", {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {0, 0, 0}, 0, {1, 0, 10, 0}, 1},
      // u changes along both axes: the full range.
      {"u along both", {0, 10, 0}, {0, 0, 10}, {0, 10, 10}, {0, 0, 0}, 0, {0, 0, 10, 0}, 0},
      // across a 256 boundary: the whole page.
      {"across 256", {0, 10, 0}, {0, 0, 10}, {250, 260, 250}, {0, 0, 0}, 0, {0, 0, 255, 0}, 0},
      // perspective weights: no adjustment.
      {"perspective", {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {0, 0, 0}, 1, {0, 0, 10, 0}, 0},
      // v along y, the winding the other way round.
      {"v along y", {0, 0, 10}, {0, 10, 0}, {0, 0, 0}, {0, 10, 0}, 0, {0, 0, 0, 9}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int u[3] = {c.u[0], c.u[1], c.u[2]}, v[3] = {c.v[0], c.v[1], c.v[2]}, lim[4];
    tex_triangle_limits(c.x, c.y, u, v, c.perspective, lim);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(lim[k], c.lim[k]) << k;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(u[k], c.u[k] + c.shift_u);
  }
  int lim[4];
  tex_rect_limits(10, 20, 30, 20 - 8, lim);  // u forward, v mirrored
  EXPECT_EQ(lim[0], 10);
  EXPECT_EQ(lim[2], 29);
  EXPECT_EQ(lim[1], 13);
  EXPECT_EQ(lim[3], 20);
  tex_rect_limits(5, 5, 5, 5, lim);
  EXPECT_EQ(lim[0], 5);
  EXPECT_EQ(lim[2], 5);
}

class GlTextured : public GlVramTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    GlVramTest::SetUp();
    if (HasFatalFailure()) return;
    // A 15-bit page at (768, 256): red texels on a checker of 0 (transparent).
    for (int v = 0; v < 256; ++v)
      for (int u = 0; u < 256; ++u) vram_[size_t(256 + v) * 1024 + 768 + u] = ((u ^ v) & 4) ? 0x001F : 0;
  }
  void TearDown() override {
    glb_set_texture_filter(0);
    gl_renderer_set_texture_lod(0, 1);
    gl_renderer_set_dithering(1);
    glb_set_dither(0);
    if (s_hd_native_authority) gl_renderer_set_hd_texture_mode(0);
    s_fake_hd_on = 0;
    s_hd_gl_cache_budget = 128ull << 20;
    GlRendererTest::TearDown();
  }
  std::vector<uint16_t> Peek(int x, int y, int w, int h) {
    std::vector<uint16_t> out(size_t(w) * h);
    EXPECT_EQ(gl_renderer_fbo_peek(x, y, w, h, out.data()), 1);
    return out;
  }
};

TEST_P(GlTextured, TexelZeroNeverDrawsAndCutOutEdgesKeepTheirColour) {
  StartRenderer(GetParam());
  const uint16_t page = 12 | 1 << 4 | 2 << 7;
  glb_set_color_modulation(128, 128, 128, 1);
  for (int mode = 0; mode < 4; ++mode) {
    for (int lod = 0; lod < 2; ++lod) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " lod " << lod);
      glb_set_texture_filter(mode);
      gl_renderer_set_texture_lod(lod, 4);
      glb_fill_rect(0, 0, 256, 256, 0x03E0);  // green
      // Magnified, minified and rotated, with precise positions so each
      // sampling mode applies as asked.
      const int tris[3][6] = {{10, 10, 240, 20, 30, 240}, {5, 200, 60, 190, 20, 250}, {100, 20, 250, 120, 120, 90}};
      const int uvs[3][6] = {{0, 0, 40, 0, 0, 40}, {0, 0, 200, 30, 10, 255}, {3, 7, 50, 90, 20, 100}};
      for (int t = 0; t < 3; ++t) {
        const int* p = tris[t];
        const int* q = uvs[t];
        glb_set_precise_triangle(1, p[0] << 16, p[1] << 16, p[2] << 16, p[3] << 16, p[4] << 16, p[5] << 16);
        glb_draw_textured_triangle(p[0], p[1], q[0], q[1], p[2], p[3], q[2], q[3], p[4], p[5], q[4], q[5], 0, 0,
                                   page);
      }
      int red = 0;
      for (uint16_t px : Peek(0, 0, 256, 256)) {
        ASSERT_TRUE(px == 0x03E0 || px == 0x001F) << std::hex << px;
        red += px == 0x001F;
      }
      EXPECT_GT(red, 1000);
    }
  }
}

// On the native grid every sub-pixel of a VRAM pixel takes that pixel's
// offset from the console's 4 x 4 table.
TEST_P(GlTextured, DitherFollowsTheTableOnTheNativeGrid) {
  StartRenderer(GetParam());
  static const int m[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
  glb_set_dither(1);
  const uint16_t c = 10 | 20 << 5 | 30 << 10;
  glb_draw_gouraud_triangle(0, 0, c, 64, 0, c, 0, 64, c);
  glb_draw_gouraud_triangle(64, 0, c, 0, 64, c, 64, 64, c);
  const std::vector<uint16_t> px = Peek(0, 0, 64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint16_t want = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const int k = (c >> (5 * ch)) & 31;
        const int d = int(std::floor((k * 8 + m[y & 3][x & 3]) / 8.0));
        want |= uint16_t((d < 0 ? 0 : d > 31 ? 31 : d) << (5 * ch));
      }
      ASSERT_EQ(px[size_t(y) * 64 + x], want) << x << "," << y;
    }
  // Single-colour primitives never dither.
  glb_draw_flat_rect(100, 0, 8, 8, c);
  for (uint16_t p : Peek(100, 0, 8, 8)) EXPECT_EQ(p, c);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlTextured, ::testing::Values(1, 2, 4));

class GlReplacementCache : public GlTextured {};

TEST_F(GlReplacementCache, ImagesAreCachedAndTheOldestEvicted) {
  StartRenderer(1);
  gl_renderer_set_hd_texture_mode(1);
  ASSERT_EQ(s_hd_native_authority, 1);
  s_fake_hd_on = 1;
  s_fake_uploads = s_fake_evictions = s_fake_applied = s_fake_released = 0;
  s_hd_gl_cache_budget = 3 * 64 * 64 * 4;  // room for three images
  const uint16_t page = 12 | 1 << 4 | 2 << 7;
  glb_set_color_modulation(128, 128, 128, 1);
  auto draw = [&](int key) { glb_draw_textured_rect(key, 0, 16, 16, 0, 0, uint16_t(key), 0, page); };
  draw(16);
  draw(32);
  draw(48);
  EXPECT_EQ(s_fake_uploads, 3);
  EXPECT_EQ(s_fake_evictions, 0);
  draw(16);  // a hit refreshes the oldest
  EXPECT_EQ(s_fake_uploads, 3);
  draw(64);  // over budget: the least recently used (32) goes
  EXPECT_EQ(s_fake_uploads, 4);
  EXPECT_EQ(s_fake_evictions, 1);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_hd_texture_cached(32, 1, &w, &h), 0);
  EXPECT_EQ(gl_renderer_hd_texture_cached(16, 1, &w, &h), 1);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(s_fake_released, 10) << "two triangles a rectangle, each released";
  EXPECT_EQ(s_fake_applied, 10);
  // The replacement (red, kind 2: drawn where alpha >= 128/255) is what the
  // internal-resolution target shows; under HD authority the packed copy
  // follows the CPU copy, drawn from VRAM's own texels.
  gl_flush_batches(1);
  const std::vector<uint8_t> rgba = ReadColour(64, 0, 16, 16);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_EQ(rgba[i], 255);
    EXPECT_EQ(rgba[i + 1], 0);
  }
  const std::vector<uint16_t> packed = Peek(64, 0, 16, 16);
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) EXPECT_EQ(packed[size_t(v) * 16 + u], ((u ^ v) & 4) ? 0x001F : 0);
  gl_renderer_clear_hd_texture_cache();
  EXPECT_EQ(gl_renderer_hd_texture_cached(16, 1, &w, &h), 0);
  EXPECT_EQ(s_hd_gl_cache_bytes, 0u);
}

}  // namespace
