// The interrupt check's fast exits, for callers that pass many checks in a
// row while nothing can become deliverable (the interpreter's block chains):
// they ask here first and make the full check only when this declines.
//
// The caller settles once for its stretch that idle skip is off; it cannot
// change while guest code runs without a full check. During a match the
// full check has work of its own only now and then
// (psx_irq_match_check_work); otherwise it leaves exactly as these exits
// do, so a match's idle loops run through them as a solo run's do.
// Main thread only.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_irq_neighbours.h"

enum : uint32_t { PSX_IRQ_MAINTENANCE_MASK = 16383 };  // every 16384th fast exit or check polls
// The game's idle loops where a match's check leaves a lone VBLANK pending.
enum : uint32_t { PSX_IRQ_MATCH_IDLE_PC_A = 0x8006CD54u, PSX_IRQ_MATCH_IDLE_PC_B = 0x800768C8u };

// Whether a match was on at the last full check (which asks the netplay
// session every time); a match starts and ends only between checks' work.
extern int g_psx_irq_match;

// During a match the full check has work of its own: a vblank's
// presentation to run (the host frame and the match's barrier), a latched
// resume PC to take, or a check at one of the idle loops.
static inline int psx_irq_match_check_work() {
  if (!g_psx_irq_match) return 0;
  const uint32_t last = g_psx_irq.last_check_pc & 0x1FFFFFFFu;
  return gpu_vblank_present_pending() || psx_irq_latched_resume_pc() ||
         last == (PSX_IRQ_MATCH_IDLE_PC_A & 0x1FFFFFFFu) || last == (PSX_IRQ_MATCH_IDLE_PC_B & 0x1FFFFFFFu);
}

// The periodic polls are due at the next fast exit.
static inline int psx_irq_polls_due() {
  return ((g_psx_irq_diag.fast_maintenance + 1u) & PSX_IRQ_MAINTENANCE_MASK) == 0;
}

// No mode that the full check handles itself, and the fast exit's periodic
// polls are not due.
static inline int psx_irq_quiet_possible() {
  const PsxIrqState& s = g_psx_irq;
  return !g_psx_guest_time_frozen && !g_draw_service_enabled && !s.in_exception && !s.defer_switch_pending &&
         !psx_irq_polls_due() && !psx_irq_match_check_work();
}

// Counts one fast exit on path as the check counts it (its polls not due).
static inline void psx_irq_count_fast_exit(uint64_t* path) {
  g_psx_irq_diag.path_entry++;
  (*path)++;
  g_psx_irq_diag.fast_maintenance++;
}

// psx_irq_fast_exit_quiet_path for a caller that has just seen
// psx_irq_quiet_possible() hold (nothing but a batch fold between).
static inline uint64_t* psx_irq_fast_exit_path_when_quiet(const CPUState* cpu) {
  PsxIrqDiag& d = g_psx_irq_diag;
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  uint64_t* path;
  if (psx_irq_pending_enabled()) {
    if ((sr & (PSX_SR_IEC | PSX_SR_IM2)) == (PSX_SR_IEC | PSX_SR_IM2)) return nullptr;
    path = &d.path_fast_sr;
  } else {
    if (sr & cpu->cop0[PSX_COP0_CAUSE] & PSX_CAUSE_SW) return nullptr;
    path = &d.path_fast_none;
  }
  psx_irq_count_fast_exit(path);
  return path;
}

// With the batch folded and the modes settled: when the check would leave
// on a fast exit, counts that exit as the check does and returns its path
// counter; otherwise null with nothing done. Until something other than
// guest code in RAM runs, further checks take the same exit.
static inline uint64_t* psx_irq_fast_exit_quiet_path(const CPUState* cpu) {
  if (!psx_irq_quiet_possible()) return nullptr;
  return psx_irq_fast_exit_path_when_quiet(cpu);
}

// As psx_irq_fast_exit_quiet_path: 1 when the fast exit was counted.
static inline int psx_irq_fast_exit_quiet(const CPUState* cpu) { return psx_irq_fast_exit_quiet_path(cpu) != nullptr; }

// The last check was at this guest cycle and physical PC (cycle: the
// counter with nothing in the batch).
static inline int psx_irq_checked_at(uint64_t cycle, uint32_t pc) {
  return g_psx_irq.last_check_cycle == cycle && ((g_psx_irq.last_check_pc ^ pc) & 0x1FFFFFFFu) == 0;
}
