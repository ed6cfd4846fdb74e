// STAND-IN: neutral answers until the owning modules land; weak, so the
// real definitions replace them at link time. Delete an entry then.
// Owners: mods (the GPU-DMA arena rule), netplay (never active, nothing to
// recover).
// The mod GPU-DMA arena rule is the core's own, over the arena it already
// exposes: an address inside the used arena stays there, any other is
// masked into main RAM.
#include "runtime/core/memory.h"
#include "runtime/core/psx_loop_neighbours.h"

#define WEAK __attribute__((weak))

WEAK int psx_netplay_active() { return 0; }
WEAK void psx_netplay_pump() {}
WEAK int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }

WEAK uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
  uint32_t a = address & 0xFFFFFCu;
  uint32_t used = 0;
  memory_get_mod_gpu_dma_memory_ptr(&used);
  uint32_t off = a - 0x00800000u;
  if (off <= 0x7FFFFEu && used <= 0x800000u && off <= used && used - off >= 4) return a;
  return a & g_psx_ram_mask & 0x7FFFFFu;
}
