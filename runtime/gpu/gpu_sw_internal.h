// State the software rasteriser's files share: the draw state (drawing
// area, blending, mask bits, texture window, modulation, filter and the
// one-shot precise/perspective data) and the surfaces (bound VRAM, shadow at
// scale 2-4, wide surfaces). gpu_sw_raster.cpp draws primitives,
// gpu_sw_surfaces.cpp moves pixels and scans out. Not for use outside
// runtime/gpu/.
#pragma once
#include <cstdint>

#include "runtime/gpu/gpu_vram_dirty.h"

struct SwState {
  uint16_t* vram;
  // Drawing area, inclusive, X 0..1023, Y 0..511.
  int clip_x1, clip_y1, clip_x2, clip_y2;
  int semi_enabled, semi_mode;
  int mask_set, mask_check;
  uint8_t tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;  // units of 8 texels
  uint8_t mod_r, mod_g, mod_b;                      // 8-bit colour, 128 = neutral
  int raw_texture;
  int filter_req, filter;
  int faithful;
  int precise_valid;
  int32_t precise_x16[3], precise_y16[3];
  int perspective_valid;
  float perspective_q[3];
  int perspective_triangles;
  int uv_lim[4];  // u min, v min, u max, v max for bilinear filtering

  // Surfaces.
  int scale;
  uint16_t* hr;  // shadow, (1024*scale) x (512*scale), null at scale 1
  int hr_w, hr_h;
  int wide_w, wide_off;
  uint16_t* wide_surf[4];
  int wide_base[4];
  uint16_t* wide_cur;
  int wide_cur_base;
  int view_enabled, view_shift, view_pad_left, view_pad_right;
};
extern SwState g_sw;

// One surface a draw goes to, built on the stack per target.
struct SwDrawTarget {
  uint16_t* pixels;
  int32_t width, height, scale;
  int32_t clip_left, clip_top, clip_right, clip_bottom;  // inclusive
};

// Resets the draw state (not the surfaces or the modes).
void sw_draw_state_reset();

// 5-bit channel to 8 bits, and a 15-bit pixel to 0xFFRRGGBB.
static inline uint32_t sw_argb(uint16_t p) {
  uint32_t r = p & 31u, g = (p >> 5) & 31u, b = (p >> 10) & 31u;
  r = (r << 3) | (r >> 2);
  g = (g << 3) | (g >> 2);
  b = (b << 3) | (b >> 2);
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// Rows of a target that count as VRAM writes for dirty tracking.
static inline void sw_mark_row(const SwDrawTarget& t, int row) {
  if (t.pixels == g_sw.vram) gpu_vram_dirty_mark_row(row);
}

// Per-channel blend of source F over destination B by mode 0..3.
static inline uint16_t sw_blend(uint16_t b, uint16_t f, int mode) {
  int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
  int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
  int r, g, bl;
  switch (mode) {
    case 0: r = (br + fr) >> 1; g = (bg + fg) >> 1; bl = (bb + fb) >> 1; break;
    case 1:
      r = br + fr; g = bg + fg; bl = bb + fb;
      r = r > 31 ? 31 : r; g = g > 31 ? 31 : g; bl = bl > 31 ? 31 : bl;
      break;
    case 2:
      r = br - fr; g = bg - fg; bl = bb - fb;
      r = r < 0 ? 0 : r; g = g < 0 ? 0 : g; bl = bl < 0 ? 0 : bl;
      break;
    default:
      r = br + (fr >> 2); g = bg + (fg >> 2); bl = bb + (fb >> 2);
      r = r > 31 ? 31 : r; g = g > 31 ? 31 : g; bl = bl > 31 ? 31 : bl;
      break;
  }
  return uint16_t(r | g << 5 | bl << 10);
}

// A 16 x 16 textured rectangle (texels 1:1 at the target's scale) at surface
// position (x, y) with the current modulation and blending.
void sw_raster_tile(const SwDrawTarget& t, int x, int y, int u, int v, uint16_t clut_x,
                    uint16_t clut_y, uint16_t texpage);

// Wide-surface lookup: the surface of the draw buffer at VRAM X base,
// allocating a new one in the first empty slot when allocate is set.
uint16_t* sw_wide_surf_for(int base, int allocate);
