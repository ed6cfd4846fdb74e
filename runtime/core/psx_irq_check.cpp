// Interrupt checks: the only places where translated code can be
// interrupted, and therefore the runtime's regular safe point.
//
// Generated code checks at every block end that branches or jumps, with the
// PC where it continues; the dispatcher, the scheduler and the interpreter
// check at their own boundaries. A check folds the cycle batch, then either
// leaves on a fast exit (nothing pending, or pending but masked by SR) or
// records itself as the last check and goes to the delivery gates; the full
// path also raises due vblanks, polls save states, snapshots and rewind, and
// completes thread switches a handler postponed. Fast exits cost a few loads
// and increments; the expensive polls run on the full path or once every
// 16384 fast exits or checks. Units: guest cycles. Main thread only.
#include "diag/freeze_heartbeat.h"
#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/io_devices.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_irq_neighbours.h"
#include "runtime/core/psx_irq_quiet.h"
#include "runtime/core/psx_match.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_vblank.h"

enum : uint32_t {
  MAINTENANCE_MASK = PSX_IRQ_MAINTENANCE_MASK,
  DRAW_POLL_MASK = 127,      // every 128th check
  NETPLAY_IDLE_PC_A = PSX_IRQ_MATCH_IDLE_PC_A,
  NETPLAY_IDLE_PC_B = PSX_IRQ_MATCH_IDLE_PC_B,
};

static uint32_t s_draw_poll_stride = 0;
static uint32_t s_exception_checks = 0;  // checks inside a handler with interrupts off
int g_psx_irq_match = 0;

