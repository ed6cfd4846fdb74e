// Debug commands of the disc family: load turbo and its transitions, the
// CD-ROM's pacing, timing and transfer logs, warm routes and the vsync-query
// shortcut, disc changes through the tray and the runtime disc menu, and the
// controller's own rings. They live with the host because they read the
// drive, the DMA log and the host frame's load state; the table's rows in
// diag/ name them. Emulation thread, inside a command.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_server/debug_commands.h"
#include "host/host_debug_cmds.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/psx_diag.h"
#include "host/host_disc_menu.h"
#include "host/host_disc_tray.h"
#include "host/host_load_turbo.h"
#include "runtime/core/load_accel.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/psx_sdl_audio.h"

namespace {

// A negative bound means that side is open, which is how the handlers pass on a missing lo or hi,
// since they read both with a default of -1. With lo 100 and hi -1, 100 and everything above it
// pass. The value is taken as long long so that unsigned frame numbers and signed LBAs both
// compare without changing sign. Two set bounds in the wrong order match nothing.
bool in_range(long long v, int lo, int hi) { return (lo < 0 || v >= lo) && (hi < 0 || v <= hi); }

// The letter's case is significant: 'S' is a sector and 's' a skipped one, 'F' a fired interrupt
// and 'f' a masked one. A letter without a row here is still listed, as "unknown", so a new trace
// kind needs its own case to be readable.
const char* trace_kind(uint8_t k) {
  switch (k) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
  }
}

// "[\"0x%02X\",…]" of n bytes into out.
void byte_array(char* out, size_t size, const uint8_t* b, int n) {
  // A count of zero gives "[]", so the result can be placed in a reply as a JSON value without
  // further checks.
  size_t at = 0;
  at += size_t(std::snprintf(out, size, "["));
  // One element takes at most seven characters, comma included. Requiring eight free plus one
  // leaves room for the closing bracket and the terminator after the last element. Sixteen bytes
  // need 113 characters, well inside the 160-byte buffers the command history passes.
  for (int i = 0; i < n && at + 8 < size; ++i) at += size_t(std::snprintf(out + at, size - at, i ? ",\"0x%02X\"" : "\"0x%02X\"", b[i]));
  std::snprintf(out + at, size - at, "]");
}

// Lower-case hex of n bytes into the reply (stops short of its end).
void put_hex(DebugReply* r, const uint8_t* b, int n) {
  // Each byte needs two digits and a terminator, hence the margin of three. A zero or negative
  // count writes nothing, which the sector dump relies on when no bytes were copied.
  for (int i = 0; i < n && r->len + 3 < r->cap; ++i) debug_reply_put(r, "%02x", b[i]);
}

}  // namespace

// "[" the words as "0x%08X" texts "]", stopping before a word once the
// position reached size - 16.
void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, int count) {
  // Works on a local copy of the position and stores it back at the end, so a caller can hand in
  // the buffer and length of an open reply and carry on appending behind the array.
  size_t p = *pos;
  if (p + 1 < size) buf[p++] = '[';
  // A word takes at most 13 characters with its comma, so the 16-byte margin still leaves space
  // for the bracket and terminator that follow. Words that do not fit are dropped, but the array
  // is still closed.
  for (int i = 0; i < count && p + 16 < size; ++i)
    p += size_t(std::snprintf(buf + p, size - p, i ? ",\"0x%08X\"" : "\"0x%08X\"", words[i]));
  if (p + 1 < size) buf[p++] = ']';
  if (p < size) buf[p] = 0;
  *pos = p;
}

// ---- load pacing and turbo ------------------------------------------------------------

