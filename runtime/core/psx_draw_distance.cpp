// Draw-distance clamp table (see psx_draw_distance.h).
//
// The sites are kept sorted by physical address, behind a direct-mapped
// table by address holding the sites themselves: the interpreter may ask
// for every instruction it runs.
#include "runtime/core/psx_draw_distance.h"

#include <algorithm>
#include <cstdio>

#include "runtime/core/psx_site_search.h"
#include "runtime/core/psx_unusual.h"

// Sites are copied, masked and sorted into s_sites, then entered in the slot table that the
// header's inline find probes first. The sorted array is searched when a slot's key is the MANY
// marker. Loading sites and flipping the mod's switch both end in update_live, which derives the
// live flag from switch and count.
int g_psx_draw_distance_clamp = 0;
int g_psx_draw_distance_clamp_live = 0;
uint64_t g_psx_draw_distance_keys[1u << PSX_DRAW_DISTANCE_SLOT_BITS];
DrawDistanceClampSite g_psx_draw_distance_slots[1u << PSX_DRAW_DISTANCE_SLOT_BITS];

namespace {

// Ten slot bits give 1024 slots, exactly 4 * 256, so raising the site limit needs more slot bits
// too.
static_assert((1u << PSX_DRAW_DISTANCE_SLOT_BITS) >= 4 * PSX_DRAW_DISTANCE_MAX_SITES, "at most a quarter full");

DrawDistanceClampSite s_sites[PSX_DRAW_DISTANCE_MAX_SITES];
int s_count = 0;

void update_live() {
  g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_count > 0;
  psx_code_sites_changed();
  psx_unusual_refresh();
}

}  // namespace

int psx_draw_distance_set_clamp_sites(const DrawDistanceClampSite* sites, int count) {
  // No early return here: a zero count still resets the keys below, so earlier sites vanish from
  // the inline find as well.
  if (!sites || count < 0) count = 0;
  if (count > PSX_DRAW_DISTANCE_MAX_SITES) {
    std::fprintf(stderr, "kelvane: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                 int(PSX_DRAW_DISTANCE_MAX_SITES));
    count = PSX_DRAW_DISTANCE_MAX_SITES;
  }
  for (int i = 0; i < count; ++i) {
    s_sites[i] = sites[i];
    s_sites[i].address &= PSX_SITE_PHYS;
  }
  // The loader refused duplicate addresses; should one come anyway, the
  // first listed is the site.
  std::stable_sort(s_sites, s_sites + count, [](const DrawDistanceClampSite& a, const DrawDistanceClampSite& b) {
    return a.address < b.address;
  });
  for (uint64_t& key : g_psx_draw_distance_keys) key = PSX_SITE_KEY_EMPTY;
  for (int i = 0; i < count; ++i) {
    const DrawDistanceClampSite& site = s_sites[i];
    // After the stable sort the first listed duplicate comes first, and lower_bound lands on it
    // too, so both lookups agree.
    if (i > 0 && s_sites[i - 1].address == site.address) continue;
    const uint32_t k = psx_site_slot<PSX_DRAW_DISTANCE_SLOT_BITS>(site.address);
    psx_site_enter(g_psx_draw_distance_keys[k], site.address, site.expected);
    // A later site may overwrite this slot; the inline find returns it only when the key matches
    // its own address and word.
    g_psx_draw_distance_slots[k] = site;
  }
  s_count = count;
  update_live();
  return count;
}

int psx_draw_distance_clamp_site_count() { return s_count; }

const DrawDistanceClampSite* psx_draw_distance_clamp_find_many(uint32_t phys, uint32_t word) {
  const DrawDistanceClampSite *begin = s_sites, *end = s_sites + s_count;
  const DrawDistanceClampSite* s = std::lower_bound(
      begin, end, phys, [](const DrawDistanceClampSite& a, uint32_t p) { return a.address < p; });
  return s != end && s->address == phys && s->expected == word ? s : nullptr;
}

int psx_mod_set_draw_distance_clamp(int on) {
  g_psx_draw_distance_clamp = on != 0;
  update_live();
  return s_count > 0;
}

int psx_mod_draw_distance_clamp_enabled() { return g_psx_draw_distance_clamp; }
