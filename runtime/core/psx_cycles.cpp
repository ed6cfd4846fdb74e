// Guest cycle counter, batch folding, device deadlines and servicing,
// freezes, uncharged windows and the replay clock.
//
// Units are guest cycles. The devices are advanced lazily: when the counter
// reaches psx_next_service_cycle, servicing brings every device from the
// cycle it was synced to up to the counter, in as few steps as possible but
// always giving the cycle of the earliest device event a step of its own.
// Charges made while servicing go straight to the counter, so servicing
// never recurses. While time is frozen cycles still count but no device
// moves. Main thread only; nothing here locks or allocates.
#include "runtime/core/psx_cycles.h"

#include <cstdlib>

#include "diag/guest_cycle_profile.h"
#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_match.h"
#include "runtime/core/stub_interpreter.h"
#include "runtime/core/psx_unusual.h"

uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = 0;
int psx_in_device_service = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int g_psx_cyc_bb_defer = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
uint32_t g_psx_gcs_recip_q16 = 0x10000u;
uint32_t g_psx_gcs_frac = 0;
int g_psx_gcs_batch = 0;
int g_ls_replay_active = 0;
int g_event_step_conservative = 0;
int g_psx_guest_time_frozen = 0;
int g_psx_render_pass_active = 0;
int g_boot_state_cpu_timing_restored = 0;

static uint64_t s_devices_synced_cycle = 0;
static uint64_t s_stall = 0;  // cycles a device took the bus for in the step under way
static uint64_t s_freeze_start = 0, s_freeze_limit = 0;
static void (*s_freeze_overrun)(uint64_t) = nullptr;
static int s_uncharged_active = 0, s_uncharged_thawed = 0;
static int s_cycle_replay_active = 0;
static uint64_t s_cycle_replay_live = 0;
static uint64_t s_next_cycle_sample = 0, s_next_watchdog = 0, s_next_pc_sample = 0;
static uint32_t s_net_pump_throttle = 0;

enum : uint32_t { MAX_DEADLINE = 0x4000, WATCHDOG_PERIOD = 0x10000, PC_SAMPLE_PERIOD = 0x100000, NET_PUMP_EVERY = 0xFFFF };

static inline uint32_t min32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Reached once per deadline, not per charge, so the indirection costs nothing
// that matters.
static const PsxDeviceClock k_device_clock = {
    interrupts_cycles_to_vblank,
    timers_cycles_to_irq,
    cdrom_cycles_to_irq,
    dma_cycles_to_internal_event,
    dma_cycles_to_deliverable_irq,
    sio_cycles_to_irq,
    psx_spu_sample_event_cycles_to_next,
    sio_advance,
    cdrom_advance,
    dma_advance,
    timers_advance,
    interrupts_advance_cycles,
    psx_spu_sample_event_service,
    interrupts_service_scheduled_events,
};
static const PsxDeviceClock* s_dev = &k_device_clock;

void psx_devices_set_clock(const PsxDeviceClock* clock) { s_dev = clock ? clock : &k_device_clock; }

// ---- freeze bookkeeping ----------------------------------------------------------

// Past its limit an uncharged window thaws (devices catch up at once); a
// render-pass freeze runs its overrun action, once.
static void freeze_limit_check() {
  if (!s_freeze_limit || psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
  if (s_uncharged_active) {
    g_psx_guest_time_frozen = 0;
    s_freeze_limit = 0;
    s_uncharged_thawed = 1;
    psx_next_service_cycle = 0;
    psx_unusual_refresh();
    return;
  }
  if (void (*overrun)(uint64_t) = s_freeze_overrun) {
    s_freeze_overrun = nullptr;
    overrun(s_freeze_limit);
  }
}

static void frozen_deadline_reached() {
  psx_next_service_cycle = psx_cycle_count + MAX_DEADLINE;
  freeze_limit_check();
}

// ---- devices ---------------------------------------------------------------------------

static uint32_t device_distance() {
  uint32_t d = s_dev->cycles_to_vblank();
  d = min32(d, s_dev->timers_cycles_to_irq(0xFFFFFFFFu));
  d = min32(d, s_dev->cdrom_cycles_to_irq(0xFFFFFFFFu));
  d = min32(d, s_dev->dma_cycles_to_internal_event());
  d = min32(d, s_dev->sio_cycles_to_irq(0xFFFFFFFFu));
  d = min32(d, s_dev->spu_sample_event_cycles_to_next());
  return d ? d : 1;
}

// Every device sees the same step, in the same order.
static void devices_step(uint32_t r, int scheduled_events) {
  psx_cycle_count += r;
  s_dev->sio_advance(r);
  s_dev->cdrom_advance(r);
  s_dev->dma_advance(r);
  s_dev->timers_advance(r);
  s_dev->interrupts_advance_cycles(r);
  s_dev->spu_sample_event_service();
  if (scheduled_events) s_dev->service_scheduled_events();
}

uint64_t psx_devices_recompute_deadline() {
  uint32_t d = min32(device_distance(), MAX_DEADLINE);
  if (psx_cycle_sample_period && psx_cycle_sample_hook && s_next_cycle_sample > psx_cycle_count)
    d = (uint32_t)(s_next_cycle_sample - psx_cycle_count < d ? s_next_cycle_sample - psx_cycle_count : d);
  psx_next_service_cycle = psx_cycle_count + d;
  return psx_next_service_cycle;
}

static void sample_hook_tick(uint64_t now) {
  uint64_t period = psx_cycle_sample_period;
  if (!period || !psx_cycle_sample_hook) return;
  if (!s_next_cycle_sample || now + period < s_next_cycle_sample) {
    s_next_cycle_sample = now + period;
  } else if (now >= s_next_cycle_sample) {
    uint64_t due = s_next_cycle_sample;
    uint64_t k = (now - due) / period + 1;
    s_next_cycle_sample = due + k * period;
    psx_cycle_sample_hook(now, k > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)k, due);
  }
}

