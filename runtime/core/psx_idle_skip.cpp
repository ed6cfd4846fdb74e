// Idle-loop tracker and skip.
//
// The tracker watches one loop head (s_idle_pc) and keeps a snapshot of
// r1..r31, HI and LO from its previous visit, together with the guest cycle,
// the I/O access count and the guest store count at that visit. Each visit
// classifies the iteration that just ended; a run of identical ones
// (s_idle_streak) lets the skip jump whole iterations at once. Cycles are
// guest cycles as psx_get_cycle_count counts them. The interrupt check
// calls psx_idle_note_check when nothing is pending; main thread only.
#include "runtime/core/psx_idle_skip.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/cpu_state.h"
#include "runtime/core/io_devices.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_match.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_unusual.h"

// Saves host work on guest loops that only wait, by moving the clock and the loop's countdown
// forward together. psx_idle_note_check drives it: it picks plain or memory-countdown mode, then
// restarts the watch, takes a first snapshot or hands the visit to compare_iteration. That
// function grades the iteration against the snapshot, replaces the snapshot and, if the iteration
// was valid, calls try_skip, which acts once the streak reaches 4. Everything is shared through
// the statics below, so the snapshot, the counters and the streak have to be updated together.
enum : uint32_t {
  IDLE_NO_STORE = 0xFFFFFFFFu,
  IDLE_MAX_EDGES = 8,
  IDLE_MAX_QUANTUM = 0x8000,
  IDLE_MIN_STREAK = 4,
  IDLE_MAX_STREAK = 1000000,
  IDLE_MAX_SKIP_CYCLES = 1200000,
  IDLE_MAX_SITES = 16,
};
// NONE is a valid outcome, an iteration that changed no register; INVALID means the iteration
// cannot be part of a streak.
enum : int32_t { IDLE_REG_NONE = -1, IDLE_REG_INVALID = -2 };

int g_idle_skip_enabled = -1;
int g_idle_skip_ext = -1;
int g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_quantum = 0;
uint32_t g_idle_skip_last_pc = 0;

// 0 means no loop is being watched.
static uint32_t s_idle_pc = 0;
// Element i holds r(i+1); r0 is left out.
static uint32_t s_idle_gpr[31];
static uint32_t s_idle_hi = 0, s_idle_lo = 0;
static int s_idle_have_snap = 0;
// Checks seen at other PCs: the first counts the iteration in progress, the second keeps the total
// of the last finished one.
static uint32_t s_idle_edges = 0, s_idle_iter_edges = 0;
static uint64_t s_idle_last_mmio = 0, s_idle_last_stores = 0, s_idle_last_cycle = 0;
static uint32_t s_idle_store_addr = IDLE_NO_STORE, s_idle_store_val = 0;
static int32_t s_idle_progress_reg = IDLE_REG_INVALID;
static int32_t s_idle_progress_delta = 0;
static int s_idle_mem_progress = 0;
static uint32_t s_idle_quantum = 0;
static uint32_t s_idle_streak = 0;
static uint32_t s_idle_sites[IDLE_MAX_SITES];
static uint32_t s_idle_site_count = 0;
static void (*s_idle_host_write)(uint32_t, uint32_t) = nullptr;

static int s_dummy_track = 0;
static uint32_t s_dummy_last_addr = IDLE_NO_STORE, s_dummy_last_val = 0;
static int* s_track = &s_dummy_track;
static uint32_t* s_last_addr = &s_dummy_last_addr;
static uint32_t* s_last_val = &s_dummy_last_val;

// ---- switches ------------------------------------------------------------------------

// -1 when the variable is not set, else 1 for a value beginning with "1".
static int env_switch(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return -1;
  return v[0] == '1' ? 1 : 0;
}

// Settles a switch on first use: an unset variable counts as off, and the environment is not read
// again while the switch stays 0 or 1.
static int settle_switch(int* sw, const char* env) {
  if (*sw < 0) *sw = env_switch(env) == 1 ? 1 : 0;
  return *sw;
}

void psx_idle_skip_configure(int idle_skip, int store_counters) {
  int e = env_switch("PSX_IDLE_SKIP");
  g_idle_skip_enabled = e >= 0 ? e : (idle_skip ? 1 : 0);
  e = env_switch("PSX_IDLE_SKIP_EXT");
  g_idle_skip_ext = e >= 0 ? e : (store_counters ? 1 : 0);
}

// The match and self-check test comes first and leaves the stored switch alone, so the setting
// applies again once they are over.
int psx_idle_skip_is_enabled() {
  if (psx_match_or_selfcheck()) return 0;
  return settle_switch(&g_idle_skip_enabled, "PSX_IDLE_SKIP");
}

