// Draw-distance clamp sites: guest instructions at which the game compares a
// distance or level-of-detail value held in a register with a constant.
// While the clamp is on, the register is lowered to the site's maximum just
// before such an instruction runs, so the game keeps drawing at the longer
// distance.
//
// The table is filled once by start-up (up to 256 sites, addresses reduced
// to their physical part and sorted) and only read afterwards. Two switches
// follow the mod's wish: g_psx_draw_distance_clamp is the mod's switch
// (translated code tests it at its compiled-in sites; draw-context
// snapshots copy it), g_psx_draw_distance_clamp_live is that switch with at
// least one site loaded (the interpreter tests it, and the unusual-mode word
// mirrors it). Neither changes while guest code runs. Main thread.
#pragma once
#include <cstdint>

#include "config/site_records.h"
#include "runtime/core/psx_site_search.h"

enum : int { PSX_DRAW_DISTANCE_MAX_SITES = 256 };

extern int g_psx_draw_distance_clamp;
extern int g_psx_draw_distance_clamp_live;

// Start-up: copies the first 256 sites (one line on standard error names
// what was cut), reduces and sorts them. A null list or a negative count
// empties the table. Returns the number kept.
int psx_draw_distance_set_clamp_sites(const DrawDistanceClampSite* sites, int count);
int psx_draw_distance_clamp_site_count();

// The site at this address (any alias) whose expected word is `word`, or
// null: another overlay at the same address runs unclamped. Inline, as the
// interpreter may ask for every instruction: a direct-mapped table by
// address (psx_site_search.h; filled with the table, a quarter full at
// most) holds each slot's key and, beside it, the site itself.
enum : uint32_t { PSX_DRAW_DISTANCE_SLOT_BITS = 10 };
extern uint64_t g_psx_draw_distance_keys[1u << PSX_DRAW_DISTANCE_SLOT_BITS];
extern DrawDistanceClampSite g_psx_draw_distance_slots[1u << PSX_DRAW_DISTANCE_SLOT_BITS];
// The sorted table's answer at a MANY slot.
const DrawDistanceClampSite* psx_draw_distance_clamp_find_many(uint32_t phys, uint32_t word);
static inline const DrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t addr, uint32_t word) {
  const uint32_t p = addr & PSX_SITE_PHYS;
  const uint32_t i = psx_site_slot<PSX_DRAW_DISTANCE_SLOT_BITS>(p);
  const uint64_t key = g_psx_draw_distance_keys[i];
  if (key == psx_site_key(p, word)) return &g_psx_draw_distance_slots[i];
  return __builtin_expect(key == PSX_SITE_KEY_MANY, 0) ? psx_draw_distance_clamp_find_many(p, word) : nullptr;
}
// Exported to mods. Sets the mod's switch (on != 0) and the live switch;
// returns 1 when sites are loaded, else 0. Every mod activation starts by
// switching it off.
int psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled();
