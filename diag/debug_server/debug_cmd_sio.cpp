// Serial-port commands: the port's registers and counters, its byte pacing,
// the interrupt-arming audit, the byte trace and the interrupt ring (both
// the port's), and the control-register trace this server keeps itself.
// The chain trace and the PC trace around serial accesses are not kept:
// they answer zero totals and empty lists, so a client written for them
// still reads a well-formed reply.
//
// The byte trace and the interrupt ring hold a million entries each, more
// than one reply may carry: a listing stops before the reply cap and says
// how many entries it sent ("truncated") rather than turning into
// "response too large".
#include <cstdio>
#include <cstring>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"
#include "diag/diag_ring.h"
#include "diag/psx_diag.h"
#include "platform/plat_memory.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/input/sio.h"
#include "runtime/input/sio_diag.h"


namespace {

// Slots in the control-register ring. An entry's slot is its sequence number modulo this, so entry
// 16384 lands in slot 0 and replaces entry 0.
enum : uint32_t { SIO_CTRL_TRACE_CAP = 16384 };
// Room kept below the reply cap for the head, the close and the line feed.
constexpr size_t kReplyMargin = 64 * 1024;

// One control-register write with the guest state around it. The fields are copied when the write
// is logged, so a listing made later still shows the values of that moment.
struct SioCtrlRegEntry {
  uint64_t seq;
  // byte_seq holds the byte trace's total at the write. Bytes are numbered from 0, so it is also
  // the number of the next byte to be logged, and it ties this ring to the byte trace.
  uint32_t pc, func, value, byte_seq;
  uint32_t cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3;
  uint32_t sr, epc, istat, imask;
  uint8_t width, in_exc, ctr;
};

// Bound as a reference to an array, not a pointer, so the table keeps its length in its type and
// can be handed whole to diag_ring_release.
SioCtrlRegEntry (&s_sio_ctrl_reg_trace)[SIO_CTRL_TRACE_CAP] =
    plat_mem_table<SioCtrlRegEntry[SIO_CTRL_TRACE_CAP]>("the serial control register trace", PLAT_TABLE_TRACE);
// Entries logged since the start or the last clear, and also the number the next one gets. The
// readers derive the held count from it as the smaller of this and the capacity.
uint64_t s_sio_ctrl_reg_trace_seq = 0;

// A reply buffer for n entries of about `per` bytes each, never above the cap.
bool open_listing(DebugReply* r, uint64_t n, size_t per) {
  // For 64 entries of 300 bytes this gives 19200 + 65536 = 84736 bytes, and the limit passed as
  // the third argument is 32768 lower, at 51968. That gap leaves room for the closing text after
  // the last entry.
  size_t cap = size_t(n) * per + kReplyMargin;
  if (cap > DEBUG_RESPONSE_MAX - 4096) cap = DEBUG_RESPONSE_MAX - 4096;
  return debug_reply_open(r, cap, cap - kReplyMargin / 2);
}

// The result is what the listing loops act on: false ends the loop, and close_listing then
// finishes the JSON so that it still parses.
bool put_trace_entry(DebugReply* r, const SioTraceEntry& e) {
  return debug_reply_entry(
      r,
      "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,\"dev_post\":%d,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\","
      "\"slot0\":%d,\"slot1\":%d}",
      e.seq, e.tx, e.rx, e.mc_pre, e.mc_post, e.dev_pre, e.dev_post, e.ctrl, e.func, e.abort, e.irq_cd, e.in_exc,
      e.ctr, e.sr, e.slot0, e.slot1);
}

// Any code other than 1 or 2 reads "unknown", 0 included. The src filter of the interrupt listings
// compares the number, not this name.
const char* irq_src_name(uint8_t src) { return src == 1 ? "card" : src == 2 ? "pad" : "unknown"; }

bool put_irq_entry(DebugReply* r, const SioIrqEntry& e) {
  return debug_reply_entry(
      r,
      "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\","
      "\"i_stat_after\":\"0x%08X\"}",
      e.seq, irq_src_name(e.src), e.slot, e.delay, e.byte_seq, e.mc_state, e.active_device, e.ctrl, e.func,
      e.counter_7514, e.i_stat_before, e.i_stat_after);
}

// The entry's 64-bit seq is cast because uint64_t need not be unsigned long long, which is what
// %llu expects.
bool put_ctrl_entry(DebugReply* r, const SioCtrlRegEntry& e) {
  return debug_reply_entry(
      r,
      "{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,\"cpu_pc\":\"0x%08X\","
      "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
      "\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
      (unsigned long long)e.seq, e.pc, e.func, e.value, e.byte_seq, e.cpu_pc, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1,
      e.a2, e.a3, e.sr, e.epc, e.istat, e.imask, e.width, e.in_exc, e.ctr);
}

// A window [lo, hi] around byte_seq, compared unsigned.
void byte_seq_window(int byte_seq, int before, int after, uint32_t* lo, uint32_t* hi) {
  // A negative width counts as zero, so the window shrinks to the byte itself on that side.
  // Callers must have refused a negative byte_seq already. With byte_seq 5, before 8 and after 16
  // the window is 0 to 21; with byte_seq 100 it is 92 to 116.
  if (before < 0) before = 0;
  // The upper bound cannot wrap: two ints at their largest add up to 4294967294, which still fits
  // in 32 bits.
  if (after < 0) after = 0;
  *lo = before < byte_seq ? uint32_t(byte_seq - before) : 0;
  *hi = uint32_t(byte_seq) + uint32_t(after);
}

// Listings end with their own line feed, before the reply's framing one.
void close_listing(DebugReply* r, bool with_emitted) {
  // Tested first, so a cut listing reports its emitted count even when the caller did not ask for
  // one.
  if (r->full)
    debug_reply_put(r, "],\"emitted\":%u,\"truncated\":true}\n", r->emitted);
  else if (with_emitted)
    debug_reply_put(r, "],\"emitted\":%u}\n", r->emitted);
  else
    debug_reply_put(r, "]}\n");
  debug_reply_send(r);
}

}  // namespace

