// Write traces and watchpoints: the range table the write-trace ring
// watches, the four write rings (write trace, boot, all writes,
// transitions) with their resets, counters and filtered dumps, the boot
// ring's per-address summary, and the eight byte watchpoints.
//
// The rings are filled by the store recorder (debug_trace_recorder.cpp)
// while the server runs. Resets hand the rings' pages back instead of
// zero-filling them, so a clear never makes a 100 MiB ring resident.
// Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_host.h"

namespace {

// Keeps the low 29 bits of an address, which folds the cached and uncached MIPS mirrors onto one
// physical address: 0x80010000 and 0xA0010000 both become 0x00010000. Ranges and filter bounds go
// through it so that a client may name an address by either mirror.
constexpr uint32_t kPhys = 0x1FFFFFFFu;
// Reply bytes kept per requested record: more than the longest record's text.
constexpr size_t kWtraceBytes = 720, kAllBytes = 200, kTransBytes = 480, kSummaryBytes = 1024;

// The replies are printf-style, and %llu needs exactly unsigned long long. On some platforms
// uint64_t is unsigned long, a distinct type, so 64-bit values are cast here before they reach the
// varargs.
unsigned long long ull(uint64_t v) { return (unsigned long long)v; }

// Sequence number of the oldest record a wrapping ring still holds. With a capacity of 4 and 10
// records written, 6 to 9 survive and the result is 6. Until the ring has wrapped it is 0.
uint64_t oldest_of(uint64_t total, uint64_t cap) { return total >= cap ? total - cap : 0; }
// Sequence numbers start at 0, so the newest is total - 1. An empty ring also gives 0 instead of
// wrapping round, so a reader must look at the total to tell no records from one record.
uint64_t newest_of(uint64_t total) { return total ? total - 1 : 0; }

// The address filter every dump takes: [addr_lo, addr_hi), physical.
struct AddrFilter {
  // The defaults leave the filter open. The upper default lies above the 29-bit physical range on
  // purpose, so a request that names no addr_hi cuts off no physical address.
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  // The upper bound is exclusive, so equal bounds pass nothing. The address is compared as
  // recorded; only the bounds have been masked.
  bool pass(uint32_t a) const { return a >= lo && a < hi; }
};
// Both keys are optional. A key that does not come back as DEBUG_KEY_OK raises no error: the dump
// simply runs without masking that bound.
AddrFilter addr_filter(const char* request) {
  AddrFilter f;
  if (debug_key_hex32(request, "addr_lo", &f.lo) == DEBUG_KEY_OK) f.lo &= kPhys;
  if (debug_key_hex32(request, "addr_hi", &f.hi) == DEBUG_KEY_OK) f.hi &= kPhys;
  return f;
}

// Visits the newest min(total, cap) records of a ring whose record q sits in
// slot q mod cap, oldest first or newest first, until visit says stop.
template <class Visit>
void walk_ring(uint64_t total, uint64_t cap, bool newest_first, Visit visit) {
  // Limits the walk to what the ring still holds. With a total of 0 the loop body never runs,
  // which also keeps total - 1 from wrapping below zero.
  const uint64_t avail = total < cap ? total : cap;
  for (uint64_t i = 0; i < avail; ++i) {
    // For total 10 and capacity 4, oldest first visits sequences 6, 7, 8, 9 in slots 2, 3, 0, 1;
    // newest first visits 9, 8, 7, 6 in slots 1, 0, 3, 2. The start comes from the total alone, so
    // no head index is needed.
    const uint64_t seq = newest_first ? total - 1 - i : total - avail + i;
    // The visitor returns true to go on, also for a record it filtered out, and false to end the
    // walk.
    if (!visit(uint32_t(seq % cap))) return;
  }
}

void reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// Reads the two required bounds and reduces them to physical addresses. On failure it has already
// sent the error reply, so a caller must return without sending another. The comma expressions
// send the error and then yield false.
bool key_range(int id, const char* request, uint32_t* lo, uint32_t* hi) {
  if (debug_key_hex32(request, "lo", lo) != DEBUG_KEY_OK) return debug_reply_error(id, "missing lo"), false;
  if (debug_key_hex32(request, "hi", hi) != DEBUG_KEY_OK) return debug_reply_error(id, "missing hi"), false;
  *lo &= kPhys;
  *hi &= kPhys;
  return true;
}

// Both limits are inclusive, and a negative limit means none, which is what the dump passes for an
// absent key. The frame is widened to 64 bits so that a number above 0x7FFFFFFF does not turn
// negative in the comparison.
bool signed_frame_pass(uint32_t frame, int lo, int hi) {
  if (lo >= 0 && int64_t(frame) < lo) return false;
  if (hi >= 0 && int64_t(frame) > hi) return false;
  return true;
}

}  // namespace

