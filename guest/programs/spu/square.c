/* The square wave of 28 samples looping at one sample per frame (1,575 Hz)
   on voice 0 for the whole run, below full scale so that the host
   resampler's ringing at its edges does not clip. */
#include "kelvane_test.h"
#include "tone_lib.h"

int main(void) {
  kt_begin();
  tone_spu_on();
  tone_voice(0, 0x2800, 0x2800, 0x1000, WAVE_SQUARE, ADSR_HOLD_LO, ADSR_HOLD_HI);
  tone_key_on(1);
  tone_wait_ms(TONE_RUN_MS);
  kt_check(1, 1);
  return 0;
}
