// Where the time goes, read by a client: the guest cycle profile (its
// extent, an aggregation by one address column, a CSV export), the
// starvation ring, input-to-present latency, the host's spans and frame
// stamps, the host sampler, the frame fingerprints and the capture mark that
// freezes the diagnostic rings. Only the capture mark changes anything.
// Emulation thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/gpu_timeline.h"
#include "diag/guest_cycle_profile.h"
#include "diag/host_sampler.h"
#include "diag/host_span_ring.h"
#include "diag/latency_ring.h"
#include "diag/present_image_ring.h"
#include "diag/starvation_ring.h"
#include "render/gl/gl_render_thread.h"
#include "runtime/gpu/gpu.h"

// The Vulkan renderer's performance report (a JSON list; its length, 0 for none).
int vk_perf_json(char* buffer, size_t capacity);

namespace {

// The probe limit bounds the work for one sample: after 64 occupied slots its weight is counted as
// dropped, even if other slots in the table are free.
constexpr uint32_t kGcpSlots = 16384, kGcpProbes = 64;

// The address column a gcp_ring key names.
uint32_t gcp_column(const GcpSample& s, char key) {
  // Only the first character of the client's key arrives here, so "block" and "b" select the same
  // column. A letter without a case, "f" included, groups by fn rather than failing.
  switch (key) {
    case 'b': return s.block;
    case 'r': return s.ra;
    case 'n': return s.native;
    case 'd': return s.disp;
    default: return s.fn;
  }
}

// A slot needs its own used flag because address 0 is a valid key and cannot mark an empty slot.
// Slots are filled and never released during an aggregation, which is what lets a probe stop at
// the first unused one.
struct GcpSlot {
  uint32_t addr;
  uint64_t weight;
  bool used;
};

// Adds every retained sample in the frames to the open-addressed table by
// its address; weight that finds no slot within the probe limit is
// returned as dropped.
uint64_t gcp_aggregate(char key, uint64_t frame_lo, uint64_t frame_hi, std::vector<GcpSlot>* slots, uint64_t* rows,
                       uint64_t* weight) {
  // The table must come in with kGcpSlots zeroed slots, since weights are added to what is already
  // there. The weight total also includes samples that found no slot, so it equals the sum of all
  // slot weights plus the returned drops.
  uint64_t drops = 0;
  *rows = *weight = 0;
  for (uint64_t seq = guest_cycle_profile_oldest(); seq < guest_cycle_profile_total(); ++seq) {
    GcpSample s;
    // A sequence number that cannot be read is skipped, not treated as the end, so a gap does not
    // cut the aggregation short. Both frame bounds are inclusive.
    if (!guest_cycle_profile_get(seq, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
    ++*rows;
    *weight += s.weight;
    const uint32_t addr = gcp_column(s, key);
    // The low two address bits are discarded, and the product wraps at 32 bits before the
    // remainder is taken. For 0x80010004 the shifted value ends in 1 within its low 14 bits, so
    // the start slot is 0x9E3779B1 % 16384 = 14769. Addresses equal in bits 2 to 15 start at the
    // same slot and are separated by the probing below.
    uint32_t at = ((addr >> 2) * 0x9E3779B1u) % kGcpSlots;
    bool placed = false;
    for (uint32_t probe = 0; probe < kGcpProbes && !placed; ++probe, at = (at + 1) % kGcpSlots) {
      GcpSlot& slot = (*slots)[at];
      // Only a slot held by a different address moves the probe on. A matching slot accumulates,
      // and an unused one proves that the address has not been stored yet, because slots are never
      // freed.
      if (slot.used && slot.addr != addr) continue;
      slot.used = true;
      slot.addr = addr;
      slot.weight += s.weight;
      placed = true;
    }
    // Once an address has been dropped, its later samples are dropped too: the slots in its probe
    // range stay occupied by others.
    if (!placed) drops += s.weight;
  }
  return drops;
}

}  // namespace

// One request gives one of three answers, all starting with the same head fields. A non-empty path
// exports the frame range as CSV and takes precedence over key; a key without a path returns the
// heaviest addresses; with neither, only the head is sent. The frame range does not affect the
// head, which describes the whole retained profile.
void handle_gcp_ring(int id, const char* request) {
  const int lo = json_get_int(request, "frame_lo", 0);
  const int hi = json_get_int(request, "frame_hi", -1);
  const uint64_t frame_lo = lo < 0 ? 0 : uint64_t(lo);
  // A negative or absent frame_hi removes the upper bound, so the default request covers
  // everything retained.
  const uint64_t frame_hi = hi < 0 ? UINT64_MAX : uint64_t(hi);
  const int top = debug_clamp(json_get_int(request, "top", 32), 1, 256);
  char key[16] = "";
  if (!json_get_str(request, "key", key, sizeof key)) key[0] = 0;

  const uint64_t total = guest_cycle_profile_total(), oldest = guest_cycle_profile_oldest();
  GcpSample first{}, last{};
  // The first and last samples count only if both can be read. An empty profile would otherwise
  // ask for sample total - 1, so the size test has to come first; the head then reports zeros for
  // the frames and cycles.
  const bool any = total > oldest && guest_cycle_profile_get(oldest, &first) && guest_cycle_profile_get(total - 1, &last);
  char head[384];
  std::snprintf(head, sizeof head,
                "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                id, guest_cycle_profile_period(), (unsigned long long)total, guest_cycle_profile_capacity(),
                any ? first.frame : 0u, any ? last.frame : 0u, (unsigned long long)(any ? first.cycle : 0),
                (unsigned long long)(any ? last.cycle : 0));

  // This small buffer only answers whether a non-empty path was given. The path itself is read
  // again below by debug_client_path, into a buffer large enough to use.
  char probe[8];
  if (json_get_str(request, "path", probe, sizeof probe) && probe[0]) {
    char rel[512], err[256];
    if (debug_client_path(request, "path", rel, sizeof rel, err, sizeof err) != 0) return debug_reply_error(id, err);
    // The exporter writes a file itself: a private one, whose bytes then
    // reach the client's file whole.
    char tmp[1024], written[1024];
    debug_diag_file_path(".gcp_ring.part.csv", tmp, sizeof tmp);
    uint64_t rows = 0, weight = 0;
    const int wrote = guest_cycle_profile_write_csv(tmp, frame_lo, frame_hi, &rows, &weight);
    // The adoption runs only after a successful export, and either failure removes the temporary
    // file before the error reply.
    if (!wrote || debug_client_file_adopt(tmp, rel, written, sizeof written, err, sizeof err) != 0) {
      std::remove(tmp);
      return debug_reply_error(id, "cannot open path");
    }
    char esc[1100];
    json_escape_string(esc, sizeof esc, written);
    return (void)debug_server_send_fmt("{%s,\"rows\":%llu,\"weight\":%llu,\"path\":\"%s\"}", head,
                                       (unsigned long long)rows, (unsigned long long)weight, esc);
  }
  if (!key[0]) return (void)debug_server_send_fmt("{%s}", head);

  std::vector<GcpSlot> slots;
  try {
    // The value-initialised slots give gcp_aggregate the zero weights and clear flags it depends
    // on. The table lives on the heap, and a failed allocation becomes an error reply instead of
    // an exception leaving the handler.
    slots.assign(kGcpSlots, GcpSlot{});
  } catch (...) {
    return debug_reply_error(id, "oom");
  }
  uint64_t rows = 0, weight = 0;
  const uint64_t drops = gcp_aggregate(key[0], frame_lo, frame_hi, &slots, &rows, &weight);
  DebugReply r;
  // The reply is sized from the clamped top at 96 bytes an entry. The widest entry, with a
  // 20-digit weight, takes 66 characters, so there is room for a separator as well.
  if (!debug_reply_open(&r, size_t(top) * 96 + 1024 + sizeof head, size_t(top) * 96 + 512 + sizeof head))
    return debug_reply_error(id, "oom");
  char esc_key[40];
  json_escape_string(esc_key, sizeof esc_key, key);
  debug_reply_put(&r, "{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", head, esc_key,
                  (unsigned long long)rows, (unsigned long long)weight, (unsigned long long)drops);
  // Heaviest first, ties in slot order: the order of picking the heaviest
  // remaining slot again and again, in one partial sort.
  std::vector<uint32_t> used;
  used.reserve(kGcpSlots);
  for (uint32_t i = 0; i < kGcpSlots; ++i)
    if (slots[i].used) used.push_back(i);
  // Fewer addresses than requested may exist; partial_sort must not be given a middle position
  // beyond the end of the list.
  const size_t listed = std::min(used.size(), size_t(top));
  std::partial_sort(used.begin(), used.begin() + ptrdiff_t(listed), used.end(), [&](uint32_t a, uint32_t b) {
    return slots[a].weight != slots[b].weight ? slots[a].weight > slots[b].weight : a < b;
  });
  for (size_t n = 0; n < listed; ++n) {
    const GcpSlot& s = slots[used[n]];
    // The share is taken from the weight of all matching samples, dropped ones included, so the
    // listed shares need not add up to 1. A slot with 300 out of 1200 prints 0.2500, and a zero
    // total prints 0 instead of dividing by it.
    debug_reply_entry(&r, "{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", s.addr,
                      (unsigned long long)s.weight, weight ? double(s.weight) / double(weight) : 0.0);
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// The count limits matching entries, not entries examined: with a kind filter the walk may go back
// through the whole ring to find enough. A negative kind accepts every kind.
void handle_starv_ring(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 128), 1, 2048);
  const int kind = json_get_int(request, "kind", -1);
  const uint64_t total = starvation_ring_total();
  DebugReply r;
  if (!debug_reply_open(&r, size_t(count) * 96 + 320, size_t(count) * 96 + 160)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":", id, (unsigned long long)total);
  // The newest entries, oldest of them first.
  std::vector<StarvationEntry> got;
  // The counter stays one above the entry being read, so the unsigned value never passes below
  // zero. With a total of 10 it reads 9, 8, 7 and so on, and the first unreadable entry ends the
  // walk because everything further back is older still.
  for (uint64_t seq = total; seq > 0 && int(got.size()) < count; --seq) {
    StarvationEntry e;
    if (!starvation_ring_get(seq - 1, &e)) break;
    if (kind < 0 || int(e.kind) == kind) got.push_back(e);
  }
  // The number of entries precedes the array in the reply, which is why the matches are collected
  // first and written afterwards.
  debug_reply_put(&r, "%d,\"entries\":[", int(got.size()));
  // The list was gathered newest first, so it is written from its end to restore time order.
  for (size_t i = got.size(); i-- > 0;)
    debug_reply_entry(&r, "[%d,%u,%u,%u]", int(got[i].kind), got[i].a, got[i].b, got[i].c);
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_latency(int id, const char* request) {
  const int window = json_get_int(request, "window", 240);
  char summary[2048];
  // The summary is inserted unquoted as a JSON value, so a failed or empty report needs a valid
  // object in its place.
  if (latency_ring_summary_json(summary, sizeof summary, window) <= 0) std::snprintf(summary, sizeof summary, "{}");
  if (!json_get_int(request, "raw", 0))
    return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
  std::vector<char> frames(16384);
  // As with the summary, failure must leave a JSON value behind, here an empty list. The count is
  // read only when raw frames were requested.
  if (latency_ring_dump_json(frames.data(), int(frames.size()), json_get_int(request, "count", 120)) <= 0)
    std::snprintf(frames.data(), frames.size(), "[]");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames.data());
}

void handle_vk_perf(int id, const char*) {
  std::vector<char> text(49152);
  // The report goes into the reply as it stands, so a length of 0 is replaced by an empty list to
  // keep the reply parseable.
  if (vk_perf_json(text.data(), text.size()) <= 0) std::snprintf(text.data(), text.size(), "[]");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, text.data());
}

namespace {

uint64_t list_start(int from, uint64_t oldest) {
  // A start that is absent, negative or older than the retained range moves up to the oldest
  // entry. With oldest at 1000, a from of 1500 stays 1500, while 200 and -1 both become 1000. A
  // start beyond the total is kept and gives an empty list.
  return from >= 0 && uint64_t(from) >= oldest ? uint64_t(from) : oldest;
}

}  // namespace

void handle_host_span_ring(int id, const char* request) {
  // This is taken as the number of spans retained, and the oldest sequence number is derived from
  // it: a total of 70000 gives 4464. It has to agree with the ring's real capacity.
  constexpr uint64_t kSpans = 65536;
  const int n = debug_clamp(json_get_int(request, "n", 4096), 1, int(kSpans));
  const uint64_t total = host_span_total();
  const uint64_t oldest = total > kSpans ? total - kSpans : 0;
  const uint64_t start = list_start(json_get_int(request, "from", -1), oldest);
  DebugReply r;
  if (!debug_reply_open(&r, size_t(n) * 96 + 160, size_t(n) * 96 + 32)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)host_clock_us());
  // Unreadable spans are passed over without using up the client's n. Each event carries its own
  // sequence number, so gaps are visible and the next request can start from the last number plus
  // one.
  for (uint64_t seq = start; seq < total && r.emitted < uint64_t(n); ++seq) {
    HostSpanRecord s;
    if (!host_span_get(seq, &s)) continue;
    // When an entry cannot be added the loop stops, but the array and object are still closed
    // below, so a shortened reply remains valid JSON.
    if (!debug_reply_entry(&r, "[%llu,\"%s\",%llu,%u,%u,%u,%u]", (unsigned long long)seq,
                           host_span_kind_name(s.kind), (unsigned long long)s.start_us, s.dur_us, s.frame,
                           unsigned(s.on_emu), s.arg))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_frame_wall_ring(int id, const char* request) {
  constexpr uint64_t kStamps = 131072;
  const int n = debug_clamp(json_get_int(request, "n", 20000), 1, int(kStamps));
  const uint64_t total = host_frame_stamp_total();
  const uint64_t oldest = total > kStamps ? total - kStamps : 0;
  const uint64_t start = list_start(json_get_int(request, "from", -1), oldest);
  DebugReply r;
  if (!debug_reply_open(&r, (size_t(n) + 3) * 64 + 256, (size_t(n) + 3) * 64)) return debug_reply_error(id, "oom");
  // The stamps form one flat array, six numbers each, so record i starts at f[6 * i] and the third
  // at f[12]. The from field reports the start actually used, which can be later than the one
  // requested.
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,"
                  "\"stride\":6,\"f\":[",
                  id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)start,
                  (unsigned long long)host_clock_us());
  // The emitted counter advances once per six-number entry, so n limits stamps and not array
  // elements.
  for (uint64_t seq = start; seq < total && r.emitted < uint64_t(n); ++seq) {
    uint32_t frame, a, b, faults, kib;
    uint64_t t_us;
    if (!host_frame_stamp_get(seq, &frame, &t_us, &a, &b, &faults, &kib)) continue;
    if (!debug_reply_entry(&r, "%u,%llu,%u,%u,%u,%u", frame, (unsigned long long)t_us, a, b, faults, kib)) break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_host_profile(int id, const char* request) {
  // The sampler's collecting side is not part of this build: nothing is
  // ever selected, and the reply says it is unsupported.
  const int top = debug_clamp(json_get_int(request, "top", 60), 1, 400);
  (void)top;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":0,"
      "\"unbinned\":0,\"via_callers\":0,\"top\":[],\"modules\":[]}",
      id, host_sampler_supported(), (unsigned long long)host_sampler_seq(),
      (unsigned long long)(uintptr_t)host_sampler_image_base());
}

void handle_frame_fingerprint(int id, const char* request) {
  // Arming only sets the flag and returns; the same request never lists entries as well.
  if (json_get_int(request, "reset_on_load", 0)) {
    s_fp_reset_on_load = 1;
    return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
  }
  const int count = debug_clamp(json_get_int(request, "count", 1024), 1, int(DEBUG_FP_RING));
  const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
  const uint32_t available = uint32_t(s_fp_total < DEBUG_FP_RING ? s_fp_total : DEBUG_FP_RING);
  // Until the ring has filled, its oldest entry is in slot 0; after that it is at the head, the
  // next slot to be overwritten. If the ring held 8 entries, a total of 11 with the head at 3
  // would be read as 3 to 7, then 0 to 2.
  const uint32_t first = s_fp_total >= DEBUG_FP_RING ? s_fp_head : 0;
  DebugReply r;
  // An entry is at most 283 characters with every number at full width, so 320 bytes each leaves
  // room for separators.
  if (!debug_reply_open(&r, size_t(count) * 320 + 512, size_t(count) * 320 + 256)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                  (unsigned long long)s_fp_total, available);
  // The scan runs from the oldest entry, so when more match than count allows, the oldest are
  // returned. A client reaches newer ones by raising frame_lo.
  for (uint32_t i = 0; i < available && r.emitted < uint64_t(count); ++i) {
    const DebugFpEntry& e = s_fp_ring[(first + i) % DEBUG_FP_RING];
    // Negative bounds mean no bound and are tested before the casts, since -1 as unsigned would be
    // the largest frame number. This line handles a given frame_lo with or without frame_hi; the
    // next handles frame_hi alone.
    if (lo >= 0 && (e.frame < uint32_t(lo) || (hi >= 0 && e.frame > uint32_t(hi)))) continue;
    if (lo < 0 && hi >= 0 && e.frame > uint32_t(hi)) continue;
    const DebugFingerprint& f = e.fp;
    debug_reply_entry(&r,
                      "{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                      "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                      e.frame, (unsigned long long)f.wr, (unsigned long long)f.pc, (unsigned long long)f.wc,
                      (unsigned long long)f.ws, (unsigned long long)f.mmio, (unsigned long long)f.mc,
                      (unsigned long long)f.sp, (unsigned long long)f.sc, (unsigned long long)f.qc,
                      (unsigned long long)e.cycles);
  }
  // One line: the reply does not add the empty line a line-reading client
  // would take for the next answer.
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// Every accepted op ends in the same status reply, so mark and release show their result at once.
// An unknown op is rejected before any state changes.
void handle_capture_mark(int id, const char* request) {
  char op[16] = "status";
  if (!json_get_str(request, "op", op, sizeof op)) std::snprintf(op, sizeof op, "status");
  if (std::strcmp(op, "mark") == 0) {
    debug_server_capture_mark();  // already frozen: nothing
  } else if (std::strcmp(op, "release") == 0) {
    // Release lifts the capture flag and each ring's own freeze together; a ring omitted here
    // would stay frozen while the reply reports frozen as 0. The mark's frame and count are left
    // alone, so they can still be read afterwards.
    s_capture_frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
  } else if (std::strcmp(op, "status") != 0) {
    return debug_reply_error(id, "op must be status|mark|release");
  }
  uint32_t gp0_first = 0, gp0_last = 0;
  gpu_gp0_ring_frame_span(&gp0_first, &gp0_last);
  // The sync with the render thread must come before the display ring is walked; placed after the
  // loop it would no longer cover these reads.
  gl_renderer_render_thread_sync("display_ring");
  uint32_t lo = 0, hi = 0;
  bool any = false;
  for (const DebugDisplaySlot& s : s_disp_ring) {
    if (!s.valid) continue;
    // The slots are not assumed to be in frame order, so both ends are searched for: frames 120,
    // 118 and 121 give [118,121]. The any flag seeds the range, because frame 0 is a valid value;
    // with no valid slot the reply shows [0,0].
    if (!any || s.frame < lo) lo = s.frame;
    if (!any || s.frame > hi) hi = s.frame;
    any = true;
  }
  char esc[1100];
  json_escape_string(esc, sizeof esc, s_capture_wide_path);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%d,"
      "\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
      id, s_capture_frozen, (unsigned long long)s_capture_mark_frame, (unsigned long long)s_capture_mark_count, esc,
      s_capture_wide_ok, lo, hi, gp0_first, gp0_last, (unsigned long long)s_frame_count);
}
