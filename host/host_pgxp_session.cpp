// The host's PGXP stage (see host_pgxp_session.h).
#include "host/host_pgxp_session.h"

#include <cmath>
#include <cstdio>

#include "net/session/netplay_bridge.h"
#include "runtime/core/psx_env.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_neighbours.h"

namespace {

// Carries two things across a run: the field-of-view scale read once and applied to the GTE, and
// the bookkeeping of one PGXP session. Begin arms the session, writes the effective modes back
// into the runtime settings and stores the counters; end subtracts those counters, so its report
// covers one session. Begin must therefore come before end, with the statics untouched in between.
int s_geometry_armed = 0;
double s_fov_scale = 1.0;  // game.toml's, read at start-up
PgxpStats s_stats_at_begin{};

const char* on_off(int v) { return v ? "on" : "off"; }

}  // namespace

double host_fov_scale_load(const std::filesystem::path& game_config) {
  s_fov_scale = game_config.empty() ? 1.0 : psx_projection_scale_load_config(game_config);
  return s_fov_scale;
}

double host_fov_scale(const KelvaneV4::UserSettings& effective) {
  return effective.fov_scale_set ? effective.fov_scale : s_fov_scale;  // the settings pass checked theirs
}

// A scale of 1.0, or one that is not positive, still reaches the GTE as 1/1, so a scale from an
// earlier boot does not linger.
void host_fov_scale_apply(double scale) {
  if (scale > 0.0 && scale != 1.0) {
    // Thousandths: 1.25 gives 1000/1250, which shrinks H to 0.8 of itself. A scale under 0.0005
    // rounds to 0, hence the floor of 1 on the denominator.
    const long den = std::lround(scale * 1000.0);
    gte_set_fov_scale(1000, den < 1 ? 1 : int(den));
    std::fprintf(stderr, "kelvane: field of view scale %g\n", scale);
  } else {
    gte_set_fov_scale(1, 1);
  }
}

PgxpSessionSettings host_pgxp_session_settings(const KelvaneV4::RuntimeConfig& rc, int netplay) {
  PgxpSessionSettings s{};
  s.geometry_correction = rc.geometry_correction;
  s.perspective_texturing = rc.perspective_texturing;
  s.cpu_mode = rc.pgxp_cpu_mode;
  s.tolerance = float(rc.pgxp_tolerance);
  s.tolerance_set = rc.has_pgxp_tolerance;
  s.position_fallback = rc.pgxp_position_fallback;
  s.position_fallback_set = rc.has_pgxp_position_fallback;
  s.preserve_projection = rc.pgxp_preserve_projection;
  s.mod_only = rc.pgxp_mod_only;
  s.netplay = netplay;
  return s;
}

PgxpSessionState host_pgxp_session_begin(KelvaneV4::RuntimeConfig& rc) {
  const PgxpSessionSettings s = host_pgxp_session_settings(rc, psx_netplay_active());
  PgxpSessionState st{};
  psx_pgxp_session_arm(&st, &s, nullptr);
  // A negative answer leaves the setting as configured; 0 or above overwrites it.
  if (st.geometry_correction >= 0) rc.geometry_correction = st.geometry_correction != 0;
  if (st.perspective_texturing >= 0) rc.perspective_texturing = st.perspective_texturing != 0;
  if (st.cpu_mode >= 0) rc.pgxp_cpu_mode = st.cpu_mode != 0;
  s_geometry_armed = st.geometry_correction;
  pgxp_get_stats(&s_stats_at_begin);
  if (psx_env_verbose())
    std::fprintf(stderr, "kelvane: precision: geometry correction %s, perspective texturing %s, CPU mode %s\n",
                 on_off(st.geometry_correction), on_off(st.perspective_texturing), on_off(st.cpu_mode));
  return st;
}

void host_pgxp_session_end() {
  // Comes before the early return, so the session is reset even when geometry correction was off.
  psx_pgxp_session_reset();
  if (!s_geometry_armed) return;
  PgxpStats now{};
  pgxp_get_stats(&now);
  // The counters are read as running totals: 1000 lookups at begin and 1500 now make 500 drawn.
  const unsigned long long drawn = now.lookups - s_stats_at_begin.lookups;
  const unsigned long long precise =
      (now.dataflow_hit - s_stats_at_begin.dataflow_hit) + (now.fallback_hit - s_stats_at_begin.fallback_hit);
  std::fprintf(stderr, "kelvane: precision: %llu of %llu drawn vertices precise\n", precise, drawn);
  s_geometry_armed = 0;
}
