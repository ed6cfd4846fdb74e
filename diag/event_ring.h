// IRQ and DMA event ring: a flight recorder of interrupt delivery and gating,
// status changes, DMA starts, completions and scheduling, and device event
// queueing, stamped with guest cycle, code position and mode. It records
// whenever the rings the debug server reads do (diag_ring.h): from start-up
// in a run whose server listens, never in one without it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diag/psx_diag.h"

enum : uint32_t { EVENT_RING_SIZE = 65536 };
enum : uint16_t {
  EV_IRQ_DELIVER = 1, EV_IRQ_GATE, EV_ISTAT_RAISE, EV_ISTAT_CHANGE, EV_DMA_KICK, EV_DMA_DONE, EV_MODE,
  EV_DMA_SCHED, EV_ENQ, EV_DEQ,
};
enum : uint8_t { EV_MODE_STATIC = 1, EV_MODE_NATIVE_OVERLAY = 2, EV_MODE_INTERP = 3 };

struct EventRecord {
  uint64_t seq, cycle;
  uint32_t pc, func, ovl, istat, imask, aux;
  uint16_t kind;
  uint8_t mode, detail;
};

void event_ring_clear();
uint64_t event_ring_total();
// Copies record `seq`; false when it is no longer (or not yet) held.
bool event_ring_get(uint64_t seq, EventRecord* out);
const char* event_ring_kind_name(unsigned kind);
const char* event_ring_mode_name(unsigned mode);
// Writes the whole retained ring as a JSON array (null path: "event_ring.json"
// in the diagnostics folder).
// Returns the number of records, -1 when the file could not be written whole.
int event_ring_dump_file(const char* path);
// The same array into buf (the whole held ring in EVENT_RING_TEXT_MAX
// bytes): the number of records, -1 when it does not fit; *len its length.
enum : size_t { EVENT_RING_TEXT_MAX = size_t(EVENT_RING_SIZE) * 256 + 16 };
int event_ring_dump_array(char* buf, size_t size, size_t* len);
// The newest n records (256 when n <= 0) as {"total":…,"events":[…]}; stops
// before a record that would start within 600 bytes of the end. Returns length.
int event_ring_dump_json(char* buf, int size, int n);
