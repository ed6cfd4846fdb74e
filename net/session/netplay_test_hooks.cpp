// Fault injection for the netplay tests (see netplay_test_hooks.h).
#include "net/session/netplay_test_hooks.h"

#ifdef KELVANE_TEST_HOOKS

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/session/netplay_bridge.h"
#include "platform/plat_process.h"
#include "platform/plat_time.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu_replay.h"
#include "runtime/gpu/gpu_vram_dirty.h"

namespace {

constexpr int kPokeX = 512, kPokeY = 300;

// Gives -1 for an unset, empty, negative or partly numeric value, so "12x" switches a hook off and
// does not run it at tick 12.
long env_tick(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return -1;
  char* end = nullptr;
  const long t = std::strtol(v, &end, 10);
  return end && !*end && t >= 0 ? t : -1;
}

// Shared by both byte-spoiling hooks: the pointer either one returns stays valid only until the
// next spoiled copy is made.
std::vector<uint8_t> s_spoiled;

}  // namespace

void np_test_vram_poke(uint32_t tick) {
  static const long at = env_tick("KELVANE_TEST_VRAM_POKE");
  static bool done = false;
  if (done || at < 0 || tick != uint32_t(at)) return;
  uint16_t* vram = gpu_get_vram_ptr();
  if (!vram) return;
  // Set only once VRAM is there. The tick must still match exactly, so a poke that found no VRAM
  // is not made up for on a later tick.
  done = true;
  // XOR changes the pixel whatever it held, where storing a constant might change nothing. The
  // rectangle is then marked because this write goes around the normal drawing path.
  vram[kPokeY * 1024 + kPokeX] ^= 0x00FFu;
  gpu_vram_dirty_mark_rect(kPokeX, kPokeY, 1, 1);
  std::fprintf(stderr, "kelvane: test hook VRAM poke sim=%u x=%d y=%d\n", tick, kPokeX, kPokeY);
}

void np_test_ram_poke(uint32_t tick) {
  static const long at = env_tick("KELVANE_TEST_RAM_POKE");
  static bool done = false;
  constexpr uint32_t kAddr = 0x1C0000;
  if (done || at < 0 || tick != uint32_t(at) || !g_psx_ram || g_psx_ram_size <= kAddr) return;
  done = true;
  g_psx_ram[kAddr] ^= 0xFFu;
  // The direct write has to be reported, as it does not pass through the guest's memory functions.
  memory_note_ram_written(kAddr, 1);
  std::fprintf(stderr, "kelvane: test hook RAM poke sim=%u addr=0x%06x\n", tick, kAddr);
}

void np_test_kill_at(uint32_t tick) {
  static const long at = env_tick("KELVANE_TEST_KILL_AT");
  if (at < 0 || tick != uint32_t(at)) return;
  std::fprintf(stderr, "kelvane: test hook kill sim=%u\n", tick);
  std::fflush(stderr);
  plat_process_kill_self();
}

void np_test_slow_at(uint32_t tick) {
  static const long at = env_tick("KELVANE_TEST_SLOW_AT");
  // The window is half open: a value of 600 slows ticks 600 to 719, which adds 120 times 40 ms,
  // about 4.8 seconds.
  if (at < 0 || tick < uint32_t(at) || tick >= uint32_t(at) + 120) return;
  if (tick == uint32_t(at)) std::fprintf(stderr, "kelvane: test hook slow from sim=%u\n", tick);
  plat_sleep_ns(40000000);
}

void np_test_slow_frame(uint32_t tick) {
  // -2 means the variable has not been parsed yet and -1 means off or already used.
  // "600:250:quiet" gives tick 600, 250 ms and no pumping.
  static long at = -2, ms = 0;
  static bool quiet = false;
  if (at == -2) {
    at = -1;
    const char* v = std::getenv("KELVANE_TEST_SLOW_FRAME");
    char* end = nullptr;
    const long t = v ? std::strtol(v, &end, 10) : -1;
    if (t >= 0 && end && *end == ':') {
      ms = std::strtol(end + 1, &end, 10);
      quiet = end && !std::strcmp(end, ":quiet");
      // The tick is taken over only after the whole text has parsed, so a bad duration or suffix
      // leaves the hook off.
      if (ms > 0 && end && (!*end || quiet)) at = t;
    }
  }
  if (at < 0 || tick != uint32_t(at)) return;
  // Disarmed before the wait, so the hook fires once even if the same tick is run again by a
  // replay.
  at = -1;
  std::fprintf(stderr, "kelvane: test hook slow frame sim=%u %ld ms%s\n", tick, ms, quiet ? " (quiet)" : "");
  const uint64_t end_ns = plat_mono_ns() + uint64_t(ms) * 1000000u;
  // A slow machine still runs the guest, whose cycle accounting pumps the
  // session every few milliseconds; a quiet one is a stalled process.
  while (plat_mono_ns() < end_ns) {
    plat_sleep_ns(20000000);
    if (!quiet) psx_netplay_pump();
  }
}

// Not set, malformed and 0 all give 0, which means no hold.
uint32_t np_test_load_hold_ms() {
  static const long ms = env_tick("KELVANE_TEST_LOAD_HOLD_MS");
  return ms > 0 ? uint32_t(ms) : 0;
}

uint32_t np_test_load_limit_ms() {
  static const long ms = env_tick("KELVANE_TEST_LOAD_LIMIT_MS");
  return ms > 0 ? uint32_t(ms) : 0;
}

const void* np_test_keyframe_bytes(const void* blob, size_t size) {
  const char* v = std::getenv("KELVANE_TEST_KF_DAMAGE");
  // Read at every call, unlike the tick hooks. The damage goes into a copy, so the caller's own
  // blob stays intact.
  if (!v || v[0] != '1' || !blob || size < 4) return blob;
  const uint8_t* b = static_cast<const uint8_t*>(blob);
  s_spoiled.assign(b, b + size);
  s_spoiled[0] ^= 0xFFu;  // the header's magic: every state check refuses it
  std::fprintf(stderr, "kelvane: test hook keyframe spoiled (%zu bytes)\n", size);
  return s_spoiled.data();
}

const void* np_test_state_bytes(const void* blob, size_t size) {
  const char* v = std::getenv("KELVANE_TEST_STATE_DAMAGE");
  if (!v || v[0] != '1' || !blob || size < 64) return blob;
  const uint8_t* b = static_cast<const uint8_t*>(blob);
  s_spoiled.assign(b, b + size);
  s_spoiled[size / 2] ^= 0x5Au;  // inside the compressed body
  std::fprintf(stderr, "kelvane: test hook state spoiled (%zu bytes, byte %zu)\n", size, size / 2);
  return s_spoiled.data();
}

#else

void np_test_vram_poke(uint32_t) {}
void np_test_ram_poke(uint32_t) {}
void np_test_kill_at(uint32_t) {}
void np_test_slow_at(uint32_t) {}
void np_test_slow_frame(uint32_t) {}
uint32_t np_test_load_hold_ms() { return 0; }
uint32_t np_test_load_limit_ms() { return 0; }
const void* np_test_keyframe_bytes(const void* blob, size_t) { return blob; }
const void* np_test_state_bytes(const void* blob, size_t) { return blob; }

#endif
