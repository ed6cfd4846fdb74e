// Device trace ring (1,048,576 records, 32 MiB, resident only where written).
// Fed by interrupt raising and the scheduled-event service.
#include "diag/device_trace.h"

#include <atomic>

#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "diag/diag_ring.h"
#include "platform/plat_memory.h"

// Records wrap around: sequence number 1048576 lands in slot 0 again and overwrites the oldest
// record.
static DeviceRecord (&s_ring)[DEVICE_TRACE_SIZE] =
    plat_mem_table<DeviceRecord[DEVICE_TRACE_SIZE]>("the device trace");
static std::atomic<uint64_t> s_seq{0};
static std::atomic<int> s_armed{0};

void device_trace_arm(int on) { s_armed.store(on != 0); }
// Relaxed order is enough because the flag only gates recording and no other data depends on it.
int device_trace_is_armed() { return s_armed.load(std::memory_order_relaxed); }
uint64_t device_trace_total() { return s_seq.load(std::memory_order_acquire); }

void device_trace_reset() {
  // The count goes to 0 before the pages are released. The armed flag is left as it was.
  s_seq.store(0);
  diag_ring_release(s_ring);
}

void device_trace_note(int source, int detail) {
  if (!s_armed.load(std::memory_order_relaxed)) return;
  uint64_t n = diag_ring_claim(s_seq);
  DeviceRecord& r = s_ring[n % DEVICE_TRACE_SIZE];
  // The fields must be filled between the open and the publish, which takes the claimed number n.
  diag_slot_open(r);
  r.cycle = diag_cycles();
  r.frame = uint32_t(s_frame_count);
  r.source = uint32_t(source);
  r.detail = uint32_t(detail);
  diag_slot_publish(r, n);
}

uint32_t device_trace_get(DeviceRecord* out, uint32_t max) {
  return diag_ring_copy_tail(s_ring, device_trace_total(), out, max);
}

const char* device_source_str(uint32_t source) {
  // The order must follow the DEV_ constants: DEV_DMA is 3 and gives "dma". Values from 11 up give
  // "?".
  static const char* const names[] = {"vblank", "gpu",   "cdrom", "dma",  "timer0", "timer1",
                                      "timer2", "sio0",  "sio1",  "spu",  "pio"};
  return source < sizeof(names) / sizeof(names[0]) ? names[source] : "?";
}
