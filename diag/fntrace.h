// Function-entry trace: the per-dispatch recorder, its three rings (dispatch
// tail, stack-domain changes, the armed function-entry ring), the arm list
// and the game-started marker that the whole runtime consults.
#pragma once
#include <atomic>
#include <cstdint>

#include "diag/psx_diag.h"

struct CPUState;

enum : uint32_t {
  FNTRACE_RING_SIZE = 0x400000,
  FNTRACE_DISP_TAIL_SIZE = 128,
  FNTRACE_SPDOM_SIZE = 512,
  FNTRACE_ARM_MAX = 32,
};

struct FnTraceEntry {
  uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
struct DispTailEntry {
  uint64_t cycle;
  uint32_t target, ra, sp;
};
struct SpDomEntry {
  uint64_t seq, cycle;
  uint32_t prev_sp, new_sp, target, ra, tcb, frame;
};

extern std::atomic<uint64_t> g_fntrace_seq;
extern DispTailEntry g_disp_tail[FNTRACE_DISP_TAIL_SIZE];
extern std::atomic<uint64_t> g_disp_tail_seq;
extern SpDomEntry g_spdom_ring[FNTRACE_SPDOM_SIZE];
extern std::atomic<uint64_t> g_spdom_seq;

// Game-started marker. set_game_range clears it and sets the entry address
// (physical); 0 means dispatch never marks the game started.
void fntrace_set_game_range(uint32_t entry);
void fntrace_restore_game_started(int flag);
void fntrace_mark_game_started(CPUState* cpu);

// Arm list of the function-entry ring: 0 clears it and record-all,
// 0xFFFFFFFF records every dispatch, anything else is added (at most 32).
void fntrace_arm(uint32_t target);
void fntrace_arm_clear();
unsigned fntrace_arm_count();
uint32_t fntrace_arm_get(unsigned index);
void fntrace_arm_from_env(const char* name);
// Restarts numbering of the function-entry ring at 0.
void fntrace_clear();

// Copies function-entry record `seq`; false when it is not held any more.
bool fntrace_get(uint64_t seq, FnTraceEntry* out);
bool fntrace_spdom_get(uint64_t seq, SpDomEntry* out);

// Read callback and clocks handed to the parity trace.
uint32_t parity_rw_cb(CPUState* cpu, uint32_t addr);
uint32_t parity_host_frame();
uint64_t parity_host_cycle();
