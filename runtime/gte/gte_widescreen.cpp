// Projection widening, field of view and display aspect of the main GTE.
//
// The game projects for a 4:3 screen. For a wider view every projected X
// (IR1*q, 16.16 screen units) is multiplied by a widening factor derived
// from the display aspect, so the wider scene fits the 4:3 frame and the
// presentation stretches it back. Exceptions keep geometry unwidened: far
// vertices while suppression is on, the sky dome drawn from configured call
// sites, and frames the GPU presents at native 4:3; dome expansion can widen
// far dome geometry instead. The field-of-view scale divides H, the
// projection distance. Settings are written on the guest thread by the host
// and debug commands and read by RTPS/RTPT; none of it is saved in states.
#include <cstdio>
#include <cstring>
#include <numeric>

#include "runtime/core/psx_match.h"
#include "runtime/gte/gte_ctx.h"

#include "runtime/gte/gte_internal.h"
#include "runtime/gte/gte_neighbours.h"

namespace Kelvane::GTE {
namespace {

int32_t s_ws_xnum = 1, s_ws_xden = 1;
int32_t s_h_scale_num = 1, s_h_scale_den = 1;
int32_t s_ws_suppress = 0;
int32_t s_ws_held = 0;
int32_t s_ws_far_threshold = 900;
int32_t s_ws_dome_on = 0;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
uint32_t s_ws_dome_call_sites[32];
int32_t s_ws_dome_call_sites_n = 0;

// Depth statistics (tuning probe): SZ3 of the vertices the far test saw.
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;

// Dome probe (tuning): which callers project far geometry, and how far.
struct DomeProbeEntry {
  uint32_t ra;
  int32_t count;
  int32_t max_sz;
};
int32_t s_dome_probe_on = 0;
int32_t s_dome_probe_thr = 4000;
DomeProbeEntry s_dome_probe[48];

int s_fov_netplay_warned = 0;

void dome_probe_note(uint32_t ra, uint16_t sz3) {
  for (DomeProbeEntry& e : s_dome_probe) {
    if (e.count != 0 && e.ra != ra) continue;
    if (e.count == 0) e.ra = ra;
    ++e.count;
    if (sz3 > e.max_sz) e.max_sz = sz3;
    return;
  }
}

}  // namespace

uint32_t gte_h_scaled(const GTEState* s) {
  const uint32_t h = s->H;
  // A context's snapshot already carries 1/1 under netplay.
  const int32_t num = s->ctx ? s->ctx->h_scale_num : s_h_scale_num;
  const int32_t den = s->ctx ? s->ctx->h_scale_den : s_h_scale_den;
  if (num == den || h == 0 || den <= 0) return h;
  if (!s->ctx && psx_match_active()) {
    // Both peers must project identically; the scale is a local preference.
    if (!s_fov_netplay_warned) {
      s_fov_netplay_warned = 1;
      std::fprintf(stderr, "kelvane: fov_scale ignored while netplay is active\n");
    }
    return h;
  }
  const int64_t v = int64_t(h) * num / den;
  return v < 1 ? 1u : v > 0xFFFF ? 0xFFFFu : uint32_t(v);
}

namespace {

// The settings one decision reads: the main machine's, or a context's copy.
struct WsView {
  int32_t xnum, xden, suppress, far_threshold, dome_on, dome_num, dome_den;
  const uint32_t* sites;
  int32_t site_count;
  uint32_t caller_ra;
};

bool dome_site(const WsView& w) {
  const uint32_t site = (w.caller_ra - 8) & 0x1FFFFFFFu;
  for (int k = 0; k < w.site_count; ++k)
    if (w.sites[k] == site) return true;
  return false;
}

// The factor for one vertex at depth sz3; seen/far feed the statistics.
template <typename Native43>
GteXFactor decide(const WsView& w, uint16_t sz3, Native43 native43_query, bool* seen, bool* far) {
  GteXFactor f{1, 1};
  const bool native43 = (w.xnum != w.xden || w.dome_on) && native43_query();
  bool candidate = w.xnum != w.xden && !native43;
  if (candidate && w.site_count > 0 && dome_site(w)) candidate = false;
  if (candidate && w.suppress) {
    *seen = true;
    if (sz3 >= w.far_threshold) {
      *far = true;
      candidate = false;
    }
  }
  if (candidate) {
    f = GteXFactor{w.xnum, w.xden};
  } else if (w.dome_on && w.dome_num != w.dome_den && !native43) {
    *seen = true;
    if (sz3 >= w.far_threshold) {
      *far = true;
      f = GteXFactor{w.dome_num, w.dome_den};
    }
  }
  return f;
}

}  // namespace

GteXFactor gte_ws_vertex_factor(const GTEState* s, uint16_t sz3) {
  bool seen = false;  // examined by the far test (counted once per vertex)
  bool far = false;
  if (const GteCtx* c = s->ctx) {
    // No statistics, probe or last-projection values: those are the main
    // machine's, and a worker must not write them.
    const WsView w{c->ws_xnum,     c->ws_xden,       c->ws_suppress,        c->ws_far_threshold,
                   c->ws_dome_on,  c->ws_dome_num,   c->ws_dome_den,        c->ws_dome_sites,
                   c->ws_dome_site_count, c->caller_ra};
    return decide(w, sz3, [c] { return c->present_native_43 != 0; }, &seen, &far);
  }
  const WsView w{s_ws_xnum,   s_ws_xden,     s_ws_suppress, s_ws_far_threshold,   s_ws_dome_on,
                 s_ws_dome_num, s_ws_dome_den, s_ws_dome_call_sites, s_ws_dome_call_sites_n, s_gte_caller_ra};
  const GteXFactor f = decide(w, sz3, [] { return s_ws_held || gpu_ws_present_native_43() != 0; }, &seen, &far);

  if (!s_gte_replay_sandbox) {
    if (seen) {
      if (sz3 < s_ws_sz_min) s_ws_sz_min = sz3;
      if (sz3 > s_ws_sz_max) s_ws_sz_max = sz3;
      ++s_ws_sz_n;
      if (far) ++s_ws_sz_far;
    }
    if (s_dome_probe_on && sz3 >= s_dome_probe_thr) dome_probe_note(s_gte_caller_ra, sz3);
    g_gte_last_h = s->H;
    g_gte_last_ofx = s->OFX;
    g_gte_last_ofy = s->OFY;
  }
  return f;
}

void gte_ws_snapshot(GteCtx* out) {
  out->ws_xnum = s_ws_xnum;
  out->ws_xden = s_ws_xden;
  out->ws_suppress = s_ws_suppress;
  out->ws_far_threshold = s_ws_far_threshold;
  out->ws_dome_on = s_ws_dome_on;
  out->ws_dome_num = s_ws_dome_num;
  out->ws_dome_den = s_ws_dome_den;
  std::memcpy(out->ws_dome_sites, s_ws_dome_call_sites, sizeof out->ws_dome_sites);
  out->ws_dome_site_count = s_ws_dome_call_sites_n;
  if (s_ws_held) {
    out->ws_xnum = out->ws_xden = 1;
    out->ws_dome_on = 0;
  }
  const bool netplay = psx_match_active() != 0;
  out->h_scale_num = netplay ? 1 : s_h_scale_num;
  out->h_scale_den = netplay ? 1 : s_h_scale_den;
}

}  // namespace Kelvane::GTE