static inline bool same_pc(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

static inline uint32_t software_pending(const CPUState* cpu) {
  return cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & PSX_CAUSE_SW;
}

static void record_last_check(uint32_t pc) {
  g_psx_irq.last_check_pc = pc;
  g_psx_irq.last_check_cycle = psx_get_cycle_count();
}

static PsxSafePointPoll s_polls[PSX_SAFE_POINT_POLLS_MAX];
static int s_poll_count = 0;

int psx_safe_point_poll_add(PsxSafePointPoll poll) {
  if (!poll || s_poll_count == PSX_SAFE_POINT_POLLS_MAX) return 0;
  for (int i = 0; i < s_poll_count; i++)
    if (s_polls[i] == poll) return 0;
  s_polls[s_poll_count++] = poll;
  return 1;
}

int psx_safe_point_poll_remove(PsxSafePointPoll poll) {
  for (int i = 0; i < s_poll_count; i++) {
    if (s_polls[i] != poll) continue;
    for (int j = i + 1; j < s_poll_count; j++) s_polls[j - 1] = s_polls[j];
    s_poll_count--;
    return 1;
  }
  return 0;
}

static void safe_point_polls(CPUState* cpu, uint32_t pc) {
  for (int i = 0; i < s_poll_count; i++) s_polls[i](cpu, pc);
}

static void fast_exit(CPUState* cpu, uint64_t* path_counter) {
  (*path_counter)++;
  if ((++g_psx_irq_diag.fast_maintenance & MAINTENANCE_MASK) == 0) {
    safe_point_polls(cpu, g_psx_irq.compiled_resume_pc);
    diag_poll_safe_point();
    freeze_heartbeat_checkpoint();
  }
}

static void ls_suppress_raise() { g_ls_suppress_record++; }
static void ls_suppress_lower() {
  if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

// The gates, and the delivery when they allow it. The shadow's suppress
// count raised on the way in comes down once either way.
static void gates_then_deliver(CPUState* cpu) {
  g_psx_irq_diag.path_eval++;
  int gate = psx_irq_delivery_gate(cpu);
  ls_suppress_lower();
  if (gate == PSX_IRQ_GATE_DELIVER) psx_irq_deliver(cpu);
}

static void full_path(CPUState* cpu) {
  PsxIrqState& s = g_psx_irq;
  PsxIrqDiag& d = g_psx_irq_diag;
  ls_suppress_raise();
  record_last_check(psx_irq_latched_resume_pc());
  // Inside an exception handler this is no safe point (save states are not
  // taken there either).
  if ((++d.total_checks & MAINTENANCE_MASK) == 0) {
    s.in_exception ? diag_poll() : diag_poll_safe_point();
    freeze_heartbeat_checkpoint();
  }
  interrupts_note_sio_progress();
  if (!s.in_exception) interrupts_raise_due_vblanks();
  if (!psx_irq_pending_enabled()) psx_idle_note_check(cpu, s.last_check_pc);
  if (!s.in_exception) {
    safe_point_polls(cpu, s.last_check_pc);
    if (s.defer_switch_pending && psx_hle_scheduler_enabled() && psx_irq_complete_deferred_switch(cpu)) {
      ls_suppress_lower();
      return;
    }
    d.dispatch_count++;
  }
  uint32_t istat = g_psx_irq_regs->i_stat;
  if (istat != s.last_istat) {
    event_ring_record(4, 0);
    s.last_istat = istat;
  }
  gates_then_deliver(cpu);
}

// Path selection after the preamble.
static void select_path(CPUState* cpu) {
  PsxIrqState& s = g_psx_irq;
  PsxIrqDiag& d = g_psx_irq_diag;
  d.path_entry++;
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  if (s.in_exception) {
    if (sr & PSX_SR_IEC)
      full_path(cpu);
    else if ((++s_exception_checks & MAINTENANCE_MASK) == 0)
      freeze_heartbeat_checkpoint();  // a handler that never returns is still sampled
    return;
  }
  uint32_t lines = psx_irq_pending_enabled();
  if (!s.defer_switch_pending && lines && (sr & (PSX_SR_IEC | PSX_SR_IM2)) != (PSX_SR_IEC | PSX_SR_IM2)) {
    fast_exit(cpu, &d.path_fast_sr);
    return;
  }
  if (!lines && !software_pending(cpu) && !s.defer_switch_pending) {
    if (!psx_idle_skip_is_enabled()) {
      fast_exit(cpu, &d.path_fast_none);
      return;
    }
    uint32_t pc = psx_irq_latched_resume_pc();
    record_last_check(pc);
    psx_idle_note_check(cpu, pc);
    lines = psx_irq_pending_enabled();
    if (!lines) {
      fast_exit(cpu, &d.path_fast_none);
      return;
    }
    if (s.defer_switch_pending) {
      full_path(cpu);
      return;
    }
  }
  if (lines && !s.defer_switch_pending) {
    ls_suppress_raise();
    uint32_t pc = psx_irq_latched_resume_pc();
    record_last_check(pc);
    if ((++d.total_checks & MAINTENANCE_MASK) == 0) {
      safe_point_polls(cpu, pc);
      diag_poll_safe_point();
      freeze_heartbeat_checkpoint();
    }
    gates_then_deliver(cpu);
    return;
  }
  full_path(cpu);
}

void psx_check_interrupts(CPUState* cpu) {
  PsxIrqState& s = g_psx_irq;
  if (g_psx_guest_time_frozen) return;
  if (g_draw_service_enabled && !s.in_exception && !s.defer_switch_pending &&
      (++s_draw_poll_stride & DRAW_POLL_MASK) == 0)
    draw_service_poll();
  psx_cyc_batch_flush();

  g_psx_irq_match = psx_match_active();
  if (!g_psx_irq_match) {
    select_path(cpu);
    return;
  }
  // During a match the deferred presentation runs here, outside handlers,
  // and once more on the way out when this check may deliver.
  uint32_t latched = psx_irq_latched_resume_pc();
  if (latched) s.last_check_pc = latched;
  int present_again = 0;
  if (!s.in_exception && !s.defer_switch_pending) {
    gpu_vblank_flush_present();
    present_again = psx_interrupt_delivery_needed(cpu);
  }
  const bool idle_vblank = !s.in_exception && psx_irq_pending_enabled() == (1u << PSX_IRQ_VBLANK) &&
                           (s.last_check_pc == NETPLAY_IDLE_PC_A || s.last_check_pc == NETPLAY_IDLE_PC_B);
  if (!idle_vblank) select_path(cpu);
  if (present_again && !s.defer_switch_pending) gpu_vblank_flush_present();
}

int psx_check_interrupts_quiet(CPUState* cpu) {
  if (!psx_irq_quiet_possible()) return 0;
  psx_cyc_batch_flush();
  if (!psx_irq_pending_enabled() && psx_idle_skip_is_enabled()) return 0;
  return psx_irq_fast_exit_quiet(cpu);
}

void psx_check_interrupts_at(CPUState* cpu, uint32_t pc) {
  const uint32_t saved = g_psx_irq.compiled_resume_pc;
  g_psx_irq.compiled_resume_pc = pc;
  psx_check_interrupts(cpu);
  g_psx_irq.compiled_resume_pc = saved;
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
  return g_psx_irq.last_check_cycle == psx_get_cycle_count() && same_pc(g_psx_irq.last_check_pc, pc);
}

void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc) {
  if (psx_interrupts_checked_at_current_cycle(pc)) return;
  psx_check_interrupts_at(cpu, pc);
}

// ---- deferred thread switch ----------------------------------------------------------

static void drop_deferral() {
  g_psx_irq.defer_switch_pending = 0;
  g_psx_irq.defer_switch_from = 0;
  g_psx_irq.defer_switch_target = 0;
}

int psx_irq_complete_deferred_switch(CPUState* cpu) {
  PsxIrqState& s = g_psx_irq;
  const uint32_t from = s.defer_switch_from, to = s.defer_switch_target, pc = s.last_check_pc;
  if (!from || !to || psx_sched_current_tcb(cpu) != from) {
    drop_deferral();
    return 0;
  }
  // Only where the interrupted thread can be resumed from its TCB alone.
  if (!pc || (pc & 3u) || !psx_is_dispatchable(pc) || g_cosim_dirty_pump_site != 0) return 0;
  if (g_psx_native_in_shadow && g_psx_native.thread_switch_bail()) return 1;
  drop_deferral();
  psx_sched_save_context(cpu, from, pc);
  psx_sched_set_current_tcb(cpu, to);
  s.compiled_resume_pc = 0;
  g_dirty_interp_active = 0;
  psx_scheduler_escape(SCHED_ESC_SWITCH_THREAD, to, 0);
  return 1;  // outside the scheduler there is nowhere to land; the switch stays recorded
}

// ---- snapshot safety ------------------------------------------------------------------

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
  if (g_psx_mod_entry_depth != 0 || g_psx_irq.snapshot_host_call_depth != 0) return 0;
  const int site = g_cosim_dirty_pump_site;
  if (site == 0) return 1;
  if (g_psx_dispatch_depth > 1 || !pc || g_psx_irq.in_exception || g_call_unit_depth != 0 || (pc & 3u)) return 0;
  if (!g_dirty_safe_resume_pc || !same_pc(g_dirty_safe_resume_pc, pc)) return 0;
  return (site >= 1 && site <= 4) || site == 6;
}

int psx_irq_resume_context_snapshot_safe() { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }

void psx_irq_polls_soon() { g_psx_irq_diag.fast_maintenance = MAINTENANCE_MASK; }
