// The mod arenas in a given layout for these tests: while in use, both real
// arenas hold that many allocated bytes (a pattern), so the state format's
// mod-memory section and layout cookie see them.
#pragma once
#include <cstdint>

namespace test_arena {

void use(uint32_t mod_bytes, uint32_t gpu_dma_bytes);
void stop();

}  // namespace test_arena