void handle_load_transitions(int id, const char* request) {
  // The count cannot exceed the ring's size, as older transitions have no slot left to be read
  // from.
  const int count = debug_clamp(json_get_int(request, "count", 128), 1, int(LOAD_TRANSITION_RING));
  const uint64_t total = load_transition_total();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
  // The comparison comes first because the numbers are unsigned: with 40 transitions and a count
  // of 128 the plain difference would wrap instead of starting at 0. With 500 transitions the same
  // count starts at 372.
  const uint64_t first = total > uint64_t(count) ? total - uint64_t(count) : 0;
  // Tracks whether an entry has been sent, since the first sequence number may be skipped below
  // and the comma cannot be decided from the loop index.
  bool any = false;
  for (uint64_t s = first; s < total; ++s) {
    LoadTransition t;
    if (!load_transition_get(s, &t)) continue;
    debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
                          any ? "," : "", (unsigned long long)s, t.frame, t.host_ms, t.read, t.load, t.turbo,
                          t.load_run);
    any = true;
  }
  debug_server_send_fmt("]}");
}

// Sets the switch when "n" is 0 or 1; a missing or different value leaves it alone and turns the
// command into a query. "enabled" is the switch, while "active" is a separate state that the reply
// reads but this handler does not change.
void handle_turbo_audio_sink(int id, const char* request) {
  const int n = json_get_int(request, "n", -1);
  if (n == 0 || n == 1) g_turbo_audio_sink_enabled = uint32_t(n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%u,\"active\":%u,\"discarded_spu_frames\":%llu}", id,
                        g_turbo_audio_sink_enabled, g_turbo_audio_sink_active,
                        (unsigned long long)g_turbo_audio_sink_frames);
}

// Same convention as the audio sink command: 0 or 1 sets the switch, anything else just reports.
// The load and game-started states are sampled while the reply is built, so a caller can compare
// the switch with the conditions of the moment.
void handle_turbo_loads(int id, const char* request) {
  const int n = json_get_int(request, "n", -1);
  if (n == 0 || n == 1) g_turbo_loads_enabled = uint32_t(n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%u,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}",
                        id, g_turbo_loads_enabled, cdrom_load_in_progress(), fntrace_is_game_started(),
                        (unsigned long long)g_turbo_loads_frames);
}

// "enabled" wins over its alias "on", which is looked at when the first is missing or negative.
// Unlike the commands that treat a missing value as a query, this one answers with an error;
// handle_turbo_state is the query, with the same reply shape. Positive values other than 1 are
// stored as 1.
void handle_turbo(int id, const char* request) {
  int v = json_get_int(request, "enabled", -1);
  if (v < 0) v = json_get_int(request, "on", -1);
  if (v < 0) return debug_reply_error(id, "missing enabled");
  s_pad.turbo_enabled = v != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, debug_server_turbo_enabled());
}

void handle_turbo_state(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, debug_server_turbo_enabled());
}

// ---- CD-ROM pacing, timing and read logs ----------------------------------------------

void handle_cdrom_timing(int id, const char* request) {
  // The reset comes before the statistics are read, so a request with reset=1 gets the figures
  // from after the reset. Whoever wants the old ones must ask for them first.
  if (json_get_int(request, "reset", 0) == 1) cdrom_timing_reset();
  char members[2048] = "";
  const int n = cdrom_timing_stats_json(members, sizeof members);
  // The statistics arrive as bare members without braces and are spliced into the reply's object.
  // The comma depends on there being any, because a trailing comma would make the JSON invalid.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, n > 0 ? "," : "", n > 0 ? members : "");
}

