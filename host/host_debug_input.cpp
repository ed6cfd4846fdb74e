// Debug commands of the input family that drive the host itself: its pause
// stack, the diagnostic toggle keys and the in-game menu host's state. The
// changes run at a safe point on the main thread.
#include <cstdio>

#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"
#include "host/host_debug_cmds.h"
#include "host/host_frame.h"
#include "host/host_pause_stack.h"

void handle_host_pause(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  int ok = 1;
  if (on == 1)
    ok = psx_host_pause_push("debug");
  else if (on == 0)
    psx_host_pause_pop();
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, ok ? "true" : "false", psx_host_pause_depth());
}

void handle_debug_key(int id, const char* request) {
  const int key = json_get_int(request, "key", -1);
  char name = 0;
  if (key >= 0 && key <= 9)
    name = char('0' + key);
  else if (key >= 110 && key <= 112)
    name = char('b' + (key - 110));
  char state[128] = "";
  const int ok = name ? psx_debug_toggle_key(name, state, sizeof state) : 0;
  // The text goes inside a JSON string: quotes and backslashes become single quotes.
  for (char* c = state; *c; ++c)
    if (*c == '"' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20) *c = '\'';
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, ok ? "true" : "false", state);
}

// The in-game menu host's state; a program without a host frame has none.
void handle_menu_host(int id, const char*) {
  char fields[1024];
  if (psx_debug_menu_host_json(fields, sizeof fields) <= 0) return debug_reply_error(id, "no menu host");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fields);
}
