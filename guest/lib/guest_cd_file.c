/* See guest_cd_file.h. */
#include "guest_cd_file.h"

#include "guest_cd.h"

/* Finds a file in a disc's ISO 9660 root folder and loads its first sector. The volume descriptor
   gives the folder's place and the folder gives the file's; both pass through one static buffer,
   the second overwriting the first. */
#define REG8(a) (*(volatile unsigned char*)(a))
#define REG32(a) (*(volatile unsigned int*)(a))
#define CD_INDEX REG8(0x1F801800)
#define CD_3 REG8(0x1F801803)
#define D3_MADR REG32(0x1F8010B0)
#define D3_BCR REG32(0x1F8010B4)
#define D3_CHCR REG32(0x1F8010B8)

static unsigned sector[512];

static unsigned bcd(unsigned v) { return (v / 10) * 16 + v % 10; }

static int read_sector(unsigned lba, void* dst) {
  static const unsigned char mode[1] = {0x80};
  unsigned char loc[3], resp[16];
  int len, spins;
  /* Disc addresses start 150 frames before sector 0, so lba 16 becomes frame 166, sent as 00:02:16
     in BCD. */
  unsigned f = lba + 150;
  loc[0] = (unsigned char)bcd(f / 4500);
  loc[1] = (unsigned char)bcd((f / 75) % 60);
  loc[2] = (unsigned char)bcd(f % 75);
  cd_command(0x0E, mode, 1);
  if (cd_wait(resp, &len) != 3) return 0;
  cd_command(0x02, loc, 3);
  if (cd_wait(resp, &len) != 3) return 0;
  cd_command(0x06, 0, 0);
  /* ReadN answers twice: INT3 accepts it, then INT1 reports a sector ready. */
  if (cd_wait(resp, &len) != 3 || cd_wait(resp, &len) != 1) return 0;
  CD_INDEX = 0;
  CD_3 = 0x80;
  D3_MADR = (unsigned)dst & 0x1FFFFFu;
  D3_BCR = 0x00010200u;
  D3_CHCR = 0x11000000u;
  for (spins = 0; spins < 1000000 && (D3_CHCR & 0x01000000u); ++spins) {
  }
  /* The DMA changes dst unseen by the compiler, so values cached from memory must be dropped. */
  __asm__ volatile("" ::: "memory");
  CD_3 = 0x00;
  cd_command(0x09, 0, 0);
  cd_wait(resp, &len);
  cd_wait(resp, &len);
  return (D3_CHCR & 0x01000000u) == 0;
}

static unsigned le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned)p[3] << 24); }

/* The first sector of a root-folder file, by name ("OVL_A.BIN"), read
   straight into dst by DMA; 0 when it is not there. */
int cd_load_file(const char* name, unsigned dst) {
  const unsigned char* s = (const unsigned char*)sector;
  unsigned root, at, n;
  if (!read_sector(16, sector)) return 0;
  root = le32(s + 156 + 2);
  if (!read_sector(root, sector)) return 0;
  for (at = 0; at < 2048 && s[at];) {
    const unsigned char* rec = s + at;
    for (n = 0; name[n] && n < rec[32] && rec[33 + n] == (unsigned char)name[n]; n++) {
    }
    /* Folder names end in a version, so OVL_A.BIN matches OVL_A.BIN;1, while OVL_A fails because a
       dot follows instead of the semicolon. */
    if (!name[n] && n < rec[32] && rec[33 + n] == ';') return read_sector(le32(rec + 2), (void*)dst);
    at += rec[0];
  }
  return 0;
}

