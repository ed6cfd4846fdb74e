/* A Gouraud textured triangle drawn from a mod's texture bank: the
 * fixture's plugin allocates a texture-packet arena and leaves its address
 * in TB_ARENA; this program writes one linked-list node there (header, the
 * 9-word 0x34 command whose colour words 2 and 3 carry the bank id in their
 * top bytes, then a precision block) and sends it by linked-list DMA. The
 * command's own vertices put the triangle on the left of the screen, the
 * precision block on the right. A bank is addressed like VRAM, so the
 * texture page is the 15-bit one at (0, 0): green texels in VRAM, red ones
 * in the bank; the picture is drawn and shown at (0, 256). TB_BANK_ID chooses the
 * id (0: an ordinary triangle from VRAM). The picture stays for ever. */
#include "../exact/exact.h"
#include "guest_io.h"

#define TB_ARENA REG32(0x80000FF0u)
#define TB_BANK_ID REG32(0x80000FF4u)

#define XY(x, y) ((((unsigned)(y)) & 0x7FFu) << 16 | (((unsigned)(x)) & 0x7FFu))
#define UV(u, v) ((((unsigned)(v)) & 0xFFu) << 8 | (((unsigned)(u)) & 0xFFu))

static void wait_vblank(void) {
  unsigned n = 10000000u;
  while (!(I_STAT & 1u) && --n) {
  }
  I_STAT = ~1u;
}

static unsigned float_bits(float f) {
  union {
    float f;
    unsigned u;
  } v;
  v.f = f;
  return v.u;
}

/* 64 x 64 green texels at VRAM (0, 0), pushed through GP0. */
static void upload_green(void) {
  unsigned i;
  GP0 = 0xA0000000u;
  GP0 = XY(0, 0);
  GP0 = (64u << 16) | 64u;
  for (i = 0; i < 64u * 64u / 2u; ++i) GP0 = 0x03E003E0u;
}

static void draw(unsigned* node, unsigned id) {
  /* Precise vertices relative to the drawing offset: the right half. */
  static const float pos[6] = {200.5f, 60.25f, 300.0f, 60.25f, 250.0f, 180.75f};
  unsigned* cmd = node + 1;
  unsigned i;
  cmd[0] = 0x34808080u;
  cmd[1] = XY(20, 60);
  cmd[2] = UV(0, 0);
  cmd[3] = (id & 0xFFu) << 24 | 0x808080u;
  cmd[4] = XY(120, 60);
  cmd[5] = 2u << 23 | UV(63, 0); /* page (0, 0), 15-bit */
  cmd[6] = (id >> 8 & 0xFFu) << 24 | 0x808080u;
  cmd[7] = XY(70, 180);
  cmd[8] = UV(32, 63);
  cmd[9] = 0x48545031u;
  for (i = 0; i < 3; ++i) cmd[10 + i] = float_bits(1.0f);
  for (i = 0; i < 6; ++i) cmd[13 + i] = float_bits(pos[i]);
  node[0] = (9u << 24) | 0xFFFFFFu;
  DPCR |= 0x800u;
  GP1 = 0x04000002u;
  D2_MADR = (unsigned)node & 0xFFFFFFu;
  D2_BCR = 0;
  D2_CHCR = 0x01000401u;
  for (i = 0; (D2_CHCR & 0x01000000u) && i < 10000000u; ++i) {
  }
}

int main(void) {
  unsigned frames;
  I_MASK = 0;
  GP1 = 0x00000000u;
  GP1 = 0x08000001u; /* 320 x 240 */
  GP1 = 0x05000000u | 256u << 10; /* display from (0, 256) */
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
  GP1 = 0x03000000u;
  for (frames = 0; !TB_ARENA && frames < 120; ++frames) wait_vblank();
  k_printf("texbank: arena %08x bank %u\n", TB_ARENA, TB_BANK_ID);
  if (!TB_ARENA) exact_done("texbank");
  upload_green();
  for (;;) {
    GP0 = 0xE1000400u;
    GP0 = 0xE3000000u | 256u << 10;
    GP0 = 0xE4000000u | 495u << 10 | 319u;
    GP0 = 0xE5000000u | 256u << 11; /* drawing offset (0, 256) */
    GP0 = 0x02000000u | 0x00202020u; /* dark grey */
    GP0 = XY(0, 256);
    GP0 = (240u << 16) | 320u;
    draw((unsigned*)TB_ARENA, TB_BANK_ID);
    wait_vblank();
  }
  return 0;
}
