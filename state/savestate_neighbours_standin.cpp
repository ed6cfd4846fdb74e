// STAND-IN: what save slots ask of subsystems not built yet. Netplay: no
// session runs, so this seat hosts nothing. HD texture replacement:
// no pack, so there is never a residency block to save or restore. Weak;
// each owner's strong definition replaces its entries. Delete them then.
#include <cstdlib>

#include "state/state_neighbours.h"

#define WEAK __attribute__((weak))

WEAK int psx_netplay_is_host() { return 0; }

WEAK int gpu_hd_textures_residency_save(uint8_t** block, size_t* len) {
  if (block) *block = nullptr;
  if (len) *len = 0;
  return 0;
}
WEAK int gpu_hd_textures_residency_load(const uint8_t*, size_t) { return 0; }
