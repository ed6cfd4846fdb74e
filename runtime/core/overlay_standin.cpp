// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: the overlay loader (codegen). No store pre-hook is installed; with
// no native overlay ever loaded there is no loading to freeze and no cache
// of missed addresses to forget (the self-check asks for both).
#include "runtime/core/psx_neighbours.h"

__attribute__((weak)) void (*g_overlay_flush_pending_cycles)() = nullptr;
__attribute__((weak)) void overlay_loader_set_load_freeze(int) {}
__attribute__((weak)) void overlay_loader_clear_lazy_miss() {}
