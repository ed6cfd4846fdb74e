// STAND-IN: weak versions of the mod runtime's disc services, used until
// the mod runtime provides the real ones (a strong definition anywhere in
// the link replaces these).
#include "runtime/devices/disc_hooks.h"

extern "C" {
__attribute__((weak)) uint32_t mod_runtime_disc_extent_start(void) { return 0; }
__attribute__((weak)) uint32_t mod_runtime_disc_sector_count(uint32_t base) { return base; }
__attribute__((weak)) int mod_runtime_read_disc_extent(uint32_t, int, uint8_t*, int) { return 0; }
__attribute__((weak)) void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, int) {}
__attribute__((weak)) uint32_t mod_runtime_cdda_track_count(void) { return 0; }
__attribute__((weak)) uint32_t mod_runtime_cdda_track_start(uint32_t) { return 0; }
__attribute__((weak)) int mod_runtime_read_cdda_sector(uint32_t, uint8_t*, int, uint32_t*) { return 0; }
}
