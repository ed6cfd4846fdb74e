// Immediate-operand patch table, selectors and session rules (see
// psx_mod_immediate.h).
//
// Sites are sorted by (physical address, expected word). One address may
// carry several sites, one per word an overlay can have there; of sites with
// the same address and word the first in that order is the one that counts.
// Every change of the sites or a selector resolves them into the filter and
// the hash table the interpreter's inline lookup reads.
#include "runtime/core/psx_mod_immediate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/core/psx_site_search.h"
#include "runtime/core/psx_unusual.h"

int g_psx_mod_immediate_live = 0;
PsxSiteFilter<65536> g_psx_mod_immediate_filter;
PsxModImmediateResolved g_psx_mod_immediate_resolved[PSX_MOD_IMMEDIATE_SLOTS];

namespace {

static_assert(PSX_MOD_IMMEDIATE_SLOTS >= 2 * PSX_MOD_IMMEDIATE_MAX_SITES, "at most half full");
static_assert(PSX_MOD_IMMEDIATE_SLOTS == 1u << (32 - 19), "psx_mod_immediate_slot's shift");

PsxModImmediateSite s_sites[PSX_MOD_IMMEDIATE_MAX_SITES];
int s_count = 0;
uint8_t s_selector[PSX_MOD_IMMEDIATE_GROUPS];
bool s_online = false;
bool s_rejected_online = false;
bool s_activating = false;

// The sites whose selector picks a value, with the word each executes.
void resolve() {
  g_psx_mod_immediate_filter.clear();
  for (PsxModImmediateResolved& r : g_psx_mod_immediate_resolved) r = {PSX_MOD_IMMEDIATE_EMPTY, 0, 0};
  for (int i = 0; i < s_count; ++i) {
    const PsxModImmediateSite& s = s_sites[i];
    if (i > 0 && s_sites[i - 1].address == s.address && s_sites[i - 1].expected == s.expected) continue;
    const uint32_t sel = s_selector[s.group];
    if (sel == 0 || sel > s.count) continue;
    uint32_t k = psx_mod_immediate_slot(s.address);
    while (g_psx_mod_immediate_resolved[k].phys != PSX_MOD_IMMEDIATE_EMPTY) k = (k + 1) & (PSX_MOD_IMMEDIATE_SLOTS - 1);
    g_psx_mod_immediate_resolved[k] = {s.address, s.expected, (s.expected & 0xFFFF0000u) | s.values[sel - 1]};
    g_psx_mod_immediate_filter.add(s.address);
  }
}

void update_live() {
  bool any = false;
  for (uint8_t s : s_selector) any |= s != 0;
  g_psx_mod_immediate_live = s_count > 0 && any;
  resolve();
  psx_unusual_refresh();
}

void clear_selectors() { std::memset(s_selector, 0, sizeof s_selector); }

}  // namespace

int psx_mod_immediate_set_sites(const PsxModImmediateSite* sites, int count) {
  if (!sites || count < 0) count = 0;
  if (count > PSX_MOD_IMMEDIATE_MAX_SITES) {
    std::fprintf(stderr, "kelvane: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n", count,
                 int(PSX_MOD_IMMEDIATE_MAX_SITES));
    count = PSX_MOD_IMMEDIATE_MAX_SITES;
  }
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const PsxModImmediateSite& s = sites[i];
    if (s.group >= uint32_t(PSX_MOD_IMMEDIATE_GROUPS) || s.count < 1 || s.count > 15) continue;
    s_sites[kept] = s;
    s_sites[kept].address &= PSX_SITE_PHYS;
    ++kept;
  }
  std::sort(s_sites, s_sites + kept, [](const PsxModImmediateSite& a, const PsxModImmediateSite& b) {
    return a.address != b.address ? a.address < b.address : a.expected < b.expected;
  });
  s_count = kept;
  update_live();
  return kept;
}

int psx_mod_immediate_site_count() { return s_count; }

int psx_mod_set_immediate_selector(uint32_t group, uint32_t value) {
  if (group >= uint32_t(PSX_MOD_IMMEDIATE_GROUPS) || value > 15 || !s_activating) return 0;
  if (s_online && value != 0) {
    s_rejected_online = true;
    return 0;
  }
  s_selector[group] = uint8_t(value);
  update_live();
  return s_count > 0;
}

uint32_t psx_mod_immediate_selector(uint32_t group) {
  return group < uint32_t(PSX_MOD_IMMEDIATE_GROUPS) ? s_selector[group] : 0;
}
uint32_t psx_mod_immediate_select(uint32_t group) { return psx_mod_immediate_selector(group); }

void psx_mod_immediate_reset() {
  s_rejected_online = s_online = s_activating = false;
  clear_selectors();
  update_live();
}

bool psx_mod_immediate_begin_session(bool online) {
  s_rejected_online = s_activating = false;
  clear_selectors();
  update_live();
  s_online = online;
  return online;
}

void psx_mod_immediate_begin_activation() { s_activating = true; }
void psx_mod_immediate_end_activation() { s_activating = false; }
int psx_mod_immediate_session_valid() { return s_rejected_online ? 0 : 1; }

