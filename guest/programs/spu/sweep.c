/* The sine on voice 0 with its pitch rising every 10 ms from 393.75 Hz to
   about 1,500 Hz over 4.8 s, then held at 1,575 Hz to the end. */
#include "kelvane_test.h"
#include "tone_lib.h"

int main(void) {
  unsigned int step;
  kt_begin();
  tone_spu_on();
  tone_voice(0, 0x3FFF, 0x3FFF, 0x0400, WAVE_SINE, ADSR_HOLD_LO, ADSR_HOLD_HI);
  tone_key_on(1);
  for (step = 0; step < 480; ++step) {
    tone_pitch(0, (unsigned short)(0x0400 + step * 6));
    tone_wait_ms(10);
  }
  tone_pitch(0, 0x1000);
  tone_wait_ms(TONE_RUN_MS - 4800);
  kt_check(1, 1);
  return 0;
}
