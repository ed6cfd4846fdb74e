/* Exceptions through the kernel's table (exact_hook.h): each case prints
 * its name, CAUSE's exception code (and the coprocessor number for
 * coprocessor-unusable) and whether EPC named the faulting instruction. */
#include "exact_hook.h"

#define FAULT AT_WORD

static void fetch(const char* name, unsigned addr) {
  ((Fn)addr)();
  report(name, addr);
}

int main(void) {
  const unsigned sr = sr_get();
  hook_exceptions();

  sr_set(sr & ~0x40000000u); /* the GTE unusable */
  report("cop1", FAULT(0x44000000));
  report("cop2", FAULT(0x4A180001));
  report("cop3", FAULT(0x4C000000));
  report("lwc2", FAULT(0xC8000000));
  report("swc2", FAULT(0xE8000000));
  report("lwc1", FAULT(0xC4000000));
  report("swc3", FAULT(0xEC000000));
  sr_set((sr & ~0x50000000u) | 2u); /* user mode without CU0 */
  report("cop0", FAULT(0x40006000)); /* MFC0 $0, SR */
  sr_set(sr);
  report("reserved", FAULT(0xFC000000));
  report("ades", FAULT(0xAC000001)); /* SW to address 1 */
  report("adel", FAULT(0x8C000002)); /* LW from address 2 */
  report("break", FAULT(0x0000014D));
  {
    unsigned at, r = 0x1234, big = 0x7FFFFFFFu;
    __asm__ volatile(".set push\n.set noreorder\nla %0, 1f\n1: add %1, %2, %2\nnop\n.set pop"
                     : "=&r"(at), "+r"(r)
                     : "r"(big));
    report("overflow", at);
    k_printf("overflow: destination %s\n", r == 0x1234 ? "kept" : "written");
  }
  fetch("fetch scratchpad", 0x1F800000u);
  fetch("fetch mdec", 0xBF801820u);
  fetch("fetch irq", 0x1F801070u);
  k_printf("exceptions: %u\n", s_count);
  exact_done("exc");
  return 0;
}
