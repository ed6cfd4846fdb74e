// Serial-port commands whose stores this runtime does not keep: the chain
// trace and the PC trace around serial accesses answer zero totals and empty
// lists, so a client written for them still reads a well-formed reply.
#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_reply.h"
#include "diag/debug_server/debug_server.h"

void handle_chain_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void handle_sio_pc_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n", id);
}

void handle_sio_pc_window(int id, const char* request) {
  const int byte_seq = json_get_int(request, "byte_seq", -1);
  if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}\n",
                        id, byte_seq);
}
