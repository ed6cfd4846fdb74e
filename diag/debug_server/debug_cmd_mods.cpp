// Mods, netplay, translation and game options: the commands that report on
// them. Built so far: the per-game options report, whose text the
// configuration writes (a complete JSON object of at most 3,071
// characters), and the translation report. Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug_server/debug_commands.h"
#include "diag/diag_links.h"

void handle_game_options(int id, const char*) {
  static char report[3072];
  if (game_options_debug_json(report, int(sizeof report)) <= 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"game options report too large\"}", id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, report);
}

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
  const int n = text_xlate_debug_json(sub, report, k_report);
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
