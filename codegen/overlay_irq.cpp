// Interrupt checks and cycle charging for native overlay code (see
// overlay_irq.h). The switches start off; initialisation reads them from the
// environment and they may change between native calls.
#include "codegen/overlay_irq.h"

#include <cstdlib>

#include "codegen/overlay_loader.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/overlay_host_abi.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_unusual.h"

namespace {

// Decides how often native overlay code stops to test for interrupts, and turns the cycles it used
// into progress of the guest clock. Both check wrappers pass through check_gates, which counts why
// a check ended early; what gets through goes to the runtime's interrupt check, with the CD-ROM
// line hidden if that is switched on. The post-dispatch pump bypasses those gates but shares the
// cycle budget, so a check made by either side restarts the budget for both. Modules decide inline
// from s_ci_calls, so a change to a switch it depends on must be followed by refresh_ci_calls.
constexpr uint32_t CDROM_BIT = 1u << PSX_IRQ_CDROM;
// Marks that the budget has no earlier check to measure from, so the next check passes it whatever
// the cycle count is.
constexpr uint64_t NO_CHECK_YET = ~0ull;

int s_suppress_irq = 0;
uint32_t s_irq_ratelimit = 0;
uint64_t s_irq_budget_cycles = 0;
uint64_t s_irq_last_check_cycle = NO_CHECK_YET;
int s_irq_suppress_cdrom_only = 0;
int s_irq_defer_cdrom = 0;
int s_irq_post_dispatch_pump = 0;
// -1 means the environment has not been read yet. The first check reads it, not
// overlay_irq_read_switches.
int s_unit_irq_defer = -1;

uint64_t s_ci_enter, s_ci_skip_unit, s_ci_skip_supp, s_ci_skip_none, s_ci_skip_sr, s_ci_skip_deliv, s_irq_suppressed;
uint32_t s_irq_callcount = 0;

// Nonzero while a check with nothing pending may do more than count
// s_ci_skip_none (the rate limit's count, the budget's last check, another
// counter): modules then make every check through the table.
uint32_t s_ci_calls = 1;

void refresh_ci_calls() {
  // An unread unit switch (-1) counts as on, so modules call through the table until a first check
  // has settled it. The CD-ROM-only switch is left out: with nothing pending it cannot match, and
  // the check ends in s_ci_skip_none anyway.
  s_ci_calls = s_suppress_irq || s_irq_budget_cycles || s_unit_irq_defer != 0;
}

inline int unit_irq_defer() {
  if (s_unit_irq_defer < 0) {
    const char* v = std::getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
    s_unit_irq_defer = v && (v[0] == '1' || v[0] == 'y' || v[0] == 'Y');
    refresh_ci_calls();
  }
  return s_unit_irq_defer;
}

inline uint32_t pending_enabled() { return g_psx_irq_regs->i_stat & g_psx_irq_regs->i_mask; }

inline void suppressed() {
  s_ci_skip_supp++;
  s_irq_suppressed++;
}

// The cycle budget: 1 when this check may go on (and becomes the last one).
inline int budget_allows() {
  if (!s_irq_budget_cycles) return 1;
  const uint64_t now = psx_get_cycle_count();
  // With a budget of 1000 and the last check at cycle 5000, a check at 5900 is refused and leaves
  // 5000 in place; one at 6000 passes and becomes the new start. If the clock was set back, the
  // unsigned difference is huge and the check passes.
  if (s_irq_last_check_cycle != NO_CHECK_YET && now - s_irq_last_check_cycle < s_irq_budget_cycles) return 0;
  s_irq_last_check_cycle = now;
  return 1;
}

// Steps 1 to 4 of a check: 1 when it goes on to delivery.
int check_gates(CPUState* cpu) {
  // overlay_loader_call_native raises the depth around its dispatch, so with this switch on,
  // checks wait until the outermost such call has returned.
  if (unit_irq_defer() && g_call_unit_depth > 0) {
    s_ci_skip_unit++;
    return 0;
  }
  // The call count advances only when no shadow run is on and a nonzero limit is set, so the order
  // of these tests matters. With a limit of 3, calls 1 and 2 stop here and call 3 goes on. A limit
  // of 0 stops every call and also keeps the modulo from dividing by zero.
  if (g_overlay_shadow_run ||
      (s_suppress_irq && (s_irq_ratelimit == 0 || (++s_irq_callcount % s_irq_ratelimit) != 0)) ||
      (s_irq_suppress_cdrom_only && pending_enabled() == CDROM_BIT)) {
    suppressed();
    return 0;
  }
  // Asked before the interrupt registers, so a check that then finds nothing pending has still
  // used up the budget's turn.
  if (!budget_allows()) {
    suppressed();
    return 0;
  }
  if (pending_enabled() == 0) {
    s_ci_skip_none++;
    return 0;
  }
  // Both bits are required: interrupts enabled now, and the mask bit of the line the interrupt
  // controller drives. With either one clear the request stays pending for a later check.
  if ((cpu->cop0[PSX_COP0_SR] & (PSX_SR_IEC | PSX_SR_IM2)) != (PSX_SR_IEC | PSX_SR_IM2)) {
    s_ci_skip_sr++;
    return 0;
  }
  if (!psx_interrupt_delivery_needed(cpu)) {
    s_ci_skip_deliv++;
    return 0;
  }
  s_ci_enter++;
  return 1;
}

// Delivery with the CD-ROM line hidden while deferral is on: the other
// lines are served now, the CD-ROM one stays pending for later.
template <typename Deliver>
void deliver_deferring_cdrom(Deliver deliver) {
  // The raw status bit decides, not the masked one. The answer is kept because i_stat may look
  // different once delivery has run.
  const int hide = s_irq_defer_cdrom && (g_psx_irq_regs->i_stat & CDROM_BIT);
  if (hide) {
    g_psx_irq_regs->i_stat &= ~CDROM_BIT;
    psx_irq_refresh_cause_ip2();
  }
  deliver();
  if (hide) {
    // Put back with an or, so changes delivery made to the other lines survive. The refresh
    // follows each direct edit of i_stat, here as above.
    g_psx_irq_regs->i_stat |= CDROM_BIT;
    psx_irq_refresh_cause_ip2();
  }
}

// C notation: decimal, 0x hexadecimal or leading-zero octal.
uint64_t c_number(const char* v) { return std::strtoull(v, nullptr, 0); }

}  // namespace

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t ret) {
  dirty_ram_xprobe_call_note(cpu, target, ret, 0);
  // The previous phase is saved and put back rather than assumed, so nested calls unwind to the
  // phase their caller had.
  const int phase = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(cpu, target, ret);
  g_exec_phase = phase;
  dirty_ram_xprobe_call_note(cpu, target, ret, 1);
}

