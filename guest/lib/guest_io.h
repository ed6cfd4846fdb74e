/* The I/O registers our frame programs drive, through the uncached
 * segment: the GPU ports, the interrupt controller and DMA channel 2. */
#ifndef GUEST_IO_H
#define GUEST_IO_H

#define REG32(a) (*(volatile unsigned int*)(a))
#define GP0 REG32(0xBF801810u)
#define GP1 REG32(0xBF801814u)
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define D2_MADR REG32(0xBF8010A0u)
#define D2_BCR REG32(0xBF8010A4u)
#define D2_CHCR REG32(0xBF8010A8u)
#define DPCR REG32(0xBF8010F0u)

/* The vblank bit of I_STAT, polled (interrupts masked), then acknowledged. */
static inline void guest_wait_vblank(void) {
  while (!(I_STAT & 1u)) {
  }
  I_STAT = ~1u;
}

/* The display reset to 320 x 240 shown from VRAM (0, 0) over the usual
 * NTSC ranges; it stays off until GP1(03) turns it on. */
static inline void guest_display_320x240(void) {
  GP1 = 0x00000000u;
  GP1 = 0x08000001u;
  GP1 = 0x05000000u;
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
}

#endif
