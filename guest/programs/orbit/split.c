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
#include "guest_io.h"

#define GRID 7
#define VERTS (GRID * GRID)
#define HALF 200
#define TILT_DEG 35
#define DEG_PER_PHASE 3
#define LEFT_BACKDROP 0x400808u  /* BGR: dark blue */
#define RIGHT_BACKDROP 0x083008u /* dark green */

static short s_model[VERTS + 2][4];
volatile unsigned int split_drawn;
static unsigned int s_sxy[VERTS + 2];

/* sin(deg) x 4096 by Bhaskara's approximation, as in the orbit scene. */
static int sin4096(int deg) {
  int sign = 1;
  deg %= 360;
  if (deg < 0) deg += 360;
  if (deg >= 180) {
    deg -= 180;
    sign = -1;
  }
  {
    const int p = deg * (180 - deg);
    return sign * (4 * p * 4096) / (40500 - p);
  }
}
static int cos4096(int deg) { return sin4096(deg + 90); }

static void gte_on(void) {
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12; nop" : "=r"(sr));
  sr |= 0x40000000u; /* SR.CU2 */
  __asm__ volatile("mtc0 %0, $12; nop" : : "r"(sr));
}

#define CTC2(n, v) __asm__ volatile("ctc2 %0, $" #n : : "r"(v))

/* Tilt about X times spin about Y (degrees), projected about (ofx, ofy). */
static void gte_view(int deg, int ofx, int ofy) {
  const int cy = cos4096(deg), sy = sin4096(deg), cx = cos4096(TILT_DEG), sx = sin4096(TILT_DEG);
  const int r11 = cy, r12 = 0, r13 = sy;
  const int r21 = (sx * sy) >> 12, r22 = cx, r23 = -((sx * cy) >> 12);
  const int r31 = -((cx * sy) >> 12), r32 = sx, r33 = (cx * cy) >> 12;
  unsigned int w;
  w = ((unsigned int)r12 << 16) | ((unsigned int)r11 & 0xFFFFu);
  CTC2(0, w);
  w = ((unsigned int)r21 << 16) | ((unsigned int)r13 & 0xFFFFu);
  CTC2(1, w);
  w = ((unsigned int)r23 << 16) | ((unsigned int)r22 & 0xFFFFu);
  CTC2(2, w);
  w = ((unsigned int)r32 << 16) | ((unsigned int)r31 & 0xFFFFu);
  CTC2(3, w);
  w = (unsigned int)r33 & 0xFFFFu;
  CTC2(4, w);
  w = 0;
  CTC2(5, w);
  w = 40;
  CTC2(6, w);
  w = 700;
  CTC2(7, w);
  w = (unsigned int)ofx << 16;
  CTC2(24, w); /* OFX */
  w = (unsigned int)ofy << 16;
  CTC2(25, w); /* OFY */
  w = 300;
  CTC2(26, w); /* H */
}

static void project_all(void) {
  int i;
  for (i = 0; i < VERTS; i += 3) {
    const short* v = &s_model[i][0];
    unsigned int a, b, c;
    __asm__ volatile(
        "lwc2 $0, 0(%3)\n\tlwc2 $1, 4(%3)\n\tlwc2 $2, 8(%3)\n\tlwc2 $3, 12(%3)\n\t"
        "lwc2 $4, 16(%3)\n\tlwc2 $5, 20(%3)\n\tnop\n\t"
        ".word 0x4A280030\n\t" /* RTPT, sf */
        "mfc2 %0, $12\n\tmfc2 %1, $13\n\tmfc2 %2, $14\n\tnop"
        : "=&r"(a), "=&r"(b), "=&r"(c)
        : "r"(v)
        : "memory");
    s_sxy[i] = a;
    s_sxy[i + 1] = b;
    s_sxy[i + 2] = c;
  }
}

static void triangle(unsigned int colour, int i0, int i1, int i2) {
  GP0 = 0x20000000u | colour;
  GP0 = s_sxy[i0];
  GP0 = s_sxy[i1];
  GP0 = s_sxy[i2];
}

/* One half of buffer row oy: its area, offset, clear and grid. The GTE's
 * screen coordinates are the half's own (the drawing offset moves them). */
static void draw_half(unsigned int oy, int right, int deg) {
  const unsigned int x0 = right ? 160u : 0u;
  const unsigned int backdrop = right ? RIGHT_BACKDROP : LEFT_BACKDROP;
  const unsigned int c0 = right ? 0x20D020u : 0x2020E0u; /* green | red */
  const unsigned int c1 = right ? 0xE0E0E0u : 0x20E0E0u; /* white | yellow */
  int r, c;
  GP0 = 0xE3000000u | (oy << 10) | x0;
  GP0 = 0xE4000000u | ((oy + 239u) << 10) | (x0 + 159u);
  GP0 = 0xE5000000u | (oy << 11) | x0;
  GP0 = 0x02000000u | backdrop;
  GP0 = (oy << 16) | x0;
  GP0 = (240u << 16) | 160u;
  gte_view(deg, 80, 120);
  project_all();
  for (r = 0; r + 1 < GRID; ++r)
    for (c = 0; c + 1 < GRID; ++c) {
      const int i = r * GRID + c;
      const unsigned int colour = ((r + c) & 1) ? c1 : c0;
      triangle(colour, i, i + 1, i + GRID);
      triangle(colour, i + 1, i + GRID + 1, i + GRID);
    }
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
  int r, c;
  for (r = 0; r < GRID; ++r)
    for (c = 0; c < GRID; ++c) {
      short* v = s_model[r * GRID + c];
      v[0] = (short)(-HALF + c * (2 * HALF) / (GRID - 1));
      v[1] = 0;
      v[2] = (short)(-HALF + r * (2 * HALF) / (GRID - 1));
      v[3] = 0;
    }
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
