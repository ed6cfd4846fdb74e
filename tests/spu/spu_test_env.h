// Test doubles for the SPU's neighbours: a guest clock the test moves by
// hand and a recorder for the interrupt line; helpers that drive the SPU
// through its registers as a guest would.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/devices/spu.h"

// The tests move the core's own guest clock by hand.
#include "runtime/core/psx_cycles.h"
#define g_test_cycles psx_cycle_count
struct TestIrq {
  int line, source;
};
extern std::vector<TestIrq> g_test_irqs;

constexpr uint32_t SPU_BASE = 0x1F801C00;

inline void spu_w(uint32_t off, uint16_t v) { spu_write(SPU_BASE + off, v); }
inline uint16_t spu_r(uint32_t off) { return spu_read(SPU_BASE + off); }

// Moves the guest clock by whole output frames and mixes up to it.
inline void spu_run_frames(uint64_t frames) {
  g_test_cycles += frames * SPU_CYCLES_PER_FRAME;
  spu_catch_up();
}

// One 16-byte ADPCM block: header (shift | filter << 4), flags, 28 nibbles.
std::vector<uint8_t> adpcm_block(uint8_t header, uint8_t flags, const int8_t* nibbles);

// Uploads bytes at a sound-RAM byte address (multiple of 8) through the
// transfer FIFO, as a guest does before keying a voice on.
void spu_fifo_upload(uint32_t address, const std::vector<uint8_t>& bytes);

// Sets up voice v: start address, pitch, fixed volumes, an ADSR that attacks
// at once and holds near full level.
void spu_voice_setup(int v, uint32_t start, uint16_t pitch, uint16_t vol = 0x3FFF);
