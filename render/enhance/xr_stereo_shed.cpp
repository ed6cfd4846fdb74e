// Pair shedding: while the average pair costs more than the frame budget,
// pairs are skipped (the last published pair stays on screen), and every
// max_streak pairs or probe_ms one pair is rendered again to re-measure. The
// hysteresis band keeps a budget right at the edge from flapping.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "render/enhance/xr_stereo.h"

// The renderer's stereo table lives here, with nothing else to pull in, so
// that linking the renderer does not bring the transaction code along.
const StereoGlOps* g_stereo_gl = nullptr;
void render_stereo_set_gl_ops(const StereoGlOps* ops) { g_stereo_gl = ops; }

void stereo_shed_policy_init(StereoShedPolicy* p) {
  std::memset(p, 0, sizeof(*p));
  p->enabled = 1;
  p->probe_ms = 250;
  p->max_streak = 8;
  p->hysteresis = 0.9;
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy* p) {
  if (const char* v = std::getenv("PSX_STEREO_SHED")) p->enabled = v[0] && v[0] != '0' ? 1 : 0;
  if (const char* v = std::getenv("PSX_STEREO_SHED_PROBE_MS")) {
    const double d = std::strtod(v, nullptr);
    p->probe_ms = std::isnan(d) ? 10.0 : d < 10.0 ? 10.0 : d > 5000.0 ? 5000.0 : d;
  }
  if (const char* v = std::getenv("PSX_STEREO_SHED_MAX_STREAK")) {
    const long long n = std::strtoll(v, nullptr, 0);
    p->max_streak = uint32_t(n < 1 ? 1 : n > 240 ? 240 : n);
  }
  if (const char* v = std::getenv("PSX_STEREO_SHED_HYSTERESIS")) {
    const double d = std::strtod(v, nullptr);
    p->hysteresis = std::isnan(d) ? 0.5 : d < 0.5 ? 0.5 : d > 1.0 ? 1.0 : d;
  }
}

void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms) { p->budget_ms = ms > 0 ? ms : 0; }

void stereo_shed_policy_reset(StereoShedPolicy* p) {
  p->avg_ms = 0;
  p->shedding = 0;
  p->streak = 0;
  p->streak_start = 0;
  p->pairs_noted = 0;
}

int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now) {
  if (!p->enabled) return 0;
  if (p->avg_ms > p->budget_ms) {
    if (!p->shedding) {
      p->shedding = 1;
      p->streak = 0;
      p->streak_start = now;
    }
  } else if (p->avg_ms < p->budget_ms * p->hysteresis) {
    p->shedding = 0;
    p->streak = 0;
    return 0;
  } else if (!p->shedding) {
    return 0;
  }
  const uint64_t elapsed = now > p->streak_start ? now - p->streak_start : 0;
  if (p->streak < p->max_streak && double(elapsed) < p->probe_ms) {
    ++p->total_shed;
    ++p->streak;
    return 1;
  }
  p->probe_pending = 1;
  p->streak = 0;
  p->streak_start = now;
  return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy* p, double ms, uint64_t now, int published) {
  if (!(ms > 0)) ms = 0;
  if (p->probe_pending) {
    p->probe_pending = 0;
    p->avg_ms = ms;
    if (ms <= p->budget_ms) {
      p->shedding = 0;
      p->streak = 0;
    }
  } else {
    p->avg_ms = p->pairs_noted ? 0.1 * ms + 0.9 * p->avg_ms : ms;
  }
  ++p->pairs_noted;
  if (published) {
    p->last_pair = now;
    p->last_pair_valid = 1;
  }
}

uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p) { return p->streak; }

uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now) {
  if (!p->shedding || now <= p->streak_start) return 0;
  const uint64_t d = now - p->streak_start;
  return d > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(d);
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy* p) { return p->avg_ms; }

uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now) {
  return p->last_pair_valid && now > p->last_pair ? now - p->last_pair : 0;
}

double render_stereo_budget(double env_ms, double xr_ms, uint32_t period, uint32_t vblank_cycles, uint32_t* source) {
  if (env_ms > 0 && env_ms < 1000) {
    *source = 2;
    return env_ms;
  }
  if (xr_ms > 0) {
    *source = 1;
    return xr_ms;
  }
  *source = 0;
  return double(period) * double(vblank_cycles) / 33868.8 * 0.8;
}
