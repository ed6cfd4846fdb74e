/* Precise vertices end to end: each frame projects the scene's triangles
 * with RTPT, drops the one NCLIP turns away, averages their depths with
 * AVSZ3, and writes their screen positions into flat-triangle packets in two
 * ways: the even triangles with SWC2 straight from SXY0..SXY2, the odd ones
 * moved PGXP_SCENE_DX pixels to the right by MFC2, ADDU and SW. The packets
 * are chained in order and sent to the GPU by a linked-list DMA. MAC0 and
 * OTZ of each triangle go to PGXP_SCENE_OUT for the host. The program draws
 * as many frames as the word at PGXP_SCENE_FRAMES says (0: for ever),
 * waiting for each vblank on the interrupt controller's status bit. */
#include "guest_io.h"
#include "scene.h"

static unsigned int packets[PGXP_SCENE_TRIS][5];

static void gte_setup(void) {
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12; nop" : "=r"(sr));
  sr |= 0x40000000u; /* SR.CU2 */
  __asm__ volatile("mtc0 %0, $12; nop" : : "r"(sr));
#define CTC(n) __asm__ volatile("ctc2 %0, $" #n : : "r"(pgxp_scene_ctrl[n]))
  CTC(0); CTC(1); CTC(2); CTC(3); CTC(4); CTC(5); CTC(6); CTC(7);
  CTC(24); CTC(25); CTC(26); CTC(27); CTC(28); CTC(29); CTC(30);
#undef CTC
}

/* RTPT and NCLIP of triangle t; MAC0 (the doubled signed area). */
static int project(int t) {
  const short* v = &pgxp_scene_vertices[t][0][0];
  int mac0;
  __asm__ volatile(
      "lwc2 $0, 0(%1)\n\tlwc2 $1, 4(%1)\n\tlwc2 $2, 8(%1)\n\tlwc2 $3, 12(%1)\n\t"
      "lwc2 $4, 16(%1)\n\tlwc2 $5, 20(%1)\n\tnop\n\t"
      ".word 0x4A280030\n\t" /* RTPT, sf */
      ".word 0x4B400006\n\t" /* NCLIP */
      "mfc2 %0, $24\n\tnop"
      : "=r"(mac0)
      : "r"(v)
      : "memory");
  return mac0;
}

static unsigned int average_z(void) {
  unsigned int otz;
  __asm__ volatile(".word 0x4B58002D\n\tmfc2 %0, $7\n\tnop" : "=r"(otz)); /* AVSZ3 */
  return otz;
}

static void write_vertices(unsigned int* p, int moved) {
  if (!moved) {
    __asm__ volatile("swc2 $12, 8(%0)\n\tswc2 $13, 12(%0)\n\tswc2 $14, 16(%0)" : : "r"(p) : "memory");
    return;
  }
  unsigned int dx = PGXP_SCENE_DX, a, b, c;
  __asm__ volatile(
      "mfc2 %0, $12\n\tmfc2 %1, $13\n\tmfc2 %2, $14\n\tnop\n\t"
      "addu %0, %0, %4\n\taddu %1, %1, %4\n\taddu %2, %2, %4\n\t"
      "sw %0, 8(%3)\n\tsw %1, 12(%3)\n\tsw %2, 16(%3)"
      : "=&r"(a), "=&r"(b), "=&r"(c)
      : "r"(p), "r"(dx)
      : "memory");
}

static void draw_frame(void) {
  volatile unsigned int* out = (volatile unsigned int*)PGXP_SCENE_OUT;
  unsigned int* prev = 0;
  unsigned int* first = 0;
  int t;
  GP0 = 0xE1000400u; /* drawing to the display area allowed */
  GP0 = 0xE3000000u;
  GP0 = 0xE403BD3Fu; /* drawing area (0, 0) .. (319, 239) */
  GP0 = 0xE5000000u;
  GP0 = 0x02000000u | PGXP_SCENE_BACKDROP;
  GP0 = 0;
  GP0 = (240u << 16) | 320u;
  for (t = 0; t < PGXP_SCENE_TRIS; ++t) {
    unsigned int* p = packets[t];
    int mac0 = project(t);
    out[2 * t] = (unsigned int)mac0;
    if (mac0 <= 0) {
      out[2 * t + 1] = 0;
      continue;
    }
    out[2 * t + 1] = average_z();
    p[1] = 0x20000000u | pgxp_scene_colour[t];
    write_vertices(p, t & 1);
    if (prev)
      prev[0] = (4u << 24) | ((unsigned int)p & 0xFFFFFFu);
    else
      first = p;
    prev = p;
  }
  if (!first) return;
  prev[0] = (4u << 24) | 0xFFFFFFu;
  DPCR |= 0x800u;
  GP1 = 0x04000002u; /* DMA to GP0 */
  D2_MADR = (unsigned int)first & 0xFFFFFFu;
  D2_BCR = 0;
  D2_CHCR = 0x01000401u;
  while (D2_CHCR & 0x01000000u) {
  }
}

int main(void) {
  volatile unsigned int* frames = (volatile unsigned int*)PGXP_SCENE_FRAMES;
  unsigned int left = *frames;
  I_MASK = 0; /* polled, not taken */
  GP1 = 0x00000000u;
  GP1 = 0x08000001u; /* 320 x 240 */
  GP1 = 0x05000000u;
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
  GP1 = 0x03000000u; /* display on */
  gte_setup();
  for (;;) {
    draw_frame();
    if (left && --left == 0) break;
    while (!(I_STAT & 1u)) {
    }
    I_STAT = ~1u;
  }
  return 0;
}