// ---- ranges and watchpoints -------------------------------------------------------------

void handle_wtrace_range(int id, const char* request) {
  // Replaces the whole table with a single range, whatever was armed before. The reply echoes the
  // masked bounds, so 0x80010000 comes back as 0x00010000.
  uint32_t lo = 0, hi = 0;
  if (!key_range(id, request, &lo, &hi)) return;
  s_wtrace_ranges[0] = {lo, hi};
  // Equal bounds describe an empty range, so the count drops to 0 and the command serves as a
  // disarm.
  s_wtrace_range_count = lo != hi ? 1 : 0;
  // Each handler that changes the ranges makes this call once the entries and the count agree, and
  // before it replies. A new handler that edits the table has to keep that order, so that the
  // recorder never refreshes from a half-made change.
  debug_trace_recorder_refresh();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Appends a range behind those already armed and reports its slot. A full table is reported before
// the bounds are read, so that error wins even when lo or hi is missing. Overlapping or duplicate
// ranges are accepted and each takes a slot.
void handle_wtrace_add(int id, const char* request) {
  // The text names the limit this command once had; clients match on it.
  if (s_wtrace_range_count >= int(DEBUG_WTRACE_RANGES)) return debug_reply_error(id, "max ranges reached (8)");
  uint32_t lo = 0, hi = 0;
  if (!key_range(id, request, &lo, &hi)) return;
  // The old count is the index of the first unused entry, because deletion keeps the table packed
  // from slot 0.
  const int slot = s_wtrace_range_count++;
  s_wtrace_ranges[slot] = {lo, hi};
  debug_trace_recorder_refresh();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void handle_wtrace_del(int id, const char* request) {
  const int slot = json_get_int(request, "slot", -1);
  // A missing slot key arrives as -1 and is refused here too. Only slots below the count are live;
  // entries beyond it are leftovers.
  if (slot < 0 || slot >= s_wtrace_range_count) return debug_reply_error(id, "invalid slot");
  // Closes the gap so the live entries stay contiguous. With 4 ranges, deleting slot 1 moves two
  // entries (4 - 1 - 1) and the old slots 2 and 3 become 1 and 2. A client must therefore reread
  // the slot numbers after a delete. Deleting the last slot moves zero bytes.
  std::memmove(&s_wtrace_ranges[slot], &s_wtrace_ranges[slot + 1],
               sizeof(WtraceRange) * size_t(s_wtrace_range_count - slot - 1));
  --s_wtrace_range_count;
  debug_trace_recorder_refresh();
  reply_ok(id);
}

void handle_wtrace_disarm_all(int id, const char*) {
  // Zeroing the count is enough, since readers of the table stop at it. The records already in the
  // rings stay and can still be dumped.
  s_wtrace_range_count = 0;
  debug_trace_recorder_refresh();
  reply_ok(id);
}

void handle_wtrace_ranges(int id, const char*) {
  DebugReply r;
  // 64 bytes per range suffice: with a two-digit slot an entry takes 47 characters. Sizing by the
  // table's capacity instead of the current count keeps the buffer independent of how many ranges
  // are armed.
  if (!debug_reply_open(&r, DEBUG_WTRACE_RANGES * 64 + 128, DEBUG_WTRACE_RANGES * 64 + 64))
    return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_wtrace_range_count);
  for (int i = 0; i < s_wtrace_range_count; ++i)
    debug_reply_entry(&r, "{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_wtrace_ranges[i].lo,
                      s_wtrace_ranges[i].hi);
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// Takes the first free slot and records the byte's present value as the one to compare against.
// The address is kept as given, not reduced to physical. Watching the same address twice uses two
// slots.
void handle_watch(int id, const char* request) {
  uint32_t addr = 0;
  if (debug_key_hex32(request, "addr", &addr) != DEBUG_KEY_OK) return debug_reply_error(id, "missing addr");
  int slot = -1;
  // The slot < 0 test in the loop condition ends the search at the first inactive entry.
  for (int i = 0; i < int(DEBUG_WATCHPOINTS) && slot < 0; ++i)
    if (!s_watchpoints[i].active) slot = i;
  if (slot < 0) return debug_reply_error(id, "all watchpoint slots full (max 8)");
  DebugWatchpoint& w = s_watchpoints[slot];
  // Stored ahead of the read because the read itself takes the flag. Writing it to a slot that is
  // still inactive does no harm if the read then fails.
  w.device_reads = json_get_int(request, "device_reads", 0) != 0;
  char err[256] = "";
  uint8_t now = 0;
  // A failed read returns before active is set, so the slot stays free for the next request. The
  // reader's own message becomes the error reply.
  if (debug_guest_read(addr, &now, 1, w.device_reads, err, sizeof err) != 0) return debug_reply_error(id, err);
  w.addr = addr;
  w.old = now;
  // Set last, when the address and the baseline value are both in place.
  w.active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_unwatch(int id, const char* request) {
  uint32_t addr = 0;
  if (debug_key_hex32(request, "addr", &addr) != DEBUG_KEY_OK) return debug_reply_error(id, "missing addr");
  // The match is on the exact address given to handle_watch: a byte watched as 0x80010000 is not
  // found as 0x00010000. If the address was watched twice, one call frees only the lower slot and
  // a second call is needed for the other.
  for (DebugWatchpoint& w : s_watchpoints)
    if (w.active && w.addr == addr) {
      w.active = 0;
      return reply_ok(id);
    }
  debug_reply_error(id, "watchpoint not found");
}

// ---- resets and counters --------------------------------------------------------------

void handle_wtrace_clear(int id, const char*) {
  DebugRings& r = debug_rings();
  // The dumps and counters work out what is available from this total, so at 0 no stale slot is
  // visited.
  r.wtrace_seq = 0;
  r.wtrace_head = 0;
  // sizeof covers the whole ring only while the member is an array. Were it changed to a pointer,
  // this would release just a pointer's worth of bytes; the same holds for the other three resets.
  diag_host_release(r.wtrace, sizeof r.wtrace);
  reply_ok(id);
}

void handle_wtrace_boot_clear(int id, const char*) {
  DebugRings& r = debug_rings();
  // The boot ring has two counters, and both must go: the total of writes seen and the number of
  // records stored. The stored count bounds the dump and the summary and decides the full flag in
  // the stats.
  r.wtrace_boot_total = 0;
  r.wtrace_boot_count = 0;
  diag_host_release(r.wtrace_boot, sizeof r.wtrace_boot);
  reply_ok(id);
}

void handle_wtrace_all_reset(int id, const char*) {
  DebugRings& r = debug_rings();
  r.wtrace_all_seq = 0;
  r.wtrace_all_head = 0;
  diag_host_release(r.wtrace_all, sizeof r.wtrace_all);
  reply_ok(id);
}

void handle_wtrace_trans_reset(int id, const char*) {
  DebugRings& r = debug_rings();
  // This ring has no separate head to reset, since a record's slot follows from its sequence
  // number modulo the capacity.
  r.wtrace_trans_seq = 0;
  diag_host_release(r.wtrace_trans, sizeof r.wtrace_trans);
  reply_ok(id);
}

void handle_wtrace_stats(int id, const char*) {
  // One copy of the total feeds all three derived numbers, so they agree with each other in the
  // reply.
  const uint64_t t = debug_rings().wtrace_seq;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d}", id,
      ull(t), int(WTRACE_RING), ull(oldest_of(t, WTRACE_RING)), ull(newest_of(t)), s_wtrace_range_count);
}

void handle_wtrace_boot_stats(int id, const char*) {
  const DebugRings& r = debug_rings();
  // Twice the size of the source leaves room for each character to grow into a two-character
  // escape such as a backslash before a quote.
  char err[sizeof s_wtrace_env_error * 2];
  json_escape_string(err, sizeof err, s_wtrace_env_error);
  // newest_seq is derived from the total, not from the stored count. Once the ring is full the
  // total can run ahead, so the newest sequence need not be in a dump. The range count is the boot
  // ring's own, not the table edited by handle_wtrace_add.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,\"ranges\":%d,"
      "\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
      id, ull(r.wtrace_boot_total), r.wtrace_boot_count, int(WTRACE_BOOT_RING), ull(newest_of(r.wtrace_boot_total)),
      s_wtrace_boot_range_count, r.wtrace_boot_count >= WTRACE_BOOT_RING ? "true" : "false", s_wtrace_env_ranges, err);
}

