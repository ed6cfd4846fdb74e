// STAND-IN: neutral answer until the owning module lands; weak, so the real
// definition replaces it at link time. Delete the entry then.
// Owner: the mod runtime (no host output scope is ever open).
#include "runtime/core/psx_scale_neighbours.h"

__attribute__((weak)) int psx_mod_host_output_scope() { return 0; }