using namespace Kelvane::GTE;

void gte_set_display_aspect(int w, int h) {
  if (w <= 0 || h <= 0) {
    s_ws_xnum = s_ws_xden = 1;
    return;
  }
  const int64_t num = 4 * int64_t(h), den = 3 * int64_t(w);
  const int64_t g = std::gcd(num, den);
  s_ws_xnum = int32_t(num / g);
  s_ws_xden = int32_t(den / g);
}

void gte_set_fov_scale(int num, int den) {
  if (num <= 0 || den <= 0) {
    s_h_scale_num = s_h_scale_den = 1;
    return;
  }
  s_h_scale_num = num;
  s_h_scale_den = den;
}

int gte_ws_set_suppress(int on) { return s_ws_suppress = on ? 1 : 0; }
void gte_ws_set_held(int on) { s_ws_held = on ? 1 : 0; }
void gte_ws_set_far_threshold(int threshold) { s_ws_far_threshold = threshold; }
int gte_ws_get_far_threshold() { return s_ws_far_threshold; }

int gte_ws_set_dome_expand(int on, int num, int den) {
  s_ws_dome_on = on ? 1 : 0;
  const int64_t d4 = (den & (1 << 29)) ? 0 : 4 * int64_t(den);
  const int64_t n3 = 3 * int64_t(num);
  if (den > 0 && d4 < n3 && n3 <= INT32_MAX && d4 > 0) {
    s_ws_dome_num = int32_t(n3);
    s_ws_dome_den = int32_t(d4);
  } else {
    s_ws_dome_num = s_ws_dome_den = 1;
  }
  return int(d4);
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int count) {
  int n = count < 0 ? 0 : count > 32 ? 32 : count;
  if (!sites) n = 0;
  for (int k = 0; k < n; ++k) s_ws_dome_call_sites[k] = sites[k] & 0x1FFFFFFFu;
  s_ws_dome_call_sites_n = n;
}

void gte_ws_get_sz_stats(int* min, int* max, int* n, int* far) {
  if (min) *min = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
  if (max) *max = s_ws_sz_max;
  if (n) *n = s_ws_sz_n;
  if (far) *far = s_ws_sz_far;
  s_ws_sz_min = 0x7FFFFFFF;
  s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_dome_probe(int on, int threshold) {
  if (on) {
    for (DomeProbeEntry& e : s_dome_probe) e = DomeProbeEntry{};
    s_dome_probe_on = 1;
  } else {
    s_dome_probe_on = 0;
  }
  if (threshold > 0) s_dome_probe_thr = threshold;
}

int gte_dome_probe_dump(int* ra, int* count, int* max_sz, int n) {
  int w = 0;
  for (const DomeProbeEntry& e : s_dome_probe) {
    if (w >= n) break;
    if (e.count == 0) continue;
    if (ra) ra[w] = int(e.ra);
    if (count) count[w] = e.count;
    if (max_sz) max_sz[w] = e.max_sz;
    ++w;
  }
  return w;
}
