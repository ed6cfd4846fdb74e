// The shadow comparison of native overlay functions (see overlay_shadow.h).
//
// One supervised call, in order: the switches a run changes are saved and
// set (native execution off, the native interrupt checks suppressed, I/O
// accesses counted); the interpreter runs the call for real while the
// memory accesses and the instruction cache are recorded; then the native
// function runs on a copy of the CPU state taken before, with the memory
// accesses served from the recording, the instruction cache and the cycle
// clock put back to where the interpreter started, and GTE commands kept
// free of side effects. The two states are compared field by field.
//
// A call may leave its function before it returns (a call out to other
// code, a jump elsewhere that comes back): each side is followed the same
// way until it reaches the call's return address, calls out through the
// dispatcher as calls, re-entries of the function through the interpreter's
// entry (which brings the native side back into its own function).
//
// Escapes: an exception, a system call's long jump or the scheduler can
// leave a shadow run; the fix-ups end every recording and replay, put the
// switches back and bar the candidate.
#include "codegen/overlay_shadow.h"

#include <cstdlib>
#include <cstring>

#include "codegen/overlay_irq.h"
#include "codegen/overlay_loader.h"
#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_io.h"
#include "runtime/gte/gte.h"

int g_overlay_diff_mode = 0;
int g_overlay_shadow_cand = -1;

