// Mod arenas in save states and render passes (see mod_arena.h).
#include "runtime/core/mod_arena.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Packs the allocated parts of the two mod arenas into a save-state section, and keeps an undo log
// so that a render pass can write the arenas and have them put back. Writes made during a pass go
// through rp_mod_journal first, which copies a page the first time it is touched;
// render_pass_mod_arenas_rollback later restores the copies. A state load during a pass takes the
// same route. A section fits only arenas with the same allocated sizes, so the allocations must be
// in place before a load.
constexpr uint32_t kSectionVersion = 1;
constexpr uint32_t kSectionMark = 0x800000u;
constexpr uint32_t kHeader = 16;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kGpuDmaPhys = 0x00800000u;
constexpr uint32_t kModPhys = 0x1F000000u;

struct Arenas {
  uint8_t* mod;
  uint32_t mod_used;
  uint8_t* dma;
  uint32_t dma_used;
};

Arenas arenas() {
  Arenas a;
  a.mod = memory_get_mod_memory_ptr(&a.mod_used);
  a.dma = memory_get_mod_gpu_dma_memory_ptr(&a.dma_used);
  return a;
}

// Works byte by byte, so the section may start at any alignment.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

struct JournalEntry {
  uint8_t* page;
  uint32_t bit;
  uint8_t bytes[kPage];
};

// A set bit means the page already has an entry in the log. Both arenas share the bitmap: mod
// pages count from 0, GPU-DMA pages from RP_MOD_GPU_DMA_BIT_BASE.
uint32_t s_rp_mod_bits[RP_MOD_PAGE_BITS / 32];
JournalEntry* s_rp_mod_log = nullptr;
uint32_t s_rp_mod_n = 0;
uint32_t s_rp_mod_cap = 0;

}  // namespace

uint64_t g_render_pass_mod_pages = 0;

uint32_t psx_mod_memory_snapshot_bytes() {
  Arenas a = arenas();
  if (a.mod_used == 0 && a.dma_used == 0) return 0;
  return kHeader + a.mod_used + a.dma_used;
}

uint32_t psx_mod_memory_layout_cookie() {
  Arenas a = arenas();
  if (psx_mod_memory_snapshot_bytes() == 0) return 0;
  return (a.mod_used * 16777619u) ^ a.dma_used ^ 0x4D4F4402u;
}

void psx_mod_memory_snapshot_write(uint8_t* out) {
  Arenas a = arenas();
  if (!out || psx_mod_memory_snapshot_bytes() == 0) return;
  put32(out, kSectionVersion);
  put32(out + 4, kSectionMark);
  put32(out + 8, a.mod_used);
  put32(out + 12, a.dma_used);
  std::memcpy(out + kHeader, a.mod, a.mod_used);
  std::memcpy(out + kHeader + a.mod_used, a.dma, a.dma_used);
}

int psx_mod_memory_snapshot_validate(const uint8_t* section, size_t size) {
  Arenas a = arenas();
  const uint32_t want = psx_mod_memory_snapshot_bytes();
  if (!section || size < kHeader || want == 0 || size != want) return 0;
  return get32(section) == kSectionVersion && get32(section + 4) == kSectionMark && get32(section + 8) == a.mod_used &&
         get32(section + 12) == a.dma_used;
}

int psx_mod_memory_snapshot_read(const uint8_t* section, size_t size) {
  if (!psx_mod_memory_snapshot_validate(section, size)) return 0;
  Arenas a = arenas();
  if (g_psx_render_pass_active) {
    // Both arenas are journaled before either is copied, so a failure here refuses the load with
    // the arena bytes unchanged.
    if (a.mod_used && !rp_mod_journal(a.mod, 0, 0, a.mod_used)) return 0;
    if (a.dma_used && !rp_mod_journal(a.dma, RP_MOD_GPU_DMA_BIT_BASE, 0, a.dma_used)) return 0;
  }
  std::memcpy(a.mod, section + kHeader, a.mod_used);
  std::memcpy(a.dma, section + kHeader + a.mod_used, a.dma_used);
  return 1;
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr) {
  const uint32_t a = addr & 0xFFFFFCu;
  const uint32_t off = a - kGpuDmaPhys;  // wraps for RAM addresses: never in range
  const uint32_t used = arenas().dma_used;
  // The whole word must lie in the allocated part; used >= 4 keeps used - 4 from wrapping. With
  // used 0x20, address 0x80800010 has offset 0x10 and gives 0x800010; with used 0x10 it falls
  // through and, under the 2 MiB mask, gives 0x10.
  if (off <= 0x7FFFFFu && used <= 0x800000u && used >= 4 && off <= used - 4) return a;
  return a & g_psx_ram_mask & 0x7FFFFFu;
}

