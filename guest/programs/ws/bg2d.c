/* A 2D program with a streamed tile background, for the widescreen
 * machinery's streaming hooks (see bg2d.h): every frame clears the display,
 * streams the layer's visible columns into the tile ring (bg_stream), draws
 * the ring's columns as flat quads straight to GP0 (bg_draw), notes the
 * frame in its status words and waits for the vblank on I_STAT. It publishes
 * the layer's map at start (bg_setup) for the engine's direct refill and its
 * validation. Its routines in bg2d_native.S have translated code in the
 * program, whose streaming sites widen the column range at a wide aspect.
 * Runs until stopped. */
#include "bg2d.h"
#include "guest_io.h"

int main(void) {
  volatile unsigned char* layer = (volatile unsigned char*)BG_LAYER_ADDR;
  volatile unsigned short* ring = (volatile unsigned short*)BG_RING_ADDR;
  const unsigned int* palette = (const unsigned int*)BG_PALETTE_ADDR;
  volatile unsigned int* status = (volatile unsigned int*)BG_STATUS_ADDR;
  bg_setup(BG_SCROLL_X, BG_MAP_WIDTH);
  for (;;) {
    GP0 = 0x02000000u; /* clear to black */
    GP0 = 0;
    GP0 = 240u << 16 | 320u;
    bg_stream(layer, ring);
    status[1] = bg_draw(layer, ring, palette);
    bg_next_frame();
  }
  return 0;
}
