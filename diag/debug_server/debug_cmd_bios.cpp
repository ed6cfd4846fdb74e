// The guest's BIOS side and how the guest enters functions and the BIOS:
// the arm list and ring of the function-entry trace, the unknown-dispatch
// ring, the BIOS-call ring the kernel's table dispatch feeds, the ring of
// natively handled BIOS calls, the guest's TTY output, the active BIOS
// image, the BIOS event control blocks in guest RAM, and the GPU's records
// of image uploads and readbacks.
//
// Listings walk their ring through the window helper (debug_reply.h):
// the newest n records, or a window clamped to what the ring still holds,
// each record checked against its stored sequence. The event-control-block
// snapshot reads guest RAM through debug_guest_read. The unknown-dispatch
// summary ranks the count table without changing it. Emulation thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/fntrace.h"
#include "diag/psx_segment_miss.h"
#include "mods/text_xlate_codec.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/gpu/gpu.h"

namespace {

// Answers debug commands with JSON replies: a handler reads its keys from the request text, asks
// the module that owns the records for a total or count, and formats what it gets back. Short
// fixed answers go straight through debug_server_send_fmt. Listings open a DebugReply, put the
// head, add entries, put the closing brackets and send, in that order, since sending also frees
// the buffer. No handler keeps state between commands; arm list, rings and counters belong to
// other modules.
constexpr size_t kFntraceReply = 4u << 20, kFntraceBudget = 4194048;
constexpr int kFntraceDefault = 256;
constexpr size_t kLogReply = 2u << 20;
// Each budget stands 128 to 512 bytes below its buffer. An entry may start only under the budget,
// so the gap has to hold the last entry started plus the closing text: the tail listing here stops
// starting entries at 2096896 of 2097152 bytes, leaving 256. Lengthening an entry's format means
// checking this gap again.
constexpr size_t kUnknownTailBudget = 2096896, kUnknownSummaryBudget = 2097024;
constexpr size_t kBiosCountsBudget = 2096896, kBiosTailBudget = 2096640;
constexpr uint32_t kSummaryRows = 200;
constexpr int kTtyDefault = 4096, kTtyMax = 65536;
constexpr size_t kHleReply = 8u << 20, kHleBudget = 8388096;
constexpr size_t kHistoryReply = 65536, kA0Budget = 65036, kC0Budget = 65236;
constexpr int kEvcbDumpDefault = 8;
// A block is seven 32-bit words. The cap of 32 bounds the blocks read into a snapshot and the
// blocks printed from one, and kEvcbText depends on it: 512 + 32 * 160 = 5632 bytes of text per
// snapshot.
constexpr uint32_t kEvcbBlockBytes = 28, kEvcbMaxBlocks = 32;
// An event-control-block snapshot as text, at most.
constexpr size_t kEvcbText = 512 + kEvcbMaxBlocks * 160;

// Guest words of the kernel's event-control-block bookkeeping.
constexpr uint32_t kEvcbTablePtr = 0x120, kEvcbTableSize = 0x124;
// 0x755A is not a multiple of four, and evcb_live reads it as a single byte; the other two are
// read as whole words.
constexpr uint32_t kCounter7514 = 0x7514, kFlag755A = 0x755A, kFlag75C0 = 0x75C0;

// The little-endian guest word at a (RAM, read without side effects); 0
// when the read is refused.
uint32_t guest_word(uint32_t a) {
  // Bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned before its shift
  // because a value of 0x80 or more would not fit a signed int. A caller cannot tell a refused
  // read from a stored zero.
  uint8_t b[4] = {};
  if (debug_guest_read(a, b, 4, 0, nullptr, 0) != 0) return 0;
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

// Shared by the live snapshot and the ring dump. It writes with debug_reply_put, so the text
// neither counts in r->emitted nor stops at the entry budget, and it would be cut at the buffer's
// end; callers therefore reserve kEvcbText bytes per snapshot and place the commas between
// snapshots themselves. Five of a block's seven words are printed.
void emit_evcb_snapshot_json(DebugReply* r, const EvcbSnapshot& s) {
  debug_reply_put(r,
                  "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
                  "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
                  "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                  (unsigned long long)s.seq, (unsigned long long)s.fn_entry_seq, s.tag ? "exit" : "entry", s.evcb_base,
                  s.evcb_total_bytes, s.entry_count, s.a0, s.a1, s.v0, s.counter_7514, s.flag_755A, s.flag_75C0,
                  s.frame);
  // The head prints entry_count as stored, while the loop is held to 32 blocks whatever that count
  // says, so it stays within the text reserved for it.
  const uint32_t n = s.entry_count < kEvcbMaxBlocks ? s.entry_count : kEvcbMaxBlocks;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t* b = s.entries[i];
    debug_reply_put(r,
                    "%s{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                    "\"fhandler\":\"0x%08X\"}",
                    i ? "," : "", i, b[0], b[1], b[2], b[3], b[4]);
  }
  debug_reply_put(r, "]}");
}

// The live snapshot: the kernel's table pointer and size, its counters, and
// the blocks that lie wholly inside RAM.
void evcb_live(const CPUState* cpu, EvcbSnapshot* s) {
  // Zeroing first matters because the block loop below can stop early: blocks it never reaches
  // then print as zeros. It also leaves tag 0, so a live snapshot is labelled "entry".
  std::memset(s, 0, sizeof *s);
  // All ones marks a snapshot that has no place in the ring; it prints as 18446744073709551615.
  s->seq = s->fn_entry_seq = ~0ull;
  // MIPS register numbers: 4 and 5 are the first two arguments, 2 is the return value.
  s->a0 = cpu->gpr[4];
  s->a1 = cpu->gpr[5];
  s->v0 = cpu->gpr[2];
  s->evcb_base = guest_word(kEvcbTablePtr);
  s->evcb_total_bytes = guest_word(kEvcbTableSize);
  s->counter_7514 = guest_word(kCounter7514);
  uint8_t flag = 0;
  // If this read is refused, flag keeps the 0 it was given above.
  debug_guest_read(kFlag755A, &flag, 1, 0, nullptr, 0);
  s->flag_755A = flag;
  s->flag_75C0 = guest_word(kFlag75C0);
  s->frame = uint32_t(s_frame_count);
  // A table of 448 bytes gives 448 / 28 = 16 blocks. A trailing partial block is dropped by the
  // division, and a garbage size read from the guest can ask for no more than 32.
  const uint32_t blocks = s->evcb_total_bytes / kEvcbBlockBytes;
  s->entry_count = blocks < kEvcbMaxBlocks ? blocks : kEvcbMaxBlocks;
  // Masking turns a guest pointer with segment bits into a RAM offset: 0x8000E028 becomes 0xE028
  // when the RAM mask keeps those low bits.
  const uint32_t start = s->evcb_base & g_psx_ram_mask & 0x7FFFFFu;
  for (uint32_t i = 0; i < s->entry_count; ++i) {
    const uint64_t at = uint64_t(start) + uint64_t(kEvcbBlockBytes) * i;
    // A block may end exactly at the end of RAM but not pass it. Leaving here does not lower
    // entry_count, so the reply still lists the remaining blocks, as zeros.
    if (at + kEvcbBlockBytes > g_psx_ram_size) break;
    uint8_t b[kEvcbBlockBytes];
    if (debug_guest_read(uint32_t(at), b, kEvcbBlockBytes, 0, nullptr, 0) != 0) break;
    for (int w = 0; w < 7; ++w)
      s->entries[i][w] = b[4 * w] | b[4 * w + 1] << 8 | b[4 * w + 2] << 16 | uint32_t(b[4 * w + 3]) << 24;
  }
}

}  // namespace

