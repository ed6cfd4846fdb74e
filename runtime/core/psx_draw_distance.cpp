// Draw-distance clamp table (see psx_draw_distance.h).
//
// The sites are kept sorted by physical address, with their addresses also
// in an array of their own for the search (narrowed to one KiB's sites), and
// a filter of one bit per instruction slot modulo 4096 that answers most
// addresses that are no site without searching: the interpreter may ask for
// every instruction it runs.
#include "runtime/core/psx_draw_distance.h"

#include <algorithm>
#include <cstdio>

#include "runtime/core/psx_site_search.h"
#include "runtime/core/psx_unusual.h"

int g_psx_draw_distance_clamp = 0;
int g_psx_draw_distance_clamp_live = 0;
PsxSiteFilter<4096> g_psx_draw_distance_filter;

namespace {

DrawDistanceClampSite s_sites[PSX_DRAW_DISTANCE_MAX_SITES];
uint32_t s_addr[PSX_DRAW_DISTANCE_MAX_SITES];
int s_count = 0;
PsxSiteBuckets<PSX_DRAW_DISTANCE_MAX_SITES> s_buckets;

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
  for (int i = 0; i < count; ++i) {
    s_addr[i] = s_sites[i].address;
    g_psx_draw_distance_filter.add(s_addr[i]);
  }
  s_buckets.build(s_addr, count);
  s_count = count;
  update_live();
  return count;
}

int psx_draw_distance_clamp_site_count() { return s_count; }

const DrawDistanceClampSite* psx_draw_distance_clamp_search(uint32_t p, uint32_t word) {
  const int i = s_buckets.lower_bound(s_addr, s_count, p);
  if (i >= s_count || s_addr[i] != p || s_sites[i].expected != word) return nullptr;
  return &s_sites[i];
}

int psx_mod_set_draw_distance_clamp(int on) {
  g_psx_draw_distance_clamp = on != 0;
  update_live();
  return s_count > 0;
}

int psx_mod_draw_distance_clamp_enabled() { return g_psx_draw_distance_clamp; }
