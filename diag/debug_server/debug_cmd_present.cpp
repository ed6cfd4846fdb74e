// Presentation rings and frame performance: the commands that tell how
// frames reached the screen and how the geometry engine judged their
// faces. Built so far: the exact back-face statistics, which the command
// can also reset and whose exact path it can switch. Emulation thread.
#include <cstdio>
#include <cstdlib>

#include "diag/debug_server/debug_commands.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte_ctx.h"

namespace {

constexpr int kNclipTable = 256;
// One entry: ["0x%08X",u32,u32,u32,u32] and a comma, at most 66 bytes.
constexpr size_t kNclipEntryText = 72;

// The used entries as a JSON array into out (room for kNclipTable entries).
void nclip_entries(char* out, size_t room, const GteNclipStat* e, int n) {
  size_t len = size_t(std::snprintf(out, room, "["));
  for (int k = 0; k < n && len < room; ++k)
    len += size_t(std::snprintf(out + len, room - len, "%s[\"0x%08X\",%u,%u,%u,%u]", k ? "," : "", e[k].key,
                                e[k].count, e[k].a, e[k].b, e[k].last_frame));
  if (len < room) std::snprintf(out + len, room - len, "]");
}

}  // namespace

void handle_nclip_stats(int id, const char* request) {
  const int reset = json_get_int(request, "reset", 0);
  const int exact = json_get_int(request, "exact", -1);
  constexpr size_t list_room = kNclipTable * kNclipEntryText + 4;
  auto* stats = static_cast<GteNclipStat*>(std::malloc(sizeof(GteNclipStat) * kNclipTable));
  auto* text = static_cast<char*>(std::malloc(2 * list_room));
  if (!stats || !text) {
    std::free(stats);
    std::free(text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"alloc failed\"}", id);
    return;
  }
  char* funcs = text;
  char* sites = text + list_room;
  nclip_entries(funcs, list_room, stats, gte_nclip_func_stats(stats, kNclipTable));
  nclip_entries(sites, list_room, stats, gte_nclip_site_stats(stats, kNclipTable));
  uint64_t hits = 0, fallbacks = 0, disagreements = 0;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  // The reply shows the state before the request's changes.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
      "\"disagreements\":%llu,\"funcs\":%s,\"sites\":%s}",
      id, gpu_ws_precise_nclip_enabled() ? 1 : 0, gte_nclip_exact_enabled() ? 1 : 0, (unsigned long long)hits,
      (unsigned long long)fallbacks, (unsigned long long)disagreements, funcs, sites);
  std::free(stats);
  std::free(text);
  if (reset) gte_nclip_stats_reset();
  if (exact >= 0) gte_nclip_exact_set_enabled(exact);
}
