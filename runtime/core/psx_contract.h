// What every translated unit compiles in: the per-instruction cycle step and
// its load scoreboard, the fast RAM loads, the unaligned load/store merges,
// and the multiply/divide results, plus the contract's process-wide
// variables. Translated functions have the signature void (CPUState*).
//
// The scoreboard (CPUState load_*): a load retires in the step of the
// instruction after it (its delay slot) and opens a window of load_latency
// instructions that cost nothing unless one touches the loaded register.
// Cycles are guest cycles charged through psx_cyc_charge. Main thread (or an
// execution context's own thread for its own record); nothing here locks.
#pragma once
#include <cstdint>
#include <cstring>

#include "diag/diag_marks.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"  // block ends: fall-through checks
#include "runtime/core/psx_latency.h"
#include "runtime/core/psx_loop_neighbours.h"  // block ends: psx_check_interrupts_at
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_timed_loads.h"


// The instruction's own cycle, unless it overlaps an outstanding load.
static inline void psx_cyc_tick(CPUState* cpu) {
  uint8_t& w = cpu->load_countdown[cpu->load_active];
  if (w > 0)
    w--;
  else
    psx_cyc_charge(1);
}

// Touching a register ends its overlap window; r0 has none.
static inline void psx_cyc_clear_windows(CPUState* cpu, uint32_t mask) {
  mask &= ~1u;
  while (mask) {
    cpu->load_countdown[__builtin_ctz(mask)] = 0;
    mask &= mask - 1u;
  }
}

// Per-instruction step; bit r of mask is set for each register the
// instruction reads or writes.
static inline void psx_cyc_step(CPUState* cpu, uint32_t mask) {
  psx_cyc_tick(cpu);
  psx_cyc_clear_windows(cpu, mask);
  uint8_t h = cpu->load_pending;
  cpu->load_countdown[h] = (uint8_t)cpu->load_latency;
  cpu->load_prev = h;
  cpu->load_active = (uint8_t)(cpu->load_active | (h & 31u));
  cpu->load_pending = 32;
}

// Scoreboard and charge of a word or half load from main RAM.
static inline void psx_cyc_ram_load_timing(CPUState* cpu, uint32_t rt, uint32_t mask) {
  psx_cyc_tick(cpu);
  psx_cyc_clear_windows(cpu, mask);
  uint8_t h = cpu->load_pending;
  uint32_t cost;
  cpu->load_countdown[cpu->load_active] = 0;
  if (h == rt) {
    cpu->load_prev = 0;  // superseded: the earlier load gets no window
    cost = 5;
  } else {
    cpu->load_prev = h;
    cost = h == 32 ? 7 : 5;
    cpu->load_countdown[h] = 0;
  }
  cpu->load_pending = 32;
  cpu->load_active = 0;
  cpu->load_latency = 5;
  psx_cyc_charge(cost);
  cpu->load_pending = (uint8_t)rt;
}

static inline int psx_fast_load_refused(uint32_t addr) {
  return (g_ls_mode | g_ds_recording) != 0 || (addr & 0x1F800000u) != 0;
}

static inline int psx_load_delay_on() {
  int d = g_psx_load_delay;
  return d < 0 ? psx_load_delay_enabled() : d;
}

// Little-endian word and half of RAM at a RAM-window address (mirrors folded).
static inline uint32_t psx_ram_word(uint32_t addr) {
  uint32_t v;
  std::memcpy(&v, g_psx_ram + (addr & g_psx_ram_mask & 0x1FFFFFFFu), 4);
  return v;
}
static inline uint32_t psx_ram_half(uint32_t addr) {
  uint16_t h;
  std::memcpy(&h, g_psx_ram + (addr & g_psx_ram_mask & 0x1FFFFFFFu), 2);
  return h;
}

// Timing and little-endian read of a word or half in the RAM window.
static inline uint32_t psx_fast_ram_load(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask, unsigned width) {
  if (psx_load_delay_on()) psx_cyc_ram_load_timing(cpu, rt, mask);
  return width == 4 ? psx_ram_word(addr) : psx_ram_half(addr);
}

static inline uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  if (psx_fast_load_refused(addr)) return psx_cyc_load_word_slow(cpu, addr, rt, mask);
  return psx_fast_ram_load(cpu, addr, rt, mask, 4);
}

static inline uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  if (psx_fast_load_refused(addr)) return psx_cyc_load_half_slow(cpu, addr, rt, mask);
  return psx_fast_ram_load(cpu, addr, rt, mask, 2);
}

