/*
 * Brings up the SPU, loads two looping waves into sound RAM and drives voices through their
 * registers, with root counter 2 as the clock. tone_spu_on comes first: it uploads the waves that
 * tone_voice points at and starts the counter that tone_wait_ms polls. A voice is then set up,
 * keyed on by bit mask, and left to sound while the caller waits.
 */
#include "tone_lib.h"

#define REG16(a) (*(volatile unsigned short*)(a))
#define REG32(a) (*(volatile unsigned int*)(a))
#define SPUCNT REG16(0x1F801DAA)
#define SPUSTAT REG16(0x1F801DAE)
#define XFER_ADDR REG16(0x1F801DA6)
#define XFER_FIFO REG16(0x1F801DA8)
#define XFER_CTRL REG16(0x1F801DAC)
#define VOICE(v, off) REG16(0x1F801C00 + (v) * 16 + (off))
#define T2_MODE REG32(0x1F801124)
#define T2_TARGET REG32(0x1F801128)

/* One looping block each (loop start, end and repeat; filter 0, shift 0:
   a sample is nibble x 4096). The square: 14 samples of 7, 14 of -8. The
   sine: one period over the 28 samples, rounded to nibbles. */
static const unsigned short square_block[8] = {0x0700, 0x7777, 0x7777, 0x7777, 0x8777, 0x8888, 0x8888, 0x8888};
static const signed char sine_nibbles[28] = {0,  2,  3,  4,  5,  6,  7,  7,  7,  6,  5,  4,  3,  2,
                                             0, -2, -3, -4, -5, -6, -7, -7, -7, -6, -5, -4, -3, -2};

/* The address register counts 8-byte units, so 0x1010 is written as 0x202. The words are queued in
   the FIFO first and move to sound RAM once manual write is selected; the bounded spin lets the
   busy bit clear before the mode is dropped. */
static void upload(unsigned int address, const unsigned short* words, int n) {
  int i;
  unsigned int spins;
  XFER_CTRL = 0x0004;
  XFER_ADDR = (unsigned short)(address / 8);
  for (i = 0; i < n; ++i) XFER_FIFO = words[i];
  SPUCNT = 0xC010; /* manual write */
  for (spins = 0; spins < 100000u && (SPUSTAT & 0x0400); ++spins) {
  }
  SPUCNT = 0xC000;
}

void tone_spu_on(void) {
  unsigned short sine_block[8];
  unsigned int spins;
  int i;
  SPUCNT = 0;
  for (spins = 0; spins < 100000u && (SPUSTAT & 0x3F); ++spins) {
  }
  SPUCNT = 0xC000; /* on, unmuted */
  REG16(0x1F801D80) = 0x3FFF;
  REG16(0x1F801D82) = 0x3FFF;
  upload(WAVE_SQUARE, square_block, 8);
  sine_block[0] = 0x0700;
  for (i = 0; i < 14; ++i) {
    unsigned short lo = (unsigned short)(sine_nibbles[2 * i] & 0xF), hi = (unsigned short)(sine_nibbles[2 * i + 1] & 0xF);
    /* Low nibble plays first, low byte first: samples 0, 2, 3, 4 pack to 0x4320. Even i assigns
       and odd i ORs, as the array starts uninitialised. */
    if (i & 1)
      sine_block[1 + i / 2] |= (unsigned short)((lo | hi << 4) << 8);
    else
      sine_block[1 + i / 2] = (unsigned short)(lo | hi << 4);
  }
  upload(WAVE_SINE, sine_block, 8);
  /* Root counter 2 on the system clock, back to 0 at its target: one
     millisecond (33,868.8 cycles) per round. */
  T2_TARGET = 33868;
  T2_MODE = 0x0008;
}

void tone_voice(int v, unsigned short vol_l, unsigned short vol_r, unsigned short pitch, unsigned int start,
                unsigned short adsr_lo, unsigned short adsr_hi) {
  VOICE(v, 0x0) = vol_l;
  VOICE(v, 0x2) = vol_r;
  VOICE(v, 0x4) = pitch;
  VOICE(v, 0x6) = (unsigned short)(start / 8);
  VOICE(v, 0x8) = adsr_lo;
  VOICE(v, 0xA) = adsr_hi;
}

void tone_pitch(int v, unsigned short pitch) { VOICE(v, 0x4) = pitch; }

/* Bit v keys voice v; voices 16 and up go to the second register. */
void tone_key_on(unsigned int mask) {
  REG16(0x1F801D88) = (unsigned short)mask;
  REG16(0x1F801D8A) = (unsigned short)(mask >> 16);
}

void tone_key_off(unsigned int mask) {
  REG16(0x1F801D8C) = (unsigned short)mask;
  REG16(0x1F801D8E) = (unsigned short)(mask >> 16);
}

/* Reading the mode register clears the reached flag, so each round counts once. The counter runs
   freely, so the first millisecond may be cut short. */
void tone_wait_ms(unsigned int ms) {
  while (ms--)
    while (!(T2_MODE & 0x0800)) {
    }
}
