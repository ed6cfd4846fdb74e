// STAND-INS for the stereo and XR services the debug server reads, for
// programs linked without the renderer and the rendering enhancements (the
// diagnostics tests): no pairs, no layer, every enable refused. The owners'
// definitions replace them in the program.
#include <cstring>

#include "diag/debug_server/debug_xr_links.h"

#define XR_WEAK __attribute__((weak))

XR_WEAK void render_stereo_get_stats(PsxStereoStats* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
XR_WEAK uint32_t psx_mod_render_stereo_status(void) { return PSX_RENDER_PASS_NOT_CAPABLE; }
XR_WEAK void gl_renderer_stereo_diag(GlStereoDiag* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
XR_WEAK int gl_renderer_stereo_capture_records(GlStereoCapture*, int) { return 0; }
XR_WEAK int gl_renderer_stereo_dump_arm(const char*, int) { return 0; }
XR_WEAK void psx_openxr_stats(PsxOpenxrStats* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
XR_WEAK void psx_openxr_input_snapshot(PsxOpenxrInput* out) {
  if (out) std::memset(out, 0, sizeof(*out));
}
XR_WEAK int psx_openxr_hands(PsxOpenxrHands* out) {
  if (!out || out->size != sizeof(PsxOpenxrHands)) return 0;
  std::memset(out, 0, sizeof(*out));
  out->size = sizeof(PsxOpenxrHands);
  out->primary_hand = -1;
  return 1;
}
XR_WEAK int psx_mod_openxr_enable(int on) { return on ? 0 : 1; }
XR_WEAK uint64_t psx_mod_openxr_recenter() { return 0; }
XR_WEAK bool mod_controller_source_present(uint32_t) { return false; }
