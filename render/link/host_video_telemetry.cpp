// Video telemetry (host_render_services.h): the last composition the
// presenter published and the window swap counts. Written by whichever
// thread presents; read by diagnostics, so a mutex keeps the record whole.
#include <mutex>

#include "render/link/host_render_services.h"

namespace {
std::mutex s_tel_mutex;
PsxVideoTelemetry s_tel{};
}  // namespace

void psx_video_telemetry_compose(int kind, int scale, int source_w, int source_h, int window_w, int window_h,
                                 int view_w, int view_h) {
  std::lock_guard<std::mutex> g(s_tel_mutex);
  s_tel.kind = kind;
  s_tel.scale = scale;
  s_tel.source_w = source_w;
  s_tel.source_h = source_h;
  s_tel.window_w = window_w;
  s_tel.window_h = window_h;
  s_tel.view_w = view_w;
  s_tel.view_h = view_h;
  ++s_tel.compositions;
}

void psx_video_telemetry_present(int ok) {
  std::lock_guard<std::mutex> g(s_tel_mutex);
  if (ok)
    ++s_tel.swaps_ok;
  else
    ++s_tel.swaps_failed;
  s_tel.last_swap_failed = ok ? 0 : 1;
}

void psx_video_telemetry_get(PsxVideoTelemetry* out) {
  if (!out) return;
  std::lock_guard<std::mutex> g(s_tel_mutex);
  *out = s_tel;
}
