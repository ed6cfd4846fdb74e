// Function-entry statistics, filters and dispatch: the function-entry and
// exit rings the dispatcher's recorder fills (debug_fn_recorder.cpp), the
// address filter that switches that recorder on, the dispatch counters and
// the segment-miss ring. Dumps are built in one heap buffer sized from
// their count before the walk; windows outside what a ring holds are
// clamped to it. Emulation thread.
#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/psx_segment_miss.h"

namespace {

constexpr int kTailDefault = 64, kTailMax = 256;
constexpr int kDumpDefault = 256, kDumpMax = 2048;
constexpr uint64_t kDumpDefaultSpan = 1048576;
// Bytes allowed for one entry of each dump. fn_dump multiplies them by the count, so a field added
// to an entry format may need a larger figure here.
constexpr size_t kEntryText = 640, kExitText = 512;
constexpr size_t kSegmentReply = 524288;
constexpr uint32_t kSegmentSummaryRows = 200, kSegmentTailMax = 4096;

// Holds what the request asked for, not yet fitted to what the ring holds; debug_ring_window does
// that later. The address range takes in addr_lo and leaves out addr_hi.
struct FnDumpKeys {
  uint64_t seq_lo, seq_hi;
  uint32_t addr_lo, addr_hi;
  int count;
};

// The keys of fn_entry_dump and fn_exit_dump against the ring's total.
FnDumpKeys fn_dump_parse(const char* request, uint64_t total) {
  FnDumpKeys k;
  // Without seq_lo the dump looks back 1,048,576 records: a total of 3,000,000 starts at
  // 1,951,424. A smaller total starts at 0, which also keeps the unsigned subtraction from
  // wrapping.
  k.seq_lo = total >= kDumpDefaultSpan ? total - kDumpDefaultSpan : 0;
  k.seq_hi = total;
  k.addr_lo = 0;
  k.addr_hi = 0xFFFFFFFFu;
  uint64_t v = 0;
  // A key that is missing or cannot be read leaves its default in place without an error, unlike
  // handle_fn_filter, which refuses a malformed bound.
  if (debug_key_cnum(request, "seq_lo", &v) == DEBUG_KEY_OK) k.seq_lo = v;
  if (debug_key_cnum(request, "seq_hi", &v) == DEBUG_KEY_OK) k.seq_hi = v;
  uint32_t a = 0;
  if (debug_key_hex32(request, "addr_lo", &a) == DEBUG_KEY_OK) k.addr_lo = a;
  if (debug_key_hex32(request, "addr_hi", &a) == DEBUG_KEY_OK) k.addr_hi = a;
  k.count = debug_clamp(json_get_int(request, "count", kDumpDefault), 1, kDumpMax);
  return k;
}

// Copies the slot first and then checks the sequence number inside the copy, so the test and the
// data the caller uses are the same record. It fails when the slot holds another sequence number,
// for example after the ring has come round; out has been overwritten even then.
bool entry_held(uint64_t seq, FnEntryRecord* out) {
  *out = debug_rings().fn_entry[seq % FN_ENTRY_RING];
  return out->seq == seq;
}

// Works as entry_held does, on the exit ring, which has its own size and its own numbering.
bool exit_held(uint64_t seq, FnExitRecord* out) {
  *out = debug_rings().fn_exit[seq % FN_EXIT_RING];
  return out->seq == seq;
}

// fn_entry_dump and fn_exit_dump: the window, the address range, the walk.
template <class Rec, class Fetch, class Emit>
void fn_dump(int id, const char* request, uint64_t total, uint64_t capacity, size_t per_entry, Fetch fetch, Emit emit) {
  // The check comes first because fetch reads the ring storage.
  if (!debug_server_storage_ready()) return debug_reply_error(id, "not initialized");
  const FnDumpKeys k = fn_dump_parse(request, total);
  DebugReply r;
  // The default 256 entries of fn_entry_dump give 256 * 640 + 256 = 164,096 bytes. The second
  // limit is one entry lower, which leaves room for an entry and the closing text.
  const size_t cap = size_t(k.count) * per_entry + 256;
  if (!debug_reply_open(&r, cap, cap - per_entry)) return debug_reply_error(id, "oom");
  const DebugRingWindow w = debug_ring_window(total, capacity, k.seq_lo, k.seq_hi);
  // The header gives the window after clamping, so a client can tell when part of the range it
  // asked for was no longer held.
  debug_reply_put(
      &r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
      (unsigned long long)total, (unsigned long long)w.oldest, (unsigned long long)w.lo, (unsigned long long)w.hi);
  debug_ring_walk<Rec>(w, false, uint64_t(k.count), &r, fetch, [&](uint64_t, const Rec& e) {
    // The address test runs before emit, so a record outside the range writes nothing into the
    // reply. Since addr_hi is left out, 0x80010000 to 0x80010004 picks just the function entered
    // at 0x80010000.
    return e.func >= k.addr_lo && e.func < k.addr_hi && emit(&r, e);
  });
  // Written after the list because the number is known only once the walk is done. It may be below
  // count when the filter rejects records or the window is small.
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

}  // namespace

void handle_fn_stats(int id, const char*) {
  const DebugRings& r = debug_rings();
  // The totals keep counting past the capacities, so a ring holds no more than the smaller of its
  // total and its capacity. A client can work out from the two how much has been overwritten.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
      "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%u,\"exit_capacity\":%u,\"filter_lo\":"
      "\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
      "\"direct_filtered\":%llu}",
      id, (unsigned long long)r.fn_entry_seq, (unsigned long long)r.fn_exit_seq, r.fn_stack_top,
      (unsigned long long)r.fn_unmatched_returns, (unsigned long long)r.fn_stack_overflows,
      (unsigned long long)r.fn_tail_calls, unsigned(FN_ENTRY_RING), unsigned(FN_EXIT_RING), s_fn_trace_filter_lo,
      s_fn_trace_filter_hi, s_fn_trace_active, (unsigned long long)r.fn_direct_seen,
      (unsigned long long)r.fn_direct_no_cpu, (unsigned long long)r.fn_direct_filtered);
}