// The SIO write hook: the port calls it for every store to its registers;
// control-register writes are kept with the guest's registers at the write.
void debug_server_log_sio_write(uint32_t addr, uint32_t value, uint32_t width) {
  // Only the low four address bits are compared, so the hook relies on being called for the port's
  // own registers and nothing else.
  if ((addr & 0xF) != 0xA) return;  // 0x1F80104A: the control register
  // While the rings are off the counter does not move either, so consecutive sequence numbers may
  // span a stretch of writes that were not kept.
  if (!diag_server_rings_on()) return;
  SioCtrlRegEntry& e = s_sio_ctrl_reg_trace[s_sio_ctrl_reg_trace_seq % SIO_CTRL_TRACE_CAP];
  // The slot may hold an older entry. Clearing it first makes the registers read zero when there
  // is no CPU pointer, instead of showing those of an earlier write.
  e = SioCtrlRegEntry{};
  e.seq = s_sio_ctrl_reg_trace_seq++;
  e.pc = g_debug_last_store_pc;
  e.func = g_debug_current_func_addr;
  e.value = value;
  // Null for both outputs: only the total is wanted here, not the ring or its write position.
  e.byte_seq = sio_get_trace(nullptr, nullptr);
  if (const CPUState* cpu = debug_cpu_ptr) {
    e.cpu_pc = cpu->pc;
    // MIPS register numbers: 31 is ra, 29 is sp, 2 and 3 are v0 and v1, 4 to 7 are a0 to a3. In
    // coprocessor 0, 12 is the status register and 14 the exception PC.
    e.ra = cpu->gpr[31];
    e.sp = cpu->gpr[29];
    e.v0 = cpu->gpr[2];
    e.v1 = cpu->gpr[3];
    e.a0 = cpu->gpr[4];
    e.a1 = cpu->gpr[5];
    e.a2 = cpu->gpr[6];
    e.a3 = cpu->gpr[7];
    e.sr = cpu->cop0[12];
    e.epc = cpu->cop0[14];
  }
  e.istat = i_stat;
  e.imask = i_mask;
  e.width = uint8_t(width);
  e.in_exc = psx_get_in_exception() ? 1 : 0;
  // One byte of guest RAM at offset 0x7514. A zero can also mean that RAM was not there yet.
  e.ctr = g_psx_ram ? g_psx_ram[0x7514] : 0;
}

