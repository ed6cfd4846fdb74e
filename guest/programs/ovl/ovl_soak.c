/* The overlay soak: loads OVL_A (ovl_a.S) from the ovl disc by CD-ROM DMA to
   0x800A0000 and calls its sum and apply routines for as long as it runs, as
   a game calls the routines of the overlay it has loaded every frame. The
   first rounds are checked into the result block, which is marked done
   while the calls go on; a background compiler that captures the overlay
   can then take the calls over natively in the same run. */
#include "guest_cd_file.h"
#include "guest_text.h"
#include "kelvane_test.h"

#define REG32(a) (*(volatile unsigned int*)(a))
#define DPCR REG32(0x1F8010F0)

#define OVERLAY 0x800A0000u
#define WORDS 16
#define CHECKED_ROUNDS 200

typedef unsigned (*SumFn)(const unsigned*, unsigned);
typedef unsigned (*ApplyFn)(unsigned (*)(unsigned, unsigned), unsigned, unsigned);

static unsigned data[WORDS];
/* Rounds run so far, and rounds whose answers were wrong. */
volatile unsigned soak_rounds, soak_bad;

static unsigned triple(unsigned x, unsigned unused) { return x * 3u + unused; }

static void round_of_calls(unsigned sum) {
  unsigned i;
  for (i = 0; i < 8; i++) {
    if (((SumFn)OVERLAY)(data, WORDS) != sum) soak_bad++;
    if (((ApplyFn)(OVERLAY + 0x40))(triple, i, 1) != 3u * i + 2u) soak_bad++;
  }
  soak_rounds++;
}

/* What a player who boots this disc sees, drawn before the calls begin. */
static void show(void) {
  const unsigned ink = GT_RGB(240, 240, 240), dim = GT_RGB(150, 170, 200);
  gt_screen(GT_RGB(16, 24, 48));
  gt_text(12, 20, "OVERLAY SOAK", ink, 3);
  gt_text(12, 56, "A TEST DISC OF KELVANE'S OWN: IT CALLS", dim, 2);
  gt_text(12, 70, "AN OVERLAY FROM THIS DISC FOR AS LONG", dim, 2);
  gt_text(12, 84, "AS IT RUNS.", dim, 2);
  gt_text(12, 200, "THERE IS NOTHING TO PLAY ON THIS DISC.", dim, 2);
}

int main(void) {
  unsigned i, sum = 0;
  show();
  kt_begin();
  DPCR = DPCR | 0x8000u;
  for (i = 0; i < WORDS; i++) {
    data[i] = 0x2001u * i + 3u;
    sum += data[i];
  }
  kt_check(1, cd_load_file("OVL_A.BIN", OVERLAY));
  while (soak_rounds < CHECKED_ROUNDS) round_of_calls(sum);
  kt_check(2, soak_bad == 0);
  KT_RESULT->exit_code = 0;
  KT_RESULT->done = 1;
  for (;;) round_of_calls(sum);
  return 0;
}