// ---- function-entry trace arm list ------------------------------------------------------

void handle_fntrace_arm(int id, const char* request) {
  uint32_t target = 0;
  if (debug_key_hex32(request, "target", &target) != DEBUG_KEY_OK) return debug_reply_error(id, "missing target");
  // Target 0 is not armed as an address; it empties the whole list, the same as the separate clear
  // command. A missing or malformed target is refused above and leaves the list alone.
  if (target == 0) {
    fntrace_arm_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    return;
  }
  fntrace_arm(target);
  // The count is read after arming, so it describes the list as this command left it.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void handle_fntrace_arm_clear(int id, const char*) {
  fntrace_arm_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_fntrace_clear(int id, const char*) {
  fntrace_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_fntrace_armed(int id, const char*) {
  DebugReply r;
  if (!debug_reply_open(&r, 2048, 2048)) return debug_reply_error(id, "oom");
  const unsigned n = fntrace_arm_count();
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
  // debug_reply_entry supplies the commas, so the loop needs no test for the first element. The
  // count in the head is the size of the arm list, not the number of entries written.
  for (unsigned i = 0; i < n; ++i) debug_reply_entry(&r, "\"0x%08X\"", fntrace_arm_get(i));
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_fntrace_dump(int id, const char* request) {
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  // An absent or malformed bound falls back to the widest range instead of failing the command.
  if (debug_key_hex32(request, "target_lo", &lo) != DEBUG_KEY_OK) lo = 0;
  if (debug_key_hex32(request, "target_hi", &hi) != DEBUG_KEY_OK) hi = 0xFFFFFFFFu;
  uint64_t seq_lo = 0, seq_hi = 0;
  const bool have_lo = debug_key_cnum(request, "seq_lo", &seq_lo) == DEBUG_KEY_OK;
  const bool have_hi = debug_key_cnum(request, "seq_hi", &seq_hi) == DEBUG_KEY_OK;
  // This limits entries emitted, not records looked at: those outside the target range do not use
  // it up, so the walk goes on past them until enough have matched or the window ends.
  const int count = debug_clamp(json_get_int(request, "count", kFntraceDefault), 1, int(FNTRACE_RING_SIZE));
  // The total is loaded once and used for the window, the clamping and the head, so these agree
  // within one reply.
  const uint64_t total = g_fntrace_seq.load(std::memory_order_acquire);
  const uint64_t available = total < FNTRACE_RING_SIZE ? total : uint64_t(FNTRACE_RING_SIZE);
  DebugReply r;
  if (!debug_reply_open(&r, kFntraceReply, kFntraceBudget)) return debug_reply_error(id, "oom");
  const bool window = have_lo || have_hi;
  DebugRingWindow w = debug_ring_window(total, FNTRACE_RING_SIZE, 0, total);
  // Either bound alone selects window mode. With a total of 1000, seq_lo 900 on its own asks for
  // [900, 1000), and seq_hi 50 on its own asks for [0, 50), which is then clamped to what the ring
  // holds.
  if (window) {
    // seq_hi 0 (or past the end) means the end.
    w = debug_ring_window(total, FNTRACE_RING_SIZE, seq_lo, have_hi && seq_hi >= 1 && seq_hi <= total ? seq_hi : total);
  }
  // Without a requested window the head shows 0 for both sequence bounds, although the walk covers
  // everything held.
  debug_reply_put(
      &r,
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"target_lo\":"
      "\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
      id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)(window ? w.lo : 0),
      (unsigned long long)(window ? w.hi : 0), lo, hi, fntrace_arm_count());
  // A window is listed oldest first; without one the walk starts at the newest record and goes
  // back, so the count keeps the latest matches. The target range is half open: target_lo 80010000
  // with target_hi 80010004 accepts 0x80010000 and rejects 0x80010004. The range test comes first,
  // so a record outside it writes nothing and returns false, which leaves it uncounted.
  debug_ring_walk<FnTraceEntry>(w, !window, uint64_t(count), &r, fntrace_get, [&](uint64_t seq, const FnTraceEntry& e) {
    return e.target >= lo && e.target < hi &&
           debug_reply_entry(
               &r,
               "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
               "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
               (unsigned long long)seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
  });
  debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
  debug_reply_send(&r);
}

// ---- unknown dispatches and BIOS calls ----------------------------------------------------

void handle_unknown_dispatch_log(int id, const char* request) {
  const int tail = json_get_int(request, "tail", 0);
  const uint64_t total = crash_trace_unknown_seq_get();
  DebugReply r;
  // The tail key picks the form of the reply: 1 or more lists records, while 0, a negative number
  // or no key gives the summary. Each form has its own budget, so the choice is made before the
  // buffer opens.
  if (!debug_reply_open(&r, kLogReply, tail >= 1 ? kUnknownTailBudget : kUnknownSummaryBudget))
    return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, (unsigned long long)total,
                  crash_trace_unknown_unique_count());
  if (tail >= 1) {
    // Widening tail to 64 bits is sound only because this branch has already ruled out negatives.
    // The helper opens the "entries" array and leaves it open; the shared "]}" after the branches
    // closes either list.
    debug_reply_tail<UnknownDispatchEntry>(
        &r, total, UNKNOWN_RING_SIZE, uint64_t(tail), crash_trace_unknown_get,
        [&](uint64_t seq, const UnknownDispatchEntry& e) {
          return debug_reply_entry(&r,
                                   "{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":"
                                   "\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                                   (unsigned long long)seq, e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
        });
  } else {
    // Ranked from the count table as it stands (which keeps counting).
    uint32_t phys[kSummaryRows];
    // At most 200 rows are asked for, matching the size of both arrays. The "unique" count in the
    // head may be larger than the number of rows listed.
    uint64_t counts[kSummaryRows];
    const uint32_t rows = crash_trace_unknown_summary(phys, counts, kSummaryRows);
    debug_reply_put(&r, "\"summary\":[");
    for (uint32_t i = 0; i < rows; ++i)
      if (!debug_reply_entry(&r, "{\"phys\":\"0x%08X\",\"count\":%llu}", phys[i], (unsigned long long)counts[i])) break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_bioscall_dump(int id, const char* request) {
  const int tail = json_get_int(request, "tail", 0);
  const int index = json_get_int(request, "index", -1);
  uint64_t table = 0;
  const bool by_table = debug_key_cnum(request, "table", &table) == DEBUG_KEY_OK;
  // Used by both forms of the reply. A negative index, also the default, accepts any function, and
  // an absent or malformed table accepts any table. The table key takes C notation, so "0xA0" and
  // 160 select the same one. Total and unique in the head ignore the filter.
  auto wanted = [&](uint32_t t, uint32_t i) {
    return (index < 0 || i == uint32_t(index)) && (!by_table || t == uint32_t(table));
  };
  const uint64_t total = psx_bioscall_seq_get();
  DebugReply r;
  if (!debug_reply_open(&r, kLogReply, tail >= 1 ? kBiosTailBudget : kBiosCountsBudget))
    return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, (unsigned long long)total,
                  psx_bioscall_unique_count());
  if (tail >= 1) {
    // The filter runs inside the newest tail records, so the list can be shorter than asked: with
    // tail 100, of which 3 match, 3 are listed, and older matches are not searched for.
    debug_reply_tail<BiosCallEntry>(
        &r, total, BIOSCALL_RING_SIZE, uint64_t(tail), psx_bioscall_get, [&](uint64_t seq, const BiosCallEntry& e) {
          return wanted(e.table, e.index) &&
                 debug_reply_entry(&r,
                                   "{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":"
                                   "\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                                   "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                                   (unsigned long long)seq, e.table, e.index, e.func, e.a0, e.a1, e.a2, e.a3, e.ra,
                                   e.current_func, unsigned(e.in_exc), e.frame);
        });
  } else {
    debug_reply_put(&r, "\"counts\":[");
    // Goes through the slots by position, so rows come out in table order and are not ranked by
    // count.
    for (uint32_t slot = 0; slot < BIOSCALL_UNIQUE_SIZE; ++slot) {
      uint32_t t = 0, i = 0;
      uint64_t n = 0;
      // The getter must run first, as it fills t and i for the filter. A slot it refuses is passed
      // by and does not end the loop, since later slots may still be in use.
      if (!psx_bioscall_unique_get(slot, &t, &i, &n) || !wanted(t, i)) continue;
      if (!debug_reply_entry(&r, "{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", t, i, (unsigned long long)n))
        break;
    }
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// ---- the BIOS side ---------------------------------------------------------------------------

void handle_guest_tty_dump(int id, const char* request) {
  const int tail = debug_clamp(json_get_int(request, "tail", kTtyDefault), 0, kTtyMax);
  // The extra byte keeps the allocation from having size zero when tail is 0.
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(tail) + 1));
  if (!bytes) return debug_reply_error(id, "oom");
  uint64_t total = 0;
  const size_t got = psx_guest_tty_snapshot(bytes, size_t(tail), &total);
  DebugReply r;
  // Two hex digits per byte, plus 160 bytes for the head and the closing text. The raw bytes are
  // held apart from the reply, so this failure path has to free them itself.
  if (!debug_reply_open(&r, 2 * got + 160, 2 * got + 160)) {
    std::free(bytes);
    return debug_reply_error(id, "oom");
  }
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%zu,\"hex\":\"", id, (unsigned long long)total,
                  got);
  static const char digits[] = "0123456789abcdef";
  // Digits go straight into the buffer, bypassing the formatter; 0x41 becomes "41". The test keeps
  // room for two digits and the terminator. Hex carries quotes, control codes and other raw bytes
  // through JSON without escaping.
  for (size_t i = 0; i < got && r.len + 3 < r.cap; ++i) {
    r.buf[r.len++] = digits[bytes[i] >> 4];
    r.buf[r.len++] = digits[bytes[i] & 15];
  }
  // The direct writes moved len without ending the string, so the terminator is set here before
  // more text is appended.
  r.buf[r.len] = 0;
  std::free(bytes);
  debug_reply_put(&r, "\"}");
  debug_reply_send(&r);
}

void handle_bios_info(int id, const char*) {
  const PsxBiosImage& b = psx_bios_image;
  char name[128], digest[160];
  json_escape_string(name, sizeof name, b.image_id ? b.image_id : "");
  json_escape_string(digest, sizeof digest, b.sha256 ? b.sha256 : "");
  // The match flag compares this word sum of the loaded BIOS with the one recorded for the image.
  // The CRC and SHA-256 are reported but take no part in it.
  const uint32_t loaded = memory_get_bios_checksum();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%d,"
      "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\","
      "\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}",
      id, name, digest, b.crc32, b.size, b.bundled, b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off,
      b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded, b.image_wordsum == loaded ? 1 : 0);
}

void handle_hle_dump(int id, const char* request) {
  const int tail = json_get_int(request, "tail", 0);
  const int fn = json_get_int(request, "fn", -1);
  const int route = json_get_int(request, "route", -1);
  const uint64_t total = psx_hle_ring_seq();
  // Without a positive tail the reply gives only the backend's settings and the running total, and
  // no record is read. The since, fn and route keys therefore have an effect only together with a
  // tail of at least 1.
  if (tail <= 0) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%llu}", id,
        psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(), psx_bios_hle_boot_turbo_active(),
        (unsigned long long)total);
    return;
  }
  const int since = json_get_int(request, "since", -1);
  // Having total in the minimum keeps the subtraction from wrapping: total 5 with tail 100 starts
  // at 0.
  uint64_t start = total - std::min({total, uint64_t(tail), uint64_t(PSX_HLE_RING_SIZE)});
  // A since of 0 or more replaces the start computed from tail, and tail then no longer limits the
  // length. A since that has already left the ring moves up to the oldest record held: were the
  // ring 4 long with a total of 10, since 3 would start at 6 and since 8 at 8.
  if (since >= 0) start = uint64_t(since) + PSX_HLE_RING_SIZE < total ? total - PSX_HLE_RING_SIZE : uint64_t(since);
  DebugReply r;
  if (!debug_reply_open(&r, kHleReply, kHleBudget)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)start);
  // The count is unlimited, so only the window's end or the reply budget stops the walk.
  debug_ring_walk<PsxHleCallRecord>(
      debug_ring_window(total, PSX_HLE_RING_SIZE, start, total), false, ~0ull, &r,
      [](uint64_t seq, PsxHleCallRecord* e) {
        // This getter returns a pointer or null instead of filling a record, so the lambda copies
        // it to suit the walk; null means the record is passed by.
        const PsxHleCallRecord* held = psx_hle_ring_entry(seq);
        if (held) *e = *held;
        return held != nullptr;
      },
      [&](uint64_t seq, const PsxHleCallRecord& e) {
        return (fn < 0 || e.fn == uint32_t(fn)) && (route < 0 || e.route == route) &&
               debug_reply_entry(
                   &r,
                   "{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                   "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":"
                   "\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                   (unsigned long long)seq, (unsigned long long)e.cycle, (unsigned long long)e.cycle_last, e.vec, e.fn,
                   e.a0, e.a1, e.a2, e.a3, e.ra, e.v0, e.repeat, e.tcb, unsigned(e.exc), unsigned(e.route));
      });
  // The walk runs oldest first, so a truncated reply lacks the newest records. A client can go on
  // by sending since as the last listed seq plus 1.
  debug_reply_put(&r, "],\"truncated\":%d}", r.full ? 1 : 0);
  debug_reply_send(&r);
}

