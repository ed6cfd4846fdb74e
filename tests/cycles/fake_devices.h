// Scripted devices for the cycle-accounting tests: one event source (the
// serial port) with an absolute event cycle, a log of every device step and
// scheduled-event pass, and counters for the netplay pump.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FakeDevices {
  uint64_t sio_event_at = 0;        // 0 = none; cleared once the counter reaches it
  uint32_t timers_irq_in = 0xFFFFFFFFu;  // reported when the mask has bit 4
  uint32_t spu_event_in = 0xFFFFFFFFu;
  uint32_t vblank_in = 0xFFFFFFFFu;
  uint32_t charge_in_advance = 0;   // cycles a device charges while it is advanced
  int netplay_active = 0;
  int netplay_pumps = 0;
  int charged_in_service = 0;       // the charge saw psx_in_device_service set
  uint64_t timers_advanced = 0, dma_advanced = 0, cdrom_advanced = 0, irq_advanced = 0;
  std::vector<std::string> log;     // "<n>" per device step, "S" per scheduled-event pass
};

extern FakeDevices g_dev;
void fake_devices_reset();
std::string fake_devices_log();  // log joined with spaces
