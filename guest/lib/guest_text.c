/* The test discs' text screen (see guest_text.h). */
#include "guest_text.h"

#include "guest_io.h"

#define GPUSTAT GP1
#define GPUSTAT_PAL (1u << 20)
#define GPUSTAT_READY (1u << 26)

/* 3 x 5 glyphs, one bit per cell, rows top to bottom, bit 2 the left cell. */
#define G(a, b, c, d, e) ((a) << 12 | (b) << 9 | (c) << 6 | (d) << 3 | (e))
static const char gt_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:-/()!?='+";
static const unsigned short gt_glyphs[] = {
    G(2, 5, 7, 5, 5), G(6, 5, 6, 5, 6), G(3, 4, 4, 4, 3), G(6, 5, 5, 5, 6), G(7, 4, 6, 4, 7), G(7, 4, 6, 4, 4),
    G(3, 4, 5, 5, 3), G(5, 5, 7, 5, 5), G(7, 2, 2, 2, 7), G(1, 1, 1, 5, 2), G(5, 5, 6, 5, 5), G(4, 4, 4, 4, 7),
    G(5, 7, 7, 5, 5), G(6, 5, 5, 5, 5), G(2, 5, 5, 5, 2), G(6, 5, 6, 4, 4), G(2, 5, 5, 6, 3), G(6, 5, 6, 5, 5),
    G(3, 4, 2, 1, 6), G(7, 2, 2, 2, 2), G(5, 5, 5, 5, 7), G(5, 5, 5, 5, 2), G(5, 5, 7, 7, 5), G(5, 5, 2, 5, 5),
    G(5, 5, 2, 2, 2), G(7, 1, 2, 4, 7), G(7, 5, 5, 5, 7), G(2, 6, 2, 2, 7), G(7, 1, 7, 4, 7), G(7, 1, 7, 1, 7),
    G(5, 5, 7, 1, 1), G(7, 4, 7, 1, 7), G(7, 4, 7, 5, 7), G(7, 1, 1, 1, 1), G(7, 5, 7, 5, 7), G(7, 5, 7, 1, 7),
    G(0, 0, 0, 0, 2), G(0, 0, 0, 2, 4), G(0, 2, 0, 2, 0), G(0, 0, 7, 0, 0), G(1, 1, 2, 4, 4), G(1, 2, 2, 2, 1),
    G(4, 2, 2, 2, 4), G(2, 2, 2, 0, 2), G(6, 1, 2, 0, 2), G(0, 7, 0, 7, 0), G(2, 2, 0, 0, 0), G(0, 2, 7, 2, 0)};
#undef G

/* Waits (bounded) until the GPU takes a command word. */
static void gp0(unsigned word) {
  unsigned spins = 100000u;
  while (!(GPUSTAT & GPUSTAT_READY) && --spins) {
  }
  GP0 = word;
}

static void rect(int x, int y, int w, int h, unsigned rgb) {
  gp0(0x60000000u | (rgb & 0xFFFFFFu)); /* flat rectangle of any size, opaque */
  gp0((unsigned)y << 16 | ((unsigned)x & 0xFFFFu));
  gp0((unsigned)h << 16 | (unsigned)w);
}

void gt_screen(unsigned rgb) {
  const int pal = (GPUSTAT & GPUSTAT_PAL) != 0;
  guest_display_320x240();
  if (pal) {
    GP1 = 0x08000009u;                        /* 320 x 240, PAL */
    GP1 = 0x07000000u | 0x11Bu << 10 | 0x2Bu; /* 240 lines in the middle of PAL's */
  }
  gp0(0xE1000400u); /* drawing to the displayed area allowed */
  gp0(0xE3000000u); /* drawing area (0, 0) .. (319, 239) */
  gp0(0xE4000000u | (GT_HEIGHT - 1) << 10 | (GT_WIDTH - 1));
  gp0(0xE5000000u); /* no offset */
  gp0(0xE6000000u); /* no mask bit */
  gp0(0x02000000u | (rgb & 0xFFFFFFu)); /* fill the picture */
  gp0(0);
  gp0((unsigned)GT_HEIGHT << 16 | GT_WIDTH);
  GP1 = 0x03000000u; /* display on */
}

int gt_text(int x, int y, const char* text, unsigned rgb, int cell) {
  for (; *text; ++text) {
    char c = *text;
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    unsigned glyph = 0;
    for (int i = 0; gt_chars[i]; i++)
      if (gt_chars[i] == c) glyph = gt_glyphs[i];
    for (int row = 0; row < 5; row++)
      for (int col = 0; col < 3; col++)
        if (glyph >> (14 - row * 3 - col) & 1u) rect(x + col * cell, y + row * cell, cell, cell, rgb);
    x += 4 * cell;
  }
  return x;
}

int gt_number(int x, int y, unsigned value, unsigned rgb, int cell) {
  char digits[11];
  int n = 10;
  digits[10] = 0;
  do {
    digits[--n] = (char)('0' + value % 10u);
    value /= 10u;
  } while (value);
  return gt_text(x, y, digits + n, rgb, cell);
}
