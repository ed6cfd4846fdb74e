// The trace rings the debug server keeps for its command families (write
// traces, function entries and exits, call focus, event control blocks,
// MMIO reads and writes, GP1 words, guest thread events and exception
// returns, saved registers and probes). debug_server_init resets them.
// The table (over 600 MiB of address space) is mapped at its first use, the
// server's start-up reset in the program: a run without the server never
// maps it. Pages are resident only where written, and a clear hands them
// back (diag_host_release) instead of touching them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  WTRACE_RING = 262144,
  WTRACE_BOOT_RING = 262144,
  WTRACE_ALL_RING = 4194304,
  WTRACE_TRANS_RING = 1048576,
  FN_ENTRY_RING = 262144,
  FN_EXIT_RING = 262144,
  CALL_FOCUS_RING = 1048576,
  EVCB_RING = 4096,
  MMIO_TRACE_RING = 262144,
  GP1_TRACE_RING = 524288,
  MMIO_RTRACE_RING = 262144,
  DISPATCH_UNIQUE_SLOTS = 4096,
  THREAD_TRACE_RING = 65536,
  RESTORE_TRACE_RING = 65536,
  SREG_TRACE_RING = 262144,
  SREG_LAST_BYTES = 1280,
  PROBE_TRACE_RING = 65536,
};

struct WtraceRecord {
  uint64_t seq;
  uint32_t addr, old, new_value, ra, func, pc, cpu_pc;
  uint32_t sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5;
  uint32_t frame;
  uint8_t w;
  int8_t dma_ch;
};
struct WtraceAllRecord {
  uint64_t seq;
  uint32_t addr, new_value, pc, ra, frame;
  uint8_t w;
};
struct WtraceTransRecord {
  uint64_t seq;
  uint32_t addr, old, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
  uint8_t w;
};
struct FnEntryRecord {
  uint64_t seq, exit_seq;
  uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
struct FnExitRecord {
  uint64_t seq, entry_seq;
  uint32_t func, v0, v1, depth, frame;
};
struct CallFocusRecord {
  uint64_t seq;
  uint32_t func, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3;
  uint32_t stk10, stk14, stk18, stk20, stk40;
  uint32_t obj, obj10, obj14, obj18, obj30, obj30_0, obj30_1, obj34, obj35, obj36, obj37, obj38, obj3c, obj40,
      obj44, obj45, obj46, obj49, obj4a, obj50, obje0, obje3, obje4, obje5, obje6, obje8, obje9, objea;
};
struct EvcbSnapshot {
  uint64_t seq, fn_entry_seq;
  uint8_t tag;
  uint32_t evcb_base, evcb_total_bytes, entry_count, a0, a1, v0, counter_7514, flag_755A, flag_75C0, frame;
  uint32_t entries[32][7];
};
struct MmioTraceRecord {
  uint64_t seq;
  uint32_t addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
  uint8_t w;
};
struct Gp1TraceRecord {
  uint64_t seq;
  uint32_t val, func, pc, cpu_pc, ra, sp, a0, a1, sr, epc, frame;
};

struct ThreadTraceEntry {
  uint64_t seq;
  uint32_t kind;
  uint32_t current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp,
      a0, a1, a2, a3, s0, s1, s2, s3, sr, epc, saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1,
      saved_s2, saved_s3, saved_sp, saved_ra, saved_pc, saved_sr, task_ptr, task_state, task_mode, task_submode,
      istat, imask, frame;
  uint8_t in_exc;
};
struct RestoreTraceEntry {
  uint64_t seq;
  uint32_t kind;
  uint32_t jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc, istat,
      imask, frame;
  uint8_t in_exc;
};
struct SregTraceEntry {
  uint64_t seq;
  uint32_t tcb, func, ra, sp, s0, s1, s2, s3, s4, s5, s6, s7, prev_s0, prev_s1, prev_s2, prev_s3, a0, a1, a2, a3;
  uint32_t stk10, stk14, stk18, stk1c, stk20, stk28, stk40, task_ptr, task_state, task_mode, task_submode, frame;
  uint8_t reason;
};
struct ProbeTraceEntry {
  uint64_t seq;
  uint32_t pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
  uint8_t in_exc;
};

struct DebugRings {
  WtraceRecord wtrace[WTRACE_RING];
  uint64_t wtrace_seq;
  uint32_t wtrace_head;
  WtraceRecord wtrace_boot[WTRACE_BOOT_RING];
  uint64_t wtrace_boot_total;
  uint32_t wtrace_boot_count;
  WtraceAllRecord wtrace_all[WTRACE_ALL_RING];
  uint64_t wtrace_all_seq;
  uint32_t wtrace_all_head;
  WtraceTransRecord wtrace_trans[WTRACE_TRANS_RING];
  uint64_t wtrace_trans_seq;
  FnEntryRecord fn_entry[FN_ENTRY_RING];
  uint64_t fn_entry_seq;
  int32_t fn_stack_top;
  uint64_t fn_unmatched_returns, fn_stack_overflows, fn_tail_calls, fn_direct_seen, fn_direct_no_cpu,
      fn_direct_filtered;
  FnExitRecord fn_exit[FN_EXIT_RING];
  uint64_t fn_exit_seq;
  uint32_t dispatch_unique[DISPATCH_UNIQUE_SLOTS];
  CallFocusRecord call_focus[CALL_FOCUS_RING];
  uint64_t call_focus_seq;
  EvcbSnapshot evcb[EVCB_RING];
  uint64_t evcb_seq, evcb_entry_count, evcb_exit_count, evcb_unwound_count;
  int evcb_pending_active;
  MmioTraceRecord mmio[MMIO_TRACE_RING];
  uint64_t mmio_seq;
  uint32_t mmio_head;
  Gp1TraceRecord gp1[GP1_TRACE_RING];
  uint64_t gp1_seq;
  uint32_t gp1_head;
  MmioTraceRecord mmio_rtrace[MMIO_RTRACE_RING];
  uint64_t mmio_rtrace_seq;
  uint32_t mmio_rtrace_head;
  ThreadTraceEntry thread_trace[THREAD_TRACE_RING];
  uint64_t thread_trace_seq;
  RestoreTraceEntry restore_trace[RESTORE_TRACE_RING];
  uint64_t restore_trace_seq;
  SregTraceEntry sreg_trace[SREG_TRACE_RING];
  uint64_t sreg_trace_seq;
  uint8_t sreg_last[SREG_LAST_BYTES];
  ProbeTraceEntry probe_trace[PROBE_TRACE_RING];
  uint64_t probe_trace_seq;
};
// Null until the first use; readers on other threads (the freeze dump) load
// it and skip the rings while it is null.
extern std::atomic<DebugRings*> g_debug_rings_block;
// Maps the table (ends the process when the address space is exhausted).
DebugRings& debug_rings_map();
static inline DebugRings& debug_rings() {
  DebugRings* r = g_debug_rings_block.load(std::memory_order_acquire);
  return r ? *r : debug_rings_map();
}