// ---- render-pass journal ---------------------------------------------------------------

int rp_mod_journal(uint8_t* arena, unsigned bit_base, uint32_t off, uint32_t len) {
  if (len == 0) return 1;
  // Offset 0xFFF with length 2 touches pages 0 and 1. The 64-bit sum cannot wrap.
  const uint32_t first = off / kPage, last = uint32_t((uint64_t(off) + len - 1) / kPage);
  for (uint32_t p = first; p <= last && p >= first; p++) {
    const uint32_t b = bit_base + p;
    if (b >= RP_MOD_PAGE_BITS) break;
    if ((s_rp_mod_bits[b >> 5] >> (b & 31)) & 1u) continue;
    if (s_rp_mod_n == s_rp_mod_cap) {
      const uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
      void* grown = std::realloc(s_rp_mod_log, size_t(cap) * sizeof(JournalEntry));
      // A failed realloc leaves the old block valid, so the entries so far can still be rolled
      // back; the caller must then not write.
      if (!grown) return 0;
      s_rp_mod_log = static_cast<JournalEntry*>(grown);
      s_rp_mod_cap = cap;
    }
    JournalEntry& e = s_rp_mod_log[s_rp_mod_n++];
    e.page = arena + size_t(p) * kPage;
    e.bit = b;
    std::memcpy(e.bytes, e.page, kPage);
    s_rp_mod_bits[b >> 5] |= 1u << (b & 31);
    g_render_pass_mod_pages++;
  }
  return 1;
}

// Clearing the bits makes the next write journal its page afresh. The log's block and capacity are
// kept for reuse.
void render_pass_mod_arenas_rollback() {
  while (s_rp_mod_n) {
    const JournalEntry& e = s_rp_mod_log[--s_rp_mod_n];
    std::memcpy(e.page, e.bytes, kPage);
    s_rp_mod_bits[e.bit >> 5] &= ~(1u << (e.bit & 31));
  }
}

uint64_t render_pass_mod_arenas_hash() {
  Arenas a = arenas();
  uint64_t h = 0x14650FB0739D0383ull;
  auto mix = [&h](const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  };
  mix(a.mod, a.mod_used);
  mix(a.dma, a.dma_used);
  return h;
}

uint32_t render_pass_mod_journal_entries() { return s_rp_mod_n; }

// Returns 1 when the address was an arena's, even if the store was dropped, and 0 when the store
// is not for the arenas.
int render_pass_arena_store(uint32_t addr, uint32_t value, unsigned width) {
  if (addr > 0xBFFFFFFFu) return 0;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys < 0x00800000u) return 0;  // the RAM window
  Arenas a = arenas();
  uint8_t* base;
  unsigned bit_base;
  uint32_t off;
  // The whole width must fit the allocated part: 0x9F000010 has mod offset 0x10, so a 4-byte store
  // needs mod_used of at least 0x14.
  if (phys - kGpuDmaPhys < PSX_MOD_GPU_DMA_MEMORY_BYTES && phys - kGpuDmaPhys + width <= a.dma_used) {
    base = a.dma, bit_base = RP_MOD_GPU_DMA_BIT_BASE, off = phys - kGpuDmaPhys;
  } else if (phys - kModPhys < PSX_MOD_MEMORY_BYTES && phys - kModPhys + width <= a.mod_used) {
    base = a.mod, bit_base = 0, off = phys - kModPhys;
  } else {
    return 0;
  }
  if (!rp_mod_journal(base, bit_base, off, width)) return 1;  // dropped: the pass could not be undone
  for (unsigned i = 0; i < width; i++) base[off + i] = uint8_t(value >> (8 * i));
  return 1;
}
