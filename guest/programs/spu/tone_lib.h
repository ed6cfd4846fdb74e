/* Shared by the tone programs: the SPU set up as a guest does it, ADPCM
   waves uploaded through the transfer FIFO, voices keyed on, and guest time
   passed in whole milliseconds on root counter 2 (a one-block poll of its
   reached-target flag, which the runtime may skip over). Each program plays
   for TONE_RUN_MS of guest time, the last two seconds a steady tone, and
   returns. */
#ifndef TONE_LIB_H
#define TONE_LIB_H

#define TONE_RUN_MS 7000u

/* Sound RAM addresses of the waves. */
#define WAVE_SQUARE 0x1000u
#define WAVE_SINE 0x1010u

/* Volume, pitch (4096 = one sample per 44,100 Hz frame), start address. */
void tone_spu_on(void);
void tone_voice(int v, unsigned short vol_l, unsigned short vol_r, unsigned short pitch, unsigned int start,
                unsigned short adsr_lo, unsigned short adsr_hi);
void tone_pitch(int v, unsigned short pitch);
void tone_key_on(unsigned int mask);
void tone_key_off(unsigned int mask);
/* Envelope: fastest attack, sustain level maximum, holding. */
#define ADSR_HOLD_LO 0x000F
#define ADSR_HOLD_HI 0x0000
void tone_wait_ms(unsigned int ms);

#endif
