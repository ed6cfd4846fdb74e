// Guest threads, restores and call focus: the thread trace (context saves
// and restores, switches, fiber entries and exits, system calls), the core's
// ring of thread-context saves and restores, the restore trace keyed by the
// serial byte sequence, and the call-focus ring. The thread and restore
// traces are filled by the thread recorder (debug_trace_recorder.cpp);
// nothing in this program fills the call-focus ring (its fields are a game
// object's). Clears hand the rings' pages back. Emulation thread.
#include <cstdio>
#include <cstring>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_host.h"
#include "runtime/core/psx_bios_threads.h"

namespace {

// Turns trace rings into JSON replies and empties three of them on request. A ring comes with a
// running count of what was written: entry q sits in slot q modulo the ring size, so the entries
// still held run from total - avail up to, but not including, total, where avail is the smaller of
// total and the ring size. A dump reads its keys, works out that range, opens a reply sized for
// what it may emit, appends entries and closes the array before sending. A clear sets the count to
// zero, which leaves the next dump an empty range.
unsigned long long ull(uint64_t v) { return (unsigned long long)v; }

// A C-notation key, or nothing.
bool cnum(const char* request, const char* key, uint64_t* out) {
  // Any result other than DEBUG_KEY_OK counts as no key at all, so a command falls back to its
  // default instead of reporting an error.
  return debug_key_cnum(request, key, out) == DEBUG_KEY_OK;
}
// Leaves *out untouched on failure, so callers preset their default and may ignore the result. The
// result matters where zero is a legitimate value to ask for, as with the kind and tcb filters.
bool cnum32(const char* request, const char* key, uint32_t* out) {
  uint64_t v = 0;
  if (!cnum(request, key, &v)) return false;
  *out = uint32_t(v);
  // Only the low 32 bits are kept: 0x100000002 arrives as 2.
  return true;
}

// Format and arguments pair up by position, so a new field has to go into both at the same place.
// It also uses up part of the 1152 bytes per entry that handle_thread_trace reserves.
bool append_thread_entry(DebugReply* r, const ThreadTraceEntry& e) {
  return debug_reply_entry(
      r,
      "{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
      "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":\"0x%08X\","
      "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
      "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"saved_a0\":\"0x%08X\",\"saved_a1\":\"0x%08X\",\"saved_a2\":\"0x%08X\","
      "\"saved_a3\":\"0x%08X\",\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\",\"saved_s2\":\"0x%08X\","
      "\"saved_s3\":\"0x%08X\",\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\",\"saved_pc\":\"0x%08X\","
      "\"saved_sr\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\","
      "\"task_submode\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
      ull(e.seq), e.kind, thread_kind_name(e.kind), e.current_tcb, e.target_tcb, e.current_state, e.target_state,
      e.current_ptr, e.target_pc, e.func, e.store_pc, e.ra, e.sp, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1, e.s2, e.s3, e.sr,
      e.epc, e.saved_a0, e.saved_a1, e.saved_a2, e.saved_a3, e.saved_s0, e.saved_s1, e.saved_s2, e.saved_s3,
      e.saved_sp, e.saved_ra, e.saved_pc, e.saved_sr, e.task_ptr, e.task_state, e.task_mode, e.task_submode, e.istat,
      e.imask, e.frame, unsigned(e.in_exc));
}

// These numbers are separate from those of thread_kind_name: 3 is restore_resume here and
// change_enter there.
const char* restore_kind_name(uint32_t kind) {
  switch (kind) {
    case 1: return "restore_escape";
    case 2: return "rfe_escape";
    case 3: return "restore_resume";
    case 4: return "rfe_resume";
    default: return "unknown";
  }
}

// Shared by the plain dump, which reserves 512 bytes per entry, and by the window dump, so a
// longer entry affects both. byte_seq is printed in hexadecimal here, while the window command
// takes and echoes it as a decimal number.
bool append_restore_entry(DebugReply* r, const RestoreTraceEntry& e) {
  return debug_reply_entry(
      r,
      "{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"func\":\"0x%08X\","
      "\"store_pc\":\"0x%08X\",\"byte_seq\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
      "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\","
      "\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
      "\"in_exc\":%u}",
      ull(e.seq), e.kind, restore_kind_name(e.kind), e.jmp, e.target, e.cpu_pc, e.func, e.store_pc, e.byte_seq, e.ra,
      e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1, e.sr, e.epc, e.istat, e.imask, e.frame, unsigned(e.in_exc));
}

}  // namespace

