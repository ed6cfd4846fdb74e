// Session arming: once per session, before the guest starts, the player's
// settings, the environment overrides and the built-in mod's request become
// the effective switches of PGXP, the GTE's geometry correction and the
// GPU's texture correction. Arming does not switch tracking itself: the GTE
// and the GPU turn it on and off with the features that need it.
#include <cstdlib>

#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"

namespace {

// -1 unset; a set value is 1 unless it is empty or begins with "0".
int env_tristate(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return -1;
  return v[0] && v[0] != '0' ? 1 : 0;
}

}  // namespace

PgxpSessionState* psx_pgxp_session_arm(PgxpSessionState* state, const PgxpSessionSettings* settings,
                                       PgxpSessionReport* report) {
  const PgxpSessionSettings in = settings ? *settings : PgxpSessionSettings{};
  const int env_gc = env_tristate("PSX_GEOMETRY_CORRECTION");
  const int env_pt = env_tristate("PSX_PERSPECTIVE_TEXTURING");
  const int env_cpu = env_tristate("PSX_PGXP_CPU_MODE");
  const int env_cull = env_tristate("PSX_PGXP_CULLING");
  int req_cpu = 0, req_cull = 0;
  const int req = pgxp_mod_request_take(&req_cpu, &req_cull);

  auto base = [&](int32_t v) { return !in.mod_only && v != 0; };
  PgxpSessionState out{};
  out.geometry_correction = env_gc >= 0 ? env_gc : (base(in.geometry_correction) || req) ? 1 : 0;
  out.perspective_texturing = env_pt >= 0 ? env_pt : (base(in.perspective_texturing) || req) ? 1 : 0;
  out.cpu_mode = env_cpu >= 0 ? env_cpu : (base(in.cpu_mode) || (req && req_cpu)) ? 1 : 0;
  if (in.netplay || !out.geometry_correction)
    out.culling = 0;  // both peers must cull alike
  else
    out.culling = env_cull >= 0 ? env_cull : (req && req_cull) ? 1 : 0;
  if (state) *state = out;

  pgxp_set_tolerance(in.tolerance_set ? in.tolerance : -1.0f);
  pgxp_set_position_fallback(in.position_fallback_set ? in.position_fallback : 0);
  pgxp_set_preserve_projection(in.preserve_projection);
  pgxp_set_culling(out.culling);
  gte_geometry_correction_set(out.geometry_correction);
  gpu_texture_correction_set(out.perspective_texturing);
  pgxp_set_cpu_mode(out.cpu_mode);

  if (report) {
    *report = PgxpSessionReport{in.geometry_correction != 0,
                                in.perspective_texturing != 0,
                                in.cpu_mode != 0,
                                env_gc,
                                env_pt,
                                env_cpu,
                                env_cull,
                                req,
                                req_cpu,
                                req_cull,
                                in.mod_only != 0,
                                in.netplay != 0};
  }
  return state;
}

void psx_pgxp_session_reset() { pgxp_mod_request(0, 0, 0); }
