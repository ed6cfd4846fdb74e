// Precise slicing and the load/store shadow (see precise_slice.h).
#include "runtime/core/precise_slice.h"

#include <cstdlib>
#include <cstring>

#include "diag/diag_marks.h"
#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_json.h"
#include "runtime/core/interp_neighbours.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/stub_interpreter.h"


// Interprets single blocks instruction by instruction when an interrupt may fall inside them, and
// checks translated code by recording its loads and stores and replaying them through the same
// interpreter. psx_slice_block_impl decides for each block and slice_run does the stepping.
// ls_at_leader, ls_func_enter and ls_func_exit open and close the lockstep records, which
// ls_read_hook and ls_write_hook fill and later compare. The block check, the function check and
// the ls_shadow interface share one trace buffer and g_ls_mode (0 off, 1 record, 2 replay), so one
// user at a time may hold them. Each lockstep check keeps its first divergence until
// ls_lockstep_reset.
int g_precise_mode = 0;
uint64_t g_slice_fired = 0, g_slice_irq_taken = 0;
uint32_t g_slice_entry_deliverable = 0;
int32_t g_slice_exit_reason = 0, g_slice_exit_iter = 0, g_slice_exit_want = 0;
uint32_t g_slice_exit_pc = 0;
int32_t g_slice_exit_dispatchable = 0, g_slice_exit_dirty = 0, g_slice_exit_in_text = 0;
uint32_t g_slice_last_block = 0, g_slice_last_first_pc = 0, g_slice_last_first_insn = 0;
uint32_t g_slice_last_committed = 0, g_slice_last_istat = 0, g_slice_last_imask = 0, g_slice_last_sr = 0;

int g_ls_mode = 0;
int g_ls_suppress_record = 0;
int g_ls_leader_hooks = 0;

