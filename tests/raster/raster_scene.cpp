/*
 * Draws a fixed picture through the global sw_* state and reduces the result to one number. The
 * scene binds the caller's VRAM, clears it, uploads its textures and then draws in layers, so
 * later steps blend with or are masked by what earlier ones left. Changing the order, a coordinate
 * or a colour can change the hash.
 */
#include "tests/raster/raster_scene.h"

#include <cstddef>

#include "runtime/gpu/gpu_sw.h"

static uint16_t rgb(int r, int g, int b) { return uint16_t((r & 31) | (g & 31) << 5 | (b & 31) << 10); }

// Textures in the page at (512, 0): a 4-bit ring pattern at x 512 with its
// CLUT on row 480, an 8-bit diagonal at x 576 with its CLUT on row 481, a
// 15-bit checker at x 640.
static void upload_textures() {
  static uint16_t buf[64 * 64];
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 16; ++x) {
      uint16_t w = 0;
      for (int n = 0; n < 4; ++n) {
        int u = 4 * x + n, dx = u - 32, dy = y - 32;
        // Each index grows with the squared distance from (32, 32): the centre gives 0, and the
        // corner u 0, y 0 gives 2048 / 40 = 51, which wraps to 3. Four indices share a word,
        // leftmost in the low bits.
        w |= uint16_t(((dx * dx + dy * dy) / 40) & 15) << (4 * n);
      }
      buf[y * 16 + x] = w;
    }
  sw_vram_transfer_in(512, 0, 16, 64, buf);
  // Entry 0 stays fully zero and so transparent; entries 4-7 and 12-15 carry bit 15, which lets
  // them blend.
  for (int i = 0; i < 16; ++i) buf[i] = i == 0 ? 0 : uint16_t(rgb(2 * i, 31 - 2 * i, i) | (i & 4 ? 0x8000 : 0));
  sw_vram_transfer_in(0, 480, 16, 1, buf);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 32; ++x) {
      int u0 = 2 * x, u1 = 2 * x + 1;
      buf[y * 32 + x] = uint16_t(((u0 + y) & 255) | ((u1 + y) & 255) << 8);
    }
  sw_vram_transfer_in(576, 0, 32, 64, buf);
  // Green reaches 95 before rgb() masks it to five bits, so it runs through its range three times.
  for (int i = 0; i < 256; ++i) buf[i] = i == 0 ? 0 : rgb(i >> 3, (i * 3) >> 3, 31 - (i >> 3));
  sw_vram_transfer_in(0, 481, 256, 1, buf);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      buf[y * 64 + x] = ((x >> 3) ^ (y >> 3)) & 1 ? rgb(31, 28, 6) : uint16_t(rgb(4, 8, 20) | 0x8000);
  sw_vram_transfer_in(640, 0, 64, 64, buf);
}

