/* A 2D program with a streamed tile background, for the widescreen
 * machinery's streaming hooks (see bg2d.h): every frame clears the display,
 * streams the layer's visible columns into the tile ring (bg_stream), draws
 * the ring's columns as flat quads straight to GP0 (bg_draw), notes the
 * frame in its status words and waits for the vblank on I_STAT. It publishes
 * the layer's map at start (bg_publish_map) for the engine's direct refill
 * and its validation. Its routines
 * in bg2d_native.S have translated code in the program, whose streaming
 * sites widen the column range at a wide aspect. Runs until stopped. */
#include "bg2d.h"
#include "guest_io.h"

void bg_stream(volatile unsigned char* layer, volatile unsigned short* ring);
unsigned bg_draw(volatile unsigned char* layer, volatile unsigned short* ring, const unsigned int* palette);

/* Publishes the layer's map where the engine's direct refill reads it, with
 * the same entries bg_stream writes (rows below the layer's 15 are empty). */
static void bg_publish_map(void) {
  volatile unsigned char* map = (volatile unsigned char*)BG_MAP_ADDR;
  volatile unsigned short* tiles = (volatile unsigned short*)BG_TILES_ADDR;
  int s, r, c;
  for (s = 0; s < BG_MAP_WIDTH; ++s) {
    map[s] = (unsigned char)s;
    map[BG_MAP_WIDTH + s] = BG_EMPTY_BLOCK;
    for (r = 0; r < 16; ++r)
      for (c = 0; c < 16; ++c) tiles[s * 256 + r * 16 + c] = r < BG_ROWS ? (unsigned short)bg_tile(s * 16 + c, r) : 0;
  }
  for (c = 0; c < 256; ++c) tiles[BG_EMPTY_BLOCK * 256 + c] = 0;
  *(volatile unsigned char*)BG_MAP_SIZE_ADDR = BG_MAP_WIDTH;
  *(volatile unsigned short*)BG_MAP_STRIDE_ADDR = BG_MAP_STRIDE;
  *(volatile unsigned int*)BG_SCRATCH_MAP = BG_MAP_ADDR;
  *(volatile unsigned int*)BG_SCRATCH_TILES = BG_TILES_ADDR;
}

static const unsigned int gp1_setup[] = {
    0x00000000u, /* reset */
    0x08000001u, /* 320 x 240, NTSC, 15-bit */
    0x05000000u, 0x06C60260u, 0x07040010u, 0x03000000u,
};

int main(void) {
  volatile unsigned char* layer = (volatile unsigned char*)BG_LAYER_ADDR;
  volatile unsigned short* ring = (volatile unsigned short*)BG_RING_ADDR;
  unsigned int* palette = (unsigned int*)BG_PALETTE_ADDR;
  volatile unsigned int* status = (volatile unsigned int*)BG_STATUS_ADDR;
  unsigned i;
  I_MASK = 0;
  I_STAT = 0;
  for (i = 0; i < sizeof gp1_setup / sizeof gp1_setup[0]; ++i) GP1 = gp1_setup[i];
  GP0 = 0xE1000000u;
  GP0 = 0xE3000000u; /* drawing area (0, 0) .. (319, 239) */
  GP0 = 0xE403BD3Fu;
  GP0 = 0xE5000000u;
  for (i = 0; i < BG_LAYER_BYTES; ++i) layer[i] = 0;
  *(volatile short*)(layer + 10) = BG_SCROLL_X;
  layer[77] = 0; /* screens 0..3 of the map */
  layer[78] = 3;
  layer[82] = 0x80; /* scrolls on its own */
  for (i = 0; i < 8; ++i) palette[i] = 0x28000000u | bg_colours[i];
  bg_publish_map();
  status[0] = 0;
  for (;;) {
    GP0 = 0x02000000u; /* clear to black */
    GP0 = 0;
    GP0 = 240u << 16 | 320u;
    bg_stream(layer, ring);
    status[1] = bg_draw(layer, ring, palette);
    status[0] = status[0] + 1;
    while (!(I_STAT & 1u)) {
    }
    I_STAT = ~1u;
  }
  return 0;
}
