// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: exception delivery. The guest is never inside its handler.
#include "runtime/core/psx_neighbours.h"

__attribute__((weak)) int psx_get_in_exception() { return 0; }
