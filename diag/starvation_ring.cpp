// The starvation ring's entry points (see starvation_ring.h): callers call
// them at their points; this build keeps them as empty operations, so the
// ring stays empty.
#include "diag/starvation_ring.h"

#include "diag/psx_diag.h"

void starvation_ring_record(int, uint32_t, uint32_t, uint32_t) {}
void starvation_watchdog_heartbeat() {}
void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}
void starvation_ring_reset() {}
void starvation_ring_dump() {}
uint64_t starvation_ring_total() { return 0; }
int starvation_ring_get(uint64_t, StarvationEntry*) { return 0; }
