// Interrupt controller, delivery gates, resume latches and the life cycle of
// the delivery state.
//
// I_STAT and I_MASK are the words in memory_regs(); the CPU's CAUSE bit 10
// follows them through s_cause_ptr. The gates run in a fixed order and each
// refusal has a code the event ring records when it changes. Main thread.
#include "runtime/core/interrupts.h"

#include <cstdlib>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/io_devices.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_match.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_vblank.h"

// Keeps the guest's interrupt lines, the CAUSE bit that mirrors them and the shared delivery
// state, and decides when a pending line may enter the guest's handler. A raise sets a bit in
// I_STAT and refreshes CAUSE; a later check asks the gate, and after the handler the exit rules
// choose whether registers are restored and how long delivery then pauses. Nearly all of this
// works on g_psx_irq, the two register words and a few escape globals. Start-up and state loads
// share one clearing routine, and a load must hand over its carried timing before the resync that
// applies it.
PsxMemRegs* const g_psx_irq_regs = memory_regs();
// Filled by position: the sixth value is last_check_cycle, all ones because cycle 0 is a real
// cycle. Reordering the struct's fields would silently move it.
PsxIrqState g_psx_irq = {0, 0, 0, 0, 0, ~0ull, 0, 0, 0, 0, 0, 0};

uint64_t g_exc_setjmp_epoch = 0;
uint32_t g_exception_real_epc = 0;
int g_exc_escape_reason = 0;
int g_rfe_escape_pending = 0;
int g_pending_exception_longjmp = 0;
void* g_exception_owner_fiber = nullptr;
void (*g_psx_exception_edge_observer)(int) = nullptr;

static uint32_t* s_cause_ptr = nullptr;

// Copies of the two words for the event ring, which reads them by these
// names; refreshed wherever the CAUSE bit is, i.e. after every change.
uint32_t i_stat = 0;
uint32_t i_mask = 0;

// ---- controller ----------------------------------------------------------------

void psx_irq_refresh_cause_ip2() {
  i_stat = g_psx_irq_regs->i_stat;
  i_mask = g_psx_irq_regs->i_mask;
  if (!s_cause_ptr) return;
  if (psx_irq_pending_enabled())
    *s_cause_ptr |= PSX_CAUSE_IP2;
  else
    *s_cause_ptr &= ~PSX_CAUSE_IP2;
}

