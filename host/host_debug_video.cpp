// Debug commands of the video family, which the host serves: what
// resolution the run asked for and runs at (host settings, dynamic
// resolution, the OpenGL renderer's scale record, the window), a live change
// of the internal resolution and supersampling, the window's size and the
// display aspect; and the renderer rows that change the host's own video
// state (dynamic resolution's status, force and step check, the scanlines,
// native-wide rendering). The changes run at a safe point on the main
// thread, where the host's services expect them.
#include <cmath>
#include <cstdio>

#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"
#include "host/host_debug_cmds.h"
#include "host/host_dynres.h"
#include "host/host_renderer.h"
#include "host/host_video_settings.h"
#include "host/host_widescreen.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

// Default for json_get_int that stands for "member not sent". A plain -1 would not do, because -1
// is a legal internal_resolution; this value fails both validity checks below, so it cannot
// collide with an accepted one.
constexpr int kAbsent = -1000000;

// Accepts -1 and 1 to 8640; 0 and anything below -1 are refused.
bool internal_resolution_valid(int v) { return v == 1 || v == -1 || (v >= 2 && v <= 8640); }
bool supersample_valid(int v) { return v >= 1000 && v <= 4000; }
// The ratio is compared by cross-multiplying, so no division rounds it: 16:9 gives 48 >= 36 and
// passes, 4:3 gives 12 >= 12 and just passes, 5:4 gives 15 >= 16 and fails. The 1..99 bounds come
// first and keep the products small.
bool aspect_valid(int num, int den) { return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4; }

// Any code other than 1 or 2 is reported as software.
const char* backend_name(int backend) { return backend == 1 ? "opengl" : backend == 2 ? "vulkan" : "software"; }

}  // namespace

// Read-only: collects the state from each source into locals first, then sends it as one flat
// reply. The request is not looked at.
void handle_video_info(int id, const char*) {
  int dynamic = 0, level = 0, floor = 0;
  psx_dynres_summary(&dynamic, &level, &floor, nullptr);
  // Zeroed so that the gl_* members have defined values to print even when the call below reports
  // no scale record; "gl":0 in the reply tells the two cases apart.
  GlScaleInfo gl{};
  const int gl_ok = gl_renderer_scale_info(&gl) ? 1 : 0;
  int preset, ref_lines, requested, hidpi, ww, wh, dw, dh;
  psx_video_resolution_info(&preset, &ref_lines, &requested, &hidpi, &ww, &wh, &dw, &dh);
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  // Read once, so effective_scale and internal_lines in the same reply agree.
  const int scale = gr_scale();
  // The arguments match the format by position only, so a new member has to be added at the same
  // place in both lists, with the right conversion. internal_lines is the scale, taken as at least
  // 1, times the visible lines: scale 4 over 240 lines gives 960, and scale 0 gives 240. display_h
  // carries that same visible count.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
      "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
      "\"internal_lines\":%lld,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
      "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
      "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
      "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
      "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
      "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
      id, dynamic, level, floor, gl_ok ? gl.alloc_scale : 0, backend_name(gr_backend()), preset, ref_lines,
      requested, scale, gr_texture_filter(), (long long)(scale < 1 ? 1 : scale) * d.visible, gl_ok,
      gl.max_texture, gl.max_reachable, gl_renderer_get_swap_interval(), gl.clamp_reason, gl.alloc_retries,
      gl.budget_mib, gl.hr_w, gl.hr_h, hidpi, ww, wh, dw, dh, d.x, d.y, d.width, d.visible, gl.hr_scale, gl.hiw,
      gl.tile_x, gl.tile_w, gl.tile_out_w, gl.tile_out_h, gl.tile_grows, gl.tile_count, gl.tile_mib);
}

// Changes either setting or both. All checks come before the first change, so a request with one
// good and one bad value changes nothing.
void handle_video_set(int id, const char* request) {
  const int ir = json_get_int(request, "internal_resolution", kAbsent);
  const int ss = json_get_int(request, "supersample", kAbsent);
  if (ir == kAbsent && ss == kAbsent)
    return debug_reply_error(id, "video_set needs internal_resolution and/or supersample");
  if (ir != kAbsent && !internal_resolution_valid(ir))
    return debug_reply_error(id, "invalid internal_resolution (1 native, -1 match display, 2..8640 lines)");
  if (ss != kAbsent && !supersample_valid(ss))
    return debug_reply_error(id, "invalid supersample (1000..4000 thousandths)");
  // psx_video_apply_live takes the whole settings record, so it starts as a copy of the current
  // one and only the members sent are replaced. Without the copy, a request for supersample alone
  // would also hand over an unset resolution.
  PsxHostVideoSettings v;
  psx_video_current(&v);
  if (ir != kAbsent) v.internal_resolution = ir;
  if (ss != kAbsent) v.supersampling = ss;
  const int restart = psx_video_apply_live(&v);
  int applied_ir = 0, applied_ss = 0, live = 0, pending = 0;
  // Asked after the change, so the reply can set the values requested beside those in force. A
  // member the request left out is echoed with its current setting.
  psx_video_resolution_applied(&applied_ir, &applied_ss, &live, &pending);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"restart\":%d,\"internal_resolution\":%d,\"supersample\":%d,"
      "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,\"restart_pending\":%d}",
      id, restart ? 1 : 0, v.internal_resolution, v.supersampling, applied_ir, applied_ss, live, pending);
}

