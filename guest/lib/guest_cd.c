/* See guest_cd.h. */
#include "guest_cd.h"

/* Talks to the CD-ROM controller by polling: one routine sends a command, the other takes one
   interrupt per call, so a command that answers twice needs two waits. */
#define REG8(a) (*(volatile unsigned char*)(a))
#define REG32(a) (*(volatile unsigned int*)(a))
#define CD_INDEX REG8(0xBF801800u)
#define CD_1 REG8(0xBF801801u)
#define CD_2 REG8(0xBF801802u)
#define CD_3 REG8(0xBF801803u)
#define I_STAT REG32(0xBF801070u)

void cd_command(unsigned char cmd, const unsigned char* params, int n) {
  int i;
  CD_INDEX = 0;
  for (i = 0; i < n; ++i) CD_2 = params[i];
  CD_1 = cmd;
}

int cd_wait(unsigned char* resp, int* len) {
  int irq = 0, n = 0;
  unsigned spins;
  CD_INDEX = 1;
  for (spins = 0; spins < 8000000u; ++spins) {
    irq = CD_3 & 7;
    if (irq) break;
  }
  if (len) *len = 0;
  if (!irq) return 0;
  CD_3 = 0x1F;
  I_STAT = ~4u;
  CD_INDEX = 0;
  /* Bit 5 stays set while answer bytes remain; bytes past 16 are read but dropped. */
  while (CD_INDEX & 0x20) {
    unsigned char b = CD_1;
    if (resp && n < 16) resp[n] = b;
    if (n < 16) ++n;
  }
  if (len) *len = n;
  return irq;
}
