// The starvation ring's entry points: the serial port records events, the
// device-service step checks the watchdog every 65,536 guest cycles and
// takes a PC sample every 1,048,576, the debug server's poll and blocking
// send, the host's pause loops and the netplay barrier tell the watchdog
// the emulation thread is alive, start-up resets the ring once. None of
// them records anything in this build: the ring stays empty, and its
// readers (the debug server's starv_ring) report total 0 and no entry.
// The check, the PC sample and the heartbeat are declared in psx_diag.h.
#pragma once
#include <cstdint>

struct StarvationEntry {
  uint64_t seq, cycle;
  uint32_t kind, a, b, c;
  uint32_t frame;
};

// kind 1..14 and three values from the serial port.
void starvation_ring_record(int kind, uint32_t a, uint32_t b, uint32_t c);
void starvation_ring_reset();
void starvation_ring_dump();
uint64_t starvation_ring_total();
// 0: no entry (out is not written).
int starvation_ring_get(uint64_t seq, StarvationEntry* out);
