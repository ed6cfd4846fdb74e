// Memory-card commands: the two slots and their image buffers, the serial
// port's card transactions and hand-off events, the card read summary and
// data-write watch, and a card-manager trace this server keeps (nothing
// writes it in this runtime, so it answers an empty ring until then).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"
#include "platform/plat_memory.h"
#include "runtime/input/memcard.h"
#include "runtime/input/sio_diag.h"

namespace {

// Reports on the memory cards and on the traces kept around them, one handler per command. A
// handler limits the requested count to what a ring holds, works out the slot of the oldest record
// wanted, and formats from there into a DebugReply that is sent at the end. Most records are read
// in place through pointers lent by the card and serial modules; only the card-manager trace and
// its counter live here. The two reset commands and the trace clear are the ones that change
// anything.
enum : uint32_t { CARD_MGR_TRACE_CAP = 65536, CARD_IMAGE_BYTES = 0x20000 };

// One slot of the card-manager trace. The stored seq proves which record a slot holds, since a
// slot is reused every 65536 records; handle_card_mgr_trace lists a slot only when it matches the
// number expected there.
struct CardMgrEntry {
  uint64_t seq;
  uint32_t func, ra, pc, a0, a1, a2, a3, v0, t0, t1, frame;
  uint32_t s9f20, s9f24, s9f28, s9f2c, s9f30, s9f34;
  uint32_t s7258, s725c, s7264, s74bc, s7500, s7504, s7508, s750c, s7510, s7514, s7518, s751c, s7520, s7528,
      s752c, s7558, s7568, s756c;
  uint32_t rep;
  uint8_t src;
};

// A reference to the whole array, not a pointer, so sizeof yields the full table size;
// handle_card_mgr_clear relies on that.
CardMgrEntry (&s_card_mgr_trace)[CARD_MGR_TRACE_CAP] =
    plat_mem_table<CardMgrEntry[CARD_MGR_TRACE_CAP]>("the card manager trace");
// Counts records since the last clear. Record s belongs in slot s % CARD_MGR_TRACE_CAP, and a
// count of 0 makes every page empty.
uint64_t s_card_mgr_trace_seq = 0;

// The value is the index, so the order of the names has to follow the numbering of end_reason: 1
// reads "success", and 7 or more reads "unknown".
const char* end_reason_name(uint8_t r) {
  static const char* const kNames[7] = {"open",        "success",       "abort_reselect", "abort_reset",
                                        "abort_slot",  "abort_bad_cmd", "abort_other"};
  return r < 7 ? kNames[r] : "unknown";
}

// Indexed in the same way; kind 0 and any kind from 6 up both read "?".
const char* handoff_kind_name(uint8_t k) {
  static const char* const kNames[6] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
  return k < 6 ? kNames[k] : "?";
}

char magic_char(uint8_t b) { return b >= 32 && b <= 126 ? char(b) : '?'; }

// One transaction, with up to 256 bytes each way.
// A whole transaction takes at most this much text: one is started only
// while that much room is left, so a listing stops between entries.
constexpr size_t kTxnText = 4200;

// Writes one transaction through many small puts, so it does by hand what debug_reply_entry does
// for a single format: it tests the room, places the comma from r->emitted, sets full and counts
// the entry. False means nothing was written.
bool put_txn(DebugReply* r, const SioCardTxn& t, bool live) {
  // Each byte takes 7 characters with its comma, so 256 bytes in both directions need 3584 of the
  // 4200, leaving 616 for the other fields. The further 256 bytes are kept for the text that
  // closes the list.
  if (r->cap - r->len < kTxnText + 256) {
    r->full = true;
    return false;
  }
  debug_reply_put(r,
                  "%s{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                  "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                  "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                  r->emitted ? "," : "", t.txn_seq, t.slot, t.cmd, t.sector, t.bytes, t.acks, t.start_byte_seq,
                  t.end_byte_seq, t.start_func, t.end_func, end_reason_name(t.end_reason), t.terminal_state,
                  live ? "true" : "false");
  // The "bytes" field shows the transaction's full count, while the arrays stop at the
  // SIO_TXN_BYTES positions that are stored.
  const unsigned n = t.bytes < unsigned(SIO_TXN_BYTES) ? unsigned(t.bytes) : unsigned(SIO_TXN_BYTES);
  for (unsigned i = 0; i < n; ++i) debug_reply_put(r, "%s\"0x%02X\"", i ? "," : "", t.tx[i]);
  debug_reply_put(r, "],\"rx\":[");
  for (unsigned i = 0; i < n; ++i) debug_reply_put(r, "%s\"0x%02X\"", i ? "," : "", t.rx[i]);
  debug_reply_put(r, "]}");
  ++r->emitted;
  return true;
}

}  // namespace

