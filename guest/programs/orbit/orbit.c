/* A small 3D scene for the presentation tests: double-buffered, a new frame
 * every second vblank, with motion of several kinds so interpolated and
 * generated in-between frames have something to get right:
 *   - a grid of 7 x 7 shared vertices, rotated about the vertical axis by
 *     the phase, tilted towards the viewer and projected with RTPT; its 36
 *     quads drawn as flat triangles in two alternating colours;
 *   - an additive semi-transparent quad over part of it;
 *   - an object (a flat square) moving on its own across the bottom;
 *   - a HUD sprite (a 16 x 16 textured rectangle) sliding along the top.
 * orbit_frame(phase) draws the frame of one phase into buffer phase & 1
 * (rows 0 or 256), nothing else; passes and fixtures call it again at its
 * symbol with the phase in a0. orbit_frame_between(phase, alpha_q16) draws
 * the scene alpha_q16 / 65536 of the way from that phase to the next into
 * the same buffer (render passes' in-between frames). main flips the
 * display to each finished buffer at the vblank after the next one;
 * orbit_drawn holds the phase of the last finished frame. The view of the
 * frame last drawn stays in orbit_view, and orbit_redraw(phase) draws that
 * phase's frame with orbit_view as it stands (a motion blend's in-between
 * view, written there by a plugin). Back faces are culled by NCLIP and
 * counted in orbit_culled. */
#define GRID 7
#define HALF 180
#define DEG_PER_PHASE 3
#define BACKDROP 0x302010u
#include "orbit_grid.h"

volatile unsigned int orbit_drawn;

/* sin4096 at sixteenths of a degree, between the whole degrees. */
static int sin4096_q4(int deg16) {
  const int d = deg16 >> 4, f = deg16 & 15;
  const int a = sin4096(d), b = sin4096(d + 1);
  return a + ((b - a) * f) / 16;
}
static int cos4096_q4(int deg16) { return sin4096_q4(deg16 + 90 * 16); }

/* A rotation of nine halves in 4.12 fixed point, two bytes of padding and
 * a translation of three words (a transform as motion blending reads it). */
struct orbit_transform {
  short r[9];
  short pad;
  int t[3];
};
struct orbit_transform orbit_view;

/* The spin in sixteenths of a degree, about the screen's centre. */
static void view_set(int a16) {
  grid_rotation(cos4096_q4(a16), sin4096_q4(a16), orbit_view.r);
  orbit_view.t[0] = GRID_TRX;
  orbit_view.t[1] = GRID_TRY;
  orbit_view.t[2] = GRID_TRZ;
}

/* Faces culled by the last frame drawn: the grid's squares that face away
 * (none while the grid tilts towards the viewer) and the first square once
 * more with its corners in the other order, which always faces away. */
volatile unsigned int orbit_culled;

/* Whether the projected triangle faces the viewer: NCLIP's area is
 * negative for the grid's winding as the screen shows it. */
static int facing(int i0, int i1, int i2) {
  int mac0;
  __asm__ volatile(
      "mtc2 %1, $12\n\tmtc2 %2, $13\n\tmtc2 %3, $14\n\tnop\n\tnop\n\t"
      ".word 0x4B400006\n\t" /* NCLIP */
      "mfc2 %0, $24\n\tnop"
      : "=r"(mac0)
      : "r"(s_sxy[i0]), "r"(s_sxy[i1]), "r"(s_sxy[i2]));
  return mac0 < 0;
}

static void face(unsigned int colour, int i0, int i1, int i2, unsigned int* culled) {
  if (facing(i0, i1, i2))
    triangle(colour, i0, i1, i2);
  else
    ++*culled;
}

/* grid_draw with back faces culled. */
static void grid_draw_culled(unsigned int c0, unsigned int c1) {
  unsigned int culled = 0;
  int r, c;
  for (r = 0; r + 1 < GRID; ++r)
    for (c = 0; c + 1 < GRID; ++c) {
      const int i = r * GRID + c;
      const unsigned int colour = ((r + c) & 1) ? c1 : c0;
      face(colour, i, i + 1, i + GRID, &culled);
      face(colour, i + 1, i + GRID + 1, i + GRID, &culled);
    }
  face(c0, 0, GRID, 1, &culled);
  face(c0, 1, GRID, GRID + 1, &culled);
  orbit_culled = culled;
}

/* The frame of one phase with the view in orbit_view (the object alpha_q16
 * of the way to its next position). */
