// The 8 x 8 bitmap font of the save-state overlays (the slot menu, the
// rewind panel, toasts): 59 glyphs for the characters 32 (space) to 90
// ("Z"), one byte per row from the top, bit 0 the leftmost pixel. Lower-case
// letters are drawn as capitals; every other character as "?" (a UTF-8
// sequence is one character, and dashes are drawn as "-"). Text
// advances 8 pixels per character (16 at double size); pixels outside the
// image are clipped. Images are 0xAARRGGBB, rows top to bottom, no padding.
#pragma once
#include <cstdint>

enum : int { OVL_GLYPH_FIRST = 32, OVL_GLYPH_LAST = 90, OVL_GLYPH_COUNT = 59 };
extern const uint8_t FONT8[OVL_GLYPH_COUNT][8];

struct OverlayImage {
  uint32_t* px;
  int w, h;
};

// The glyph a character is drawn with.
const uint8_t* ovl_glyph(char c);
// Draws text with its top-left corner at (x, y), each font pixel a
// scale x scale square; returns the x after the last character.
int ovl_text(const OverlayImage& img, int x, int y, const char* text, uint32_t color, int scale = 1);
// The width text takes (8 x scale per character).
int ovl_text_width(const char* text, int scale = 1);
