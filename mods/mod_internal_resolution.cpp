// The internal resolution a plugin asks for: lines of vertical resolution
// (120..8192), 0 for none. The host reads it whenever it sets up the
// internal and dynamic resolution, and clears it at every mod session
// before the plugins are activated. Main thread.
#include <cstdint>

#include "mods/psx_mod_plugin.h"

namespace {
uint32_t s_lines = 0;
}

extern "C" {

int psx_mod_set_internal_resolution(uint32_t lines) {
  if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
  s_lines = lines;
  return 1;
}

uint32_t psx_mod_internal_resolution_request(void) { return s_lines; }

void psx_mod_internal_resolution_reset(void) { s_lines = 0; }

}  // extern "C"