void handle_cdrom_timing_dump(int id, const char* request) {
  // The tail selects the newest records before the LBA filter is applied, so a narrow LBA range
  // may list far fewer than the tail, or none. To find older sectors the tail has to be raised, up
  // to 4096.
  const int tail = debug_clamp(json_get_int(request, "tail", 1024), 1, 4096);
  const int lo = json_get_int(request, "lba_lo", -1), hi = json_get_int(request, "lba_hi", -1);
  const uint64_t total = cdrom_timing_total();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  bool any = false;
  for (uint64_t s = total > uint64_t(tail) ? total - uint64_t(tail) : 0; s < total; ++s) {
    CdromTimingRecord t;
    // A record that can no longer be read is passed over like one outside the LBA range, so
    // sequence numbers in the reply may have gaps.
    if (!cdrom_timing_record(s, &t) || !in_range(t.lba, lo, hi)) continue;
    // The last six members unpack single bits of flags, from bit 0 for "data" up to bit 5 for
    // "intc_seen". A value of 0x21 therefore reports data and intc_seen as 1 and the four between
    // them as 0.
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
        "\"data\":%d,\"dma\":%d,\"pended\":%d,\"lost\":%d,\"irq_armed\":%d,\"intc_seen\":%d}",
        any ? "," : "", (unsigned long long)t.seq, t.lba, t.frame, (unsigned long long)t.scheduled,
        (unsigned long long)t.fire, (unsigned long long)t.arm, (unsigned long long)t.exposure, t.flags & 1,
        (t.flags >> 1) & 1, (t.flags >> 2) & 1, (t.flags >> 3) & 1, (t.flags >> 4) & 1, (t.flags >> 5) & 1);
    any = true;
  }
  debug_server_send_fmt("]}");
}

void handle_cdrom_bursts(int id, const char* request) {
  // The upper limit must stay equal to the length of the array below, which the bursts are copied
  // into.
  const int count = debug_clamp(json_get_int(request, "count", 32), 1, 128);
  CdromReadBurst b[128];
  const int n = cdrom_get_bursts(b, count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                        cdrom_get_burst_total(), cdrom_get_instant_rate());
  // Both end frames belong to the burst, hence the added one: frames 100 to 104 count as 5, and a
  // burst within a single frame counts as 1. The milliseconds are a plain difference and can be 0
  // for such a burst.
  for (int i = 0; i < n; ++i)
    debug_server_send_fmt(
        "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,\"divisor\":%u}",
        i ? "," : "", b[i].first_frame, b[i].last_frame, b[i].last_frame - b[i].first_frame + 1,
        (unsigned long long)(b[i].last_ms - b[i].start_ms), b[i].sectors, b[i].rate, b[i].divisor);
  debug_server_send_fmt("]}");
}

void handle_cdrom_instant_rate(int id, const char* request) {
  const int n = json_get_int(request, "n", 0);
  // Zero, a negative number or no "n" leaves the rate as it is. The reply reads the rate back from
  // the drive instead of echoing the request.
  if (n > 0) cdrom_set_instant_rate(n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

void handle_cd_overwrite(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
      "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}",
      id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame,
      g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame);
}

void handle_cd_prefetch(int id, const char*) {
  uint64_t hits = 0, misses = 0;
  cdrom_prefetch_stats(&hits, &misses);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hits\":%llu,\"misses\":%llu}", id, (unsigned long long)hits,
                        (unsigned long long)misses);
}

void handle_cd_read_log(int id, const char* request) {
  const int tail = json_get_int(request, "tail", 256);
  const int lo = json_get_int(request, "lba_lo", -1), hi = json_get_int(request, "lba_hi", -1);
  const int max_entries = json_get_int(request, "max_entries", 65536);
  const uint32_t total = cd_dma_log_get_total();
  // Unsigned, so a negative tail does not limit.
  uint32_t n = total < 65536u ? total : 65536u;
  // With the default of 256 the newest 256 entries are considered. A tail of -1 converts to
  // 4294967295 and leaves n unchanged, while a tail of 0 gives an empty list.
  if (uint32_t(tail) < n) n = uint32_t(tail);
  // "count" is the size of the window about to be searched, sent before filtering; the entries
  // listed can be fewer.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
  int listed = 0;
  // n never exceeds total, so the start cannot wrap below zero. The max_entries limit applies to
  // entries that passed the filter, and zero or less lists none.
  for (uint32_t i = total - n; i < total && listed < max_entries; ++i) {
    // Preset for each entry, so that one the getter leaves untouched keeps the negative LBA and is
    // skipped by the test below.
    int32_t lba = -1;
    uint32_t dest = 0, size = 0;
    cd_dma_log_get_entry(i, &lba, &dest, &size);
    if (lba < 0 || !in_range(lba, lo, hi)) continue;
    debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", listed ? "," : "", lba, dest, size);
    ++listed;
  }
  debug_server_send_fmt("]}");
}