// ---- installation ----------------------------------------------------------------------

void psx_idle_skip_set_host_writer(void (*writer)(uint32_t, uint32_t)) { s_idle_host_write = writer; }

void psx_idle_skip_set_store_tracker(int* track_switch, uint32_t* last_addr, uint32_t* last_val) {
  s_track = track_switch ? track_switch : &s_dummy_track;
  s_last_addr = last_addr ? last_addr : &s_dummy_last_addr;
  s_last_val = last_val ? last_val : &s_dummy_last_val;
}

static int tracker_installed() {
  return s_track != &s_dummy_track && s_last_addr != &s_dummy_last_addr && s_last_val != &s_dummy_last_val;
}

void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int n) {
  s_idle_site_count = 0;
  if (!sites || n < 0) return;
  s_idle_site_count = (uint32_t)n < IDLE_MAX_SITES ? (uint32_t)n : IDLE_MAX_SITES;
  std::memcpy(s_idle_sites, sites, s_idle_site_count * sizeof sites[0]);
}

static int is_store_counter_site(uint32_t pc) {
  for (uint32_t i = 0; i < s_idle_site_count; i++)
    if (s_idle_sites[i] == pc) return 1;
  return 0;
}

// ---- tracker state ----------------------------------------------------------------------

static void remember_counts(uint64_t cycle) {
  s_idle_last_mmio = g_mmio_access_count;
  s_idle_last_stores = g_guest_store_count;
  s_idle_last_cycle = cycle;
}

// Drops the verdict on past iterations but keeps the loop head, the registers and the store
// record.
static void clear_iteration() {
  s_idle_progress_reg = IDLE_REG_INVALID;
  s_idle_mem_progress = 0;
  s_idle_progress_delta = 0;
  s_idle_quantum = 0;
  s_idle_streak = 0;
}

// Starts watching pc as a new loop head, with nothing known about it.
static void restart_at(uint32_t pc) {
  s_idle_pc = pc;
  s_idle_store_addr = IDLE_NO_STORE;
  s_idle_edges = 0;
  s_idle_have_snap = 0;
  clear_iteration();
  remember_counts(psx_get_cycle_count());
}

// With the head at 0, the next check that gets through is treated as a new loop.
static void forget() {
  s_idle_edges = 0;
  s_idle_have_snap = 0;
  s_idle_streak = 0;
  s_idle_pc = 0;
}

static void copy_registers(const CPUState* cpu) {
  std::memcpy(s_idle_gpr, &cpu->gpr[1], sizeof s_idle_gpr);
  s_idle_hi = cpu->hi;
  s_idle_lo = cpu->lo;
}

static void take_snapshot(const CPUState* cpu, uint32_t pc, uint32_t store_addr, uint32_t store_val) {
  uint64_t now = psx_get_cycle_count();
  s_idle_last_cycle = now;
  // I/O since the last visit makes this one useless as a baseline, so the watch starts over
  // without a snapshot.
  if (g_mmio_access_count != s_idle_last_mmio) {
    restart_at(pc);
    return;
  }
  copy_registers(cpu);
  s_idle_pc = pc;
  s_idle_store_addr = store_addr;
  s_idle_store_val = store_val;
  clear_iteration();
  s_idle_iter_edges = s_idle_edges;
  s_idle_edges = 0;
  remember_counts(now);
  s_idle_have_snap = 1;
}

void psx_idle_skip_reset_after_restore(uint64_t cycle) {
  s_idle_pc = 0;
  s_idle_have_snap = 0;
  s_idle_edges = 0;
  s_idle_iter_edges = 0;
  s_idle_store_addr = IDLE_NO_STORE;
  s_idle_store_val = 0;
  clear_iteration();
  remember_counts(cycle);
}

void psx_idle_skip_reset() {
  psx_idle_skip_reset_after_restore(0);
  std::memset(s_idle_gpr, 0, sizeof s_idle_gpr);
  s_idle_hi = s_idle_lo = 0;
  g_idle_skip_enabled = -1;
  g_idle_skip_ext = -1;
  g_idle_note_suppress = 0;
  g_idle_skip_count = g_idle_skip_cycles = 0;
  g_idle_skip_last_quantum = g_idle_skip_last_pc = 0;
  s_idle_site_count = 0;
  s_idle_host_write = nullptr;
  psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
  s_dummy_track = 0;
}

// ---- the skip ----------------------------------------------------------------------------

