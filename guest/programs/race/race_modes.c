/* The race program's other game modes the frame-rate plugin draws extra
 * frames for: the attract demo (the state function at 0x8005e118, whose
 * frames pair on the demo count) and the title loop (0x8002a464, which
 * fades in over its first frames). Each runs the race's frame behind its
 * own counts; a test's scenario byte enters them (race.c). */
#include "race.h"

#define WORD(a) (*(volatile unsigned int*)(a))
#define HALF(a) (*(volatile short*)(a))

#define DEMO_COUNT 0x800accc4u /* one a demo frame */
#define DEMO_FLAG 0x800accd0u  /* 0: the demo without its caption */
#define LOOP_WORD 0x800ac760u  /* the title's frames so far */
#define LOOP_HALF 0x800ac788u  /* the title's fade step: 0 once faded in */

void race_step(void);

void race_demo_body(void) {
  WORD(DEMO_FLAG) = 0;
  WORD(DEMO_COUNT) = WORD(DEMO_COUNT) + 1;
  race_step();
}

void race_title_body(void) {
  const unsigned int t = WORD(LOOP_WORD) + 1;
  WORD(LOOP_WORD) = t;
  HALF(LOOP_HALF) = (short)(t < 30 ? 30 - t : 0);
  race_step();
}
