// What a debug command may touch on a client's word: guest memory, read the
// way that cannot disturb the machine, and files, written only inside the
// diagnostics folder. Every command goes through these two doors, so what a
// request can reach is decided here and nowhere else. The refusals are plain
// text without quotes, ready for a reply's "error". Emulation thread.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "diag/debug_files.h"
#include "diag/debug_server/debug_server.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "runtime/core/memory.h"

namespace {

// Physical window of the device registers, whose reads can change the
// device (FIFOs pop, flags acknowledge).
constexpr uint32_t kDeviceLo = 0x1F801000, kDeviceHi = 0x1F802FFF;

uint32_t physical(uint32_t addr) { return addr < 0xC0000000u ? addr & 0x1FFFFFFFu : addr; }

bool in_device_window(uint32_t addr) {
  uint32_t p = physical(addr);
  return p >= kDeviceLo && p <= kDeviceHi;
}

// Whether [lo, hi] meets the window under any address that folds onto it
// (every 512 MiB up to 0xBFFFFFFF).
bool span_touches_devices(uint32_t lo, uint32_t hi) {
  for (uint32_t base = 0; base < 0xC0000000u; base += 0x20000000u)
    if (lo <= base + kDeviceHi && hi >= base + kDeviceLo) return true;
  return false;
}


}  // namespace

int debug_guest_is_device(uint32_t addr) { return in_device_window(addr) ? 1 : 0; }

int debug_guest_is_plain(uint32_t addr) {
  if (addr >= 0xC0000000u) return 0;
  const uint32_t p = addr & 0x1FFFFFFFu;
  return p < 0x00800000u || (p >= 0x1F800000u && p < 0x1F800400u);
}

int debug_guest_read(uint32_t addr, uint8_t* dst, uint32_t len, int device_reads, char* err, size_t err_len) {
  if (!len) return 0;
  if (!dst) return debug_refuse(err, err_len, "no buffer");
  if (uint64_t(addr) + len - 1 > 0xFFFFFFFFull) return debug_refuse(err, err_len, "range passes 0xFFFFFFFF");
  const uint32_t last = addr + (len - 1);
  if (!device_reads && span_touches_devices(addr, last))
    return debug_refuse(err, err_len,
                  "0x%08X..0x%08X touches the device registers 0x1F801000-0x1F802FFF (ask with "
                  "device_reads 1 to read them as the guest would)",
                  unsigned(addr), unsigned(last));
  for (uint32_t i = 0; i < len;) {
    uint32_t a = addr + i;
    if (in_device_window(a)) {
      dst[i++] = psx_read_byte(a);
      continue;
    }
    // A side-effect-free word, of which the bytes in range are kept;
    // anything the peek does not serve reads as zero.
    uint32_t word = 0;
    psx_peek_word(a & ~3u, &word);
    for (uint32_t b = a & 3u; b < 4 && i < len; ++b) dst[i++] = uint8_t(word >> (8 * b));
  }
  return 0;
}