// Refreshing at once gives a newly attached CAUSE word the right bit without waiting for the next
// raise or register write.
void psx_irq_set_cause_ptr(uint32_t* cause) {
  s_cause_ptr = cause;
  psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(int line, int source) {
  // Only lines 0..10 exist; a stray line number sets nothing.
  g_psx_irq_regs->i_stat |= (1u << (line & 31)) & PSX_IRQ_LINES;
  psx_irq_refresh_cause_ip2();
  device_trace_note(line, source);
}

// ---- gates -----------------------------------------------------------------------

static int cooldown_running() {
  uint64_t until = g_psx_irq.post_exception_cooldown_until;
  return until != 0 && psx_get_cycle_count() < until;
}

// Only codes with bit 0x200 are refusals worth an event, so NONE and DELIVER change the remembered
// outcome without recording. A refusal that follows either of them is therefore recorded again,
// while the same refusal repeated on every check is recorded once.
static int gate_note(int reason) {
  if (reason != g_psx_irq.last_gate_reason && (reason & 0x200)) event_ring_record(2, reason & 0xFF);
  g_psx_irq.last_gate_reason = reason;
  return reason;
}

int psx_irq_delivery_gate(CPUState* cpu) {
  uint32_t sr = cpu->cop0[PSX_COP0_SR];
  uint32_t sw = sr & cpu->cop0[PSX_COP0_CAUSE] & PSX_CAUSE_SW;
  uint32_t lines = psx_irq_pending_enabled();
  if (!lines && !sw) return gate_note(PSX_IRQ_GATE_NONE);
  // Being inside a handler is not a refusal by itself: at depth 1, with no escape under way and
  // IEc set again by the guest, a nested delivery may go on to the later gates. The reasons are
  // tested in order and only the first is counted, so the four counters add up to the total.
  if (g_psx_irq.in_exception) {
    PsxIrqDiag& d = g_psx_irq_diag;
    uint64_t* why = nullptr;
    if (g_psx_irq.exception_nest_depth > 1)
      why = &d.nestgate_depth;
    else if (g_rfe_escape_pending)
      why = &d.nestgate_rfepend;
    else if (g_exc_escape_reason != 0)
      why = &d.nestgate_escreason;
    else if (!(sr & PSX_SR_IEC))
      why = &d.nestgate_iec;
    if (why) {
      (*why)++;
      d.exception_reentry_blocks++;
      return gate_note(PSX_IRQ_GATE_NESTED);
    }
  }
  if (g_psx_irq.post_exception_cooldown_until) {
    if (cooldown_running()) return gate_note(PSX_IRQ_GATE_COOLDOWN);
    g_psx_irq.post_exception_cooldown_until = 0;
  }
  if (!g_psx_irq.in_exception && !(sr & PSX_SR_IEC)) return gate_note(PSX_IRQ_GATE_IEC);
  // A hardware line still needs its SR mask bit IM2. The software bits were already masked with SR
  // when sw was formed, so any that remain are enough.
  if ((lines && (sr & PSX_SR_IM2)) || sw) return gate_note(PSX_IRQ_GATE_DELIVER);
  return gate_note(PSX_IRQ_GATE_UNDELIVERABLE);
}

// Leaves the cooldown, the event ring and the last gate outcome alone, so asking does not alter
// what the real gate does next; only the counters move.
int psx_interrupt_delivery_needed(CPUState* cpu) {
  PsxIrqDiag& d = g_psx_irq_diag;
  if (g_psx_guest_time_frozen) return 0;
  // A postponed thread switch needs a check even when no line is pending, so it is tested before
  // the lines.
  if (g_psx_irq.defer_switch_pending) {
    d.need_defer++;
    return 1;
  }
  uint32_t sr = cpu->cop0[PSX_COP0_SR];
  if (!psx_irq_pending_enabled()) {
    d.skip_none++;
    return 0;
  }
  if ((sr & (PSX_SR_IEC | PSX_SR_IM2)) != (PSX_SR_IEC | PSX_SR_IM2)) {
    d.skip_sr++;
    return 0;
  }
  if (cooldown_running()) {
    d.skip_cooldown++;
    return 0;
  }
  if (g_psx_irq.in_exception &&
      (g_psx_irq.exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason != 0)) {
    d.skip_nested++;
    return 0;
  }
  d.need_irq++;
  return 1;
}

// ---- rules of a handler's exit ------------------------------------------------------

int g_psx_same_thread_restore_env = -2;
int g_psx_exc_clear_resume_latch = -1;
int g_psx_defer_switch = -1;

// The parsed switch is cached, with -2 for unread because -1 is a legal setting. The fallback for
// -1 is worked out on each call instead, so it follows a match or self-check that starts later.
// Trailing text rejects the whole value: "3x" counts as -1.
int psx_same_thread_restore_mode() {
  if (g_psx_same_thread_restore_env == -2) {
    const char* v = std::getenv("PSX_SAME_THREAD_RESTORE");
    int m = -1;
    if (v && *v) {
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      if (*end == 0 && n >= -1 && n <= 3) m = (int)n;
    }
    g_psx_same_thread_restore_env = m;
  }
  if (g_psx_same_thread_restore_env >= 0) return g_psx_same_thread_restore_env;
  return psx_match_or_selfcheck() ? 3 : 1;
}

// Stored as 0 or 1, so a negative setting cannot be mistaken for the unread mark. An empty
// variable keeps the default of 1.
int psx_exc_clear_resume_latch() {
  if (g_psx_exc_clear_resume_latch < 0) {
    const char* v = std::getenv("PSX_EXC_CLEAR_RESUME_LATCH");
    g_psx_exc_clear_resume_latch = (v && *v) ? (std::atoi(v) != 0) : 1;
  }
  return g_psx_exc_clear_resume_latch;
}

int psx_defer_switch_enabled() {
  if (g_psx_defer_switch < 0) g_psx_defer_switch = psx_env_on_by_default("PSX_DEFER_SWITCH");
  return g_psx_defer_switch;
}

// Ignores the top three address bits, which only select a segment on this CPU: 0x80001234,
// 0xA0001234 and 0x00001234 compare equal.
static inline bool same_pc(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// A pure function of its arguments. Modes 1 and 2 look first at whether the handler left at the
// EPC; mode 3 looks at how it left. Example in mode 1: reason 1, same thread, outer, with epc,
// epc0 and exit_pc all 0x80010000 gives restore 1, fix_first 0 and keep_k0 1.
PsxIrqRestore psx_irq_restore_rule(int mode, int reason, uint32_t epc, uint32_t exit_pc, uint32_t epc0,
                                   int same_thread, int outer) {
  PsxIrqRestore out = {0, 0, 0};
  const bool sentinel = epc == PSX_EXC_SENTINEL_PC;
  const bool escaped = reason == 1 || reason == 2;
  // The zero test stops an absent EPC from matching an exit PC of 0.
  const bool at_epc = epc != 0 && same_pc(exit_pc, epc);
  auto restore = [&out](bool fix) {
    out.restore = 1;
    out.fix_first = fix ? 1 : 0;
  };
  if (reason == 3) {
    restore(false);
    return out;
  }
  switch (mode) {
    // An exit at the EPC restores even when the thread changed; an exit elsewhere restores only
    // for an escape on the same thread from the sentinel EPC.
    case 1:
      if (at_epc) {
        restore(sentinel && same_thread && escaped);
        out.keep_k0 = reason == 1 && outer && same_thread && epc0 != 0 && epc0 != PSX_EXC_SENTINEL_PC &&
                      same_pc(exit_pc, epc0) && same_pc(epc0, epc);
      } else if (sentinel && same_thread && escaped) {
        restore(true);
      }
      return out;
    // Like mode 1, but a changed thread never restores, and k0 is not kept.
    case 2:
      if (at_epc && same_thread)
        restore(sentinel && escaped);
      else if (!at_epc && sentinel && same_thread && escaped)
        restore(true);
      return out;
    case 3:
      if (escaped && same_thread) {
        restore(sentinel);
        return out;
      }
      // Arriving here means the exit was not an escape on the same thread, so the default's test
      // fails too and nothing is restored.
      [[fallthrough]];
    default:  // mode 0, and mode 3 when its own rule does not apply
      if (sentinel && same_thread && escaped) restore(true);
      return out;
  }
}

uint64_t psx_irq_cooldown_after_handler(uint32_t istat_at_entry, uint64_t now) {
  const PsxMemRegs* r = g_psx_irq_regs;
  const uint32_t sio = 1u << PSX_IRQ_SIO;
  if (psx_irq_pending_enabled() && r->i_stat == istat_at_entry) return now + 8192;
  bool sio_acked = (istat_at_entry & sio) && !(r->i_stat & sio);
  if (sio_acked || (psx_irq_pending_enabled() & sio)) return 0;
  return now + 128;
}

// ---- escapes, latches, accessors ---------------------------------------------------

void psx_rfe_mark_escape() {
  if (!g_psx_irq.in_exception) return;
  g_rfe_escape_pending = 1;
  // Reason 3 outranks an RFE: psx_irq_restore_rule restores unconditionally for it, which
  // overwriting it with 1 would lose.
  if (g_exc_escape_reason != 3) g_exc_escape_reason = 1;
  diag_log_restore_event(2, nullptr, uint32_t(g_exc_escape_reason), g_psx_irq.compiled_resume_pc);
}

// A zero or misaligned PC leaves the earlier latches standing instead of clearing them.
void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
  if (pc == 0 || (pc & 3)) return;
  g_psx_irq.compiled_resume_pc = pc;
  g_psx_irq.last_check_pc = pc;
}

void psx_irq_clear_resume_latches() {
  g_psx_irq.compiled_resume_pc = 0;
  g_psx_irq.last_check_pc = 0;
  g_psx_irq.last_check_cycle = ~0ull;
}

uint32_t psx_compiled_irq_resume_pc() { return g_psx_irq.compiled_resume_pc; }
uint32_t psx_last_irq_check_pc() { return g_psx_irq.last_check_pc; }
uint64_t psx_last_irq_check_cycle() { return g_psx_irq.last_check_cycle; }
int psx_get_in_exception() { return g_psx_irq.in_exception; }
uint64_t psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }

