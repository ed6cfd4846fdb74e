// Strong definitions of the device operations guest time drives, replacing
// the stand-ins for the cycle-accounting tests.
#include "tests/core4/fake_devices.h"

#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_loop_neighbours.h"

// Holds the script and the record that the fake devices share. The distance queries answer from
// values a test sets in g_dev, while the advance calls add up their cycles there. Only the SIO
// step and the scheduled-event service write to the log, so a step given to several devices
// appears once, in order with the "S" entries.
FakeDevices g_dev;

void fake_devices_reset() { g_dev = FakeDevices{}; }

std::string fake_devices_log() {
  std::string s;
  for (const std::string& e : g_dev.log) s += (s.empty() ? "" : " ") + e;
  return s;
}

uint32_t interrupts_cycles_to_vblank() { return g_dev.vblank_in; }
uint32_t timers_cycles_to_irq(uint32_t mask) { return (mask & 0x10u) ? g_dev.timers_irq_in : 0xFFFFFFFFu; }
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_internal_event() { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t sio_cycles_to_irq(uint32_t) {
  // The event is an absolute cycle and 0 means none. At cycle 4 an event at 10 is 6 away; one
  // already reached gives 0 instead of wrapping.
  if (!g_dev.sio_event_at) return 0xFFFFFFFFu;
  return g_dev.sio_event_at > psx_cycle_count ? (uint32_t)(g_dev.sio_event_at - psx_cycle_count) : 0;
}
uint32_t psx_spu_sample_event_cycles_to_next() { return g_dev.spu_event_in; }

void sio_advance(uint32_t n) {
  g_dev.log.push_back(std::to_string(n));
  if (g_dev.sio_event_at && psx_cycle_count >= g_dev.sio_event_at) g_dev.sio_event_at = 0;
  if (g_dev.charge_in_advance) {
    uint32_t c = g_dev.charge_in_advance;
    // Cleared before charging, so that a nested advance set off by the charge cannot charge again.
    g_dev.charge_in_advance = 0;
    g_dev.charged_in_service = psx_in_device_service;
    psx_cyc_charge(c);
  }
}
void cdrom_advance(uint32_t n) { g_dev.cdrom_advanced += n; }
void dma_advance(uint32_t n) { g_dev.dma_advanced += n; }
void timers_advance(uint32_t n) { g_dev.timers_advanced += n; }
void interrupts_advance_cycles(uint32_t n) { g_dev.irq_advanced += n; }
void psx_spu_sample_event_service() {}
void interrupts_service_scheduled_events() { g_dev.log.push_back("S"); }

int psx_netplay_active() { return g_dev.netplay_active; }
void psx_netplay_pump() { g_dev.netplay_pumps++; }
