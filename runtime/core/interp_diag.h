// Records of the crossing between interpreted and translated code, kept so
// re-entrancy and host-stack problems can be seen after the fact:
//   - per-frame entry counts of three fixed game sites;
//   - the execution boundary probe: every call to a watched address across
//     the boundary in a detail ring, a per-frame summary ring, and an
//     optional stop when one frame has too many crossings or the host stack
//     grows past a threshold (PSX_XPROBE_WATCH, _FRAME_TRIP, _STK_KB,
//     _WARMUP);
//   - the call-return ring of JALR calls made by interpreted code inside a
//     window the debug server sets;
//   - a marker in the instruction log.
// The crash trace embeds the site records and the probe report; the debug
// server arms the probe, sets the windows and reads the rings. Nothing here
// changes guest behaviour except the probe's stop. Host-stack use is that
// of the stack the caller runs on (a BIOS-thread fiber's own). Main thread;
// readers take the records without locks.
#pragma once
#include <cstdint>

#include "diag/diag_marks.h"

struct CPUState;

struct InterpSiteHistory {
  uint32_t frame, hits;
  uint64_t cycle;
};
struct InterpSiteRecord {
  InterpSiteHistory history[32] = {};
  uint64_t written = 0;
  uint32_t cur_hits = 0;
  uint32_t cur_frame = 0xFFFFFFFFu;  // none yet
  uint32_t max_hits = 0;
};
extern InterpSiteRecord g_site_interp, g_site_dd954, g_site_dd264;
void interp_site_hit(InterpSiteRecord* r);
// The game sites the three records watch.
enum : uint32_t { INTERP_SITE_A954 = 0x8001A954u, INTERP_SITE_6264 = 0x80046264u };
// dirty_ram_dispatch's note of its entry address.
static inline void interp_site_dispatch_note(uint32_t pc) {
  if (pc == INTERP_SITE_A954) interp_site_hit(&g_site_dd954);
  else if (pc == INTERP_SITE_6264) interp_site_hit(&g_site_dd264);
}
int site_json(char* buf, int size, const char* name, const InterpSiteRecord* r);
int dirty_ram_re954_json(char* buf, int size);

// ---- the boundary probe ------------------------------------------------------------
extern int g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup;
extern int g_xprobe_tripped;
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
void dirty_ram_xprobe_watch_set(const char* list);
int dirty_ram_xprobe_watch_get(int index, uint32_t* out);
int dirty_ram_xprobe_watch_count();
// Before (phase 0) and after (phase 1) a call across the boundary.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t return_address, int phase);
int dirty_ram_xprobe_json(char* buf, int size);
// The crash report's members of the two above (host/ adds the section).
struct DiagOut;
void interp_crash_section(DiagOut& o);
// Forgets the probe's records, thresholds and watch list, and reads the
// environment again at the next note (tests).
void dirty_ram_xprobe_reset();

// ---- the call-return ring ------------------------------------------------------------
struct CallRetEntry {
  uint64_t seq, cycle;
  uint32_t frame, call_pc, target, sp, ra, s0, s3;
  uint64_t dispatches, interp_runs, freeze_checks;
  // At the end of the call.
  int32_t end_code;
  uint32_t end_pc, end_ra, end_sp, end_s0, end_s3, end_v0;
  int32_t bail, escape_reason, rfe_pending, in_exception;
  uint64_t d_dispatches, d_interp_runs, d_freeze_checks;
  uint32_t last_fn;
};
enum : int {
  CALLRET_IN_PLACE = 1,
  CALLRET_NATIVE_BAIL = 2, CALLRET_NATIVE_ELSEWHERE = 3, CALLRET_NATIVE_CONTRACT = 4, CALLRET_NATIVE_RETURNED = 5,
  CALLRET_OVERLAY_BAIL = 7, CALLRET_OVERLAY_ELSEWHERE = 8, CALLRET_OVERLAY_CONTRACT = 9, CALLRET_OVERLAY_RETURNED = 10,
  CALLRET_BIOS_BAIL = 11, CALLRET_BIOS_ELSEWHERE = 12, CALLRET_BIOS_RETURNED = 13,
  CALLRET_FOLLOWED = 14,
  CALLRET_IRQ_AT_RETURN = 0x100,
};
extern uint32_t g_callret_lo, g_callret_hi;
extern CallRetEntry g_callret_ring[64];
extern uint64_t g_callret_seq;
static inline int callret_armed() { return g_callret_lo < g_callret_hi; }
static inline int callret_watched(uint32_t pc) { return pc >= g_callret_lo && pc < g_callret_hi; }
// Opens the entry of a call; returns its sequence number.
uint64_t callret_begin(CPUState* cpu, uint32_t call_pc, uint32_t target);
void callret_end(CPUState* cpu, uint64_t seq, int end_code);

// ---- the instruction and control-flow logs ----------------------------------------------------
// Each keeps its latest record and the number of records made. (The
// instruction log's frozen flag, which a dispatch into a null page sets too,
// and the block log are diagnostics marks: diag/diag_marks.h.)
struct DirtyRamInsnLog {
  uint64_t seq;
  uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
  uint32_t current_tcb, task_ptr, task_mode, task_submode, frame, transferred;
};
extern DirtyRamInsnLog g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
struct DirtyRamFlowLog {
  uint64_t seq;
  uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
extern DirtyRamFlowLog g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
void dirty_ram_log_marker(uint32_t pc, uint32_t value, int code);

// ---- the instruction freeze ----------------------------------------------------------------
// Where the interpreter offers a block to the overlay loader: an arrival at
// g_insn_freeze_addr counts, and while the debug server runs becomes the
// instruction log's latest record (unless frozen); the g_insn_freeze_nth-th
// arrival freezes the log. Off, one compare with 0. The arrivals so far and
// the count that freezes.
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
void interp_insn_freeze_arrival(const CPUState* cpu, uint32_t pc);
static inline void interp_insn_freeze_note(const CPUState* cpu, uint32_t pc, uint32_t phys) {
  if (__builtin_expect(g_insn_freeze_addr != 0, 0) && phys == g_insn_freeze_addr) interp_insn_freeze_arrival(cpu, pc);
}
