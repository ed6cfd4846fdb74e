// STAND-INS: neutral answers until their owners land; weak, so the real
// definitions replace them at link time. Delete an entry then. Owners: the
// render passes (no local-view pass runs) and the projection scale (no
// session to clear).
#include "mods/mod_neighbours.h"

#define WEAK __attribute__((weak))

WEAK int psx_mod_local_view_scope() { return 0; }
WEAK void psx_projection_reset_session() {}
