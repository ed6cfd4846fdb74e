// STAND-INS: neutral answers until their owners land; weak, so the real
// definitions replace them at link time. Delete an entry then. Owner: the
// projection scale (no session to clear).
#include "mods/mod_neighbours.h"

#define WEAK __attribute__((weak))

WEAK void psx_projection_reset_session() {}
