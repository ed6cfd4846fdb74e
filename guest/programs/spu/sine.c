/* The sine table on voice 0 at three pitches: 787.5 Hz, 1,181.25 Hz, then
   1,575 Hz from 4 s to the end. */
#include "kelvane_test.h"
#include "tone_lib.h"

int main(void) {
  kt_begin();
  tone_spu_on();
  tone_voice(0, 0x3FFF, 0x3FFF, 0x0800, WAVE_SINE, ADSR_HOLD_LO, ADSR_HOLD_HI);
  tone_key_on(1);
  tone_wait_ms(2000);
  tone_pitch(0, 0x0C00);
  tone_wait_ms(2000);
  tone_pitch(0, 0x1000);
  tone_wait_ms(TONE_RUN_MS - 4000);
  kt_check(1, 1);
  return 0;
}
