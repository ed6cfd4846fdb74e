// Renderer switches: the quality and experiment switches of the OpenGL
// renderer (dithering, texture filtering, blending, texture level of
// detail, the wide-surface experiments, texture-window batching), the
// scanline effect and the background fresh-fix. A negative or absent key
// leaves its setting alone; every reply reports the setting read back, so
// an empty request only asks. Nothing is kept here: the renderer and the
// GPU core own the settings. Emulation thread, at a safe point.
#include <cmath>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

// One key, one setter, one getter.
void switch_reply(int id, const char* request, const char* key, void (*set)(int), int (*get)()) {
  const int v = json_get_int(request, key, -1);
  if (v >= 0) set(v);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}", id, key, get());
}

}  // namespace

void handle_gl_texwin_batch(int id, const char* request) {
  switch_reply(id, request, "on", [](int v) { gl_renderer_set_texture_window_batching(v); },
               gl_renderer_get_texture_window_batching);
}

void handle_gl_wide_fast(int id, const char* request) {
  switch_reply(id, request, "on", gl_renderer_set_wide_fast, gl_renderer_get_wide_fast);
}

void handle_gl_ws_ablate(int id, const char* request) {
  switch_reply(id, request, "mode", [](int v) { gl_renderer_set_ws_ablate(unsigned(v)); }, gl_renderer_get_ws_ablate);
}

void handle_dithering(int id, const char* request) {
  switch_reply(id, request, "mode", gl_renderer_set_dithering, gl_renderer_dithering);
}

void handle_texture_filter(int id, const char* request) {
  switch_reply(id, request, "mode", [](int v) { gr_set_texture_filter(v); }, gr_texture_filter);
}

void handle_accurate_blending(int id, const char* request) {
  switch_reply(id, request, "on", gl_renderer_set_accurate_blending, gl_renderer_accurate_blending);
}

void handle_texture_lod(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1);
  const int aniso = json_get_int(request, "aniso", -1);
  if (mode >= 0 || aniso >= 0)
    gl_renderer_set_texture_lod(mode >= 0 ? mode : gl_renderer_texture_lod(),
                                aniso >= 0 ? aniso : gl_renderer_anisotropy());
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                        gl_renderer_anisotropy());
}

void handle_quib_freshfix(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  if (on >= 0) gpu_ws_nemb_set_freshfix(on);
  int total = 0, bad = -1;
  if (json_get_int(request, "validate", 0) > 0) total = gpu_ws_nemb_validate(&bad);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,\"validate_bad\":%d}", id,
      gpu_ws_nemb_freshfix_get(), int(gpu_ws_nemb_refill_cols()), total, bad);
}
