/* A data sector read without any kernel help: Setmode, Setloc 00:02:00
   (BCD), ReadN, INT1 taken by polling the interrupt flag register, the data
   requested and one 2048-byte sector moved by DMA channel 3 into RAM. The
   host test wrote word i of that sector as 0x5EED0000 + i * 0x01000193. */
#include "guest_cd.h"
#include "kelvane_test.h"

#define REG8(a) (*(volatile unsigned char*)(a))
#define REG32(a) (*(volatile unsigned int*)(a))
#define CD_INDEX REG8(0x1F801800)
#define CD_3 REG8(0x1F801803)
#define DPCR REG32(0x1F8010F0)
#define D3_MADR REG32(0x1F8010B0)
#define D3_BCR REG32(0x1F8010B4)
#define D3_CHCR REG32(0x1F8010B8)

static unsigned int sector[512];
static unsigned char resp[16];
static int resp_len;

static int wait_int(void) { return cd_wait(resp, &resp_len); }

int main(void) {
  static const unsigned char mode[1] = {0x80};
  static const unsigned char loc[3] = {0x00, 0x02, 0x00};
  unsigned int i, bad = 0, spins;
  int irq;
  kt_begin();
  for (i = 0; i < 512; ++i) sector[i] = 0xDEADBEEFu;
  DPCR = DPCR | 0x8000u;

  cd_command(0x0E, mode, 1);
  kt_check(1, wait_int() == 3);
  cd_command(0x02, loc, 3);
  kt_check(2, wait_int() == 3);
  cd_command(0x06, 0, 0);
  irq = wait_int();
  kt_check(3, irq == 3);
  kt_check(4, resp_len >= 1 && (resp[0] & 0x02)); /* motor on */
  irq = wait_int();
  kt_check(5, irq == 1);
  kt_check(6, resp_len >= 1 && (resp[0] & 0x20)); /* reading */

  CD_INDEX = 0;
  CD_3 = 0x80; /* want data */
  D3_MADR = (unsigned int)sector & 0x1FFFFFu;
  D3_BCR = 0x00010200u;
  D3_CHCR = 0x11000000u;
  for (spins = 0; spins < 1000000u && (D3_CHCR & 0x01000000u); ++spins) {
  }
  __asm__ volatile("" ::: "memory"); /* the DMA wrote sector[] */
  kt_check(7, (D3_CHCR & 0x01000000u) == 0);
  CD_3 = 0x00;

  for (i = 0; i < 512; ++i) bad += sector[i] != 0x5EED0000u + i * 0x01000193u;
  kt_check(8, sector[0] == 0x5EED0000u);
  kt_check(9, sector[511] == 0x5EED0000u + 511u * 0x01000193u);
  kt_check(10, bad == 0);

  cd_command(0x09, 0, 0);
  kt_check(11, wait_int() == 3);
  kt_check(12, wait_int() == 2);
  return 0;
}
