// The overlays' shapes (see state_overlay_shapes.h). Cold code: an image
// is drawn only when what it shows changed.
#include "state/state_overlay_shapes.h"

#include <cstdlib>

namespace {

inline void put(const OverlayImage& img, int x, int y, uint32_t color) {
  // Clips pixel by pixel, so discs and pictures may hang over any edge of the image.
  if (x >= 0 && y >= 0 && x < img.w && y < img.h) img.px[y * img.w + x] = color;
}

}  // namespace

// Clips the rectangle once, up front, so the loops need no checks. With x = -5 and w = 8, columns
// 0 to 2 are filled; a rectangle wholly outside, or with no width or height, leaves an empty
// range.
void ovl_fill(const OverlayImage& img, int x, int y, int w, int h, uint32_t color) {
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int x1 = x + w > img.w ? img.w : x + w, y1 = y + h > img.h ? img.h : y + h;
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx) img.px[yy * img.w + xx] = color;
}

void ovl_frame(const OverlayImage& img, int x, int y, int w, int h, int thickness, uint32_t color) {
  // Rings grow inwards, and the two size tests stop them once they meet in the middle: a box 5
  // wide takes at most three, the last one pixel wide.
  for (int t = 0; t < thickness && 2 * t < w && 2 * t < h; ++t) {
    ovl_fill(img, x + t, y + t, w - 2 * t, 1, color);
    ovl_fill(img, x + t, y + h - 1 - t, w - 2 * t, 1, color);
    ovl_fill(img, x + t, y + t, 1, h - 2 * t, color);
    ovl_fill(img, x + w - 1 - t, y + t, 1, h - 2 * t, color);
  }
}

// Bresenham's line with both ends included; dy is kept negative so one error term serves every
// direction. The brush is a square with its top-left corner on the point, so thick lines spread
// right and down.
void ovl_line(const OverlayImage& img, int x0, int y0, int x1, int y1, int thickness, uint32_t color) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    ovl_fill(img, x0, y0, thickness, thickness, color);
    if (x0 == x1 && y0 == y1) break;
    // Both tests use the error from before either step, which lets a diagonal move change x and y
    // together. From (0,0) to (3,1) the points are (0,0), (1,0), (2,1), (3,1).
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// Tests each point of the enclosing square against the squared radius; the disc is 2 * radius + 1
// pixels across, and radius 0 gives a single pixel.
void ovl_disc(const OverlayImage& img, int cx, int cy, int radius, uint32_t color) {
  const int r2 = radius * radius;
  for (int y = -radius; y <= radius; ++y)
    for (int x = -radius; x <= radius; ++x)
      if (x * x + y * y <= r2) put(img, cx + x, cy + y, color);
}

void ovl_picture(const OverlayImage& img, int x, int y, int w, int h, const uint32_t* src, int sw, int sh,
                 bool opaque) {
  if (!src || w <= 0 || h <= 0) return;
  for (int row = 0; row < h; ++row) {
    // Nearest-neighbour scaling: the division rounds down and row stays below h, so the source row
    // stays below sh. Two source rows over four become 0, 0, 1, 1.
    const uint32_t* line = src + (row * sh / h) * sw;
    for (int col = 0; col < w; ++col) {
      const uint32_t p = line[col * sw / w];
      put(img, x + col, y + row, opaque ? (p | 0xFF000000u) : p);
    }
  }
}

void ovl_icon_pad_cross(const OverlayImage& img, int cx, int cy, int half_span, uint32_t color) {
  // The odd span centres the bars on (cx, cy): half_span 13 gives a span of 27 and arms 9 thick.
  const int arm = (2 * half_span + 1) / 3, span = 2 * half_span + 1;
  ovl_fill(img, cx - half_span, cy - arm / 2, span, arm, color);
  ovl_fill(img, cx - arm / 2, cy - half_span, arm, span, color);
}

void ovl_icon_cross(const OverlayImage& img, int x, int y, int size, uint32_t color) {
  // Ends stop at size - 2 because the 2-pixel brush covers one more: size 12 fills exactly 12
  // pixels.
  ovl_line(img, x, y, x + size - 2, y + size - 2, 2, color);
  ovl_line(img, x + size - 2, y, x, y + size - 2, 2, color);
}

void ovl_icon_square(const OverlayImage& img, int x, int y, int size, uint32_t color) {
  ovl_frame(img, x, y, size, size, 2, color);
}

// The ring is a disc with a smaller one painted over it, so hole must match the background and be
// drawn second.
void ovl_icon_circle(const OverlayImage& img, int cx, int cy, int radius, int inner, uint32_t color, uint32_t hole) {
  ovl_disc(img, cx, cy, radius, color);
  ovl_disc(img, cx, cy, inner, hole);
}

int ovl_hand_out(bool shown, const uint32_t* image, int w, int h, const uint32_t** pixels, int* width,
                 int* height) {
  // Each output may be null; when hidden, the others are cleared so no earlier image or size
  // lingers with the caller.
  if (pixels) *pixels = shown ? image : nullptr;
  if (width) *width = shown ? w : 0;
  if (height) *height = shown ? h : 0;
  return shown ? 1 : 0;
}