// ---- snapshot safety ---------------------------------------------------------------------

void psx_snapshot_host_call_reset() { g_psx_irq.snapshot_host_call_depth = 0; }
int psx_snapshot_host_call_depth() { return g_psx_irq.snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(int depth) { g_psx_irq.snapshot_host_call_depth = depth < 0 ? 0 : depth; }
int psx_irq_resume_context_snapshot_site() { return g_cosim_dirty_pump_site; }
uint32_t psx_irq_resume_context_snapshot_pc() { return g_dirty_safe_resume_pc; }

// ---- life cycle ------------------------------------------------------------------------

// What start-up and a state load both clear.
static void clear_delivery_state() {
  g_psx_irq.in_exception = 0;
  g_psx_irq.exception_nest_depth = 0;
  g_psx_irq.post_exception_cooldown_until = 0;
  g_psx_irq.defer_switch_pending = 0;
  g_psx_irq.defer_switch_from = 0;
  g_psx_irq.defer_switch_target = 0;
  g_psx_irq.last_gate_reason = 0;
  psx_irq_clear_resume_latches();
  g_exception_real_epc = 0;
  g_exc_escape_reason = 0;
  g_rfe_escape_pending = 0;
  g_pending_exception_longjmp = 0;
  g_dirty_safe_resume_pc = 0;
  g_psx_irq_diag.fast_maintenance = 0;
  g_psx_irq_diag.dispatch_count = 0;
}

void interrupts_init() {
  g_psx_irq_regs->i_stat = 0;
  g_psx_irq_regs->i_mask = 0;
  clear_delivery_state();
  g_psx_irq.last_istat = 0;
  interrupts_diag_reset_for_init();
  interrupts_vblank_reset(1);
  psx_io_install();
  // Comes last so that the copies and CAUSE bit 10 follow the cleared words.
  psx_irq_refresh_cause_ip2();
}

static PsxIrqCarried s_carried;
// A separate flag, since an all-zero record is a valid one to hand over.
static int s_carried_set = 0;

// Stores distances from now rather than absolute cycles, so they can be applied to a different
// counter value. The quiet time saturates at 32 bits instead of wrapping to a short one.
void interrupts_carried_get(PsxIrqCarried* out) {
  const uint64_t now = psx_get_cycle_count();
  const uint64_t until = g_psx_irq.post_exception_cooldown_until;
  const uint64_t quiet = now > interrupts_last_sio_progress_cycle() ? now - interrupts_last_sio_progress_cycle() : 0;
  out->cooldown_left = until > now ? uint32_t(until - now) : 0;
  out->defer_pending = g_psx_irq.defer_switch_pending ? 1u : 0u;
  out->defer_from = g_psx_irq.defer_switch_from;
  out->defer_target = g_psx_irq.defer_switch_target;
  out->since_sio_progress = quiet > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(quiet);
}

int interrupts_carried_live(const PsxIrqCarried* c) {
  // The quiet time counts only while a card sequence is active, so it does not make a record live
  // by itself.
  return c->cooldown_left || c->defer_pending || sio_card_protocol_active();
}

void interrupts_carried_restore(const PsxIrqCarried* c) {
  s_carried = c ? *c : PsxIrqCarried{};
  s_carried_set = c != nullptr;
}

void interrupts_resync_after_restore() {
  clear_delivery_state();
  g_psx_irq.last_istat = g_psx_irq_regs->i_stat;
  g_psx_irq_diag.total_checks = 0;
  g_ls_suppress_record = 0;
  interrupts_vblank_reset(0);
  // Must follow clear_delivery_state, which zeroes these same fields. A cooldown_left of 100
  // applied at cycle 9000 ends at 9100. The record is dropped after use, so a later load without
  // one does not inherit it.
  if (s_carried_set) {
    const uint64_t now = psx_get_cycle_count();
    const PsxIrqCarried& c = s_carried;
    g_psx_irq.post_exception_cooldown_until = c.cooldown_left ? now + c.cooldown_left : 0;
    g_psx_irq.defer_switch_pending = c.defer_pending ? 1 : 0;
    g_psx_irq.defer_switch_from = c.defer_from;
    g_psx_irq.defer_switch_target = c.defer_target;
    // Clamped at 0: with now = 200 and a quiet time of 500 the subtraction would wrap to a huge
    // cycle.
    interrupts_set_last_sio_progress_cycle(now > c.since_sio_progress ? now - c.since_sio_progress : 0);
    interrupts_carried_restore(nullptr);
  }
  psx_irq_refresh_cause_ip2();
  gpu_vblank_clear_deferred_present();
}
