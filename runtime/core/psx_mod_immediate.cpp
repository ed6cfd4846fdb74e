// Immediate-operand patch table, selectors and session rules (see
// psx_mod_immediate.h).
//
// Sites are sorted by (physical address, expected word), keeping list order
// among equals. One address may carry several sites, one per word an
// overlay can have there; of sites with the same address and word the first
// listed is the one that counts.
// Every change of the sites or a selector resolves them into the
// direct-mapped table the interpreter's inline lookup reads; the sorted
// sites answer the few lookups at a slot that two sites share.
#include "runtime/core/psx_mod_immediate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/core/psx_site_search.h"
#include "runtime/core/psx_unusual.h"

int g_psx_mod_immediate_live = 0;
uint64_t g_psx_mod_immediate_keys[1u << PSX_MOD_IMMEDIATE_SLOT_BITS];
uint32_t g_psx_mod_immediate_flip[1u << PSX_MOD_IMMEDIATE_SLOT_BITS];

namespace {

// A quarter full at most, so few sites share a slot.
static_assert((1u << PSX_MOD_IMMEDIATE_SLOT_BITS) >= 4 * PSX_MOD_IMMEDIATE_MAX_SITES, "at most a quarter full");

PsxModImmediateSite s_sites[PSX_MOD_IMMEDIATE_MAX_SITES];
int s_count = 0;
uint8_t s_selector[PSX_MOD_IMMEDIATE_GROUPS];
bool s_online = false;
bool s_rejected_online = false;
bool s_activating = false;

// The word site i makes of its own expected word: the selected value, or
// the word itself when its selector picks none of its values.
uint32_t site_word(const PsxModImmediateSite& s) {
  const uint32_t sel = s_selector[s.group];
  return sel == 0 || sel > s.count ? s.expected : (s.expected & 0xFFFF0000u) | s.values[sel - 1];
}

// Of sites with the same address and word only the first counts.
bool shadowed(int i) {
  return i > 0 && s_sites[i - 1].address == s_sites[i].address && s_sites[i - 1].expected == s_sites[i].expected;
}

// The sites whose selector picks a value, each at its address's slot.
void resolve() {
  for (uint64_t& key : g_psx_mod_immediate_keys) key = PSX_SITE_KEY_EMPTY;
  for (int i = 0; i < s_count; ++i) {
    const PsxModImmediateSite& s = s_sites[i];
    const uint32_t sel = s_selector[s.group];
    if (shadowed(i) || sel == 0 || sel > s.count) continue;
    const uint32_t k = psx_site_slot<PSX_MOD_IMMEDIATE_SLOT_BITS>(s.address);
    psx_site_enter(g_psx_mod_immediate_keys[k], s.address, s.expected);
    g_psx_mod_immediate_flip[k] = s.expected ^ site_word(s);
  }
}

void update_live() {
  bool any = false;
  for (uint8_t s : s_selector) any |= s != 0;
  g_psx_mod_immediate_live = s_count > 0 && any;
  resolve();
  psx_code_sites_changed();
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
  std::stable_sort(s_sites, s_sites + kept, [](const PsxModImmediateSite& a, const PsxModImmediateSite& b) {
    return a.address != b.address ? a.address < b.address : a.expected < b.expected;
  });
  s_count = kept;
  update_live();
  return kept;
}

int psx_mod_immediate_site_count() { return s_count; }

uint32_t psx_mod_immediate_patch_many(uint32_t phys, uint32_t word) {
  const PsxModImmediateSite *begin = s_sites, *end = s_sites + s_count;
  const PsxModImmediateSite* s = std::lower_bound(begin, end, phys, [](const PsxModImmediateSite& a, uint32_t p) {
    return a.address < p;
  });
  for (; s != end && s->address == phys; ++s)
    if (s->expected == word) return site_word(*s);  // the first with this word counts
  return word;
}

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