// Takes no arguments and gathers each value through its own getter. The masks to 16 bits keep the
// %04X fields at four digits.
void handle_sio_state(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
      "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,\"mc_read_done\":%d,"
      "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\","
      "\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
      id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), unsigned(sio_get_pad_buttons()) & 0xFFFF,
      int(sio_get_mc_probe_count()), int(sio_get_mc_ack_count()), int(sio_get_mc_cmd_count()),
      int(sio_get_mc_read_count()), int(sio_get_mc_read_done()), sio_get_mc_last_caller(),
      int(sio_get_mc_abort_count()), int(sio_get_mc_abort_state()), sio_get_mc_abort_ctrl() & 0xFFFF,
      int(sio_get_mc_max_state()), int(sio_get_tx_writes()), int(sio_get_tx_gated()),
      sio_get_last_ctrl_on_tx() & 0xFFFF);
}

// The port fills an array by position, so the indices here must match the order it writes. Slots
// 11 and 15 are not read; the two cross-device fields are sent as a constant 0 to keep the reply's
// shape.
void handle_pace_state(int id, const char*) {
  uint64_t p[16] = {};
  sio_get_pace_state(p);
  const char* owner = p[7] == 0 ? "none" : p[7] == 1 ? "card" : p[7] == 2 ? "pad" : "unknown";
  auto u = [](uint64_t v) { return (unsigned long long)v; };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
      "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
      "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
      "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
      "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
      "\"cross_device_pad_during_card\":%llu}\n",
      id, p[0] ? "cycle_paced" : "access_legacy", u(p[1]), int(g_sio_timing_active), u(p[2]), u(p[3]), u(p[4]),
      u(p[5]), u(p[6]), owner, u(p[8]), u(p[9]), u(p[10]), 0ull, u(p[12]), u(p[13]), u(p[14]), 0ull);
}

// Another positional array: slots 0 to 7 are sent as numbers and slot 9 becomes the break reason,
// with "n/a" for any code outside 1 to 3. Slot 8 is not reported.
void handle_sio_burst_stats(int id, const char*) {
  SioBurstStats s{};
  sio_get_burst_stats(&s);
  const uint64_t* v = s.value;
  const char* reason = v[9] == 1 ? "idle" : v[9] == 2 ? "mode_clear" : v[9] == 3 ? "capped" : "n/a";
  auto u = [](uint64_t x) { return (unsigned long long)x; };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
      "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
      "\"last_break_reason\":\"%s\"}\n",
      id, u(v[0]), u(v[1]), u(v[2]), u(v[3]), u(v[4]), u(v[5]), u(v[6]), u(v[7]), reason);
}

void handle_sio_arm_audit(int id, const char*) {
  // Three devices with seven values each, in the order of kDevices: card from 0, pad from 7, none
  // from 14. Adding a value per device means changing this size and the stride below together.
  uint32_t a[21] = {};
  sio_get_card_arm_audit(a);
  static const char* const kDevices[3] = {"card", "pad", "none"};
  DebugReply r;
  if (!debug_reply_open(&r, 2048, 2048)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                  int(sio_get_card_arm_countdown_after()));
  for (int d = 0; d < 3; ++d) {
    const uint32_t* v = a + d * 7;
    debug_reply_put(&r,
                    "%s\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                    "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                    d ? "," : "", kDevices[d], v[0], v[1], v[2], v[3], v[4] & 0xFFFF, v[5] & 0xFFFF, v[6] & 0xFFFF);
  }
  debug_reply_put(&r, "}}\n");
  debug_reply_send(&r);
}