void overlay_ci_wrapper(CPUState* cpu) {
  if (!check_gates(cpu)) return;
  deliver_deferring_cdrom([&] { psx_check_interrupts(cpu); });
}

void overlay_ci_at_wrapper(CPUState* cpu, uint32_t pc) {
  if (!check_gates(cpu)) return;
  // A return, or a PC inside the running function, is no idle point.
  const int quiet_idle = pc == cpu->gpr[31] || overlay_loader_innermost_covers(pc);
  // A counter, not a flag, so nested checks can hold it together. The same stored answer decides
  // the decrement, which keeps the two balanced even when delivery changes register 31.
  if (quiet_idle) g_idle_note_suppress++;
  deliver_deferring_cdrom([&] { psx_check_interrupts_at(cpu, pc); });
  if (quiet_idle) g_idle_note_suppress--;
}

void overlay_post_dispatch_irq_pump(CPUState* cpu) {
  if (!s_irq_post_dispatch_pump || g_overlay_shadow_run) return;
  // A refusal here adds to the suppressed total but not to s_ci_skip_supp, which counts
  // check_gates alone.
  if (!budget_allows()) {
    s_irq_suppressed++;
    return;
  }
  // A nonzero PC is where the guest resumes, so the check is made at that address; zero names no
  // address and takes the plain form.
  if (cpu->pc)
    psx_check_interrupts_at(cpu, cpu->pc);
  else
    psx_check_interrupts(cpu);
}

