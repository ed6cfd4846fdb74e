// The rows of the server's table that the host serves from its video and
// input units (host_debug_video.cpp, host_debug_input.cpp, built into these
// tests), bound as the host binds them at start-up; the rest of the host's
// rows stay unbound here.
#include <cstring>
#include <initializer_list>

#include "diag/debug_server/debug_server.h"
#include "host/host_debug_cmds.h"
#include "host/host_dynres.h"
#include "host/host_renderer.h"
#include "host/host_video_settings.h"
#include "render/gl/gl_settings.h"

// What those units read of the host and the renderer, answering "no window,
// no OpenGL renderer, nothing changes live, dynamic resolution off" unless a
// test defines its own.
#define HOST_WEAK __attribute__((weak))

HOST_WEAK void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi,
                                         int* window_w, int* window_h, int* drawable_w, int* drawable_h) {
  for (int* p : {preset, reference_lines, requested_scale, hidpi, window_w, window_h, drawable_w, drawable_h})
    if (p) *p = 0;
}
HOST_WEAK void psx_video_current(PsxHostVideoSettings* out) { std::memset(out, 0, sizeof *out); }
HOST_WEAK int psx_video_apply_live(const PsxHostVideoSettings*) { return 1; }
HOST_WEAK void psx_video_resolution_applied(int* internal_resolution, int* supersample, int* live_capable,
                                            int* restart_pending) {
  for (int* p : {internal_resolution, supersample, live_capable, restart_pending})
    if (p) *p = 0;
}
HOST_WEAK int psx_debug_window_size(unsigned, unsigned) { return 0; }
HOST_WEAK int psx_debug_display_aspect(unsigned, unsigned, int) { return 0; }
HOST_WEAK void psx_dynres_summary(int* active, int* scale, int* floor, int* ceiling) {
  for (int* p : {active, scale, floor, ceiling})
    if (p) *p = 0;
}
HOST_WEAK int psx_dynres_status_json(char* buf, size_t size) {
  if (buf && size) buf[0] = 0;
  return 0;
}
HOST_WEAK int psx_dynres_force(int) { return -1; }
HOST_WEAK int psx_dynres_check(const char*, char* steps, size_t size, uint64_t*, int*, int*) {
  if (steps && size) steps[0] = 0;
  return -1;
}
HOST_WEAK int gl_renderer_scale_info(GlScaleInfo* out) {
  if (out) std::memset(out, 0, sizeof *out);
  return 0;
}
HOST_WEAK int gl_renderer_get_swap_interval() { return -2; }

namespace {

bool bind_host_rows() {
  debug_server_attach();
  static const DebugCommand kRows[] = {
      {"video_info", nullptr, handle_video_info},   {"video_set", nullptr, handle_video_set},
      {"window_size", nullptr, handle_window_size}, {"display_aspect", nullptr, handle_display_aspect},
      {"dynres", nullptr, handle_dynres},           {"dynres_force", nullptr, handle_dynres_force},
      {"dynres_check", nullptr, handle_dynres_check}, {"scanline", nullptr, handle_scanline},
      {"ws_nw", nullptr, handle_ws_nw},             {"host_pause", nullptr, handle_host_pause},
      {"debug_key", nullptr, handle_debug_key},     {"menu_host", nullptr, handle_menu_host},
  };
  debug_commands_bind(kRows, int(sizeof kRows / sizeof kRows[0]));
  return true;
}
const bool s_bound = bind_host_rows();

}  // namespace
