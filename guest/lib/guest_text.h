/* A still screen of text for our test discs, so that a player who boots one
 * sees what it is instead of a black window: the display set up at 320 x 240
 * (in the video standard the console came up in), the picture cleared, and
 * lines of capitals, digits and a few signs drawn as flat rectangles written
 * straight to the GPU's command port. Lower-case letters are drawn as
 * capitals; other characters as a space. Draw once, then idle: the display
 * keeps showing it. */
#ifndef KELVANE_GUEST_TEXT_H
#define KELVANE_GUEST_TEXT_H

#define GT_WIDTH 320
#define GT_HEIGHT 240
#define GT_RGB(r, g, b) ((unsigned)(r) | (unsigned)(g) << 8 | (unsigned)(b) << 16)

/* Display on, drawing area the whole picture, cleared to `rgb`. */
void gt_screen(unsigned rgb);
/* One line at (x, y), each glyph 3 x 5 cells of `cell` pixels with a cell
 * between glyphs; returns the x after the last glyph. */
int gt_text(int x, int y, const char* text, unsigned rgb, int cell);
/* The same for a number in decimal. */
int gt_number(int x, int y, unsigned value, unsigned rgb, int cell);

#endif
