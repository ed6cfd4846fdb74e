// The race state's lock-free publication under ThreadSanitizer: the capture
// on one thread over guest memory of this test's own (the mod runtime's
// memory services answered here), readers on three others asking for every
// delay. Every copy a reader is given must be one whole capture: the frame
// counter, every car and the view written together agree.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_race_state.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_match.h"

namespace {

// Main RAM (2 MiB) and the scratchpad, touched only by the capture thread.
std::vector<uint8_t> g_ram(2u << 20);
uint8_t g_scratch[1024];

uint8_t* at(uint32_t a) {
  if ((a & 0xFFFFFC00u) == 0x1f800000u) return g_scratch + (a & 0x3FFu);
  return g_ram.data() + (a & 0x1FFFFFu);
}

void put(uint32_t a, uint32_t v) { std::memcpy(at(a), &v, 4); }

}  // namespace

extern "C" {
uint32_t psx_mod_read_word(uint32_t a) {
  uint32_t v;
  std::memcpy(&v, at(a & ~3u), 4);
  return v;
}
uint16_t psx_mod_read_half(uint32_t a) {
  uint16_t v;
  std::memcpy(&v, at(a & ~1u), 2);
  return v;
}
void psx_mod_write_word(uint32_t a, uint32_t v) { put(a, v); }
int psx_mod_register_function_entry_plugin(const char*, uint32_t, void (*)(CPUState*, uint32_t)) { return 1; }
int psx_mod_register_command(const char*, int (*)(const char*, char*, unsigned)) { return 1; }
}
void psx_mod_counter_add(const char*, int) {}
PsxMatchQueries g_psx_match = {};  // no match

TEST(KxRaceStateThreads, ReadersGetWholeCapturesOnly) {
  setenv("PSX_KX_CAMERA_STABLE", "0", 1);
  kx_race_state_reset_for_tests();
  put(0x800ac754, 8);
  for (uint32_t i = 0; i < 8; ++i) put(0x800ffdd0 + 4 * i, 0x80100000u + 0x400u * i);
  std::atomic<bool> done{false};
  std::atomic<long> copies{0}, torn{0};
  auto reader = [&](int first_delay) {
    KXRaceState s;
    for (int k = first_delay; !done.load(); ++k) {
      if (!kx_race_state_read_delayed(&s, k % 4)) continue;
      copies.fetch_add(1);
      bool whole = s.views[0].eye[0] == int32_t(s.frame) && s.views[0].yaw == int32_t(s.frame & 0xFFF);
      for (int c = 0; c < 8; ++c)
        whole = whole && s.cars[c].pos[0] == int32_t(s.frame) * 3 + c && s.cars[c].pos[2] == int32_t(s.frame);
      if (!whole) torn.fetch_add(1);
    }
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) readers.emplace_back(reader, r);
  CPUState cpu{};
  for (uint32_t f = 1; f <= 20000; ++f) {
    put(0x800ac064, f);
    for (uint32_t c = 0; c < 8; ++c) {
      const uint32_t p = 0x80100000u + 0x400u * c;
      put(p + 0x10, f * 3 + c);
      put(p + 0x18, f);
    }
    put(0x1f800008, f);
    put(0x1f80001c, f & 0xFFF);
    view_build(&cpu, 0x8006e4d0);
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_GT(copies.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  KXRaceState last;
  ASSERT_EQ(kx_race_state_read(&last), 1);
  EXPECT_EQ(last.frame, 20000u);
  unsetenv("PSX_KX_CAMERA_STABLE");
}
