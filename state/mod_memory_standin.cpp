// STAND-IN: the mod arenas' snapshot until the BIOS-module and mod-arena
// work lands: no mod memory is ever in use, so no state carries section 17
// and the layout cookie has no mod part. Weak; the owner's strong
// definitions replace these. Delete them then.
#include "state/state_neighbours.h"

#define WEAK __attribute__((weak))

WEAK uint32_t psx_mod_memory_snapshot_bytes() { return 0; }
WEAK void psx_mod_memory_snapshot_write(uint8_t*) {}
WEAK int psx_mod_memory_snapshot_validate(const uint8_t*, size_t) { return 0; }
WEAK int psx_mod_memory_snapshot_read(const uint8_t*, size_t) { return 0; }
WEAK uint32_t psx_mod_memory_layout_cookie() { return 0; }
