// The shadow mix's verifier. It follows the level envelopes of the exact and
// the shadow output, keeps a decimated history of both (one entry per 64
// frames, 1,024 entries: about 1.5 s) and judges each full history: the
// shadow is trusted while its level matches the exact mix's and its
// envelope moves with it. A level that is off by a steady factor is
// calibrated once; repeated failures while trusted degrade it back to the
// exact mix, and every degrade doubles the passes needed to trust again.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/devices/spu_shadow.h"

namespace {

constexpr float ENV_RATE = 0.0075f;
constexpr uint32_t DECIMATE = 64;
constexpr double SILENCE = 0.002;
constexpr double FLAT_VARIANCE = 1e-10;
constexpr double MIN_VARIANCE = 1e-12;
// The lag search: the exact entries from LAG_FROM on against the shadow's
// up to 2 x MAX_LAG entries earlier (the console's interpolation trails the
// shadow's, and envelopes of delayed material trail further).
constexpr uint32_t LAG_FROM = 56;
constexpr int MAX_LAG = 28;
constexpr uint32_t MAX_PASSES_REQUIRED = 16;
constexpr uint32_t MAX_CAL_RATIOS = 6;

// Pearson correlation of a[0..n) with b[0..n) in one channel; false when
// either side does not vary.
bool pearson(const float (*a)[2], const float (*b)[2], uint32_t n, int ch, double* out) {
  double ma = 0, mb = 0;
  for (uint32_t i = 0; i < n; i++) {
    ma += a[i][ch];
    mb += b[i][ch];
  }
  ma /= n;
  mb /= n;
  double cov = 0, va = 0, vb = 0;
  for (uint32_t i = 0; i < n; i++) {
    const double da = a[i][ch] - ma, db = b[i][ch] - mb;
    cov += da * db;
    va += da * da;
    vb += db * db;
  }
  if (va / n <= MIN_VARIANCE || vb / n <= MIN_VARIANCE) return false;
  *out = cov / std::sqrt(va * vb);
  return true;
}

// The best correlation over the lags, or false when no lag had both sides
// varying.
bool best_correlation(const ShadowVerifier* v, double* best) {
  const uint32_t n = SHADOW_HISTORY - LAG_FROM;
  bool any = false;
  for (int d = 0; d <= MAX_LAG; d++) {
    const float(*e)[2] = v->exact_hist + LAG_FROM;
    const float(*s)[2] = v->shadow_hist + LAG_FROM - 2 * d;
    double sum = 0, c;
    int channels = 0;
    for (int ch = 0; ch < 2; ch++)
      if (pearson(e, s, n, ch, &c)) {
        sum += c;
        channels++;
      }
    if (!channels) continue;
    const double avg = sum / channels;
    if (!any || avg > *best) *best = avg;
    any = true;
  }
  return any;
}

bool exact_history_flat(const ShadowVerifier* v, double mean_l, double mean_r) {
  double dev = 0;
  for (uint32_t i = 0; i < SHADOW_HISTORY; i++) {
    const double dl = v->exact_hist[i][0] - mean_l, dr = v->exact_hist[i][1] - mean_r;
    dev += dl * dl + dr * dr;
  }
  return dev / SHADOW_HISTORY <= FLAT_VARIANCE;
}

int verdict_pass(ShadowVerifier* v) {
  if (!v->trusted) {
    if (++v->passes >= v->passes_required) {
      v->trusted = 1;
      v->strikes = 0;
    }
  } else if (v->strikes) {
    v->strikes--;
  }
  return 1;
}

int verdict_fail(ShadowVerifier* v, double c, double r) {
  if (!v->trusted) {
    v->passes = 0;
    return 2;
  }
  if (++v->strikes < 3) return 2;
  std::snprintf(v->last_reason, sizeof v->last_reason,
                "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", c, r);
  v->passes_required = v->passes_required * 2 > MAX_PASSES_REQUIRED ? MAX_PASSES_REQUIRED : v->passes_required * 2;
  v->trusted = 0;
  v->passes = 0;
  v->strikes = 0;
  v->degrade_count++;
  return 2;
}

int verdict_inconclusive(ShadowVerifier* v, double c, double r) {
  v->inconclusive = 1;
  return verdict_fail(v, c, r);
}

// A ratio off by a steady factor: 0 while collecting (no pass, no fail).
int calibrate(ShadowVerifier* v, double r) {
  v->cal_ratios[v->cal_count % 3] = (float)r;
  v->cal_count++;
  if (v->cal_count >= 3) {
    const double mean = (v->cal_ratios[0] + v->cal_ratios[1] + v->cal_ratios[2]) / 3.0;
    bool steady = true;
    for (float x : v->cal_ratios) steady = steady && std::fabs(x - mean) <= 0.1 * mean;
    if (steady) {
      double g = v->gain / mean;
      v->gain = (float)(g < 0.25 ? 0.25 : g > 4.0 ? 4.0 : g);
      v->gain_calibrated = 1;
      v->strikes = 0;
    }
  }
  return 0;
}

int judge_history(ShadowVerifier* v) {
  double el = 0, er = 0, sl = 0, sr = 0;
  for (uint32_t i = 0; i < SHADOW_HISTORY; i++) {
    el += v->exact_hist[i][0];
    er += v->exact_hist[i][1];
    sl += v->shadow_hist[i][0];
    sr += v->shadow_hist[i][1];
  }
  el /= SHADOW_HISTORY, er /= SHADOW_HISTORY, sl /= SHADOW_HISTORY, sr /= SHADOW_HISTORY;
  const double m_e = (el + er) / 2, m_s = (sl + sr) / 2;
  if (m_e < SILENCE) return 0;  // near silence says nothing either way
  const double r = m_s / m_e;
  double c = 1;
  bool conclusive = exact_history_flat(v, el, er) || best_correlation(v, &c);
  if (!conclusive) c = 0;
  v->last_correlation = (float)c;
  v->last_ratio = (float)r;
  v->inconclusive = 0;
  if (!conclusive) return verdict_inconclusive(v, c, r);
  if (!v->gain_calibrated && c >= 0.7) {
    if (r < 0.2 || r > 5.0) return verdict_fail(v, c, r);
    if (r >= 0.85 && r <= 1.15) return verdict_pass(v);
    if (v->cal_count < MAX_CAL_RATIOS) return calibrate(v, r);
    return r >= 0.55 && r <= 1.6 ? verdict_pass(v) : verdict_fail(v, c, r);
  }
  if (r < 0.55 || r > 1.6) return verdict_fail(v, c, r);
  if (c >= 0.5) return verdict_pass(v);
  return verdict_inconclusive(v, c, r);
}

}  // namespace

void shadow_verifier_init(ShadowVerifier* v) {
  std::memset(v, 0, sizeof *v);
  v->gain = 1.0f;
  v->passes_required = 1;
}

int shadow_verifier_judge(ShadowVerifier* v, float exact_l, float exact_r, float shadow_l, float shadow_r) {
  const float in[4] = {exact_l, exact_r, shadow_l, shadow_r};
  for (int k = 0; k < 4; k++) v->env[k] += (std::fabs(in[k]) - v->env[k]) * ENV_RATE;
  if (++v->decimate < DECIMATE) return 0;
  v->decimate = 0;
  const uint32_t i = v->hist_count++;
  v->exact_hist[i][0] = v->env[0];
  v->exact_hist[i][1] = v->env[1];
  v->shadow_hist[i][0] = v->env[2];
  v->shadow_hist[i][1] = v->env[3];
  if (v->hist_count < SHADOW_HISTORY) return 0;
  v->hist_count = 0;
  return judge_history(v);
}
