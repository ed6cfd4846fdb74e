// System calls: critical sections, the ChangeThread call under both thread
// schedulers, and the system-call exception for every other function code.
//
// A thread change that cannot be made (an invalid TCB, a target not in use,
// or a call from inside a guest exception handler) resumes the current
// thread from its TCB instead of failing. Under the fiber scheduler an
// escape from a delivery that runs on another fiber arrives here as
// g_pending_exception_longjmp and is completed once this fiber is the
// delivery's owner again. Main thread only.
#include "runtime/core/psx_syscall.h"

#include <cstdio>

#include "diag/parity_trace.h"
#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_syscall_neighbours.h"
#include "runtime/core/traps.h"
#include "runtime/core/traps_neighbours.h"

enum : uint32_t {
  R_V0 = 2, R_A0 = 4, R_A1 = 5, R_RA = 31,
  CP0_SR = 12, CP0_CAUSE = 13, CP0_EPC = 14,
  RAM_EXCEPTION_VECTOR = 0x80000080u, ROM_EXCEPTION_VECTOR = 0xBFC00180u,
};

static uint32_t tcb_status(CPUState* cpu, uint32_t tcb) { return cpu->read_word(tcb); }

// The current thread continues from its TCB; with no thread yet, the
// exception return (RFE to EPC).
static int resume_in_place(CPUState* cpu) {
  uint32_t c = psx_sched_current_tcb(cpu);
  if (!c) {
    uint32_t sr = cpu->cop0[CP0_SR];
    cpu->cop0[CP0_SR] = (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);
    cpu->pc = cpu->cop0[CP0_EPC];
    return 1;
  }
  for (uint32_t r = 1; r < 32; ++r) cpu->gpr[r] = cpu->read_word(c + PSX_TCB_REGS + 4 * r);
  cpu->hi = cpu->read_word(c + PSX_TCB_HI);
  cpu->lo = cpu->read_word(c + PSX_TCB_LO);
  cpu->pc = cpu->read_word(c + PSX_TCB_PC);
  cpu->cop0[CP0_SR] = psx_sr_pop(cpu->read_word(c + PSX_TCB_SR));
  if (psx_get_in_exception()) {
    g_exc_escape_reason = 2;
    g_rfe_escape_pending = 0;
    diag_log_restore_event(1, cpu, 2, cpu->pc);
    psx_exception_longjmp();
  }
  return 1;
}

// The debug server's thread trace (its kinds).
enum : uint32_t {
  TT_CHANGE_ENTER = 3, TT_INVALID = 4, TT_SAME = 5, TT_TARGET_MISSING = 7, TT_SWITCH_TO = 8, TT_SWITCH_BACK = 9,
  TT_SYSCALL3_ENTER = 20, TT_SYSCALL3_ENTER_IN_EXC = 24,
};

// The checks both schedulers make first; 0 when the change goes ahead.
static int change_refused(CPUState* cpu, uint32_t c, uint32_t t, int* result) {
  diag_log_thread_event(TT_CHANGE_ENTER, cpu, c, t, 0);
  if (!psx_sched_tcb_valid(cpu, c) || !psx_sched_tcb_valid(cpu, t)) {
    diag_log_thread_event(TT_INVALID, cpu, c, t, 0);
    *result = resume_in_place(cpu);
    return 1;
  }
  if (t == c) {
    diag_log_thread_event(TT_SAME, cpu, c, t, 0);
    cpu->pc = 0;
    *result = 0;
    return 1;
  }
  return 0;
}

static int change_thread_deterministic(CPUState* cpu, uint32_t c, uint32_t t) {
  int result = 0;
  if (change_refused(cpu, c, t, &result)) return result;
  if (tcb_status(cpu, t) != PSX_TCB_STATUS_IN_USE) {
    diag_log_thread_event(TT_TARGET_MISSING, cpu, c, t, 0);
    return resume_in_place(cpu);
  }
  if (g_psx_native_in_shadow && g_psx_native.thread_switch_bail()) return 1;
  // When C runs again, ChangeThread returns to its caller.
  if (tcb_status(cpu, c) == PSX_TCB_STATUS_IN_USE) psx_save_context_to_tcb(cpu, c, cpu->gpr[R_RA]);
  psx_sched_set_current_tcb(cpu, t);
  g_sched_return_tcb = c;
  diag_log_thread_event(TT_SWITCH_TO, cpu, c, t, cpu->read_word(t + PSX_TCB_PC));
  if (parity_trace_is_armed())
    parity_trace_record(PARITY_CHANGETHREAD, cpu->pc, cpu->gpr[R_RA], cpu->gpr[29], t, traps_parity_rw, cpu);
  psx_scheduler_escape(SCHED_ESC_SWITCH_THREAD, t, 0);
  // No scheduler to land in (a host call outside the run): continue T here.
  cpu->pc = psx_restore_context_from_tcb(cpu, t);
  return 1;
}