namespace {

constexpr uint32_t PHYS = 0x1FFFFFFFu;

uint32_t s_diff_addr = 0;
int& s_in_shadow = g_psx_native_in_shadow;  // the machine reads it (gte nclip)
int s_shadow_subject = -1;  // the candidate of the run in progress
uint64_t s_shadow_epoch = 0;
int s_shadow_scheduler_bail = 0;
// What a run changes, as it found it.
int s_shadow_saved_supp, s_shadow_saved_native_exec, s_shadow_saved_mmio_watch, s_shadow_saved_exec_phase,
    s_shadow_saved_call_bail;
uint32_t s_shadow_saved_debug_func, s_shadow_saved_irq_calls;
uint64_t s_shadow_saved_irq_supp;
// Replays the clean-up must end.
int s_gte_replay_on = 0, s_cycle_replay_on = 0;
uint64_t s_saved_batch = 0;

uint64_t s_shadow_calls, s_shadow_divs, s_shadow_skipped_dev, s_shadow_escapes, s_shadow_escapes_native;

OverlayShadowDivergence s_sdiv[OVERLAY_SDIV_CAP];
int s_sdiv_n = 0;
OverlayShadowDetail s_detail;

int candidate_index(const OverlayCandidate* k) {
  const OverlayCandidate* first = overlay_loader_candidate(0);
  return first && k ? int(k - first) : -1;
}

int covers(const OverlayCandidate& k, uint32_t phys) {
  for (int i = 0; i < k.nranges; i++)
    if (phys >= k.start[i] && phys - k.start[i] < k.len[i]) return 1;
  return 0;
}

int overlaps(const OverlayCandidate& a, const OverlayCandidate& b) {
  for (int i = 0; i < a.nranges; i++)
    for (int j = 0; j < b.nranges; j++)
      if ((uint64_t)a.start[i] < (uint64_t)b.start[j] + b.len[j] && (uint64_t)b.start[j] < (uint64_t)a.start[i] + a.len[i])
        return 1;
  return 0;
}

void save_switches() {
  s_shadow_saved_supp = g_overlay_shadow_run;
  s_shadow_saved_native_exec = overlay_loader_get_native_exec();
  s_shadow_saved_mmio_watch = g_shadow_mmio_watch;
  s_shadow_saved_exec_phase = g_exec_phase;
  s_shadow_saved_call_bail = g_psx_call_bail;
  s_shadow_saved_debug_func = g_debug_current_func_addr;
  overlay_irq_counts_get(&s_shadow_saved_irq_calls, &s_shadow_saved_irq_supp);
}

// What step 5 puts back: the debug function, the interrupt check counts and
// the call-bail flag.
void restore_call_switches() {
  g_debug_current_func_addr = s_shadow_saved_debug_func;
  overlay_irq_counts_set(s_shadow_saved_irq_calls, s_shadow_saved_irq_supp);
  g_psx_call_bail = s_shadow_saved_call_bail;
}

void restore_all_switches() {
  restore_call_switches();
  g_overlay_shadow_run = s_shadow_saved_supp;
  overlay_loader_set_native_exec(s_shadow_saved_native_exec);
  g_shadow_mmio_watch = s_shadow_saved_mmio_watch;
  g_exec_phase = s_shadow_saved_exec_phase;
}

void leave_shadow() {
  overlay_loader_set_native_exec(s_shadow_saved_native_exec);
  g_overlay_shadow_run = s_shadow_saved_supp;
  s_in_shadow = 0;
  s_shadow_subject = -1;
}

// Follows one side of the call until it reaches ra: a PC inside the
// function is resumed through the interpreter's entry (where the native
// side's own function takes it again), any other is a call out, run to its
// return. 0 when the side could not be followed.
int follow(CPUState* cpu, const OverlayCandidate& k, uint32_t ra, int phase, int* rounds_run = nullptr) {
  const int saved_phase = g_exec_phase;
  g_exec_phase = phase;
  int ok = 1;
  uint32_t rounds = 0;
  for (; cpu->pc && cpu->pc != ra && !g_psx_call_bail; rounds++) {
    if (rounds >= OVERLAY_SHADOW_ROUNDS) {
      ok = 0;
      break;
    }
    const uint32_t pc = cpu->pc;
    if ((pc & 0xE0000000u) == k.seg && covers(k, pc & PHYS)) {
      if (!dirty_ram_dispatch(cpu, pc, ra)) {
        ok = 0;
        break;
      }
      continue;
    }
    const uint32_t back = cpu->gpr[31];
    cpu->pc = 0;
    psx_dispatch_call(cpu, pc, back);
    if (g_psx_call_bail) break;
    if (!cpu->pc) cpu->pc = back;
  }
  g_exec_phase = saved_phase;
  if (rounds_run) *rounds_run = int(rounds);
  return ok;
}

struct Compare {
  int32_t kind = 0, index = -1;
};

template <class T>
int first_diff(const T* a, const T* b, int n) {
  for (int i = 0; i < n; i++)
    if (a[i] != b[i]) return i;
  return -1;
}

// Timing (the ready cycles, the load scoreboard, the cycles consumed) is
// compared only where both sides timed the same way: code the interpreter
// runs under the replay charges no instruction-cache fetches and keeps the
// scoreboard its own way, so a native side that went on through the
// interpreter is compared on its registers alone.
Compare compare(const CPUState& nat, const CPUState& in, uint64_t cyc_nat, uint64_t cyc_int, int timed) {
  Compare c;
  int i;
  if (nat.pc != in.pc) return {SDIV_PC, -1};
  if ((i = first_diff(nat.gpr, in.gpr, 32)) >= 0) return {SDIV_GPR, i};
  if (nat.hi != in.hi) return {SDIV_HI, -1};
  if (nat.lo != in.lo) return {SDIV_LO, -1};
  if ((i = first_diff(nat.cop0, in.cop0, 32)) >= 0) return {SDIV_COP0, i};
  if ((i = first_diff(nat.cop2d, in.cop2d, 32)) >= 0) return {SDIV_COP2D, i};
  if ((i = first_diff(nat.cop2c, in.cop2c, 32)) >= 0) return {SDIV_COP2C, i};
  if (!timed) return c;
  if (nat.muldiv_ready != in.muldiv_ready) return {SDIV_MULDIV_READY, -1};
  if (nat.gte_ready != in.gte_ready) return {SDIV_GTE_READY, -1};
  if ((i = first_diff(nat.load_countdown, in.load_countdown, 33)) >= 0) return {SDIV_LOAD_COUNTDOWN, i};
  if (nat.load_active != in.load_active) return {SDIV_LOAD_ACTIVE, -1};
  if (nat.load_prev != in.load_prev) return {SDIV_LOAD_PREV, -1};
  if (nat.load_pending != in.load_pending) return {SDIV_LOAD_PENDING, -1};
  if (nat.load_latency != in.load_latency) return {SDIV_LOAD_LATENCY, -1};
  if (cyc_nat != cyc_int) return {SDIV_CYCLES, -1};
  return c;
}

int records_of(uint32_t addr) {
  int n = 0;
  for (int i = 0; i < s_sdiv_n; i++) n += s_sdiv[i].addr == addr;
  return n;
}

struct ReplayInfo {
  int32_t consumed = 0, kind = 0, trace_n = 0;
  uint32_t pc = 0, addr = 0, expected = 0, actual = 0;
};

void note_divergence(const OverlayCandidate& k, const Compare& d, const CPUState& nat, const CPUState& in,
                     uint64_t cyc_nat, uint64_t cyc_int, const ReplayInfo& rp) {
  const uint32_t entry = k.seg | k.addr;
  if (!s_detail.captured) {
    s_detail.captured = 1;
    s_detail.addr = entry;
    std::memcpy(s_detail.nat_gpr, nat.gpr, sizeof s_detail.nat_gpr);
    std::memcpy(s_detail.int_gpr, in.gpr, sizeof s_detail.int_gpr);
    s_detail.nat_hi = nat.hi;
    s_detail.nat_lo = nat.lo;
    s_detail.int_hi = in.hi;
    s_detail.int_lo = in.lo;
  }
  if (s_sdiv_n >= (int)OVERLAY_SDIV_CAP || records_of(entry) >= (int)OVERLAY_SDIV_PER_ENTRY) return;
  OverlayShadowDivergence& r = s_sdiv[s_sdiv_n++];
  r = {};
  r.seq = s_shadow_calls;
  r.addr = entry;
  r.kind = d.kind;
  r.index = d.index;
  r.cycles_native = cyc_nat;
  r.cycles_interp = cyc_int;
  r.trace_ops = (uint32_t)rp.trace_n;
  r.replay_ops = (uint32_t)rp.consumed;
  r.trace_kind = rp.kind;
  r.trace_pc = rp.pc;
  r.trace_addr = rp.addr;
  r.trace_expected = rp.expected;
  r.trace_actual = rp.actual;
  r.reg = d.kind == SDIV_GPR ? d.index : -1;
  if (d.kind == SDIV_GPR) {
    r.reg_native = nat.gpr[d.index];
    r.reg_interp = in.gpr[d.index];
  }
  r.hi_differs = nat.hi != in.hi;
  r.lo_differs = nat.lo != in.lo;
  r.ram_off = -1;
}

// The part of a run after its interpreter side: the native side on a copy
// of `before`, the comparison, the verdict.
void native_side_and_compare(CPUState* cpu, int c, const CPUState& before, uint32_t ra, uint64_t c0,
                             uint64_t cyc_int, int32_t trace_n) {
  const OverlayCandidate& k = *overlay_loader_candidate(c);
  CPUState copy = before;
  ReplayInfo rp;
  rp.trace_n = trace_n;
  int ran = 0, replay_ok = 0, rounds = 0;
  uint64_t cyc_nat = 0;

  const int trace = ls_shadow_replay_begin();
  const int icache = trace && psx_icache_shadow_replay_begin();
  s_saved_batch = g_psx_cyc_batch;
  const uint64_t held = psx_get_cycle_count() - psx_cycle_count;  // the batch and a local accumulator
  const int cycles = icache && psx_cycle_replay_begin(c0 - held);
  const int gte = cycles && gte_replay_side_effects_begin();
  s_cycle_replay_on = cycles;
  s_gte_replay_on = gte;
  if (gte) {
    g_overlay_shadow_cand = c;
    copy.pc = 0;
    const int phase = g_exec_phase;
    g_exec_phase = 2;
    overlay_loader_run_native_bare(&copy, c);
    g_exec_phase = phase;
    ran = follow(&copy, k, ra, 3, &rounds);
    g_overlay_shadow_cand = -1;
    gte_replay_side_effects_end();
  }
  s_gte_replay_on = 0;
  const int bail = s_shadow_scheduler_bail;
  if (cycles) cyc_nat = psx_get_cycle_count() - c0;
  psx_cycle_replay_end();
  g_psx_cyc_batch = s_saved_batch;
  s_cycle_replay_on = 0;
  if (icache) psx_icache_shadow_replay_end();
  if (trace)
    replay_ok = ls_shadow_replay_end(&rp.consumed, &rp.kind, &rp.pc, &rp.addr, &rp.expected, &rp.actual);
  psx_icache_shadow_abort();
  restore_call_switches();

  Compare d;
  if (!gte || !ran || !replay_ok) {
    d.kind = SDIV_REPLAY;
  } else {
    d = compare(copy, *cpu, cyc_nat, cyc_int, rounds == 0);
    if (!d.kind && bail) d.kind = SDIV_SCHEDULER;
  }
  OverlayCandidate* mk = const_cast<OverlayCandidate*>(&k);
  if (!d.kind) {
    if (mk->diff_passes < OVERLAY_DIFF_PASSES) mk->diff_passes++;
    return;
  }
  s_shadow_divs++;
  overlay_loader_bar_candidate(c);
  if (bail) {
    overlay_loader_disable_candidate(c);
    overlay_loader_log("blacklist shadow scheduler divergence 0x%08X", k.seg | k.addr);
  }
  note_divergence(k, d, copy, *cpu, cyc_nat, cyc_int, rp);
}

int shadow_run(CPUState* cpu, int c, uint32_t pc) {
  const OverlayCandidate& k = *overlay_loader_candidate(c);
  s_in_shadow = 1;
  s_shadow_subject = c;
  s_shadow_epoch = psx_exception_setjmp_epoch();
  save_switches();
  g_overlay_shadow_run = 1;
  overlay_loader_set_native_exec(0);
  s_shadow_scheduler_bail = 0;
  const CPUState before = *cpu;
  const uint64_t c0 = psx_get_cycle_count();
  const uint32_t ra = cpu->gpr[31];

  const int icache = psx_icache_shadow_record_begin();
  const int trace = icache && ls_shadow_record_begin();
  if (!trace) {
    // Nothing can be recorded: the interpreter alone, nothing compared.
    const int r = dirty_ram_dispatch(cpu, pc, ra) && follow(cpu, k, ra, 1);
    s_shadow_calls++;
    s_shadow_skipped_dev++;
    psx_icache_shadow_abort();
    leave_shadow();
    return r;
  }
  g_shadow_mmio_watch = 1;
  const uint64_t mmio0 = g_shadow_mmio_hits;
  const int r = dirty_ram_dispatch(cpu, pc, ra);
  const int followed = r && follow(cpu, k, ra, 1);
  g_shadow_mmio_watch = s_shadow_saved_mmio_watch;
  int32_t trace_n = 0, saw_exception = 0;
  const int recorded = ls_shadow_record_end(&trace_n, &saw_exception);
  s_shadow_calls++;
  const uint64_t cyc_int = psx_get_cycle_count() - c0;
  if (!r) {
    // The interpreter refused the entry: nothing ran, nothing to compare.
    psx_icache_shadow_abort();
    leave_shadow();
    return 0;
  }
  if (!recorded || !followed || saw_exception || g_shadow_mmio_hits != mmio0) {
    s_shadow_skipped_dev++;
    psx_icache_shadow_abort();
    leave_shadow();
    return 1;
  }
  native_side_and_compare(cpu, c, before, ra, c0, cyc_int, trace_n);
  leave_shadow();
  return 1;
}

void shadow_escape_cleanup() {
  const int native = g_overlay_shadow_cand >= 0;
  overlay_loader_bar_candidate(s_shadow_subject);
  if (s_gte_replay_on) gte_replay_side_effects_end();
  if (s_cycle_replay_on) {
    psx_cycle_replay_end();
    g_psx_cyc_batch = s_saved_batch;
  }
  s_gte_replay_on = s_cycle_replay_on = 0;
  psx_icache_shadow_abort();
  ls_shadow_abort();
  s_shadow_escapes++;
  if (native) {
    s_shadow_escapes_native++;
    if (gte_precision_speculative()) gte_precision_speculative_end();
  }
  restore_all_switches();
  s_in_shadow = 0;
  s_shadow_subject = -1;
  g_overlay_shadow_cand = -1;
}

void flush_pending() {
  if (g_overlay_flush_pending_cycles) {
    g_overlay_flush_pending_cycles();
    overlay_loader_install_flush(nullptr);
  }
}

}  // namespace

