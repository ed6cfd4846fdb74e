/*
 * Drives guest time from scripted devices, so that a test knows to the cycle when the next event
 * falls. g_scale_dev is the state shared by the clock table, the match and output-scope fakes and
 * the fixture. The machine asks the table how far off the next event is and tells it how far time
 * has moved; between resets only that second path advances the device clock. fresh() must install
 * memory and this clock before it services the devices, and TearDown() takes the table out again.
 */
#include "tests/scale/scale_fixture.h"

#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/core/psx_match.h"

ScaleDevices g_scale_dev;

// Distance from device time to an event: 250 for an event at 350 when time is 100. 0xFFFFFFFF
// means no event, also for one already reached, so a far one is capped just below it.
static uint32_t until(uint64_t at) {
  if (at == ~0ull || at <= g_scale_dev.time) return 0xFFFFFFFFu;
  uint64_t d = at - g_scale_dev.time;
  return d > 0xFFFFFFFEu ? 0xFFFFFFFEu : (uint32_t)d;
}

static uint32_t dev_vblank() { return until(g_scale_dev.vblank_at); }
static uint32_t dev_timers(uint32_t mask) { return (mask & 0x10u) ? until(g_scale_dev.timer_irq_at) : 0xFFFFFFFFu; }
static uint32_t dev_none_masked(uint32_t) { return 0xFFFFFFFFu; }
static uint32_t dev_none() { return 0xFFFFFFFFu; }
static void dev_ignore(uint32_t) {}
static void dev_timers_advance(uint32_t n) {
  g_scale_dev.time += n;
  // The first crossing is latched: zero stands for not yet reached, so later advances keep the
  // time left by the advance that crossed it.
  if (g_scale_dev.vblank_at != ~0ull && g_scale_dev.time >= g_scale_dev.vblank_at && !g_scale_dev.vblank_reached_at)
    g_scale_dev.vblank_reached_at = g_scale_dev.time;
}
static void dev_nothing() {}

static const PsxDeviceClock k_scale_clock = {
    dev_vblank,  dev_timers, dev_none_masked, dev_none,           dev_none_masked, dev_none_masked, dev_none,
    dev_ignore,  dev_ignore, dev_ignore,      dev_timers_advance, dev_ignore,      dev_nothing,     dev_nothing,
};

static void clear_switches() {
  g_ls_mode = 0;
  g_ds_recording = 0;
  psx_unusual_refresh();
  g_psx_call_bail = 0;
  g_psx_precise_slice = 0;
  g_psx_track_last_store = 0;
  psx_unusual_refresh();
  g_psx_gcs_batch = 0;
}

void ScaleMachine::fresh() {
  g_scale_dev = ScaleDevices{};
  clear_switches();
  psx_ram_reset_size_request();
  ASSERT_EQ(memory_init(nullptr), 0);
  psx_io_install();
  memory_regs()->i_mask = 0;
  std::memset(&cpu, 0, sizeof cpu);
  memory_install_callbacks(&cpu);
  psx_devices_set_clock(&k_scale_clock);
  psx_cycles_reset_for_boot();
  psx_guest_cycle_scale_reset();
  psx_idle_skip_reset();
  psx_devices_service_to_now();
}

void ScaleMachine::TearDown() {
  psx_guest_cycle_scale_reset();
  psx_idle_skip_reset();
  clear_switches();
  psx_devices_set_clock(nullptr);
  memory_set_io_ops(nullptr);
}

void ScaleMachine::vblank_in(uint64_t cycles) {
  // Device time must first catch up with the counter: the vblank is placed in counter cycles, but
  // until() measures it from device time.
  psx_devices_service_to_now();
  g_scale_dev.vblank_at = psx_cycle_count + cycles;  // device time runs on guest cycles
  g_scale_dev.vblank_reached_at = 0;
  psx_devices_recompute_deadline();
}

// The neighbours these tests steer, replacing their stand-ins.
int psx_netplay_active() { return g_scale_dev.netplay; }
int psx_selfcheck_enabled() { return g_scale_dev.selfcheck; }
// The machine asks about a match through its table: these fakes answer.
static const bool s_match_fakes = [] {
  PsxMatchQueries q = {};
  q.active = psx_netplay_active;
  q.selfcheck_enabled = psx_selfcheck_enabled;
  psx_match_set(&q);
  return true;
}();

static int fake_host_output_scope() { return g_scale_dev.host_output_scope; }
// The machine asks the mod runtime's scope through its guest-hook table.
static const bool s_scope_wired = [] {
  PsxGuestHooks hooks = {};
  hooks.host_output_scope = fake_host_output_scope;
  psx_guest_hooks_set(&hooks);
  return true;
}();
