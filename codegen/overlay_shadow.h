// The shadow comparison: proof, call by call, that a native overlay
// function does what the interpreter does. A supervised call runs the
// interpreter for real while the memory accesses, the instruction cache and
// the cycle clock are recorded, then the native function on a copy of the
// CPU state taken before, its memory accesses served from the recording,
// and compares every piece of CPU state afterwards. The machine goes on
// with the interpreter's result. A candidate passes 32 comparisons before it
// runs unsupervised (with a diff address set, the selected candidates stay
// supervised); one divergence bars it for good.
//
// Diff mode is off unless PSX_OVERLAY_DIFF is set (first character not '0')
// or it is switched on (overlay_loader_set_diff_mode); PSX_OVERLAY_DIFF_ADDR
// (C notation) restricts it to the candidates that hold that address.
//
// Main thread only; the counters are plain words other threads may read.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;
struct OverlayCandidate;

enum : uint32_t {
  OVERLAY_DIFF_PASSES = 32,
  OVERLAY_SDIV_CAP = 512,
  OVERLAY_SDIV_PER_ENTRY = 16,
  OVERLAY_SHADOW_ROUNDS = 8192,  // calls out of the native side followed before giving up
};

// Divergence kinds, in the order the comparison tests them.
enum : int32_t {
  SDIV_PC = 1,
  SDIV_GPR = 2,
  SDIV_HI = 3,
  SDIV_LO = 4,
  SDIV_COP0 = 5,
  SDIV_COP2D = 6,
  SDIV_COP2C = 7,
  SDIV_MULDIV_READY = 8,
  SDIV_GTE_READY = 9,
  SDIV_LOAD_COUNTDOWN = 10,
  SDIV_LOAD_ACTIVE = 11,
  SDIV_LOAD_PREV = 12,
  SDIV_LOAD_PENDING = 13,
  SDIV_LOAD_LATENCY = 14,
  SDIV_CYCLES = 15,
  SDIV_REPLAY = 16,
  SDIV_SCHEDULER = 18,
};

struct OverlayShadowDivergence {
  uint64_t seq;  // the shadow-call count at the divergence
  uint32_t addr;
  int32_t kind;
  int32_t index;  // first differing register or element, -1 when none applies
  uint64_t cycles_native, cycles_interp;
  uint32_t trace_ops, replay_ops;
  int32_t trace_kind;
  uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
  int32_t reg;  // kind 2 only, else -1
  uint32_t reg_native, reg_interp;
  int32_t hi_differs, lo_differs;
  int64_t ram_off;  // always -1: the replay compares memory itself
  uint32_t ram_native, ram_interp;
};

// Read by dispatch on its hot path.
extern int g_overlay_diff_mode;
extern int g_overlay_shadow_cand;  // candidate whose native side a shadow run executes, -1 none

// ---- the run and its gate ---------------------------------------------------------------
// Dispatch's shadow-diff gate for candidate c at pc (diff mode on): 1 when
// the gate decided, with the dispatch's answer in *answer (1: the call was
// shadow-diffed; 0: held back for the interpreter); 0 when the candidate
// goes on to the native call's other gates.
int overlay_shadow_gate(CPUState* cpu, int c, uint32_t pc, int interior, int* answer);
// One supervised call; afterwards the CPU state is the interpreter's result.
void run_shadow_diff(CPUState* cpu, OverlayCandidate* cand, uint32_t pc);
// 1 when no diff address is set; else 1 when the address (29 bits) is the
// candidate's entry or in one of its ranges, or another candidate with that
// entry has a range overlapping one of this candidate's.
int cand_selected_for_diff(const OverlayCandidate* cand);
int overlay_loader_set_diff_mode(int on);
int overlay_loader_get_diff_mode();
void overlay_loader_set_diff_addr(uint32_t addr);
uint32_t overlay_loader_get_diff_addr();
// A shadow run is in progress (the GTE keeps its precise comparisons out).
int psx_overlay_shadow_diff_active();

// ---- the escape fix-ups ------------------------------------------------------------------
// Where guest control leaves by a long jump to an exception landing point of
// `epoch`: the running module's pending cycles flushed and the flush
// cleared; a shadow run that began at or after that landing is cleaned up.
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
// The same before the scheduler's landing point, without the epoch test.
void overlay_loader_shadow_scheduler_escape_fixup();
// Asked before a BIOS thread switch: 1 (the switch is abandoned, the call
// bail set) while a shadow run's native side runs.
int overlay_loader_shadow_native_thread_switch_bail();

// ---- what the diagnostics read -------------------------------------------------------------
struct OverlayShadowStats {
  uint64_t calls, divergences, skipped_device, escapes, escapes_native, interior_gated;
  int32_t in_shadow;
};
void overlay_shadow_stats(OverlayShadowStats* out);
int overlay_shadow_divergence_count();
const OverlayShadowDivergence* overlay_shadow_divergence(int i);
// The first divergence of the process: both sides' general registers, HI
// and LO. 0 when none was captured.
struct OverlayShadowDetail {
  int32_t captured;
  uint32_t addr;
  uint32_t nat_gpr[32], int_gpr[32];
  uint32_t nat_hi, nat_lo, int_hi, int_lo;
};
const OverlayShadowDetail* overlay_shadow_detail();

// PSX_OVERLAY_DIFF and PSX_OVERLAY_DIFF_ADDR (the loader's initialisation;
// messages go to its last-message text).
void overlay_shadow_read_switches();
// Everything back to the start (the loader's reset).
void overlay_shadow_reset();