// ---- the run and its gate -------------------------------------------------------------------

int cand_selected_for_diff(const OverlayCandidate* cand) {
  if (!cand) return 0;
  if (!s_diff_addr) return 1;
  const uint32_t a = s_diff_addr & PHYS;
  if (cand->addr == a || covers(*cand, a)) return 1;
  for (int o = overlay_loader_entry_head(a); o >= 0;) {
    const OverlayCandidate* other = overlay_loader_candidate(o);
    if (!other) break;
    if (other != cand && overlaps(*other, *cand)) return 1;
    o = other->next;
  }
  return 0;
}

int overlay_shadow_gate(CPUState* cpu, int c, uint32_t pc, int interior, int* answer) {
  OverlayCandidate* k = const_cast<OverlayCandidate*>(overlay_loader_candidate(c));
  const uint32_t phys = pc & PHYS;
  if (!g_overlay_diff_mode || !k || s_in_shadow || phys < 0x10000u || !cand_selected_for_diff(k)) return 0;
  if (!s_diff_addr && k->diff_passes >= OVERLAY_DIFF_PASSES) return 0;
  // Interior entries are never compared, nor calls inside an exception
  // handler (a long jump out of the handler would strand the run).
  if (interior || psx_get_in_exception()) {
    *answer = 0;
    return 1;
  }
  *answer = shadow_run(cpu, c, pc);
  return 1;
}