// ---- event control blocks ----------------------------------------------------------------------

void handle_evcb_snapshot(int id, const char*) {
  // The snapshot takes its register values from this CPU state, so without one there is nothing to
  // build.
  if (!debug_cpu_ptr) return debug_reply_error(id, "no cpu ptr");
  EvcbSnapshot s;
  evcb_live(debug_cpu_ptr, &s);
  DebugReply r;
  // One snapshot's text plus 64 bytes for the wrapper around it.
  if (!debug_reply_open(&r, kEvcbText + 64, kEvcbText + 64)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"snapshot\":", id);
  emit_evcb_snapshot_json(&r, s);
  debug_reply_put(&r, "}\n");
  debug_reply_send(&r);
}

void handle_evcb_walk_stats(int id, const char*) {
  // Reads counters only and never indexes the snapshot ring, which is why it has no storage check
  // like the dump below.
  const DebugRings& g = debug_rings();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
      "\"pending_active\":%d,\"ring_cap\":%u,\"max_entries\":%u}",
      id, (unsigned long long)g.evcb_seq, (unsigned long long)g.evcb_entry_count, (unsigned long long)g.evcb_exit_count,
      (unsigned long long)g.evcb_unwound_count, g.evcb_pending_active, unsigned(EVCB_RING), kEvcbMaxBlocks);
}