// Sits outside the unnamed namespace, so other sources can link to it. The numbering has gaps, and
// a kind without a case reads "unknown"; the entry still carries the raw number beside the name.
const char* thread_kind_name(uint32_t kind) {
  switch (kind) {
    case 1: return "save";
    case 2: return "restore";
    case 3: return "change_enter";
    case 4: return "invalid";
    case 5: return "same";
    case 6: return "inactive_current";
    case 7: return "target_missing";
    case 8: return "switch_to";
    case 9: return "switch_back";
    case 10: return "fiber_entry";
    case 11: return "fiber_done";
    case 12: return "fiber_return_restore";
    case 13: return "fiber_dispatch_exit";
    case 20: return "syscall3_enter";
    case 24: return "syscall3_enter_in_exc";
    case 26: return "fiber_dispatch_exit_in_exc";
    case 30: return "inexc_switch_escape";
    case 31: return "inexc_switch_defer";
    case 32: return "deferred_switch_escape";
    case 33: return "deferred_switch_stale";
    default: return "unknown";
  }
}

void handle_thread_trace_clear(int id, const char*) {
  DebugRings& g = debug_rings();
  // Sequence numbers start again from 0, so a client that pages with seq_lo must drop its old
  // position after a clear.
  g.thread_trace_seq = 0;
  // The size has to be that of the whole array; if the member became a pointer, sizeof would cover
  // only the pointer.
  diag_host_release(g.thread_trace, sizeof g.thread_trace);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_restore_trace_clear(int id, const char*) {
  DebugRings& g = debug_rings();
  // The count is what makes old entries unreachable: with a total of 0 both restore dumps compute
  // avail as 0 and read no slot.
  g.restore_trace_seq = 0;
  diag_host_release(g.restore_trace, sizeof g.restore_trace);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_call_focus_reset(int id, const char*) {
  DebugRings& g = debug_rings();
  g.call_focus_seq = 0;
  diag_host_release(g.call_focus, sizeof g.call_focus);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Reports the range without reading a record. With 5 more records written than the ring holds,
// oldest_seq is 5 and newest_seq is capacity + 4. An empty ring gives 0 for both, so total is what
// tells it apart from a ring holding one record.
void handle_call_focus_stats(int id, const char*) {
  const uint64_t t = debug_rings().call_focus_seq;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                        id, ull(t), int(CALL_FOCUS_RING), ull(t >= CALL_FOCUS_RING ? t - CALL_FOCUS_RING : 0),
                        ull(t ? t - 1 : 0));
}

// Returns the last count entries, oldest first. This ring lives in its own globals rather than in
// DebugRings, and no clear here touches it.
void handle_thread_ctx_ring(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 64), 0, int(PSX_THREAD_CTX_RING));
  const uint64_t total = g_thread_ctx_ring_seq;
  const uint64_t avail = total < PSX_THREAD_CTX_RING ? total : PSX_THREAD_CTX_RING;
  const uint64_t n = uint64_t(count) < avail ? uint64_t(count) : avail;
  DebugReply r;
  if (!debug_reply_open(&r, size_t(n) * 240 + 256, size_t(n) * 240 + 128)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(avail));
  for (uint64_t i = 0; i < n; ++i) {
    // With a total of 10 and n of 3 this visits sequences 7, 8 and 9. Since n never exceeds total,
    // the subtraction cannot wrap.
    const PsxThreadCtxEntry& e = g_thread_ctx_ring[(total - n + i) % PSX_THREAD_CTX_RING];
    debug_reply_entry(&r,
                      "{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
                      "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                      e.seq, e.frame, e.kind ? "restore" : "save", e.tcb, e.pc, e.sp, e.ra, e.sr, e.epc);
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// Without filters or seq_lo the reply holds the last count entries. With seq_lo it starts there,
// and with filters it searches the whole range and stops after count matches. newest walks
// backwards from the latest entry.
void handle_thread_trace(int id, const char* request) {
  const DebugRings& g = debug_rings();
  const int count = debug_clamp(json_get_int(request, "count", 200), 0, 2048);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  uint64_t seq_lo = 0;
  // Presence is kept apart from the value, because an explicit seq_lo of 0 means start at the
  // oldest entry, while an absent one means the tail of the ring.
  const bool has_seq_lo = cnum(request, "seq_lo", &seq_lo);
  uint32_t frame_lo = 0, frame_hi = 0xFFFFFFFFu, kind = 0, cur = 0, tgt = 0, tcb = 0;
  cnum32(request, "frame_lo", &frame_lo);
  cnum32(request, "frame_hi", &frame_hi);
  const bool by_kind = cnum32(request, "kind", &kind), by_cur = cnum32(request, "current_tcb", &cur),
             by_tgt = cnum32(request, "target_tcb", &tgt), by_tcb = cnum32(request, "tcb", &tcb);
  const uint64_t total = g.thread_trace_seq, avail = total < THREAD_TRACE_RING ? total : THREAD_TRACE_RING;
  const uint64_t oldest = total - avail;
  // end is a number of entries, not a position: the most that will be emitted. It also sizes the
  // reply.
  uint64_t end = uint64_t(count) < avail ? uint64_t(count) : avail, start;
  // A kind or tcb filter counts even when its value is 0, whereas frame bounds equal to their
  // defaults restrict nothing and keep the cheaper unfiltered path.
  const bool filtered = by_kind || by_cur || by_tgt || by_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
  if (has_seq_lo) {
    // A seq_lo that has already been overwritten moves up to the oldest entry held, and one beyond
    // the end moves down to total, giving an empty list.
    start = seq_lo > oldest ? seq_lo : oldest;
    if (start > total) start = total;
    // With a total of 1000, a count of 200 and seq_lo 950, end shrinks to 50 and entries 950 to
    // 999 are sent. A client can page by asking next for the last seq plus one.
    if (start + end > total) end = total - start;
  } else {
    // Filtered searches begin at the oldest entry because matches may lie anywhere; starting at
    // total - end would test only the last count entries.
    start = filtered ? oldest : total - end;
  }
  DebugReply r;
  // The comparison guards an unsigned subtraction: with end at 0, taking 896 away would wrap to a
  // huge limit.
  if (!debug_reply_open(&r, size_t(end) * 1152 + 256, end * 1152 > 896 ? size_t(end) * 1152 - 896 : 0))
    return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(avail));
  // All given filters must hold together, and both frame bounds are inclusive. tcb matches an
  // entry on either side of a switch, while current_tcb and target_tcb each test one side.
  auto match = [&](const ThreadTraceEntry& e) {
    if (e.frame < frame_lo || e.frame > frame_hi) return false;
    if (by_kind && e.kind != kind) return false;
    if (by_cur && e.current_tcb != cur) return false;
    if (by_tgt && e.target_tcb != tgt) return false;
    if (by_tcb && e.current_tcb != tcb && e.target_tcb != tcb) return false;
    return true;
  };
  if (start < total && end > 0) {
    if (!newest) {
      // Unfiltered, the stop lies exactly end entries on; filtered, the scan may run to total and
      // the emitted count ends it.
      const uint64_t stop = filtered ? total : start + end;
      for (uint64_t q = start; q < stop && r.emitted < end; ++q) {
        const ThreadTraceEntry& e = g.thread_trace[q % THREAD_TRACE_RING];
        if (filtered && !match(e)) continue;
        // A refused entry ends the list, but the closing text below is still added.
        if (!append_thread_entry(&r, e)) break;
      }
    } else {
      const uint64_t low = start > oldest ? start : oldest;
      // The test sees q before the decrement, so the body runs from total - 1 down to low and the
      // unsigned counter is safe to use with low at 0.
      for (uint64_t q = total; q-- > low && r.emitted < end;) {
        const ThreadTraceEntry& e = g.thread_trace[q % THREAD_TRACE_RING];
        if (filtered && !match(e)) continue;
        if (!append_thread_entry(&r, e)) break;
      }
    }
  }
  // emitted can be below count when filters match little or the list ended early; oldest_seq lets
  // a client notice that entries it had not read were overwritten.
  debug_reply_put(&r, "],\"emitted\":%u,\"oldest_seq\":%llu}", r.emitted, ull(oldest));
  debug_reply_send(&r);
}

// Sends the last count entries in the order they were recorded, with no filters.
void handle_restore_trace(int id, const char* request) {
  const DebugRings& g = debug_rings();
  const int count = debug_clamp(json_get_int(request, "count", 200), 0, int(RESTORE_TRACE_RING));
  const uint64_t total = g.restore_trace_seq, avail = total < RESTORE_TRACE_RING ? total : RESTORE_TRACE_RING;
  const uint64_t n = uint64_t(count) < avail ? uint64_t(count) : avail;
  DebugReply r;
  // As the subtraction is unsigned, n of 0 gets a limit of 0 instead of a wrapped one.
  if (!debug_reply_open(&r, size_t(n) * 512 + 256, n * 512 > 256 ? size_t(n) * 512 - 256 : 0))
    return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(avail));
  for (uint64_t i = 0; i < n; ++i)
    if (!append_restore_entry(&r, g.restore_trace[(total - n + i) % RESTORE_TRACE_RING])) break;
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// Finds the restores recorded around one serial byte. Both ends are inclusive: byte_seq 100 with
// the default before of 8 and after of 16 selects 92 to 116.
void handle_restore_trace_window(int id, const char* request) {
  const int byte_seq = json_get_int(request, "byte_seq", -1);
  if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
  int before = json_get_int(request, "before", 8), after = json_get_int(request, "after", 16);
  if (before < 0) before = 0;
  if (after < 0) after = 0;
  // Stops at 0 rather than wrapping: byte_seq 5 with before 8 gives a lower end of 0.
  const uint32_t lo = uint32_t(before) < uint32_t(byte_seq) ? uint32_t(byte_seq - before) : 0;
  // Both terms are non-negative ints, so their sum fits in 32 unsigned bits.
  const uint32_t hi = uint32_t(byte_seq) + uint32_t(after);
  const DebugRings& g = debug_rings();
  const uint64_t total = g.restore_trace_seq, avail = total < RESTORE_TRACE_RING ? total : RESTORE_TRACE_RING;
  DebugReply r;
  // The number of matches is unknown until the ring has been scanned, hence a fixed 4 MiB instead
  // of a size per entry.
  if (!debug_reply_open(&r, size_t(4) << 20, (size_t(4) << 20) - 512)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id, ull(total),
                  ull(avail), byte_seq);
  for (uint64_t q = total - avail; q < total; ++q) {
    const RestoreTraceEntry& e = g.restore_trace[q % RESTORE_TRACE_RING];
    // Skips rather than stops, so the search does not depend on entries being ordered by byte_seq.
    if (e.byte_seq < lo || e.byte_seq > hi) continue;
    if (!append_restore_entry(&r, e)) break;
  }
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

// Applies a sequence window first, then function and frame ranges inside it. All upper ends are
// exclusive, unlike the inclusive frame_hi of handle_thread_trace.
void handle_call_focus_dump(int id, const char* request) {
  if (!debug_server_storage_ready()) return debug_reply_error(id, "call_focus not initialized");
  const DebugRings& g = debug_rings();
  const uint64_t total = g.call_focus_seq, avail = total < CALL_FOCUS_RING ? total : CALL_FOCUS_RING;
  const uint64_t oldest = total - avail;
  // total itself is allowed, since it is the exclusive end of the window.
  auto clamp_seq = [&](uint64_t v) { return v < oldest ? oldest : v > total ? total : v; };
  uint64_t seq_lo = oldest, seq_hi = total, v = 0;
  if (cnum(request, "seq_lo", &v)) seq_lo = clamp_seq(v);
  if (cnum(request, "seq_hi", &v)) seq_hi = clamp_seq(v);
  uint32_t func_lo = 0, func_hi = 0xFFFFFFFFu, func = 0;
  // A single func takes precedence over func_lo and func_hi and becomes a range of one address:
  // 0x80010000 gives 0x80010000 up to, but not including, 0x80010001.
  if (debug_key_hex32(request, "func", &func) == DEBUG_KEY_OK) {
    func_lo = func;
    func_hi = func + 1;
  } else {
    debug_key_hex32(request, "func_lo", &func_lo);
    debug_key_hex32(request, "func_hi", &func_hi);
  }
  uint32_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
  cnum32(request, "frame_lo", &frame_lo);
  cnum32(request, "frame_hi", &frame_hi);
  // The lower bound of 1 matters to the reply size below: 1280 - 1024 leaves 256, while a count of
  // 0 would wrap.
  const int count = debug_clamp(json_get_int(request, "count", 128), 1, 512);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  DebugReply r;
  if (!debug_reply_open(&r, size_t(count) * 1280 + 256, size_t(count) * 1280 - 1024)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                  id, ull(total), ull(avail), ull(oldest), ull(seq_lo), ull(seq_hi));
  // A window whose ends are crossed or equal yields no entries instead of a wrapped length.
  const uint64_t n = seq_hi > seq_lo ? seq_hi - seq_lo : 0;
  // The limit counts emitted records, not visited ones, so filters can search the whole window.
  for (uint64_t i = 0; i < n && r.emitted < uint32_t(count); ++i) {
    // For a window of 10 to 14, newest visits 13, 12, 11, 10 and the default order 10, 11, 12, 13.
    const uint64_t q = newest ? seq_hi - 1 - i : seq_lo + i;
    const CallFocusRecord& e = g.call_focus[q % CALL_FOCUS_RING];
    // A slot counts only if it holds the very record expected there; one with another sequence
    // number is passed over.
    if (e.seq != q) continue;
    if (e.func < func_lo || e.func >= func_hi || e.frame < frame_lo || e.frame >= frame_hi) continue;
    if (!debug_reply_entry(
            &r,
            "{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"sp\":\"0x%08X\","
            "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
            "\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\","
            "\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\",\"obj18\":\"0x%08X\",\"obj30\":\"0x%08X\","
            "\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,\"obj37\":%u,\"obj38\":%u,"
            "\"obj3c\":\"0x%08X\",\"obj40\":\"0x%08X\",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,\"obj49\":%u,\"obj4a\":%u,"
            "\"obj50\":%u,\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,\"obje8\":%u,\"obje9\":%u,"
            "\"objea\":%u}",
            ull(e.seq), e.func, e.ra, e.pc, e.frame, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.s0, e.s1,
            e.s2, e.s3, e.stk10, e.stk14, e.stk18, e.stk20, e.stk40, e.obj, e.obj10, e.obj14, e.obj18, e.obj30,
            e.obj30_0, e.obj30_1, e.obj34, e.obj35, e.obj36, e.obj37, e.obj38, e.obj3c, e.obj40, e.obj44, e.obj45,
            e.obj46, e.obj49, e.obj4a, e.obj50, e.obje0, e.obje3, e.obje4, e.obje5, e.obje6, e.obje8, e.obje9,
            e.objea))
      break;
  }
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}
