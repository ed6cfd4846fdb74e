// A stand-in for the mod arenas in these tests: while in use, the state
// format's mod-memory section and layout cookie see two arenas of the given
// used sizes (their bytes a pattern), as the real arenas will offer them.
#pragma once
#include <cstdint>
#include <vector>

namespace test_arena {

void use(uint32_t mod_bytes, uint32_t gpu_dma_bytes);
void stop();
// The arenas' bytes, mod memory first.
std::vector<uint8_t>& bytes();

}  // namespace test_arena