void handle_evcb_walk_dump(int id, const char* request) {
  // The loop below indexes the snapshot ring directly, so its storage has to exist first.
  if (!debug_server_storage_ready()) return debug_reply_error(id, "evcb ring not allocated");
  const int count = debug_clamp(json_get_int(request, "count", kEvcbDumpDefault), 1, int(EVCB_RING));
  const DebugRings& g = debug_rings();
  const DebugRingWindow w = debug_ring_tail(g.evcb_seq, EVCB_RING, uint64_t(count));
  DebugReply r;
  // Sized from the records really held, not from the count asked for: 8 snapshots take 8 * 5632 +
  // 512 = 45568 bytes.
  const size_t cap = size_t(w.hi - w.lo) * kEvcbText + 512;
  if (!debug_reply_open(&r, cap, cap)) return debug_reply_error(id, "oom");
  debug_reply_put(
      &r,
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%llu,\"snapshots\":[",
      id, (unsigned long long)g.evcb_seq, (unsigned long long)g.evcb_entry_count, (unsigned long long)g.evcb_exit_count,
      (unsigned long long)(w.hi - w.lo));
  // The window spans at most EVCB_RING sequence numbers, so no two of them fall on the same slot.
  // An empty window leaves an empty array.
  for (uint64_t seq = w.lo; seq < w.hi; ++seq) {
    if (seq != w.lo) debug_reply_put(&r, ",");
    emit_evcb_snapshot_json(&r, g.evcb[seq % EVCB_RING]);
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

// ---- GPU transfer histories ---------------------------------------------------------------------

void handle_a0_history(int id, const char*) {
  DebugReply r;
  if (!debug_reply_open(&r, kHistoryReply, kA0Budget)) return debug_reply_error(id, "OOM");
  const int n = gpu_get_a0_count();
  // The count is the number of records the GPU module reports; fewer may be listed when a getter
  // refuses one or the budget runs out.
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, n);
  for (int i = 0; i < n; ++i) {
    int x = 0, y = 0, w = 0, h = 0, words = 0;
    uint32_t fw0 = 0, fw1 = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0, stk[10] = {};
    // Three getters describe the same upload i. When the first refuses, the other two are skipped
    // with it, and the zero initial values stand for whatever a getter leaves unset.
    if (!gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words)) continue;
    gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
    gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
    if (!debug_reply_entry(
            &r,
            "{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
            "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
            "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[\"0x%08X\",\"0x%08X\",\"0x%08X\","
            "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
            i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame, stk[0], stk[1], stk[2], stk[3], stk[4],
            stk[5], stk[6], stk[7], stk[8], stk[9]))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_c0_history(int id, const char*) {
  DebugReply r;
  if (!debug_reply_open(&r, kHistoryReply, kC0Budget)) return debug_reply_error(id, "oom");
  const int n = gpu_get_c0_count();
  // The name "reads" appears twice: here it is the list, and inside an entry it is that transfer's
  // word count.
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, n,
                  (unsigned long long)gpu_get_c0_total());
  for (int i = 0; i < n; ++i) {
    int x = 0, y = 0, w = 0, h = 0, words = 0;
    uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0;
    if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &words)) continue;
    // A refused entry means the budget is spent, so the loop ends; a refused getter above only
    // skips one index.
    if (!debug_reply_entry(&r,
                           "{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":"
                           "\"0x%08X\",\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                           i, gpu_get_c0_frame(i), x, y, w, h, func, sp, s1, fw0, fw1, words))
      break;
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}
