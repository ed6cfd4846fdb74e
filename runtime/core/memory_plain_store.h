// The memory map's stores for their plain case: a guest store to main RAM
// above the kernel area (or to the scratchpad) that no mode (the
// unusual-mode word), guard, watch or diagnostic of the memory map has to
// see. The memory map's store paths take it first; the interpreter's blocks
// call it inline. write_path, raw_write and ram_store in memory.cpp
// are the full story, and a change there that adds work to plain RAM
// stores belongs in the conditions here too.
#pragma once
#include <cstdint>
#include <cstring>

#include "diag/psx_diag.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_unusual.h"

// The scratchpad's bytes (memory_get_scratchpad_ptr's array), which the
// plain stores below write inline.
extern uint8_t g_psx_scratchpad[PSX_SCRATCHPAD_BYTES];
// The CPU record's narrow stores (memory_install_callbacks): the value is
// the source register whole, which only the I/O registers see more of. A
// caller that finds them installed may take the plain stores below.
void psx_cpu_write_half(uint32_t addr, uint32_t value);
void psx_cpu_write_byte(uint32_t addr, uint32_t value);

// The plain store's conditions that only a change of mode alters (the
// unusual-mode word, the cache isolated by the status register): a caller
// that settled them for a stretch of guest code stores with
// psx_write_word_plain_at alone.
static inline int psx_write_word_plain_modes() {
  if (g_psx_unusual & PSX_UNUSUAL_STORE) return 0;
  if (g_psx_mem_sr_ptr && (*g_psx_mem_sr_ptr & PSX_SR_ISOLATE_CACHE)) return 0;  // the store goes to the cache
  return 1;
}

// The plain store's conditions that hold for a whole 4 KiB page (where it
// lies, the kernel area, the watched pages) and those of the word itself.
// (The second half alone: for an address already found in main RAM's
// window, at most 0xBFFFFFFF and below 8 MiB physical.)
[[gnu::always_inline]] static inline int psx_write_word_plain_ram_page_ok(uint32_t addr) {
  const uint32_t off = addr & 0x1FFFFFFFu & g_psx_ram_mask, page = off >> 12;
  // The kernel area and watched pages go to the dirty-RAM notes, the
  // debug server's watched pages to its store recorder.
  return off >= 0x10000u && !(((g_psx_ram_store_watch[page >> 5] | g_diag_store_pages[page >> 5]) >> (page & 31u)) & 1u);
}
[[gnu::always_inline]] static inline int psx_write_word_plain_page_ok(uint32_t addr) {
  if (addr > 0xBFFFFFFFu || (addr & 0x1FFFFFFFu) >= 0x00800000u) return 0;
  return psx_write_word_plain_ram_page_ok(addr);
}
// (mask: g_psx_ram_mask, as the caller holds it.)
[[gnu::always_inline]] static inline int psx_write_word_plain_word_ok(uint32_t addr, uint32_t value, uint32_t mask) {
  // The store guards only ever drop a word of 0x2000 here; 0x79D44 has its ring.
  return !(addr & 3u) && ((addr & 0x1FFFFFFFu & mask) != 0x79D44u) && value != 0x2000u;
}

// Every word of addr's page passes the address conditions (the page's and
// each word's but alignment), so that only psx_write_word_plain_value_ok
// is left to ask for each word.
[[gnu::always_inline]] static inline int psx_write_word_plain_page_whole(uint32_t addr) {
  return psx_write_word_plain_page_ok(addr) && ((addr & 0x1FFFFFFFu & g_psx_ram_mask) >> 12) != (0x79D44u >> 12);
}
[[gnu::always_inline]] static inline int psx_write_word_plain_value_ok(uint32_t addr, uint32_t value) {
  return !(addr & 3u) && value != 0x2000u;
}

// The conditions of the address and value: 1 when the plain store may
// store the word (nothing done either way).
[[gnu::always_inline]] static inline int psx_write_word_plain_ok(uint32_t addr, uint32_t value) {
  return psx_write_word_plain_page_ok(addr) && psx_write_word_plain_word_ok(addr, value, g_psx_ram_mask);
}

// The plain store of a word psx_write_word_plain_ok allowed.
[[gnu::always_inline]] static inline void psx_write_word_plain_store(uint32_t addr, uint32_t value) {
  g_guest_store_count++;
  const uint32_t off = addr & 0x1FFFFFFFu & g_psx_ram_mask;
  memory_note_ram_store(off);
  std::memcpy(g_psx_ram + off, &value, 4);
}

// The conditions of the address and value; 1 with the word stored.
[[gnu::always_inline]] static inline int psx_write_word_plain_at(uint32_t addr, uint32_t value) {
  if (!psx_write_word_plain_ok(addr, value)) return 0;
  psx_write_word_plain_store(addr, value);
  return 1;
}

// 1 with the word stored; 0, with nothing done, when the store needs
// psx_write_word. Always inline: its callers are hot loops.
[[gnu::always_inline]] static inline int psx_write_word_plain(uint32_t addr, uint32_t value) {
  return psx_write_word_plain_modes() && psx_write_word_plain_at(addr, value);
}
// The same for an address the caller already found in main RAM's window.
[[gnu::always_inline]] static inline int psx_write_word_plain_ram(uint32_t addr, uint32_t value) {
  if (!psx_write_word_plain_modes() || !psx_write_word_plain_ram_page_ok(addr) ||
      !psx_write_word_plain_word_ok(addr, value, g_psx_ram_mask))
    return 0;
  psx_write_word_plain_store(addr, value);
  return 1;
}

// The same for a byte or half (W 1 or 2) to main RAM: no store guard looks
// at narrow stores, so the page's conditions are all. 1 with the low W
// bytes of value stored.
template <int W>
[[gnu::always_inline]] static inline int psx_write_narrow_plain(uint32_t addr, uint32_t value) {
  static_assert(W == 1 || W == 2, "a word store is psx_write_word_plain's");
  if (!psx_write_word_plain_modes() || !psx_write_word_plain_page_ok(addr)) return 0;
  g_guest_store_count++;
  const uint32_t off = addr & 0x1FFFFFFFu & g_psx_ram_mask;
  memory_note_ram_store(off);
  std::memcpy(g_psx_ram + off, &value, W);
  return 1;
}

// A store of W bytes (aligned) to the scratchpad, which only the modes of
// the unusual-mode word watch. 1 with the low W bytes of value stored.
template <int W>
[[gnu::always_inline]] static inline int psx_write_scratch_plain(uint32_t addr, uint32_t value) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (addr > 0xBFFFFFFFu || phys - 0x1F800000u >= PSX_SCRATCHPAD_BYTES || !psx_write_word_plain_modes()) return 0;
  g_guest_store_count++;
  std::memcpy(g_psx_scratchpad + (phys & (PSX_SCRATCHPAD_BYTES - 1u)), &value, W);
  return 1;
}