void handle_sio_trace(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 64), 1, int(SIO_TRACE_CAP));
  const SioTraceEntry* ring = nullptr;
  uint32_t next = 0;
  const uint32_t total = sio_get_trace(&ring, &next);
  // Before the ring has wrapped only the first `total` slots hold entries; afterwards all of them
  // do.
  const uint32_t held = total < SIO_TRACE_CAP ? total : SIO_TRACE_CAP;
  const uint32_t n = uint32_t(count) < held ? uint32_t(count) : held;
  DebugReply r;
  if (!open_listing(&r, n, 300)) return debug_reply_error(id, "oom");
  // The head goes out before the entries, so "count" is the number planned. If the listing is cut,
  // "emitted" in the close tells how many really follow.
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(n));
  // Index of the oldest of the n newest entries. Adding the capacity makes up for an n larger than
  // next: with next 10 and n 64 the start is 54 slots before the ring's end.
  const uint32_t first = (next - n + SIO_TRACE_CAP) % SIO_TRACE_CAP;
  for (uint32_t i = 0; i < n && ring; ++i)
    if (!put_trace_entry(&r, ring[(first + i) % SIO_TRACE_CAP])) break;
  close_listing(&r, false);
}

void handle_sio_trace_window(int id, const char* request) {
  const int seq = json_get_int(request, "seq", -1);
  if (seq < 0) return debug_reply_error(id, "missing seq");
  int before = json_get_int(request, "before", 8);
  const int after = json_get_int(request, "after", 16);
  const SioTraceEntry* ring = nullptr;
  const uint32_t total = sio_get_trace(&ring, nullptr);
  // The lowest byte number still in the ring; anything below it has been overwritten.
  const uint32_t oldest = total >= SIO_TRACE_CAP ? total - SIO_TRACE_CAP : 0;
  DebugReply r;
  // Summed in 64 bits because two large ints plus one would overflow an int. The defaults give 8 +
  // 16 + 1 = 25 entries.
  const uint64_t span = uint64_t(before > 0 ? before : 0) + uint64_t(after > 0 ? after : 0) + 1;
  if (!open_listing(&r, span < uint64_t(SIO_TRACE_CAP) ? span : uint64_t(SIO_TRACE_CAP), 300)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total, oldest,
                  seq);
  if (total > 0 && ring) {
    if (before < 0) before = 0;
    uint64_t last = after < 0 ? uint64_t(seq) : uint64_t(seq) + uint64_t(after);
    // A window running past the newest byte is cut there. If seq itself lies far enough beyond it,
    // first ends up above last and the list is empty rather than an error.
    if (last >= total) last = total - 1;
    // Starts at the oldest held byte when the window would reach below it. Seq 100 with before 8
    // starts at 92 if that is still held; seq 5 with before 8 starts at the oldest.
    const uint64_t first =
        (before < seq && uint32_t(seq - before) >= oldest) ? uint64_t(seq - before) : uint64_t(oldest);
    for (uint64_t i = first; i <= last; ++i) {
      const SioTraceEntry& e = ring[i % SIO_TRACE_CAP];
      // A slot is trusted only if it carries the number looked for; one holding a different entry
      // is skipped, so "emitted" can be below the window's width.
      if (e.seq != uint32_t(i)) continue;
      if (!put_trace_entry(&r, e)) break;
    }
  }
  close_listing(&r, true);
}

void handle_sio_irq_dump(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 64), 1, int(SIO_IRQ_RING_CAP));
  const int src = json_get_int(request, "src", -1);
  const SioIrqEntry* ring = nullptr;
  uint32_t next = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &next);
  const uint32_t held = total < SIO_IRQ_RING_CAP ? total : SIO_IRQ_RING_CAP;
  const uint32_t shown = uint32_t(count) < held ? uint32_t(count) : held;
  DebugReply r;
  if (!open_listing(&r, shown, 300)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total,
                  int(shown), src);
  const uint32_t first = (next - shown + SIO_IRQ_RING_CAP) % SIO_IRQ_RING_CAP;
  for (uint32_t i = 0; i < shown && ring; ++i) {
    const SioIrqEntry& e = ring[(first + i) % SIO_IRQ_RING_CAP];
    // The filter runs after the newest `count` entries were picked, so "shown" counts entries
    // examined and "emitted" those that matched. A negative src turns it off.
    if (src >= 0 && e.src != src) continue;
    if (!put_irq_entry(&r, e)) break;
  }
  close_listing(&r, true);
}

