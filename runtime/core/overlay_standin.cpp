// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: the overlay loader (codegen). No store pre-hook is installed.
#include "runtime/core/psx_neighbours.h"

__attribute__((weak)) void (*g_overlay_flush_pending_cycles)() = nullptr;
