/* What the streamed-background programs set up before their first frame
 * (see bg2d.h): the display, the drawing area, the layer record at the
 * given scroll X, the palette and the layer's map, map_width screens wide;
 * and how a frame ends: a packet list sent by DMA, the frame counted, the
 * vblank awaited. */
#include "bg2d.h"
#include "guest_io.h"

/* Publishes the layer's map where the engine's direct refill reads it, with
 * the same entries bg_stream writes (rows below the layer's 15 are empty),
 * `width` screens wide (at most 16). */
static void bg_publish_map(int width) {
  volatile unsigned char* map = (volatile unsigned char*)BG_MAP_ADDR;
  volatile unsigned short* tiles = (volatile unsigned short*)BG_TILES_ADDR;
  int s, r, c;
  for (s = 0; s < width; ++s) {
    map[s] = (unsigned char)(s & 3);
    map[width + s] = BG_EMPTY_BLOCK;
  }
  for (s = 0; s < 4; ++s) {
    for (r = 0; r < 16; ++r)
      for (c = 0; c < 16; ++c) tiles[s * 256 + r * 16 + c] = r < BG_ROWS ? (unsigned short)bg_tile(s * 16 + c, r) : 0;
  }
  for (c = 0; c < 256; ++c) tiles[BG_EMPTY_BLOCK * 256 + c] = 0;
  *(volatile unsigned char*)BG_MAP_SIZE_ADDR = (unsigned char)width;
  *(volatile unsigned short*)BG_MAP_STRIDE_ADDR = BG_MAP_STRIDE;
  *(volatile unsigned int*)BG_SCRATCH_MAP = BG_MAP_ADDR;
  *(volatile unsigned int*)BG_SCRATCH_TILES = BG_TILES_ADDR;
}

static const unsigned int gp1_setup[] = {
    0x00000000u, /* reset */
    0x08000001u, /* 320 x 240, NTSC, 15-bit */
    0x05000000u, 0x06C60260u, 0x07040010u, 0x03000000u,
};

void bg_pan_setup(void) {
  volatile unsigned char* layer = (volatile unsigned char*)BG_LAYER_ADDR;
  int leg;
  bg_setup(bg_pan_x(0, &leg), BG_PAN_MAP_WIDTH);
  layer[78] = 15; /* the layer reaches 16 screens */
  *(volatile short*)BG_VIEW_MIN_ADDR = -32000;
  *(volatile short*)BG_VIEW_MAX_ADDR = 32000;
  *(volatile unsigned char*)BG_VIEW_ON_ADDR = 1;
  bg_view_init((volatile short*)(layer + 10), (volatile short*)BG_VIEW_MIN_ADDR, (volatile short*)BG_VIEW_MAX_ADDR,
               (volatile unsigned char*)BG_VIEW_ON_ADDR);
  GP1 = 0x04000002u; /* DMA to GP0 */
  DPCR |= 0x00000800u;
}

void bg_send_list(volatile unsigned int* list) {
  D2_MADR = (unsigned)list & 0xFFFFFFu;
  D2_BCR = 0;
  D2_CHCR = 0x01000401u;
  while (D2_CHCR & 0x01000000u) {
  }
}

void bg_next_frame(void) {
  volatile unsigned int* status = (volatile unsigned int*)BG_STATUS_ADDR;
  status[0] = status[0] + 1;
  while (!(I_STAT & 1u)) {
  }
  I_STAT = ~1u;
}

void bg_setup(int scroll_x, int map_width) {
  volatile unsigned char* layer = (volatile unsigned char*)BG_LAYER_ADDR;
  unsigned int* palette = (unsigned int*)BG_PALETTE_ADDR;
  unsigned i;
  I_MASK = 0;
  I_STAT = 0;
  for (i = 0; i < sizeof gp1_setup / sizeof gp1_setup[0]; ++i) GP1 = gp1_setup[i];
  GP0 = 0xE1000000u;
  GP0 = 0xE3000000u; /* drawing area (0, 0) .. (319, 239) */
  GP0 = 0xE403BD3Fu;
  GP0 = 0xE5000000u;
  for (i = 0; i < BG_LAYER_BYTES; ++i) layer[i] = 0;
  *(volatile short*)(layer + 10) = (short)scroll_x;
  layer[77] = 0; /* screens 0..3 of the map */
  layer[78] = 3;
  layer[82] = 0x80; /* scrolls on its own */
  for (i = 0; i < 8; ++i) palette[i] = 0x28000000u | bg_colours[i];
  bg_publish_map(map_width);
  *(volatile unsigned int*)BG_STATUS_ADDR = 0;
}
