// Saved-register and probe traces, profiles and lockstep: the two traces
// (filled by tests and by tools that record them; nothing in this program
// does, since their fields are the game's yield functions and task
// object), the host stack-depth profile and the ce profile, and the
// lockstep comparisons of compiled code against the interpreter.
// Emulation thread.
#include <cstdio>
#include <cstring>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_host.h"
#include "diag/profilers.h"
#include "runtime/core/precise_slice.h"

namespace {

// Answers debug commands by turning trace rings and profile text into JSON replies tagged with the
// request's id. The saved-register handlers share one numbering: the entry with sequence number q
// sits at q modulo the ring size, total is the number after the newest entry, and the oldest one
// still held is total minus the smaller of total and the ring size. Dump and find gather their
// replies in a DebugReply that can refuse further entries, while the probe trace is sent piece by
// piece. The clears set a sequence back to zero, and later requests count from there.
char s_ce_buf[49152];
// Being static, the two buffers keep 72 KiB (49152 + 24576 bytes) off the stack, but each holds
// one reply at a time, so its handler must not be entered again before the text is sent.
char s_stack_buf[24576];

// The %llu format needs exactly unsigned long long, and uint64_t is a different type on some
// platforms, so variadic arguments pass through this cast.
unsigned long long ull(uint64_t v) { return (unsigned long long)v; }

bool cnum32(const char* request, const char* key, uint32_t* out) {
  uint64_t v = 0;
  // A missing or unreadable key leaves *out untouched, so the default that the caller stored
  // beforehand stays in force.
  if (debug_key_cnum(request, key, &v) != DEBUG_KEY_OK) return false;
  *out = uint32_t(v);
  return true;
}

// The yield functions whose saved registers the find command looks for.
bool is_yield(uint32_t func) { return func == 0x800171D4u || func == 0x800223E0u || func == 0x8005B40Cu; }

// Shared body of the two lockstep commands: it applies whatever settings the request carries, then
// reports. The state therefore already includes the change, and a request with no settings is a
// plain query. The size given must not exceed the 8192 bytes of buf.
void lockstep_reply(int id, const char* request, const char* key, void (*record_only)(int),
                    void (*window)(uint32_t, uint32_t), int (*report)(char*, int), int size) {
  const int lo = json_get_int(request, "lo", -1), hi = json_get_int(request, "hi", -1),
            rec = json_get_int(request, "record_only", -1);
  if (rec >= 0) record_only(rec);
  // A window needs both ends. With only lo or only hi present the other stays -1 and the current
  // window is kept.
  if (lo >= 0 && hi >= 0) window(uint32_t(lo), uint32_t(hi));
  char buf[8192];
  // Emptied first, so that a report that writes nothing is seen as empty below and the reply
  // carries {} instead of stray bytes.
  buf[0] = 0;
  const int n = report(buf, size);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, n > 0 && buf[0] ? buf : "{}");
}

}  // namespace

void handle_lockstep(int id, const char* request) {
  lockstep_reply(id, request, "lockstep", ls_set_record_only, ls_set_window, ls_get_diverge_json, 4096);
}

void handle_lockstep_func(int id, const char* request) {
  lockstep_reply(id, request, "lockstep_func", ls_func_set_record_only, ls_func_set_window, ls_get_func_json, 8192);
}

void handle_stack_profile(int id, const char*) {
  s_stack_buf[0] = 0;
  // An empty or failed profile is replaced by {} so that the reply remains valid JSON.
  const int n = stack_profile_json(s_stack_buf, int(sizeof s_stack_buf));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, n > 0 && s_stack_buf[0] ? s_stack_buf : "{}");
}

void handle_ce_profile(int id, const char*) {
  ce_profile_json(s_ce_buf, int(sizeof s_ce_buf));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, s_ce_buf);
}

// Kept for the clients that send it: it answers nothing.
void handle_synth_recurse(int, const char*) {}

void handle_sreg_trace_clear(int id, const char*) {
  DebugRings& g = debug_rings();
  // The sequence goes back to zero before the storage is released, so total and available both
  // read 0 from here on and the readers find no entries to walk.
  g.sreg_trace_seq = 0;
  diag_host_release(g.sreg_trace, sizeof g.sreg_trace);
  // This table lies outside the ring, so releasing the ring does not clear it and it needs its own
  // reset.
  std::memset(g.sreg_last, 0, sizeof g.sreg_last);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_sreg_trace_stats(int id, const char*) {
  // One copy of the counter serves both figures, so total and available agree. With a ring of R
  // slots, a total of R + 5 reports R available, the first five entries having been overwritten.
  const uint64_t t = debug_rings().sreg_trace_seq;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%d}", id, ull(t),
                        ull(t < SREG_TRACE_RING ? t : SREG_TRACE_RING), int(SREG_TRACE_RING));
}

