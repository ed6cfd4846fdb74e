/* A frame to widen: five Gouraud world quads in bands across the screen,
 * each from X -40 to 360 (past both 4:3 edges), and two 16 x 16 raw-textured
 * sprites at X 8 and 296 on the bottom lines (the HUD; the host tags them
 * as a mod would). Every frame clears the 320 x 240 display, sends the
 * packets as one linked list by DMA channel 2, and waits for the vblank on
 * I_STAT; after ws_frames frames main returns (0, as on its disc: never).
 * ws_game_state is the word a gameplay gate reads; ws_depth24 asks for a
 * 24-bit display, ws_sprites = 0 leaves the sprites out. ws_extras = 1 (a
 * plugin sets it) sends more packets after the sprites, which widescreen
 * tags of a mod change: a flat red band at the top (Y 12..18, X 0..320), a
 * 16 x 10 rectangle at X 0, Y 0 textured from the frame before's rows 30..40,
 * and a white triangle whose X fields hold 16-bit X (1200..1280, brought to
 * 200..280 by a drawing offset of -1000) at Y 222..238. */
#include "guest_io.h"

/* Switches a host sets after loading the program: in .data, which crt0
 * leaves alone (it clears the BSS). */
#define SWITCH __attribute__((section(".data")))
volatile unsigned int ws_game_state SWITCH = 2;
volatile unsigned int ws_frames SWITCH = 0;
volatile unsigned int ws_depth24 SWITCH = 0;
volatile unsigned int ws_sprites SWITCH = 1; /* 0: the world alone */
volatile unsigned int ws_extras SWITCH = 0;

/* The packets: a link word, then the command words. */
unsigned int ws_quads[5][9];
unsigned int ws_sprite_left[4];
unsigned int ws_sprite_right[4];
unsigned int ws_mask[6];
unsigned int ws_fb_page[2];
unsigned int ws_feedback[5];
unsigned int ws_world_offset[2];
unsigned int ws_world[5];
unsigned int ws_world_end[2];

#define XY(x, y) ((((unsigned)(y)) & 0x7FFu) << 16 | (((unsigned)(x)) & 0x7FFu))
#define LINK(next, words) ((unsigned)(words) << 24 | ((unsigned)(next) & 0xFFFFFFu))

/* The sprites' texels: 16 x 16 15-bit, none zero (transparent). */
static unsigned short texel(unsigned x, unsigned y) {
  return (unsigned short)((x + 1) | (y + 1) << 5 | ((x ^ y) & 15) << 10);
}

static void upload_texture(void) {
  unsigned x, y;
  GP0 = 0xA0000000u;
  GP0 = XY(640, 0);
  GP0 = 16u << 16 | 16u;
  for (y = 0; y < 16; ++y)
    for (x = 0; x < 16; x += 2) GP0 = texel(x, y) | (unsigned)texel(x + 1, y) << 16;
}

