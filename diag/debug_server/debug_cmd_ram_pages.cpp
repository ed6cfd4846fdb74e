// The overlay family's commands that need no overlay loader: a dump of every
// run of written RAM pages, the data shards' switch and statistics, the
// event-step granularity, and the fixed answer for a static dispatcher this
// build does not have. Emulation thread.
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/devices/psx_hash.h"

void handle_overlay_static_entries(int id, const char*) {
  debug_reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void handle_overlay_native_event_granularity(int id, const char* request) {
  char mode[32];
  if (!json_get_str(request, "mode", mode, sizeof mode)) return debug_reply_error(id, "missing mode (conservative|normal)");
  g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
  // The interpreter's blocks and the device stepping read the mode from the
  // unusual-mode word: it must follow, or blocks built for the other mode run on.
  psx_unusual_refresh();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                        g_event_step_conservative ? "conservative" : "normal");
}

void handle_data_shards(int id, const char* request) {
  const int enable = json_get_int(request, "enable", -1);
  if (enable == 0 || enable == 1) ds_set_enabled(enable);
  char stats[1024];
  const int n = ds_stats_json(stats, int(sizeof stats));
  if (n <= 0 || size_t(n) >= sizeof stats) stats[0] = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

// Each run of written pages from `lo` on goes to "<dir>/<CRC>.bin" inside
// diag_out, through the confined writer; a run whose file could not be
// written is listed with "written":false. The reply keeps to 64 KiB: runs
// past that are still written, and counted in `unlisted`.
void handle_overlay_dump(int id, const char* request) {
  uint32_t start_page = 0x98000u >> 12;
  char lo_text[32];
  if (json_get_str(request, "lo", lo_text, sizeof lo_text) && lo_text[0]) {
    uint64_t lo = 0;
    debug_key_cnum(request, "lo", &lo);
    start_page = lo >> 12 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(lo >> 12);
  }
  char dir[256], err[512];
  char dir_text[256];
  if (!json_get_str(request, "dir", dir_text, sizeof dir_text) || !dir_text[0]) {
    std::snprintf(dir, sizeof dir, "overlays");
  } else if (debug_client_path(request, "dir", dir, sizeof dir, err, sizeof err) != 0) {
    return debug_reply_error(id, err);
  }
  DebugReply r;
  if (!debug_reply_open(&r, 65536, 65536 - 256)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"dir\":\"%s\",\"regions\":[", id, dir);
  const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32u;
  const uint32_t ram_pages = g_psx_ram ? g_psx_ram_size >> 12 : 0;
  uint32_t unlisted = 0, failed = 0;
  auto emit = [&](uint32_t s, uint32_t e) {
    if (e > ram_pages) e = ram_pages;
    if (s >= e) return;
    const uint8_t* bytes = g_psx_ram + size_t(s) * 4096u;
    const size_t len = size_t(e - s) * 4096u;
    const uint32_t crc = crc32_compute(bytes, len);
    char name[16], rel[300], written[1024], werr[512];
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    std::snprintf(rel, sizeof rel, "%s/%s", dir, name);
    const bool ok = debug_client_file_write(rel, bytes, len, written, sizeof written, werr, sizeof werr) == 0;
    if (!ok) ++failed;
    if (!debug_reply_entry(&r, "{\"addr\":\"0x%08X\",\"size\":%zu,\"crc32\":\"0x%08X\",\"file\":\"%s\",\"written\":%s}",
                           s * 4096u, len, crc, name, ok ? "true" : "false"))
      ++unlisted;
  };
  uint32_t run_start = 0;
  bool in_run = false;
  for (uint32_t p = start_page; p < pages; ++p) {
    const bool set = (dirty_ram_get_bitmap_word(p / 32u) >> (p % 32u)) & 1u;
    if (set && !in_run) run_start = p, in_run = true;
    if (!set && in_run) emit(run_start, p), in_run = false;
  }
  if (in_run) emit(run_start, pages);
  debug_reply_put(&r, "],\"unlisted\":%u,\"failed\":%u}", unlisted, failed);
  debug_reply_send(&r);
}
