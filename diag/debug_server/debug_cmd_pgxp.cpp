// Precision tracking and draw contexts: the commands that look into the
// PGXP engines and run guest drawing code in draw contexts. Built so far:
// the draw-context benchmark (ctx_draw). Emulation thread.
#include <cstdlib>
#include <memory>

#include "diag/debug_server/debug_commands.h"
#include "diag/psx_diag.h"
#include "runtime/gte/psx_exec_ctx_bench.h"

namespace {

constexpr size_t kBenchOut = 32768;

}  // namespace

void handle_ctx_draw(int id, const char* request) {
  if (!debug_cpu_ptr) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"no cpu\"}", id);
    return;
  }
  char calls[2048], writes[2048] = "", dump[512] = "", sp[32] = "", ra[32] = "";
  if (!json_get_str(request, "calls", calls, sizeof calls)) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"missing calls\"}", id);
    return;
  }
  json_get_str(request, "writes", writes, sizeof writes);
  json_get_str(request, "dump", dump, sizeof dump);
  json_get_str(request, "sp", sp, sizeof sp);
  json_get_str(request, "ra", ra, sizeof ra);
  const int full = json_get_int(request, "full", 0);
  const int reps = json_get_int(request, "reps", 1);
  const int threads = json_get_int(request, "threads", 4);
  std::unique_ptr<char[]> out(new (std::nothrow) char[kBenchOut]);
  if (!out) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"alloc failed\"}", id);
    return;
  }
  const int ok = psx_ctx_bench_json(debug_cpu_ptr, calls, writes, threads, reps, full, hex_to_u32(sp), hex_to_u32(ra),
                                    dump[0] ? dump : nullptr, out.get(), kBenchOut);
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,%s}", id, ok ? "true" : "false", out.get());
}
