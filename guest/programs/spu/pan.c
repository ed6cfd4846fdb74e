/* Two panned voices: the sine at 787.5 Hz on the left only, the square at
   1,575 Hz on the right only. */
#include "kelvane_test.h"
#include "tone_lib.h"

int main(void) {
  kt_begin();
  tone_spu_on();
  tone_voice(0, 0x3FFF, 0x0000, 0x0800, WAVE_SINE, ADSR_HOLD_LO, ADSR_HOLD_HI);
  tone_voice(1, 0x0000, 0x2800, 0x1000, WAVE_SQUARE, ADSR_HOLD_LO, ADSR_HOLD_HI);
  tone_key_on(3);
  tone_wait_ms(TONE_RUN_MS);
  kt_check(1, 1);
  return 0;
}
