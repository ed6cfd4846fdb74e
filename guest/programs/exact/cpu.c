/* The CPU and kernel as the console answers them: a COP0 operation other
 * than RFE does nothing; SWC0 wants SR.CU0 even in kernel mode, while MFC0
 * and MTC0 work without it; an undefined GTE command runs past; words
 * stored in the SPU's and the DMA's registers run when called there; the
 * kernel's printf gives a zero no "0x" for "%#x". Exceptions come through
 * the kernel's table (exact_hook.h); each case prints what was raised. */
#include "exact_hook.h"

#define SR_CU0 0x10000000u
#define SR_CU2 0x40000000u
#define JR_RA 0x03E00008u

/* `jr $ra; nop` in two registers that keep what is written; the call must
 * come back. */
static void fetch(const char* name, unsigned at) {
  REG32(0xA0000000u | at) = JR_RA;
  REG32(0xA0000000u | (at + 4)) = 0;
  ((Fn)at)();
  report(name, at);
  REG32(0xA0000000u | at) = 0;
}

int main(void) {
  const unsigned sr = sr_get();
  hook_exceptions();

  report("cop0 43e00000", AT_WORD(0x43E00000));

  sr_set(sr & ~SR_CU0);
  const unsigned before = sr_get();
  sr_set(before ^ 0x100u);
  const unsigned after = sr_get();
  sr_set(before);
  k_printf("mfc0 mtc0 without cu0: %s\n", after == (before ^ 0x100u) ? "moved" : "stuck");
  report("mfc0 mtc0 without cu0", 0);
  report("swc0 without cu0", AT_WORD(0xE0000000)); /* SWC0 $0, 0($0) */
  sr_set(sr | SR_CU0);
  report("swc0 with cu0", AT_WORD(0xE0000000));

  sr_set(sr | SR_CU2);
  report("gte 4be00000", AT_WORD(0x4BE00000));
  sr_set(sr);

  fetch("fetch spu", 0x1F801C00u);
  fetch("fetch dma", 0x1F801084u); /* channel 0's BCR, its CHCR 0 after it */

  k_printf("printf %%#x: [%#x] [%#x]\n", 0, 255);
  exact_done("cpu");
  return 0;
}
