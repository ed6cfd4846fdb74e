/* The rotating grid the orbit and split scenes share: a GRID x GRID model
 * of shared vertices in the y = 0 plane, HALF units from the centre to an
 * edge (both defined before this header), tilted towards the viewer and
 * spun about the vertical axis through the GTE, projected with RTPT and
 * drawn as flat triangles, two a square in alternating colours. */
#ifndef ORBIT_GRID_H
#define ORBIT_GRID_H

#include "guest_gte.h"
#include "guest_io.h"

#define VERTS (GRID * GRID)
#define TILT_DEG 35

static short s_model[VERTS + 2][4];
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

/* Rotation = tilt about X times a spin about Y of cosine cy and sine sy
 * (4.12 fixed point), row-major into r. */
static void grid_rotation(int cy, int sy, short r[9]) {
  const int cx = cos4096(TILT_DEG), sx = sin4096(TILT_DEG);
  r[0] = (short)cy;
  r[1] = 0;
  r[2] = (short)sy;
  r[3] = (short)((sx * sy) >> 12);
  r[4] = (short)cx;
  r[5] = (short)-((sx * cy) >> 12);
  r[6] = (short)-((cx * sy) >> 12);
  r[7] = (short)sx;
  r[8] = (short)((cx * cy) >> 12);
}

/* The grid's translation, and its projection about (ofx, ofy). */
#define GRID_TRX 0
#define GRID_TRY 40
#define GRID_TRZ 700
#define GRID_H 300
static void grid_load(const short r[9], int trx, int try_, int trz, int ofx, int ofy) {
  gte_load_view(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], trx, try_, trz, ofx, ofy, GRID_H);
}

static void grid_view(int cy, int sy, int ofx, int ofy) {
  short r[9];
  grid_rotation(cy, sy, r);
  grid_load(r, GRID_TRX, GRID_TRY, GRID_TRZ, ofx, ofy);
}

/* RTPT over the model, three vertices at a time, into s_sxy. A call of
 * its own, so its transforms' call site (the return address) is the same
 * wherever the frame routine is called from. */
__attribute__((noinline)) static void project_all(void) {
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

/* The projected grid's squares: c0 where row + column is even, c1 where odd. */
static void grid_draw(unsigned int c0, unsigned int c1) {
  int r, c;
  for (r = 0; r + 1 < GRID; ++r)
    for (c = 0; c + 1 < GRID; ++c) {
      const int i = r * GRID + c;
      const unsigned int colour = ((r + c) & 1) ? c1 : c0;
      triangle(colour, i, i + 1, i + GRID);
      triangle(colour, i + 1, i + GRID + 1, i + GRID);
    }
}

/* The model's vertices, evenly over the square. */
static void grid_init(void) {
  int r, c;
  for (r = 0; r < GRID; ++r)
    for (c = 0; c < GRID; ++c) {
      short* v = s_model[r * GRID + c];
      v[0] = (short)(-HALF + c * (2 * HALF) / (GRID - 1));
      v[1] = 0;
      v[2] = (short)(-HALF + r * (2 * HALF) / (GRID - 1));
      v[3] = 0;
    }
}

#endif