// This reply carries no range count, unlike those of the other three rings.
void handle_wtrace_all_stats(int id, const char*) {
  const uint64_t t = debug_rings().wtrace_all_seq;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                        id, ull(t), int(WTRACE_ALL_RING), ull(oldest_of(t, WTRACE_ALL_RING)), ull(newest_of(t)));
}

void handle_wtrace_trans_stats(int id, const char*) {
  const uint64_t t = debug_rings().wtrace_trans_seq;
  char err[sizeof s_wtrace_env_error * 2];
  json_escape_string(err, sizeof err, s_wtrace_env_error);
  // The range count belongs to the transition ring, while env_ranges and env_error are the same
  // shared values that handle_wtrace_boot_stats reports.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d,"
      "\"env_ranges\":%d,\"env_error\":\"%s\"}",
      id, ull(t), int(WTRACE_TRANS_RING), ull(oldest_of(t, WTRACE_TRANS_RING)), ull(newest_of(t)),
      s_wtrace_trans_range_count, s_wtrace_env_ranges, err);
}

// ---- dumps ------------------------------------------------------------------------------

void handle_wtrace_dump(int id, const char* request) {
  if (!debug_server_storage_ready()) return debug_reply_error(id, "trace not initialized");
  const AddrFilter af = addr_filter(request);
  uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu;
  const bool has_lo = debug_key_hex32(request, "pc_lo", &pc_lo) == DEBUG_KEY_OK;
  const bool has_hi = debug_key_hex32(request, "pc_hi", &pc_hi) == DEBUG_KEY_OK;
  // Either bound turns the filter on. The difference matters for records whose pc is 0: they are
  // listed when no bound is given and dropped as soon as one is.
  const bool pc_filter = has_lo || has_hi;
  // The missing upper bound becomes 0x20000000, one past the largest masked address, so pc_lo
  // alone passes everything from there up to 0x1FFFFFFF. The reply header still echoes the bounds
  // as the client sent them.
  const uint32_t plo = has_lo ? pc_lo & kPhys : 0, phi = has_hi ? pc_hi & kPhys : 0x20000000u;
  const int frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
  // The clamp also bounds the memory: the default of 256 records asks for 256 * 720 + 256 = 184576
  // bytes, and the maximum of 2048 for about 1.4 MiB.
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, 2048);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const DebugRings& g = debug_rings();
  DebugReply r;
  if (!debug_reply_open(&r, size_t(count) * kWtraceBytes + 256, size_t(count) * kWtraceBytes))
    return debug_reply_error(id, "oom");
  // The same bound walk_ring uses, repeated here because the header is written before the walk
  // begins.
  const uint64_t avail = g.wtrace_seq < WTRACE_RING ? g.wtrace_seq : WTRACE_RING;
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[",
                  id, ull(g.wtrace_seq), unsigned(avail), pc_lo, pc_hi);
  walk_ring(g.wtrace_seq, WTRACE_RING, newest, [&](uint32_t slot) {
    const WtraceRecord& e = g.wtrace[slot];
    // Returning true skips the record and keeps the walk going; false would end the dump at the
    // first mismatch.
    if (!af.pass(e.addr)) return true;
    if (pc_filter && (!e.pc || (e.pc & kPhys) < plo || (e.pc & kPhys) >= phi)) return true;
    if (!signed_frame_pass(e.frame, frame_lo, frame_hi)) return true;
    // The walk goes on only if the entry was accepted and the count is not yet reached. With a
    // count of 1 the first entry makes emitted 1, 1 < 1 is false, and the walk stops without
    // scanning the rest.
    return debug_reply_entry(
               &r,
               "{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
               "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
               "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\","
               "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,"
               "\"dma_ch\":%d}",
               ull(e.seq), e.addr, e.old, e.new_value, e.ra, e.func, e.pc, e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2,
               e.a3, e.t0, e.t1, e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.frame, unsigned(e.w), int(e.dma_ch)) &&
           r.emitted < uint32_t(count);
  });
  // The number sent comes after the entries because it is known only when the walk has ended. A
  // client can compare it with its count to see whether the limit was hit.
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

