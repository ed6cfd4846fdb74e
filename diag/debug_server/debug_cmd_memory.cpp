// Guest memory and registers: the CPU registers with the interrupt
// controller's two, a run of guest bytes as one hexadecimal string, a run of
// guest words, a byte write, and the MMIO-read records of the frame
// recording.
//
// Every read goes through debug_guest_read, so it cannot disturb the
// machine: device registers (whose reads pop FIFOs and acknowledge flags)
// are read only when the request says "device_reads":1, and then as the
// guest would read them. The write takes the host's write path, the one
// mods use; anything but RAM and the scratchpad (device registers, the
// expansion and ROM windows, the cache control) needs "device_writes":1.
// write_ram waits for a safe point (debug_commands.h). Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server_state.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"

namespace {

// The maximum also sizes the stack buffer in handle_mem_words, 4 * 256 = 1024 bytes, so the clamp
// there and the buffer must keep using the same constant.
constexpr int kMemWordsDefault = 16, kMemWordsMax = 256;
constexpr int kRecordReadsDefault = 1500, kRecordReadsMax = 4000;
// Must equal the kind that the recorder stores for MMIO reads, because handle_record_reads_dump
// drops entries of any other kind.
constexpr uint8_t kKindMmioRead = 3;

// Never returns 0, so the length limit in handle_read_ram stays at least 1 even while the RAM size
// is unset.
uint32_t ram_bytes() { return g_psx_ram_size ? g_psx_ram_size : 1; }

// out needs room for 2 * n + 1 characters, counting the terminator. The high half of a byte comes
// first, so 0xA5 becomes a5.
void put_hex(char* out, const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  out[2 * n] = 0;
}

}  // namespace

void handle_get_registers(int id, const char*) {
  const CPUState* cpu = debug_cpu_ptr;
  if (!cpu) return debug_reply_error(id, "no cpu");
  DebugReply r;
  // The 32 registers take 415 characters with quotes and commas, so the fixed size leaves ample
  // room for the rest.
  if (!debug_reply_open(&r, 4096, 4096)) return debug_reply_error(id, "alloc failed");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, (unsigned long long)s_frame_count);
  // Sent in register-number order without names, so a client finds sp at index 29 and ra at index
  // 31.
  for (int i = 0; i < 32; ++i) debug_reply_put(&r, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
  debug_reply_put(&r,
                  "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":"
                  "\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14], i_stat, i_mask, cpu->pc);
  debug_reply_send(&r);
}

void handle_read_ram(int id, const char* request) {
  uint32_t addr = 0;
  // Any status other than OK ends up here, so the message does not separate an absent key from one
  // that could not be parsed.
  if (debug_key_hex32(request, "addr", &addr) != DEBUG_KEY_OK) return debug_reply_error(id, "missing addr");
  const int want = json_get_int(request, "len", 1);
  // The test for values below 1 comes first, because a negative number cast to unsigned would look
  // larger than RAM: -5 gives 1 byte, not all of memory. Only the length is limited here, not the
  // address.
  const uint32_t len = want < 1 ? 1u : uint32_t(want) > ram_bytes() ? ram_bytes() : uint32_t(want);
  const int device_reads = json_get_int(request, "device_reads", 0) != 0;
  // Two characters for each byte, plus 256 for the opening fields and the closing quote and brace.
  const size_t cap = 2 * size_t(len) + 256;
  char* text = static_cast<char*>(std::malloc(cap));
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(len));
  if (!text || !bytes) {
    // free accepts null, so both can be released without finding out which allocation failed.
    std::free(text);
    std::free(bytes);
    return debug_reply_error(id, "alloc failed");
  }
  char err[256] = "";
  if (debug_guest_read(addr, bytes, len, device_reads, err, sizeof err) != 0) {
    debug_reply_error(id, err);
  } else {
    const int head = std::snprintf(text, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", id,
                                   unsigned(addr), unsigned(len));
    put_hex(text + head, bytes, len);
    // Copies three characters, the last being the terminator, over the one put_hex left. With a
    // length of 2 they land at head + 4.
    std::memcpy(text + head + 2 * size_t(len), "\"}", 3);
    debug_server_send_line(text);
  }
  std::free(text);
  std::free(bytes);
}

