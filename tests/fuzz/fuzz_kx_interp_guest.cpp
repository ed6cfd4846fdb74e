// Fuzz target: frame interpolation over guest memory of any content (the
// car table, the car records, the scratchpad camera and the frame loop's
// state words all come from the running disc): two frames through the
// loop head and the pass point, then the capture, the snap decision and
// the application at a fuzzed position. Capture keeps only RAM car
// addresses, so nothing is written outside guest RAM and the scratchpad.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugins/kx/kx_interp.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"

namespace {

CPUState s_cpu;

void frame(uint32_t count) {
  psx_host_write_word(KX_FRAME_COUNT, count);
  s_cpu.gpr[31] = KX_LOOP_HEAD_RA;
  kx_loop_head(&s_cpu, KX_LOOP_HEAD);
  s_cpu.gpr[31] = KX_PASS_POINT_RA;
  s_cpu.gpr[4] = 0;
  kx_pass_point(&s_cpu, KX_PASS_POINT);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    memory_init(nullptr);
    memory_install_callbacks(&s_cpu);
  }
  if (size < 8) return 0;
  kx_interp_activate(1);
  // The loop's state words from the first bytes, the cars and camera from the rest.
  psx_host_write_half(KX_STATE_MAIN, uint16_t(data[0] % 6));
  psx_host_write_half(KX_STATE_SUB, uint16_t(data[1] % 8));
  psx_host_write_word(KX_STATE_TABLES + 4 * (data[0] % 6), data[2] & 1 ? 0x80090000u : uint32_t(data[2]) << 24);
  static const uint32_t functions[6] = {0x8011729c, 0x80114a38, 0x80114c30, 0x8005e118, 0x8002a464, 0x1f800000};
  for (uint32_t i = 0; i < 8; ++i) psx_host_write_word(0x80090000 + 4 * i, functions[(data[3] + i) % 6]);
  psx_host_write_word(KX_FRAME_GATE, data[4] & 1 ? 0x180 : data[4]);
  psx_host_write_word(KX_RACE_PHASE, data[5] % 5);
  psx_host_write_half(0x800ac754, uint16_t(int16_t(int8_t(data[6]))));
  const size_t n = size - 8;
  for (size_t i = 0; i < n && i < 0x1000; ++i) {
    psx_host_write_byte(0x800ffdd0 + uint32_t(i % 64), data[8 + i]);
    psx_host_write_byte(0x80100000 + uint32_t(i), data[8 + i]);
    psx_host_write_byte(0x1f800000 + uint32_t(i % 1024), data[8 + i]);
  }
  frame(10);
  frame(11);
  KXInterpDecision d{};
  kx_capture(&s_cpu, &d.prev);
  for (size_t i = 0; i < n && i < 0x200; ++i) psx_host_write_byte(0x80100000 + uint32_t(i), uint8_t(data[8 + i] ^ 0x5A));
  kx_capture(&s_cpu, &d.cur);
  d.mode = data[7] % 6;
  kx_decide_snaps(&d);
  kx_apply(&d, uint32_t(data[7]) << 8);
  kx_worker_read_allowed(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8, 1 + (data[3] & 3));
  kx_interp_activate(0);
  return 0;
}
