// Starvation watchdog and PC sample: the device-service step calls both at
// fixed guest-cycle intervals; this build keeps them as empty operations.
#include "diag/psx_diag.h"

void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}