namespace {

enum : uint32_t { SR_IEC = 1u, PHYS = 0x1FFFFFFFu };

// These two switches are on only for a value beginning with "1".
int env_begins_with_one(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '1';
}

// -1 means not read from the environment yet; slice_block_slow reads both on its first run after
// start-up or after psx_precise_slice_reset_env.
int s_slice_always = -1;
int s_slice_margin = -1;

void read_slice_env() {
  if (s_slice_always < 0) s_slice_always = env_begins_with_one("PSX_PRECISE_ALWAYS");
  if (s_slice_margin < 0) s_slice_margin = (int)psx_env_int("PSX_PRECISE_MARGIN", 0, 0, 1 << 30, PSX_ENV_CLAMP);
}

// The pending value ((I_STAT AND I_MASK) OR software interrupts), when an
// interrupt can be taken now; 0 otherwise.
uint32_t deliverable(const CPUState* cpu) {
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  // A software interrupt counts when its bit, 8 or 9, is set in both SR and Cause.
  const uint32_t soft = sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u;
  const uint32_t pend = psx_irq_pending_enabled() | soft;
  // SR 0x401 with an enabled source pending passes. SR 0x001 with the same source returns 0,
  // because hardware interrupts also need bit 10, unless a software interrupt is pending as well.
  if (!pend || g_psx_irq.in_exception || !(sr & SR_IEC) || !((sr & 0x400u) || soft)) return 0;
  return pend;
}

// Tells where a slice may hand control back. An address in the middle of a clean function of the
// game text does not qualify, so the slice keeps interpreting from there.
bool dispatchable(uint32_t pc) {
  return !psx_game_address_in_text(pc) || dirty_ram_is_dirty(pc) || psx_game_is_function_entry(pc);
}

// Delivers at the boundary before the instruction at *r.
void slice_deliver(CPUState* cpu, uint32_t* r) {
  cpu->pc = *r;
  g_slice_last_committed = *r;
  g_slice_last_istat = g_psx_irq_regs->i_stat;
  g_slice_last_imask = g_psx_irq_regs->i_mask;
  g_slice_last_sr = cpu->cop0[PSX_COP0_SR];
  // The site and the resume address belong to whoever was running before the slice, so they are
  // put back after the check.
  const int site = g_cosim_dirty_pump_site;
  const uint32_t resume = g_dirty_safe_resume_pc;
  g_cosim_dirty_pump_site = 7;
  g_dirty_safe_resume_pc = *r;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  psx_check_interrupts(cpu);
  g_cosim_dirty_pump_site = site;
  g_dirty_safe_resume_pc = resume;
  // A pc of 0 names no place to go on, so *r keeps the boundary it had; any other pc is where the
  // slice continues.
  if (cpu->pc == 0)
    g_async_rfe_fire_count++;
  else
    *r = cpu->pc;
  g_slice_irq_taken++;
}

// Steps from block until a resumable address, a bail, a refused instruction or the step limit. It
// returns 1 in each case, with cpu->pc at the next instruction to run; after a refusal that is
// still the refused one.
int slice_run(CPUState* cpu, uint32_t block) {
  g_slice_fired++;
  // The old values are restored at the end and not zeroed, since the interpreter may already be
  // active around this call. While g_precise_mode is 1, psx_slice_block_impl returns 0, so slices
  // do not nest.
  const int save_mode = g_precise_mode, save_active = g_dirty_interp_active, save_phase = g_exec_phase;
  g_precise_mode = 1;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  psx_unusual_refresh();
  // Cycles gathered before the slice are charged before its first instruction. The flush near the
  // end does the same for the slice's own cycles before the caller's deferral returns.
  psx_cyc_batch_flush();
  // Translated code gathers its charges until the block ends; a slice
  // charges each instruction as it runs, so devices fall due exactly.
  const int save_defer = g_psx_cyc_bb_defer;
  g_psx_cyc_bb_defer = 0;
  cpu->pc = block;
  g_slice_last_block = block;
  g_slice_last_first_pc = block;
  uint32_t first = 0;
  interp_fetch(block, &first);
  g_slice_last_first_insn = first;
  g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_want = 0;
  g_slice_exit_pc = 0;
  g_slice_exit_dispatchable = g_slice_exit_dirty = g_slice_exit_in_text = 0;

  uint32_t r = block;
  int steps = 0, reason = PSX_SLICE_EXIT_NONE;
  bool taken = false;
  for (;;) {
    // The test comes before the fetch, so an interrupt pending on entry is delivered with no
    // instruction run. One slice delivers at most one interrupt.
    if (!taken && deliverable(cpu)) {
      slice_deliver(cpu, &r);
      taken = true;
      if (g_psx_call_bail) {
        reason = PSX_SLICE_EXIT_BAIL;
        break;
      }
      if (dispatchable(r)) {
        reason = PSX_SLICE_EXIT_DISPATCHABLE;
        break;
      }
    }
    // Tested before the step, so a slice runs at most PSX_SLICE_STEP_LIMIT instructions, and a
    // loop that never reaches a resumable address still ends.
    if (steps >= PSX_SLICE_STEP_LIMIT) {
      reason = PSX_SLICE_EXIT_STEP_LIMIT;
      break;
    }
    ++steps;
    uint32_t word;
    // Cleared before each step, so that the flag tested after it speaks for this instruction
    // alone.
    g_unsupported_seen = 0;
    if (!interp_fetch(r, &word)) {
      g_unsupported_seen = 1;
      g_unsupported_pc = r;
      g_unsupported_insn = 0;
      g_unsupported_reason = "fetch outside memory";
      reason = PSX_SLICE_EXIT_REFUSED;
      break;
    }
    uint32_t next;
    const int transfer = exec_one_fetched(cpu, r, word, &next);
    g_dirty_ram_insns_run++;
    if (g_unsupported_seen) {
      reason = PSX_SLICE_EXIT_REFUSED;
      break;
    }
    r = transfer ? cpu->pc : next;
    cpu->pc = r;
    // Tested after r has moved on, so the pc left behind is the one that follows the finished
    // instruction.
    if (g_psx_call_bail) {
      reason = PSX_SLICE_EXIT_BAIL;
      break;
    }
    // Without an interrupt taken, a slice runs on through branches inside
    // the function; with one, it stops at the first resumable point.
    if ((transfer || taken) && dispatchable(r)) {
      reason = PSX_SLICE_EXIT_DISPATCHABLE;
      break;
    }
  }
  // A load still waiting in its delay is written to the registers now, because the code that
  // continues reads them directly.
  dirty_ram_ld_delay_flush(cpu->gpr);
  psx_cyc_batch_flush();
  g_psx_cyc_bb_defer = save_defer;
  cpu->pc = r;
  g_slice_exit_reason = reason;
  g_slice_exit_iter = steps;
  g_slice_exit_want = reason == PSX_SLICE_EXIT_DISPATCHABLE;
  g_slice_exit_pc = r;
  g_slice_exit_in_text = psx_game_address_in_text(r) ? 1 : 0;
  g_slice_exit_dirty = dirty_ram_is_dirty(r) ? 1 : 0;
  // The same rule as dispatchable(), built from the two flags just stored so that the report
  // agrees with itself.
  g_slice_exit_dispatchable = !g_slice_exit_in_text || g_slice_exit_dirty || psx_game_is_function_entry(r);
  g_precise_mode = save_mode;
  g_dirty_interp_active = save_active;
  g_exec_phase = save_phase;
  psx_unusual_refresh();
  return 1;
}

}  // namespace

// The slice is off unless the value begins with 1: "1" and "10" turn it on, "yes" does not.
int psx_precise_slice_init_from_env() {
  g_psx_precise_slice = env_begins_with_one("PSX_PRECISE_SLICE");
  return g_psx_precise_slice;
}

void psx_precise_slice_reset_env() { s_slice_always = s_slice_margin = -1; }

