// Fuzz target: the link battle's filters over guest memory of any content
// (the drawing lists, the view tables, the exchange's bytes and the seats'
// pads all come from the running game or the peers): one frame of the view
// loop, the HUD lists and the pad exchange with fuzzed seats and pads.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugins/kx/kx_link_netplay.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/input/sio.h"

namespace {

CPUState s_cpu;
int s_seats = 2;
PsxNetPad s_pads[4];

const KXLinkNetOps kOps = {[] { return s_seats; }, [] { return s_seats - 1; },
                           [](int seat, PsxNetPad* out) {
                             if (seat < 0 || seat > 3) return 0;
                             *out = s_pads[seat];
                             return 1;
                           },
                           [](uint32_t, uint32_t, uint32_t, uint32_t) { return 1u; }};

void at(uint32_t pc, uint32_t ra, uint32_t a0, uint32_t a1 = 0) {
  s_cpu.gpr[31] = ra;
  s_cpu.gpr[4] = a0;
  s_cpu.gpr[5] = a1;
  kx_link_serial_filter(&s_cpu, pc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    memory_init(nullptr);
    memory_install_callbacks(&s_cpu);
    kx_link_set_net_ops_for_tests(&kOps);
  }
  if (size < 24) return 0;
  s_seats = data[0] % 6;
  std::memcpy(s_pads, data + 8, 16);
  std::memcpy(s_pads + 2, data + 8, 16);
  s_pads[2].buttons ^= 0x5a5a;
  s_pads[3].a0 ^= 0x80;
  for (int i = 0; i < 4; ++i) s_pads[i].type = uint8_t(s_pads[i].type % 5);
  psx_host_write_half(KX_LINK_STATE, 4);
  psx_host_write_word(KX_LINK_OVERLAY, 9);
  psx_host_write_word(0x80114c38, 0x0c024ba5);
  psx_host_write_word(0x801155cc, 0x0c024aec);
  const uint32_t buffer = data[1] & 1 ? KX_LINK_BUFFER1 : KX_LINK_BUFFER0;
  psx_host_write_word(0x800acdcc, buffer);
  psx_host_write_word(0x800ac064, data[2]);
  psx_host_write_byte(0x800f4e18, data[3] & 1);
  psx_host_write_word(0x1f800000, buffer + 0x1670 + (uint32_t(data[4]) << 8));
  // The rest scattered over the drawing record's tables and primitives.
  const size_t n = size - 24;
  for (size_t i = 0; i + 4 <= n && i < 0x4000; i += 4) {
    uint32_t w;
    std::memcpy(&w, data + 24 + i, 4);
    const uint32_t a = buffer + ((w >> 8) % KX_LINK_BUFFER_BYTES & ~3u);
    psx_host_write_word(a, (w & 1) ? (0x04000000u | ((buffer + (w >> 4) % KX_LINK_BUFFER_BYTES) & 0xfffffcu)) : w);
  }
  at(0x80115770, 0, 0);
  for (uint32_t v = 0; v < 4; ++v) {
    s_cpu.gpr[17] = v;
    at(0x80115fa8, 0, 0);
    at(0x80021774, 0, 0, v);
    psx_host_write_word(0x1f800000, buffer + 0x1670 + (uint32_t(data[5 + (v & 1)]) << 9));
    at(0x80021134, 0, 0);
    at(0x80116024, 0, 0);
  }
  at(0x80093520, 0x8001e808, buffer + 0xb6c);
  at(0x80093520, 0x8001e828, data[7] & 1 ? buffer + 0x166c : buffer + 0x2000 + (uint32_t(data[7]) << 4));
  at(0x80115198, 0, 0);
  at(0x80114c28, 0, 0);
  return 0;
}
