// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owners: dirty-RAM tracking and the text image, kernel blessing, the
// interpreter's page bitmaps and the overlay watches. Nothing is tracked.
#include "runtime/core/psx_neighbours.h"

__attribute__((weak)) void dirty_ram_store_note(uint32_t, uint32_t, unsigned) {}
__attribute__((weak)) void dirty_ram_reset_for_boot() {}
__attribute__((weak)) void psx_kernel_bless_reset_for_boot() {}