namespace {

// Everything past the first tests of psx_slice_block_impl, kept out of line
// so that a block with no event near returns without a stack frame.
__attribute__((noinline)) int slice_block_slow(CPUState* cpu, uint32_t block, uint32_t insns, int force) {
  if (__builtin_expect(s_slice_margin < 0, 0)) read_slice_env();
  uint32_t f = insns + uint32_t(s_slice_margin);
  // The sum can wrap: 0xFFFFFFF0 plus a margin of 0x20 gives 0x10, which is below insns. It then
  // becomes the largest value, so that an overflow asks for a slice and does not hide an event.
  if (f < insns) f = 0xFFFFFFFFu;
  // A deliverable interrupt starts the slice whatever the distance to the next event.
  if (const uint32_t pend = deliverable(cpu)) {
    g_slice_entry_deliverable = pend;
    return slice_run(cpu, block);
  }
  if (!s_slice_always && !force) {
    // No device raises anything before the next service: a block that ends
    // before it needs no slice, without asking each device.
    if (psx_cycle_count + g_psx_cyc_batch + f < psx_next_service_cycle) return 0;
    // The exact test, made when the cheap one above could not rule an event out. With f 12, 30
    // cycles batched and an event 42 away, 42 < 42 fails and the block is sliced. The widening
    // keeps the sum from wrapping.
    if (uint64_t(f) + g_psx_cyc_batch < cycles_to_next_event()) return 0;
  }
  // 0 marks a slice begun because an event is near or because it was demanded, as against one
  // begun with an interrupt already pending.
  g_slice_entry_deliverable = 0;
  return slice_run(cpu, block);
}

}  // namespace

// Called before a translated block; 1 means the slice has run in its place and cpu->pc says where
// to go on, 0 means run the block as translated.
int psx_slice_block_impl(CPUState* cpu, uint32_t block, uint32_t insns, int force) {
  if (!g_psx_precise_slice || g_precise_mode || g_psx_irq.in_exception) return 0;
  const int margin = s_slice_margin;
  // A margin of 0 or more shows that read_slice_env has run, so s_slice_always is no longer -1,
  // which would count as true in this test.
  if (margin >= 0 && !(s_slice_always | force)) {
    // No interrupt deliverable and no device serviced within the block:
    // run it as translated code, without a frame or the devices' asking.
    uint32_t f = insns + uint32_t(margin);
    if (f < insns) f = 0xFFFFFFFFu;
    if (!deliverable(cpu) && psx_cycle_count + g_psx_cyc_batch + f < psx_next_service_cycle) return 0;
  }
  return slice_block_slow(cpu, block, insns, force);
}

// ---- the shadow trace ------------------------------------------------------------------

namespace {

// The first s_ls_trace_n entries are valid, in the order the accesses happened; s_ls_trace_idx is
// the next one a replay must match.
LsTraceEntry s_ls_trace[LS_TRACE_MAX];
int s_ls_trace_n = 0, s_ls_trace_idx = 0;
int s_ls_overflow = 0, s_ls_unreplayable = 0;
int s_ls_mismatch = 0, s_ls_m_kind = 0;
uint32_t s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0;
// Set when a replay asks for an access after the last recorded one.
int s_ls_replay_done = 0;
uint32_t s_ls_cur_pc = 0;
// 0 when the ls_shadow interface is idle, 1 while it records, 2 while it replays.
int s_ls_shadow_owner = 0;
int s_ls_shadow_saw_exception = 0;

enum : int { MISMATCH_READ_ADDR = 1, MISMATCH_WRITE_ADDR = 2, MISMATCH_WRITE_VAL = 3 };

// Both flags change together, and the refresh must follow so that the state derived from them is
// not stale.
void set_mode(int mode, int replay) {
  g_ls_mode = mode;
  g_ls_replay_active = replay;
  psx_unusual_refresh();
}

// Empties the record itself, overflow and unreplayable marks included. replay_clear resets just
// the replay position and the mismatch, so one trace can be replayed again.
void trace_clear() {
  s_ls_trace_n = s_ls_trace_idx = 0;
  s_ls_overflow = s_ls_unreplayable = 0;
  s_ls_replay_done = 0;
  s_ls_mismatch = s_ls_m_kind = 0;
  s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
}

void replay_clear() {
  s_ls_trace_idx = 0;
  s_ls_replay_done = 0;
  s_ls_mismatch = s_ls_m_kind = 0;
  s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
}

// A full trace drops the access and marks the overflow. ls_shadow_record_end then fails and
// ls_func_exit skips the call, since a cut trace would look like a replay that did too much.
void append(uint8_t kind, unsigned width, uint32_t addr, uint32_t value) {
  if (s_ls_trace_n >= LS_TRACE_MAX) {
    s_ls_overflow = 1;
    return;
  }
  s_ls_trace[s_ls_trace_n++] = {kind, uint8_t(width), addr, value};
}

// Keeps the first mismatch; those after it are mostly its consequences. exp is the interpreter's
// side and act the recorded, translated one.
void mismatch(int kind, uint32_t addr, uint32_t exp, uint32_t act) {
  if (s_ls_mismatch) return;
  s_ls_mismatch = 1;
  s_ls_m_kind = kind;
  s_ls_m_pc = s_ls_cur_pc;
  s_ls_m_addr = addr;
  s_ls_m_exp = exp;
  s_ls_m_act = act;
}

}  // namespace

