// Slow paths of the timed loads, the region cost table and the load-delay,
// I/O wait-state and poll-cost switches (each read once from the
// environment). Driven by translated code and the interpreter.
#include "runtime/core/psx_timed_loads.h"

#include <cstdlib>
#include <cstring>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_neighbours.h"

int g_psx_load_delay = -1;
static int s_mw = -1;  // I/O wait states
static int s_pp = -1;  // extra cycles for RAM loads that reach a slow path

int psx_load_delay_enabled() {
  if (g_psx_load_delay < 0) g_psx_load_delay = psx_env_on_by_default("PSX_LOAD_DELAY");
  return g_psx_load_delay;
}

static int mmio_wait_enabled() {
  if (s_mw < 0) s_mw = psx_env_on_by_default("PSX_MMIO_WAIT");
  return s_mw;
}

static uint32_t poll_proof_cycles() {
  if (s_pp < 0) {
    int64_t n = psx_env_int("PSX_POLL_PROOF", 0, INT64_MIN, INT64_MAX, PSX_ENV_CLAMP);
    s_pp = n > 0 ? (int)(n > 0x7FFFFFFF ? 0x7FFFFFFF : n) : 0;
  }
  return (uint32_t)s_pp;
}

static inline int is_scratchpad(uint32_t addr) {
  return addr <= 0xBFFFFFFFu && (addr & 0x1FFFFC00u) == 0x1F800000u;
}

static inline int is_ram_window(uint32_t addr) { return addr <= 0xBFFFFFFFu && (addr & 0x1F800000u) == 0; }

// Columns: word, half, byte, LWC2.
struct LoadCosts {
  uint8_t c[4];
};
static const LoadCosts kRam = {{5, 5, 5, 4}};
static const LoadCosts kSpu = {{38, 18, 18, 37}};
static const LoadCosts kCdrom = {{26, 14, 8, 25}};
static const LoadCosts kFastIo = {{3, 3, 3, 2}};
static const LoadCosts kOther = {{2, 2, 2, 1}};

static const LoadCosts& io_costs(uint32_t phys) {
  if (!mmio_wait_enabled()) return kOther;
  if (phys >= 0x1F801C00u && phys <= 0x1F801FFFu) return kSpu;
  if (phys >= 0x1F801800u && phys <= 0x1F80180Fu) return kCdrom;
  if ((phys >= 0x1F801810u && phys <= 0x1F801817u) || (phys >= 0x1F801820u && phys <= 0x1F801827u)) return kFastIo;
  if (phys <= 0x1F801023u || (phys >= 0x1F801040u && phys <= 0x1F80105Fu) ||
      (phys >= 0x1F801070u && phys <= 0x1F801077u) || (phys >= 0x1F801080u && phys <= 0x1F80113Fu))
    return kFastIo;
  return kOther;
}

uint32_t psx_load_cost(uint32_t addr, unsigned width) {
  unsigned col = width == 4 ? 0 : width == 2 ? 1 : width == 1 ? 2 : 3;
  if (is_scratchpad(addr)) return 0;
  if (is_ram_window(addr)) return kRam.c[col];
  if (addr > 0xBFFFFFFFu) return kOther.c[col];
  uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys >= 0x1F801000u && phys <= 0x1F802FFFu) return io_costs(phys).c[col];
  return kOther.c[col];
}

// Scoreboard and charge of a word, half or byte load that reached a slow path.
static void slow_load_timing(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask, unsigned width) {
  psx_cyc_tick(cpu);
  psx_cyc_clear_windows(cpu, mask);
  uint32_t h = cpu->load_pending;
  if (h == rt) h = 0;
  cpu->load_countdown[h] = (uint8_t)cpu->load_latency;
  cpu->load_prev = (uint8_t)h;
  cpu->load_pending = 32;
  cpu->load_countdown[cpu->load_active | (h & 31u)] = 0;
  cpu->load_active = 0;
  if (is_scratchpad(addr)) {
    cpu->load_latency = 0;
    cpu->load_pending = (uint8_t)rt;
    return;
  }
  uint32_t c = psx_load_cost(addr, width);
  cpu->load_latency = c;
  psx_cyc_charge(h == 32 ? c + 2 : c);
  cpu->load_pending = (uint8_t)rt;
  if (is_ram_window(addr)) {
    uint32_t pp = poll_proof_cycles();
    if (pp && !g_ls_replay_active) psx_cyc_charge(pp);
  }
}

// A word or half from main RAM reaches the slow path while a recording (the
// load/store shadow's, data shards) refuses the fast one: its scoreboard is
// the fast path's, to the sink (which the interpreter's blocks and native
// code leave as the fast path does), so that recording a run leaves the
// machine as the run alone would; only the poll cost is the slow path's.
static inline void word_or_half_timing(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask, unsigned width) {
  if (!psx_load_delay_enabled()) return;
  if (!is_ram_window(addr)) {
    slow_load_timing(cpu, addr, rt, mask, width);
    return;
  }
  psx_cyc_ram_load_timing(cpu, rt, mask);
  const uint32_t pp = poll_proof_cycles();
  if (pp && !g_ls_replay_active) psx_cyc_charge(pp);
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  word_or_half_timing(cpu, addr, rt, mask, 4);
  return psx_read_word(addr);
}

uint16_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  word_or_half_timing(cpu, addr, rt, mask, 2);
  return psx_read_half(addr);
}

void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  if (psx_load_delay_enabled()) slow_load_timing(cpu, addr, rt, mask, 4);
}

void psx_cyc_load_byte_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  if (psx_load_delay_enabled()) slow_load_timing(cpu, addr, rt, mask, 1);
}

void psx_cyc_load_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask, unsigned width) {
  if (psx_load_delay_enabled()) slow_load_timing(cpu, addr, rt, mask, width);
}

static inline int direct_ram_read_ok() {
  return !g_ls_mode && !g_ls_replay_active && !g_ds_recording && g_dma_exec_depth == 0 && !g_ram_read_watch_active;
}

uint8_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
  if (psx_load_delay_enabled()) slow_load_timing(cpu, addr, rt, mask, 1);
  if (is_ram_window(addr) && direct_ram_read_ok()) return g_psx_ram[addr & g_psx_ram_mask];
  return psx_read_byte(addr);
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr) {
  cpu->load_countdown[cpu->load_active] = 0;
  cpu->load_active = 0;
  if (is_scratchpad(addr)) {
    cpu->load_pending = 32;
    cpu->load_latency = 0;
  } else {
    uint32_t c = psx_load_cost(addr, 0);
    cpu->load_latency = c;
    psx_cyc_charge(cpu->load_prev == 32 ? c + 2 : c);
    cpu->load_pending = 32;
    if (is_ram_window(addr)) {
      uint32_t pp = poll_proof_cycles();
      if (pp && !g_ls_replay_active) psx_cyc_charge(pp);
    }
  }
  if (is_ram_window(addr) && direct_ram_read_ok()) {
    uint32_t off = addr & g_psx_ram_mask;
    if (off + 3u <= g_psx_ram_mask) {
      uint32_t v;
      std::memcpy(&v, g_psx_ram + off, 4);
      return v;
    }
  }
  return psx_read_word(addr);
}
