// Physical keys of GPU packets. The GPU and the DMA name a packet by where
// its words live, so that the KUSEG, KSEG0 and KSEG1 aliases (and the RAM
// mirrors) of one packet are one key: tags, precision data and mod packet
// data are looked up by it. Packets a mod builds in the GPU-DMA arena
// (physical 0x00800000, up to 8 MiB, only its allocated prefix) keep their
// arena address.
#include "runtime/core/memory.h"

namespace {

constexpr uint32_t kArenaBase = 0x00800000u;

uint32_t arena_used() {
  uint32_t used = 0;
  memory_get_mod_gpu_dma_memory_ptr(&used);
  return used;
}

}  // namespace

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
  if (length == 0) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys < kArenaBase) return 0;
  const uint64_t off = uint64_t(phys - kArenaBase);
  const uint32_t used = arena_used();
  return used <= PSX_MOD_GPU_DMA_MEMORY_BYTES && off + length <= used ? 1 : 0;
}

uint32_t psx_gpu_packet_key(uint32_t address) {
  const uint32_t a = address & 0x1FFFFFFCu;
  const uint32_t off = a - kArenaBase;  // wraps for RAM addresses: never in range
  const uint32_t used = arena_used();
  if (off <= 0x7FFFFFu && used <= 0x800000u && used >= 4 && off <= used - 4) return a;
  return a & g_psx_ram_mask & 0x7FFFFFu;
}
