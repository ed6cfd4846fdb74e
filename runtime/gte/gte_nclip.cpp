// Exact NCLIP. The console's NCLIP takes the doubled area of the triangle
// SXY0..SXY2 from whole-pixel positions, so a thin triangle can flip sign
// through rounding and a triangle with X clamped at the screen limit (which
// widened geometry produces) has a wrong area. MAC0 keeps the console's
// arithmetic; after it: (1) with PGXP culling, MAC0 takes the sign of the
// precise area (magnitude rounded from its 32 fraction bits); (2) the exact
// sign of the last two NCLIPs, from the precise 16.16 positions, is kept
// for the translated code's branch sites and the GPU's widescreen branch
// override; (3) under a projective render pose, the triangle's 3D
// orientation decides. A draw context runs (1) and (2) on its own record.
//
// The record is cleared at each new generation of the precision timeline,
// so a sign never outlives a state load, a rollback or an invalidation.
// Main machine: guest thread only; a context's record: its worker only.
#include <cstdlib>
#include <cstring>

#include "diag/psx_diag.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/gte/gte_neighbours.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_ctx.h"
#include "runtime/core/native_code.h"

// The GPU's answers beyond widescreen, as weak references: the GPU is always
// linked into the program, while the GTE's own unit tests, linked without
// it, read "no".
int gpu_ws_precise_nclip_enabled() __attribute__((weak));
int gpu_render_projective_enabled() __attribute__((weak));

