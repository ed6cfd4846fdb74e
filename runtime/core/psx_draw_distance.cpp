// Draw-distance clamp table (see psx_draw_distance.h).
//
// The sites are kept sorted by physical address, behind a filter of one bit
// per instruction slot modulo 4096 that answers most addresses that are no
// site without a lookup, and a hash table by address for the sites: the
// interpreter may ask for every instruction it runs.
#include "runtime/core/psx_draw_distance.h"

#include <algorithm>
#include <cstdio>

#include "runtime/core/psx_site_search.h"
#include "runtime/core/psx_unusual.h"

int g_psx_draw_distance_clamp = 0;
int g_psx_draw_distance_clamp_live = 0;
PsxSiteFilter<4096> g_psx_draw_distance_filter;
DrawDistanceClampSlot g_psx_draw_distance_slots[PSX_DRAW_DISTANCE_SLOTS];

namespace {

static_assert(PSX_DRAW_DISTANCE_SLOTS >= 2 * PSX_DRAW_DISTANCE_MAX_SITES, "at most half full");
static_assert(PSX_DRAW_DISTANCE_SLOTS == 1u << (32 - 23), "psx_draw_distance_slot's shift");

DrawDistanceClampSite s_sites[PSX_DRAW_DISTANCE_MAX_SITES];
int s_count = 0;

void update_live() {
  g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_count > 0;
  psx_unusual_refresh();
}

}  // namespace

int psx_draw_distance_set_clamp_sites(const DrawDistanceClampSite* sites, int count) {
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
  // The loader refused duplicate addresses, so the order is total.
  std::sort(s_sites, s_sites + count, [](const DrawDistanceClampSite& a, const DrawDistanceClampSite& b) {
    return a.address < b.address;
  });
  g_psx_draw_distance_filter.clear();
  for (DrawDistanceClampSlot& slot : g_psx_draw_distance_slots) slot = {PSX_DRAW_DISTANCE_EMPTY, 0, nullptr};
  for (int i = 0; i < count; ++i) {
    const DrawDistanceClampSite& site = s_sites[i];
    g_psx_draw_distance_filter.add(site.address);
    uint32_t k = psx_draw_distance_slot(site.address);
    while (g_psx_draw_distance_slots[k].phys != PSX_DRAW_DISTANCE_EMPTY) {
      if (g_psx_draw_distance_slots[k].phys == site.address) break;  // a duplicate: the first stays
      k = (k + 1) & (PSX_DRAW_DISTANCE_SLOTS - 1);
    }
    if (g_psx_draw_distance_slots[k].phys == PSX_DRAW_DISTANCE_EMPTY)
      g_psx_draw_distance_slots[k] = {site.address, site.expected, &site};
  }
  s_count = count;
  update_live();
  return count;
}

int psx_draw_distance_clamp_site_count() { return s_count; }


int psx_mod_set_draw_distance_clamp(int on) {
  g_psx_draw_distance_clamp = on != 0;
  update_live();
  return s_count > 0;
}

int psx_mod_draw_distance_clamp_enabled() { return g_psx_draw_distance_clamp; }