// A word in main RAM (or a mirror) or the scratchpad.
static int countdown_address_ok(uint32_t a) {
  if (a == IDLE_NO_STORE || (a & 3u) || a >= 0xC0000000u) return 0;
  uint32_t p = a & 0x1FFFFFFFu;
  // The first 8 MiB of physical space covers main RAM and its mirrors.
  return p < 0x00800000u || (p >= 0x1F800000u && p < 0x1F800000u + PSX_SCRATCHPAD_BYTES);
}

// Jumps whole iterations of the identical loop just seen at pc, up to the
// next event the guest could observe.
static void try_skip(CPUState* cpu, uint32_t pc) {
  if (s_idle_streak < IDLE_MIN_STREAK) return;
  const uint32_t edges = s_idle_iter_edges;
  const int mem = s_idle_mem_progress;
  // Checks elsewhere inside the iteration are accepted only for a memory countdown.
  if (edges && !mem) return;

  uint64_t d = psx_idle_cycles_to_next_observable_event();
  // Device distances count from where the devices were last brought up to
  // date; the counter may be ahead of that by up to one deadline.
  uint64_t synced = psx_devices_synced_cycle();
  if (synced < psx_cycle_count) {
    uint64_t lag = psx_cycle_count - synced;
    // The event is already due by the counter's reckoning. Otherwise the lag comes off the
    // distance: 5000 cycles with a lag of 200 leaves 4800.
    if (d <= lag) return;
    d -= lag;
  }
  const uint64_t q = s_idle_quantum;
  // The event falls within the next iteration, so that one has to run for real.
  if (d <= q) return;
  // With inner checks the event could be noticed mid-iteration, so the jump stops short of it;
  // without them it is first noticed at the head, so the jump rounds up to that visit. For d =
  // 1000 and q = 300 that gives 3 iterations (900 cycles) or 4 (1200).
  uint64_t n = edges ? (d - 1) / q : (d + q - 1) / q;

  const int32_t r = s_idle_progress_reg;
  if (r > 0) {
    uint32_t v = cpu->gpr[r];
    // Leaves at least 1 in the register, so the guest runs the final step and leaves the loop
    // itself: a value of 5 allows 4 iterations.
    uint64_t cap = v ? v - 1u : 0u;
    if (n > cap) n = cap;
  }
  if (mem) {
    if (s_idle_store_val < 2) return;
    if (n > s_idle_store_val - 1u) n = s_idle_store_val - 1u;
  }
  // A jump over the limit is refused outright, not shortened.
  if (n == 0 || n * q > IDLE_MAX_SKIP_CYCLES) return;

  const uint32_t skipped = (uint32_t)(n * q);
  // When a register and the word count down together they hold the same value, and both drop by n
  // here.
  if (r > 0) cpu->gpr[r] -= (uint32_t)n;
  if (mem) s_idle_host_write(s_idle_store_addr, s_idle_store_val - (uint32_t)n);
  g_idle_skip_count++;
  g_idle_skip_cycles += skipped;
  g_idle_skip_last_quantum = (uint32_t)q;
  g_idle_skip_last_pc = pc;
  psx_advance_cycles(skipped);

  // Rebases the snapshot on the state after the jump. The next real iteration then again shows a
  // drop of 1 and one quantum, so the streak carries on.
  copy_registers(cpu);
  if (mem) {
    s_idle_store_val -= (uint32_t)n;
  } else {
    s_idle_store_addr = IDLE_NO_STORE;
    s_idle_store_val = 0;
  }
  remember_counts(psx_get_cycle_count());
}

