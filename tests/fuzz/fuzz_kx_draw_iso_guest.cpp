// Fuzz target: the draw-isolation mode's tick and autodrive over guest
// memory of any content (the game's tables and course come from its disc):
// the race classification over a fuzzed handler table, the ordering-table
// walk over fuzzed links (cycles, wild pointers, long packets) and the
// autodrive over a fuzzed course. Nothing may read outside guest memory and
// every walk ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plugins/kx/kx_draw_isolation.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"

namespace {

CPUState s_cpu;

void call(uint32_t ra, uint32_t a0, void (*hook)(CPUState*, uint32_t), uint32_t pc) {
  s_cpu.gpr[31] = ra;
  s_cpu.gpr[4] = a0;
  hook(&s_cpu, pc);
}

uint32_t word_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    memory_init(nullptr);
    memory_install_callbacks(&s_cpu);
    setenv("KX_DRAW_ISO_MODE", "off", 1);
    setenv("KX_DRAW_ISO_LOG", "/dev/null", 1);
    setenv("KX_DRAW_ISO_SUMMARY", "/dev/null", 1);
    setenv("KX_AUTODRIVE", "1", 1);
    kx_draw_iso_activate();
    // The race handler (race mode 1, its six code words).
    const uint32_t words[6] = {0x3c04800f, 0x3c038010, 0x8c822f94, 0x8c63f860, 0x27bdffd8, 0xafbf0024};
    for (uint32_t k = 0; k < 6; ++k) psx_host_write_word(0x8011729c + 4 * k, words[k]);
  }
  if (size < 16) return 0;
  // The state words and the table pointer: valid or taken from the input.
  psx_host_write_half(0x800f4e1a, data[0] & 1 ? 2 : data[1]);
  psx_host_write_half(0x800f3bd6, data[0] & 2 ? 5 : data[2]);
  psx_host_write_word(0x8009ebd4, data[0] & 4 ? 0x80090000u : word_at(data + 4));
  psx_host_write_word(0x80090014, data[0] & 8 ? 0x8011729cu : word_at(data + 8));
  // The loop record and both tables' last entries over the fuzzed bytes.
  const uint32_t record = data[0] & 16 ? 0x800adca0u : 0x80000000u | (word_at(data + 12) & 0x1FFFFCu);
  psx_host_write_word(0x800acdcc, record);
  psx_host_write_word(0x800acdb0, data[3]);
  const size_t n = (size - 16) & ~size_t(3);
  for (size_t i = 0; i < n && i < 0x4000; i += 4) {
    const uint32_t w = word_at(data + 16 + i);
    psx_host_write_word(0x800ae000 + uint32_t(i), w);
    psx_host_write_word(0x800af000 + uint32_t(i), w);
    psx_host_write_word(0x801a0000 + uint32_t(i), w);
  }
  // A course of data[1] x 21 points in the fuzzed bytes, the car anywhere.
  psx_host_write_word(0x800ac084, data[1] * 21u);
  psx_host_write_word(0x800ac05c, data[0] & 32 ? 0x801a0000u : word_at(data + 4));
  psx_host_write_word(0x1f800008, word_at(data + 8));
  psx_host_write_word(0x1f800010, word_at(data + 12));
  s_cpu.gpr[29] = word_at(data + 4);

  call(0x8001e764, 0x800add10, kx_draw_iso_on_clear_otag, 0x80093418);
  call(0x8001e7e4, 0, kx_draw_iso_on_vsync, 0x8008b330);
  kx_draw_iso_autodrive_input();
  kx_draw_iso_autodrive_input();
  if (data[0] & 64) kx_draw_iso_autodrive_reset();
  return 0;
}
