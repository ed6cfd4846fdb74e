// Render passes, renderer switches and dynamic resolution: the commands that
// report and steer the OpenGL renderer. Built so far: the render thread's
// status (its ring, frames in flight, context hand-offs and the present
// thread). Emulation thread.
#include <cstring>

#include "diag/debug_server/debug_commands.h"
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