void raster_scene_draw(uint16_t* vram, int scale) {
  sw_renderer_init(vram);
  sw_renderer_set_scale(scale);
  sw_set_faithful_authority(0);
  // This clears the whole of VRAM, so it has to come before the texture upload.
  sw_fill_rect(0, 0, 1024, 512, 0);
  upload_textures();
  sw_set_draw_area(0, 0, 319, 239);
  for (int y = 0; y < 240; y += 8) sw_fill_rect(0, y, 320, 8, rgb(2, 3, 6 + y / 16));

  // The low four bits give the page's x in steps of 64 and bits 7-8 the depth: 10 | 2 << 7 is the
  // 15-bit page at x 640.
  const uint16_t page4 = 8, page8 = 8 | 1 << 7, page15 = 10 | 2 << 7;
  // Gouraud fan.
  for (int i = 0; i < 12; ++i) {
    int x = 10 + 24 * (i % 6), y = 10 + 40 * (i / 6);
    sw_draw_gouraud_triangle(x, y, rgb(31, 0, 0), x + 22, y + 5, rgb(0, 31, 0), x + 6, y + 36, rgb(0, 0, 31));
  }
  // Textured quads at three depths, the second with perspective weights.
  sw_set_color_modulation(128, 128, 128, 0);
  sw_draw_textured_triangle(160, 10, 0, 0, 220, 14, 63, 0, 156, 70, 0, 63, 0, 480, page4);
  sw_draw_textured_triangle(156, 70, 0, 63, 220, 14, 63, 0, 224, 74, 63, 63, 0, 480, page4);
  // The weights serve one triangle only, so the second half of the quad sets its own.
  sw_set_perspective_triangle(1, 1.0f, 0.4f, 0.9f);
  sw_draw_textured_triangle(230, 10, 0, 0, 310, 10, 63, 0, 230, 80, 0, 63, 0, 481, page8);
  sw_set_perspective_triangle(1, 0.9f, 0.4f, 0.35f);
  sw_draw_textured_triangle(230, 80, 0, 63, 310, 10, 63, 0, 310, 80, 63, 63, 0, 481, page8);
  // Gouraud-textured with precise vertices (sub-pixel positions).
  sw_set_precise_triangle(1, 20 << 16 | 0x8000, 100 << 16, 120 << 16 | 0x4000, 96 << 16 | 0xC000, 60 << 16,
                          170 << 16 | 0x2000);
  sw_draw_shaded_textured_triangle(20, 100, 0, 0, 0xFF4020, 120, 97, 63, 0, 0x20FF40, 60, 170, 30, 63,
                                   0x4020FF, 0, 0, page15, 0);
  // Bilinear-filtered sprite and a mirrored stretched sprite.
  sw_set_texture_filter(1);
  sw_draw_textured_rect_scaled(130, 100, 90, 60, 0, 0, 32, 32, 0, 0, page15);
  sw_set_texture_filter(0);
  sw_draw_textured_rect_scaled(230, 100, 80, 60, 63, 0, 0, 63, 0, 480, page4);
  sw_set_color_modulation(255, 96, 64, 0);
  sw_draw_textured_rect(10, 180, 64, 48, 0, 8, 0, 481, page8);
  // Blend modes over everything.
  for (int m = 0; m < 4; ++m) {
    sw_set_semi_transparency(1, m);
    sw_draw_flat_rect(90 + 40 * m, 170, 30, 60, rgb(20, 12, 28));
    sw_draw_textured_rect(92 + 40 * m, 200, 26, 26, 0, 0, 0, 0, page15);
  }
  sw_set_semi_transparency(0, 0);
  // Mask: set, then check.
  sw_set_mask_bits(1, 0);
  sw_draw_flat_triangle(250, 170, 310, 170, 280, 230, rgb(31, 31, 0));
  sw_set_mask_bits(0, 1);
  // The bar is wider than the triangle, so it shows at both sides but must leave the triangle's
  // masked pixels alone.
  sw_draw_flat_rect(240, 190, 80, 10, rgb(0, 31, 31));
  sw_set_mask_bits(0, 0);
  // Lines.
  for (int i = 0; i < 16; ++i) {
    // The ends form a 4 x 4 grid around the start, at x offsets -35, 0, 35, 70 and y offsets -30,
    // 0, 30, 60; i = 5 gives a line of a single point.
    sw_draw_shaded_line(160, 120, rgb(31, 31, 31), 160 + 70 * (i % 4 - 1) / 2, 120 + 30 * (i / 4 - 1),
                        rgb(i * 2, 0, 31 - i * 2));
  }
  sw_draw_line(0, 239, 319, 0, rgb(31, 31, 31));
  sw_copy_rect(0, 0, 330, 0, 100, 80);
}

uint64_t raster_scene_hash(const uint16_t* vram) {
  uint64_t h = 1469598103934665603ull;
  auto feed = [&h](const uint16_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // Feeding the low byte first keeps the hash independent of the host's byte order.
      h = (h ^ (p[i] & 0xFF)) * 1099511628211ull;
      h = (h ^ (p[i] >> 8)) * 1099511628211ull;
    }
  };
  feed(vram, 1024 * 512);
  int w = 0, hh = 0;
  if (const uint16_t* hr = sw_shadow_pixels(&w, &hh)) feed(hr, size_t(w) * size_t(hh));
  return h;
}
