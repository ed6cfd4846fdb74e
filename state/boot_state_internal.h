// What the state writer (boot_state.cpp) and the loader (boot_state_load.cpp)
// share: the header words, the layout cookie, section names for messages,
// the buffer allocator and the VRAM mirror. Not for use outside state/.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "state/boot_state.h"

enum : uint32_t {
  BS_CPU_SECTION_BYTES = 524,
  BS_VRAM_BYTES = 1024 * 512 * 2,
  BS_CPU_TIMING_BYTES = 48,
  BS_TIMERS_BYTES = 48,
  BS_ICACHE_BYTES = 4096,
  BS_IRQ_CARRIED_BYTES = 20,
  BS_COOLDOWN_MAX = 0x10000,  // longer than any cooldown the interrupt check sets
  BS_GPU_DRAWING_MAX = 0x10000000,  // some eight seconds of queued drawing
  BS_GPU_DRAWING_BLOCKS = 0x80000000u,  // with the cycles: a primitive, GPUSTAT still takes DMA blocks
  // Mixed into the layout cookie: the RAM variant, and this build's machine
  // layout (change it when a section's meaning changes without its length).
  BS_COOKIE_RAM_8MB = 0x52414D38u,
  BS_COOKIE_BUILD = 0x4B4C0901u,
};

// Header fields, by u32 index.
enum : int {
  BS_H_MAGIC,
  BS_H_VERSION,
  BS_H_BIOS,
  BS_H_ENTRY,
  BS_H_CODEGEN_HASH,
  BS_H_ABI_TAG,
  BS_H_CODEGEN_VER,
  BS_H_SECTION_COUNT,
  BS_H_COOKIE,
};

static inline uint32_t bs_get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
static inline uint64_t bs_get64(const uint8_t* p) { return bs_get32(p) | uint64_t(bs_get32(p + 4)) << 32; }
static inline void bs_put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
static inline void bs_put64(uint8_t* p, uint64_t v) {
  bs_put32(p, uint32_t(v));
  bs_put32(p + 4, uint32_t(v >> 32));
}

// The cookie this run writes and expects.
uint32_t bs_layout_cookie();
// "main RAM", "VRAM", ...; "section <id>" for ids without a name.
const char* bs_section_name(uint32_t id, char* scratch, size_t scratch_size);

void* bs_alloc(size_t bytes);
void* bs_resize(void* block, size_t bytes);
void bs_release(void* block);

// The VRAM image of the last raw save or load (valid while tracking stays on).
uint16_t* bs_vram_mirror();
void bs_vram_mirror_set(int valid, uint32_t dirty_rows, int incremental);
