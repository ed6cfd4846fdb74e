// The machine's counters for the freeze heartbeat: guest core, serial port,
// timers, dirty-RAM interpreter and host frame. Runs on the heartbeat thread
// while the emulation thread writes them; every value is one relaxed atomic
// load, so a sample may mix two moments but never holds a torn value.
#include "diag/freeze_heartbeat.h"
#include "host/host_frame.h"
#include "host/host_wiring.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/timers.h"
#include "runtime/core/traps.h"
#include "runtime/input/sio.h"
#include "runtime/input/sio_diag.h"


// Fills one record with a moment's view of the machine: plain globals are copied through ld, and
// the cycle, interrupt, serial, timer and bail figures come from their modules' getters. The reads
// run one after another with nothing holding the emulation thread still, so neighbouring fields
// need not belong to the same instant.
template <class T>
static inline T ld(const T& v) {
  // Relaxed order keeps this one load whole but orders nothing around it. T must be an integer or
  // pointer type, since the builtin takes no others.
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

void freeze_machine_read(FreezeSources* s) {
  s->cyc = psx_get_cycle_count();
  psx_get_freeze_diag(&s->total_checks, &s->dispatch_count, &s->in_exc, &s->cooldown, &s->exc_entries, &s->exc_re);
  s->i_stat = ld(i_stat);
  s->i_mask = ld(i_mask);
  sio_get_freeze_diag(&s->sio_irq_pending, &s->sio_countdown, &s->sio_stat, &s->sio_ctrl, &s->sio_card_active);
  s->mc_max = sio_get_mc_max_state();
  s->tx_writes = int(sio_get_tx_writes());
  s->dirty_blocks = ld(g_dirty_ram_blocks_run);
  s->dirty_insns = ld(g_dirty_ram_insns_run);
  s->pump_max_gap = ld(g_dirty_pump_max_gap_insns);
  s->pump_count = ld(g_dirty_pump_count);
  timers_get_debug(1, &s->t1_count, &s->t1_target, &s->t1_mode, &s->t1_fired);
  psx_bail_ledger_top(&s->bail_top_site_ra, &s->bail_top_wild_pc, &s->bail_top_site_sp, &s->bail_top_guest_sp,
                      &s->bail_top_count, &s->bail_unique);
  s->bail_first_site_ra = ld(g_bail_first_site_ra);
  s->bail_first_wild_pc = ld(g_bail_first_wild_pc);
  s->bail_first_frame = ld(g_bail_first_frame);
  s->bail_first_in_exc = uint32_t(ld(g_bail_first_in_exc));
  // Seeing the latch set does not prove that the fields loaded after it are already the matching
  // ones, because relaxed loads give no such order.
  s->ra_tw_latched = uint32_t(ld(g_ra_tw_latched));
  s->ra_tw_site = ld(g_ra_tw_site);
  s->ra_tw_pc = ld(g_ra_tw_pc);
  s->ra_tw_prev_ra = ld(g_ra_tw_prev_ra);
  s->ra_tw_frame = ld(g_ra_tw_frame);
  s->ra_tw_in_exc = uint32_t(ld(g_ra_tw_in_exc));
  s->ra_tw_sp = ld(g_ra_tw_sp);
  // Small differences between these counts can come from sampling alone: with both at 100, a
  // vblank raised and delivered between the two loads gives raise 100 and deliver 101.
  s->vblank_raise = ld(g_vblank_raise_count);
  s->vblank_deliver = ld(g_psx_irq_diag.vblank_deliver_count);
  s->vblank_ack = ld(g_vblank_ack_count);
  s->irq_deliver = ld(g_psx_irq_diag.irq_deliver_count);
  s->bail_first = ld(g_psx_bail_first);
  s->bail_resolved = ld(g_psx_bail_resolved);
  s->bail_flattened = ld(g_psx_bail_flattened);
  s->bail_anomaly = ld(g_psx_bail_anomaly);
  s->present_slow_count = ld(g_present_slow_count);
  s->present_vsync_disabled = ld(g_present_vsync_disabled);
}
