// The active BIOS image's identity as the memory map's store guards read it
// (psx_neighbours.h): the CRC-32 of the active backend's image record, 0
// before any activation. Kept apart from the registry so that the memory map
// depends on the image record alone.
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_neighbours.h"

uint32_t psx_bios_image_crc32() { return psx_bios_image.crc32; }