static void build_packets(void) {
  static const unsigned left[5] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF};
  static const unsigned right[5] = {0xFFFF00, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080};
  unsigned i;
  for (i = 0; i < 5; ++i) {
    unsigned* p = ws_quads[i];
    const int y0 = 20 + 40 * (int)i, y1 = y0 + 40;
    p[0] = LINK(i < 4 ? (unsigned)ws_quads[i + 1] : ws_sprites ? (unsigned)ws_sprite_left : 0xFFFFFFu, 8);
    p[1] = 0x38000000u | left[i];
    p[2] = XY(-40, y0);
    p[3] = right[i];
    p[4] = XY(360, y0);
    p[5] = left[i];
    p[6] = XY(-40, y1);
    p[7] = right[i];
    p[8] = XY(360, y1);
  }
  ws_sprite_left[0] = LINK((unsigned)ws_sprite_right, 3);
  ws_sprite_left[1] = 0x7D808080u; /* 16 x 16, raw texels */
  ws_sprite_left[2] = XY(8, 224);
  ws_sprite_left[3] = 0;
  ws_sprite_right[0] = LINK(0xFFFFFFu, 3);
  ws_sprite_right[1] = 0x7D808080u;
  ws_sprite_right[2] = XY(296, 224);
  ws_sprite_right[3] = 0;

  ws_mask[0] = LINK((unsigned)ws_fb_page, 5);
  ws_mask[1] = 0x280000FFu;
  ws_mask[2] = XY(0, 12);
  ws_mask[3] = XY(320, 12);
  ws_mask[4] = XY(0, 18);
  ws_mask[5] = XY(320, 18);
  ws_fb_page[0] = LINK((unsigned)ws_feedback, 1);
  ws_fb_page[1] = 0xE1000105u; /* texture page (320, 0), 15-bit: the other buffer */
  ws_feedback[0] = LINK((unsigned)ws_world_offset, 4);
  ws_feedback[1] = 0x65808080u; /* a raw textured rectangle of any size */
  ws_feedback[2] = XY(0, 0);
  ws_feedback[3] = 30u << 8; /* U 0, V 30 */
  ws_feedback[4] = 10u << 16 | 16u;
  ws_world_offset[0] = LINK((unsigned)ws_world, 1);
  ws_world_offset[1] = 0xE5000000u | (0x7FFu & (unsigned)-1000);
  ws_world[0] = LINK((unsigned)ws_world_end, 4);
  ws_world[1] = 0x20FFFFFFu;
  ws_world[2] = 222u << 16 | 1200u;
  ws_world[3] = 222u << 16 | 1280u;
  ws_world[4] = 238u << 16 | 1200u;
  ws_world_end[0] = LINK(0xFFFFFFu, 1);
  ws_world_end[1] = 0xE5000000u;
}

static void send_list(void) {
  D2_MADR = (unsigned)ws_quads[0] & 0xFFFFFFu;
  D2_BCR = 0;
  D2_CHCR = 0x01000401u; /* linked list, from RAM, start */
  while (D2_CHCR & 0x01000000u) {
  }
}

static void wait_vblank(void) {
  while (!(I_STAT & 1u)) {
  }
  I_STAT = ~1u;
}

int main(void) {
  unsigned f;
  I_MASK = 0;
  GP1 = 0x00000000u;
  GP1 = ws_depth24 ? 0x08000011u : 0x08000001u; /* 320 x 240 */
  GP1 = 0x05000000u;                             /* display start (0, 0) */
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
  GP1 = 0x04000002u; /* DMA to GP0 */
  GP1 = 0x03000000u; /* display on */
  DPCR |= 0x00000800u;
  upload_texture();
  build_packets();
  for (f = 0; !ws_frames || f < ws_frames; ++f) {
    /* With the extra packets, double-buffered: drawn at X 0 and X 320 in
     * turn, each shown once drawn, so the framebuffer-textured rectangle
     * reads the frame before. */
    const unsigned x0 = ws_extras ? 320u * (f & 1u) : 0u;
    GP0 = 0xE100010Au; /* texture page (640, 0), 15-bit */
    GP0 = 0xE3000000u | x0;
    GP0 = 0xE4000000u | 239u << 10 | (x0 + 319u); /* drawing area (x0, 0) - (x0 + 319, 239) */
    GP0 = 0xE5000000u | x0;
    GP0 = 0x02000000u; /* clear to black */
    GP0 = x0;
    GP0 = 240u << 16 | 320u;
    ws_fb_page[1] = 0xE1000100u | (320u - x0) / 64u; /* the other buffer, 15-bit */
    ws_world_offset[1] = 0xE5000000u | (0x7FFu & (x0 - 1000u));
    ws_world_end[1] = 0xE5000000u | x0;
    ws_sprite_right[0] = LINK(ws_extras ? (unsigned)ws_mask : 0xFFFFFFu, 3);
    send_list();
    wait_vblank();
    if (ws_extras) GP1 = 0x05000000u | x0;
  }
  return 0;
}
