/* GPUSTAT and GP1 as the console answers them: bit 25 (DMA request)
 * follows the DMA direction (0 for direction 0, bit 28 for 2, bit 27 for
 * 3); bits 26 and 28 (ready for a command word, for a DMA block) are 0
 * while a large fill is still being drawn and come back when it is done;
 * GP1(09h) is a command the program runs past, as it does an unknown one. */
#include "exact.h"

#define GP0 REG32(0xBF801810u)
#define GP1 REG32(0xBF801814u)
#define GPUSTAT REG32(0xBF801814u)

static unsigned bits(unsigned s) { return s >> 25 & 0xFu; } /* 25..28 */

int main(void) {
  for (unsigned dir = 0; dir < 4; ++dir) {
    GP1 = 0x04000000u | dir;
    const unsigned s = GPUSTAT;
    k_printf("dir %u: bit25 %u bit27 %u bit28 %u\n", dir, s >> 25 & 1, s >> 27 & 1, s >> 28 & 1);
  }
  GP1 = 0x04000000u;

  /* The whole of VRAM filled: the GPU is busy for the fill's pixels. */
  GP0 = 0x02000000u | 0x00FF00u;
  GP0 = 0;
  GP0 = (511u << 16) | 1008u;
  const unsigned during = GPUSTAT;
  unsigned polls = 0;
  while (!(GPUSTAT & (1u << 26)) && polls < 10000000u) ++polls;
  const unsigned after = GPUSTAT;
  k_printf("fill: during %x after %x waited %s\n", bits(during), bits(after), polls ? "yes" : "no");

  GP1 = 0x09000001u;
  k_printf("gp1 09: runs on\n");
  GP1 = 0x0A000000u;
  GP1 = 0x3F000000u;
  k_printf("gp1 unknown: runs on\n");
  exact_done("gpu");
  return 0;
}