// Reads the boot ring as a plain array from index 0, since it is not indexed modulo its capacity
// like the others. Records leave out s0 to s5 and dma_ch, and at most 1024 are sent.
void handle_wtrace_boot_dump(int id, const char* request) {
  if (!debug_server_storage_ready()) return debug_reply_error(id, "boot trace not initialized");
  const AddrFilter af = addr_filter(request);
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, 1024);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const DebugRings& g = debug_rings();
  DebugReply r;
  if (!debug_reply_open(&r, size_t(count) * kWtraceBytes + 256, size_t(count) * kWtraceBytes))
    return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id, ull(g.wtrace_boot_total),
                  g.wtrace_boot_count);
  const uint32_t stored = g.wtrace_boot_count;
  for (uint32_t i = 0; i < stored && r.emitted < uint32_t(count); ++i) {
    // With 5 stored records, newest first reads indexes 4, 3, 2, 1, 0. The loop bound keeps stored
    // - 1 - i from going below zero.
    const WtraceRecord& e = g.wtrace_boot[newest ? stored - 1 - i : i];
    if (!af.pass(e.addr)) continue;
    // A refused entry ends the loop, and the closing text is still written, so the reply stays
    // complete JSON with fewer entries.
    if (!debug_reply_entry(
            &r,
            "{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
            ull(e.seq), e.addr, e.old, e.new_value, e.ra, e.func, e.pc, e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3,
            e.t0, e.t1, e.frame, unsigned(e.w)))
      break;
  }
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

