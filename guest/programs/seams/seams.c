/* Seams between precise triangles: each frame projects a flat grid mesh
 * (scene.h) triangle by triangle with RTPT, every third triangle with the
 * mesh nudged a fraction of a pixel, writes the screen positions into
 * flat-triangle packets with SWC2, chains them and sends them to the GPU by
 * a linked-list DMA, over a backdrop fill. With precise vertices drawn at
 * an internal scale above 1, the nudged triangles leave hairline cracks
 * along their edges unless the renderer closes seams. Draws as many frames
 * as the word at SEAMS_FRAMES says (0: for ever), one per vblank;
 * seams_drawn counts the frames finished. */
#include "guest_gte.h"
#include "guest_io.h"
#include "scene.h"

#define TRIS (2 * SEAMS_CELLS * SEAMS_CELLS)

unsigned int seams_packets[TRIS][5];
volatile unsigned int seams_drawn;
#define packets seams_packets
static short verts[3][4];

static void gte_setup(void) {
  gte_on();
  /* Rotation about the view axis: RT11 cos, RT12 -sin, RT21 sin, RT22 cos, RT33 1. */
  gte_load_view(SEAMS_COS, -SEAMS_SIN, 0, SEAMS_SIN, SEAMS_COS, 0, 0, 0, 4096, 0, 0, SEAMS_TRZ, SEAMS_OFX, SEAMS_OFY,
                SEAMS_H);
}

static void set_trx(int trx) { CTC2(5, trx); }

static void vertex(int k, int i, int j) {
  const int half = SEAMS_CELLS * SEAMS_STEP / 2;
  verts[k][0] = (short)(i * SEAMS_STEP - half);
  verts[k][1] = (short)(j * SEAMS_STEP - half);
  verts[k][2] = 0;
  verts[k][3] = 0;
}

static void project(unsigned int* p) {
  __asm__ volatile(
      "lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)\n\tlwc2 $2, 8(%0)\n\tlwc2 $3, 12(%0)\n\t"
      "lwc2 $4, 16(%0)\n\tlwc2 $5, 20(%0)\n\tnop\n\t"
      ".word 0x4A280030\n\t" /* RTPT, sf */
      "swc2 $12, 8(%1)\n\tswc2 $13, 12(%1)\n\tswc2 $14, 16(%1)"
      :
      : "r"(&verts[0][0]), "r"(p)
      : "memory");
}

static void draw_frame(unsigned int frame) {
  const int motion = frame < SEAMS_MOVING_FRAMES ? (int)(frame & SEAMS_MOTION_MASK) : 0;
  int i, j, t = 0;
  GP0 = 0xE1000400u; /* drawing to the display area allowed */
  GP0 = 0xE3000000u;
  GP0 = 0xE403BD3Fu; /* drawing area (0, 0) .. (319, 239) */
  GP0 = 0xE5000000u;
  GP0 = 0x02000000u | SEAMS_BACKDROP;
  GP0 = 0;
  GP0 = (240u << 16) | 320u;
  for (j = 0; j < SEAMS_CELLS; ++j)
    for (i = 0; i < SEAMS_CELLS; ++i) {
      int h;
      for (h = 0; h < 2; ++h, ++t) {
        unsigned int* p = packets[t];
        if (h == 0) {
          vertex(0, i, j);
          vertex(1, i + 1, j);
          vertex(2, i, j + 1);
        } else {
          vertex(0, i + 1, j);
          vertex(1, i + 1, j + 1);
          vertex(2, i, j + 1);
        }
        set_trx(motion + (t % 3 == 0 ? SEAMS_NUDGE : 0));
        project(p);
        p[1] = 0x20000000u | ((t & 1) ? SEAMS_COLOUR_B : SEAMS_COLOUR_A);
        p[0] = (4u << 24) | (t + 1 < TRIS ? ((unsigned int)packets[t + 1] & 0xFFFFFFu) : 0xFFFFFFu);
      }
    }
  DPCR |= 0x800u;
  GP1 = 0x04000002u; /* DMA to GP0 */
  D2_MADR = (unsigned int)packets[0] & 0xFFFFFFu;
  D2_BCR = 0;
  D2_CHCR = 0x01000401u;
  while (D2_CHCR & 0x01000000u) {
  }
}

int main(void) {
  volatile unsigned int* frames = (volatile unsigned int*)SEAMS_FRAMES;
  unsigned int left = *frames, frame = 0;
  I_MASK = 0; /* polled, not taken */
  GP1 = 0x00000000u;
  GP1 = 0x08000001u; /* 320 x 240 */
  GP1 = 0x05000000u;
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
  GP1 = 0x03000000u; /* display on */
  gte_setup();
  for (;;) {
    draw_frame(frame++);
    seams_drawn = frame;
    if (left && --left == 0) break;
    while (!(I_STAT & 1u)) {
    }
    I_STAT = ~1u;
  }
  return 0;
}
