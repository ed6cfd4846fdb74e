/* The streamed background as a host-driven layer (ws_bg2d_arena, see
 * bg2d.h): the camera pans as in ws_bg2d_pan, but the engine keeps no ring.
 * Each frame it writes the layer's tiles from the tile rule as host packet
 * slots in its arena (bg_hdraw) and sends them by DMA as a linked list;
 * each slot's position word carries the scroll within the rectangle's
 * 256-pixel screen, so the picture is right only where that position is
 * applied. The engine names the arena and the view's anchor at start
 * (bg_arena_init, bg_view_init) and opens layer 0's packets each frame
 * (bg_view_begin). */
#include "bg2d.h"
#include "guest_io.h"

int main(void) {
  volatile unsigned char* layer = (volatile unsigned char*)BG_LAYER_ADDR;
  const unsigned int* palette = (const unsigned int*)BG_PALETTE_ADDR;
  volatile unsigned int* status = (volatile unsigned int*)BG_STATUS_ADDR;
  volatile unsigned int* slots = (volatile unsigned int*)BG_ARENA_ADDR;
  unsigned f;
  int leg;
  bg_pan_setup();
  bg_arena_init(slots, BG_ARENA_BYTES);
  for (f = 0;; ++f) {
    GP0 = 0x02000000u; /* clear to black */
    GP0 = 0;
    GP0 = 240u << 16 | 320u;
    *(volatile short*)(layer + 10) = (short)bg_pan_x(f, &leg);
    bg_view_begin(slots);
    status[1] = bg_hdraw(layer, palette, slots);
    bg_send_list(slots);
    bg_next_frame();
  }
  return 0;
}
