/* Exceptions through the kernel's table, as console programs hook them: the
 * program's own function in A0 entry 0x40 (the unresolved-exception entry)
 * reads the current thread's saved registers through the process control
 * block at 0x108, and changes the saved return PC: past the faulting
 * instruction, or back to ra after an instruction bus error. Each case
 * prints its name, CAUSE's exception code (and the coprocessor number for
 * coprocessor-unusable) and whether EPC named the faulting instruction. */
#include "exact.h"

#define A0_TABLE ((volatile unsigned*)0x80000200u)
#define PCB_PTR REG32(0x80000108u)
enum { TCB_RA = (0x08 + 31 * 4) / 4, TCB_PC = 0x88 / 4, TCB_SR = 0x94 / 4, TCB_CAUSE = 0x98 / 4 };

static volatile unsigned s_count, s_cause, s_epc;

static volatile unsigned* current_tcb(void) { return *(volatile unsigned**)PCB_PTR; }

/* Runs in the kernel's exception handler, on its stack. */
static void on_exception(void) {
  volatile unsigned* t = current_tcb();
  s_count++;
  s_cause = t[TCB_CAUSE];
  s_epc = t[TCB_PC];
  if (((s_cause >> 2) & 31) == 6)
    t[TCB_PC] = t[TCB_RA];
  else
    t[TCB_PC] = s_epc + 4;
  t[TCB_SR] &= ~8u; /* the return pops to kernel mode */
}

static unsigned sr_get(void) {
  unsigned v;
  __asm__ volatile("mfc0 %0, $12" : "=r"(v));
  return v;
}
static void sr_set(unsigned v) { __asm__ volatile("mtc0 %0, $12; nop" : : "r"(v)); }

static void report(const char* name, unsigned at) {
  const unsigned code = (s_cause >> 2) & 31;
  if (code == 11)
    k_printf("%s: code %u cop %u epc %s\n", name, code, (s_cause >> 28) & 3, s_epc == at ? "ok" : "wrong");
  else
    k_printf("%s: code %u epc %s\n", name, code, s_epc == at ? "ok" : "wrong");
  s_cause = s_epc = 0;
}

/* One faulting instruction word at a label whose address is returned. */
#define FAULT(word)                                                                                 \
  ({                                                                                                \
    unsigned at_;                                                                                   \
    __asm__ volatile(".set push\n.set noreorder\nla %0, 1f\n1: .word " #word "\nnop\n.set pop" \
                     : "=&r"(at_)                                                                   \
                     :                                                                              \
                     : "memory");                                                                   \
    at_;                                                                                            \
  })

typedef void (*Fn)(void);

static void fetch(const char* name, unsigned addr) {
  ((Fn)addr)();
  report(name, addr);
}

int main(void) {
  const unsigned sr = sr_get();
  A0_TABLE[0x40] = (unsigned)on_exception;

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
  fetch("fetch spu", 0x1F801C00u);
  fetch("fetch dma", 0x1F801080u);
  k_printf("exceptions: %u\n", s_count);
  exact_done("exc");
  return 0;
}
