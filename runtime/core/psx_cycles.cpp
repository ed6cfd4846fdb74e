// Guest cycle counter, batch folding and the device deadline.
//
// This unit holds the counter and the charging paths that translated code and
// the timed loads rely on. Device servicing is reduced to keeping the
// deadline at most 0x4000 cycles ahead: no device is advanced here yet, so
// the deadline only bounds how long the batch may hold cycles.
#include "runtime/core/psx_cycles.h"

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

static uint64_t s_devices_synced_cycle = 0;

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

void psx_advance_cycles_slow(uint32_t n) {
  if (g_ls_replay_active) return;  // the replay clock is not modelled yet: charges change nothing
  if (n == 0) return;
  if (g_psx_guest_time_frozen) {
    psx_cycle_count += n;
    if (psx_cycle_count >= psx_next_service_cycle) psx_next_service_cycle = psx_cycle_count + 0x4000;
    return;
  }
  add_and_service(n);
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

uint64_t psx_get_cycle_count() {
  uint64_t c = psx_cycle_count + g_psx_cyc_batch;
  if (g_psx_cyc_local_acc) c += *g_psx_cyc_local_acc;
  return c;
}

uint64_t psx_devices_recompute_deadline() {
  psx_next_service_cycle = psx_cycle_count + 0x4000;
  return psx_next_service_cycle;
}

void psx_devices_service_to_now() {
  if (g_psx_guest_time_frozen) {
    psx_next_service_cycle = psx_cycle_count + 0x4000;
    return;
  }
  if (psx_in_device_service) return;
  psx_in_device_service = 1;
  s_devices_synced_cycle = psx_cycle_count;
  psx_devices_recompute_deadline();
  psx_in_device_service = 0;
}

void psx_devices_mmio_sync() {
  psx_cyc_batch_flush();
  if (g_psx_guest_time_frozen || psx_in_device_service) return;
  if (s_devices_synced_cycle == psx_cycle_count)
    psx_devices_recompute_deadline();
  else
    psx_devices_service_to_now();
}

void psx_cycles_reset_for_boot() {
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  psx_cycle_count = 0;
  s_devices_synced_cycle = 0;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
}
