/* A guest that writes three pages of RAM at 0x800C8000 (pages 200 to
 * 202) the way a game loads an overlay: six sectors of its disc (16 to 21,
 * from the volume descriptor on) read by the CD-ROM and moved by DMA3.
 * Then it waits for ever, so a client can dump the written pages. The word
 * at 0x80000F80 reads 1 once all six are in (0xE0 + n when sector n failed). */
#include "guest_cd.h"

#define REG32(a) (*(volatile unsigned int*)(a))
#define REG8(a) (*(volatile unsigned char*)(a))
#define CD_INDEX REG8(0xBF801800u)
#define CD_3 REG8(0xBF801803u)
#define DPCR REG32(0xBF8010F0u)
#define DMA3_MADR REG32(0xBF8010B0u)
#define DMA3_BCR REG32(0xBF8010B4u)
#define DMA3_CHCR REG32(0xBF8010B8u)
#define STATUS (*(volatile unsigned int*)0x80000F80u)

static unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

/* Sector lba to dst (2,048 bytes): ReadN at double speed, DMA3, Pause. */
static int read_to(unsigned lba, unsigned dst) {
  static const unsigned char mode[1] = {0x80};
  unsigned char loc[3];
  const unsigned t = lba + 150;
  unsigned spins;
  loc[0] = bcd(t / 4500);
  loc[1] = bcd(t / 75 % 60);
  loc[2] = bcd(t % 75);
  cd_command(0x0E, mode, 1);
  if (cd_wait(0, 0) != 3) return -1;
  cd_command(0x02, loc, 3);
  if (cd_wait(0, 0) != 3) return -1;
  cd_command(0x06, 0, 0);
  if (cd_wait(0, 0) != 3 || cd_wait(0, 0) != 1) return -1;
  CD_INDEX = 0;
  CD_3 = 0x80;
  DMA3_MADR = dst & 0x1FFFFFu;
  DMA3_BCR = 0x00010200u;
  DMA3_CHCR = 0x11000000u;
  for (spins = 0; spins < 4000000u && (DMA3_CHCR & 0x01000000u); ++spins) {
  }
  CD_3 = 0x00;
  cd_command(0x09, 0, 0);
  cd_wait(0, 0);
  cd_wait(0, 0);
  return 0;
}

int main(void) {
  unsigned n;
  STATUS = 0;
  DPCR = DPCR | 0x00008000u;
  for (n = 0; n < 6; ++n)
    if (read_to(16 + n, 0x800C8000u + n * 2048u) != 0) {
      STATUS = 0xE0 + n;
      for (;;) {
      }
    }
  STATUS = 1;
  for (;;) {
  }
  return 0;
}
