// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: PGXP (runtime/gte). No precision shadows exist.
#include "runtime/core/psx_neighbours.h"

__attribute__((weak)) void pgxp_invalidate_word(uint32_t) {}