// Recording passes the value through. Replay returns the recorded value and ignores the one given,
// so the interpreter sees what the translated code saw even if memory or a device register has
// changed since.
uint32_t ls_read_hook(uint32_t addr, unsigned width, uint32_t value) {
  if (g_ls_mode == 1) {
    append(0, width, addr, value);
    return value;
  }
  if (g_ls_mode != 2) return value;
  if (s_ls_trace_idx >= s_ls_trace_n) {
    s_ls_replay_done = 1;
    return 0;
  }
  const LsTraceEntry& e = s_ls_trace[s_ls_trace_idx];
  if (e.kind == 0 && e.width == width && e.addr == addr) {
    s_ls_trace_idx++;
    return e.value;
  }
  // A wrong kind or width is reported here too, so both addresses can be equal: a read at
  // 0x80020000 where the trace holds a write to 0x80020000. The index stays on the entry that did
  // not match.
  mismatch(MISMATCH_READ_ADDR, addr, addr, e.addr);
  return 0;
}

// In a replay this compares and stores nothing. The entry counts as consumed even when its value
// differs, since the access itself was the expected one.
void ls_write_hook(uint32_t addr, unsigned width, uint32_t value) {
  if (g_ls_mode == 1) {
    append(1, width, addr, value);
    return;
  }
  if (g_ls_mode != 2) return;
  if (s_ls_trace_idx >= s_ls_trace_n) {
    s_ls_replay_done = 1;
    return;
  }
  const LsTraceEntry& e = s_ls_trace[s_ls_trace_idx];
  if (e.kind == 1 && e.width == width && e.addr == addr) {
    s_ls_trace_idx++;
    if (e.value != value) mismatch(MISMATCH_WRITE_VAL, addr, value, e.value);
    return;
  }
  mismatch(MISMATCH_WRITE_ADDR, addr, addr, e.addr);
}

int ls_trace_length() { return s_ls_trace_n; }
const LsTraceEntry* ls_trace_entry(int i) { return i >= 0 && i < s_ls_trace_n ? &s_ls_trace[i] : nullptr; }
int ls_trace_overflowed() { return s_ls_overflow; }
void ls_shadow_set_pc(uint32_t pc) { s_ls_cur_pc = pc; }

// ---- the record/replay interface --------------------------------------------------------

namespace {
int s_ls_prev_valid = 0;  // the block check records a block
int s_lsf_active = 0;     // the function check armed a call
// True while anyone uses the trace or the mode, an armed function check included, since that will
// start recording at its next block.
bool shadow_busy() { return s_ls_shadow_owner || s_ls_prev_valid || s_lsf_active || g_ls_mode || g_ls_replay_active; }
}  // namespace

int ls_shadow_record_begin() {
  if (shadow_busy()) return 0;
  trace_clear();
  s_ls_shadow_saw_exception = 0;
  s_ls_shadow_owner = 1;
  set_mode(1, 0);
  return 1;
}

// A call without an open record returns 0 and leaves the outputs alone. Otherwise both are filled,
// even when 0 is returned for a trace that overflowed or cannot be replayed.
int ls_shadow_record_end(int32_t* n, int32_t* saw_exception) {
  if (s_ls_shadow_owner != 1) return 0;
  s_ls_shadow_owner = 0;
  set_mode(0, 0);
  if (n) *n = s_ls_trace_n;
  if (saw_exception) *saw_exception = s_ls_shadow_saw_exception;
  return !s_ls_overflow && !s_ls_unreplayable;
}

void ls_shadow_record_unreplayable() {
  if (s_ls_shadow_owner == 1) s_ls_unreplayable = 1;
}

// Replays what the buffer holds now, so it must come before either lockstep check starts a record
// of its own, which would clear the trace.
int ls_shadow_replay_begin() {
  if (shadow_busy() || s_ls_overflow || s_ls_unreplayable) return 0;
  replay_clear();
  s_ls_shadow_owner = 2;
  set_mode(2, 1);
  return 1;
}

// Success needs the whole trace: after 10 recorded accesses, a replay that made 9 returns 0
// although nothing mismatched. The outputs are filled even if no replay was open.
int ls_shadow_replay_end(int32_t* consumed, int32_t* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual) {
  const int mine = s_ls_shadow_owner == 2;
  if (mine) {
    s_ls_shadow_owner = 0;
    set_mode(0, 0);
  }
  if (consumed) *consumed = s_ls_trace_idx;
  if (kind) *kind = s_ls_mismatch ? s_ls_m_kind : 0;
  if (pc) *pc = s_ls_m_pc;
  if (addr) *addr = s_ls_m_addr;
  if (expected) *expected = s_ls_m_exp;
  if (actual) *actual = s_ls_m_act;
  return mine && !s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n;
}

void ls_shadow_abort() {
  if (!s_ls_shadow_owner) return;
  s_ls_shadow_owner = 0;
  set_mode(0, 0);
}

