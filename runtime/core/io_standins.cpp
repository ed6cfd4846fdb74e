// STAND-INS: weak placeholders for what the I/O router asks above the
// machine: no match runs and the self-check is off. The owner's strong
// definition replaces an entry at link time.
#include "runtime/core/io_devices.h"

#define STANDIN __attribute__((weak))

STANDIN int psx_netplay_active() { return 0; }
STANDIN int psx_selfcheck_enabled() { return 0; }