void handle_sio_irq_window(int id, const char* request) {
  const int byte_seq = json_get_int(request, "byte_seq", -1);
  if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
  uint32_t lo = 0, hi = 0;
  byte_seq_window(byte_seq, json_get_int(request, "before", 8), json_get_int(request, "after", 16), &lo, &hi);
  const int src = json_get_int(request, "src", -1);
  const SioIrqEntry* ring = nullptr;
  const uint32_t total = sio_get_irq_ring(&ring, nullptr);
  const uint32_t held = total < SIO_IRQ_RING_CAP ? total : SIO_IRQ_RING_CAP;
  DebugReply r;
  // Matches are not known before the scan, so room is made for 4096 entries at most; a wider
  // result ends as truncated.
  if (!open_listing(&r, 4096, 300)) return debug_reply_error(id, "oom");
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[",
                  id, total, held, byte_seq, src);
  for (uint32_t i = 0; i < held && ring; ++i) {
    // Walks from oldest to newest. held is never above total, so the subtraction cannot go below
    // zero. The slot comes from the total, which relies on entry k being stored at k modulo the
    // capacity.
    const SioIrqEntry& e = ring[(total + i - held) % SIO_IRQ_RING_CAP];
    if (e.byte_seq < lo || e.byte_seq > hi || (src >= 0 && e.src != src)) continue;
    if (!put_irq_entry(&r, e)) break;
  }
  close_listing(&r, true);
}

void handle_sio_ctrl_reg_trace(int id, const char* request) {
  const uint64_t total = s_sio_ctrl_reg_trace_seq;
  const uint64_t held = total < uint64_t(SIO_CTRL_TRACE_CAP) ? total : uint64_t(SIO_CTRL_TRACE_CAP);
  // Zero is allowed here, unlike in the byte and interrupt listings: it returns the totals with an
  // empty list.
  uint64_t n = uint64_t(debug_clamp(json_get_int(request, "count", 200), 0, int(SIO_CTRL_TRACE_CAP)));
  if (n > held) n = held;
  DebugReply r;
  if (!open_listing(&r, n, 520)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)held);
  // Loops over sequence numbers, not slots. With total 20000 and n 200 it runs from 19800, in slot
  // 3416, to 19999.
  for (uint64_t s = total - n; s < total; ++s)
    if (!put_ctrl_entry(&r, s_sio_ctrl_reg_trace[s % SIO_CTRL_TRACE_CAP])) break;
  close_listing(&r, false);
}

void handle_sio_ctrl_reg_window(int id, const char* request) {
  const int byte_seq = json_get_int(request, "byte_seq", -1);
  if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
  uint32_t lo = 0, hi = 0;
  byte_seq_window(byte_seq, json_get_int(request, "before", 8), json_get_int(request, "after", 16), &lo, &hi);
  const uint64_t total = s_sio_ctrl_reg_trace_seq;
  const uint64_t held = total < uint64_t(SIO_CTRL_TRACE_CAP) ? total : uint64_t(SIO_CTRL_TRACE_CAP);
  DebugReply r;
  if (!open_listing(&r, held, 520)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)held, byte_seq);
  for (uint64_t i = 0; i < held; ++i) {
    const SioCtrlRegEntry& e = s_sio_ctrl_reg_trace[(total - held + i) % SIO_CTRL_TRACE_CAP];
    // Control writes made between the same two bytes share one byte_seq, so they fall in or out of
    // the window together. The whole ring is scanned for them.
    if (e.byte_seq < lo || e.byte_seq > hi) continue;
    if (!put_ctrl_entry(&r, e)) break;
  }
  close_listing(&r, true);
}

// The counter must go back to zero along with the release, since the readers judge by it which
// slots hold entries. Numbering restarts at 0; the port's own rings are left alone.
void handle_sio_ctrl_reg_clear(int id, const char*) {
  diag_ring_release(s_sio_ctrl_reg_trace);
  s_sio_ctrl_reg_trace_seq = 0;
  debug_reply_ok(id);
}

void handle_chain_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void handle_sio_pc_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n", id);
}

// The argument is still required and echoed, so a client sees the same errors and fields as with
// the other byte windows.
void handle_sio_pc_window(int id, const char* request) {
  const int byte_seq = json_get_int(request, "byte_seq", -1);
  if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}\n",
                        id, byte_seq);
}
