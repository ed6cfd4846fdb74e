/* Notes of the sine at 1,181.25 Hz whose envelope decays: a fast attack,
   a decay to half level, a slow falling sustain, and a release after
   600 ms; the last note, keyed at 5 s, decays to half level and holds to
   the end. */
#include "kelvane_test.h"
#include "tone_lib.h"

/* Attack rate 0x0A linear, decay rate 0x8, sustain level 0x7 (half). */
#define ADSR_NOTE_LO 0x0A87
/* Sustain: exponential decrease at rate 0x50; release rate 0x0E, linear. */
#define ADSR_NOTE_HI 0xD40E
/* The same with a sustain that holds. */
#define ADSR_LAST_HI 0x1FCE

int main(void) {
  int n;
  kt_begin();
  tone_spu_on();
  for (n = 0; n < 5; ++n) {
    tone_voice(0, 0x3FFF, 0x3FFF, 0x0C00, WAVE_SINE, ADSR_NOTE_LO, ADSR_NOTE_HI);
    tone_key_on(1);
    tone_wait_ms(600);
    tone_key_off(1);
    tone_wait_ms(400);
  }
  tone_voice(0, 0x3FFF, 0x3FFF, 0x0C00, WAVE_SINE, ADSR_NOTE_LO, ADSR_LAST_HI);
  tone_key_on(1);
  tone_wait_ms(TONE_RUN_MS - 5000);
  kt_check(1, 1);
  return 0;
}
