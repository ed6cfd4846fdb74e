// Execution control, frame history, snapshots and savestates: the commands
// that tell where the game is. Built so far: the liveness ping as the
// emulation thread answers it (a bare ping line; {"cmd":"ping"} is answered
// by the network thread without waiting for the emulation) and the frame
// counter. Emulation thread.
#include "diag/debug_server/debug_commands.h"
#include "diag/psx_segment_miss.h"

void handle_ping(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u,"
      "\"segment_miss_total\":%llu}",
      id, (unsigned long long)s_frame_count, (unsigned long long)crash_trace_unknown_seq_get(),
      crash_trace_unknown_unique_count(), (unsigned long long)psx_segment_miss_total());
}

void handle_frame(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}
