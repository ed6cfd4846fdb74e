// The memory map's word store for its plain case: a guest store to main
// RAM above the kernel area that no mode (the unusual-mode word), guard,
// watch or diagnostic of the memory map has to see. psx_write_word takes it first; the interpreter's
// blocks call it inline. write_path, raw_write and ram_store in memory.cpp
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

// 1 with the word stored; 0, with nothing done, when the store needs
// psx_write_word.
static inline int psx_write_word_plain(uint32_t addr, uint32_t value) {
  if (addr > 0xBFFFFFFFu || (addr & 3u)) return 0;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys >= 0x00800000u) return 0;
  const uint32_t off = phys & g_psx_ram_mask, page = off >> 12;
  // The kernel area and watched pages go to the dirty-RAM notes; the store
  // guards only ever drop a word of 0x2000 here; 0x79D44 has its ring.
  if (off < 0x10000u || off == 0x79D44u || value == 0x2000u ||
      ((g_psx_ram_store_watch[page >> 5] >> (page & 31u)) & 1u))
    return 0;
  if (g_psx_unusual & PSX_UNUSUAL_STORE) return 0;
  if (g_psx_mem_sr_ptr && (*g_psx_mem_sr_ptr & PSX_SR_ISOLATE_CACHE)) return 0;  // the store goes to the cache
  g_guest_store_count++;
  memory_note_ram_store(off);
  std::memcpy(g_psx_ram + off, &value, 4);
  return 1;
}
