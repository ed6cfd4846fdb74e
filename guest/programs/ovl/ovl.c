/* The ovl disc's program: loads overlays of its own from the disc by CD-ROM
   DMA to 0x800A0000 and calls into them, so that native overlay modules
   built for them run in its place. With OVL_A (ovl_a.S): the sum routine at
   its entry, the same routine entered at its loop head with a running sum
   by a routine that it returns into, that routine calling back into this
   program, a loop that waits for an
   interrupt of root counter 0, and a routine that stores into its own
   code (twice). Then OVL_B over it at the same address and its routine at
   the same entry. After the first calls into apply, a loop calls sum and
   apply 40 times each.
   Every value the overlays answered is kept in ovl_seen for
   the host to compare; the cases go to the result block, which is marked
   done (once the screen says what the disc is and how its checks went)
   before the program idles. */
#include "guest_cd_file.h"
#include "guest_text.h"
#include "kelvane_test.h"

#define REG32(a) (*(volatile unsigned int*)(a))
#define DPCR REG32(0x1F8010F0)
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define T0_MODE REG32(0x1F801104)
#define T0_TARGET REG32(0x1F801108)

#define OVERLAY 0x800A0000u
#define WORDS 64
#define CALLS 40

void ovl_install_vector(void);
unsigned ovl_apply_v0(unsigned apply, unsigned fn, const unsigned* words, unsigned count, unsigned v0);
void ovl_set_sr(unsigned sr);

volatile unsigned ovl_irq_flag;
volatile unsigned ovl_seen[12];

static unsigned data[WORDS];

/* What a player who boots this disc sees. */
static void show(void) {
  const unsigned ink = GT_RGB(240, 240, 240), dim = GT_RGB(150, 170, 200);
  const unsigned failed = KT_RESULT->fail;
  int x;
  gt_screen(GT_RGB(16, 24, 48));
  gt_text(12, 20, "OVERLAY TEST DISC", ink, 3);
  gt_text(12, 56, "A TEST DISC OF KELVANE'S OWN: IT LOADS", dim, 2);
  gt_text(12, 70, "TWO OVERLAYS FROM THIS DISC AND CALLS", dim, 2);
  gt_text(12, 84, "THEIR ROUTINES.", dim, 2);
  x = gt_text(12, 112, "CHECKS PASSED: ", ink, 2);
  gt_number(x, 112, KT_RESULT->pass, GT_RGB(120, 230, 120), 2);
  if (failed) {
    x = gt_text(12, 128, "CHECKS FAILED: ", ink, 2);
    x = gt_number(x, 128, failed, GT_RGB(250, 90, 80), 2);
    x = gt_text(x, 128, " (FIRST ", ink, 2);
    x = gt_number(x, 128, KT_RESULT->first_fail, ink, 2);
    gt_text(x, 128, ")", ink, 2);
  }
  gt_text(12, 200, "THERE IS NOTHING TO PLAY ON THIS DISC.", dim, 2);
}

static unsigned triple(unsigned x, unsigned unused) { return x * 3u + unused; }

typedef unsigned (*SumFn)(const unsigned*, unsigned);
typedef unsigned (*ApplyFn)(unsigned (*)(unsigned, unsigned), unsigned, unsigned);
typedef unsigned (*WaitFn)(volatile unsigned*, unsigned);
typedef unsigned (*PatchFn)(unsigned);

int main(void) {
  unsigned i, sum = 0, sum2 = 0, sum16 = 0, got, bad;
  kt_begin();
  DPCR = DPCR | 0x8000u;
  for (i = 0; i < WORDS; i++) {
    data[i] = 0x1003u * i + 7u;
    sum += data[i];
    sum2 += 2u * data[i];
    if (i < 16) sum16 += data[i];
  }

  kt_check(1, cd_load_file("OVL_A.BIN", OVERLAY));
  got = ((SumFn)OVERLAY)(data, WORDS);
  ovl_seen[0] = got;
  kt_check(2, got == sum);
  /* apply calls sum at its loop head with v0 at 100, and sum returns into
     apply: both are entered inside their code. */
  got = ovl_apply_v0(OVERLAY + 0x40, OVERLAY + 4, data, WORDS, 100);
  ovl_seen[1] = got;
  kt_check(3, got == sum + 101);
  got = ((ApplyFn)(OVERLAY + 0x40))(triple, 5, 0);
  ovl_seen[2] = got;
  kt_check(4, got == 16);

  /* The call loop: sum and apply called over and over, as a game calls its
     overlay's routines every frame (a supervised routine passes its
     comparisons here and then runs on its own). */
  bad = 0;
  for (i = 0; i < CALLS; i++) {
    if (((SumFn)OVERLAY)(data, 16) != sum16) bad++;
    if (((ApplyFn)(OVERLAY + 0x40))(triple, i, 1) != 3u * i + 2u) bad++;
  }
  ovl_seen[8] = bad;
  kt_check(11, bad == 0);

  /* Root counter 0 counts the system clock and interrupts once at 4000. */
  ovl_install_vector();
  ovl_irq_flag = 0;
  I_STAT = ~0x10u;
  I_MASK = 0x10u;
  T0_TARGET = 4000;
  T0_MODE = 0x58;
  ovl_set_sr(0x401);
  got = ((WaitFn)(OVERLAY + 0x80))(&ovl_irq_flag, 1000000);
  ovl_set_sr(0);
  T0_MODE = 0;
  I_MASK = 0;
  ovl_seen[3] = got;
  ovl_seen[4] = ovl_irq_flag;
  kt_check(5, ovl_irq_flag == 1);
  kt_check(6, got < 1000000);

  got = ((PatchFn)(OVERLAY + 0xC0))(0x1234);
  ovl_seen[5] = got;
  kt_check(7, got == 0x1234);
  got = ((PatchFn)(OVERLAY + 0xC0))(0x5678);
  ovl_seen[6] = got;
  kt_check(8, got == 0x5678);

  kt_check(9, cd_load_file("OVL_B.BIN", OVERLAY));
  got = ((SumFn)OVERLAY)(data, WORDS);
  ovl_seen[7] = got;
  kt_check(10, got == sum2);

  KT_RESULT->exit_code = 0;
  show();
  KT_RESULT->done = 1;
  for (;;) {
  }
  return 0;
}