void run_shadow_diff(CPUState* cpu, OverlayCandidate* cand, uint32_t pc) {
  const int c = candidate_index(cand);
  if (c >= 0 && c < overlay_loader_candidate_count() && !s_in_shadow) shadow_run(cpu, c, pc);
}

int overlay_loader_set_diff_mode(int on) {
  g_overlay_diff_mode = on ? 1 : 0;
  return g_overlay_diff_mode;
}
int overlay_loader_get_diff_mode() { return g_overlay_diff_mode; }
void overlay_loader_set_diff_addr(uint32_t addr) { s_diff_addr = addr & PHYS; }
uint32_t overlay_loader_get_diff_addr() { return s_diff_addr; }
int psx_overlay_shadow_diff_active() { return s_in_shadow; }

// ---- the escape fix-ups ---------------------------------------------------------------------

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
  flush_pending();
  if (s_in_shadow && s_shadow_epoch >= epoch) shadow_escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup() {
  flush_pending();
  if (s_in_shadow) shadow_escape_cleanup();
}

int overlay_loader_shadow_native_thread_switch_bail() {
  if (!s_in_shadow || g_overlay_shadow_cand < 0) return 0;
  s_shadow_scheduler_bail = 1;
  g_psx_call_bail = 1;
  return 1;
}