void handle_write_ram(int id, const char* request) {
  uint32_t addr = 0, val = 0;
  if (debug_key_hex32(request, "addr", &addr) != DEBUG_KEY_OK) return debug_reply_error(id, "missing addr");
  if (debug_key_hex32(request, "val", &val) != DEBUG_KEY_OK) return debug_reply_error(id, "missing val");
  // The refusal comes before the write, so a rejected request changes nothing in the guest.
  if (!debug_guest_is_plain(addr) && !json_get_int(request, "device_writes", 0))
    return debug_reply_errorf(
        id,
        "0x%08X is not RAM or the scratchpad%s (ask with device_writes 1 to write it as the guest "
        "would)",
        unsigned(addr), debug_guest_is_device(addr) ? " but a device register" : "");
  // Only the low byte is used: a val of 0x1FF writes 0xFF.
  psx_host_write_byte(addr, uint8_t(val));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_mem_words(int id, const char* request) {
  uint32_t addr = 0;
  if (debug_key_hex32(request, "addr", &addr) != DEBUG_KEY_OK) return debug_reply_error(id, "missing addr");
  const int count = debug_clamp(json_get_int(request, "count", kMemWordsDefault), 1, kMemWordsMax);
  const int device_reads = json_get_int(request, "device_reads", 0) != 0;
  uint8_t bytes[4 * kMemWordsMax];
  char err[256] = "";
  // The whole run is read before the reply is opened, so a failed read gives a plain error and
  // never a partial list.
  if (debug_guest_read(addr, bytes, uint32_t(4 * count), device_reads, err, sizeof err) != 0)
    return debug_reply_error(id, err);
  DebugReply r;
  if (!debug_reply_open(&r, (size_t(count) + 8) * 32, (size_t(count) + 8) * 32)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, unsigned(addr));
  for (int i = 0; i < count; ++i) {
    const uint8_t* b = bytes + 4 * i;
    // Puts the bytes together as little-endian whatever the host order: 78 56 34 12 becomes
    // 0x12345678. The top byte is cast first because shifting a promoted int by 24 could reach its
    // sign bit.
    debug_reply_entry(&r, "\"0x%08X\"", unsigned(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24));
  }
  debug_reply_put(&r, "]}");
  debug_reply_send(&r);
}

void handle_record_reads_dump(int id, const char* request) {
  int offset = json_get_int(request, "offset", 0);
  if (offset < 0) offset = 0;
  const int count = debug_clamp(json_get_int(request, "count", kRecordReadsDefault), 1, kRecordReadsMax);
  // Counts entries of all kinds, so it can be larger than the number of MMIO reads a client is
  // able to page through.
  const uint32_t total = debug_server_read_watch_count();
  DebugReply r;
  // An entry is at most 73 characters, well within the 112 allowed for it.
  if (!debug_reply_open(&r, size_t(count) * 112 + 512, size_t(count) * 112 + 256)) return debug_reply_error(id, "oom");
  debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                  (long long)s_rec_frame, total, offset);
  int skipped = 0;
  for (uint32_t i = 0; i < total && r.emitted < uint32_t(count); ++i) {
    const ReadWatchEntry* e = debug_server_read_watch_entry(i);
    if (!e || e->kind != kKindMmioRead) continue;
    // offset counts matching records only, while i is the position in the full list. For kinds 3,
    // 1, 3, 3 and offset 1, position 0 is skipped and positions 2 and 3 are sent. The next page
    // starts at offset plus the number of entries received.
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    if (!debug_reply_entry(&r, "{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", i, e->addr,
                           e->val, e->pc))
      break;
  }
  debug_reply_put(&r, "]}\n");
  debug_reply_send(&r);
}
