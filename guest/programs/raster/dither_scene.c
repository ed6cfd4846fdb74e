/* A still scene that asks for dithering where it applies and nowhere else,
 * drawn anew every frame: on the left a Gouraud quad with the draw mode's
 * dither bit set, on the right the same quad with it clear, across the
 * bottom a flat quad with the bit set (dithering applies to shaded
 * primitives only). The bands are wide gradients, so a dithered quad
 * differs from a plain one in many pixels. 320 x 240, 15-bit, display at
 * (0, 0); the program never returns. DS_* in dither_scene.h say where
 * everything is. */
#include "guest_io.h"
#include "dither_scene.h"

#define XY(x, y) ((((unsigned)(y)) & 0x7FFu) << 16 | (((unsigned)(x)) & 0x7FFu))

static void shaded_quad(int x0, int y0, int x1, int y1) {
  GP0 = 0x38000000u | 0x0010F0u; /* Gouraud quad, opaque: top left red-ish */
  GP0 = XY(x0, y0);
  GP0 = 0x00F01000u;
  GP0 = XY(x1, y0);
  GP0 = 0x0000A0F0u;
  GP0 = XY(x0, y1);
  GP0 = 0x00405020u;
  GP0 = XY(x1, y1);
}

static void flat_quad(unsigned colour, int x0, int y0, int x1, int y1) {
  GP0 = 0x28000000u | colour;
  GP0 = XY(x0, y0);
  GP0 = XY(x1, y0);
  GP0 = XY(x0, y1);
  GP0 = XY(x1, y1);
}

static void wait_vblank(void) {
  while (!(I_STAT & 1u)) {
  }
  I_STAT = ~1u;
}

int main(void) {
  I_MASK = 0;
  GP1 = 0x00000000u;
  GP1 = 0x08000001u; /* 320 x 240 */
  GP1 = 0x05000000u; /* display start (0, 0) */
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
  GP1 = 0x03000000u; /* display on */
  for (;;) {
    GP0 = 0xE3000000u;
    GP0 = 0xE403BD3Fu; /* drawing area (0, 0) - (319, 239) */
    GP0 = 0xE5000000u;
    GP0 = 0x02000000u | DS_BG; /* clear */
    GP0 = 0;
    GP0 = 240u << 16 | 320u;
    GP0 = 0xE1000600u; /* dither on, drawing to the display allowed */
    shaded_quad(DS_DITHERED_X0, DS_QUAD_Y0, DS_DITHERED_X1, DS_QUAD_Y1);
    flat_quad(DS_FLAT_COLOUR, DS_FLAT_X0, DS_FLAT_Y0, DS_FLAT_X1, DS_FLAT_Y1);
    GP0 = 0xE1000400u; /* dither off */
    shaded_quad(DS_PLAIN_X0, DS_QUAD_Y0, DS_PLAIN_X1, DS_QUAD_Y1);
    wait_vblank();
  }
  return 0;
}
