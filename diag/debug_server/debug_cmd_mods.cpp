// Mods, netplay, translation and game options: the commands that report on
// them. Built so far: the per-game options report, whose text the
// configuration writes (a complete JSON object of at most 3,071
// characters), and the launch timings of start-up and mod commits.
// Emulation thread.
#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_reply.h"
#include "diag/diag_links.h"
#include "diag/launch_timing.h"

#include <cstdlib>

void handle_game_options(int id, const char*) {
  static char report[3072];
  if (game_options_debug_json(report, int(sizeof report)) <= 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"game options report too large\"}", id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, report);
}

void handle_host_launch_timings(int id, const char* request) {
  const uint32_t count = uint32_t(debug_clamp(json_get_int(request, "count", 256), 1, 256));
  auto* entries = static_cast<HostLaunchTimingEntry*>(std::malloc(sizeof(HostLaunchTimingEntry) * count));
  DebugReply r;
  if (!entries || !debug_reply_open(&r, size_t(count) * 1536 + 512, size_t(count) * 1536 + 256)) {
    std::free(entries);
    debug_reply_error(id, "alloc failed");
    return;
  }
  uint64_t total = 0, overwritten = 0;
  const uint32_t n = host_launch_timing_snapshot(entries, count, &total, &overwritten);
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
                  "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                  id, k_host_launch_timing_capacity, (unsigned long long)total, (unsigned long long)overwritten);
  for (uint32_t i = 0; i < n; ++i) {
    const HostLaunchTimingEntry& e = entries[i];
    char package[385], feature[385];
    json_escape_string(package, sizeof package, e.package);
    json_escape_string(feature, sizeof feature, e.feature);
    debug_reply_entry(&r,
                      "{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%lld,"
                      "\"duration_us\":%lld,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
                      (unsigned long long)e.seq, (unsigned long long)e.scope_id, (unsigned long long)e.parent_id,
                      host_launch_timing_stage_name(e.stage), (long long)e.start_us, (long long)e.duration_us, e.ok,
                      package, feature, e.labels_truncated);
  }
  debug_reply_put(&r, "]}");
  std::free(entries);
  debug_reply_send(&r);
}
