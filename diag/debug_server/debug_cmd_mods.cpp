// Mods, netplay, translation and game options: the commands that report on
// them. Built so far: the per-game options report, whose text the
// configuration writes (a complete JSON object of at most 3,071
// characters), the translation report, the netplay match's status and the
// launch timings of start-up and mod commits, and the plugins' console
// commands and counters. Emulation thread.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/game_options.h"
#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_reply.h"
#include "diag/launch_timing.h"
#include "mods/psx_mod_plugin.h"
#include "net/session/netplay_bridge.h"

void handle_game_options(int id, const char*) {
  static char report[3072];
  if (game_options_debug_json(report, int(sizeof report)) <= 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"game options report too large\"}", id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, report);
}

static std::atomic<DebugXlateReportFn> s_xlate_report{nullptr};  // text translation's, when registered

void debug_server_set_xlate_report(DebugXlateReportFn fn) { s_xlate_report.store(fn); }

// The translation report under "xlate": "sub" (at most 31 characters,
// "stats" when absent) picks it. It may reload the tables or write VRAM
// ("vpatch"), so the command waits for a safe point.
void handle_xlate(int id, const char* request) {
  enum { k_report = 1 << 20 };
  char sub[32];
  if (!json_get_str(request, "sub", sub, sizeof sub)) std::strcpy(sub, "stats");
  char* report = static_cast<char*>(std::malloc(k_report));
  if (!report) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"alloc failed\"}", id);
    return;
  }
  const DebugXlateReportFn report_fn = s_xlate_report.load();
  const int n = report_fn ? report_fn(sub, report, k_report) : 0;
  if (n <= 0 || n >= k_report) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id,
                          n <= 0 ? "translation report unavailable" : "translation report too large");
  } else {
    char head[48];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"xlate\":", id);
    std::string line = std::string(head) + report + "}";
    debug_server_send_line(line.c_str());
  }
  std::free(report);
}

// The match as the netplay bridge sees it; outside a match only "active":0
// and the neutral values follow.
void handle_netplay_status(int id, const char*) {
  char arch[32], stall[64];
  int seats = 0, players = 0;
  uint32_t tick = 0, dtick = 0, local = 0, remote = 0;
  int32_t lead = 0;
  psx_netplay_diag_snapshot(arch, sizeof arch, &seats, &players);
  psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
  const int desync = psx_netplay_input_desync(&dtick, &local, &remote);
  char line[768];
  std::snprintf(line, sizeof line,
                "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(), arch, seats, players,
                tick, psx_netplay_resolved_through(), stall, lead, desync ? 1 : 0, dtick, local, remote);
  debug_server_send_fmt("%s", line);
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

// A plugin's console command, run here on the guest thread with a 1,024-byte
// output buffer. The reply text is escaped for JSON (control characters
// other than line feeds dropped) and bounded.
void handle_mod_cmd(int id, const char* request) {
  char name[64], args[1024];
  size_t name_len = 0, args_len = 0;
  if (!json_get_str_n(request, "name", name, sizeof name, &name_len)) return debug_reply_error(id, "name required");
  if (name_len >= sizeof name) return debug_reply_error(id, "name longer than 63 characters");
  if (!json_get_str_n(request, "args", args, sizeof args, &args_len)) args[0] = '\0';
  if (args_len >= sizeof args) return debug_reply_error(id, "args longer than 1023 characters");
  char out[1024];
  const int result = psx_mod_run_command(name, args, out, int(sizeof out));
  if (result == -1) return debug_reply_error(id, "unknown mod command");
  char reply[2048];
  size_t n = 0;
  for (const char* c = out; *c && n < 2045; ++c) {
    const unsigned char ch = static_cast<unsigned char>(*c);
    if (ch == '"' || ch == '\\') {
      reply[n++] = '\\';
      reply[n++] = char(ch);
    } else if (ch == '\n') {
      reply[n++] = '\\';
      reply[n++] = 'n';
    } else if (ch >= 0x20) {
      reply[n++] = char(ch);
    }
  }
  reply[n] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}", id, result, reply);
}

// The plugins' counters: name, count and the guest vblank of the last
// update each, then the amounts of names that found no room.
void handle_mod_counters(int id, const char*) {
  enum { k_max = 128 };
  const char* names[k_max];
  uint64_t counts[k_max], last[k_max], overflow = 0;
  int total = psx_mod_counters_snapshot(names, counts, last, k_max, &overflow);
  const int n = total < k_max ? total : k_max;
  DebugReply r;
  if (!debug_reply_open(&r, size_t(n) * 160 + 256, size_t(n) * 160 + 128)) return debug_reply_error(id, "alloc failed");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, (unsigned long long)s_frame_count);
  for (int i = 0; i < n; ++i) {
    char name[95];
    size_t k = 0;
    for (const char* c = names[i]; c && *c && k < 94; ++c)
      if (*c != '"' && *c != '\\' && static_cast<unsigned char>(*c) >= 0x20) name[k++] = *c;
    name[k] = '\0';
    if (!debug_reply_entry(&r, "{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", name,
                           (unsigned long long)counts[i], (unsigned long long)last[i]))
      break;
  }
  debug_reply_put(&r, "],\"overflow\":%llu}", (unsigned long long)overflow);
  debug_reply_send(&r);
}
