// Device trace: every raised interrupt line with its guest cycle and host
// frame. Opt-in; a disarmed note costs one flag test.
#pragma once
#include <cstdint>

#include "diag/psx_diag.h"

enum : uint32_t { DEVICE_TRACE_SIZE = 1048576 };
enum : uint32_t {
  DEV_VBLANK = 0, DEV_GPU, DEV_CDROM, DEV_DMA, DEV_TIMER0, DEV_TIMER1, DEV_TIMER2, DEV_SIO0, DEV_SIO1, DEV_SPU, DEV_PIO,
};

struct DeviceRecord {
  uint64_t seq, cycle;
  uint32_t frame, source, detail;
};

void device_trace_arm(int on);
void device_trace_reset();
int device_trace_is_armed();
uint64_t device_trace_total();
uint32_t device_trace_get(DeviceRecord* out, uint32_t max);
const char* device_source_str(uint32_t source);