void handle_mc_status(int id, const char*) {
  char slot_text[2][1400];
  for (int s = 0; s < 2; ++s) {
    const char* path = nullptr;
    uint8_t magic[2] = {0, 0};
    int present = 0, dirty = 0;
    memcard_debug_info(s, &path, magic, &present, &dirty);
    char escaped[1024];
    // A slot without a path gives an empty string. The escaped path is held to 1024 bytes, which
    // leaves 376 of the slot's 1400 for the remaining fields.
    json_escape_string(escaped, sizeof escaped, path ? path : "");
    std::snprintf(slot_text[s], sizeof slot_text[s],
                  "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\","
                  "\"flush_result\":%d}",
                  present ? "true" : "false", dirty ? "true" : "false", escaped, magic_char(magic[0]),
                  magic_char(magic[1]), magic[0], magic[1], memcard_last_flush_result(s));
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slot_text[0], slot_text[1]);
}

void handle_card_buffer_dump(int id, const char* request) {
  const int slot = json_get_int(request, "slot", 0);
  const int offset = json_get_int(request, "offset", 0);
  int len = json_get_int(request, "len", 256);
  if (slot != 0 && slot != 1) return debug_reply_error(id, "bad slot");
  // The cast makes a negative offset huge, so one comparison rejects both ends: -1 becomes
  // 0xFFFFFFFF. An offset of exactly 0x20000 passes, ends up with length 0 and gets the read error
  // further down.
  if (uint32_t(offset) > CARD_IMAGE_BYTES) return debug_reply_error(id, "bad offset");
  if (len <= 0) return debug_reply_error(id, "bad len");
  if (len > int(CARD_IMAGE_BYTES)) len = int(CARD_IMAGE_BYTES);
  // Shortens a request that runs past the image: offset 0x1FF80 with len 256 leaves 0x20000 -
  // 0x1FF80 = 128 bytes.
  if (len > int(CARD_IMAGE_BYTES) - offset) len = int(CARD_IMAGE_BYTES) - offset;
  uint8_t* data = static_cast<uint8_t*>(std::malloc(len > 0 ? size_t(len) : 1));
  if (!data) return debug_reply_error(id, "alloc failed");
  const size_t got = len > 0 ? memcard_debug_read_buffer(slot, size_t(offset), size_t(len), data) : 0;
  // Nothing read is answered as an error, never as an empty dump. A short read is accepted, and
  // the reply's len then gives the bytes obtained.
  if (got == 0) {
    std::free(data);
    return debug_reply_error(id, "slot empty or read failed");
  }
  DebugReply r;
  if (!debug_reply_open(&r, got * 2 + 256, got * 2 + 256)) {
    std::free(data);
    return debug_reply_error(id, "alloc failed");
  }
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, slot, offset,
                  int(got));
  static const char kHex[] = "0123456789abcdef";
  // No room test is needed per byte: the buffer was sized at two digits per byte read plus 256 for
  // the head and the tail.
  for (size_t i = 0; i < got; ++i) {
    r.buf[r.len++] = kHex[data[i] >> 4];
    r.buf[r.len++] = kHex[data[i] & 15];
  }
  r.buf[r.len] = 0;
  std::free(data);
  debug_reply_put(&r, "\"}");
  debug_reply_send(&r);
}

void handle_card_trace_dump(int id, const char* request) {
  int count = json_get_int(request, "count", 200);
  if (count > int(CARD_MGR_TRACE_CAP)) count = int(CARD_MGR_TRACE_CAP);
  char lo[32], hi[32];
  // Only the presence of a text bound counts. If addr_lo is found, addr_hi is not even read, and
  // neither value is used afterwards.
  const bool filtered = json_get_str(request, "addr_lo", lo, sizeof lo) || json_get_str(request, "addr_hi", hi, sizeof hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id, count,
                        filtered ? 1 : 0);
}