// ---- what the diagnostics read --------------------------------------------------------------

void overlay_shadow_stats(OverlayShadowStats* out) {
  if (!out) return;
  OverlayLoaderCounters lc;
  overlay_loader_counters(&lc);
  *out = {s_shadow_calls, s_shadow_divs, s_shadow_skipped_dev, s_shadow_escapes, s_shadow_escapes_native,
          lc.diffgate_interp, s_in_shadow};
}

int overlay_shadow_divergence_count() { return s_sdiv_n; }
const OverlayShadowDivergence* overlay_shadow_divergence(int i) {
  return i >= 0 && i < s_sdiv_n ? &s_sdiv[i] : nullptr;
}
const OverlayShadowDetail* overlay_shadow_detail() { return &s_detail; }

void overlay_shadow_read_switches() {
  const char* v = std::getenv("PSX_OVERLAY_DIFF");
  if (v && v[0] && v[0] != '0') {
    g_overlay_diff_mode = 1;
    overlay_loader_log("PSX_OVERLAY_DIFF set: native overlay shadow diff ON from boot");
  }
  v = std::getenv("PSX_OVERLAY_DIFF_ADDR");
  if (v && *v) {
    s_diff_addr = (uint32_t)std::strtoull(v, nullptr, 0) & PHYS;
    overlay_loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
  }
}

void overlay_shadow_reset() {
  g_overlay_diff_mode = 0;
  g_overlay_shadow_cand = -1;
  s_diff_addr = 0;
  s_in_shadow = 0;
  s_shadow_subject = -1;
  s_shadow_epoch = 0;
  s_shadow_scheduler_bail = 0;
  s_gte_replay_on = s_cycle_replay_on = 0;
  s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = s_shadow_escapes = s_shadow_escapes_native = 0;
  s_sdiv_n = 0;
  s_detail = {};
}