__attribute__((noinline)) static void orbit_paint(unsigned int phase, unsigned int alpha_q16) {
  const unsigned int oy = (phase & 1u) ? 256u : 0u;
  GP0 = 0xE1000400u; /* drawing to the display area allowed */
  GP0 = 0xE3000000u | (oy << 10);
  GP0 = 0xE4000000u | ((oy + 239u) << 10) | 319u;
  GP0 = 0xE5000000u | (oy << 11);
  GP0 = 0x02000000u | BACKDROP;
  GP0 = oy << 16;
  GP0 = (240u << 16) | 320u;

  grid_load(orbit_view.r, orbit_view.t[0], orbit_view.t[1], orbit_view.t[2], 160, 120);
  project_all();
  grid_draw_culled(0xE08040u, 0x40C0E0u);

  /* The additive quad (semi-transparency mode 1: background + foreground). */
  GP0 = 0xE1000420u;
  GP0 = 0x2A000000u | 0x306030u;
  GP0 = (40u << 16) | 190u;
  GP0 = (40u << 16) | 300u;
  GP0 = (120u << 16) | 190u;
  GP0 = (120u << 16) | 300u;

  /* The object on its own path: across the bottom and back. */
  {
    unsigned int x = (phase * 5u + ((5u * alpha_q16) >> 16)) % 560u;
    if (x >= 280u) x = 559u - x;
    GP0 = 0x60000000u | 0x20E020u;
    GP0 = (200u << 16) | (x + 10u);
    GP0 = (20u << 16) | 20u;
  }

  /* The HUD sprite sliding along the top (texture page at x 640, 15-bit). */
  GP0 = 0xE100050Au;
  GP0 = 0x65808080u;
  GP0 = (8u << 16) | ((phase * 2u) % 304u);
  GP0 = 0; /* uv (0, 0), no palette */
  GP0 = (16u << 16) | 16u;
}

static void orbit_draw(unsigned int phase, unsigned int alpha_q16) {
  view_set((int)(phase * DEG_PER_PHASE * 16u + ((DEG_PER_PHASE * 16u * alpha_q16) >> 16)));
  orbit_paint(phase, alpha_q16);
}

/* The grid alone alpha_q16 of the way from one phase to the next, drawn
 * into that phase's buffer over what it holds (no backdrop): a ghost of the
 * in-between mesh across the whole drawing area. */
void orbit_ghost(unsigned int phase, unsigned int alpha_q16) {
  const unsigned int oy = (phase & 1u) ? 256u : 0u;
  GP0 = 0xE1000400u;
  GP0 = 0xE3000000u | (oy << 10);
  GP0 = 0xE4000000u | ((oy + 239u) << 10) | 319u;
  GP0 = 0xE5000000u | (oy << 11);
  view_set((int)(phase * DEG_PER_PHASE * 16u + ((DEG_PER_PHASE * 16u * (alpha_q16 & 0xFFFFu)) >> 16)));
  grid_load(orbit_view.r, orbit_view.t[0], orbit_view.t[1], orbit_view.t[2], 160, 120);
  project_all();
  grid_draw_culled(0xFFFFFFu, 0x808080u);
}

void orbit_frame(unsigned int phase) { orbit_draw(phase, 0); }

void orbit_redraw(unsigned int phase) { orbit_paint(phase, 0); }

void orbit_frame_between(unsigned int phase, unsigned int alpha_q16) { orbit_draw(phase, alpha_q16 & 0xFFFFu); }

/* A 16 x 16 sprite at (640, 0): a frame of white around a red and blue
 * checker, never the transparent colour 0. */
static void upload_sprite(void) {
  int y, x;
  GP0 = 0xA0000000u;
  GP0 = 640u;
  GP0 = (16u << 16) | 16u;
  for (y = 0; y < 16; ++y)
    for (x = 0; x < 16; x += 2) {
      unsigned int px[2];
      int k;
      for (k = 0; k < 2; ++k) {
        const int xx = x + k;
        if (y == 0 || y == 15 || xx == 0 || xx == 15)
          px[k] = 0x7FFFu;
        else
          px[k] = (((xx >> 2) + (y >> 2)) & 1) ? 0x001Fu : 0x7C00u;
      }
      GP0 = px[0] | (px[1] << 16);
    }
}

int main(void) {
  unsigned int phase = 0;
  grid_init();
  I_MASK = 0; /* polled, not taken */
  guest_display_320x240();
  gte_on();
  upload_sprite();
  orbit_frame(0);
  orbit_drawn = 0;
  GP1 = 0x03000000u; /* display on */
  for (;;) {
    /* Show the buffer just drawn, draw the next into the other one. */
    GP1 = 0x05000000u | ((phase & 1u) ? (256u << 10) : 0u);
    ++phase;
    orbit_frame(phase);
    orbit_drawn = phase;
    guest_wait_vblank();
    guest_wait_vblank();
  }
  return 0;
}
