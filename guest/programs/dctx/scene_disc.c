/* The drawing pass of draw_scene.S (dc_frame: three triangles, one facing
 * away, projected by the GTE into packets, an ordering table cleared by
 * DMA6 and sent by DMA2, the BIOS's A0 memcpy, memset and rand) drawn at
 * every vblank on a 320 x 240 display, on a disc of its own, so plugins can
 * run that drawing code again in the running program. dcs_drawn counts the
 * finished frames. */
#include "guest_io.h"

void dc_frame(unsigned int triangles);

volatile unsigned int dcs_drawn;

static void gte_on(void) {
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12; nop" : "=r"(sr));
  sr |= 0x40000000u; /* SR.CU2 */
  __asm__ volatile("mtc0 %0, $12; nop" : : "r"(sr));
}

int main(void) {
  I_MASK = 0; /* polled, not taken */
  guest_display_320x240();
  GP0 = 0xE3000000u;                   /* drawing area (0, 0) .. (319, 239) */
  GP0 = 0xE4000000u | (239u << 10) | 319u;
  GP0 = 0xE5000000u;                   /* no drawing offset */
  gte_on();
  GP1 = 0x03000000u; /* display on */
  for (;;) {
    GP0 = 0x02302010u; /* the backdrop */
    GP0 = 0;
    GP0 = (240u << 16) | 320u;
    dc_frame(3);
    ++dcs_drawn;
    guest_wait_vblank();
  }
  return 0;
}
