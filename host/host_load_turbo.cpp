// Load turbo and its transition ring (see host_load_turbo.h).
#include "host/host_load_turbo.h"

uint32_t g_turbo_loads_enabled = 0;
uint64_t g_turbo_loads_frames = 0;
uint32_t g_turbo_audio_sink_active = 0;

namespace {

LoadTransition s_ring[LOAD_TRANSITION_RING];
uint64_t s_total = 0;
uint8_t s_read = 0, s_load = 0, s_turbo = 0;
uint32_t s_run = 0;

}  // namespace

uint64_t load_transition_total() { return s_total; }

int load_transition_get(uint64_t seq, LoadTransition* out) {
  // The first test keeps the unsigned subtraction from wrapping. With a total of 600, 88 to 599
  // are still held; 87 has been overwritten.
  if (seq >= s_total || s_total - seq > LOAD_TRANSITION_RING) return 0;
  if (out) *out = s_ring[seq % LOAD_TRANSITION_RING];
  return 1;
}

bool host_load_turbo_frame(bool reading, bool load, bool boot_turbo, bool match, uint32_t frame, uint32_t host_ms) {
  const bool turbo = load && g_turbo_loads_enabled && !match;
  if (turbo) ++g_turbo_loads_frames;
  // Stops at 65,535 so the cast to uint16_t below cannot wrap to 0 during a long load.
  s_run = load ? (s_run < 65535 ? s_run + 1 : 65535) : 0;
  // The boot skip's turbo shows in the record only; it neither counts a frame nor changes the
  // returned value.
  const uint8_t r = reading, l = load, t = turbo || boot_turbo;
  if (r != s_read || l != s_load || t != s_turbo) {
    s_ring[s_total % LOAD_TRANSITION_RING] = {frame, host_ms, uint16_t(s_run), r, l, t};
    ++s_total;
    s_read = r, s_load = l, s_turbo = t;
  }
  return turbo;
}

void host_load_turbo_reset() {
  s_total = 0;
  s_read = s_load = s_turbo = 0;
  s_run = 0;
  g_turbo_loads_frames = 0;
}
