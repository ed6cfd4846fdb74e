// The few shapes the save-state overlays draw (slot menu, rewind panel,
// toasts) into an OverlayImage, every one clipped to the image: rectangles
// and their outlines, thick lines, discs, nearest-neighbour pictures and the
// pad legend's icons. Coordinates are pixels from the image's top-left
// corner; colours 0xAARRGGBB, written as they are (no blending).
#pragma once
#include <cstdint>

#include "state/state_overlay_font.h"

void ovl_fill(const OverlayImage& img, int x, int y, int w, int h, uint32_t color);
// The outline of the w x h rectangle at (x, y), `thickness` pixels inward.
void ovl_frame(const OverlayImage& img, int x, int y, int w, int h, int thickness, uint32_t color);
// A line from (x0, y0) to (x1, y1) drawn with a thickness x thickness
// square pen whose top-left corner follows the line.
void ovl_line(const OverlayImage& img, int x0, int y0, int x1, int y1, int thickness, uint32_t color);
// Every pixel whose centre lies within radius of (cx, cy).
void ovl_disc(const OverlayImage& img, int cx, int cy, int radius, uint32_t color);
// src (sw x sh) scaled into the w x h area at (x, y) by nearest neighbour
// (source column = column x sw / w, row = row x sh / h); opaque forces
// alpha to 0xFF, else the source's alpha is kept.
void ovl_picture(const OverlayImage& img, int x, int y, int w, int h, const uint32_t* src, int sw, int sh,
                 bool opaque);

// Legend icons. The pad cross: two bars crossing at (cx, cy), each 2 x
// half_span + 1 long and about a third of that thick.
void ovl_icon_pad_cross(const OverlayImage& img, int cx, int cy, int half_span, uint32_t color);
// The cross button: two 2-pixel diagonals across the size x size square at (x, y).
void ovl_icon_cross(const OverlayImage& img, int x, int y, int size, uint32_t color);
// The square button: a 2-pixel outline of the size x size square at (x, y).
void ovl_icon_square(const OverlayImage& img, int x, int y, int size, uint32_t color);
// The circle button: a disc of `radius` with a disc of `inner` in `hole` on top.
void ovl_icon_circle(const OverlayImage& img, int cx, int cy, int radius, int inner, uint32_t color, uint32_t hole);

// Hands an overlay's image to the host: 1 with the pixels and sizes when
// `shown`, else 0 with no image and sizes 0 (each out pointer may be null).
int ovl_hand_out(bool shown, const uint32_t* image, int w, int h, const uint32_t** pixels, int* width, int* height);