void handle_card_txn_dump(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 16), 1, int(SIO_TXN_CAP));
  const int slot = json_get_int(request, "slot", -1);
  const SioCardTxn* ring = nullptr;
  uint32_t next = 0;
  int open = 0;
  // Returns how many transactions have closed in all, which can exceed what the ring keeps; held
  // is the smaller of that and the ring size. The transaction still in progress comes separately,
  // as a pointer that is null when there is none.
  const uint32_t closed = sio_get_card_txns(&ring, &next, &open);
  const SioCardTxn* live = sio_get_card_txn_live();
  const uint32_t held = closed < SIO_TXN_CAP ? closed : SIO_TXN_CAP;
  const uint32_t n = uint32_t(count) < held ? uint32_t(count) : held;
  DebugReply r;
  // One more than n makes room for the live transaction. The default of 16 gives 17 * 4200 + 1024
  // = 72424 bytes, and larger requests are held below the server's response limit, where put_txn
  // ends the list early.
  size_t cap = size_t(n + 1) * kTxnText + 1024;
  if (cap > DEBUG_RESPONSE_MAX - 4096) cap = DEBUG_RESPONSE_MAX - 4096;
  if (!debug_reply_open(&r, cap, cap)) return debug_reply_error(id, "oom");
  debug_reply_put(&r,
                  "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[",
                  id, closed, live ? "true" : "false", slot, int(n));
  // The slot of the oldest record wanted, with next being the one after the newest. Adding the
  // ring size undoes the unsigned wrap: in a ring of 8 with next 2 and n 3 this gives 7, so slots
  // 7, 0 and 1 are read.
  const uint32_t first = (next - n + SIO_TXN_CAP) % SIO_TXN_CAP;
  for (uint32_t i = 0; i < n && ring && !r.full; ++i) {
    const SioCardTxn& t = ring[(first + i) % SIO_TXN_CAP];
    // The slot filter works inside the newest n, so fewer than "count" may be listed; a negative
    // slot accepts both.
    if (slot >= 0 && t.slot != slot) continue;
    put_txn(&r, t, false);
  }
  // The open transaction is newer than any closed one, so it comes last. It is not part of
  // "count", but it does add to "emitted".
  if (live && !r.full && (slot < 0 || live->slot == slot)) put_txn(&r, *live, true);
  debug_reply_put(&r, r.full ? "],\"emitted\":%u,\"truncated\":true}\n" : "],\"emitted\":%u}\n", r.emitted);
  debug_reply_send(&r);
}

void handle_card_handoff(int id, const char* request) {
  int count = json_get_int(request, "count", 64);
  uint32_t next = 0, recorded = 0;
  const SioCardHandoff* ring = sio_get_card_handoff(&next, &recorded);
  const uint32_t cap = sio_card_handoff_cap();
  // Negatives must go before the unsigned comparisons below, where -1 would look like a huge count
  // and be cut to the whole ring instead of to nothing.
  if (count < 0) count = 0;
  if (uint32_t(count) > cap) count = int(cap);
  if (uint32_t(count) > recorded) count = int(recorded);
  // A zero count also keeps the loop from running, and with it the remainder by cap, which would
  // divide by zero.
  if (!ring || cap == 0) count = 0;
  DebugReply r;
  if (!debug_reply_open(&r, size_t(count) * 220 + 512, size_t(count) * 220 + 512)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                  sio_card_handoff_armed(), int(recorded), count);
  for (int i = 0; i < count; ++i) {
    // Adding cap before subtracting keeps the index from going below zero: cap 10, next 4 and
    // count 6 start at slot 8 and read 8, 9, 0, 1, 2, 3, oldest first.
    const SioCardHandoff& e = ring[(next + cap - uint32_t(count) + uint32_t(i)) % cap];
    debug_reply_entry(&r,
                      "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                      "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                      handoff_kind_name(e.kind), e.byte, e.imask & 0x7FFu, e.pc, e.func, e.ctrl, e.stat, e.card_state,
                      (unsigned long long)e.cyc);
  }
  debug_reply_put(&r, "]}\n");
  debug_reply_send(&r);
}