void handle_window_size(int id, const char* request) {
  const int w = json_get_int(request, "w", -1), h = json_get_int(request, "h", -1);
  // A missing w or h arrives as -1 and fails the lower bound. The resize is last in the chain, so
  // it runs only with both sizes in range, and the casts to unsigned never see a negative number.
  // Its own refusal gives the same error.
  if (w < 64 || h < 64 || w > 16384 || h > 16384 || !psx_debug_window_size(unsigned(w), unsigned(h)))
    return debug_reply_error(id, "need a window and 64<=w,h<=16384");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void handle_display_aspect(int id, const char* request) {
  // Missing terms become -1, not 0, so following the window has to be asked for with an explicit
  // num 0 and den 0; "adaptive":1 alone is refused.
  const int num = json_get_int(request, "num", -1), den = json_get_int(request, "den", -1);
  const int adaptive = json_get_int(request, "adaptive", 0) ? 1 : 0;
  // The adaptive form also takes (0, 0): follow the window.
  const bool follow = adaptive && num == 0 && den == 0;
  // Only the follow form skips this check; an adaptive request with a limit has its terms checked
  // like a fixed aspect.
  if (!follow && !aspect_valid(num, den))
    return debug_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
  if (!psx_debug_display_aspect(unsigned(num), unsigned(den), adaptive))
    return debug_reply_error(id, "display aspect refused");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

// ---- dynamic resolution, scanlines and native-wide rendering -----------------------------

void handle_dynres(int id, const char*) {
  // Receives bare JSON members without the enclosing braces, since the text is spliced into the
  // reply object after "ok".
  char members[2048];
  const int n = psx_dynres_status_json(members, sizeof members);
  // No status text is still a successful reply, with enabled 0, so a client need not treat it as
  // an error.
  if (n <= 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":0}", id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_dynres_force(int id, const char* request) {
  // 0 is a real value here (it releases the force), so a missing scale has to default to a
  // negative one.
  const int scale = json_get_int(request, "scale", -1);
  if (scale < 0) return debug_reply_error(id, "need scale (0 releases)");
  const int level = psx_dynres_force(scale);
  if (level < 0) return debug_reply_error(id, "dynamic resolution is not on");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

void handle_dynres_check(int id, const char* request) {
  char seq[256];
  if (!json_get_str(request, "seq", seq, sizeof seq) || !seq[0]) return debug_reply_error(id, "need seq");
  // Spliced between the square brackets of "steps", so it has to hold comma-separated JSON values,
  // or nothing for an empty list.
  char steps[4096];
  uint64_t hash0 = 0;
  int mismatches = 0, restored = 0;
  if (psx_dynres_check(seq, steps, sizeof steps, &hash0, &mismatches, &restored) < 0)
    return debug_reply_error(id, "runtime scale steps are not available");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[%s]}", id,
      (unsigned long long)hash0, mismatches, restored, steps);
}

// Both members are optional. With neither, the current state is written back unchanged and
// reported, so the command also serves as a query.
void handle_scanline(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  const int pct = json_get_int(request, "pct", -1);
  float strength = 0.0f;
  // Has to come before the set: it supplies the on/off state and the strength that stand in for
  // whatever the request leaves out.
  const int current = psx_video_get_scanlines(&strength);
  // A pct outside 0..100 is ignored and the strength stays as it was; it is not clamped and raises
  // no error.
  if (pct >= 0 && pct <= 100) strength = float(pct) / 100.0f;
  psx_video_set_scanlines(on >= 0 ? on != 0 : current, strength);
  const int now = psx_video_get_scanlines(&strength);
  // Rounded because the strength is a float: 35 percent is stored as slightly less than 0.35, and
  // cutting 34.9999994 to an integer would report 34.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now ? 1 : 0,
                        int(std::lround(double(strength) * 100.0)));
}

// A missing or negative member leaves its setting alone, so an empty request only reads. The
// setters run before the readings, so the reply shows the state after the change.
void handle_ws_nw(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  const int correction = json_get_int(request, "projection_correction", -1);
  if (on >= 0) psx_ws_set_native_wide(on);
  if (correction >= 0) psx_mod_set_native_wide_projection_correction(correction);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d);
  uint64_t vertices = 0;
  // Kept as its own statement because it fills vertices. Inside the argument list below, vertices
  // could be read before the call had written it, as C++ leaves the order of arguments open.
  const int flag = gpu_ws_native_wide_projection_correction(&vertices);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
      "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
      id, psx_ws_get_native_wide(), d.mode, d.nw_extra, flag, (unsigned long long)vertices,
      (unsigned long long)gpu_ws_native_wide_nclip_rescues(),
      (unsigned long long)gl_renderer_wide_triangle_recovery_count());
}
