// Starvation watchdog and PC sample: the device-service step calls the check
// and the sample at fixed guest-cycle intervals, the debug server's poll the
// heartbeat; this build keeps them as empty operations.
#include "diag/psx_diag.h"

void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}
void starvation_watchdog_heartbeat() {}
