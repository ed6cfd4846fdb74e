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
 * orbit_drawn holds the phase of the last finished frame. */
#include "guest_io.h"

#define GRID 7
#define VERTS (GRID * GRID)
#define HALF 180
#define TILT_DEG 35
#define DEG_PER_PHASE 3
#define BACKDROP 0x302010u

static short s_model[VERTS + 2][4];
volatile unsigned int orbit_drawn;
static unsigned int s_sxy[VERTS + 2];

/* sin(deg) x 4096, deg any integer, by Bhaskara's approximation (within
 * 0.2% of a turn's true values). */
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

/* The same at sixteenths of a degree, between the whole degrees. */
static int sin4096_q4(int deg16) {
  const int d = deg16 >> 4, f = deg16 & 15;
  const int a = sin4096(d), b = sin4096(d + 1);
  return a + ((b - a) * f) / 16;
}
static int cos4096_q4(int deg16) { return sin4096_q4(deg16 + 90 * 16); }

static void gte_on(void) {
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12; nop" : "=r"(sr));
  sr |= 0x40000000u; /* SR.CU2 */
  __asm__ volatile("mtc0 %0, $12; nop" : : "r"(sr));
}

#define CTC2(n, v) __asm__ volatile("ctc2 %0, $" #n : : "r"(v))

/* Rotation = tilt about X times spin about Y, 4.12 fixed point; the spin in
 * sixteenths of a degree. */
static void gte_view(int a16) {
  const int cy = cos4096_q4(a16), sy = sin4096_q4(a16), cx = cos4096(TILT_DEG), sx = sin4096(TILT_DEG);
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
  w = 160u << 16;
  CTC2(24, w); /* OFX */
  w = 120u << 16;
  CTC2(25, w); /* OFY */
  w = 300;
  CTC2(26, w); /* H */
}

/* RTPT over the model, three vertices at a time, into s_sxy. */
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

static void orbit_draw(unsigned int phase, unsigned int alpha_q16) {
  const unsigned int oy = (phase & 1u) ? 256u : 0u;
  int r, c;
  GP0 = 0xE1000400u; /* drawing to the display area allowed */
  GP0 = 0xE3000000u | (oy << 10);
  GP0 = 0xE4000000u | ((oy + 239u) << 10) | 319u;
  GP0 = 0xE5000000u | (oy << 11);
  GP0 = 0x02000000u | BACKDROP;
  GP0 = oy << 16;
  GP0 = (240u << 16) | 320u;

  gte_view((int)(phase * DEG_PER_PHASE * 16u + ((DEG_PER_PHASE * 16u * alpha_q16) >> 16)));
  project_all();
  for (r = 0; r + 1 < GRID; ++r)
    for (c = 0; c + 1 < GRID; ++c) {
      const int i = r * GRID + c;
      const unsigned int colour = ((r + c) & 1) ? 0x40C0E0u : 0xE08040u;
      triangle(colour, i, i + 1, i + GRID);
      triangle(colour, i + 1, i + GRID + 1, i + GRID);
    }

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

void orbit_frame(unsigned int phase) { orbit_draw(phase, 0); }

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

static void wait_vblank(void) {
  while (!(I_STAT & 1u)) {
  }
  I_STAT = ~1u;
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
  GP1 = 0x00000000u;
  GP1 = 0x08000001u; /* 320 x 240 */
  GP1 = 0x05000000u;
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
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
    wait_vblank();
    wait_vblank();
  }
  return 0;
}