// ---- unaligned loads and stores (little-endian MIPS I merges) -------------

static inline uint32_t psx_lwl_merge(uint32_t old, uint32_t m, uint32_t k) {
  switch (k & 3u) {
    case 0: return (old & 0x00FFFFFFu) | (m << 24);
    case 1: return (old & 0x0000FFFFu) | (m << 16);
    case 2: return (old & 0x000000FFu) | (m << 8);
    default: return m;
  }
}

static inline uint32_t psx_lwr_merge(uint32_t old, uint32_t m, uint32_t k) {
  switch (k & 3u) {
    case 0: return m;
    case 1: return (old & 0xFF000000u) | (m >> 8);
    case 2: return (old & 0xFFFF0000u) | (m >> 16);
    default: return (old & 0xFFFFFF00u) | (m >> 24);
  }
}

static inline uint32_t psx_swl_merge(uint32_t m, uint32_t v, uint32_t k) {
  switch (k & 3u) {
    case 0: return (m & 0xFFFFFF00u) | (v >> 24);
    case 1: return (m & 0xFFFF0000u) | (v >> 16);
    case 2: return (m & 0xFF000000u) | (v >> 8);
    default: return v;
  }
}

static inline uint32_t psx_swr_merge(uint32_t m, uint32_t v, uint32_t k) {
  switch (k & 3u) {
    case 0: return v;
    case 1: return (m & 0x000000FFu) | (v << 8);
    case 2: return (m & 0x0000FFFFu) | (v << 16);
    default: return (m & 0x00FFFFFFu) | (v << 24);
  }
}

static inline uint32_t psx_lwl(CPUState* cpu, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask) {
  return psx_lwl_merge(old, psx_cyc_load_word(cpu, addr & ~3u, rt, mask), addr);
}

static inline uint32_t psx_lwr(CPUState* cpu, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask) {
  return psx_lwr_merge(old, psx_cyc_load_word(cpu, addr & ~3u, rt, mask), addr);
}

static inline void psx_swl(CPUState* cpu, uint32_t addr, uint32_t v) {
  uint32_t a = addr & ~3u;
  cpu->write_word(a, psx_swl_merge(cpu->read_word(a), v, addr));
}

static inline void psx_swr(CPUState* cpu, uint32_t addr, uint32_t v) {
  uint32_t a = addr & ~3u;
  cpu->write_word(a, psx_swr_merge(cpu->read_word(a), v, addr));
}

// ---- multiply and divide (results only; latency via psx_muldiv_set) -------

static inline void psx_op_mult(CPUState* cpu, uint32_t rs, uint32_t rt) {
  int64_t p = (int64_t)(int32_t)rs * (int64_t)(int32_t)rt;
  cpu->lo = (uint32_t)p;
  cpu->hi = (uint32_t)((uint64_t)p >> 32);
}

static inline void psx_op_multu(CPUState* cpu, uint32_t rs, uint32_t rt) {
  uint64_t p = (uint64_t)rs * rt;
  cpu->lo = (uint32_t)p;
  cpu->hi = (uint32_t)(p >> 32);
}

// R3000 results for the cases a host division would fault on: x / 0 gives
// lo = -1 (x >= 0) or 1 (x < 0) and hi = x; 0x80000000 / -1 gives lo = x, hi = 0.
static inline void psx_op_div(CPUState* cpu, uint32_t rs, uint32_t rt) {
  int32_t n = (int32_t)rs, d = (int32_t)rt;
  if (d == 0) {
    cpu->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
    cpu->hi = rs;
  } else if (rs == 0x80000000u && d == -1) {
    cpu->lo = 0x80000000u;
    cpu->hi = 0;
  } else {
    cpu->lo = (uint32_t)(n / d);
    cpu->hi = (uint32_t)(n % d);
  }
}

static inline void psx_op_divu(CPUState* cpu, uint32_t rs, uint32_t rt) {
  if (rt == 0) {
    cpu->lo = 0xFFFFFFFFu;
    cpu->hi = rs;
  } else {
    cpu->lo = rs / rt;
    cpu->hi = rs % rt;
  }
}

// RFE pops the status register's mode stack; bits 5..4 stay.
static inline uint32_t psx_rfe_sr(uint32_t sr) { return (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu); }

// Prepares the machine's own CPU record before the first dispatch: zeroed,
// no load pending, empty instruction cache, main memory callbacks, and the
// memory map pointed at its status register. Execution contexts prepare
// their embedded records themselves.
void psx_machine_cpu_init(CPUState* cpu);
