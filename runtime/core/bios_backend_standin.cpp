// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: the BIOS backend registry. No backend is active, so no retail
// image is recognised.
#include "runtime/core/psx_neighbours.h"

__attribute__((weak)) uint32_t psx_bios_image_crc32() { return 0; }
