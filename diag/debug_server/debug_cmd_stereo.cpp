// Stereo pairs and the OpenXR layer: the pair statistics with recent
// captures, stereo dumps into the client's folder under the diagnostics
// folder, and the layer's statistics, views, input and hands. The layer has
// no runtime binding in this build, so its records keep their idle values
// and an enable is refused. Emulation thread.
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"
#include "render/enhance/openxr.h"
#include "render/enhance/xr_stereo.h"
#include "render/gl/gl_stereo.h"
#include "runtime/input/mod_pad.h"

namespace {

using ull = unsigned long long;

// Shared by the statistics command and a successful control command, so both answer with the same
// object. It is written in two parts: the first ends in a comma and the second closes the brace.
void reply_openxr_stats(int id) {
  PsxOpenxrStats s;
  // Cleared first so that any field the layer leaves alone is reported as zero and the strings
  // read as empty.
  std::memset(&s, 0, sizeof s);
  psx_openxr_stats(&s);
  char stage[64], runtime[128], failure[192];
  // An empty stage is reported as "off". The strings are escaped into buffers of their own, since
  // a quote or backslash in them would break the JSON.
  json_escape_string(stage, sizeof stage, s.stage[0] ? s.stage : "off");
  json_escape_string(runtime, sizeof runtime, s.runtime);
  json_escape_string(failure, sizeof failure, s.last_failure);
  DebugReply r;
  if (!debug_reply_open(&r, 4096, 4096)) return debug_reply_error(id, "oom");
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,"
                  "\"state\":%u,\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\","
                  "\"last_failure\":\"%s\",\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,"
                  "\"submitted\":%llu,\"empty\":%llu,\"failures\":%llu,\"session_generation\":%llu,"
                  "\"submitted_session_generation\":%llu,\"predicted_time\":%llu,",
                  id, unsigned(s.compiled), unsigned(s.enabled), unsigned(s.initialized), unsigned(s.running),
                  unsigned(s.state), unsigned(s.tracking), unsigned(s.frame_open), s.result, stage, runtime, failure,
                  s.last_failure_result, ull(s.view_flags), ull(s.waits), ull(s.submitted), ull(s.empty),
                  ull(s.failures), ull(s.session_generation), ull(s.submitted_session_generation),
                  ull(s.predicted_time));
  // Continues the same object, hence no opening brace and no leading comma here.
  debug_reply_put(&r,
                  "\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%u,\"origin_ambiguous\":%u,"
                  "\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,\"max_gl_version\":%llu,"
                  "\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%llu,\"submitted_source\":%u,"
                  "\"native_submitted\":%llu,\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,"
                  "\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu,\"submitted_surfaces\":%u,"
                  "\"surface_uploads\":%llu,\"surface_failures\":%llu}",
                  s.ipd_m, s.origin_up_dot, s.origin_inversion_streak, s.origin_ambiguous, s.units_per_meter,
                  ull(s.gl_version), ull(s.min_gl_version), ull(s.max_gl_version), (long long)s.swapchain_format,
                  s.submitted_layer, ull(s.quad_submitted), s.submitted_source, ull(s.native_submitted),
                  ull(s.submitted_native_frame), s.quad_distance_m, s.quad_width_m, s.quad_height_m, ull(s.losses),
                  s.submitted_surfaces, ull(s.surface_uploads), ull(s.surface_failures));
  debug_reply_send(&r);
}

}  // namespace

