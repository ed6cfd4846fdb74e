// Scripted devices installed as the device clock of cycle accounting.
#include "tests/cycles/fake_devices.h"

#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_loop_neighbours.h"  // netplay
#include "runtime/core/psx_match.h"

// Replaces the devices behind cycle accounting with answers taken from one global script, g_dev,
// so a test decides when the next event is due and reads back what was advanced. The cycles-to
// functions report the distance to an event, with 0xFFFFFFFF for none, the advance functions
// record the cycles they are given, and the core reaches both through one function table.
// fake_devices_reset has to run before a test scripts anything, since it replaces g_dev whole as
// well as installing the table.
FakeDevices g_dev;

std::string fake_devices_log() {
  std::string s;
  for (const std::string& e : g_dev.log) s += (s.empty() ? "" : " ") + e;
  return s;
}

static uint32_t fake_interrupts_cycles_to_vblank() { return g_dev.vblank_in; }
static uint32_t fake_timers_cycles_to_irq(uint32_t mask) { return (mask & 0x10u) ? g_dev.timers_irq_in : 0xFFFFFFFFu; }
static uint32_t fake_cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
static uint32_t fake_dma_cycles_to_internal_event() { return 0xFFFFFFFFu; }
static uint32_t fake_dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
static uint32_t fake_sio_cycles_to_irq(uint32_t) {
  if (!g_dev.sio_event_at) return 0xFFFFFFFFu;
  // An event already reached reports 0 instead of a wrapped difference: at cycle 100, an event at
  // 130 gives 30 and one at 90 gives 0.
  return g_dev.sio_event_at > psx_cycle_count ? (uint32_t)(g_dev.sio_event_at - psx_cycle_count) : 0;
}
static uint32_t fake_psx_spu_sample_event_cycles_to_next() { return g_dev.spu_event_in; }

static void fake_sio_advance(uint32_t n) {
  g_dev.log.push_back(std::to_string(n));
  if (g_dev.sio_event_at && psx_cycle_count >= g_dev.sio_event_at) g_dev.sio_event_at = 0;
  if (g_dev.charge_in_advance) {
    uint32_t c = g_dev.charge_in_advance;
    // Cleared before the charge, so that if charging leads back into this function the same cycles
    // are not charged twice.
    g_dev.charge_in_advance = 0;
    g_dev.charged_in_service = psx_in_device_service;
    psx_cyc_charge(c);
  }
}
static void fake_cdrom_advance(uint32_t n) { g_dev.cdrom_advanced += n; }
static void fake_dma_advance(uint32_t n) { g_dev.dma_advanced += n; }
static void fake_timers_advance(uint32_t n) { g_dev.timers_advanced += n; }
static void fake_interrupts_advance_cycles(uint32_t n) { g_dev.irq_advanced += n; }
static void fake_psx_spu_sample_event_service() {}
static void fake_interrupts_service_scheduled_events() { g_dev.log.push_back("S"); }

static const PsxDeviceClock k_fake_clock = {
    fake_interrupts_cycles_to_vblank, fake_timers_cycles_to_irq, fake_cdrom_cycles_to_irq,
    fake_dma_cycles_to_internal_event, fake_dma_cycles_to_deliverable_irq, fake_sio_cycles_to_irq,
    fake_psx_spu_sample_event_cycles_to_next, fake_sio_advance, fake_cdrom_advance, fake_dma_advance,
    fake_timers_advance, fake_interrupts_advance_cycles, fake_psx_spu_sample_event_service,
    fake_interrupts_service_scheduled_events,
};

void fake_devices_reset() {
  g_dev = FakeDevices{};
  psx_devices_set_clock(&k_fake_clock);
}

// Netplay lives outside the core: these replace its stand-ins.
int psx_netplay_active() { return g_dev.netplay_active; }
void psx_netplay_pump() { g_dev.netplay_pumps++; }
// The machine asks about a match through its table: these fakes answer.
static const bool s_match_fakes = [] {
  PsxMatchQueries q = {};
  q.active = psx_netplay_active;
  q.pump = [] {
    if (psx_netplay_active()) psx_netplay_pump();  // the session pumps only in a match
  };
  psx_match_set(&q);
  return true;
}();
