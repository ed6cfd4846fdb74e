// PC probes, cycle watches and cross probes: arming, reading and clearing
// the probe table and its samples, the cycle watch's ring, and the
// dirty-RAM interpreter's execution probe (its settings in, its report
// out). The probe hits and the cycle watch's hits are recorded where the
// interpreter enters a block and the dispatcher a table function
// (debug_server_hooks.cpp). Emulation thread.
#include <cstdio>
#include <cstring>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server_state.h"
#include "runtime/core/interp_diag.h"

namespace {

// Static because 56,000 bytes would weigh heavily on the stack. One buffer is enough while the
// handlers share a single thread; each xprobe request overwrites the text of the one before.
char s_xprobe_buf[56000];

// The cast makes the argument match %llu on platforms where uint64_t is unsigned long.
unsigned long long ull(uint64_t v) { return (unsigned long long)v; }

}  // namespace

// Each arm starts from an empty table, so it replaces the earlier probes instead of adding to
// them. The clear comes before the request is checked: a request that names no PC gets an error
// and the earlier probes are gone as well.
void handle_pc_probe_arm(int id, const char* request) {
  pc_probe_clear();
  debug_pc_probe_refresh();
  // The sample limit is held between 1 and the size of the sample array, so "n":0 gives 1.
  s_pc_probe_sample_max = uint32_t(debug_clamp(json_get_int(request, "n", 32), 1, int(DEBUG_PC_PROBE_SAMPLES)));
  const int nd_intro = json_get_int(request, "nd_intro", 0);
  // The preset and the "pcs" list add to the same table, so a request may use either or both.
  if (nd_intro) pc_probe_add_preset(nd_intro);
  char list[512];
  if (json_get_str(request, "pcs", list, sizeof list) && list[0]) pc_probe_parse_list(list);
  // The number of slots filled decides, not which keys were present: a list that yields no slot
  // fails like a missing one. The armed flag is set only after this check.
  if (s_pc_probe_n == 0) return debug_reply_error(id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
  s_pc_probe_armed = 1;
  debug_pc_probe_refresh();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"nd_intro\":%d}", id,
                        s_pc_probe_n, s_pc_probe_sample_max, nd_intro);
}

// The reply goes out in pieces that join into one JSON object: the head opens "slots", a middle
// piece closes it and opens "samples", and the last closes both. Every piece has to be sent, in
// this order, or the client gets broken JSON.
void handle_pc_probe_dump(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id,
                        s_pc_probe_armed ? 1 : 0, s_pc_probe_n, s_pc_probe_sample_max, s_pc_probe_sample_n);
  for (int i = 0; i < s_pc_probe_n; ++i) {
    const PcProbeSlot& p = s_pc_probe[i];
    debug_server_send_fmt(
        "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\",\"last_fp\":\"0x%08X\","
        "\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\",\"last_ot_base\":\"0x%08X\","
        "\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
        i ? "," : "", p.pc, ull(p.count), p.t0_zero, p.t0_nonzero, p.last_t0, p.last_fp, p.last_v0, p.last_mode,
        p.last_depth, p.last_ot_base, p.last_ot_index, p.last_frame);
  }
  debug_server_send_line("],\"samples\":[");
  for (uint32_t i = 0; i < s_pc_probe_sample_n; ++i) {
    const PcProbeSample& s = s_pc_probe_samples[i];
    debug_server_send_fmt(
        "%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\",\"mode\":\"0x%08X\","
        "\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
        i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
  }
  debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char*) {
  pc_probe_clear();
  debug_pc_probe_refresh();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Only "pc" is required. The reply is read back from the watch after arming, so it shows the
// addresses and limit as stored; "region" is 1 when the stored end_phys is non-zero.
void handle_cyc_watch(int id, const char* request) {
  uint32_t pc = 0, end = 0;
  if (debug_key_hex32(request, "pc", &pc) != DEBUG_KEY_OK) return debug_reply_error(id, "cyc_watch requires pc");
  debug_key_hex32(request, "end", &end);
  debug_cyc_watch_arm(pc, end, uint32_t(debug_clamp(json_get_int(request, "n", 16), 1, int(DEBUG_CYC_WATCH_MAX_HITS))));
  const DebugCycWatch& c = s_cyc_watch;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
      "\"region\":%d,\"max_hits\":%u}",
      id, c.anchor_raw, c.anchor_phys, c.end_raw, c.end_phys, c.end_phys ? 1 : 0, c.max_hits);
}

void handle_cyc_watch_dump(int id, const char*) {
  const DebugCycWatch& c = s_cyc_watch;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
      "\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
      id, c.anchor_raw, c.anchor_phys, c.end_raw, c.end_phys, c.end_phys ? 1 : 0, c.armed ? 1 : 0, c.max_hits, c.hits);
  // The hit count is cut to the ring's size before it bounds the index. Entries are listed in
  // storage order from slot 0, each with its own hit_index.
  const uint32_t n = c.hits < DEBUG_CYC_WATCH_RING ? c.hits : DEBUG_CYC_WATCH_RING;
  for (uint32_t i = 0; i < n; ++i)
    debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", c.ring[i].hit_index,
                          c.ring[i].pc, ull(c.ring[i].cycles));
  debug_server_send_line("]}");
}

// Disarms first, then wipes the hits, addresses, region state and ring. max_hits keeps its value,
// which the next arm sets again.
void handle_cyc_watch_clear(int id, const char*) {
  debug_cyc_watch_disarm();
  DebugCycWatch& c = s_cyc_watch;
  c.hits = 0;
  c.anchor_raw = c.anchor_phys = c.end_raw = c.end_phys = 0;
  c.in_region = 0;
  c.region_start = 0;
  std::memset(c.ring, 0, sizeof c.ring);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_xprobe_arm(int id, const char* request) {
  const int frame_trip = json_get_int(request, "frame_trip", 0), stk_kb = json_get_int(request, "stk_kb", 0),
            warmup = json_get_int(request, "warmup", 0);
  dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip, stk_kb,
                        warmup);
}

// Without "targets" the list stays as it is, so the same command also reads it back.
void handle_xprobe_watch(int id, const char* request) {
  char list[512];
  if (json_get_str(request, "targets", list, sizeof list)) dirty_ram_xprobe_watch_set(list);
  const int count = dirty_ram_xprobe_watch_count();
  char text[800] = "";
  size_t at = 0;
  // An entry takes at most 13 characters, comma included, so starting one at 743 or below stays
  // inside the 800 bytes. That lists at most 58 targets, while "count" still gives the full
  // number.
  for (int i = 0; i < count && at <= 743; ++i) {
    uint32_t a = 0;
    if (!dirty_ram_xprobe_watch_get(i, &a)) continue;
    // The comma depends on the text written so far and not on i, so a skipped first target leaves
    // no stray comma.
    at += size_t(std::snprintf(text + at, sizeof text - at, "%s\"0x%08X\"", at ? "," : "", a));
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, text,
                        count ? ""
                              : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of "
                                "what the game calls; pass targets=0x... to watch\"");
}

void handle_xprobe(int id, const char*) {
  // The buffer still holds the previous report, so it is emptied first. If the call then writes
  // nothing or returns no length, the reply carries "{}" and stays valid JSON.
  s_xprobe_buf[0] = 0;
  const int n = dirty_ram_xprobe_json(s_xprobe_buf, int(sizeof s_xprobe_buf));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, n > 0 && s_xprobe_buf[0] ? s_xprobe_buf : "{}");
}
