// The debug server's block watch hooked into the machine's paths, as the
// server's attach does in the program, without the rest of the server.
#pragma once
#include "diag/debug_server/debug_server.h"
#include "diag/diag_probes.h"

inline void attach_block_watch() {
  static const DiagProbes kWatch = {
      .trace_dispatch = debug_server_trace_dispatch,
      .block_watch_at = debug_server_block_watch_at,
      .dirty_break_maybe_pause = debug_server_dirty_break_maybe_pause,
  };
  diag_set_probes(&kWatch);
}
