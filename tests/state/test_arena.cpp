// Test arenas behind the mod-memory snapshot calls (see test_arena.h). The
// definitions here are strong and take the place of the state module's
// stand-ins in this test program.
#include "tests/state/test_arena.h"

#include <cstring>

#include "state/state_neighbours.h"

namespace test_arena {
namespace {
bool s_on = false;
uint32_t s_mod = 0, s_dma = 0;
std::vector<uint8_t> s_bytes;

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

void use(uint32_t mod_bytes, uint32_t gpu_dma_bytes) {
  s_on = true;
  s_mod = mod_bytes;
  s_dma = gpu_dma_bytes;
  s_bytes.resize(size_t(mod_bytes) + gpu_dma_bytes);
  for (size_t i = 0; i < s_bytes.size(); ++i) s_bytes[i] = uint8_t(i * 13 + 1);
}

void stop() { s_on = false; }
std::vector<uint8_t>& bytes() { return s_bytes; }

}  // namespace test_arena

using namespace test_arena;

uint32_t psx_mod_memory_snapshot_bytes() { return s_on ? 16 + s_mod + s_dma : 0; }

void psx_mod_memory_snapshot_write(uint8_t* buffer) {
  put32(buffer, 1);
  put32(buffer + 4, 0x800000);
  put32(buffer + 8, s_mod);
  put32(buffer + 12, s_dma);
  std::memcpy(buffer + 16, s_bytes.data(), s_bytes.size());
}

int psx_mod_memory_snapshot_validate(const uint8_t* buffer, size_t len) {
  return s_on && buffer && len == 16u + s_mod + s_dma && get32(buffer) == 1 && get32(buffer + 4) == 0x800000 &&
         get32(buffer + 8) == s_mod && get32(buffer + 12) == s_dma;
}

int psx_mod_memory_snapshot_read(const uint8_t* buffer, size_t len) {
  if (!psx_mod_memory_snapshot_validate(buffer, len)) return 0;
  std::memcpy(s_bytes.data(), buffer + 16, s_bytes.size());
  return 1;
}

uint32_t psx_mod_memory_layout_cookie() { return s_on ? 0x4D4F0000u ^ s_mod ^ (s_dma << 12) : 0; }