void handle_stereo_stats(int id, const char*) {
  // Static, like the list below, which keeps some tens of kilobytes off the stack. The handler is
  // therefore not reentrant and has to stay on one thread.
  static GlStereoCapture caps[100];
  // Asks for at most as many records as the array holds; the two 100s must change together.
  const int n = gl_renderer_stereo_capture_records(caps, 100);
  static char list[32768];
  size_t len = 1;
  list[0] = '[';
  for (int i = 0; i < n; ++i) {
    const GlStereoCapture& c = caps[i];
    // The captures are built as JSON text beforehand, because their length has to be known to fit
    // before the reply is opened. Each entry after the first brings its own comma.
    const int w = std::snprintf(
        list + len, sizeof list - len,
        "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,\"right_eye\":1,"
        "\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
        i ? "," : "", ull(c.pair_id), ull(c.guest_cycle), c.width, c.height, c.views[0][0], c.views[0][1],
        c.views[0][2], c.views[1][0], c.views[1][1], c.views[1][2]);
    // snprintf returns the length it wanted, so a cut entry shows up here too. The two bytes held
    // back are for the bracket and the terminator: len may reach 32766, the bracket goes there and
    // the zero at 32767. Failing here leaves no reply buffer open.
    if (w < 0 || len + size_t(w) > sizeof list - 2) return debug_reply_error(id, "capture metadata response overflow");
    len += size_t(w);
  }
  list[len++] = ']';
  list[len] = 0;
  PsxStereoStats s;
  std::memset(&s, 0, sizeof s);
  render_stereo_get_stats(&s);
  GlStereoDiag d;
  std::memset(&d, 0, sizeof d);
  gl_renderer_stereo_diag(&d);
  const uint32_t status = psx_mod_render_stereo_status();
  char failure[96], failed_reason[96];
  // These two are pointers and may be null, unlike the character arrays of the OpenXR statistics,
  // so null is turned into an empty string before escaping.
  json_escape_string(failure, sizeof failure, s.last_failure ? s.last_failure : "");
  json_escape_string(failed_reason, sizeof failed_reason, s.last_failed_reason ? s.last_failed_reason : "");
  DebugReply r;
  // 40960 is the 32768 of the capture list plus 8192 for everything else. If the list grows, this
  // has to grow with it.
  if (!debug_reply_open(&r, 40960, 40960)) return debug_reply_error(id, "oom");
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,"
                  "\"shed\":%llu,\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,"
                  "\"eye_cycles\":[%llu,%llu],\"eye_hashes\":[\"%016llx\",\"%016llx\"],"
                  "\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,\"last_failure\":\"%s\","
                  "\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
                  "\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,\"shed_streak_ms\":%u,"
                  "\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,\"budget_ms\":%.3f,"
                  "\"budget_source\":%u,",
                  id, ull(s.attempts), ull(s.pairs), ull(s.refused), ull(s.failed), ull(s.shed), status,
                  ull(s.last_pair_id), ull(s.last_guest_cycle), ull(s.eye_cycles[0]), ull(s.eye_cycles[1]),
                  ull(s.eye_hashes[0]), ull(s.eye_hashes[1]), s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2],
                  s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2], s.last_eye, failure,
                  ull(s.last_failed_attempt), s.last_failed_eye, failed_reason, ull(s.retained_pair_id), s.shedding,
                  ull(s.shed_streak), s.shed_streak_ms, ull(s.shed_streak_max), ull(s.stale_frames),
                  ull(s.budget_resets), s.budget_ms, s.budget_source);
  // Second part of the object. The "published" block comes from the renderer's own record, not
  // from the pair statistics. The capture list is inserted with a plain %s because it is finished
  // JSON; escaping it would turn the array into broken text.
  debug_reply_put(&r,
                  "\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
                  "\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,"
                  "\"published\":{\"valid\":%u,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,"
                  "\"staged_mask\":%u,\"mode\":%u,\"presents\":%llu},\"captures\":%s}",
                  ull(s.checkpoint_saves), ull(s.checkpoint_reuses), ull(s.checkpoint_ram_bytes),
                  ull(s.last_pair_age_ms), s.last_pair_ms, s.avg_pair_ms, d.valid, ull(d.pair_id), ull(d.guest_cycle),
                  d.width, d.height, d.staged_mask, d.mode, ull(d.presents), list);
  debug_reply_send(&r);
}

void handle_stereo_dump(int id, const char* request) {
  char rel[400];
  // rel only proves that a path was given; the folder itself is worked out from the request again
  // below, so rel goes no further.
  if (!json_get_str(request, "path", rel, sizeof rel)) return debug_reply_error(id, "missing path");
  const int count = json_get_int(request, "count", 1);
  // Out-of-range counts are refused instead of clamped, so the client learns that it would not get
  // what it asked for.
  if (count < 1 || count > 100) return debug_reply_error(id, "count must be 1..100");
  // The client names a folder inside its own area of the diagnostics
  // folder, never one of its own choosing elsewhere.
  char dir[1024], why[1200];
  // Nonzero means the folder was refused, and why then holds the reason sent to the client. This
  // has to come before the arm, which must not be given an unchecked path.
  if (debug_client_dump_folder(request, "path", dir, sizeof dir, why, sizeof why) != 0)
    return debug_reply_error(id, why);
  // Only arms the dump. The reply follows at once, so it confirms the request and does not say
  // that any file has been written.
  gl_renderer_stereo_dump_arm(dir, count);
  char esc[900];
  json_escape_string(esc, sizeof esc, dir);
  // Sends back the resolved folder rather than the client's text, so the client knows where to
  // look.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"path\":\"%s\"}", id, count, esc);
}

void handle_openxr_stats(int id, const char*) { reply_openxr_stats(id); }

void handle_openxr_control(int id, const char* request) {
  // Done before the enable is looked at, so a request carrying both still recenters when the
  // enable is refused.
  if (json_get_int(request, "recenter", 0)) psx_mod_openxr_recenter();
  // The default of -1 tells an absent field from an explicit 0: absent changes nothing, 0 switches
  // off and any positive value counts as 1. A zero return is answered as an error in either
  // direction.
  const int enable = json_get_int(request, "enable", -1);
  if (enable >= 0 && !psx_mod_openxr_enable(enable ? 1 : 0))
    return debug_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
  reply_openxr_stats(id);
}

