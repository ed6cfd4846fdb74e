// The dirty-RAM interpreter: runs guest code that has no valid translation
// (code loaded or written at run time, changed game text, jumps into the
// middle of functions). It decides whether an address may be interpreted,
// runs it through the block engine (interp_blocks.h) and, for whatever the
// engine leaves, instruction by instruction through the executor
// (stub_interpreter.h), delivers interrupts at safe points and hands back to
// translated code as soon as execution reaches clean translated text.
//
// Entered by the dispatcher with dirty_ram_dispatch; span runs re-run a
// guest routine between two addresses. Counters are plain u64 that only
// grow. Main thread only.
#pragma once
#include <cstdint>

#include "runtime/core/traps.h"  // g_sentinel_reach_traps

struct CPUState;

extern int g_dirty_interp_active;           // interpreter (or a precise slice) runs guest code
extern int g_exec_phase;                    // 0 translated, 1 interpreter, 2 overlay module, 3 nested call, 4 GPU
extern uint32_t g_dirty_safe_resume_pc;     // resume address while the interpreter delivers interrupts
extern int g_cosim_dirty_pump_site;         // why it delivers (site codes 1..7)
extern uint32_t g_dirty_interp_chain_target;
extern uint64_t s_last_dirty_irq_pump_insns;
extern uint32_t g_dirty_span_lo, g_dirty_span_hi;  // physical span window, 0/0 = none

extern uint64_t g_dirty_ram_insns_run, g_dirty_ram_blocks_run, g_dirty_ram_native_handoffs,
    g_dirty_ram_guard_yields, g_dirty_ram_aborts, g_dirty_window_dispatches,
    g_dirty_pump_count, g_dirty_pump_max_gap_insns, g_async_rfe_fire_count, g_sentinel_reach_dirty;

// The last refused instruction or guard yield of a run is a diagnostics
// mark (g_dirty_ram_last_unsupported_*, diag/diag_marks.h).

enum : uint32_t {
  DIRTY_RAM_GUARD_INSNS = 1000000,  // a run yields after this many instructions
  DIRTY_RAM_PC_TABLE_SLOTS = 262144,
  PSX_EXCEPTION_SENTINEL = 0x80000048u,
};

struct DirtyRamPcEntry {
  uint32_t addr;  // physical, 0 = free
  uint32_t overlay_crc;
  uint64_t dispatches, insns, fresh;
  uint32_t caller_ra;
  uint8_t resident;
};
extern DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS];

// The first run that ended at PC 0 (of g_pczero_count): its address (0),
// the guest ra, the interrupt-delivery resume PC and the exception flag;
// zeros when there was none.
extern uint64_t g_pczero_count;
void dirty_ram_pczero_first(uint32_t* addr, uint32_t* ra, uint32_t* safe_resume, int* in_exc);

// 0: refused, nothing executed. 1: handled; cpu->pc holds where execution
// continues (0: the guest function has finished).
int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t return_address);

struct DirtyRamSpanFailure {
  uint32_t reason, stopped_at, start, end, return_address, detail;
  uint64_t insns;
};
// Reasons: 1 address 0, 2 left the span other than by a call, 3 bail,
// 4 instruction budget exceeded, 5 dispatch refused, 6 bad arguments,
// 7 a call out of the span came back elsewhere.
int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t max_insns);
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out);

void dirty_ram_irq_ambient_resync_after_restore();
int dirty_ram_interp_is_active();
int psx_exec_phase();

// A stand-alone run for tests and the demo, without the scheduler: keeps
// dispatching into the interpreter from cpu->pc, delivering interrupts at
// its boundaries, until the guest executes BREAK, the budget of guest
// instructions is spent, execution returns (pc 0) or an address is refused.
enum PsxInterpRunEnd { PSX_RUN_BREAK, PSX_RUN_BUDGET, PSX_RUN_RETURNED, PSX_RUN_REFUSED };
PsxInterpRunEnd psx_interp_run_until(CPUState* cpu, uint64_t max_instructions);
