// Parity, device and event rings: steering and reading the parity trace
// (guest control transfers with the values of six watched words), the
// device trace (every raised interrupt line) and the IRQ and DMA event ring.
// The dumps copy the newest records first and build their reply in one
// 12 MiB buffer; output that would not fit ends the list early, and
// "emitted" tells how many entries were written. The event ring's file is
// written through the confined writer (inside the diagnostics folder's
// diag_out, as a temporary file renamed into place). Emulation thread.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/device_trace.h"
#include "diag/event_ring.h"
#include "diag/parity_trace.h"

namespace {

// Answers debug commands by parsing a few JSON keys, acting on one of three rings and sending a
// reply. The control handlers reset or arm a trace and then report its state. The two trace dumps
// share a path: clamp the count, allocate a record array and a reply buffer, copy records out,
// then format them one by one until the records or the space run out. The event ring handlers pass
// on JSON text that the ring itself produces, either as a reply line or into a file. The handlers
// keep nothing between commands.
constexpr int kParityDefault = int(PARITY_RING_SIZE);
constexpr int kDevDefault = 65536, kDevMax = int(DEVICE_TRACE_SIZE);
constexpr size_t kDumpText = 12u << 20;
// The budgets lie 2,048 and 256 bytes below the 12,582,912 bytes of kDumpText, so the closing
// "emitted" part still has room after the last entry.
constexpr size_t kParityBudget = 12580864, kDevBudget = 12582656;
constexpr int kTailDefault = 64, kTailMax = 4000;

// Consecutive dispatch records that only repeat each other: same return
// point, state and watched values.
bool same_transition(const ParityRecord& a, const ParityRecord& b) {
  // Only dispatch records fold; a record of another kind ends a run even when its values match.
  // pc, ra, sp and target are not compared, so they may differ inside a run.
  if (a.kind != PARITY_DISPATCH || b.kind != PARITY_DISPATCH) return false;
  if (a.epc != b.epc || a.state != b.state) return false;
  return std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

// Writes one record as a JSON object; false tells the caller to stop the list. reps is the number
// of records the entry stands for. The arguments must stay in step with the format string, and the
// 64-bit fields need their casts to match %llu.
bool parity_entry(DebugReply* r, const ParityRecord& e, uint32_t reps) {
  return debug_reply_entry(
      r,
      "{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\",\"pc\":\"0x%08X\","
      "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\",\"target\":\"0x%08X\","
      "\"w\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
      "\"wwpc\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
      "\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],"
      "\"wwt\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
      (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle, reps, parity_kind_str(e.kind), e.cur_tcb, e.pc,
      e.ra, e.sp, e.epc, e.state, e.target, e.w[0], e.w[1], e.w[2], e.w[3], e.w[4], e.w[5], e.wwpc[0], e.wwpc[1],
      e.wwpc[2], e.wwpc[3], e.wwpc[4], e.wwpc[5], (unsigned long long)e.wwcy[0], (unsigned long long)e.wwcy[1],
      (unsigned long long)e.wwcy[2], (unsigned long long)e.wwcy[3], (unsigned long long)e.wwcy[4],
      (unsigned long long)e.wwcy[5], e.wwf[0], e.wwf[1], e.wwf[2], e.wwf[3], e.wwf[4], e.wwf[5], e.wwt[0], e.wwt[1],
      e.wwt[2], e.wwt[3], e.wwt[4], e.wwt[5]);
}

template <class T>
std::unique_ptr<T[]> records(size_t n) {
  // Gives null instead of throwing when memory is short, which the callers test. The elements are
  // not cleared, so only the first n that the ring reports as copied may be read.
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace

// The reset comes before the arming, so one request can do both. Without "arm" the value is -1 and
// the armed state is left alone, as it is for anything but 0 and 1.
void handle_parity_ctl(int id, const char* request) {
  const int reset = json_get_int(request, "reset", 0);
  const int arm = json_get_int(request, "arm", -1);
  if (reset) parity_trace_reset();
  if (arm == 0 || arm == 1) parity_trace_arm(arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                        parity_trace_is_armed() ? 1 : 0, parity_trace_is_frozen() ? 1 : 0,
                        (unsigned long long)parity_trace_total());
}

// Follows the same order and the same rules for "arm" as handle_parity_ctl, but has no frozen
// state to report.
void handle_devtrace_ctl(int id, const char* request) {
  const int reset = json_get_int(request, "reset", 0);
  const int arm = json_get_int(request, "arm", -1);
  if (reset) device_trace_reset();
  if (arm == 0 || arm == 1) device_trace_arm(arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, device_trace_is_armed() ? 1 : 0,
                        (unsigned long long)device_trace_total());
}

void handle_event_ring_clear(int id, const char*) {
  event_ring_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void handle_parity_dump(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", kParityDefault), 1, int(PARITY_RING_SIZE));
  const int transitions = json_get_int(request, "transitions", 0);
  // Both allocations are made before any output, so running out of memory gives a plain error
  // reply and not a broken list.
  auto recs = records<ParityRecord>(size_t(count));
  DebugReply r;
  if (!recs || !debug_reply_open(&r, kDumpText, kParityBudget)) return debug_reply_error(id, "oom");
  const uint32_t n = parity_trace_get(recs.get(), uint32_t(count));
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
                  (unsigned long long)parity_trace_total(), parity_trace_is_armed() ? 1 : 0,
                  parity_trace_is_frozen() ? 1 : 0, n);
  // With "transitions" set, a run of repeats becomes one entry that shows its last record. If
  // records 0 to 2 match and 3 differs, last stops at 2, reps is 3 and i moves on to 3. Without
  // it, last equals i and reps is 1.
  for (uint32_t i = 0; i < n;) {
    uint32_t last = i;
    if (transitions)
      while (last + 1 < n && same_transition(recs[last], recs[last + 1])) ++last;
    if (!parity_entry(&r, recs[last], last - i + 1)) break;
    i = last + 1;
  }
  debug_reply_put(&r, "],\"emitted\":%u}\n", r.emitted);
  debug_reply_send(&r);
}

void handle_devtrace_dump(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", kDevDefault), 1, kDevMax);
  uint64_t lo = 0, hi = ~0ull;
  // A missing or unreadable bound falls back to the open range, whatever the parser left in the
  // variable.
  if (debug_key_cnum(request, "cyc_lo", &lo) != DEBUG_KEY_OK) lo = 0;
  if (debug_key_cnum(request, "cyc_hi", &hi) != DEBUG_KEY_OK) hi = ~0ull;
  const int src = json_get_int(request, "src", -1);
  auto recs = records<DeviceRecord>(size_t(count));
  DebugReply r;
  if (!recs || !debug_reply_open(&r, kDumpText, kDevBudget)) return debug_reply_error(id, "oom");
  const uint32_t n = device_trace_get(recs.get(), uint32_t(count));
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
                  (unsigned long long)device_trace_total(), device_trace_is_armed() ? 1 : 0, n);
  for (uint32_t i = 0; i < n; ++i) {
    const DeviceRecord& e = recs[i];
    // The range includes cyc_lo and excludes cyc_hi. Filtering happens after the copy, so "count"
    // is the number of records looked at, "emitted" the number that matched and fitted, and a
    // larger count is needed to search further back.
    if (e.cycle < lo || e.cycle >= hi || (src >= 0 && e.source != uint32_t(src))) continue;
    if (!debug_reply_entry(&r, "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                           (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.source,
                           device_source_str(e.source), e.detail))
      break;
  }
  debug_reply_put(&r, "],\"emitted\":%u}\n", r.emitted);
  debug_reply_send(&r);
}

void handle_event_ring_tail(int id, const char* request) {
  const int n = debug_clamp(json_get_int(request, "n", kTailDefault), 1, kTailMax);
  // Allows 256 bytes per entry plus two entries' worth for the wrapper: n = 64 gives 66 * 256 =
  // 16,896 bytes.
  const size_t cap = (size_t(n) + 2) * 256;
  char* buf = static_cast<char*>(std::malloc(cap));
  if (!buf) return debug_reply_error(id, "alloc failed");
  int len = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"ring\":", id);
  // The ring's limit is two bytes short of the space left, which keeps room for the closing brace
  // and the terminator.
  len += event_ring_dump_json(buf + len, int(cap - size_t(len) - 2), n);
  buf[len++] = '}';
  buf[len] = 0;
  debug_server_send_line(buf);
  std::free(buf);
}

void handle_event_ring_dump(int id, const char* request) {
  char rel[256] = "event_ring.json", err[256] = "";
  size_t full = 0;
  // A path in the request must pass the client path check; without one the default name is used.
  if (json_get_str_n(request, "path", rel, sizeof rel, &full) &&
      debug_client_path(request, "path", rel, sizeof rel, err, sizeof err) != 0)
    return debug_reply_error(id, err);
  char* text = static_cast<char*>(std::malloc(EVENT_RING_TEXT_MAX));
  if (!text) return debug_reply_error(id, "oom");
  size_t len = 0;
  const int entries = event_ring_dump_array(text, EVENT_RING_TEXT_MAX, &len);
  char written[4096] = "";
  // A negative entry count skips the write, so a ring text that is too long does not touch the
  // file.
  const bool ok =
      entries >= 0 && debug_client_file_write(rel, text, len, written, sizeof written, err, sizeof err) == 0;
  std::free(text);
  if (!ok) return debug_reply_errorf(id, "event_ring file open failed (%s)", entries < 0 ? "ring text too long" : err);
  char echo[2 * sizeof written];
  json_escape_string(echo, sizeof echo, written);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, echo, entries);
}
