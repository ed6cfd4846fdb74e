/* What a game does with a mod's additions to its disc: the host leaves the
 * first sector of an appended data extent in CA_LBA and the number of an
 * appended audio track in CA_TRACK (a plugin does, at each vblank). Once one
 * is there (or after 300 vblanks) the program reads that sector past the
 * disc's end and prints its first 16 bytes ("extent: ..."), then plays the
 * track with CD audio mixed into the SPU ("cdda: playing track N"), and
 * idles. Without either it says so and idles. */
#include "../exact/exact.h"
#include "guest_cd.h"

#define REG8(a) (*(volatile unsigned char*)(a))
#define REG16(a) (*(volatile unsigned short*)(a))
#define REG32(a) (*(volatile unsigned int*)(a))
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define CD_INDEX REG8(0xBF801800u)
#define CD_1 REG8(0xBF801801u)
#define CD_2 REG8(0xBF801802u)
#define CD_3 REG8(0xBF801803u)
#define DPCR REG32(0xBF8010F0u)
#define DMA_MADR(ch) REG32(0xBF801080u + (ch) * 16)
#define DMA_BCR(ch) REG32(0xBF801084u + (ch) * 16)
#define DMA_CHCR(ch) REG32(0xBF801088u + (ch) * 16)
#define SPU_MAIN_L REG16(0xBF801D80u)
#define SPU_MAIN_R REG16(0xBF801D82u)
#define SPU_CD_L REG16(0xBF801DB0u)
#define SPU_CD_R REG16(0xBF801DB2u)
#define SPUCNT REG16(0xBF801DAAu)
#define PHYS(p) ((unsigned int)(p) & 0x1FFFFFu)

#define CA_LBA REG32(0x80000FF0u)
#define CA_TRACK REG32(0x80000FF4u)

static unsigned int s_sector[512];

static unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

static void wait_vblank(void) {
  unsigned n = 10000000u;
  while (!(I_STAT & 1u) && --n) {
  }
  I_STAT = ~1u;
}

/* Sector lba's 2048 data bytes into s_sector by DMA3; 0 on success. */
static int read_sector(unsigned lba) {
  static const unsigned char mode[1] = {0x80}; /* double speed, 2048-byte sectors */
  unsigned char loc[3];
  const unsigned t = lba + 150;
  unsigned spins;
  loc[0] = bcd(t / 4500);
  loc[1] = bcd(t / 75 % 60);
  loc[2] = bcd(t % 75);
  cd_command(0x0E, mode, 1);
  if (cd_wait(0, 0) != 3) return -1;
  cd_command(0x02, loc, 3); /* Setloc */
  if (cd_wait(0, 0) != 3) return -1;
  cd_command(0x06, 0, 0); /* ReadN */
  if (cd_wait(0, 0) != 3) return -1;
  if (cd_wait(0, 0) != 1) return -1;
  CD_INDEX = 0;
  CD_3 = 0x80; /* want data */
  DMA_MADR(3) = PHYS(s_sector);
  DMA_BCR(3) = 0x00010200u;
  DMA_CHCR(3) = 0x11000000u;
  for (spins = 0; spins < 2000000u && (DMA_CHCR(3) & 0x01000000u); ++spins) {
  }
  CD_3 = 0x00;
  cd_command(0x09, 0, 0); /* Pause */
  cd_wait(0, 0);
  cd_wait(0, 0);
  return 0;
}

/* The SPU on with CD audio mixed in, the drive's CD volume at unity. */
static void sound_setup(void) {
  SPU_MAIN_L = 0x3FFF;
  SPU_MAIN_R = 0x3FFF;
  SPU_CD_L = 0x7FFF;
  SPU_CD_R = 0x7FFF;
  SPUCNT = 0xC001;
  CD_INDEX = 2;
  CD_2 = 0x80;
  CD_3 = 0x00;
  CD_INDEX = 3;
  CD_1 = 0x80;
  CD_2 = 0x00;
  CD_3 = 0x20; /* apply */
}

int main(void) {
  unsigned f;
  I_MASK = 0;
  DPCR |= 0x00008000u; /* CD-ROM DMA */
  for (f = 0; f < 300 && !CA_LBA && !CA_TRACK; ++f) wait_vblank();
  if (CA_LBA) {
    char text[17];
    unsigned i;
    if (read_sector(CA_LBA) == 0) {
      for (i = 0; i < 16; ++i) {
        const char c = ((const char*)s_sector)[i];
        text[i] = c >= 32 && c < 127 ? c : '.';
      }
      text[16] = 0;
      k_printf("extent: sector %u: %s\n", CA_LBA, text);
    } else {
      k_printf("extent: sector %u could not be read\n", CA_LBA);
    }
  }
  if (CA_TRACK) {
    static const unsigned char mode_cdda[1] = {0x81}; /* double speed, CD-DA */
    unsigned char track[1];
    track[0] = bcd(CA_TRACK);
    sound_setup();
    cd_command(0x0E, mode_cdda, 1);
    cd_wait(0, 0);
    cd_command(0x03, track, 1); /* Play */
    k_printf("cdda: playing track %u (%d)\n", CA_TRACK, cd_wait(0, 0));
  }
  if (!CA_LBA && !CA_TRACK) k_printf("cdappend: nothing appended\n");
  for (;;) wait_vblank();
  return 0;
}