namespace {

using namespace Kelvane::GTE;

int precise_nclip_asked() { return gpu_ws_precise_nclip_enabled ? gpu_ws_precise_nclip_enabled() : 0; }
int projective_rendering() { return gpu_render_projective_enabled ? gpu_render_projective_enabled() : 0; }

GteNclipRecord s_nclip = {};
int32_t s_nclip_exact_enabled = 1;

uint64_t s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;
constexpr int kTable = 256;
GteNclipStat s_nclip_func[kTable] = {}, s_nclip_site[kTable] = {};
uint32_t s_nclip_func_dropped = 0, s_nclip_site_dropped = 0;

constexpr int32_t sign_of(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
constexpr int32_t sx_of(uint32_t w) { return int16_t(uint16_t(w)); }
constexpr int32_t sy_of(uint32_t w) { return int16_t(uint16_t(w >> 16)); }

bool quiet() { return gte_precision_speculative() || s_gte_replay_sandbox; }

// The entry of key (never 0) in a 256-entry table, or null when it is full.
GteNclipStat* stat_entry(GteNclipStat* table, uint32_t* dropped, uint32_t key) {
  if (key == 0) key = 1;
  const uint32_t h = (key * 0x9E3779B1u) >> 24;
  for (int k = 0; k < kTable; ++k) {
    GteNclipStat& e = table[(h + uint32_t(k)) & (kTable - 1)];
    if (e.key == key) return &e;
    if (e.key == 0) {
      e.key = key;
      return &e;
    }
  }
  ++*dropped;
  return nullptr;
}

int copy_used(const GteNclipStat* table, GteNclipStat* out, int n) {
  int w = 0;
  for (int k = 0; k < kTable && w < n; ++k)
    if (table[k].key) {
      if (out) out[w] = table[k];
      ++w;
    }
  return w;
}

// Where the PGXP calls of one NCLIP go: the main engine or a context's.
struct Precision {
  PgxpCtxEngine* ctx;  // null: the main engine
  int precise(const uint32_t sxy[3], int64_t* p) const {
    return ctx ? pgxp_ctx_gte_nclip_precise(ctx, sxy, p) : pgxp_gte_nclip_precise(sxy, p);
  }
  int culling() const { return ctx ? pgxp_ctx_culling(ctx) : pgxp_culling(); }
  void note(int disagree, int corrected) const {
    if (ctx)
      pgxp_ctx_note_nclip(ctx, disagree, corrected);
    else
      pgxp_note_nclip(disagree, corrected);
  }
  int sxy(int i, uint32_t value, int32_t* x, int32_t* y) const {
    return ctx ? pgxp_ctx_get_gte_sxy_checked(ctx, i, value, 1, x, y) : pgxp_get_gte_sxy_checked(i, value, 1, x, y);
  }
};

// Step 1: MAC0 from the precise area when it disagrees in sign.
void precise_comparison(GTEState* s, const Precision& pr, const uint32_t sxy[3]) {
  int64_t p = 0;
  if (!pr.precise(sxy, &p) || p == 0 || sign_of(p) == sign_of(s->MAC0)) return;
  const int culling = pr.culling();
  if (culling) {
    const uint64_t mag = (uint64_t(p < 0 ? -p : p) + 0x80000000u) >> 32;
    const int32_t m = mag < 1 ? 1 : mag > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(mag);
    s->MAC0 = p < 0 ? -m : m;
  }
  pr.note(1, culling);
}

void shift_record(GteNclipRecord& r, int32_t mac0, bool keep_prev_valid) {
  r.prev_value = r.value;
  r.prev_sign = r.sign;
  r.prev_valid = keep_prev_valid ? r.valid : 0;
  r.prev_native_wide = r.native_wide;
  r.prev_generation = r.generation;
  r.value = mac0;
  r.valid = 0;
  r.native_wide = 0;
}

// Step 3: the exact sign; false when a precise position is missing.
bool exact_sign(GTEState* s, const Precision& pr, GteNclipRecord& r, uint32_t generation, const uint32_t sxy[3],
                bool* disagree, bool* at_limit) {
  int32_t x[3], y[3];
  for (int i = 0; i < 3; ++i)
    if (!pr.sxy(i, sxy[i], &x[i], &y[i])) return false;
  const int64_t a = (int64_t(x[1]) - x[0]) * (int64_t(y[2]) - y[0]) - (int64_t(x[2]) - x[0]) * (int64_t(y[1]) - y[0]);
  r.sign = int8_t(sign_of(a));
  r.valid = 1;
  r.generation = generation;

  const uint32_t h2 = gte_h_scaled(s) / 2;
  const uint16_t sz[3] = {s->SZ1, s->SZ2, s->SZ3};
  bool agree = true, clamped = false;
  *at_limit = false;
  for (int i = 0; i < 3; ++i) {
    const int32_t px = x[i] >> 16, py = y[i] >> 16, sx = sx_of(sxy[i]), sy = sy_of(sxy[i]);
    if (sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023) *at_limit = true;
    const bool ok = py == sy && px >= -4095 && px <= 4095 && sz[i] != 0 && sz[i] >= h2;
    const bool clamp = (sx == 1023 && px >= 1024) || (sx == -1024 && px < -1024);
    if (!ok || !(px == sx || clamp)) agree = false;
    if (clamp) clamped = true;
  }
  r.native_wide = agree && clamped ? 1 : 0;
  *disagree = (a > 0 && s->MAC0 <= 0) || (a < 0 && s->MAC0 >= 0);
  return true;
}

// Step 5: under a projective pose the sign of P0 . (P1 x P2).
void pose_test(GTEState* s, const uint32_t sxy[3]) {
  if (!s_render_pose.size || !projective_rendering()) return;
  float p[3][4];
  for (int i = 0; i < 3; ++i)
    if (!pgxp_get_gte_projection(i, sxy[i], p[i])) return;
  const double cx = double(p[1][1]) * p[2][2] - double(p[1][2]) * p[2][1];
  const double cy = double(p[1][2]) * p[2][0] - double(p[1][0]) * p[2][2];
  const double cz = double(p[1][0]) * p[2][1] - double(p[1][1]) * p[2][0];
  const double d = double(p[0][0]) * cx + double(p[0][1]) * cy + double(p[0][2]) * cz;
  const int32_t ds = d > 0 ? 1 : -1;
  if (d != 0 && ds != sign_of(s->MAC0)) s->MAC0 = ds;
}

void main_nclip(GTEState* s, const uint32_t sxy[3]) {
  const Precision pr{nullptr};
  const bool q = quiet();
  if (!q && gte_geometry_correction_enabled() && !g_psx_native_in_shadow) precise_comparison(s, pr, sxy);
  shift_record(s_nclip, s->MAC0, !q);
  if (!q && precise_nclip_asked()) {
    bool disagree = false, at_limit = false;
    if (!exact_sign(s, pr, s_nclip, gte_geometry_generation(), sxy, &disagree, &at_limit)) {
      ++s_nclip_fallbacks;
    } else {
      ++s_nclip_precise_hits;
      if (disagree) ++s_nclip_disagreements;
      if (GteNclipStat* e = stat_entry(s_nclip_func, &s_nclip_func_dropped, g_debug_last_store_pc)) {
        ++e->count;
        if (disagree) ++e->a;
        if (at_limit) ++e->b;
        e->last_frame = uint32_t(s_frame_count);
      }
    }
  }
  pose_test(s, sxy);
}

void ctx_nclip(GTEState* s, GteCtx* c, const uint32_t sxy[3]) {
  const Precision pr{c->pgxp};
  if (c->geom_enabled && c->pgxp) precise_comparison(s, pr, sxy);
  shift_record(c->nclip, s->MAC0, true);
  bool disagree = false, at_limit = false;
  if (c->precise_nclip && c->pgxp) exact_sign(s, pr, c->nclip, c->geom_generation, sxy, &disagree, &at_limit);
}

}  // namespace

namespace Kelvane::GTE {

void gte_nclip_exact(GTEState* s) {
  const uint32_t sxy[3] = {s->SXY0, s->SXY1, s->SXY2};
  if (s->ctx)
    ctx_nclip(s, s->ctx, sxy);
  else
    main_nclip(s, sxy);
  s->FLAG &= ~FLAG_ERROR;
  if (s->FLAG & FLAG_ERROR_MASK) s->FLAG |= FLAG_ERROR;
}

void gte_nclip_snapshot(GteCtx* out) {
  out->nclip = s_nclip;
  out->nclip_exact = s_nclip_exact_enabled;
}

}  // namespace Kelvane::GTE

int32_t gte_nclip_exact_sign(int32_t value, uint32_t site) {
  const int32_t plain = sign_of(value);
  const bool matching = s_nclip.valid && s_nclip.value == value;
  const int32_t result = s_nclip_exact_enabled && matching ? s_nclip.sign : plain;
  if (!quiet())
    if (GteNclipStat* e = stat_entry(s_nclip_site, &s_nclip_site_dropped, site)) {
      ++e->count;
      if (result != plain) ++e->a;
      if (!matching) ++e->b;
      e->last_frame = uint32_t(s_frame_count);
    }
  return result;
}

int gte_nclip_native_wide_sign(int32_t value, int32_t* sign) {
  const GteNclipRecord& r = s_nclip;
  if (!r.valid || !r.native_wide || r.value != value || r.generation != gte_geometry_generation() || quiet()) return 0;
  if (sign) *sign = r.sign;
  return 1;
}

int gte_nclip_native_wide_previous_sign(int32_t value, int32_t* sign) {
  const GteNclipRecord& r = s_nclip;
  if (!r.prev_valid || !r.prev_native_wide || r.prev_value != value || r.prev_generation != gte_geometry_generation() ||
      quiet())
    return 0;
  if (sign) *sign = r.prev_sign;
  return 1;
}

void gte_nclip_exact_set_enabled(int on) { s_nclip_exact_enabled = on ? 1 : 0; }
int gte_nclip_exact_enabled() { return s_nclip_exact_enabled; }

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits) *hits = s_nclip_precise_hits;
  if (fallbacks) *fallbacks = s_nclip_fallbacks;
  if (disagreements) *disagreements = s_nclip_disagreements;
}

int gte_nclip_func_stats(GteNclipStat* entries, int n) { return copy_used(s_nclip_func, entries, n); }
int gte_nclip_site_stats(GteNclipStat* entries, int n) { return copy_used(s_nclip_site, entries, n); }

uint32_t gte_nclip_stats_dropped(int site_table) { return site_table ? s_nclip_site_dropped : s_nclip_func_dropped; }

void gte_nclip_stats_reset() {
  std::memset(s_nclip_func, 0, sizeof s_nclip_func);
  std::memset(s_nclip_site, 0, sizeof s_nclip_site);
  s_nclip_func_dropped = s_nclip_site_dropped = 0;
}

void gte_nclip_records_invalidate() { s_nclip.valid = s_nclip.prev_valid = 0; }

const GteNclipRecord* gte_nclip_record() { return &s_nclip; }

void gte_nclip_test_set_record(const GteNclipRecord* r) { s_nclip = r ? *r : GteNclipRecord{}; }
