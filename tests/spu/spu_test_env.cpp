#include "tests/spu/spu_test_env.h"

std::vector<TestIrq> g_test_irqs;

static void record_irq(int line, int source) { g_test_irqs.push_back({line, source}); }
// Installed before any test runs, so every raise lands in the recorder.
static const bool s_sink_installed = (spu_set_irq_sink(record_irq), true);

std::vector<uint8_t> adpcm_block(uint8_t header, uint8_t flags, const int8_t* nibbles) {
  std::vector<uint8_t> b(16, 0);
  b[0] = header;
  b[1] = flags;
  for (int i = 0; i < 28 && nibbles; i++) b[2 + i / 2] |= (uint8_t)((nibbles[i] & 0xF) << ((i & 1) * 4));
  return b;
}

void spu_fifo_upload(uint32_t address, const std::vector<uint8_t>& bytes) {
  spu_w(0x1A6, (uint16_t)(address / 8));
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) spu_w(0x1A8, (uint16_t)(bytes[i] | bytes[i + 1] << 8));
}

void spu_voice_setup(int v, uint32_t start, uint16_t pitch, uint16_t vol) {
  uint32_t o = (uint32_t)v * 16;
  spu_w(o + 0x0, vol);
  spu_w(o + 0x2, vol);
  spu_w(o + 0x4, pitch);
  spu_w(o + 0x6, (uint16_t)(start / 8));
  // Attack rate 0 (full in three frames), decay rate 60, sustain level 15,
  // sustain rate 0x7F increasing (holds), release rate 0.
  spu_w(o + 0x8, 0x00FF);
  spu_w(o + 0xA, 0x1FC0);
}