// Classifies the iteration that ended at this visit of the loop head, then
// makes this visit the new snapshot. has_store: memory-countdown mode saw
// exactly one word store (store_addr, store_val) in the iteration.
static void compare_iteration(CPUState* cpu, uint32_t pc, int has_store, uint32_t store_addr, uint32_t store_val) {
  const uint64_t now = psx_get_cycle_count();
  if (g_mmio_access_count != s_idle_last_mmio) {
    // The loop talked to a device: nothing it did can be skipped.
    s_idle_pc = pc;
    s_idle_store_addr = IDLE_NO_STORE;
    remember_counts(now);
    return;
  }

  int changed = 0;
  int32_t reg = IDLE_REG_NONE;
  for (int i = 1; i < 32; i++) {
    if (cpu->gpr[i] != s_idle_gpr[i - 1]) {
      changed++;
      reg = i;
    }
  }
  const bool hilo_same = cpu->hi == s_idle_hi && cpu->lo == s_idle_lo;
  int32_t prog = IDLE_REG_INVALID;
  int32_t delta = 0;
  // Either nothing moved, or exactly one register fell by 1, as from 10 to 9. Any other change, HI
  // and LO included, leaves prog invalid.
  if (changed == 0 && hilo_same) {
    prog = IDLE_REG_NONE;
  } else if (changed == 1 && hilo_same && cpu->gpr[reg] == s_idle_gpr[reg - 1] - 1u) {
    prog = reg;
    delta = -1;
  }

  bool valid = prog != IDLE_REG_INVALID;
  int mem = 0;
  const bool had_store = s_idle_store_addr != IDLE_NO_STORE;
  if (has_store) {
    // The word must be the one stored last time, now 1 lower and still at least 2, as 57 then 56.
    // If a register moved too, it must hold the stored value, as in a loop that loads, decrements
    // and stores.
    mem = had_store && store_addr == s_idle_store_addr && store_val == s_idle_store_val - 1u && store_val >= 2 &&
          (prog <= 0 || cpu->gpr[prog] == store_val);
    if (!mem) valid = false;
  } else if (had_store) {
    valid = false;
  }
  // Guest cycles since the previous visit, which is the length of one iteration.
  const uint32_t quantum = (uint32_t)(now - s_idle_last_cycle);
  if (quantum == 0 || quantum > IDLE_MAX_QUANTUM) valid = false;

  if (!valid) {
    clear_iteration();
  } else if (s_idle_streak && quantum == s_idle_quantum && prog == s_idle_progress_reg &&
             delta == s_idle_progress_delta && mem == s_idle_mem_progress && s_idle_edges == s_idle_iter_edges) {
    if (s_idle_streak < IDLE_MAX_STREAK) s_idle_streak++;
  } else {
    // A valid iteration of a different shape becomes the first of a new run, so a skip needs three
    // more like it.
    s_idle_streak = 1;
    s_idle_quantum = quantum;
    s_idle_progress_reg = prog;
    s_idle_progress_delta = delta;
    s_idle_mem_progress = mem;
  }

  s_idle_iter_edges = s_idle_edges;
  s_idle_edges = 0;
  s_idle_store_addr = has_store ? store_addr : IDLE_NO_STORE;
  s_idle_store_val = has_store ? store_val : 0;
  copy_registers(cpu);
  remember_counts(now);

  // Has to follow the snapshot update, because try_skip reads the inner check count and the stored
  // value from it.
  if (valid) try_skip(cpu, pc);
}

void psx_idle_note_check(CPUState* cpu, uint32_t pc) {
  // These cases leave the watch untouched, whereas those in the next test discard it.
  if (g_ls_replay_active || g_ls_mode == 2 || g_idle_note_suppress || !psx_idle_skip_is_enabled()) return;
  if (!cpu || pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_psx_precise_slice || g_ls_mode ||
      g_ds_recording) {
    forget();
    return;
  }

  const uint32_t head = s_idle_pc ? s_idle_pc : pc;
  const int countdown_mode = settle_switch(&g_idle_skip_ext, "PSX_IDLE_SKIP_EXT") && s_idle_host_write &&
                             tracker_installed() && is_store_counter_site(head);
  // Store tracking is switched only when the mode changes, and the refresh comes after the new
  // value is in place.
  if (*s_track != countdown_mode) {
    *s_track = countdown_mode;
    psx_unusual_refresh();
  }

  const uint64_t stores = g_guest_store_count - s_idle_last_stores;
  if (!countdown_mode) {
    // Plain mode tolerates no store and no other check PC. A restart clears the snapshot, so this
    // same visit then becomes the first baseline.
    if (stores != 0 || pc != s_idle_pc) restart_at(pc);
    if (!s_idle_have_snap) {
      take_snapshot(cpu, pc, IDLE_NO_STORE, 0);
      return;
    }
    compare_iteration(cpu, pc, 0, IDLE_NO_STORE, 0);
    return;
  }

  // A check elsewhere counts as part of the iteration, up to 8 of them; a ninth falls through and
  // restarts the watch at its own PC.
  if (s_idle_pc && pc != s_idle_pc && s_idle_edges < IDLE_MAX_EDGES && g_mmio_access_count == s_idle_last_mmio) {
    s_idle_edges++;
    return;
  }
  const uint32_t addr = *s_last_addr;
  // Exactly one store is required because the tracker remembers just the last one. After a restart
  // the baseline waits for the next visit, when a full iteration's store count is known.
  if (stores != 1 || !countdown_address_ok(addr) || pc != head) {
    restart_at(pc);
    return;
  }
  const uint32_t val = *s_last_val;
  if (!s_idle_have_snap) {
    take_snapshot(cpu, pc, addr, val);
    return;
  }
  compare_iteration(cpu, pc, 1, addr, val);
}