void handle_wtrace_all_dump(int id, const char* request) {
  if (!debug_server_storage_ready()) return debug_reply_error(id, "wtrace_all not initialized");
  const AddrFilter af = addr_filter(request);
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, 2048);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const DebugRings& g = debug_rings();
  DebugReply r;
  if (!debug_reply_open(&r, size_t(count) * kAllBytes + 256, size_t(count) * kAllBytes))
    return debug_reply_error(id, "oom");
  const uint64_t avail = g.wtrace_all_seq < WTRACE_ALL_RING ? g.wtrace_all_seq : WTRACE_ALL_RING;
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(g.wtrace_all_seq),
                  unsigned(avail));
  // Same visitor contract as in handle_wtrace_dump, with the address as the only filter and a
  // shorter record, hence the smaller byte allowance.
  walk_ring(g.wtrace_all_seq, WTRACE_ALL_RING, newest, [&](uint32_t slot) {
    const WtraceAllRecord& e = g.wtrace_all[slot];
    if (!af.pass(e.addr)) return true;
    return debug_reply_entry(&r,
                             "{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                             "\"frame\":%u,\"w\":%u}",
                             ull(e.seq), e.addr, e.new_value, e.pc, e.ra, e.frame, unsigned(e.w)) &&
           r.emitted < uint32_t(count);
  });
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