void handle_fn_clear(int id, const char*) {
  debug_server_fn_trace_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_fn_disable(int id, const char*) {
  // Only the switch is cleared. The filter bounds and the recorded entries stay, so the dumps can
  // still be read afterwards.
  s_fn_trace_active = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

void handle_fn_filter(int id, const char* request) {
  // Both start from the bounds in force, and only a malformed key is refused, so a request need
  // not give both.
  uint32_t lo = s_fn_trace_filter_lo, hi = s_fn_trace_filter_hi;
  const int got_lo = debug_key_hex32(request, "lo", &lo), got_hi = debug_key_hex32(request, "hi", &hi);
  // Both keys are parsed before any shared value is written, so a bad one leaves the old filter
  // and the switch as they were. If both are bad, lo is the one reported.
  if (got_lo == DEBUG_KEY_BAD || got_hi == DEBUG_KEY_BAD)
    return debug_reply_error(id, got_lo == DEBUG_KEY_BAD ? "lo is not an address" : "hi is not an address");
  s_fn_trace_filter_lo = lo;
  s_fn_trace_filter_hi = hi;
  // Setting a filter also turns recording on; there is no separate command for that here.
  s_fn_trace_active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id, lo, hi);
}

void handle_dispatch_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%u,\"segment_miss_total\":%llu,"
      "\"segment_miss_unique\":%u}",
      id, (unsigned long long)g_dispatch_static_hits, (unsigned long long)crash_trace_unknown_seq_get(),
      crash_trace_unknown_unique_count(), (unsigned long long)psx_segment_miss_total(), psx_segment_miss_unique());
}

void handle_dispatch_tail(int id, const char*) {
  // No dispatch-address ring is kept.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[]}", id);
}

void handle_dispatch_check(int id, const char* request) {
  uint64_t v = 0;
  // A missing or malformed address becomes 0, which the search can never find, so the client gets
  // "found":false and not an error.
  if (debug_key_cnum(request, "addr", &v) != DEBUG_KEY_OK) v = 0;
  const uint32_t addr = uint32_t(v);
  const uint32_t* table = debug_rings().dispatch_unique;
  // 0 marks an empty slot, so address 0 is never found.
  bool found = false;
  // Open addressing with linear probing, starting at the word address modulo the table size. The
  // search ends at the first empty slot, or after one full round when the table has none. It must
  // use the same starting slot and step as the code that fills the table, or stored addresses
  // would be missed.
  for (uint32_t i = 0, slot = (addr >> 2) % DISPATCH_UNIQUE_SLOTS; i < DISPATCH_UNIQUE_SLOTS && table[slot];
       ++i, slot = (slot + 1) % DISPATCH_UNIQUE_SLOTS)
    if ((found = table[slot] == addr)) break;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}", id, addr,
                        found ? "true" : "false");
}

