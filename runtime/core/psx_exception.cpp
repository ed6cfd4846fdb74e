// Exception delivery: the MIPS interrupt entry on the CPU record, the guest's
// own handler run as a nested dispatch on the host stack, and the way back
// to the interrupted translated code.
//
// Each delivery arms a landing point (exception_jmpbuf) after saving the one
// of the delivery it interrupted, so deliveries nest as host calls nest. The
// handler leaves through it when it executes RFE (value 1), when a system
// call resumes a thread from inside it (1), or when generated code reloads a
// register context and must restart the handler's dispatch (2). A jump to it
// discards the host frames of the handler's guest calls without clean-up:
// those frames (dispatch loops, translated functions) own nothing, and what
// they kept in process-wide state is saved here before the handler and put
// back afterwards. This function's own locals that change after the landing
// point is armed are volatile.
//
// A thread change made by the handler ends in the scheduler's landing point,
// or is postponed to a later check when the interrupted code is nested
// deeper than the scheduler can resume. Main thread only; a delivery may run
// on a BIOS thread's fiber, and an escape asked for on another fiber is
// handed to the owner. Units: guest cycles.
#include <csetjmp>
#include <cstring>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_irq_neighbours.h"
#include "runtime/core/psx_scheduler.h"

static std::jmp_buf exception_jmpbuf;
uint64_t g_psx_bail_anomaly = 0;

enum : uint32_t {
  PHYS_MASK = 0x1FFFFFFFu,
  ROM_LO = 0x1FC00000u,
  ROM_HI = 0x1FC80000u,
  ROM_VECTOR = 0xBFC00180u,
  RAM_VECTOR = 0x80000080u,
  TCB_IN_USE = 0x4000u,
  R_K0 = 26,
  SR_STATUS_PAIRS = 0x3Fu,
};

// An interrupted PC the guest can be resumed at: ROM code that can be
// dispatched, or any aligned RAM address.
static bool resumable(uint32_t p) {
  if (p & 3u) return false;
  uint32_t phys = p & PHYS_MASK;
  if (phys >= ROM_LO && phys < ROM_HI) return psx_is_dispatchable(p) != 0;
  return phys < g_psx_ram_size;
}

