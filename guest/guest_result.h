// Host-side view of the result block our self-checking guest programs write
// at 0x80000F00 (physical 0x0F00). The layout matches guest/lib/kelvane_test.h;
// words are little-endian in guest RAM.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace guest_result {

constexpr uint32_t kAddress = 0x80000F00u;
constexpr uint32_t kPhysical = 0x00000F00u;
constexpr uint32_t kMagic = 0x3152544Bu;  // "KTR1"

struct Block {
  uint32_t magic;
  uint32_t pass;
  uint32_t fail;
  uint32_t first_fail;  // case id, 0 = none
  uint32_t done;        // 1 once main has returned
  uint32_t exit_code;
};
static_assert(sizeof(Block) == 24);

// Reads the block from a copy of guest RAM; false when RAM is too small or
// the magic is missing (the program never reached its first check).
inline bool read(const uint8_t* ram, size_t ram_size, Block* out) {
  if (ram_size < kPhysical + sizeof(Block)) return false;
  std::memcpy(out, ram + kPhysical, sizeof(Block));
  return out->magic == kMagic;
}

// A program passed when it finished, recorded at least one case and none
// failed.
inline bool passed(const Block& b) { return b.magic == kMagic && b.done == 1 && b.pass > 0 && b.fail == 0; }

}  // namespace guest_result
