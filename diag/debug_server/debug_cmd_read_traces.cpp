// Read and MMIO traces: the device-register read ring with its table of
// watched ranges, the device-register write ring, their clears, counters
// and filtered dumps. The recorder (debug_trace_recorder.cpp) fills both
// while the server runs, from the first of these commands on (each of them
// arms it). Emulation thread.
#include <cstring>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_host.h"

namespace {

// Serves the device-register read and write rings over the debug connection and maintains the
// table of address ranges for reads. Each handler first arms the recorder, even when it then
// answers with an error, so a mere query is enough to start recording. The two dump commands
// differ only in the ring and counter they hand to dump(), which filters, orders and formats the
// records. Clearing a ring restarts its numbering but leaves the range table as it was.
constexpr uint32_t kPhys = 0x1FFFFFFFu;
// Space set aside for one record's JSON text; dump() multiplies it by the requested count to size
// the reply.
constexpr size_t kRecordBytes = 512;
constexpr size_t kDumpCap = size_t(128) << 20;

unsigned long long ull(uint64_t v) { return (unsigned long long)v; }

void dump(int id, const char* request, const MmioTraceRecord* ring, uint64_t total) {
  uint32_t addr = 0;
  // The address filter depends on the key being present, so address 0 can be searched for, and it
  // matches one exact address.
  const bool by_addr = debug_key_hex32(request, "addr", &addr) == DEBUG_KEY_OK;
  // A negative bound means no bound, so either end of the frame range can be left out; both ends
  // are inclusive.
  const int frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
  const int count = debug_clamp(json_get_int(request, "count", 65536), 1, int(MMIO_TRACE_RING));
  const bool newest = json_get_int(request, "newest", 0) != 0;
  // A count of 65536 asks for 33554688 bytes. From 262144 records on, the 128 MiB ceiling takes
  // over.
  size_t cap = size_t(count) * kRecordBytes + 256;
  if (cap > kDumpCap) cap = kDumpCap;
  // The reply never passes the transport's cap: the walk stops short of it
  // and `emitted` says how far it got.
  const size_t limit = cap - 256 < DEBUG_RESPONSE_MAX - 1024 ? cap - 256 : DEBUG_RESPONSE_MAX - 1024;
  DebugReply r;
  if (!debug_reply_open(&r, cap, limit)) return debug_reply_error(id, "oom");
  const uint64_t avail = total < MMIO_TRACE_RING ? total : MMIO_TRACE_RING;
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(total),
                  unsigned(avail));
  // The walk covers the whole ring if need be, because filtered-out records do not count towards
  // emitted.
  for (uint64_t i = 0; i < avail && r.emitted < uint32_t(count); ++i) {
    // With total 10 and avail 4, newest-first visits 9, 8, 7, 6 and the default order 6, 7, 8, 9.
    // Inside the loop avail is at least 1, so total - 1 cannot wrap.
    const uint64_t seq = newest ? total - 1 - i : total - avail + i;
    const MmioTraceRecord& e = ring[seq % MMIO_TRACE_RING];
    if (by_addr && e.addr != addr) continue;
    // The unsigned frame number is widened to 64 bits so that the comparison with a signed bound
    // stays correct for large values.
    if (frame_lo >= 0 && int64_t(e.frame) < frame_lo) continue;
    if (frame_hi >= 0 && int64_t(e.frame) > frame_hi) continue;
    if (!debug_reply_entry(&r,
                           "{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                           "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                           "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                           "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                           ull(e.seq), e.addr, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.a2, e.a3, e.sr,
                           e.epc, e.i_stat, e.i_mask, e.frame, unsigned(e.w)))
      break;
  }
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

}  // namespace

void handle_rtrace_arm(int id, const char* request) {
  debug_trace_mmio_arm(1);
  // Checked before the keys are read, so a full table is reported even when lo or hi is missing
  // too.
  if (s_mmio_rtrace_range_count >= int(DEBUG_MMIO_READ_RANGES)) return debug_reply_error(id, "max ranges reached");
  uint32_t lo = 0, hi = 0;
  if (debug_key_hex32(request, "lo", &lo) != DEBUG_KEY_OK) return debug_reply_error(id, "missing lo");
  if (debug_key_hex32(request, "hi", &hi) != DEBUG_KEY_OK) return debug_reply_error(id, "missing hi");
  // The slot is taken only after both keys have parsed, so a rejected request uses none up.
  const int slot = s_mmio_rtrace_range_count++;
  // The mask drops the top three address bits, so aliases of one register are stored alike:
  // 0xBF801070 and 0x9F801070 both become 0x1F801070. The reply shows the masked values.
  s_mmio_rtrace_ranges[slot] = {lo & kPhys, hi & kPhys};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                        lo & kPhys, hi & kPhys);
}

void handle_rtrace_ranges(int id, const char*) {
  debug_trace_mmio_arm(1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_mmio_rtrace_range_count);
  for (int i = 0; i < s_mmio_rtrace_range_count; ++i) {
    if (i) debug_server_send_fmt(",");
    debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_mmio_rtrace_ranges[i].lo,
                          s_mmio_rtrace_ranges[i].hi);
  }
  debug_server_send_fmt("]}");
}

void handle_rtrace_stats(int id, const char*) {
  debug_trace_mmio_arm(1);
  // With nothing recorded, oldest_seq and newest_seq are both 0, exactly as with a single record,
  // so total is what tells the two cases apart.
  const uint64_t t = debug_rings().mmio_rtrace_seq;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d}", id,
      ull(t), int(MMIO_RTRACE_RING), ull(t >= MMIO_RTRACE_RING ? t - MMIO_RTRACE_RING : 0), ull(t ? t - 1 : 0),
      s_mmio_rtrace_range_count);
}

void handle_rtrace_clear(int id, const char*) {
  debug_trace_mmio_arm(1);
  DebugRings& r = debug_rings();
  // dump() finds a record at its sequence number modulo the ring size, so head must return to 0
  // together with the sequence.
  r.mmio_rtrace_seq = 0;
  r.mmio_rtrace_head = 0;
  diag_host_release(r.mmio_rtrace, sizeof r.mmio_rtrace);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_mmio_clear(int id, const char*) {
  debug_trace_mmio_arm(1);
  DebugRings& r = debug_rings();
  // The same reset as for the read ring, on the write ring's own counters; neither clear touches
  // the other ring.
  r.mmio_seq = 0;
  r.mmio_head = 0;
  diag_host_release(r.mmio, sizeof r.mmio);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_rtrace_dump(int id, const char* request) {
  debug_trace_mmio_arm(1);
  // The rings may be read only once their storage is ready, so this check has to come before
  // dump().
  if (!debug_server_storage_ready()) return debug_reply_error(id, "rtrace not initialized");
  dump(id, request, debug_rings().mmio_rtrace, debug_rings().mmio_rtrace_seq);
}

void handle_mmio_dump(int id, const char* request) {
  debug_trace_mmio_arm(1);
  if (!debug_server_storage_ready()) return debug_reply_error(id, "mmio trace not initialized");
  dump(id, request, debug_rings().mmio, debug_rings().mmio_seq);
}