void psx_cycles_watchdog_fire() {
  starvation_watchdog_check();
  psx_match_pump();
}

void psx_cycles_pc_sample_fire() { starvation_ring_pc_sample(); }

void psx_devices_stall(uint32_t n) { s_stall += n; }

// From the cycle the devices were synced to up to the counter, and on
// through the cycles a device stalls the CPU for; the caller holds
// psx_in_device_service.
static void step_devices_to_now() {
  uint64_t now = psx_cycle_count;
  if (s_devices_synced_cycle >= now) return;
  psx_cycle_count = s_devices_synced_cycle;
  s_dev->service_scheduled_events();
  while (psx_cycle_count < now) {
    uint64_t rem = now - psx_cycle_count;
    uint32_t r = rem > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)rem;
    uint32_t d = device_distance();
    if (d == 1 || r < d) {
      devices_step(r, 1);
    } else {
      devices_step(d - 1, 0);
      devices_step(1, 1);
    }
    if (__builtin_expect(s_stall != 0, 0)) {
      now += s_stall;
      s_stall = 0;
    }
  }
  s_devices_synced_cycle = now;
}

void psx_devices_service_to_now() {
  if (g_psx_guest_time_frozen) {
    frozen_deadline_reached();
    return;
  }
  if (psx_in_device_service) return;
  const uint64_t now = psx_cycle_count;
  psx_in_device_service = 1;
  step_devices_to_now();
  sample_hook_tick(now);
  psx_devices_recompute_deadline();
  psx_in_device_service = 0;
  if (now >= s_next_watchdog) {
    s_next_watchdog = now + WATCHDOG_PERIOD;
    psx_cycles_watchdog_fire();
  }
  if (now >= s_next_pc_sample) {
    s_next_pc_sample = now + PC_SAMPLE_PERIOD;
    psx_cycles_pc_sample_fire();
  }
}

uint64_t psx_devices_synced_cycle() { return s_devices_synced_cycle; }

void psx_devices_synced_to_counter() {
  s_devices_synced_cycle = psx_cycle_count;
  psx_next_service_cycle = 0;
}

void psx_devices_settle() {
  if (g_psx_guest_time_frozen || psx_in_device_service || g_ls_replay_active) return;
  uint64_t pending = g_psx_cyc_batch;
  if (uint32_t* acc = g_psx_cyc_local_acc) {
    pending += *acc;
    *acc = 0;
  }
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycle_count += pending;
  if (s_devices_synced_cycle >= psx_cycle_count) return;
  psx_in_device_service = 1;
  step_devices_to_now();
  psx_devices_recompute_deadline();
  psx_in_device_service = 0;
}

void psx_devices_mmio_sync() {
  psx_cyc_batch_flush();
  if (g_psx_guest_time_frozen) {
    frozen_deadline_reached();
    return;
  }
  if (psx_in_device_service) return;
  if (s_devices_synced_cycle == psx_cycle_count)
    psx_devices_recompute_deadline();
  else
    psx_devices_service_to_now();
}

int psx_devices_mmio_read_needs_no_sync() {
  psx_cyc_batch_flush();
  return !g_psx_guest_time_frozen && !psx_in_device_service && psx_cycle_count < psx_next_service_cycle;
}