static int change_thread_fibers(CPUState* cpu, uint32_t c, uint32_t t) {
  ds_note_thread_switch(c, t);
  int result = 0;
  if (change_refused(cpu, c, t, &result)) return result;
  if (g_psx_native_in_shadow && g_psx_native.thread_switch_bail()) return 1;

  if (!s_main_fiber) {
    s_main_fiber = psx_fiber_convert_thread();
    if (!s_main_fiber) psx_crash_note("psx_fiber_convert_thread failed");
  }
  PsxFiber self = psx_fiber_current();
  PsxHostThread* ce = psx_host_thread_for(c);
  ce->fiber = self;
  ce->tcb = c;
  ce->cpu = cpu;
  ce->in_use = 1;
  ce->owns_fiber = self != s_main_fiber;
  ce->exited = 0;

  int saved = 0;
  uint32_t cs = tcb_status(cpu, c);
  if (cs == PSX_TCB_STATUS_IN_USE) {
    psx_save_context_to_tcb(cpu, c, cpu->gpr[R_RA]);
    saved = 1;
  } else if (cs == PSX_TCB_STATUS_FREE) {
    ce->exited = 1;
  }
  if (tcb_status(cpu, t) != PSX_TCB_STATUS_IN_USE) {
    diag_log_thread_event(TT_TARGET_MISSING, cpu, c, t, 0);
    return resume_in_place(cpu);
  }

  PsxHostThread* te = psx_host_thread_for(t);
  if (!te->fiber || te->exited) {
    te->tcb = t;
    psx_host_thread_new_fiber(te, cpu);
  }
  diag_log_thread_event(TT_SWITCH_TO, cpu, c, t, cpu->read_word(t + PSX_TCB_PC));
  te->return_tcb = c;
  te->return_fiber = ce->fiber;
  psx_sched_set_current_tcb(cpu, t);
  psx_restore_context_from_tcb(cpu, t);
  // The dispatch depth and the running-function count describe this host
  // stack; the other fiber keeps its own while it runs.
  const int depth = g_psx_dispatch_depth, defer = g_psx_cyc_bb_defer;
  if (psx_fiber_switch(te->fiber) != 0) psx_crash_note("BIOS thread fiber switch failed");
  g_psx_dispatch_depth = depth;
  g_psx_cyc_bb_defer = defer;

  // Some thread switched back to this one.
  diag_log_thread_event(TT_SWITCH_BACK, cpu, te->return_tcb, c, 0);
  if (saved && psx_sched_tcb_valid(cpu, c)) {
    psx_sched_set_current_tcb(cpu, c);
    psx_restore_context_from_tcb(cpu, c);
  }
  if (g_pending_exception_longjmp && g_exception_owner_fiber == psx_fiber_current()) {
    int v = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    g_psx_native.escape_fixup(psx_exception_setjmp_epoch());
    psx_exception_landing_jump(v);
  }
  cpu->pc = 0;
  return 0;
}

static int change_thread(CPUState* cpu) {
  uint32_t t = cpu->gpr[R_A1];
  uint32_t c = psx_sched_current_tcb(cpu);
  const int in_exc = psx_get_in_exception();
  diag_log_thread_event(in_exc ? TT_SYSCALL3_ENTER_IN_EXC : TT_SYSCALL3_ENTER, cpu, c, t, 0);
  if (in_exc) return resume_in_place(cpu);
  return psx_hle_scheduler_enabled() ? change_thread_deterministic(cpu, c, t) : change_thread_fibers(cpu, c, t);
}

// The MIPS system-call exception into the guest's handler.
static int raise_syscall_exception(CPUState* cpu, uint32_t code) {
  if (cpu->read_word(RAM_EXCEPTION_VECTOR) == 0) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", code, cpu->pc);
    psx_crash_note(msg);
  }
  cpu->cop0[CP0_EPC] = cpu->pc;
  cpu->cop0[CP0_CAUSE] = (cpu->cop0[CP0_CAUSE] & ~PSX_CAUSE_EXCCODE) | (PSX_EXC_SYSCALL << 2);
  uint32_t sr = psx_sr_push(cpu->cop0[CP0_SR]);
  cpu->cop0[CP0_SR] = sr;
  cpu->pc = (sr & PSX_SR_BEV) ? ROM_EXCEPTION_VECTOR : RAM_EXCEPTION_VECTOR;
  return 1;
}

int psx_syscall(CPUState* cpu) {
  uint32_t code = cpu->gpr[R_A0];
  switch (code) {
    case PSX_SYS_ENTER_CRITICAL:
      cpu->gpr[R_V0] = cpu->cop0[CP0_SR] & 1u;
      cpu->cop0[CP0_SR] &= ~1u;
      cpu->pc = 0;
      return 0;
    case PSX_SYS_EXIT_CRITICAL:
      cpu->cop0[CP0_SR] |= 0x401u;
      cpu->pc = 0;
      return 0;
    case PSX_SYS_CHANGE_THREAD: return change_thread(cpu);
    default: return raise_syscall_exception(cpu, code);
  }
}