void overlay_cpu_charge(uint32_t cycles) {
  if (g_psx_gcs_recip_q16 != 0x10000u) {
    // Fixed point with 16 fraction bits, the remainder carried to the next charge. At a factor of
    // 0x8000, 3 cycles give 0x18000: 1 is charged and 0x8000 kept. One more cycle then gives
    // 0x10000, so 1 is charged and nothing is left over.
    const uint64_t scaled = (uint64_t)cycles * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = (uint32_t)(scaled & 0xFFFFu);
    cycles = (uint32_t)(scaled >> 16);
    if (!cycles) return;
  }
  // Batched cycles join this charge unscaled and are cleared before the clock moves, so they
  // cannot be counted twice. A charge that scaled down to zero has already returned and leaves the
  // batch waiting.
  if (g_psx_cyc_batch) {
    cycles += g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  if (g_ls_replay_active || g_event_step_conservative) {
    psx_advance_cycles_slow(cycles);
    return;
  }
  psx_cycle_count += cycles;
  // While devices are being served the clock still moves, but service is not entered a second time
  // from inside itself.
  if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

int overlay_loader_set_irq_suppress(int on, uint32_t ratelimit) {
  // Restarting the count gives a new limit a full period before its first check goes through.
  s_irq_callcount = 0;
  s_irq_suppressed = 0;
  s_irq_ratelimit = ratelimit;
  s_suppress_irq = on ? 1 : 0;
  refresh_ci_calls();
  return s_suppress_irq;
}

void overlay_loader_get_irq_suppress(int* on, uint32_t* ratelimit, uint64_t* suppressed_count) {
  if (on) *on = s_suppress_irq;
  if (ratelimit) *ratelimit = s_irq_ratelimit;
  if (suppressed_count) *suppressed_count = s_irq_suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter) {
  if (unit) *unit = s_ci_skip_unit;
  if (supp) *supp = s_ci_skip_supp;
  if (none) *none = s_ci_skip_none;
  if (sr) *sr = s_ci_skip_sr;
  if (deliv) *deliv = s_ci_skip_deliv;
  if (enter) *enter = s_ci_enter;
}

void overlay_irq_read_switches() {
  const char* v;
  if (psx_env_off_by_default("PSX_OVERLAY_IRQ_SUPPRESS")) {
    overlay_loader_set_irq_suppress(1, 0);
    overlay_loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  } else if ((v = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT")) && *v) {
    uint32_t n = (uint32_t)c_number(v);
    // Text that does not parse as a number also arrives here as 0. A limit of 1 lets every check
    // through, whereas 0 would have stopped them all.
    if (!n) n = 1;
    overlay_loader_set_irq_suppress(1, n);
    overlay_loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
  }
  if ((v = std::getenv("PSX_OVERLAY_IRQ_BUDGET")) && *v) {
    s_irq_budget_cycles = c_number(v);
    s_irq_last_check_cycle = NO_CHECK_YET;
    refresh_ci_calls();
    overlay_loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)",
                       (uint32_t)s_irq_budget_cycles);
  }
  if (psx_env_off_by_default("PSX_OVERLAY_IRQ_NO_CDROM")) {
    s_irq_suppress_cdrom_only = 1;
    overlay_loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
  }
  if (psx_env_off_by_default("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
    s_irq_defer_cdrom = 1;
    overlay_loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
  }
  if (psx_env_off_by_default("PSX_OVERLAY_IRQ_POST_PUMP")) {
    s_irq_post_dispatch_pump = 1;
    s_irq_last_check_cycle = NO_CHECK_YET;
    overlay_loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
  }
}

void overlay_irq_counts_get(uint32_t* calls, uint64_t* suppressed_count) {
  if (calls) *calls = s_irq_callcount;
  if (suppressed_count) *suppressed_count = s_irq_suppressed;
}

void overlay_irq_counts_set(uint32_t calls, uint64_t suppressed_count) {
  s_irq_callcount = calls;
  s_irq_suppressed = suppressed_count;
}

void overlay_irq_reset() {
  s_suppress_irq = 0;
  s_irq_ratelimit = 0;
  s_irq_budget_cycles = 0;
  s_irq_last_check_cycle = NO_CHECK_YET;
  s_irq_suppress_cdrom_only = s_irq_defer_cdrom = s_irq_post_dispatch_pump = 0;
  // Back to unread, so the next check consults the environment again; the refresh below then makes
  // modules call through the table until it has.
  s_unit_irq_defer = -1;
  s_ci_enter = s_ci_skip_unit = s_ci_skip_supp = s_ci_skip_none = s_ci_skip_sr = s_ci_skip_deliv = 0;
  s_irq_suppressed = 0;
  s_irq_callcount = 0;
  refresh_ci_calls();
}

const KelvaneInlineChecks* overlay_inline_checks() {
  // Built once, on the first call. The addresses of i_stat and i_mask are taken through
  // g_psx_irq_regs at that moment and kept, so that pointer must already be final. RAM is handed
  // over as the address of its pointer, so a later change of g_psx_ram is seen.
  static const KelvaneInlineChecks k = {
      KELVANE_INLINE_CHECKS_VERSION,
      // overlay_cpu_charge's own cases: a scale, device stepping, a replay.
      PSX_UNUSUAL_CYCLE_SCALE | PSX_UNUSUAL_STEP_DEVICES | PSX_UNUSUAL_LS_SHADOW,
      // The read path's: shadow recording, data-shard recording, the read watch.
      PSX_UNUSUAL_LS_SHADOW | PSX_UNUSUAL_DATA_SHARDS | PSX_UNUSUAL_RAM_READ_WATCH,
      0,
      &g_psx_unusual,
      g_psx_icache_tv,
      &psx_cycle_count,
      &psx_next_service_cycle,
      &g_psx_cyc_batch,
      &g_psx_irq_regs->i_stat,
      &g_psx_irq_regs->i_mask,
      &s_ci_calls,
      &g_overlay_shadow_run,
      &s_ci_skip_none,
      &g_psx_ram,
      &g_psx_ram_mask,
      psx_read_word,
  };
  return &k;
}