void handle_warm_cd_route(int id, const char* request) {
  const int enable = json_get_int(request, "enable", -1);
  if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
  char members[512] = "";
  const int n = cdrom_warm_route_stats_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, n > 0 ? "," : "", n > 0 ? members : "");
}

// The three switches are independent, and each is changed by 0 or 1 alone, so a request may set
// one without restating the others. They are applied before the statistics are collected, which
// lets the reply describe the new settings.
void handle_vsync_query_hle(int id, const char* request) {
  const int enable = json_get_int(request, "enable", -1), horizon = json_get_int(request, "horizon", -1),
            extra = json_get_int(request, "extra", -1);
  if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(enable);
  if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(horizon);
  if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
  char members[512] = "";
  const int n = psx_vsync_query_hle_stats_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, n > 0 ? "," : "", n > 0 ? members : "");
}

// ---- discs and the tray -----------------------------------------------------------------

void handle_cd_reinsert(int id, const char*) {
  // Passes 0 where handle_disc_select passes a disc number; roster numbers start at 1, so 0 names
  // no roster entry. Whether a disc is present is asked after the cycle and reported even when the
  // cycle failed.
  const int result = psx_disc_tray_cycle(0, DISC_TRAY_DEBUG_REINSERT);
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, result == DISC_TRAY_OK ? "true" : "false",
                        cdrom_has_disc() ? "true" : "false");
}

void handle_disc_select(int id, const char* request) {
  if (cdrom_disc_roster_count() == 0) return debug_reply_error(id, "no multi-disc roster registered");
  const int n = json_get_int(request, "n", 0);
  // A missing or zero "n" does not touch the tray and counts as success, which makes the command
  // usable for just listing the roster.
  const int result = n != 0 ? psx_disc_tray_cycle(n, DISC_TRAY_DEBUG_SELECT) : DISC_TRAY_OK;
  const int count = cdrom_disc_roster_count();
  // A path takes at most 2 KiB escaped: one is started only while the
  // whole still closes within 32 KiB.
  DebugReply r;
  if (!debug_reply_open(&r, 32768 + 256, 32704 - 2048 - 4)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,", id,
                  result == DISC_TRAY_OK ? "true" : "false", count, cdrom_disc_selected());
  // A failed change still gets the full reply, with the error's name added, so the caller sees
  // which disc is selected afterwards.
  if (result != DISC_TRAY_OK) debug_reply_put(&r, "\"error\":\"%s\",", psx_disc_tray_result_name(result));
  debug_reply_put(&r, "\"discs\":[");
  // Static, so one buffer is shared by successive calls: each path has to be written into the
  // reply before the next is escaped, and the handler must not run on two threads at once.
  static char escaped[2048];
  for (int i = 1; i <= count; ++i) {
    const char* path = cdrom_disc_roster_path(i);
    // A disc without a path is listed as an empty string instead of being left out, which keeps
    // element i - 1 of the array matched to disc i.
    json_escape_string(escaped, sizeof escaped, path ? path : "");
    // Running out of room ends the list early but the reply is still closed properly. "count" then
    // exceeds the number of paths.
    if (!debug_reply_entry(&r, "\"%s\"", escaped)) break;
  }
  debug_reply_put(&r, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", cdrom_has_disc() ? "true" : "false",
                  cdrom_mounted_sector_count(), cdrom_mounted_track_count());
  debug_reply_send(&r);
}

