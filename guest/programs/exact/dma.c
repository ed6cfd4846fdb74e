/* GPU DMA and GPUSTAT as the console answers them: a linked list whose
 * node links to itself, or two nodes linking to each other, never ends:
 * channel 2 stays busy, no flag comes, and the CPU runs slower until the
 * program writes CHCR; right after the last word of a large rectangle sent
 * through GP0, GPUSTAT has bit 26 clear and bit 28 set; the
 * texture-disable bit reaches GPUSTAT from GP0(E1h) and from a textured
 * polygon's page only while GP1(09h) allows it. Prints what it reads. */
#include "exact.h"

#define B(a) (0xA0000000u | (a))
#define GP0 REG32(B(0x1F801810u))
#define GP1 REG32(B(0x1F801814u))
#define GPUSTAT REG32(B(0x1F801814u))
#define DPCR REG32(B(0x1F8010F0u))
#define DICR REG32(B(0x1F8010F4u))
#define D2_MADR REG32(B(0x1F8010A0u))
#define D2_BCR REG32(B(0x1F8010A4u))
#define D2_CHCR REG32(B(0x1F8010A8u))
#define T2_COUNT REG32(B(0x1F801120u))
#define T2_MODE REG32(B(0x1F801124u))

#define LIST_START 0x01000401u
#define LIST_STOP 0x00000401u

static volatile unsigned s_nodes[2];

/* Guest cycles / 8 for a fixed loop (root counter 2 on the divided clock). */
static unsigned loop_time(void) {
  T2_MODE = 0x0200u;
  const unsigned t0 = T2_COUNT & 0xFFFFu;
  for (volatile unsigned i = 0; i < 3000u; ++i) {
  }
  return ((T2_COUNT & 0xFFFFu) - t0) & 0xFFFFu;
}

static void endless(const char* name, unsigned first) {
  const unsigned quiet = loop_time();
  D2_MADR = first & 0x00FFFFFFu;
  D2_BCR = 0;
  D2_CHCR = LIST_START;
  const unsigned busy_time = loop_time();
  const unsigned chcr = D2_CHCR, flag = DICR >> 26 & 1u;
  D2_CHCR = LIST_STOP;
  const unsigned after = D2_CHCR, after_time = loop_time();
  k_printf("%s: chcr %08x flag %u, cpu slower %s; after a chcr write: %08x, slower %s\n", name, chcr, flag,
           busy_time > quiet + quiet / 8 ? "yes" : "no", after, after_time > quiet + quiet / 8 ? "yes" : "no");
}

/* GPUSTAT's draw-mode bits: 0-10 and the texture-disable bit 15. */
static unsigned low16(void) { return GPUSTAT & 0x87FFu; }

/* A textured triangle whose page field is `page`. */
static void textured_triangle(unsigned page) {
  GP0 = 0x24808080u;
  GP0 = 0x00000000u;
  GP0 = 0x00000000u;
  GP0 = 0x00000010u;
  GP0 = page << 16 | 0x0010u;
  GP0 = 0x00100000u;
  GP0 = 0x00001000u;
  while (!(GPUSTAT & (1u << 26))) {
  }
}

int main(void) {
  GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
  DPCR |= 0x00000800u;
  DICR = 0x00840000u; /* channel 2's flag enabled, master enable */
  s_nodes[0] = (unsigned)&s_nodes[0] & 0x00FFFFFFu;
  endless("self-linked", (unsigned)&s_nodes[0]);
  s_nodes[0] = (unsigned)&s_nodes[1] & 0x00FFFFFFu;
  s_nodes[1] = (unsigned)&s_nodes[0] & 0x00FFFFFFu;
  endless("two nodes", (unsigned)&s_nodes[0]);
  DICR = 0;

  GP1 = 0x04000000u;
  GP0 = 0x60204060u;
  GP0 = 0x00000000u;
  GP0 = 0x00800080u; /* 128 x 128 */
  const unsigned st = GPUSTAT;
  k_printf("rect 128x128: bit26 %u bit28 %u\n", st >> 26 & 1u, st >> 28 & 1u);
  while (!(GPUSTAT & (1u << 26))) {
  }

  GP1 = 0x09000000u;
  GP0 = 0xE1000FFFu;
  const unsigned e1_off = low16();
  textured_triangle(0xFFFFu);
  const unsigned page_off = low16();
  GP1 = 0x09000001u;
  GP0 = 0xE1000FFFu;
  const unsigned e1_on = low16();
  GP0 = 0xE1000600u;
  textured_triangle(0xFFFFu);
  const unsigned page_on = low16();
  textured_triangle(0x0000u);
  const unsigned page_zero = low16();
  k_printf("texture disable: gp1 09 = 0: e1 fff %04x, page ffff %04x; gp1 09 = 1: e1 fff %04x, after e1 600 page "
           "ffff %04x, page 0 %04x\n",
           e1_off, page_off, e1_on, page_on, page_zero);
  GP1 = 0x09000000u;
  exact_done("dma");
  return 0;
}
