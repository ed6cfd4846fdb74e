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

#endif