void handle_probe_clear(int id, const char*) {
  DebugRings& g = debug_rings();
  g.probe_trace_seq = 0;
  diag_host_release(g.probe_trace, sizeof g.probe_trace);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_probe_trace(int id, const char* request) {
  const DebugRings& g = debug_rings();
  // A count of 0 is allowed and gives an empty list along with the totals, which makes it a cheap
  // way to poll.
  const int count = debug_clamp(json_get_int(request, "count", 200), 0, int(PROBE_TRACE_RING));
  const uint64_t total = g.probe_trace_seq, avail = total < PROBE_TRACE_RING ? total : PROBE_TRACE_RING;
  const uint64_t n = uint64_t(count) < avail ? uint64_t(count) : avail;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(avail));
  for (uint64_t i = 0; i < n; ++i) {
    // Walks the newest n entries, oldest of them first. With total 10 and n 3, i runs over
    // sequence numbers 7, 8 and 9; n never exceeds avail, so the subtraction cannot wrap.
    const ProbeTraceEntry& e = g.probe_trace[(total - n + i) % PROBE_TRACE_RING];
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
        "\"frame\":%u,\"in_exc\":%u}",
        i ? "," : "", ull(e.seq), e.pc, e.func, e.store_pc, e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3,
        e.sr, e.epc, e.istat, e.imask, e.frame, unsigned(e.in_exc));
  }
  debug_server_send_fmt("]}");
}

void handle_sreg_trace_dump(int id, const char* request) {
  const DebugRings& g = debug_rings();
  // At least one entry is asked for, since the reply sizes below are computed from count: at 1 the
  // entry limit is 1024 - 768 = 256 bytes, and at 0 the subtraction would wrap.
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, 4096);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const uint64_t total = g.sreg_trace_seq, avail = total < SREG_TRACE_RING ? total : SREG_TRACE_RING;
  const uint64_t oldest = total - avail;
  uint64_t seq_lo = 0;
  const bool has_seq_lo = debug_key_cnum(request, "seq_lo", &seq_lo) == DEBUG_KEY_OK;
  uint32_t tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu, frame_lo = 0, frame_hi = 0xFFFFFFFFu;
  // Whether the key was present is remembered apart from its value, so that tcb 0 can be used as a
  // filter too.
  const bool by_tcb = debug_key_hex32(request, "tcb", &tcb) == DEBUG_KEY_OK;
  debug_key_hex32(request, "func_lo", &func_lo);
  debug_key_hex32(request, "func_hi", &func_hi);
  cnum32(request, "frame_lo", &frame_lo);
  cnum32(request, "frame_hi", &frame_hi);
  // True once some filter differs from its default. The function range excludes func_hi, while the
  // frame range includes frame_hi.
  const bool filtered = by_tcb || func_lo || frame_lo || func_hi != 0xFFFFFFFFu || frame_hi != 0xFFFFFFFFu;
  // Picks the first sequence number to look at. An explicit seq_lo is clamped to what the ring
  // still holds, and one past the end gives an empty list. A filtered request starts at the oldest
  // entry, because matches may lie anywhere. Otherwise the last count entries are taken: total
  // 1000, count 256 and oldest 0 give start 744.
  uint64_t start;
  if (has_seq_lo)
    start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
  else if (filtered)
    start = oldest;
  else
    start = uint64_t(count) < total && total - uint64_t(count) > oldest ? total - uint64_t(count) : oldest;
  DebugReply r;
  // The entry limit lies 1024 bytes below the capacity, which leaves room for the closing text
  // after the last entry. For count 256 that is 262400 bytes of capacity and a limit of 261376.
  if (!debug_reply_open(&r, size_t(count) * 1024 + 256, size_t(count) * 1024 - 768)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
                  ull(total), ull(avail), ull(oldest));
  const uint64_t n = start < total ? total - start : 0;
  // Two bounds apply: n caps the slots examined and emitted caps the entries written, so skipped
  // slots do not use up count.
  for (uint64_t i = 0; i < n && r.emitted < uint32_t(count); ++i) {
    // Newest-first runs down from total - 1 and ends at start, so both directions cover the same
    // entries; only the order, and which ones survive the count, differ.
    const uint64_t q = newest ? total - 1 - i : start + i;
    const SregTraceEntry& e = g.sreg_trace[q % SREG_TRACE_RING];
    // A slot whose stored number is not the one sought does not hold that entry, so it is passed
    // over.
    if (e.seq != q) continue;
    if (filtered && ((by_tcb && e.tcb != tcb) || e.func < func_lo || e.func >= func_hi || e.frame < frame_lo ||
                     e.frame > frame_hi))
      continue;
    if (!debug_reply_entry(
            &r,
            "{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\","
            "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"s6\":\"0x%08X\","
            "\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\","
            "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"stk10\":\"0x%08X\","
            "\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\","
            "\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\","
            "\"task_submode\":\"0x%08X\",\"frame\":%u,\"reason\":%u}",
            ull(e.seq), e.tcb, e.func, e.ra, e.sp, e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.s6, e.s7, e.prev_s0, e.prev_s1,
            e.prev_s2, e.prev_s3, e.a0, e.a1, e.a2, e.a3, e.stk10, e.stk14, e.stk18, e.stk1c, e.stk20, e.stk28,
            e.stk40, e.task_ptr, e.task_state, e.task_mode, e.task_submode, e.frame, unsigned(e.reason)))
      break;
  }
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