void handle_disc_tray_log(int id, const char*) {
  const PsxDiscTrayEvent* ring = nullptr;
  const uint64_t total = psx_disc_tray_log(&ring);
  DebugReply r;
  if (!debug_reply_open(&r, 12 * 1024, 12 * 1024 - 256)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
  const uint64_t n = total < DISC_TRAY_LOG_SIZE ? total : DISC_TRAY_LOG_SIZE;
  // The events are counted from 1 here, so event k sits in slot k - 1 modulo the ring's size. With
  // 3 events k runs from 1 to 3 over slots 0 to 2; with two more events than slots it starts at 3,
  // in slot 2, the oldest one kept. A null ring gives an empty list.
  for (uint64_t k = total - n + 1; ring && k <= total; ++k) {
    const PsxDiscTrayEvent& e = ring[(k - 1) % DISC_TRAY_LOG_SIZE];
    if (!debug_reply_entry(&r,
                           "{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
                           "\"result\":\"%s\",\"rewind_dropped\":%d}",
                           (unsigned long long)e.seq, (unsigned long long)e.cycle, psx_disc_tray_origin_name(e.origin),
                           e.requested, e.from, e.to, psx_disc_tray_result_name(e.result), e.rewind_dropped))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// Runs one menu operation and then reports the state of menu and tray, whatever the outcome.
// "close" and "input" have no result to check and report ok; an unknown operation changes nothing
// and reports ok as false. No "op", or "status", is a plain query.
void handle_runtime_menu(int id, const char* request) {
  char op[32] = "";
  json_get_str(request, "op", op, sizeof op);
  bool ok = true;
  if (std::strcmp(op, "open") == 0)
    ok = psx_runtime_menu_open() == 1;
  else if (std::strcmp(op, "close") == 0)
    psx_runtime_menu_close();
  else if (std::strcmp(op, "select") == 0)
    ok = psx_runtime_menu_select_disc(json_get_int(request, "n", 0)) == 1;
  else if (std::strcmp(op, "insert") == 0)
    ok = psx_runtime_menu_insert() == 1;
  else if (std::strcmp(op, "input") == 0)
    psx_runtime_menu_input(json_get_int(request, "button", 0), 1);
  else if (op[0] && std::strcmp(op, "status") != 0)
    ok = false;
  const PsxDiscTrayEvent* ring = nullptr;
  // Read after the operation, so that a tray event logged during it is already included in the
  // count and the last result.
  const uint64_t events = psx_disc_tray_log(&ring);
  // The newest event is in the slot before the running count, modulo the ring's size. Without
  // events the subtraction would wrap, so the result is reported as 0; "tray_events" tells that
  // case from a real result.
  const int last = events && ring ? ring[(events - 1) % DISC_TRAY_LOG_SIZE].result : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,"
                        "\"last_result\":%d}",
                        id, ok ? "true" : "false", psx_runtime_menu_is_open() ? "true" : "false",
                        psx_runtime_menu_selected_disc(), psx_disc_tray_mounted_disc(), (unsigned long long)events,
                        last);
}

// ---- controller state and rings -------------------------------------------------------

void handle_cdrom_state(int id, const char*) {
  CdromDebugSnapshot s = {};
  cdrom_debug_snapshot(&s);
  // The two read_hold members are fixed zeros in the text and have no argument, so they must be
  // skipped when matching the format with the list below it. Some members carry other names than
  // their source fields: "phase" is pending_second, the pending "delay" is pending_cycles, and
  // "sector_available" is fifo_unread. The two load_boost values are not in the snapshot but are
  // queried separately.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
      "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
      "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
      "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":0,"
      "\"read_hold_events\":0,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
      "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
      "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
      "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
      "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\","
      "\"load_boost_vblanks\":%d,\"load_boost_cd_wait\":%d}",
      id, (unsigned long long)s.trace_seq, s.disc_present, s.index_reg, s.stat_reg, s.request_reg, s.irq_enable,
      s.irq_flag, s.mode_reg, s.param_count, s.response_read, s.response_count, s.fifo_unread, s.fifo_pos, s.fifo_size,
      s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay,
      (unsigned long long)s.int1_pended, (unsigned long long)s.int1_lost, s.pending_dataready,
      (unsigned long long)s.accel_waits, (unsigned long long)s.accel_wait_cycles, (unsigned long long)s.ring_starved,
      (unsigned long long)s.ring_dropped, s.filter_file, s.filter_channel, s.cd_muted, s.seek_min, s.seek_sec,
      s.seek_sect, s.pending_cmd, s.pending_active, s.pending_cycles, s.pending_second, s.last_sector_lba,
      s.last_sector_size, s.last_sector_frame, s.last_sector_mode, s.last_sector_have_raw, s.istat,
      cdrom_savestate_boost_vblanks_remaining(), cdrom_savestate_cd_wait_active());
}

// Lists the newest entries in rising order. The count picks the window first and the frame range
// filters inside it, so a frame range far in the past needs a large count; the command history
// instead goes on searching until enough entries match.
void handle_cdrom_trace_dump(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, 65536);
  const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
  const CdromTraceEntry* ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  const uint64_t oldest = total > CDROM_TRACE_SIZE ? total - CDROM_TRACE_SIZE : 0;
  DebugReply r;
  // Allows 640 bytes per entry. The buffer is larger than the limit for starting an entry by 256 +
  // 384, again 640, so an entry begun just below the limit still has its full allowance. A longer
  // entry format means raising all of these numbers together.
  if (!debug_reply_open(&r, size_t(count) * 640 + 256, size_t(count) * 640 - 384)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest);
  uint64_t from = total > uint64_t(count) ? total - uint64_t(count) : 0;
  // A count larger than the ring would otherwise begin at sequence numbers whose slots have since
  // been reused.
  if (from < oldest) from = oldest;
  for (uint64_t s = from; ring && s < total && !r.full; ++s) {
    const CdromTraceEntry& e = ring[s % CDROM_TRACE_SIZE];
    // The stored number is compared with the expected one, so a slot holding some other entry is
    // skipped instead of being reported under the wrong position.
    if (e.seq != s || !in_range(e.frame, lo, hi)) continue;
    // "addr", "val" and "w" are the entry's value, value2 and extra. The names are the same for
    // every kind of entry.
    debug_reply_entry(&r,
                      "{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                      "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
                      "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                      "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%u,"
                      "\"sector_size\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%u,"
                      "\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%u}",
                      (unsigned long long)e.seq, trace_kind(e.kind), e.value, e.value2, e.extra, e.func, e.store_pc,
                      e.frame, e.istat, e.index_reg, e.stat_reg, e.request_reg, e.irq_enable, e.irq_flag, e.mode_reg,
                      e.param_count, e.response_read, e.response_count, e.fifo_unread, e.fifo_pos, e.fifo_size,
                      e.pending_cmd, e.pending_active, e.pending_cycles, e.reading, e.read_cmd, e.read_delay);
  }
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

void handle_cdrom_trace_clear(int id, const char*) {
  cdrom_debug_clear_trace();
  debug_reply_ok(id);
}

void handle_cdrom_command_history(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 128), 1, 8192);
  const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
  const CdromCommandHistoryEntry* ring = nullptr;
  const uint64_t total = cdrom_debug_get_command_history(&ring);
  const uint64_t oldest = total > CDROM_COMMAND_HISTORY_SIZE ? total - CDROM_COMMAND_HISTORY_SIZE : 0;
  DebugReply r;
  // Allows 800 bytes per entry, and the gap between buffer and limit, 256 + 544, is again one such
  // allowance.
  if (!debug_reply_open(&r, size_t(count) * 800 + 256, size_t(count) * 800 - 544)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest);
  // Walks from the newest entry back, with s one above the sequence number. That lets the unsigned
  // counter stop at an oldest of 0 without wrapping: with 5 entries s goes from 5 to 1 and visits
  // 4 down to 0. Entries rejected by the filter do not use up the count, so the search reaches
  // back through the whole ring if needed.
  for (uint64_t s = total; ring && s > oldest && r.emitted < uint32_t(count) && !r.full; --s) {
    const CdromCommandHistoryEntry& e = ring[(s - 1) % CDROM_COMMAND_HISTORY_SIZE];
    if (e.seq != s - 1 || !in_range(e.frame, lo, hi)) continue;
    char params[160], resp[160];
    // At most 16 bytes are printed for parameters and response alike, whatever the stored counts
    // say. "param_count" reports the stored number, so it may be larger than the array's length.
    byte_array(params, sizeof params, e.params, e.param_count < 16 ? e.param_count : 16);
    byte_array(resp, sizeof resp, e.response, e.response_count < 16 ? e.response_count : 16);
    debug_reply_entry(&r,
                      "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
                      "\"params\":%s,\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\","
                      "\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],"
                      "\"read_cmd\":\"0x%02X\",\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,"
                      "\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                      "\"i_stat\":\"0x%08X\",\"response\":%s}",
                      (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame,
                      e.kind == 'C' ? "exec" : e.kind == 'Q' ? "queued" : "unknown", e.cmd, e.param_count, params,
                      e.stat_reg, e.request_reg, e.irq_enable, e.irq_flag, e.mode_reg, e.seek_min, e.seek_sec,
                      e.seek_sect, e.read_min, e.read_sec, e.read_sect, e.read_cmd, e.reading, e.pending_cmd,
                      e.pending_active, e.queued_cmd, e.queued_valid, e.func, e.store_pc, e.istat, resp);
  }
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

void handle_cdrom_command_history_clear(int id, const char*) {
  cdrom_debug_clear_command_history();
  debug_reply_ok(id);
}

void handle_cdrom_sector_history(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 64), 1, 8192);
  // The LBA is hexadecimal text ("0x" optional); a bare decimal number
  // comes back from the reader already turned into hexadecimal.
  char text[32];
  int32_t want = -1;
  // Without an "lba" the value stays -1 and all sectors match. The text "96" and the text "0x96"
  // both select LBA 150.
  if (json_get_str(request, "lba", text, sizeof text) && text[0]) want = int32_t(hex_to_u32(text));
  const CdromSectorHistoryEntry* ring = nullptr;
  const uint64_t total = cdrom_debug_get_sector_history(&ring);
  const uint64_t oldest = total > CDROM_SECTOR_HISTORY_SIZE ? total - CDROM_SECTOR_HISTORY_SIZE : 0;
  DebugReply r;
  if (!debug_reply_open(&r, size_t(count) * 760 + 256, size_t(count) * 760 - 504)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest);
  // Newest first, like the command history, and the count limits matching entries. Asking for one
  // LBA with a count of 1 therefore finds its latest read still in the ring.
  for (uint64_t s = total; ring && s > oldest && r.emitted < uint32_t(count) && !r.full; --s) {
    const CdromSectorHistoryEntry& e = ring[(s - 1) % CDROM_SECTOR_HISTORY_SIZE];
    if (e.seq != s - 1 || (want >= 0 && e.lba != want)) continue;
    const int n = e.preview_length < 128 ? e.preview_length : 128;
    // Room for 128 bytes at two digits each, plus the terminator. Raising the preview limit above
    // means enlarging this buffer and the allowance of 760 bytes per entry.
    char hex[257];
    for (int i = 0; i < n; ++i) std::snprintf(hex + 2 * i, 3, "%02x", e.preview[i]);
    // Needed for an empty preview, where the loop has not written a terminator.
    hex[2 * n] = 0;
    // "bytes_len" is the length of the preview shown in "hex", while "size" is the sector's own
    // size; the two differ whenever the preview was cut.
    debug_reply_entry(&r,
                      "{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                      "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                      "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                      "\"bytes_len\":%u,\"hex\":\"%s\"}",
                      (unsigned long long)e.seq, e.lba, e.size, e.frame, e.mode_reg, e.have_raw, e.header_mode, e.file,
                      e.channel, e.submode, e.coding, e.delivered, e.played_xa, e.not_delivered, n, hex);
  }
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

