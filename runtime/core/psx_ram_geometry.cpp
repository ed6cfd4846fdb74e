// Main RAM size: 2 MiB (the console's) or 8 MiB on a mod's request. The
// request is only applied by memory_init, so the mapping never changes while
// the guest runs; the RAM size register has no effect on it.
#include "runtime/core/memory.h"

#include <cstdlib>

uint32_t g_psx_ram_size = 0x200000u;
uint32_t g_psx_ram_mask = 0x1FFFFFu;
static int s_ram_8mb_requested = 0;

int psx_mod_set_main_ram_8mb(int on) {
  s_ram_8mb_requested = on ? 1 : 0;
  return 1;
}

// PSX_RAM_8MB=1 asks for 8 MiB as a mod would, before any plugin does (so
// the plugins see the request): tests of machines that differ from their
// peer's.
void psx_ram_reset_size_request() {
  const char* v = std::getenv("PSX_RAM_8MB");
  s_ram_8mb_requested = v && v[0] == '1' ? 1 : 0;
}

uint32_t psx_ram_apply_size_request() {
  g_psx_ram_size = s_ram_8mb_requested ? 0x800000u : 0x200000u;
  g_psx_ram_mask = g_psx_ram_size - 1u;
  return g_psx_ram_mask;
}

uint32_t memory_get_ram_bytes() { return g_psx_ram_size; }
int psx_ram_8mb_active() { return g_psx_ram_size > 0x200000u ? 1 : 0; }
int psx_ram_8mb_requested() { return s_ram_8mb_requested; }