void handle_fn_entry_tail(int id, const char* request) {
  if (!debug_server_storage_ready()) return debug_reply_error(id, "not initialized");
  const int count = debug_clamp(json_get_int(request, "count", kTailDefault), 1, kTailMax);
  const uint64_t total = debug_rings().fn_entry_seq;
  DebugReply r;
  // The lower clamp of 1 matters here: a count of 0 would make the unsigned second limit wrap to a
  // huge value. A count of 1 gives 768 and 256 bytes, the default 64 gives 33,024 and 32,512.
  if (!debug_reply_open(&r, size_t(count) * 512 + 256, size_t(count) * 512 - 256)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  // Unlike fn_entry_dump, the tail takes no address range; it covers the last count records, and
  // entry_held drops those whose slot holds another number.
  debug_ring_walk<FnEntryRecord>(
      debug_ring_tail(total, FN_ENTRY_RING, uint64_t(count)), false, uint64_t(count), &r, entry_held,
      [&](uint64_t seq, const FnEntryRecord& e) {
        return debug_reply_entry(&r,
                                 "{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":"
                                 "\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\","
                                 "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"frame\":%u}",
                                 (unsigned long long)seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0, e.s1, e.s2,
                                 e.s3, e.frame);
      });
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

void handle_fn_entry_dump(int id, const char* request) {
  // Sends the tail's fields plus depth and exit_seq. The lambda captures nothing and takes the
  // reply as an argument, because fn_dump owns it.
  fn_dump<FnEntryRecord>(
      id, request, debug_rings().fn_entry_seq, FN_ENTRY_RING, kEntryText, entry_held,
      [](DebugReply* r, const FnEntryRecord& e) {
        return debug_reply_entry(
            r,
            "{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
            "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}",
            (unsigned long long)e.seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0, e.s1, e.s2, e.s3, e.depth,
            e.frame, (unsigned long long)e.exit_seq);
      });
}

void handle_fn_exit_dump(int id, const char* request) {
  // entry_seq here and exit_seq in fn_entry_dump let a client pair the two lists. Each ring
  // overwrites on its own, so the partner of a held record may already be gone.
  fn_dump<FnExitRecord>(
      id, request, debug_rings().fn_exit_seq, FN_EXIT_RING, kExitText, exit_held,
      [](DebugReply* r, const FnExitRecord& e) {
        return debug_reply_entry(
            r,
            "{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
            "\"depth\":%u,\"frame\":%u}",
            (unsigned long long)e.seq, (unsigned long long)e.entry_seq, e.func, e.v0, e.v1, e.depth, e.frame);
      });
}

void handle_segment_misses(int id, const char* request) {
  // Without a tail, or with one below 1, the reply is the summary by pc; a tail of 1 or more lists
  // single misses.
  const int tail = json_get_int(request, "tail", 0);
  const uint64_t total = psx_segment_miss_total();
  DebugReply r;
  // The buffer is fixed at 524,288 bytes. The second limit leaves 112 bytes free for the summary
  // and 160 for the tail, whose entries are longer.
  if (!debug_reply_open(&r, kSegmentReply, tail < 1 ? 524176 : 524128)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, (unsigned long long)total,
                  psx_segment_miss_unique());
  if (tail < 1) {
    // Four parallel arrays in which index i is one row. The limit passed to the summary call is
    // the same constant that sizes them, so the two must stay tied.
    uint32_t pcs[kSegmentSummaryRows], homes[kSegmentSummaryRows], kinds[kSegmentSummaryRows];
    uint64_t counts[kSegmentSummaryRows];
    const uint32_t rows = psx_segment_miss_summary(pcs, homes, counts, kinds, kSegmentSummaryRows);
    debug_reply_put(&r, "\"summary\":[");
    // Stops at the first row the reply does not take. The list is then short, but the shared
    // closing text below still completes the JSON.
    for (uint32_t i = 0; i < rows; ++i)
      if (!debug_reply_entry(&r, "{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", pcs[i],
                             homes[i], (unsigned long long)counts[i], psx_segment_miss_kind_name(int(kinds[i]))))
        break;
  } else {
    // A tail of 5,000 is cut to 4,096. That many entries would have about 128 bytes each in the
    // fixed buffer, so long ones can fill it before the count is reached.
    debug_reply_tail<SegmentMissEntry>(
        &r, total, SEGMISS_RING_SIZE, uint64_t(tail < int(kSegmentTailMax) ? tail : kSegmentTailMax),
        psx_segment_miss_get, [&](uint64_t seq, const SegmentMissEntry& e) {
          return debug_reply_entry(&r,
                                   "{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":"
                                   "\"0x%08X\",\"frame\":%u,\"kind\":\"%s\"}",
                                   (unsigned long long)seq, e.pc, e.home, e.ra, e.sp, e.frame,
                                   psx_segment_miss_kind_name(int(e.kind)));
        });
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}
