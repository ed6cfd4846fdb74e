// The plugin-facing OpenXR calls and the native floating screen's settings.
// Each call first takes the GL context back from a running render thread
// (named after the call) so that the layer and the renderer's statics are
// read by one thread; during a render pass most of them refuse, since the
// pass's frame is not the one a headset would see.
#include <cmath>
#include <cstdint>

#include "render/enhance/openxr.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_stereo.h"

float s_native_surface_distance = 0.0f;
float s_native_surface_width = 0.0f;
int s_native_surface_units = 0;
uint64_t s_xr_begin_pair = 0;

namespace {

bool frame_open() {
  PsxOpenxrStats st;
  psx_openxr_stats(&st);
  return st.frame_open != 0;
}

bool compiled_in() {
  PsxOpenxrStats st;
  psx_openxr_stats(&st);
  return st.compiled != 0;
}

}  // namespace

int psx_mod_openxr_enable(int on) {
  gl_rth_acquire("openxr_enable");
  if (frame_open() || s_pass_active) return 0;
  return psx_openxr_enable(on);
}

uint64_t psx_mod_openxr_recenter() {
  gl_rth_acquire("openxr_recenter");
  return psx_openxr_recenter();
}

int psx_mod_openxr_quad() {
  gl_rth_acquire("openxr_quad");
  if (s_pass_active) return 0;
  return psx_openxr_quad(s_native_surface_distance, s_native_surface_width, s_native_surface_width * 0.75f);
}

int psx_mod_openxr_surface(const PsxOpenxrSurface* s) {
  gl_rth_acquire("openxr_surface");
  if (s_pass_active) return 0;
  return psx_openxr_surface(s);
}

int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_m) {
  gl_rth_acquire("openxr_native_surface");
  if (frame_open() || s_pass_active || !compiled_in()) return 0;
  if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units_per_m)) return 0;
  if (distance_m != 0.0 &&
      (distance_m < 0.25 || distance_m > 20.0 || !(width_m > 0.0) || width_m > 10.0 || units_per_m < 1.0 ||
       units_per_m > 65536.0))
    return 0;
  s_native_surface_distance = float(distance_m);
  s_native_surface_width = float(width_m);
  s_native_surface_units = int(std::lround(units_per_m));
  s_native_surface_pending = 0;
  s_native_surface_enabled = distance_m != 0.0 ? 1 : 0;
  return 1;
}

int psx_mod_openxr_begin(uint32_t w, uint32_t h) {
  gl_rth_acquire("openxr_begin");
  if (s_native_surface_enabled || s_pass_active || gl_renderer_stereo_unavailable()) return 0;
  if (w < 1 || w > 1024 || h < 1 || h > 512) return 0;
  s_xr_begin_pair = stereo_current_pair_id();
  return psx_openxr_begin(int(w), int(h), s_native_surface_units);
}

int psx_mod_openxr_view(int eye, PsxOpenxrEyeView* out) {
  gl_rth_acquire("openxr_view");
  return psx_openxr_view(eye, out);
}

int psx_mod_openxr_input(PsxOpenxrInput* out) {
  gl_rth_acquire("openxr_input");
  if (s_pass_active) return 0;
  return psx_openxr_input(out);
}

int psx_mod_openxr_hands(PsxOpenxrHands* out) {
  gl_rth_acquire("openxr_hands");
  return psx_openxr_hands(out);
}

int psx_mod_openxr_end(int submit) {
  gl_rth_acquire("openxr_end");
  const uint64_t pair = stereo_current_pair_id();
  int go = submit && s_stereo_valid && !s_pass_active && pair != s_xr_begin_pair ? 1 : 0;
  if (go) psx_openxr_pair_metadata(pair, stereo_current_pair_cycle());
  return psx_openxr_end(go, go ? openxr_copy_eye : nullptr);
}