// A counter, so that begin and end pairs may nest; an end without a begin is ignored.
void ls_suppress_begin() { g_ls_suppress_record++; }
void ls_suppress_end() {
  if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

// ---- lockstep -------------------------------------------------------------------------------

namespace {

// Indexed by the BK_ numbers below, as k_func_kinds is by the FK_ numbers, so a name added in the
// middle shifts those after it. The limits 10 and 12 in the name functions must match the lengths.
const char* const k_block_kinds[] = {"none",      "reg",        "hi",        "lo",
                                     "write-val", "read-addr",  "write-addr", "trace-exhausted",
                                     "compiled-extra-ops",      "path-cap"};
const char* const k_func_kinds[] = {"none",      "gpr",       "hi",         "lo",
                                    "pc",        "write-val", "read-addr",  "write-addr",
                                    "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

enum : int {
  BK_WRITE_VAL = 4, BK_READ_ADDR = 5, BK_WRITE_ADDR = 6,
  FK_GPR = 1, FK_HI = 2, FK_LO = 3, FK_WRITE_VAL = 5, FK_READ_ADDR = 6, FK_WRITE_ADDR = 7,
  FK_TRACE_EXHAUSTED = 8, FK_PATH_CAP = 10, FK_UNSUPPORTED = 11,
  BLOCK_STEPS = 512, FUNC_STEPS = 250000, REPORT_TRACE = 48,
};

// One kept report. where is the block or the function entry, pc the instruction at fault, expected
// the interpreter's value and actual the translated code's.
struct Divergence {
  int found, kind;
  uint32_t frame, where, pc, addr, expected, actual;
  int reg;
  uint32_t trace_ops, replay_ops, steps;
  LsTraceEntry trace[REPORT_TRACE];
  int trace_n;
  int idx;
};

uint32_t s_ls_frame_lo = 0, s_ls_frame_hi = 0;
int s_ls_record_only = 0;
uint32_t s_ls_block = 0;
// s_ls_R0 is the CPU as the recorded block began. Replays work on s_scratch, so the live registers
// stay untouched.
CPUState s_ls_R0, s_scratch;
Divergence s_div;
uint64_t s_blocks_checked = 0;

uint32_t s_lsf_frame_lo = 0, s_lsf_frame_hi = 0;
// s_lsf_active arms a call; s_lsf_recording follows at the first block leader inside it.
int s_lsf_record_only = 0, s_lsf_recording = 0, s_lsf_saw_irq = 0;
uint32_t s_lsf_dispatch_entry = 0, s_lsf_entry = 0, s_lsf_frame = 0;
CPUState s_lsf_R0;
Divergence s_fdiv;
uint64_t s_segments_checked = 0, s_skipped_irq = 0, s_skipped_overflow = 0, s_skipped_unhandled = 0,
         s_skipped_conflict = 0, s_skipped_disabled = 0;

// An upper bound of 0 means the window is off, so a window from 0 to 0 checks nothing.
void refresh_leader_hooks() { g_ls_leader_hooks = s_ls_frame_hi != 0 || s_lsf_frame_hi != 0; }

uint32_t frame_now() { return uint32_t(s_frame_count); }

void keep_trace(Divergence* d) {
  // The report keeps the first 48 entries while idx counts in the full trace: a replay stopped at
  // entry 120 has idx 120 and entries 0 to 47.
  d->trace_n = s_ls_trace_n < REPORT_TRACE ? s_ls_trace_n : REPORT_TRACE;
  std::memcpy(d->trace, s_ls_trace, sizeof(LsTraceEntry) * size_t(d->trace_n));
  d->idx = s_ls_trace_idx;
}

// A replay overwrites the global record of the last refused instruction, so the live one is set
// aside and put back.
struct Latch {
  int seen;
  uint32_t pc, insn;
  const char* reason;
};
Latch latch_save() { return {g_unsupported_seen, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason}; }
void latch_restore(const Latch& l) {
  g_unsupported_seen = l.seen;
  g_unsupported_pc = l.pc;
  g_unsupported_insn = l.insn;
  g_unsupported_reason = l.reason;
}

// One replayed instruction on the scratch state: 1 transfer, 0 fall
// through, -1 refused; *next is the address after it.
int replay_step(uint32_t pc, uint32_t* next) {
  uint32_t word;
  s_ls_cur_pc = pc;
  g_unsupported_seen = 0;
  if (!interp_fetch(pc, &word)) {
    // 0 tells a failed fetch from a refused instruction, whose word stays in place. On -1, *next
    // keeps the caller's value.
    g_unsupported_insn = 0;
    return -1;
  }
  uint32_t nx;
  const int t = exec_one_fetched(&s_scratch, pc, word, &nx);
  if (g_unsupported_seen) return -1;
  *next = t ? s_scratch.pc : nx;
  return t;
}

// Replays the block that ended as next_block began. The comparison covers the accesses and not the
// registers, and accesses left over in the trace are not reported.
void ls_replay_and_compare(uint32_t frame, uint32_t next_block) {
  s_scratch = s_ls_R0;
  replay_clear();
  const Latch latch = latch_save();
  set_mode(2, 1);
  uint32_t pc = s_ls_block | 0x80000000u;
  for (int i = 0; i < BLOCK_STEPS; ++i) {
    uint32_t nx = pc + 4;
    const int t = replay_step(pc, &nx);
    // A transfer ends the block, and so does a refusal; neither is a divergence here.
    if (t != 0 || s_ls_mismatch || s_ls_replay_done) break;
    pc = nx;
    // Segment bits are ignored: 0x80010040 and 0x00010040 differ by 0x80000000, which PHYS masks
    // away.
    if (((pc ^ next_block) & PHYS) == 0) break;
  }
  // A load left in its delay belongs to the scratch state and must not reach the live registers.
  dirty_ram_ld_delay_discard();
  s_blocks_checked++;
  set_mode(0, 0);
  latch_restore(latch);
  if (!s_ls_mismatch) return;
  keep_trace(&s_div);
  if (s_div.found) return;
  s_div.found = 1;
  s_div.kind = s_ls_m_kind == MISMATCH_READ_ADDR ? BK_READ_ADDR : s_ls_m_kind == MISMATCH_WRITE_ADDR ? BK_WRITE_ADDR : BK_WRITE_VAL;
  s_div.frame = frame;
  s_div.where = s_ls_block;
  s_div.pc = s_ls_m_pc;
  s_div.addr = s_ls_m_addr;
  s_div.expected = s_ls_m_exp;
  s_div.actual = s_ls_m_act;
  s_div.reg = 0;
}

void lsf_report(int kind, uint32_t pc, uint32_t addr, uint32_t exp, uint32_t act, int reg, uint32_t steps) {
  if (s_fdiv.found) return;
  s_fdiv.found = 1;
  s_fdiv.kind = kind;
  s_fdiv.frame = s_lsf_frame;
  s_fdiv.where = s_lsf_entry;
  s_fdiv.pc = pc;
  s_fdiv.addr = addr;
  s_fdiv.expected = exp;
  s_fdiv.actual = act;
  s_fdiv.reg = reg;
  s_fdiv.trace_ops = uint32_t(s_ls_trace_n);
  s_fdiv.replay_ops = uint32_t(s_ls_trace_idx);
  s_fdiv.steps = steps;
  keep_trace(&s_fdiv);
}

// Replays a whole call from its first recorded block, then compares the registers with the live
// cpu. Stored memory needs no comparison of its own, since the write hook has checked each store.
void lsf_replay_and_compare(CPUState* cpu) {
  s_scratch = s_lsf_R0;
  s_scratch.pc = s_lsf_entry;
  const Latch latch = latch_save();
  // Replayed instructions can change these two debug values, so they are restored with the latch.
  const uint32_t store_pc = g_debug_last_store_pc, func = g_debug_current_func_addr;
  replay_clear();
  set_mode(2, 1);
  // Where the translated run ended: its pc, or (a normal return leaves pc
  // 0) the return address it was called with.
  const uint32_t c = cpu->pc ? cpu->pc : s_lsf_R0.gpr[31];
  uint32_t pc = s_lsf_entry, steps = 0;
  int kind = 0;
  uint32_t refused_word = 0;
  for (;;) {
    // The end address counts after at least one step and with the trace used up, so a loop or a
    // recursion that passes it early does not stop the replay. If c is 0 another exit has to end
    // it.
    if (steps >= 1 && c && ((pc ^ c) & PHYS) == 0 && s_ls_trace_idx == s_ls_trace_n) break;
    if (steps >= FUNC_STEPS) {
      kind = FK_PATH_CAP;
      break;
    }
    uint32_t nx = pc + 4;
    const int t = replay_step(pc, &nx);
    ++steps;
    if (t < 0) {
      kind = FK_UNSUPPORTED;
      refused_word = g_unsupported_insn;
      break;
    }
    if (s_ls_mismatch) break;
    if (s_ls_replay_done) {
      kind = FK_TRACE_EXHAUSTED;
      break;
    }
    pc = nx;
  }
  dirty_ram_ld_delay_discard();
  s_segments_checked++;
  latch_restore(latch);
  g_debug_last_store_pc = store_pc;
  g_debug_current_func_addr = func;
  set_mode(0, 0);
  // A mismatch goes first: if the same step was also refused, the mismatch is the one reported.
  if (s_ls_mismatch) {
    const int k = s_ls_m_kind == MISMATCH_READ_ADDR ? FK_READ_ADDR : s_ls_m_kind == MISMATCH_WRITE_ADDR ? FK_WRITE_ADDR : FK_WRITE_VAL;
    lsf_report(k, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, 0, steps);
  } else if (kind == FK_PATH_CAP) {
    lsf_report(kind, pc, 0, c, pc, 0, steps);
  } else if (kind == FK_UNSUPPORTED) {
    lsf_report(kind, pc, 0, 0, refused_word, 0, steps);
  } else if (kind == FK_TRACE_EXHAUSTED) {
    lsf_report(kind, s_ls_cur_pc, 0, 0, 0, 0, steps);
  } else {
    // Register 0 is left out. The first difference found is reported, registers before hi and lo.
    for (int r = 1; r < 32; ++r)
      if (s_scratch.gpr[r] != cpu->gpr[r]) return lsf_report(FK_GPR, pc, 0, s_scratch.gpr[r], cpu->gpr[r], r, steps);
    if (s_scratch.hi != cpu->hi) return lsf_report(FK_HI, pc, 0, s_scratch.hi, cpu->hi, 0, steps);
    if (s_scratch.lo != cpu->lo) return lsf_report(FK_LO, pc, 0, s_scratch.lo, cpu->lo, 0, steps);
  }
}

bool in_window(uint32_t f, uint32_t lo, uint32_t hi) { return f >= lo && f <= hi; }

}  // namespace

// A handler's accesses land in the trace but are not part of the replayed function, so
// ls_func_exit skips such a call; the ls_shadow interface passes the flag to its caller.
void ls_note_exception_entry() {
  if (s_lsf_active) s_lsf_saw_irq = 1;
  if (s_ls_shadow_owner == 1) s_ls_shadow_saw_exception = 1;
}

// A window that is cleared or moved ends the record in flight: the block
// or call it was taken for no longer belongs to the window, and a record
// left running would keep every access of the rest of the run going
// through the trace (and make the function check skip every later call as
// a conflict).
void ls_set_window(uint32_t lo, uint32_t hi) {
  if ((lo != s_ls_frame_lo || hi != s_ls_frame_hi) && s_ls_prev_valid) {
    s_ls_prev_valid = 0;
    set_mode(0, 0);
    trace_clear();
  }
  s_ls_frame_lo = lo;
  s_ls_frame_hi = hi;
  refresh_leader_hooks();
}
void ls_set_record_only(int on) { s_ls_record_only = on ? 1 : 0; }
void ls_func_set_window(uint32_t lo, uint32_t hi) {
  if ((lo != s_lsf_frame_lo || hi != s_lsf_frame_hi) && s_lsf_active) {
    // A call that is armed but not yet recording has not switched the mode on, so dropping its
    // flag is enough.
    const int recording = s_lsf_recording;
    s_lsf_active = s_lsf_recording = 0;
    if (recording) {
      set_mode(0, 0);
      trace_clear();
    }
  }
  s_lsf_frame_lo = lo;
  s_lsf_frame_hi = hi;
  refresh_leader_hooks();
}
void ls_func_set_record_only(int on) { s_lsf_record_only = on ? 1 : 0; }

// Called as each block begins, so one call closes the previous block's record and opens the next.
void ls_at_leader(uint32_t block, CPUState* cpu) {
  if (s_lsf_active) {
    if (!s_lsf_recording && !s_fdiv.found && g_ls_mode == 0 && cpu) {
      s_lsf_R0 = *cpu;
      trace_clear();
      // The replay starts at this leader, which need not be the address given to ls_func_enter.
      // Later leaders of the same call leave the record alone.
      s_lsf_entry = block | 0x80000000u;
      s_lsf_recording = 1;
      set_mode(1, 0);
    }
    return;
  }
  if (!s_ls_frame_hi || s_div.found || !cpu || g_ls_replay_active || s_ls_shadow_owner) return;
  const uint32_t frame = frame_now();
  if (!in_window(frame, s_ls_frame_lo, s_ls_frame_hi)) {
    // Outside the window an open record is dropped without a comparison.
    if (s_ls_prev_valid) {
      s_ls_prev_valid = 0;
      set_mode(0, 0);
    }
    return;
  }
  if (s_ls_prev_valid) {
    // Recording stops before the replay, which sets the mode to 2 itself and leaves it at 0.
    s_ls_prev_valid = 0;
    set_mode(0, 0);
    if (s_ls_record_only)
      s_blocks_checked++;
    else {
      ls_replay_and_compare(frame, block);
      if (s_div.found) return;
    }
  }
  const uint32_t phys = block & PHYS;
  // The first 64 KiB of RAM and everything past its end go unchecked: 0x8000FFFC is skipped,
  // 0x80010000 is recorded.
  if (phys <= 0xFFFFu || phys >= g_psx_ram_size) return;
  s_ls_R0 = *cpu;
  trace_clear();
  s_ls_block = block;
  s_ls_prev_valid = 1;
  set_mode(1, 0);
}

void ls_func_enter(uint32_t entry, CPUState* cpu) {
  if (!s_lsf_frame_hi || s_fdiv.found || !cpu) return;
  // Calls made inside an armed call end up here. Their accesses stay part of the outer call's
  // trace.
  if (g_ls_replay_active || g_ls_mode || s_lsf_active || s_ls_shadow_owner) {
    s_skipped_conflict++;
    return;
  }
  if (psx_get_in_exception()) {
    s_skipped_irq++;
    return;
  }
  const uint32_t frame = frame_now();
  if (!in_window(frame, s_lsf_frame_lo, s_lsf_frame_hi)) {
    s_skipped_disabled++;
    return;
  }
  const uint32_t phys = entry & PHYS;
  if (phys < 0x10000u || phys >= g_psx_ram_size) return;
  // This arms the check; the registers are copied and the recording begins at the next leader.
  s_lsf_active = 1;
  s_lsf_dispatch_entry = entry;
  s_lsf_frame = frame;
  s_lsf_saw_irq = 0;
  s_lsf_recording = 0;
}

// The live cpu must still be as the call left it, since the replay is compared against it. Each
// armed call adds to one counter: checked, or the reason it was skipped.
void ls_func_exit(uint32_t entry, CPUState* cpu, uint32_t result) {
  if (!s_lsf_active) return;
  const int recorded = s_lsf_recording;
  s_lsf_active = 0;
  s_lsf_recording = 0;
  set_mode(0, 0);
  if (entry != s_lsf_dispatch_entry) s_skipped_conflict++;
  else if (!recorded || result == 0) s_skipped_unhandled++;
  else if (s_lsf_saw_irq) s_skipped_irq++;
  else if (s_ls_overflow) s_skipped_overflow++;
  else if (s_lsf_record_only) s_segments_checked++;
  else lsf_replay_and_compare(cpu);
}

int ls_block_divergence_kind() { return s_div.found ? s_div.kind : 0; }
int ls_func_divergence_kind() { return s_fdiv.found ? s_fdiv.kind : 0; }
const char* ls_block_kind_name(int k) { return k >= 0 && k < 10 ? k_block_kinds[k] : "none"; }
const char* ls_func_kind_name(int k) { return k >= 0 && k < 12 ? k_func_kinds[k] : "none"; }

// Records in flight are ended first, so the window setters at the end find nothing left to close.
void ls_lockstep_reset() {
  ls_shadow_abort();
  s_ls_prev_valid = s_lsf_active = s_lsf_recording = 0;
  set_mode(0, 0);
  trace_clear();
  s_div = Divergence{};
  s_fdiv = Divergence{};
  s_blocks_checked = s_segments_checked = 0;
  s_skipped_irq = s_skipped_overflow = s_skipped_unhandled = s_skipped_conflict = s_skipped_disabled = 0;
  ls_set_window(0, 0);
  ls_func_set_window(0, 0);
  s_ls_record_only = s_lsf_record_only = 0;
}

// ---- reports ---------------------------------------------------------------------------------

namespace {

// The trace entries and the closing "]}", entries while 48 bytes remain.
int finish_trace(InterpJson& o, const Divergence& d) {
  for (int i = 0; i < d.trace_n; ++i) {
    // Stopping early shortens the list but leaves space for the closing brackets, so the JSON
    // stays well formed.
    if (o.room() < 48) break;
    const LsTraceEntry& e = d.trace[i];
    if (!o.add(3, "%s\"%c%d:%08X=%08X\"", i ? "," : "", e.kind ? 'W' : 'R', e.width, e.addr, e.value)) {
      o.ok = true;
      break;
    }
  }
  // A refused entry must not block the closing text, so the state is set back before it is
  // written.
  o.ok = true;
  if (!o.add(0, "]}")) return o.fallback();
  return o.n;
}

}  // namespace

int ls_get_diverge_json(char* buf, int size) {
  InterpJson o(buf, size);
  const Divergence& d = s_div;
  if (!o.add(3,
             "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
             "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
             "\"window\":[%u,%u],\"recording\":%d,\"div_idx\":%d,\"trace\":[",
             d.found, ls_block_kind_name(d.kind), d.frame, d.where, d.pc, d.addr, d.expected, d.actual, d.reg,
             (unsigned long long)s_blocks_checked, s_ls_frame_lo, s_ls_frame_hi, s_ls_prev_valid, d.idx))
    return o.fallback();
  return finish_trace(o, d);
}

// Here recording is 1 for a call that is merely armed, before its first leader; trace_ops and
// replay_ops are those of the kept divergence, not of the current trace.
int ls_get_func_json(char* buf, int size) {
  InterpJson o(buf, size);
  const Divergence& d = s_fdiv;
  if (!o.add(3,
             "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
             "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
             "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
             "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"recording\":%d,\"trace_ops\":%u,\"replay_ops\":%u,"
             "\"steps\":%u,\"div_idx\":%d,\"trace\":[",
             d.found, ls_func_kind_name(d.kind), d.frame, d.where, d.pc, d.addr, d.expected, d.actual, d.reg,
             (unsigned long long)s_segments_checked, (unsigned long long)s_skipped_irq,
             (unsigned long long)s_skipped_overflow, (unsigned long long)s_skipped_unhandled,
             (unsigned long long)s_skipped_conflict, (unsigned long long)s_skipped_disabled, s_lsf_frame_lo,
             s_lsf_frame_hi, s_lsf_active, d.trace_ops, d.replay_ops, d.steps, d.idx))
    return o.fallback();
  return finish_trace(o, d);
}