void handle_card_read_summary(int id, const char*) {
  const CardReadSummaryEntry* e = nullptr;
  const uint32_t n = card_read_summary_get(&e);
  DebugReply r;
  if (!debug_reply_open(&r, 16384, 15872)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, n, int(CARD_READ_SUMMARY_MAX));
  for (uint32_t i = 0; i < n && e; ++i) {
    char peek[33];
    // Each step prints two digits and a terminator, and the next step overwrites that terminator;
    // 16 bytes need 32 digits and one final zero, hence the 33.
    for (int b = 0; b < 16; ++b) std::snprintf(peek + b * 2, 3, "%02X", e[i].data_peek[b]);
    if (!debug_reply_entry(&r,
                           "{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                           "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\","
                           "\"dest_ram\":\"0x%08X\",\"data_peek\":\"%s\"}",
                           (unsigned long long)e[i].seq, (unsigned long long)e[i].cyc, e[i].slot, e[i].cmd,
                           e[i].sector, e[i].checksum, e[i].data_idx, e[i].current_func, e[i].last_store_pc,
                           e[i].dest_ram, peek))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_card_read_summary_reset(int id, const char*) {
  card_read_summary_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_card_data_writes(int id, const char* request) {
  int count = json_get_int(request, "count", 256);
  // Zero or a negative count is raised to 1, unlike the hand-off listing, where it gives an empty
  // list.
  if (count <= 0) count = 1;
  if (count > int(CARD_DATA_WRITES_SIZE)) count = int(CARD_DATA_WRITES_SIZE);
  const CardDataWriteEntry* ring = nullptr;
  uint64_t total = 0;
  uint32_t head = 0;
  const uint32_t avail = card_data_writes_get(&ring, &total, &head);
  const uint32_t n = uint32_t(count) < avail ? uint32_t(count) : avail;
  DebugReply r;
  if (!debug_reply_open(&r, 65536, 65024)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
                  (unsigned long long)total, avail, int(n));
  for (uint32_t i = 0; i < n && ring; ++i) {
    // Runs oldest first up to the slot before head. When a long listing spends its budget, the
    // newest writes are therefore the ones left out, while "count" still shows n.
    const CardDataWriteEntry& e = ring[(head - n + i + CARD_DATA_WRITES_SIZE) % CARD_DATA_WRITES_SIZE];
    if (!debug_reply_entry(&r,
                           "{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
                           "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                           (unsigned long long)e.seq, (unsigned long long)e.cyc, e.addr, e.value, e.width, e.mc_state,
                           e.mc_idx, e.slot, e.store_pc, e.func))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_card_data_writes_reset(int id, const char*) {
  card_data_writes_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_card_mgr_trace(int id, const char* request) {
  const int count = debug_clamp(json_get_int(request, "count", 256), 1, int(CARD_MGR_TRACE_CAP));
  const int newest = json_get_int(request, "newest", 0);
  const int before = json_get_int(request, "before", -1);
  const uint64_t total = s_card_mgr_trace_seq;
  const uint64_t oldest = total >= CARD_MGR_TRACE_CAP ? total - CARD_MGR_TRACE_CAP : 0;
  // An exclusive upper bound for paging: passing the lowest seq already seen as before gives the
  // page preceding it. A negative or too large value means the end of the trace.
  uint64_t bound = before >= 0 && uint64_t(before) < total ? uint64_t(before) : total;
  // A bound older than anything held is raised to oldest, giving an empty page and keeping the
  // next subtraction from wrapping. With total 70000 the oldest is 4464, so before 1000 lists
  // nothing.
  if (bound < oldest) bound = oldest;
  const uint64_t n = bound - oldest < uint64_t(count) ? bound - oldest : uint64_t(count);
  DebugReply r;
  if (!debug_reply_open(&r, size_t(n) * 688 + 256, size_t(n) * 688 + 256 - 688)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest);
  for (uint64_t i = 0; i < n; ++i) {
    // Both directions cover the same records and differ only in order: bound 5000 with n 256 gives
    // 4744 up to 4999, or 4999 down to 4744 when newest is set.
    const uint64_t s = newest ? bound - 1 - i : bound - n + i;
    const CardMgrEntry& e = s_card_mgr_trace[s % CARD_MGR_TRACE_CAP];
    // A slot whose stored number differs was never filled or holds another record. It is passed by
    // but still uses up one of the n places.
    if (s < oldest || s >= total || e.seq != s) continue;
    if (!debug_reply_entry(
            &r,
            "{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"v0\":\"0x%08X\",\"t0\":\"0x%08X\","
            "\"t1\":\"0x%08X\",\"s9f20\":\"0x%08X\",\"s9f24\":\"0x%08X\",\"s9f28\":\"0x%08X\",\"s9f2c\":\"0x%08X\","
            "\"s9f30\":\"0x%08X\",\"s9f34\":\"0x%08X\",\"s7258\":\"0x%08X\",\"s725c\":\"0x%08X\",\"s7264\":\"0x%08X\","
            "\"s74bc\":\"0x%08X\",\"s7500\":\"0x%08X\",\"s7504\":\"0x%08X\",\"s7508\":\"0x%08X\",\"s750c\":\"0x%08X\","
            "\"s7510\":\"0x%08X\",\"s7514\":\"0x%08X\",\"s7518\":\"0x%08X\",\"s751c\":\"0x%08X\",\"s7520\":\"0x%08X\","
            "\"s7528\":\"0x%08X\",\"s752c\":\"0x%08X\",\"s7558\":\"0x%08X\",\"s7568\":\"0x%08X\",\"s756c\":\"0x%08X\"}",
            (unsigned long long)e.seq, e.src, e.rep, e.frame, e.func, e.pc, e.ra, e.a0, e.a1, e.a2, e.a3, e.v0, e.t0,
            e.t1, e.s9f20, e.s9f24, e.s9f28, e.s9f2c, e.s9f30, e.s9f34, e.s7258, e.s725c, e.s7264, e.s74bc, e.s7500,
            e.s7504, e.s7508, e.s750c, e.s7510, e.s7514, e.s7518, e.s751c, e.s7520, e.s7528, e.s752c, e.s7558,
            e.s7568, e.s756c))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_card_mgr_clear(int id, const char*) {
  // Slots and counter are reset together. With the counter left alone, later pages would look for
  // numbers that the zeroed slots no longer carry.
  std::memset(s_card_mgr_trace, 0, sizeof s_card_mgr_trace);
  s_card_mgr_trace_seq = 0;
  debug_reply_ok(id);
}
