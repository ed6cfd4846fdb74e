/* Exceptions caught through the kernel's table, as console programs hook
 * them: the program's own function in A0 entry 0x40 (the unresolved-
 * exception entry) reads the current thread's saved registers through the
 * process control block at 0x108 and changes the saved return PC: past the
 * faulting instruction, or back to ra after an instruction bus error. */
#ifndef KELVANE_EXACT_HOOK_H
#define KELVANE_EXACT_HOOK_H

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

static void hook_exceptions(void) { A0_TABLE[0x40] = (unsigned)on_exception; }

static unsigned sr_get(void) {
  unsigned v;
  __asm__ volatile("mfc0 %0, $12" : "=r"(v));
  return v;
}
static void sr_set(unsigned v) { __asm__ volatile("mtc0 %0, $12; nop" : : "r"(v)); }

/* Prints the case's name, CAUSE's exception code (and the coprocessor
 * number for coprocessor-unusable) and whether EPC named the instruction at
 * `at`; or "none" when nothing was raised since the last report. */
static void report(const char* name, unsigned at) {
  const unsigned code = (s_cause >> 2) & 31;
  if (!s_cause && !s_epc)
    k_printf("%s: none\n", name);
  else if (code == 11)
    k_printf("%s: code %u cop %u epc %s\n", name, code, (s_cause >> 28) & 3, s_epc == at ? "ok" : "wrong");
  else
    k_printf("%s: code %u epc %s\n", name, code, s_epc == at ? "ok" : "wrong");
  s_cause = s_epc = 0;
}

/* One instruction word at a label whose address is returned. */
#define AT_WORD(word)                                                                               \
  ({                                                                                                \
    unsigned at_;                                                                                   \
    __asm__ volatile(".set push\n.set noreorder\nla %0, 1f\n1: .word " #word "\nnop\n.set pop" \
                     : "=&r"(at_)                                                                   \
                     :                                                                              \
                     : "memory");                                                                   \
    at_;                                                                                            \
  })

typedef void (*Fn)(void);

#endif