void handle_cdrom_sector_history_clear(int id, const char*) {
  cdrom_debug_clear_sector_history();
  debug_reply_ok(id);
}

void handle_cdrom_sector_dump(int id, const char* request) {
  int offset = json_get_int(request, "offset", 0);
  if (offset < 0) offset = 0;
  // The upper limit equals the size of the local buffer and must change together with it. The
  // offset is only kept from being negative here; how much is really available past it is left to
  // the copy call.
  const int len = debug_clamp(json_get_int(request, "len", 128), 1, 2340);
  uint8_t bytes[2340];
  CdromLastSectorInfo info = {};
  const int copied = cdrom_debug_copy_last_sector(offset, len, bytes, &info);
  DebugReply r;
  // Two digits for each of the 2340 bytes, plus 512 for the text around them. The reply has no
  // list of entries, so the limit equals the capacity.
  if (!debug_reply_open(&r, 2 * 2340 + 512, 2 * 2340 + 512)) return debug_reply_error(id, "oom");
  // "len" is the number of bytes actually copied, not the number asked for, and is 0 if the copy
  // yielded nothing. "current" describes the data being read and "last" the sector that the bytes
  // come from.
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%u,\"read_pos\":%d,\"size\":%u},"
                  "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                  "\"offset\":%d,\"len\":%d,\"hex\":\"",
                  id, info.fifo_unread, info.fifo_pos, info.fifo_size, info.lba, info.size, info.frame, info.mode,
                  info.have_raw, offset, copied > 0 ? copied : 0);
  put_hex(&r, bytes, copied);
  debug_reply_put(&r, "\"}");
  debug_reply_send(&r);
}

