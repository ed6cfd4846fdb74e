// What the context units read of the main machine, for the thread-sanitizer
// build of the pool and context tests (besides tests/pgxp/tsan/tsan_links.cpp):
// 2 MiB of RAM, the scratchpad and the BIOS ROM as plain arrays, the
// compiled text image, and device registers as a machine just reset has them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_kernel.h"

namespace {
uint8_t s_ram[0x200000];
uint8_t s_pad[0x400];
uint8_t s_rom[0x80000];
PsxMemRegs s_regs;
std::vector<uint8_t> s_text;
uint32_t s_text_lo = 0;
}  // namespace

int g_psx_draw_distance_clamp = 0;

// No BIOS is active: contexts serve the ROM layout's calls alone.
const PsxBiosBackend* psx_bios_active = nullptr;
const PsxBiosBackend psx_builtin_boot_backend = {};
const PsxKernelA0Path& psx_kernel_a0_path() {
  static const PsxKernelA0Path none{};
  return none;
}

uint8_t* memory_get_ram_ptr() { return s_ram; }
uint8_t* memory_get_scratchpad_ptr() { return s_pad; }
uint8_t* memory_get_bios_rom_ptr() { return s_rom; }
PsxMemRegs* memory_regs() { return &s_regs; }

void dirty_ram_register_text_image(uint32_t lo, const uint8_t* image, uint32_t size) {
  s_text.assign(image, image + size);
  s_text_lo = lo;
}
int psx_text_ref_ranges_match(const uint8_t* ram, uint32_t mask, const uint32_t* ranges, unsigned count) {
  if (s_text.empty() || !ram || !ranges) return 0;
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t start = ranges[2 * i] & 0x1FFFFFFFu, len = ranges[2 * i + 1];
    if (!len || start < s_text_lo || start + len > s_text_lo + s_text.size() || start + len - 1 > mask) return 0;
    if (std::memcmp(ram + start, s_text.data() + (start - s_text_lo), len) != 0) return 0;
  }
  return 1;
}

int32_t psx_ws_x_margin() { return 0; }
uint32_t gpu_peek_gpustat() { return 0x14802000u; }
void dma_peek_channel(int, uint32_t* madr, uint32_t* bcr, uint32_t* chcr) { *madr = *bcr = *chcr = 0; }
uint32_t dma_get_dpcr() { return 0x07654321u; }
uint32_t dma_get_dicr() { return 0; }
void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], uint32_t toggle[3], uint32_t frac[3]) {
  for (int n = 0; n < 3; ++n) count[n] = 0, mode[n] = 0, target[n] = 0, toggle[n] = 0, frac[n] = 0;
}