// Where the handler starts: the ROM vector under BEV, else the target of the
// LUI/ADDIU pair at the RAM vector (whose register receives it, as running
// the pair would); the vector's jump itself is not executed.
static uint32_t handler_vector(CPUState* cpu) {
  if (cpu->cop0[PSX_COP0_SR] & PSX_SR_BEV) return ROM_VECTOR;
  uint32_t w0 = cpu->read_word(RAM_VECTOR), w1 = cpu->read_word(RAM_VECTOR + 4);
  uint32_t target = (w0 << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
  uint32_t rt = (w1 >> 16) & 31u;
  if (rt) cpu->gpr[rt] = target;
  return target;
}

// The interrupted registers as they were at entry.
struct EntryCopy {
  uint32_t gpr[32];
  uint32_t hi, lo, sr;
};

static void take_copy(EntryCopy* c, const CPUState* cpu, uint32_t sr) {
  std::memcpy(c->gpr, cpu->gpr, sizeof c->gpr);
  c->hi = cpu->hi;
  c->lo = cpu->lo;
  c->sr = sr;
}

static void put_back(CPUState* cpu, const EntryCopy* c, int keep_k0) {
  uint32_t k0 = cpu->gpr[R_K0];
  std::memcpy(cpu->gpr, c->gpr, sizeof c->gpr);
  cpu->hi = c->hi;
  cpu->lo = c->lo;
  if (keep_k0) cpu->gpr[R_K0] = k0;
}

// Process-wide state the handler's host frames would otherwise leave
// changed: saved before the handler runs and put back after it, however it
// was left.
struct HostSave {
  std::jmp_buf landing;
  void* owner_fiber;
  int pending_longjmp;
  int interp_active;
  int latch_cleared;
  uint32_t safe_resume_pc;
  int exec_phase;
  int dispatch_depth;
  ModFunctionEntryContext mod_ctx;
  int snapshot_depth;
};

static void host_save(HostSave* h) {
  h->owner_fiber = g_exception_owner_fiber;
  h->pending_longjmp = g_pending_exception_longjmp;
  g_exception_owner_fiber = (void*)psx_fiber_current();
  g_pending_exception_longjmp = 0;
  if (g_psx_call_bail) {
    g_psx_call_bail = 0;
    g_psx_bail_anomaly++;
  }
  h->interp_active = g_dirty_interp_active;
  g_dirty_interp_active = 0;
  h->latch_cleared = psx_exc_clear_resume_latch();
  h->safe_resume_pc = g_dirty_safe_resume_pc;
  if (h->latch_cleared) g_dirty_safe_resume_pc = 0;
  std::memcpy(h->landing, exception_jmpbuf, sizeof(std::jmp_buf));
  h->exec_phase = g_exec_phase;
  g_exec_phase = 3;
  h->dispatch_depth = g_psx_dispatch_depth;
  g_psx_dispatch_depth = 0;
  g_psx_guest_hooks.entry_context_save(&h->mod_ctx);
  h->snapshot_depth = psx_snapshot_host_call_depth();
}

static void host_restore(const HostSave* h) {
  std::memcpy(exception_jmpbuf, h->landing, sizeof(std::jmp_buf));
  g_exception_owner_fiber = h->owner_fiber;
  g_pending_exception_longjmp = h->pending_longjmp;
  g_dirty_interp_active = h->interp_active;
  if (h->latch_cleared) g_dirty_safe_resume_pc = h->safe_resume_pc;
  g_exec_phase = h->exec_phase;
  g_psx_dispatch_depth = h->dispatch_depth;
}

// Arms the landing point and runs the handler until it returns or leaves
// through the landing point. Kept out of line so that only its own few
// locals live across the jump; the only one changed after arming is
// volatile.
__attribute__((noinline)) static void run_handler(CPUState* cpu, uint32_t vector, const HostSave* h,
                                                  PsxIrqCtxEntry* ctx) {
  volatile uint32_t target = vector;
  g_exc_setjmp_epoch++;
  int v = setjmp(exception_jmpbuf);
  if (v != 0) {
    g_psx_guest_hooks.entry_context_restore(&h->mod_ctx);
    psx_snapshot_host_call_restore(h->snapshot_depth);
    if (v != 2) {
      if (v == 1) g_psx_dispatch_depth = 0;
      return;
    }
    // A reloaded register context: dispatch again where it continues,
    // inside this same delivery.
    if (ctx) ctx->restarts++;
    g_psx_dispatch_depth = 0;
    target = cpu->pc;
  }
  psx_dispatch(cpu, target);
}

// With a top-level resume the guest continues where the scheduler resumed
// it; otherwise the pc field hands nothing on.
static void top_level_fix(CPUState* cpu) {
  if (!psx_scheduler_top_level_resume_active()) {
    cpu->pc = 0;
    return;
  }
  uint32_t p = g_psx_irq.compiled_resume_pc ? g_psx_irq.compiled_resume_pc : g_psx_irq.last_check_pc;
  if (p) cpu->pc = p;
}

// A thread change made by an outermost handler under the deterministic
// scheduler: postponed when the interrupted code is nested (it continues in
// the old thread until a later check), else taken at once through the
// scheduler's landing point.
static void thread_change(CPUState* cpu, const EntryCopy* copy, uint32_t te, uint32_t tn) {
  if (g_psx_native_in_shadow && g_psx_native.thread_switch_bail()) return;
  PsxIrqState& s = g_psx_irq;
  const uint32_t e = g_exception_real_epc;
  const bool nested = g_psx_dispatch_depth != 0 || g_call_unit_depth != 0;
  if (psx_defer_switch_enabled() && (e & 0x1FFF0000u) && nested && !(e & 3u) && e != PSX_EXC_SENTINEL_PC &&
      psx_is_dispatchable(e)) {
    put_back(cpu, copy, 0);
    cpu->cop0[PSX_COP0_SR] = copy->sr;
    cpu->pc = e;
    psx_sched_set_current_tcb(cpu, te);
    s.defer_switch_from = te;
    s.defer_switch_target = tn;
    s.defer_switch_pending = 1;
    s.compiled_resume_pc = 0;
    return;
  }
  s.compiled_resume_pc = 0;
  g_dirty_interp_active = 0;
  psx_scheduler_escape(SCHED_ESC_SWITCH_THREAD, tn, 0);
}

void psx_irq_deliver(CPUState* cpu) {
  PsxIrqState& s = g_psx_irq;
  uint32_t* sr = &cpu->cop0[PSX_COP0_SR];

  // Exception entry.
  const uint32_t latched = psx_irq_latched_resume_pc();
  const uint32_t lines_at_entry = psx_irq_pending_enabled();
  event_ring_record_aux(1, 0, latched);
  interrupts_diag_note_delivery(lines_at_entry);
  PsxIrqCtxEntry* ctx = interrupts_irqctx_open(cpu, latched);
  ls_note_exception_entry();
  const int outer_prev = s.in_exception;
  s.in_exception = 1;
  if (!outer_prev && g_psx_exception_edge_observer) g_psx_exception_edge_observer(1);
  s.exception_nest_depth++;
  const uint32_t istat_at_entry = g_psx_irq_regs->i_stat;
  const uint64_t cycle_at_entry = psx_get_cycle_count();
  cpu->cop0[PSX_COP0_CAUSE] &= ~PSX_CAUSE_EXCCODE;
  psx_irq_refresh_cause_ip2();
  g_rfe_escape_pending = 0;
  const uint32_t sr_at_entry = *sr;
  *sr = (sr_at_entry & ~SR_STATUS_PAIRS) | ((sr_at_entry << 2) & 0x3Cu);

  // EPC: the latched resume PC, or the resumed PC of a top-level resume;
  // anything unresumable becomes the sentinel, a NOP the exit steps over.
  uint32_t p = latched;
  if (!p && psx_scheduler_top_level_resume_active()) p = cpu->pc;
  uint32_t epc = p;
  if (!p || !resumable(p) || p == PSX_EXC_SENTINEL_PC) {
    epc = PSX_EXC_SENTINEL_PC;
    psx_host_write_word(PSX_EXC_SENTINEL_PC, 0);
    g_exc_escape_reason = 3;
  } else {
    g_exc_escape_reason = 0;
  }
  cpu->cop0[PSX_COP0_EPC] = epc;
  g_exception_real_epc = epc;
  if (ctx) ctx->epc = epc;

  EntryCopy copy;
  take_copy(&copy, cpu, sr_at_entry);
  const uint32_t te = psx_sched_current_tcb(cpu);
  const uint32_t vector = handler_vector(cpu);

  HostSave h;
  host_save(&h);
  run_handler(cpu, vector, &h, ctx);

  // Leaving the handler.
  host_restore(&h);
  const uint32_t tn = psx_sched_current_tcb(cpu);
  const uint32_t exit_pc = cpu->pc;
  const int reason = g_exc_escape_reason;
  const int same_thread = te != 0 && te == tn;
  const PsxIrqRestore rule = psx_irq_restore_rule(psx_same_thread_restore_mode(), reason, g_exception_real_epc,
                                                  exit_pc, epc, same_thread, outer_prev == 0);
  if (rule.fix_first) top_level_fix(cpu);
  if (rule.restore) put_back(cpu, &copy, rule.keep_k0);
  g_rfe_escape_pending = 0;
  g_exc_escape_reason = 0;
  if (!(*sr & PSX_SR_IEC)) *sr = (*sr & ~SR_STATUS_PAIRS) | ((*sr >> 2) & 0x0Fu);
  if (!outer_prev && g_psx_exception_edge_observer) g_psx_exception_edge_observer(0);
  if (s.exception_nest_depth > 0) s.exception_nest_depth--;
  s.in_exception = outer_prev;
  const uint64_t now = psx_get_cycle_count();
  s.post_exception_cooldown_until = psx_irq_cooldown_after_handler(istat_at_entry, now);
  interrupts_irqctx_close(ctx, cpu, exit_pc, (uint32_t)reason, same_thread && rule.restore, rule.restore);
  interrupts_diag_note_exit(lines_at_entry, now - cycle_at_entry);

  if (outer_prev || !psx_hle_scheduler_enabled()) return;
  if (!te || !tn || te == tn || cpu->read_word(tn) != TCB_IN_USE) return;
  thread_change(cpu, &copy, te, tn);
}

// ---- escapes ---------------------------------------------------------------------------

void psx_rfe_escape_check(CPUState* cpu) {
  if (!g_rfe_escape_pending || !g_psx_irq.in_exception || cpu->pc == PSX_EXC_SENTINEL_PC) return;
  if ((void*)psx_fiber_current() != g_exception_owner_fiber) return;
  g_rfe_escape_pending = 0;
  if (g_exc_escape_reason != 3) g_exc_escape_reason = 1;
  g_psx_native.escape_fixup(g_exc_setjmp_epoch);
  std::longjmp(exception_jmpbuf, 1);
}

// A jump cannot cross fibers: an escape asked for on another fiber is left
// for the owner, which completes it when it runs again.
[[noreturn]] static void leave_handler(int value) {
  g_psx_native.escape_fixup(g_exc_setjmp_epoch);
  void* owner = g_exception_owner_fiber;
  if (owner && owner != (void*)psx_fiber_current()) {
    g_pending_exception_longjmp = value;
    psx_fiber_switch((PsxFiber)owner);
    psx_crash_note("exception escape: the handler's fiber did not take the escape over");
  }
  std::longjmp(exception_jmpbuf, value);
}

void psx_exception_landing_jump(int value) {
  if (!g_psx_irq.in_exception || g_psx_irq.exception_nest_depth <= 0)
    psx_crash_note("exception escape requested with no exception handler running");
  std::longjmp(exception_jmpbuf, value);
}

void psx_exception_longjmp() {
  // Outside a handler the landing point belongs to a delivery that has
  // already returned; jumping there would resume a dead host frame.
  if (!g_psx_irq.in_exception || g_psx_irq.exception_nest_depth <= 0)
    psx_crash_note("exception escape requested with no exception handler running");
  leave_handler(1);
}

void psx_restore_state_escape() {
  if (!g_psx_irq.in_exception || g_psx_irq.exception_nest_depth <= 0) return;
  leave_handler(2);
}
