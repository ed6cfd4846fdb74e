/* The streamed background with a panning camera (ws_bg2d_pan, see bg2d.h):
 * while the camera rests at its start the engine fills every column on
 * screen each frame (bg_fill, the second engine style, then the start
 * column, bg_edge 0); once it pans (bg_pan_x), it streams only the column a
 * move reveals at the leading edge (the second style's bg_redge on odd
 * legs, bg_edge on even ones, +1 or -1). Whatever the edge streaming misses
 * stays missing, so the picture shows it.
 *
 * Its camera has a view: the engine names the camera, its bounds and the
 * view's switch at start (bg_view_init), opens layer 0's packet list before
 * it streams (bg_view_begin) and writes the layer's quads into the list
 * (bg_pdraw), which it sends to the GPU by DMA as a linked list. Each frame
 * starts with the second style's refill step (bg_refresh), and while the
 * camera rests after a move that style refreshes the first ring column on
 * screen (bg_rcol). The layer
 * starts at map X 0, so where the camera rests near it a wide picture may
 * show only what lies right of the layer's start. */
#include "bg2d.h"
#include "guest_io.h"

int main(void) {
  volatile unsigned char* layer = (volatile unsigned char*)BG_LAYER_ADDR;
  volatile unsigned short* ring = (volatile unsigned short*)BG_RING_ADDR;
  const unsigned int* palette = (const unsigned int*)BG_PALETTE_ADDR;
  volatile unsigned int* status = (volatile unsigned int*)BG_STATUS_ADDR;
  volatile unsigned int* list = (volatile unsigned int*)BG_LIST_ADDR;
  unsigned f, i;
  int leg, cleared = 0;
  bg_pan_setup();
  for (f = 0;; ++f) {
    const int was = *(volatile short*)(layer + 10), x = bg_pan_x(f, &leg);
    GP0 = 0x02000000u; /* clear to black */
    GP0 = 0;
    GP0 = 240u << 16 | 320u;
    *(volatile short*)(layer + 10) = (short)x;
    bg_view_begin(list);
    bg_refresh();
    if (f < BG_PAN_REST) {
      bg_fill(layer, ring);
      bg_edge(layer, ring, 0);
    } else if (x != was) {
      /* Each leg starts from a cleared ring and is longer than the wide
       * picture, so what the picture shows at its end came from the leg's
       * own edge streaming (a column the edges miss stays empty). */
      if (leg != cleared) {
        for (i = 0; i < 32u * BG_RING_COLS; ++i) ring[i] = 0;
        cleared = leg;
      }
      /* The two engine styles take the legs in turn. */
      if (leg & 1)
        bg_redge(layer, ring, x > was ? 1 : -1);
      else
        bg_edge(layer, ring, x > was ? 1 : -1);
    } else {
      bg_rcol(layer, ring);
    }
    status[1] = bg_pdraw(layer, ring, palette, list);
    bg_send_list(list);
    bg_next_frame();
  }
  return 0;
}