uint32_t psx_idle_cycles_to_next_observable_event() {
  uint32_t mask = memory_regs()->i_mask;
  uint32_t d = s_dev->cycles_to_vblank();
  d = min32(d, s_dev->timers_cycles_to_irq(mask));
  d = min32(d, s_dev->cdrom_cycles_to_irq(mask));
  d = min32(d, s_dev->dma_cycles_to_deliverable_irq(mask));
  d = min32(d, s_dev->sio_cycles_to_irq(mask));
  if (mask & 0x200u) d = min32(d, s_dev->spu_sample_event_cycles_to_next());
  return d ? d : 1;
}

// ---- charging ------------------------------------------------------------------------------

static void add_and_service(uint64_t n) {
  psx_cycle_count += n;
  if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

void psx_advance_cycles(uint32_t n) {
  if (g_psx_cyc_batch) {
    uint32_t b = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    uint32_t s = n + b;
    if (s < n) {
      add_and_service(b);  // fold the batch alone, then go on with n
    } else {
      n = s;
    }
  }
  if (n == 0) return;
  if (g_ls_replay_active || g_event_step_conservative) {
    psx_advance_cycles_slow(n);
    return;
  }
  add_and_service(n);
}

// One cycle at a time while the mode stays on; the last stretch goes to the
// vblank (when it is closer) and then to the end in one step each.
static void step_conservatively(uint32_t n) {
  int was_servicing = psx_in_device_service;
  psx_in_device_service = 1;
  s_dev->service_scheduled_events();
  while (g_event_step_conservative && n > 1) {
    devices_step(1, 1);
    n--;
  }
  if (n) {
    uint32_t v = s_dev->cycles_to_vblank();
    if (v && v < n) {
      devices_step(v, 1);
      n -= v;
    }
    devices_step(n, 1);
  }
  psx_in_device_service = was_servicing;
  psx_next_service_cycle = 0;
  s_devices_synced_cycle = psx_cycle_count;
}

void psx_advance_cycles_slow(uint32_t n) {
  if (g_ls_replay_active) {
    if (s_cycle_replay_active) psx_cycle_count += n;
    return;
  }
  if (n == 0) return;
  if (g_psx_guest_time_frozen) {
    psx_cycle_count += n;
    if (psx_cycle_count >= psx_next_service_cycle) frozen_deadline_reached();
    return;
  }
  if (g_event_step_conservative && !psx_in_device_service)
    step_conservatively(n);
  else
    add_and_service(n);
  s_net_pump_throttle += n;
  if (s_net_pump_throttle > NET_PUMP_EVERY) {
    s_net_pump_throttle = 0;
    psx_match_pump();
  }
}

void psx_cyc_batch_flush() {
  uint32_t* acc = g_psx_cyc_local_acc;
  if (acc && *acc) {
    uint32_t v = *acc;
    *acc = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_advance_cycles(v);
    g_psx_cyc_local_acc = acc;
  }
  if (g_psx_cyc_batch) psx_advance_cycles(0);
}

void psx_cyc_bb_defer_end() {
  if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

uint64_t psx_get_cycle_count() { return psx_cycle_count_now(); }

// ---- freezes and uncharged windows ----------------------------------------------------------

static int window_begin(PsxCycleSave* save, uint64_t limit) {
  if (!save || g_psx_guest_time_frozen) return 0;
  save->counter = psx_cycle_count;
  save->deadline = psx_next_service_cycle;
  save->batch = g_psx_cyc_batch;
  save->batch_limit = g_psx_cyc_batch_limit;
  save->acc = g_psx_cyc_local_acc;
  save->acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
  save->in_service = psx_in_device_service;
  save->bb_defer = g_psx_cyc_bb_defer;
  save->gcs_frac = g_psx_gcs_frac;
  save->gcs_recip_q16 = g_psx_gcs_recip_q16;
  psx_gcs_gate_states_get(&save->gcs_open, &save->gcs_ram_open);

  s_freeze_start = psx_cycle_count;
  psx_next_service_cycle = psx_cycle_count + MAX_DEADLINE;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_local_acc = nullptr;
  psx_in_device_service = 0;
  s_freeze_limit = limit;
  g_psx_guest_time_frozen = 1;
  psx_unusual_refresh();
  return 1;
}

// Gives back what both kinds of window restore in every case.
static void window_restore_common(const PsxCycleSave* save) {
  g_psx_cyc_batch = save->batch;
  g_psx_cyc_batch_limit = save->batch_limit;
  g_psx_cyc_local_acc = save->acc;
  if (save->acc) *save->acc = save->acc_value;
  psx_in_device_service = save->in_service;
  g_psx_cyc_bb_defer = save->bb_defer;
  psx_unusual_refresh();
}

int psx_cycle_freeze_begin(PsxCycleSave* save, uint64_t limit, void (*overrun)(uint64_t)) {
  if (!window_begin(save, limit)) return 0;
  s_freeze_overrun = overrun;
  g_psx_render_pass_active = 1;
  psx_unusual_refresh();
  return 1;
}

void psx_cycle_freeze_end(const PsxCycleSave* save) {
  g_psx_render_pass_active = 0;
  g_psx_guest_time_frozen = 0;
  s_freeze_overrun = nullptr;
  s_freeze_limit = 0;
  psx_unusual_refresh();
  if (!save) return;
  psx_cycle_count = save->counter;
  psx_next_service_cycle = save->deadline;
  window_restore_common(save);
  psx_gcs_gate_states_restore(save->gcs_open, save->gcs_ram_open);
  int same_scale = g_psx_gcs_recip_q16 == save->gcs_recip_q16 && g_psx_gcs_recip_q16 != 0x10000u;
  g_psx_gcs_frac = same_scale ? save->gcs_frac : 0;
}

int psx_cycle_uncharged_begin(PsxCycleSave* save, uint64_t limit) {
  if (!window_begin(save, limit)) return 0;
  s_freeze_overrun = nullptr;
  s_uncharged_active = 1;
  s_uncharged_thawed = 0;
  return 1;
}

uint64_t psx_cycle_uncharged_counted() {
  return s_uncharged_active ? psx_cycle_count + g_psx_cyc_batch - s_freeze_start : 0;
}

int psx_cycle_uncharged_end(const PsxCycleSave* save) {
  int thawed = s_uncharged_thawed;
  g_psx_guest_time_frozen = 0;
  s_uncharged_active = 0;
  s_uncharged_thawed = 0;
  s_freeze_limit = 0;
  psx_unusual_refresh();
  if (!save) return 0;
  // A thawed window's cycles stay charged, including those still batched
  // when it ends; restoring the batch below would otherwise drop them.
  if (thawed) psx_cyc_batch_flush();
  if (!thawed) {
    psx_cycle_count = save->counter;
    psx_next_service_cycle = save->deadline;
  }
  window_restore_common(save);
  return thawed ? 0 : 1;
}

// ---- replay clock -------------------------------------------------------------------------------

int psx_cycle_replay_begin(uint64_t cycle) {
  if (!g_ls_replay_active || s_cycle_replay_active) return 0;
  s_cycle_replay_live = psx_cycle_count;
  psx_cycle_count = cycle;
  s_cycle_replay_active = 1;
  return 1;
}

uint64_t psx_cycle_replay_end() {
  uint64_t c = psx_cycle_count;
  if (s_cycle_replay_active) {
    psx_cycle_count = s_cycle_replay_live;
    s_cycle_replay_active = 0;
  }
  return c;
}

// ---- resets -----------------------------------------------------------------------------------------

static void detach_and_clear_batch() {
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  psx_unusual_refresh();
}

void psx_cycles_reset_for_boot() {
  detach_and_clear_batch();
  psx_cycle_count = 0;
  s_devices_synced_cycle = 0;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  s_next_watchdog = 0;
  s_next_pc_sample = 0;
  s_next_cycle_sample = 0;
  s_net_pump_throttle = 0;
}

void psx_cycles_resync_after_restore(CPUState* cpu) {
  detach_and_clear_batch();
  s_devices_synced_cycle = psx_cycle_count;
  // A restore moves the count back (a rollback loads a tick in the past):
  // the periodic services count from there, or the netplay pump would wait
  // until the count passed where it stood before the load, and a replay
  // ran its ticks without a word to the peers.
  s_next_watchdog = psx_cycle_count + WATCHDOG_PERIOD;
  s_next_pc_sample = psx_cycle_count + PC_SAMPLE_PERIOD;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  psx_idle_skip_reset_after_restore(psx_cycle_count);
  if (cpu && !g_boot_state_cpu_timing_restored) {
    for (uint8_t& w : cpu->load_countdown) w = 0;
    cpu->load_active = 0;
    cpu->load_prev = 32;
    cpu->load_pending = 32;
    cpu->load_latency = 0;
    cpu->muldiv_ready = psx_cycle_count;
    cpu->gte_ready = psx_cycle_count;
  }
  g_boot_state_cpu_timing_restored = 0;
  dirty_ram_ld_delay_discard();  // a kernel load pending before the restore never retires
  dirty_ram_irq_ambient_resync_after_restore();
}

void psx_event_step_conservative_env_init() {
  const char* v = std::getenv("PSX_EVENT_STEP_CONSERVATIVE");
  g_event_step_conservative = (v && v[0] == '1') ? 1 : 0;
  psx_unusual_refresh();
}
