// dev.demo on the demo disc: guest services beside a game that runs its own
// code and sound. "call-guest" puts four words of its own into the mod
// arena and, once the game ran half a second, calls the demo's frame
// checksum routine (translated code) on them with a CPU record of the
// plugin's, then says the sum the routine gave and the one the plugin works
// out itself. "private-voice" plays a looping square tone of its own sample
// bank on private voice 0, mixed with the demo's tune on its 24 voices.
#include <cstdint>

#include "mods/mod_guest_services.h"
#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"
#include "runtime/core/cpu_state.h"

namespace {

constexpr uint32_t kWords[4] = {0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu, 0x4B5A6978u};

uint32_t s_words = 0, s_vblanks = 0;

// The routine's sum: rotate left by 5, then xor each word.
uint32_t expected_sum() {
  uint32_t sum = 0;
  for (uint32_t w : kWords) sum = (sum << 5 | sum >> 27) ^ w;
  return sum;
}

void activate() {
  s_vblanks = 0;
  s_words = psx_mod_alloc_guest_memory(sizeof kWords, 4);
  if (!s_words) dev_say_once("demo/arena", "demo: no guest memory for the words");
}

void vblank() {
  if (++s_vblanks != 30 || !s_words) return;
  const uint32_t routine = dev_label("call-guest", "demo_frame_sum");
  if (!routine) return;
  for (uint32_t i = 0; i < 4; ++i) psx_mod_write_word(s_words + 4 * i, kWords[i]);
  static CPUState cpu;
  dev_pass_cpu(&cpu);
  const uint32_t sum = psx_mod_call_guest(&cpu, routine, kDevReturn, s_words, 4, 0, 0);
  dev_say_once("demo/call", "demo: demo_frame_sum of 4 words = 0x%08X (worked out 0x%08X)", sum, expected_sum());
}

// Two ADPCM blocks of 28 samples each (filter 0, shift 0): high, then low;
// the first starts the loop, the second ends it and repeats.
void tone_bank(uint8_t (&bytes)[32]) {
  for (int b = 0; b < 2; ++b) {
    bytes[16 * b] = 0;
    bytes[16 * b + 1] = b == 0 ? 0x04 : 0x03;
    for (int i = 2; i < 16; ++i) bytes[16 * b + i] = b == 0 ? 0x77 : 0x99;
  }
}

uint32_t s_voice_vblanks = 0;

void voice_vblank() {
  if (++s_voice_vblanks != 120) return;
  if (psx_mod_spu_private_voice_active() & 1) {
    dev_say_once("demo/voice-loops", "demo: private voice 0 still sounding after 2 seconds");
    psx_mod_counter_add("dev.demo.voice-sounding", 1);
  }
}

void voice_activate() {
  s_voice_vblanks = 0;
  uint8_t bank[32];
  tone_bank(bank);
  // Volumes, pitch (0x0400: 11 kHz), start, ADSR (the fastest attack to a
  // full sustain), current level, repeat: the voice registers' order.
  static const uint16_t registers[8] = {0x3FFF, 0x3FFF, 0x0400, 0x0000, 0x000F, 0x0000, 0x0000, 0x0000};
  if (psx_mod_spu_sample_bank(1, bank, sizeof bank) && psx_mod_spu_private_voice_play(0, 1, registers, 0))
    dev_say_once("demo/voice", "demo: private voice 0 playing (active 0x%X)", psx_mod_spu_private_voice_active());
  else
    dev_say_once("demo/voice", "demo: the private voice was refused");
}

__attribute__((constructor)) void register_demo_guest() {
  psx_mod_register_activation_plugin("dev.demo-private-voice", voice_activate);
  psx_mod_register_vblank_plugin("dev.demo-private-voice", voice_vblank);
  psx_mod_register_activation_plugin("dev.demo-call-guest", activate);
  psx_mod_register_vblank_plugin("dev.demo-call-guest", vblank);
}

}  // namespace
