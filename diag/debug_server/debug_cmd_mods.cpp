// Mods, netplay, translation and game options: the commands that report on
// them. Built so far: the per-game options report, whose text the
// configuration writes (a complete JSON object of at most 3,071
// characters). Emulation thread.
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
