// The server's hooks in the layers below it: the probe table (the machine's
// paths reach the polls, the traces and the block watch only through it) and
// the sink of diag's reply helpers, so that no layer under the server calls
// up into it.
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_server.h"
#include "diag/diag_probes.h"

namespace {

int listening_port() {
  int listening = 0, port = 0;
  debug_server_get_status(&listening, &port, nullptr);
  return listening ? port : 0;
}

}  // namespace

void debug_server_attach() {
  static const DiagProbes kServer = {
      debug_server_poll,
      debug_server_poll_safe_point,
      debug_server_listening,
      debug_server_trace_dispatch,
      debug_server_block_watch_at,
      debug_server_dirty_break_maybe_pause,
      debug_server_fn_enter,
      debug_server_fn_leave,
      debug_server_trace_mmio_read,
      debug_server_trace_mmio_write,
      debug_server_trace_ram_read_watch,
      debug_server_trace_write_check,
      debug_server_log_thread_event,
      debug_server_log_restore_event,
      debug_server_log_sio_write,
      listening_port,
      debug_server_quit_requested,
      debug_server_shutdown,
      debug_server_get_tcp_stall_ms,
      debug_server_get_tcp_drops,
  };
  diag_set_probes(&kServer);
  debug_reply_set_sink(debug_server_send_line);
  debug_server_register_commands();
}
