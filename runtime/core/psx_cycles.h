// Guest time: one 64-bit counter of guest CPU cycles, plus the small batch in
// which per-instruction charges gather between device deadlines.
//
// Units are guest cycles. The counter only grows (boot reset, state loads and
// closed uncharged windows aside). Devices are advanced lazily, when the
// counter reaches psx_next_service_cycle; inside translated functions
// (g_psx_cyc_bb_defer > 0) charges join the batch with no bound and are folded
// at block ends and function exits. Main thread only; nothing here locks.
//
// psx_cyc_charge is compiled into every translated unit, so it stays inline.
#pragma once
#include <cstdint>

extern uint64_t psx_cycle_count;        // cycles since boot, batch not included
extern uint64_t psx_next_service_cycle; // devices are serviced when the counter reaches it
extern int psx_in_device_service;       // charges during a service go straight to the counter
extern uint32_t g_psx_cyc_batch;        // charged, not yet added to the counter
extern uint32_t g_psx_cyc_batch_limit;  // batch bound outside translated code (1..64)
extern int g_psx_cyc_bb_defer;          // nesting count of running translated functions
extern uint32_t* g_psx_cyc_local_acc;   // optional attached accumulator
extern uint32_t g_psx_gcs_recip_q16;    // per-cycle charge factor, 16.16; 0x10000 = unscaled
extern uint32_t g_psx_gcs_frac;         // fraction carried between scaled charges
extern int g_psx_gcs_batch;             // scaled charges may use the batch
extern int g_ls_replay_active;          // shadowed accesses are being replayed
extern int g_event_step_conservative;   // step devices one cycle at a time
extern int g_psx_guest_time_frozen;     // cycles count, devices are not serviced
extern int g_psx_render_pass_active;    // a render-pass freeze is open

void psx_advance_cycles(uint32_t n);
void psx_advance_cycles_slow(uint32_t n);
void psx_cyc_batch_flush();
void psx_cyc_bb_defer_end();
uint64_t psx_get_cycle_count();
// The same count inline, for a hot path that reads it (every drawing
// command): no call, so the caller keeps what it loaded across it. Tests
// that stand in for psx_get_cycle_count do not reach it.
inline uint64_t psx_cycle_count_now() {
  uint64_t c = psx_cycle_count + g_psx_cyc_batch;
  if (g_psx_cyc_local_acc) c += *g_psx_cyc_local_acc;
  return c;
}

// Devices: brought up to the counter at the deadline (never more than
// 0x4000 cycles ahead) and before every I/O register access.
//
// The device operations guest time drives, as one table, so that cycle
// accounting can run against scripted devices (tests, tools). The default
// calls each device's own functions. Distances are cycles to the device's
// next event (0xFFFFFFFF: none); a mask limits interrupts to enabled lines.
struct PsxDeviceClock {
  uint32_t (*cycles_to_vblank)();
  uint32_t (*timers_cycles_to_irq)(uint32_t mask);
  uint32_t (*cdrom_cycles_to_irq)(uint32_t mask);
  uint32_t (*dma_cycles_to_internal_event)();
  uint32_t (*dma_cycles_to_deliverable_irq)(uint32_t mask);
  uint32_t (*sio_cycles_to_irq)(uint32_t mask);
  uint32_t (*spu_sample_event_cycles_to_next)();
  void (*sio_advance)(uint32_t n);
  void (*cdrom_advance)(uint32_t n);
  void (*dma_advance)(uint32_t n);
  void (*timers_advance)(uint32_t n);
  void (*interrupts_advance_cycles)(uint32_t n);
  void (*spu_sample_event_service)();
  void (*service_scheduled_events)();
};
// Null puts the devices' own operations back.
void psx_devices_set_clock(const PsxDeviceClock* clock);

void psx_devices_service_to_now();
// From a device's advance during a service: the device holds the bus for n
// cycles, which the CPU loses; the service steps every device on through
// them before it returns.
void psx_devices_stall(uint32_t n);
uint64_t psx_devices_recompute_deadline();
void psx_devices_mmio_sync();
// Before an I/O read that needs no device brought up to now (psx_io.cpp says
// which): folds the batch as the sync does, and 1 when the read may go
// without the catch-up (time runs, no service is under way and the counter
// is below the deadline, so no device event has come due since the last
// service). 0: call psx_devices_mmio_sync first, as for any access.
int psx_devices_mmio_read_needs_no_sync();
uint64_t psx_devices_synced_cycle();
// Every pending charge folded into the counter and every device brought up
// to it, with no host hook run (watchdog, samples, the netplay pump): the
// devices as the counter says they are, whatever moment the lazy service
// last ran at. Readers of the machine's state that must agree across two
// timelines of one machine (the rollback digests) settle first. No-op while
// time is frozen, during a service, or in a shadowed-access replay.
void psx_devices_settle();
// A state load has put the counter and every device at one moment: the
// devices count as synced there (the next charge services).
void psx_devices_synced_to_counter();
// Cycles until the next event the guest could see through an enabled
// interrupt (at least 1).
uint32_t psx_idle_cycles_to_next_observable_event();

// The periodic sampling hook the device service calls is the guest cycle
// profile's slot (diag/guest_cycle_profile.h).