void handle_openxr_views(int id, const char*) {
  PsxOpenxrStats s;
  std::memset(&s, 0, sizeof s);
  psx_openxr_stats(&s);
  // The reply leaves in pieces: this head, one send for each eye and the closing brackets. Nothing
  // between them may return early, or the client would be left with an unclosed object.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,\"submitted_guest_cycle\":%llu,"
      "\"submitted_predicted_time\":%llu,\"eyes\":[",
      id, ull(s.predicted_time), ull(s.submitted_pair_id), ull(s.submitted_guest_cycle),
      ull(s.submitted_predicted_time));
  for (int e = 0; e < 2; ++e) {
    const PsxOpenxrEyeView& v = s.eyes[e];
    // Positions, orientation and field of view are floats; the rotation, translation and
    // projection are sent as the raw integers of the record, with no scaling applied here.
    debug_server_send_fmt(
        "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
        "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],\"translation\":[%d,%d,%d],"
        "\"projection_q16\":[%d,%d,%d,%d]}",
        e ? "," : "", e, v.position_m[0], v.position_m[1], v.position_m[2], v.orientation_xyzw[0],
        v.orientation_xyzw[1], v.orientation_xyzw[2], v.orientation_xyzw[3], v.fov_lrud[0], v.fov_lrud[1],
        v.fov_lrud[2], v.fov_lrud[3], v.rotation_q12[0], v.rotation_q12[1], v.rotation_q12[2], v.rotation_q12[3],
        v.rotation_q12[4], v.rotation_q12[5], v.rotation_q12[6], v.rotation_q12[7], v.rotation_q12[8],
        v.translation[0], v.translation[1], v.translation[2], v.projection_q16[0], v.projection_q16[1],
        v.projection_q16[2], v.projection_q16[3]);
  }
  debug_server_send_line("]}");
}

// Reports one snapshot taken in a single call, so the values belong to the same sequence number.
// The exception is p1_source, which is asked separately from the pad code for port index 0.
void handle_openxr_input(int id, const char*) {
  PsxOpenxrInput in;
  std::memset(&in, 0, sizeof in);
  psx_openxr_input_snapshot(&in);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
      "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
      "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
      "\"p1_source\":%d}",
      id, ull(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1], in.stick[0][0], in.stick[0][1],
      in.stick[1][0], in.stick[1][1], in.trigger[0], in.trigger[1], in.squeeze[0], in.squeeze[1],
      in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0],
      in.buttons[1], in.buttons_active[0], in.buttons_active[1], mod_controller_source_present(0) ? 1 : 0);
}

void handle_openxr_hands(int id, const char*) {
  PsxOpenxrHands h;
  std::memset(&h, 0, sizeof h);
  // Has to follow the memset, which would wipe it, and come before the call, which receives the
  // struct with its size filled in.
  h.size = sizeof h;
  // A zero return means there is no snapshot, and the client gets an error instead of a set of
  // zero poses that could pass for real ones.
  if (!psx_openxr_hands(&h)) return debug_reply_error(id, "hand snapshot unavailable");
  char buf[4096];
  // n is the running length of the text. Each later piece is written at buf + n, over the previous
  // terminator, with the remaining space as its limit.
  int n = std::snprintf(buf, sizeof buf,
                        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,"
                        "\"origin_valid\":%u,\"predicted_time\":%llu,\"age_ms\":%u,"
                        "\"origin_position_m\":[%.9f,%.9f,%.9f],\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],"
                        "\"pose\":[",
                        id, ull(h.sequence), h.synthetic, h.focused, h.origin_valid, ull(h.predicted_time), h.age_ms,
                        h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2],
                        h.origin_orientation_xyzw[0], h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2],
                        h.origin_orientation_xyzw[3]);
  // Builds a nested array indexed as pose[hand][p], two by two. The comma is put before every
  // element but the first at both levels, so no trailing comma has to be removed.
  for (int hand = 0; hand < 2; ++hand) {
    n += std::snprintf(buf + n, sizeof buf - size_t(n), "%s[", hand ? "," : "");
    for (int p = 0; p < 2; ++p) {
      const PsxOpenxrHandPose& q = h.pose[hand][p];
      n += std::snprintf(buf + n, sizeof buf - size_t(n),
                         "%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                         "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                         p ? "," : "", q.active, q.flags, q.position_m[0], q.position_m[1], q.position_m[2],
                         q.orientation_xyzw[0], q.orientation_xyzw[1], q.orientation_xyzw[2], q.orientation_xyzw[3]);
    }
    n += std::snprintf(buf + n, sizeof buf - size_t(n), "]");
  }
  // The length is not added to n, since nothing is appended after this.
  std::snprintf(buf + n, sizeof buf - size_t(n), "]}");
  // Unlike the views reply, this one is assembled completely and sent in one call, so a client
  // cannot receive part of a hand.
  debug_server_send_line(buf);
}
