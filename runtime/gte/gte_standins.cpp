// STAND-INS for services owned by other subsystems (see gte_standins.h).
// All weak: the real definitions win at link time. Remove each one when its
// owner lands.
#include "runtime/gte/gte_standins.h"

#define KELVANE_STANDIN __attribute__((weak))

KELVANE_STANDIN int psx_netplay_active() { return 0; }