// ---- freezes and uncharged windows ---------------------------------------------
// What a freeze or uncharged window puts aside and gives back; the caller
// owns the record. Windows do not nest: a second begin is refused.
struct PsxCycleSave {
  uint64_t counter;
  uint64_t deadline;
  uint32_t batch;
  uint32_t batch_limit;
  uint32_t* acc;
  uint32_t acc_value;
  int in_service;
  int bb_defer;
  uint32_t gcs_frac;
  uint32_t gcs_recip_q16;  // the scale in force at the begin
  int gcs_open;
  int gcs_ram_open;
};

// Render-pass freeze: guest code runs, cycles count, devices stand still.
// After limit cycles (0 = none) overrun runs once. 1 on success.
int psx_cycle_freeze_begin(PsxCycleSave* save, uint64_t limit, void (*overrun)(uint64_t limit));
void psx_cycle_freeze_end(const PsxCycleSave* save);
// Uncharged window: as a freeze, but when it runs past limit it thaws and its
// cycles stay charged. End returns 1 when the window's cycles vanished, 0
// when they stayed (thawed) or no record was given.
int psx_cycle_uncharged_begin(PsxCycleSave* save, uint64_t limit);
uint64_t psx_cycle_uncharged_counted();
int psx_cycle_uncharged_end(const PsxCycleSave* save);

// Replay clock for shadowed-access replays: only while a replay is active.
int psx_cycle_replay_begin(uint64_t cycle);
uint64_t psx_cycle_replay_end();

struct CPUState;
void psx_cycles_reset_for_boot();
// After a state load has set the counter: pending charges, deadlines and the
// idle-skip tracker start over at it. Unless the load restored the CPU's
// timing bookkeeping (g_boot_state_cpu_timing_restored, set by the state
// loader), the record's load scoreboard is cleared and its ready cycles are
// set to the counter; the flag is cleared either way.
extern int g_boot_state_cpu_timing_restored;
void psx_cycles_resync_after_restore(CPUState* cpu);
void psx_event_step_conservative_env_init();
void psx_cycles_watchdog_fire();
void psx_cycles_pc_sample_fire();

// Scales a latency by the guest cycle scale, carrying the fraction: with the
// factor at 0x10000 the latency itself, else (latency * factor + frac) >> 16.
static inline uint32_t psx_cyc_scale(uint32_t n) {
  if (g_psx_gcs_recip_q16 == 0x10000u) return n;
  uint64_t v = (uint64_t)n * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
  g_psx_gcs_frac = (uint32_t)(v & 0xFFFFu);
  return (uint32_t)(v >> 16);
}

// Keeps n in the batch when the batch rules allow; returns 0 when the caller
// must advance the counter instead. honour_limit: the scaled variant always
// respects the limit, also inside translated code.
static inline int psx_cyc_batch_try(uint32_t n, int honour_limit) {
  uint32_t b = g_psx_cyc_batch;
  uint32_t s = b + n;
  if (s < b) return 0;  // 32-bit overflow: fold first
  if (g_psx_cyc_bb_defer > 0 && !honour_limit) {
    g_psx_cyc_batch = s;
    return 1;
  }
  if (b == 0) {
    if (psx_cycle_count >= psx_next_service_cycle) {
      g_psx_cyc_batch_limit = 1;
      return 0;
    }
    uint64_t dist = psx_next_service_cycle - psx_cycle_count;
    if (dist < 64) {
      g_psx_cyc_batch_limit = (uint32_t)dist;
    } else {
      g_psx_cyc_batch_limit = 64;
      if (!honour_limit) {
        g_psx_cyc_batch = s;
        return 1;
      }
    }
  }
  if (s < g_psx_cyc_batch_limit) {
    g_psx_cyc_batch = s;
    return 1;
  }
  return 0;
}

// Charges n guest cycles (n > 0), scaled by the guest cycle scale.
static inline void psx_cyc_charge(uint32_t n) {
  if (g_psx_gcs_recip_q16 == 0x10000u) {
    if (g_ls_replay_active || g_event_step_conservative) {
      psx_advance_cycles(n);
      return;
    }
    if (psx_in_device_service) {
      psx_cycle_count += n;
      return;
    }
    if (g_psx_cyc_local_acc) {
      uint32_t* acc = g_psx_cyc_local_acc;
      uint32_t old = *acc;
      uint32_t sum = old + n;
      if (sum >= old && sum <= 0x0FFFFFFFu) {
        *acc = sum;
        return;
      }
      g_psx_cyc_local_acc = nullptr;
      *acc = 0;
      psx_advance_cycles(old);
      g_psx_cyc_local_acc = acc;
      *acc = n;
      return;
    }
    if (!psx_cyc_batch_try(n, 0)) psx_advance_cycles(n);
    return;
  }
  uint64_t v = (uint64_t)n * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
  g_psx_gcs_frac = (uint32_t)(v & 0xFFFFu);
  uint32_t m = (uint32_t)(v >> 16);
  if (m == 0) return;
  if (!g_psx_gcs_batch || g_ls_replay_active || g_event_step_conservative) {
    psx_advance_cycles(m);
    return;
  }
  if (psx_in_device_service) {
    psx_cycle_count += m;
    return;
  }
  if (!psx_cyc_batch_try(m, 1)) psx_advance_cycles(m);
}
