// STAND-INS, weak: what the CD-ROM controller calls in modules that are not
// in the tree yet or not in every program's link (see cdrom_neighbours.h).
// Each answers "nothing there": no netplay session, no
// save-slot scope. A strong definition anywhere in the
// link replaces the matching entry; delete it here once its owner has
// landed.
#include "runtime/devices/cdrom_neighbours.h"

#define CDROM_STANDIN __attribute__((weak))

CDROM_STANDIN int psx_netplay_cd_bisect_active() { return 0; }
CDROM_STANDIN uint32_t psx_netplay_sim_tick() { return 0; }
CDROM_STANDIN void savestate_set_disc_scope(int) {}
