// The debug server serving only the rows a test asks it for: the polls on
// the machine's paths, the reply sink and those rows, as its attach would
// hook them, without its whole table (which would bring every family's
// layer into the test's link).
#pragma once
#include "diag/debug_registry.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"
#include "diag/diag_probes.h"

template <int N>
void debug_server_attach_rows(const DebugCommand (&rows)[N]) {
  static const DiagProbes kPolls = {
      .poll = debug_server_poll,
      .poll_safe_point = debug_server_poll_safe_point,
      .listening = debug_server_listening,
  };
  diag_set_probes(&kPolls);
  debug_reply_set_sink(debug_server_send_line);
  debug_commands_add(rows, N);
}
