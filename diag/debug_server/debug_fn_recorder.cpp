// The function-entry and exit recorder: while the trace is active (the
// fn_filter command, PSX_FN_FILTER at start-up) the dispatcher brackets each
// function it runs from a BIOS backend's table with debug_server_fn_enter and
// debug_server_fn_leave, and these write the function-entry ring (arguments
// and saved registers) and the function-exit ring (return values), 262,144
// records each, record q in slot q mod capacity.
//
// Pairing. Every recorded entry is pushed on a depth stack of 256 frames
// and its exit pops it, so an exit names its entry (and the entry, while
// still held, its exit). A frame that an unwind discarded (a jump from
// inside the function to the scheduler) never sees its exit: the next entry
// at its dispatch depth or above, or the exit of a frame below it, drops it.
// An exit whose entry is no longer on the stack (the trace was cleared in
// between) is an unmatched return; an entry that finds the stack full is
// recorded without a frame (an overflow); a function that leaves for
// another address with its caller's return address still in ra jumped on
// rather than returned (a tail call). Emulation thread; the dispatcher tests
// s_fn_trace_active before it calls in.
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_host.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_dispatch.h"

namespace {

constexpr int kStackMax = 256;
// A token with this bit names an entry that has no stack frame.
constexpr uint64_t kNoFrame = 1ull << 63;
constexpr uint64_t kNone = ~0ull;

struct FnFrame {
  uint64_t entry_seq;
  uint32_t ra;
  int loop_depth;  // the dispatcher's nesting at the entry
};
FnFrame s_stack[kStackMax];

enum : int { R_V0 = 2, R_V1 = 3, R_A0 = 4, R_T1 = 9, R_S0 = 16, R_RA = 31 };

}  // namespace

uint64_t debug_server_fn_enter(const CPUState* cpu, uint32_t func) {
  if (!s_fn_trace_active || !cpu || func < s_fn_trace_filter_lo || func >= s_fn_trace_filter_hi) return 0;
  DebugRings& r = debug_rings();
  while (r.fn_stack_top > 0 && s_stack[r.fn_stack_top - 1].loop_depth >= g_psx_dispatch_depth) --r.fn_stack_top;
  const uint64_t seq = r.fn_entry_seq++;
  const uint32_t* g = cpu->gpr;
  FnEntryRecord& e = r.fn_entry[seq % FN_ENTRY_RING];
  e.seq = seq;
  e.exit_seq = kNone;
  e.func = func;
  e.ra = g[R_RA];
  e.a0 = g[R_A0], e.a1 = g[R_A0 + 1], e.a2 = g[R_A0 + 2], e.a3 = g[R_A0 + 3];
  e.t1 = g[R_T1];
  e.s0 = g[R_S0], e.s1 = g[R_S0 + 1], e.s2 = g[R_S0 + 2], e.s3 = g[R_S0 + 3];
  e.depth = uint32_t(r.fn_stack_top);
  e.frame = uint32_t(s_frame_count);
  if (r.fn_stack_top >= kStackMax) {
    ++r.fn_stack_overflows;
    return (seq + 1) | kNoFrame;
  }
  s_stack[r.fn_stack_top++] = {seq, g[R_RA], g_psx_dispatch_depth};
  return seq + 1;
}

void debug_server_fn_leave(const CPUState* cpu, uint32_t func, uint64_t token) {
  if (!token || !cpu) return;
  DebugRings& r = debug_rings();
  const uint64_t entry_seq = (token & ~kNoFrame) - 1;
  uint64_t matched = kNone;
  if (token & kNoFrame) {
    matched = entry_seq;
  } else {
    int at = r.fn_stack_top - 1;
    while (at >= 0 && s_stack[at].entry_seq != entry_seq) --at;
    if (at < 0) {
      ++r.fn_unmatched_returns;
    } else {
      const uint32_t ra = s_stack[at].ra;
      if (cpu->pc != ra && cpu->gpr[R_RA] == ra) ++r.fn_tail_calls;
      r.fn_stack_top = at;
      matched = entry_seq;
    }
  }
  const uint64_t seq = r.fn_exit_seq++;
  r.fn_exit[seq % FN_EXIT_RING] = {
      seq, matched, func, cpu->gpr[R_V0], cpu->gpr[R_V1], uint32_t(r.fn_stack_top), uint32_t(s_frame_count)};
  if (matched == kNone) return;
  FnEntryRecord& e = r.fn_entry[matched % FN_ENTRY_RING];
  if (e.seq == matched) e.exit_seq = seq;
}

void debug_server_fn_trace_clear() {
  DebugRings& r = debug_rings();
  r.fn_entry_seq = r.fn_exit_seq = 0;
  r.fn_stack_top = 0;
  r.fn_unmatched_returns = r.fn_stack_overflows = r.fn_tail_calls = 0;
  r.fn_direct_seen = r.fn_direct_no_cpu = r.fn_direct_filtered = 0;
  // Handing the pages back keeps a cleared trace from holding 36 MiB.
  diag_host_release(r.fn_entry, sizeof r.fn_entry);
  diag_host_release(r.fn_exit, sizeof r.fn_exit);
}
