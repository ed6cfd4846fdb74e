/* Bus and DMA answers as the console gives them: expansion region 2 reads
 * all ones at every width; DPCR keeps every bit written; the ordering-table
 * channel keeps only its start, trigger and bit 30, always reads bit 1, and
 * in its sync mode 0 starts only when the start and the manual trigger are
 * both set. Prints each value read. */
#include "exact.h"

#define DPCR REG32(0xBF8010F0u)
#define D6_MADR REG32(0xBF8010E0u)
#define D6_BCR REG32(0xBF8010E4u)
#define D6_CHCR REG32(0xBF8010E8u)

static unsigned s_table[8];

int main(void) {
  k_printf("exp2 word %08x half %04x byte %02x\n", REG32(0xBF802000u), REG16(0xBF802010u), REG8(0xBF802041u));

  const unsigned dpcr = DPCR;
  DPCR = 0x3B3B3B33u;
  k_printf("dpcr %08x\n", DPCR);
  DPCR = dpcr | 0x08000000u; /* back, with the ordering-table channel on */

  D6_CHCR = 0x70770703u;
  k_printf("otc chcr %08x\n", D6_CHCR);

  for (int i = 0; i < 8; ++i) s_table[i] = 0xDEADBEEFu;
  D6_MADR = (unsigned)&s_table[7];
  D6_BCR = 8;
  D6_CHCR = 0x01000002u; /* started, no trigger */
  for (volatile int i = 0; i < 1000; ++i) {
  }
  k_printf("otc without trigger: chcr %08x table %08x\n", D6_CHCR, s_table[7]);
  D6_CHCR = 0x11000002u;
  while (D6_CHCR & 0x01000000u) {
  }
  k_printf("otc with trigger: chcr %08x table %08x %08x\n", D6_CHCR, (s_table[7] & 0x00FFFFFFu) ^ ((unsigned)&s_table[6] & 0x00FFFFFFu),
           s_table[0]);
  exact_done("regs");
  return 0;
}
