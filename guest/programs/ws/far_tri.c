/* A projected scene that reaches past the projection's X limit, for
 * native-wide projection correction: every frame RTPT projects two
 * triangles at the projection distance (identity rotation, screen centre
 * (160, 120), H 320), one on the screen and one whose first vertex lies at
 * X 3160, which the GTE clamps to 1023 while its precise record keeps where
 * it lies. SWC2 writes the screen positions into Gouraud-triangle packets (a shaded
 * frame counts as a 3D one, which native-wide widens),
 * sent by a linked-list DMA; then the program waits for the vblank on
 * I_STAT. Runs until stopped. */
#include "guest_io.h"

static const short far_vertices[2][3][4] = {
    {{-60, -40, 0, 0}, {60, -40, 0, 0}, {0, 60, 0, 0}},
    {{3000, -100, 0, 0}, {140, -100, 0, 0}, {140, -20, 0, 0}},
};
static const unsigned int far_colour[2] = {0x0040C0F0u, 0x00F0A040u};
static unsigned int packets[2][7];

static void gte_setup(void) {
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12; nop" : "=r"(sr));
  sr |= 0x40000000u; /* SR.CU2 */
  __asm__ volatile("mtc0 %0, $12; nop" : : "r"(sr));
  __asm__ volatile(
      "ctc2 %0, $0\n\tctc2 $zero, $1\n\tctc2 %0, $2\n\tctc2 $zero, $3\n\tctc2 %0, $4\n\t"
      "ctc2 $zero, $5\n\tctc2 $zero, $6\n\tctc2 %1, $7\n\t" /* identity, TR (0, 0, H) */
      "ctc2 %2, $24\n\tctc2 %3, $25\n\tctc2 %1, $26"        /* OFX, OFY, H */
      :
      : "r"(0x1000), "r"(320), "r"(0x00A00000), "r"(0x00780000));
}

static void project(int t, unsigned int* p) {
  const short* v = &far_vertices[t][0][0];
  __asm__ volatile(
      "lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)\n\tlwc2 $2, 8(%0)\n\tlwc2 $3, 12(%0)\n\t"
      "lwc2 $4, 16(%0)\n\tlwc2 $5, 20(%0)\n\tnop\n\t"
      ".word 0x4A280030\n\t" /* RTPT, sf */
      "swc2 $12, 8(%1)\n\tswc2 $13, 16(%1)\n\tswc2 $14, 24(%1)"
      :
      : "r"(v), "r"(p)
      : "memory");
}

int main(void) {
  I_MASK = 0;
  GP1 = 0x00000000u;
  GP1 = 0x08000001u; /* 320 x 240 */
  GP1 = 0x05000000u;
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
  GP1 = 0x03000000u; /* display on */
  GP1 = 0x04000002u; /* DMA to GP0 */
  DPCR |= 0x800u;
  gte_setup();
  for (;;) {
    int t;
    GP0 = 0xE1000400u;
    GP0 = 0xE3000000u;
    GP0 = 0xE403BD3Fu; /* drawing area (0, 0) .. (319, 239) */
    GP0 = 0xE5000000u;
    GP0 = 0x02000000u | 0x00201008u;
    GP0 = 0;
    GP0 = (240u << 16) | 320u;
    for (t = 0; t < 2; ++t) {
      unsigned int* p = packets[t];
      project(t, p);
      p[1] = 0x30000000u | far_colour[t];
      p[3] = far_colour[t] ^ 0x00404040u;
      p[5] = far_colour[t] ^ 0x00808080u;
      p[0] = (6u << 24) | (t ? 0xFFFFFFu : ((unsigned int)packets[1] & 0xFFFFFFu));
    }
    D2_MADR = (unsigned int)packets[0] & 0xFFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u;
    while (D2_CHCR & 0x01000000u) {
    }
    while (!(I_STAT & 1u)) {
    }
    I_STAT = ~1u;
  }
  return 0;
}
