// The real mod arenas brought to a layout for the state tests (see
// test_arena.h).
#include "tests/state/test_arena.h"

#include "runtime/core/memory.h"

namespace test_arena {

void use(uint32_t mod_bytes, uint32_t gpu_dma_bytes) {
  memory_mod_arenas_reset_for_tests();
  const uint32_t m = mod_bytes ? psx_mod_memory_alloc(mod_bytes, 4) : 0;
  const uint32_t d = gpu_dma_bytes ? psx_mod_gpu_dma_memory_alloc(gpu_dma_bytes, 4) : 0;
  uint8_t* mod = memory_get_mod_memory_ptr(nullptr);
  uint8_t* dma = memory_get_mod_gpu_dma_memory_ptr(nullptr);
  for (uint32_t i = 0; m && i < mod_bytes; ++i) mod[i] = uint8_t(i * 13 + 1);
  for (uint32_t i = 0; d && i < gpu_dma_bytes; ++i) dma[i] = uint8_t((mod_bytes + i) * 13 + 1);
}

void stop() { memory_mod_arenas_reset_for_tests(); }

}  // namespace test_arena