// Unlike the other dumps this one can start at a given sequence number, so a client can page
// forward by passing the last seq it received plus one as seq_lo.
void handle_wtrace_trans_dump(int id, const char* request) {
  if (!debug_server_storage_ready()) return debug_reply_error(id, "wtrace_trans not initialized");
  const AddrFilter af = addr_filter(request);
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, 2048);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const DebugRings& g = debug_rings();
  const uint64_t total = g.wtrace_trans_seq, avail = total < WTRACE_TRANS_RING ? total : WTRACE_TRANS_RING;
  const uint64_t oldest = total - avail;
  uint64_t start = oldest, seq_lo = 0;
  // A seq_lo older than the oldest surviving record is ignored, because its slot has since been
  // overwritten. If the ring holds 10 onwards, asking for 3 starts at 10.
  if (debug_key_cnum(request, "seq_lo", &seq_lo) == DEBUG_KEY_OK && seq_lo > start) start = seq_lo;
  // Keeps total - start from wrapping. With 100 records and seq_lo 500, start becomes 100 and the
  // dump is empty; unclamped, the unsigned difference would be enormous.
  if (start > total) start = total;
  DebugReply r;
  if (!debug_reply_open(&r, size_t(count) * kTransBytes + 256, size_t(count) * kTransBytes))
    return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(avail));
  // Newest first walks back over everything available, and seq_lo plays no part in it. Only the
  // oldest-first order begins at start.
  const uint64_t n = newest ? avail : total - start;
  for (uint64_t i = 0; i < n && r.emitted < uint32_t(count); ++i) {
    const uint64_t seq = newest ? total - 1 - i : start + i;
    const WtraceTransRecord& e = g.wtrace_trans[seq % WTRACE_TRANS_RING];
    if (!af.pass(e.addr)) continue;
    if (!debug_reply_entry(&r,
                           "{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                           "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                           "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,"
                           "\"w\":%u}",
                           ull(e.seq), e.addr, e.old, e.new_value, e.pc, e.func, e.ra, e.sp, e.s0, e.s1, e.s2, e.s3,
                           e.stk20, e.stk40, e.frame, unsigned(e.w)))
      break;
  }
  debug_reply_put(&r, "],\"emitted\":%d}", int(r.emitted));
  debug_reply_send(&r);
}

namespace {

// Running totals for one address. The table comes from calloc, so the type must stay plain data
// for which all-zero bytes are a valid start. The first_ fields are set once, the last_ fields on
// each write.
struct BootSummary {
  uint32_t addr;
  uint64_t writes, first_seq, last_seq;
  uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func;
  uint32_t first_frame, last_frame;
  uint8_t first_w, last_w;
  // min_new and max_new compare the written values as unsigned numbers; or_new collects each bit
  // that was ever set by a write.
  uint32_t nonzero_writes, min_new, max_new, or_new;
  bool has_ff, has_ffff;
  // These four fields mean something only when nonzero_writes is not 0, and the reply leaves them
  // out otherwise.
  uint64_t first_nonzero_seq;
  uint32_t first_nonzero_new, first_nonzero_pc, first_nonzero_frame;
  // Holds the first eight values of the sequence with immediate repeats removed. The count
  // includes the first value and goes on past eight, so a count above 8 tells the client that the
  // list is cut short.
  uint32_t transitions[8], transition_count;
};

}  // namespace

