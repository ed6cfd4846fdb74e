// STAND-IN: what save slots ask of subsystems not built yet. Netplay: no
// session runs, so this seat hosts nothing. Weak; each owner's strong
// definition replaces its entries. Delete them then.
#include "state/state_neighbours.h"

#define WEAK __attribute__((weak))

WEAK int psx_netplay_is_host() { return 0; }
