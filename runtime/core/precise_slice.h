// Precise slicing and the load/store shadow.
//
// Slicing: translated code checks interrupts only where its blocks end.
// With PSX_PRECISE_SLICE=1 every translated block first asks
// psx_slice_block_impl; when an interrupt is deliverable already, or one
// falls due within the block (plus PSX_PRECISE_MARGIN instructions), the
// code from the block on runs through the interpreter's executor, the
// interrupt is taken at the exact instruction boundary, and interpreted
// execution goes on to the next point where translated code can resume (a
// function entry, code outside the game's text, a dirty page).
//
// Shadow: a lockstep check between two runs of the same guest code. One
// run (translated code, a native overlay module) records its memory
// accesses; the interpreter replays the code from the same starting state,
// is fed the recorded read values, and every access is compared; the first
// difference is kept and reported as JSON. The memory access paths call the
// hooks (psx_neighbours.h); the block-level and function-level checks run
// in a window of host frames set by the debug server.
//
// Main thread only; the debug server calls only the window setters and the
// JSON writers, which read plain variables.
#pragma once
#include <cstdint>

struct CPUState;

// ---- precise slicing ---------------------------------------------------------------
extern int g_psx_precise_slice;  // the switch translated code tests (psx_contract.h)
extern int g_precise_mode;       // 1 while a slice runs
extern uint64_t g_slice_fired, g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable;
extern int32_t g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want;
extern uint32_t g_slice_exit_pc;
extern int32_t g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint32_t g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;

enum : int32_t {
  PSX_SLICE_EXIT_NONE = 0,
  PSX_SLICE_EXIT_DISPATCHABLE = 1,
  PSX_SLICE_EXIT_REFUSED = 2,
  PSX_SLICE_EXIT_BAIL = 3,
  PSX_SLICE_EXIT_STEP_LIMIT = 4,
  PSX_SLICE_STEP_LIMIT = 200000,
};

// Reads PSX_PRECISE_SLICE ("1" turns slicing on) into g_psx_precise_slice;
// the host calls it once at start-up.
int psx_precise_slice_init_from_env();
// At the start of every translated block while slicing is on. 0: run the
// block as translated code; 1: it ran here, cpu->pc is where execution
// continues and the translated function leaves by its exit path.
int psx_slice_block_impl(CPUState* cpu, uint32_t block, uint32_t insns, int force);
// Forgets the environment's PSX_PRECISE_ALWAYS and PSX_PRECISE_MARGIN so
// the next block reads them again (tests).
void psx_precise_slice_reset_env();

// ---- the shadow trace and its hooks --------------------------------------------------
enum : int { LS_TRACE_MAX = 65536 };
struct LsTraceEntry {
  uint8_t kind;   // 0 read, 1 write
  uint8_t width;  // bytes
  uint32_t addr;
  uint32_t value;
};
extern int g_ls_mode;  // 0 off, 1 recording, 2 replaying
extern int g_ls_suppress_record;
uint32_t ls_read_hook(uint32_t addr, unsigned width, uint32_t value);
void ls_write_hook(uint32_t addr, unsigned width, uint32_t value);
int ls_trace_length();
const LsTraceEntry* ls_trace_entry(int index);
// Whether the trace overflowed.
int ls_trace_overflowed();

// Record/replay interface (overlay verification); see the definitions.
int ls_shadow_record_begin();
int ls_shadow_record_end(int32_t* n, int32_t* saw_exception);
void ls_shadow_record_unreplayable();
int ls_shadow_replay_begin();
int ls_shadow_replay_end(int32_t* consumed, int32_t* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual);
void ls_shadow_abort();
// The replayed instruction's address, for mismatch reports.
void ls_shadow_set_pc(uint32_t pc);
void ls_suppress_begin();
void ls_suppress_end();
void ls_note_exception_entry();

// ---- block-level and function-level lockstep -----------------------------------------------
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int on);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int on);
// At every block leader of translated code (generated code calls it behind
// one test of g_ls_leader_hooks, which the window setters keep).
extern int g_ls_leader_hooks;
void ls_at_leader(uint32_t block, CPUState* cpu);
void ls_func_enter(uint32_t entry, CPUState* cpu);
void ls_func_exit(uint32_t entry, CPUState* cpu, uint32_t result);
int ls_get_diverge_json(char* buf, int size);
int ls_get_func_json(char* buf, int size);
// Found divergence kinds (index into the name tables), 0 when none.
int ls_block_divergence_kind();
int ls_func_divergence_kind();
const char* ls_block_kind_name(int kind);
const char* ls_func_kind_name(int kind);
// Forgets every recording, divergence and count (tests, a new session).
void ls_lockstep_reset();
