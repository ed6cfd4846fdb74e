/* A frame with a HUD in its ordering table: a table of 4 empty slot nodes
 * linked in order, the world (two Gouraud quads reaching past both 4:3
 * edges) in slots 0 and 1, and in the last slot a backing panel (an
 * untextured quad) with two 16 x 16 textured sprites over it at the right
 * (X 300) and one at the left (X 8). Packets are inserted after their slot
 * node as a game's OT add does. Every frame clears the display, sends the
 * table by DMA channel 2 as one linked list and waits for the vblank; after
 * hud_frames frames main returns. */
#include "guest_io.h"

#define SWITCH __attribute__((section(".data")))
volatile unsigned int hud_frames SWITCH = 3;

#define SLOTS 4
unsigned int hud_ot[SLOTS];
unsigned int hud_world[2][9];
unsigned int hud_panel[6];
unsigned int hud_sprite[3][4];

#define XY(x, y) ((((unsigned)(y)) & 0x7FFu) << 16 | (((unsigned)(x)) & 0x7FFu))
#define LINK(next, words) ((unsigned)(words) << 24 | ((unsigned)(next) & 0xFFFFFFu))

static void upload_texture(void) {
  unsigned i;
  GP0 = 0xA0000000u;
  GP0 = XY(640, 0);
  GP0 = 16u << 16 | 16u;
  for (i = 0; i < 16 * 16 / 2; ++i) GP0 = 0x7FFF7FFFu; /* white, opaque */
}

/* Inserts a packet of `words` command words after slot node `slot`. */
static void ot_add(unsigned slot, unsigned* packet, unsigned words) {
  packet[0] = LINK(hud_ot[slot], words);
  hud_ot[slot] = LINK(packet, 0);
}

static void build(void) {
  static const int sprite_x[3] = {300, 284, 8};
  unsigned i;
  for (i = 0; i < SLOTS; ++i) hud_ot[i] = LINK(i + 1 < SLOTS ? (unsigned)&hud_ot[i + 1] : 0xFFFFFFu, 0);
  for (i = 0; i < 2; ++i) {
    unsigned* p = hud_world[i];
    const int y0 = 20 + 80 * (int)i, y1 = y0 + 80;
    p[1] = 0x380000FFu;
    p[2] = XY(-40, y0);
    p[3] = 0x00FF00u;
    p[4] = XY(360, y0);
    p[5] = 0xFF0000u;
    p[6] = XY(-40, y1);
    p[7] = 0x00FFFFu;
    p[8] = XY(360, y1);
    ot_add(i, p, 8);
  }
  /* The last slot draws in reverse insertion order: the panel goes in last
   * so it comes first, under the sprites. */
  for (i = 0; i < 3; ++i) {
    unsigned* s = hud_sprite[i];
    s[1] = 0x7D808080u; /* 16 x 16, raw texels */
    s[2] = XY(sprite_x[i], 210);
    s[3] = 0;
    ot_add(SLOTS - 1, s, 3);
  }
  hud_panel[1] = 0x28202020u;
  hud_panel[2] = XY(280, 206);
  hud_panel[3] = XY(318, 206);
  hud_panel[4] = XY(280, 230);
  hud_panel[5] = XY(318, 230);
  ot_add(SLOTS - 1, hud_panel, 5);
}

int main(void) {
  unsigned f;
  I_MASK = 0;
  GP1 = 0x00000000u;
  GP1 = 0x08000001u; /* 320 x 240 */
  GP1 = 0x05000000u;
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
  GP1 = 0x04000002u;
  GP1 = 0x03000000u;
  DPCR |= 0x00000800u;
  upload_texture();
  build();
  for (f = 0; f < hud_frames; ++f) {
    GP0 = 0xE100010Au; /* texture page (640, 0), 15-bit */
    GP0 = 0xE3000000u;
    GP0 = 0xE403BD3Fu;
    GP0 = 0xE5000000u;
    GP0 = 0x02000000u;
    GP0 = 0;
    GP0 = 240u << 16 | 320u;
    D2_MADR = (unsigned)&hud_ot[0] & 0xFFFFFFu;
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
