// Render passes, renderer switches and dynamic resolution: the commands that
// report and steer the OpenGL renderer. Built so far: the render thread's
// status (its ring, frames in flight, context hand-offs and the present
// thread) and dynamic resolution (status, force, the step check).
// Emulation thread.
#include <cstring>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_reply.h"
#include "diag/diag_links.h"

namespace {

constexpr size_t kRenderJson = 4096;

}  // namespace

void handle_render_thread(int id, const char*) {
  char members[kRenderJson];
  int n = gl_renderer_render_thread_json(members, sizeof members);
  if (n <= 0 || size_t(n) >= sizeof members) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
    return;
  }
  // A fragment cut short by its buffer may end after a member's comma.
  while (n > 0 && (members[n - 1] == ',' || members[n - 1] == ' ')) --n;
  members[n] = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_dynres(int id, const char*) {
  char members[2048];
  const int n = psx_dynres_status_json(members, sizeof members);
  if (n <= 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":0}", id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_dynres_force(int id, const char* request) {
  const int scale = json_get_int(request, "scale", -1);
  if (scale < 0) return debug_reply_error(id, "need scale (0 releases)");
  const int level = psx_dynres_force(scale);
  if (level < 0) return debug_reply_error(id, "dynamic resolution is not on");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

void handle_dynres_check(int id, const char* request) {
  char seq[256];
  if (!json_get_str(request, "seq", seq, sizeof seq) || !seq[0]) return debug_reply_error(id, "need seq");
  char steps[4096];
  uint64_t hash0 = 0;
  int mismatches = 0, restored = 0;
  if (psx_dynres_check(seq, steps, sizeof steps, &hash0, &mismatches, &restored) < 0)
    return debug_reply_error(id, "runtime scale steps are not available");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[%s]}", id,
      (unsigned long long)hash0, mismatches, restored, steps);
}
