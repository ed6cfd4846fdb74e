// Immediate-operand patch sites: guest instructions whose 16-bit immediate
// holds a constant an enhancement changes (a speed, a limit, a count). Each
// site names the exact word expected at its address, a selector group and
// up to fifteen replacement immediates; per group a mod chooses which one is
// in force (selector 1..15) or none (0), and the interpreter executes the
// instruction with the chosen immediate.
//
// Selectors belong to one mod activation: cleared at its start, set by
// plugins only between psx_mod_immediate_begin_activation and _end_, and
// never to a nonzero value for online play (every peer must run the same
// code); such a wish marks the session invalid, and start-up refuses an
// activation whose session is not valid. g_psx_mod_immediate_live is 1
// exactly when sites are loaded and some selector is nonzero (the
// unusual-mode word mirrors it). Nothing here changes while guest code runs.
// Main thread.
#pragma once
#include <cstdint>

#include "config/site_records.h"
#include "runtime/core/psx_site_search.h"

enum : int { PSX_MOD_IMMEDIATE_MAX_SITES = 4096, PSX_MOD_IMMEDIATE_GROUPS = 64 };

extern int g_psx_mod_immediate_live;

// Start-up: keeps the first 4096 (one line on standard error names what was
// cut), drops records with a group above 63 or a count outside 1..15, and
// sorts by physical address, then expected word. A null list or a negative
// count empties the table. Returns the number kept.
int psx_mod_immediate_set_sites(const PsxModImmediateSite* sites, int count);
int psx_mod_immediate_site_count();

// Exported to mods: 1 when the group's selector was set and sites are
// loaded; 0 when refused (group above 63, value above 15, outside an
// activation, nonzero while online) or when no site is loaded.
int psx_mod_set_immediate_selector(uint32_t group, uint32_t value);
// The group's selector (0 for a group above 63); the save-state scope of
// the mod runtime reads the second.
uint32_t psx_mod_immediate_selector(uint32_t group);
uint32_t psx_mod_immediate_select(uint32_t group);

// The activation protocol.
void psx_mod_immediate_reset();
bool psx_mod_immediate_begin_session(bool online);
void psx_mod_immediate_begin_activation();
void psx_mod_immediate_end_activation();
int psx_mod_immediate_session_valid();

// The word to execute at `addr`: `word` with the selected replacement in
// its low 16 bits when a site with that address and word exists and its
// group's selector picks one of its values, otherwise `word` unchanged.
// The interpreter asks while g_psx_mod_immediate_live is 1, before it
// decodes the instruction (and before the draw-distance clamp lookup).
//
// Selectors and sites never change while guest code runs, so each change
// resolves every site ahead of time into a direct-mapped table by address
// (psx_site_search.h) with the answer inline: only sites whose selector
// picks a value are entered, each slot's key beside the bits that turn the
// site's word into the one to execute.
enum : uint32_t { PSX_MOD_IMMEDIATE_SLOT_BITS = 14 };
extern uint64_t g_psx_mod_immediate_keys[1u << PSX_MOD_IMMEDIATE_SLOT_BITS];
extern uint32_t g_psx_mod_immediate_flip[1u << PSX_MOD_IMMEDIATE_SLOT_BITS];
// The sorted sites' answer at a MANY slot.
uint32_t psx_mod_immediate_patch_many(uint32_t phys, uint32_t word);
static inline uint32_t psx_mod_immediate_patch(uint32_t addr, uint32_t word) {
  const uint32_t p = addr & PSX_SITE_PHYS;
  const uint32_t i = psx_site_slot<PSX_MOD_IMMEDIATE_SLOT_BITS>(p);
  const uint64_t key = g_psx_mod_immediate_keys[i];
  if (key == psx_site_key(p, word)) return word ^ g_psx_mod_immediate_flip[i];
  return __builtin_expect(key == PSX_SITE_KEY_MANY, 0) ? psx_mod_immediate_patch_many(p, word) : word;
}