void handle_sreg_trace_find(int id, const char* request) {
  const DebugRings& g = debug_rings();
  const uint64_t total = g.sreg_trace_seq, avail = total < SREG_TRACE_RING ? total : SREG_TRACE_RING;
  const uint64_t oldest = total - avail;
  // With nothing recorded the answer is short and lacks available and oldest_seq, so a client
  // should look at found first.
  if (!total) return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
  uint32_t tcb = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu;
  const bool by_tcb = debug_key_hex32(request, "tcb", &tcb) == DEBUG_KEY_OK;
  cnum32(request, "frame_lo", &frame_lo);
  cnum32(request, "frame_hi", &frame_hi);
  // By default a match must be in a yield function and have both s0 and s1 zero; a client sends 0
  // for either key to lift that condition.
  const bool yield_only = json_get_int(request, "yield_only", 1) != 0, zero = json_get_int(request, "zero", 1) != 0,
             newest = json_get_int(request, "newest", 0) != 0;
  const int window = debug_clamp(json_get_int(request, "window", 24), 0, 80);
  bool found = false;
  uint64_t m = 0;
  // Stops at the first match in the chosen direction, so newest decides whether the earliest or
  // the latest one is reported.
  for (uint64_t i = 0; i < avail && !found; ++i) {
    const uint64_t q = newest ? total - 1 - i : oldest + i;
    const SregTraceEntry& e = g.sreg_trace[q % SREG_TRACE_RING];
    if (e.seq != q || (by_tcb && e.tcb != tcb) || e.frame < frame_lo || e.frame > frame_hi) continue;
    if ((yield_only && !is_yield(e.func)) || (zero && (e.s0 || e.s1))) continue;
    found = true;
    m = q;
  }
  if (!found)
    return (void)debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":false,\"entries\":[]}", id,
        ull(total), ull(avail), ull(oldest));
  // The window counts entries on each side of the match, plus the match itself: 24 gives 49 and
  // the maximum of 80 gives 161.
  const size_t span = size_t(2 * window + 1);
  DebugReply r;
  if (!debug_reply_open(&r, span * 640 + 512, span * 640 - 128)) return debug_reply_error(id, "oom");
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":true,"
                  "\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[",
                  id, ull(total), ull(avail), ull(oldest), ull(m), g.sreg_trace[m % SREG_TRACE_RING].frame);
  // Both ends are clamped to what the ring holds, and m is compared with window first so that the
  // unsigned subtraction cannot wrap. With match 100, window 24, oldest 0 and total 110, the range
  // is 76 to 109.
  const uint64_t lo = m > uint64_t(window) && m - uint64_t(window) > oldest ? m - uint64_t(window) : oldest;
  const uint64_t hi = m + uint64_t(window) < total - 1 ? m + uint64_t(window) : total - 1;
  for (uint64_t q = lo; q <= hi; ++q) {
    const SregTraceEntry& e = g.sreg_trace[q % SREG_TRACE_RING];
    // Only the tcb filter carries over to the surroundings. The frame, yield and zero conditions
    // chose the match, and applying them here would hide the entries that lead up to it.
    if (e.seq != q || (by_tcb && e.tcb != tcb)) continue;
    if (!debug_reply_entry(&r,
                           "{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\","
                           "\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
                           "\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\","
                           "\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\","
                           "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"reason\":%u}",
                           ull(e.seq), e.frame, e.tcb, e.func, e.ra, e.sp, e.s0, e.s1, e.s2, e.s3, e.prev_s0, e.prev_s1,
                           e.stk10, e.stk14, e.stk18, e.stk1c, e.stk20, e.stk40, e.task_state, e.task_mode,
                           unsigned(e.reason)))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}
