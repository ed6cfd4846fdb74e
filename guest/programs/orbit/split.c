/* A two-player split screen for the presentation tests: the 320 x 240
 * display is cut into a left and a right half, each a view of its own onto
 * a rotating grid, with a black divider bar at the centre, the way a game's
 * two-player mode draws it. Double-buffered, a new frame every second
 * vblank, as the orbit scene.
 *
 * Each half gets its drawing area and offset, a clear of its own, and a
 * 7 x 7 grid projected with RTPT through the GTE with the half's centre as
 * the projection's offset. The halves differ so a picture tells them apart:
 *   - left: red and yellow squares on a dark blue backdrop, turning one way;
 *   - right: green and white squares on a dark green backdrop, turning the
 *     other way.
 * A grid reaches past its half's edges: the widened picture of one half
 * shows more of its own grid, never the other half. split_drawn holds the
 * phase of the last finished frame. */
#define GRID 7
#define HALF 200
#define DEG_PER_PHASE 3
#define LEFT_BACKDROP 0x400808u  /* BGR: dark blue */
#define RIGHT_BACKDROP 0x083008u /* dark green */
#include "orbit_grid.h"

volatile unsigned int split_drawn;

/* One half of buffer row oy: its area, offset, clear and grid. The GTE's
 * screen coordinates are the half's own (the drawing offset moves them). */
static void draw_half(unsigned int oy, int right, int deg) {
  const unsigned int x0 = right ? 160u : 0u;
  const unsigned int backdrop = right ? RIGHT_BACKDROP : LEFT_BACKDROP;
  const unsigned int c0 = right ? 0x20D020u : 0x2020E0u; /* green | red */
  const unsigned int c1 = right ? 0xE0E0E0u : 0x20E0E0u; /* white | yellow */
  GP0 = 0xE3000000u | (oy << 10) | x0;
  GP0 = 0xE4000000u | ((oy + 239u) << 10) | (x0 + 159u);
  GP0 = 0xE5000000u | (oy << 11) | x0;
  GP0 = 0x02000000u | backdrop;
  GP0 = (oy << 16) | x0;
  GP0 = (240u << 16) | 160u;
  grid_view(cos4096(deg), sin4096(deg), 80, 120);
  project_all();
  grid_draw(c0, c1);
}

static void split_frame(unsigned int phase) {
  const unsigned int oy = (phase & 1u) ? 256u : 0u;
  const int deg = (int)(phase * DEG_PER_PHASE);
  GP0 = 0xE1000400u; /* drawing to the display area allowed */
  draw_half(oy, 0, -deg);
  draw_half(oy, 1, deg);
  /* The divider: two black columns at the centre, over the whole height. */
  GP0 = 0xE3000000u | (oy << 10);
  GP0 = 0xE4000000u | ((oy + 239u) << 10) | 319u;
  GP0 = 0xE5000000u | (oy << 11);
  GP0 = 0x60000000u;
  GP0 = 159u;
  GP0 = (240u << 16) | 2u;
}

int main(void) {
  unsigned int phase = 0;
  grid_init();
  I_MASK = 0; /* polled, not taken */
  guest_display_320x240();
  gte_on();
  split_frame(0);
  split_drawn = 0;
  GP1 = 0x03000000u; /* display on */
  for (;;) {
    GP1 = 0x05000000u | ((phase & 1u) ? (256u << 10) : 0u);
    ++phase;
    split_frame(phase);
    split_drawn = phase;
    guest_wait_vblank();
    guest_wait_vblank();
  }
  return 0;
}
