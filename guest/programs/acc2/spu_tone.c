/* A tone from voice 0 without a kernel: one 16-byte ADPCM block (loop
   start, loop end and repeat set; filter 0, shift 0) holding 14 samples of
   nibble 7 and 14 of nibble 8, a square wave of 28 samples, uploaded by the
   manual transfer FIFO to SPU RAM 0x1000 and keyed on at pitch 0x1000 (one
   sample per output frame). The program then lets guest time pass while
   polling the SPU and returns; the host test reads the output ring. */
#include "kelvane_test.h"

#define REG16(a) (*(volatile unsigned short*)(a))
#define SPUCNT REG16(0x1F801DAA)
#define SPUSTAT REG16(0x1F801DAE)
#define XFER_ADDR REG16(0x1F801DA6)
#define XFER_FIFO REG16(0x1F801DA8)
#define XFER_CTRL REG16(0x1F801DAC)
#define V0(off) REG16(0x1F801C00 + (off))

static const unsigned short block[8] = {0x0700, 0x7777, 0x7777, 0x7777, 0x8777, 0x8888, 0x8888, 0x8888};

int main(void) {
  unsigned int i, spins;
  kt_begin();
  SPUCNT = 0;
  for (spins = 0; spins < 100000u && (SPUSTAT & 0x3F); ++spins) {
  }
  SPUCNT = 0xC000; /* on, unmuted, transfers stopped */
  REG16(0x1F801D80) = 0x3FFF;
  REG16(0x1F801D82) = 0x3FFF;
  XFER_CTRL = 0x0004;
  XFER_ADDR = 0x1000 / 8;
  for (i = 0; i < 8; ++i) XFER_FIFO = block[i];
  SPUCNT = 0xC010; /* manual write */
  for (spins = 0; spins < 100000u && (SPUSTAT & 0x0400); ++spins) {
  }
  kt_check(1, (SPUSTAT & 0x0400) == 0);
  SPUCNT = 0xC000;

  V0(0x0) = 0x3FFF;
  V0(0x2) = 0x3FFF;
  V0(0x4) = 0x1000;
  V0(0x6) = 0x1000 / 8;
  V0(0x8) = 0x000F; /* fastest attack, sustain level maximum */
  V0(0xA) = 0x0000;
  REG16(0x1F801D9C) = 0;
  REG16(0x1F801D88) = 1;
  REG16(0x1F801D8A) = 0;

  /* About 1/10 s of guest time: the block loops many times. */
  for (spins = 0; spins < 400000u; ++spins) (void)SPUSTAT;
  kt_check(2, (REG16(0x1F801D9C) & 1) != 0); /* voice 0 reached its loop end */
  kt_check(3, V0(0xC) != 0);                 /* envelope volume up */
  return 0;
}
