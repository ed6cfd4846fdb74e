// The bank table (65,536 slots indexed by the 16-bit id, slot 0 never
// filled), the on-demand resolver, the texture-packet arenas and the
// batching switch. Banks only grow during a run; a defined bank never
// changes, so the renderer may keep its texture for the run. Arenas live
// for one boot: every boot frees them with the GPU-DMA memory they came
// from, so plugins that allocate at each activation never run out.
//
// Packet layout (little-endian, inside an arena): 36 bytes of a GP0
// 0x34..0x37 command whose bytes 15 and 27 hold the bank id; optionally at
// 36 the magic 0x48545031, at 40 three float32 perspective values and at
// 52 six float32 positions.
#include "mods/mod_texture_banks.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "mods/mod_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu_neighbours.h"

namespace {

constexpr uint32_t kMaxBankBytes = 268435456u;
constexpr uint32_t kPrecisionMagic = 0x48545031u;
constexpr int kMaxArenas = 16;

struct Bank {
  std::unique_ptr<uint16_t[]> pixels;
  uint32_t width = 0, height = 0;
};
struct Arena {
  uint32_t start, length;
};

Bank s_banks[65536];
uint32_t s_bank_bytes = 0;
void (*s_resolver)(uint32_t) = nullptr;
bool s_resolving = false;
Arena s_arenas[kMaxArenas];
int s_arena_count = 0;
// Physical bounds of all arenas together: the game's own packets (in main
// RAM) fall outside them and need no scan.
uint32_t s_arenas_low = 0xFFFFFFFFu, s_arenas_high = 0;
// high − low (0 without arenas): one unsigned compare tells outside.
uint32_t s_arenas_span = 0;
bool s_batching = false;

// Whether an arena of at least min_length bytes holds p with `tail` more
// bytes after it (length − tail ≥ p − start); a packet too near an arena's
// end is refused rather than read past it.
bool in_arena(uint32_t p, uint32_t tail, uint32_t min_length) {
  if (p - s_arenas_low >= s_arenas_span) return false;
  for (int i = 0; i < s_arena_count; ++i) {
    const Arena& a = s_arenas[i];
    if (a.length < min_length || p < a.start) continue;
    if (a.length - tail >= p - a.start) return true;
  }
  return false;
}

float word_float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

}  // namespace

extern "C" int psx_mod_define_texture_bank(uint32_t id, uint32_t width, uint32_t height, const uint16_t* texels) {
  const uint32_t slot = id & 0xFFFFu;
  if (!slot || !texels || width < 1 || width > 1024 || height < 1 || height > 512) return 0;
  const uint32_t bytes = width * height * 2u;
  Bank& b = s_banks[slot];
  if (b.pixels) return b.width == width && b.height == height && std::memcmp(b.pixels.get(), texels, bytes) == 0;
  if (bytes > kMaxBankBytes - s_bank_bytes) return 0;
  std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[size_t(width) * height]);
  if (!copy) return 0;
  std::memcpy(copy.get(), texels, bytes);
  b.pixels = std::move(copy);
  b.width = width;
  b.height = height;
  s_bank_bytes += bytes;
  return 1;
}

extern "C" void psx_mod_set_texture_bank_resolver(void (*resolver)(uint32_t id)) { s_resolver = resolver; }

extern "C" uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
  if (psx_mod_host_output_scope() || s_arena_count >= kMaxArenas || length < 40) return 0;
  const uint32_t address = psx_mod_gpu_dma_memory_alloc(length, alignment);
  if (!address) return 0;
  const uint32_t start = address & 0x1FFFFFFFu;
  s_arenas[s_arena_count++] = {start, length};
  if (start < s_arenas_low) s_arenas_low = start;
  if (start + length > s_arenas_high) s_arenas_high = start + length;
  s_arenas_span = s_arenas_high - s_arenas_low;
  g_gpu_mod_packet_low = s_arenas_low;
  g_gpu_mod_packet_span = s_arenas_span;
  return address;
}

extern "C" void psx_mod_set_texture_bank_batching(int on) { s_batching = on != 0; }

const uint16_t* mod_texture_bank_pixels(int id, uint32_t* width, uint32_t* height) {
  const uint32_t slot = uint32_t(id) & 0xFFFFu;
  if (!width || !height || !slot) return nullptr;
  Bank& b = s_banks[slot];
  if (!b.pixels && s_resolver && !s_resolving) {
    s_resolving = true;
    s_resolver(slot);
    s_resolving = false;
  }
  *width = b.pixels ? b.width : 0;
  *height = b.pixels ? b.height : 0;
  return b.pixels.get();
}

int mod_texture_packet_bank(uint32_t address, const uint32_t* words, int word_count) {
  // The game's own packets leave at the first compare: the GPU asks for
  // every textured triangle it completes.
  const uint32_t p = address & 0x1FFFFFFFu;
  if (p - s_arenas_low >= s_arenas_span || word_count != 9 || !words || (words[0] >> 26) != 13u) return 0;
  if (!in_arena(p, 36, 0)) return 0;
  return int((words[6] >> 24) << 8 | words[3] >> 24);
}

int mod_texture_packet_precision(uint32_t address, float* perspective, float* positions) {
  if (!perspective || !positions) return 0;
  if (!in_arena(address & 0x1FFFFFFFu, 76, 80)) return 0;
  if (psx_mod_read_word(address + 36) != kPrecisionMagic) return 0;
  for (int i = 0; i < 9; ++i) {
    const float v = word_float(psx_mod_read_word(address + 40 + 4u * uint32_t(i)));
    if (!std::isfinite(v)) return 0;
    if (i < 3) {
      if (!(v > 0.0f && v <= 1.0f)) return 0;
      perspective[i] = v;
    } else {
      if (!(v >= -2048.0f && v <= 2048.0f)) return 0;
      positions[i - 3] = v;
    }
  }
  return 1;
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode) {
  return s_batching && bank_selected && !mask_check && (semi_mode == 0 || semi_mode == 1 || semi_mode == 3);
}

void mod_texture_banks_begin_boot() {
  s_arena_count = 0;
  s_arenas_low = 0xFFFFFFFFu;
  s_arenas_high = s_arenas_span = 0;
  g_gpu_mod_packet_low = s_arenas_low;
  g_gpu_mod_packet_span = 0;
  psx_mod_gpu_dma_memory_reset();
}

uint32_t mod_texture_bank_bytes() { return s_bank_bytes; }

void mod_texture_banks_reset_for_tests() {
  for (Bank& b : s_banks) b = Bank{};
  s_bank_bytes = 0;
  s_resolver = nullptr;
  s_resolving = false;
  s_batching = false;
  mod_texture_banks_begin_boot();
}