// Makes one pass over the stored boot records and folds them into one entry per address, in order
// of first appearance. Each record searches the table linearly, so the cost grows with stored
// records times distinct addresses; max_addrs, at most 1024, bounds both that and the memory.
void handle_wtrace_boot_summary(int id, const char* request) {
  if (!debug_server_storage_ready()) return debug_reply_error(id, "boot trace not initialized");
  const AddrFilter af = addr_filter(request);
  const int max_addrs = debug_clamp(json_get_int(request, "max_addrs", 256), 1, 1024);
  BootSummary* sums = static_cast<BootSummary*>(std::calloc(size_t(max_addrs), sizeof(BootSummary)));
  if (!sums) return debug_reply_error(id, "oom");
  const DebugRings& g = debug_rings();
  int distinct = 0;
  bool overflow = false;
  for (uint32_t i = 0; i < g.wtrace_boot_count; ++i) {
    const WtraceRecord& e = g.wtrace_boot[i];
    if (!af.pass(e.addr)) continue;
    BootSummary* s = nullptr;
    for (int k = 0; k < distinct && !s; ++k)
      if (sums[k].addr == e.addr) s = &sums[k];
    if (!s) {
      // When the table is full, a new address is only noted through the overflow flag. The scan
      // does not stop, because addresses already in the table must go on counting to keep their
      // totals right.
      if (distinct == max_addrs) {
        overflow = true;
        continue;
      }
      s = &sums[distinct++];
      s->addr = e.addr;
      s->first_seq = e.seq;
      s->first_new = e.new_value;
      s->first_pc = e.pc;
      s->first_ra = e.ra;
      s->first_func = e.func;
      s->first_frame = e.frame;
      s->first_w = e.w;
      s->last_new = e.new_value;
      // The minimum has to start from the first value: left at the zero from calloc, no later
      // value could be smaller and it would stay 0.
      s->min_new = s->max_new = s->or_new = e.new_value;
      s->transitions[0] = e.new_value;
      s->transition_count = 1;
    } else if (e.new_value != s->last_new) {
      if (s->transition_count < 8) s->transitions[s->transition_count] = e.new_value;
      ++s->transition_count;
    }
    ++s->writes;
    s->last_seq = e.seq;
    s->last_new = e.new_value;
    s->last_pc = e.pc;
    s->last_ra = e.ra;
    s->last_func = e.func;
    s->last_frame = e.frame;
    s->last_w = e.w;
    if (e.new_value < s->min_new) s->min_new = e.new_value;
    if (e.new_value > s->max_new) s->max_new = e.new_value;
    s->or_new |= e.new_value;
    // Tests the whole recorded value, not its low byte: 0x12FF does not set the flag. Once set,
    // the flag stays set.
    s->has_ff |= e.new_value == 0xFFu;
    s->has_ffff |= e.new_value == 0xFFFFu;
    if (e.new_value) {
      // nonzero_writes is still 0 only at the first nonzero value, so the details are captured
      // once. The increment has to come after this test.
      if (!s->nonzero_writes) {
        s->first_nonzero_seq = e.seq;
        s->first_nonzero_new = e.new_value;
        s->first_nonzero_pc = e.pc;
        s->first_nonzero_frame = e.frame;
      }
      ++s->nonzero_writes;
    }
  }
  DebugReply r;
  // Sized by the addresses found, not by max_addrs. With none found the fixed part still leaves
  // room for the header and an empty list.
  if (!debug_reply_open(&r, size_t(distinct) * kSummaryBytes + 512, size_t(distinct) * kSummaryBytes + 256)) {
    // From here on this function owns the table, and the early return must free it as the normal
    // path does.
    std::free(sums);
    return debug_reply_error(id, "oom");
  }
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
                  ull(g.wtrace_boot_total), g.wtrace_boot_count, distinct, overflow ? "true" : "false");
  for (int k = 0; k < distinct; ++k) {
    const BootSummary& s = sums[k];
    // An entry in tr takes up to 13 characters: ten for the number, two quotes and a comma. Eight
    // of them plus the terminator fit in 8 * 13 + 1 bytes. The longest nz text is 139 characters,
    // so 160 holds it.
    char nz[160] = "", tr[8 * 13 + 1] = "";
    // The text begins with its own comma, so it can be spliced in after has_ffff. When no nonzero
    // write was seen it stays empty and the keys are absent from the entry.
    if (s.nonzero_writes)
      std::snprintf(nz, sizeof nz,
                    ",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                    "\"first_nonzero_frame\":%u",
                    ull(s.first_nonzero_seq), s.first_nonzero_new, s.first_nonzero_pc, s.first_nonzero_frame);
    const uint32_t nt = s.transition_count < 8 ? s.transition_count : 8;
    // snprintf returns the length it wrote, since nothing is cut off here, and adding it up gives
    // the offset for the next value. The comma goes before each value but the first.
    for (uint32_t t = 0, at = 0; t < nt; ++t)
      at += unsigned(std::snprintf(tr + at, sizeof tr - at, "%s\"0x%08X\"", t ? "," : "", s.transitions[t]));
    debug_reply_entry(&r,
                      "{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
                      "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
                      "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
                      "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
                      "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s%s,\"transitions\":[%s],"
                      "\"transition_count\":%u}",
                      s.addr, ull(s.writes), ull(s.first_seq), ull(s.last_seq), s.first_new, s.last_new, s.first_pc,
                      s.last_pc, s.first_ra, s.last_ra, s.first_func, s.last_func, s.first_frame, s.last_frame,
                      unsigned(s.first_w), unsigned(s.last_w), s.nonzero_writes, s.min_new, s.max_new, s.or_new,
                      s.has_ff ? "true" : "false", s.has_ffff ? "true" : "false", nz, tr, s.transition_count);
  }
  // The entries have been formatted into the reply by now, so the table is no longer needed when
  // the reply is closed and sent.
  std::free(sums);
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}
