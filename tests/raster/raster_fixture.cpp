/*
 * Puts the rasteriser's global state back to a known start before each test, since VRAM, scale,
 * wide surface and one-shot triangle data outlive a single test. The helpers then read the bound
 * VRAM array directly or through the display path.
 */
#include "tests/raster/raster_fixture.h"

#include <cstring>
#include <vector>

#include "runtime/gpu/gpu_scanout.h"
#include "runtime/gpu/gpu_vram_dirty.h"

uint16_t g_test_vram[1024 * 512];

void RasterTest::SetUp() {
  std::memset(g_test_vram, 0, sizeof g_test_vram);
  sw_renderer_init(g_test_vram);
  sw_renderer_set_scale(1);
  sw_wide_configure(0, 0);
  sw_wide_set_view(0, 0, 0, 0);
  sw_set_faithful_authority(0);
  // One-shot data that an earlier test set but never used would otherwise reach the next triangle
  // drawn.
  sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  sw_set_perspective_triangle(0, 0, 0, 0);
  gpu_vram_dirty_set_tracking(0);
}

void RasterTest::TearDown() {
  sw_renderer_set_scale(1);
  sw_wide_configure(0, 0);
}

PixelSet RasterTest::changed(int x0, int y0, int w, int h, uint16_t value) {
  PixelSet s;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      if (px(x, y) != value) s.insert({x, y});
  return s;
}

void RasterTest::save_png(const std::string& name, int x, int y, int w, int h, int zoom) {
  // Pixels are repeated, not smoothed: at zoom 3, output columns 3 to 5 all read source column 1.
  // zoom must be at least 1.
  std::vector<uint32_t> small(size_t(w) * size_t(h)), big(size_t(w) * size_t(h) * size_t(zoom * zoom));
  sw_render_display(small.data(), w * 4, x, y, w, h);
  for (int j = 0; j < h * zoom; ++j)
    for (int i = 0; i < w * zoom; ++i) big[size_t(j) * size_t(w * zoom) + i] = small[size_t(j / zoom) * w + i / zoom];
  char err[256];
  const std::string path = std::string(RASTER_PNG_DIR) + "/" + name + ".png";
  EXPECT_EQ(gpu_png_write_argb(path.c_str(), big.data(), w * zoom, h * zoom, w * zoom * 4, err, sizeof err), 0)
      << err;
}