void handle_dma_cdrom_history(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, 8192);
  const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const DmaCdromCapture* ring = nullptr;
  const uint64_t total = dma_debug_get_cdrom_history(&ring);
  const uint64_t oldest = total > DMA_CD_HISTORY_SIZE ? total - DMA_CD_HISTORY_SIZE : 0;
  // By default the search begins at the oldest transfer kept and stops after count matches. With
  // "newest" it begins count transfers before the end: of 1000 transfers and a count of 256, at
  // 744 if the ring still holds it. The frame filter then works within that window and may leave
  // fewer.
  uint64_t from = oldest;
  if (newest) {
    from = total > uint64_t(count) ? total - uint64_t(count) : 0;
    if (from < oldest) from = oldest;
  }
  const size_t cap = size_t(count) * 1152 + 256;
  DebugReply r;
  if (!debug_reply_open(&r, cap, size_t(count) * 1152 - 896)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest);
  for (uint64_t s = from; ring && s < total && r.emitted < uint32_t(count) && !r.full; ++s) {
    const DmaCdromCapture& e = ring[s % DMA_CD_HISTORY_SIZE];
    if (e.seq != s || !in_range(e.frame_start, lo, hi)) continue;
    // The entry's text stops after "first_words": without a closing brace, because the arrays are
    // appended by hand below. When the reply refuses the entry, the loop has to end here, or those
    // arrays would follow without an object to belong to.
    if (!debug_reply_entry(
            &r,
            "{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
            "\"requested_words\":\"0x%08X\",\"moved_words\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\","
            "\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\","
            "\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,"
            "\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
            "\"sector_available_end\":%u,\"completed\":%u,\"first_words\":",
            (unsigned long long)e.seq, e.frame_start, e.frame_end, e.start_address, e.end_address, e.words_requested,
            e.words_moved, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.istat_start, e.istat_end, e.func,
            e.store_pc, e.lba_start, e.sector_size_start, e.fifo_pos_start, e.fifo_pos_end, e.mode,
            e.fifo_unread_start, e.fifo_unread_end, e.success))
      break;
    // Writes straight into the reply's buffer and advances its length, so the next put continues
    // behind the array. Sixteen words take 209 characters, and both arrays have to be covered by
    // the 1152 bytes allowed per entry.
    append_word_array(r.buf, r.cap, &r.len, e.first, e.first_count < 16 ? e.first_count : 16);
    debug_reply_put(&r, ",\"last_words\":");
    append_word_array(r.buf, r.cap, &r.len, e.last, e.last_count < 16 ? e.last_count : 16);
    // Closes the object that the entry's text opened; moving it above either array would break the
    // JSON.
    debug_reply_put(&r, "}");
  }
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}
