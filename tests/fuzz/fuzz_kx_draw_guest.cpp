// Fuzz target: the draw plugins over guest memory of any content (the
// game's heap, visibility lists and draw list come from its disc): HUD
// ranges of every kind over the bytes, the tail walk, the clear, and both
// plugins' list merges. Nothing may read or write outside guest memory,
// and the draw list never grows past 255 entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugins/kx/kx_max_detail_plugin.h"
#include "plugins/kx/kx_widescreen_plugin.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"

namespace {

CPUState s_cpu;
int s_margin = 0;
int margin() { return s_margin; }
int no_tag(uint32_t, int) { return 1; }

void call(uint32_t pc, uint32_t ra, uint32_t a0, void (*hook)(CPUState*, uint32_t)) {
  s_cpu.gpr[31] = ra;
  s_cpu.gpr[4] = a0;
  hook(&s_cpu, pc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    memory_init(nullptr);
    memory_install_callbacks(&s_cpu);
    kx_ws_set_display_for_tests(margin, no_tag);
    // A race scene for both plugins.
    psx_host_write_word(0x800ff860, 1);
    psx_host_write_half(0x800f4e1a, 2);
    psx_host_write_half(0x800f3bd6, 5);
    psx_host_write_word(0x8009ebd4, 0x80090000);
    psx_host_write_word(0x80090014, 0x8002a464);
  }
  if (size < 8) return 0;
  WidescreenState& ws = const_cast<WidescreenState&>(*kx_ws_main());
  MaxDetailState& md = *kx_md_main();
  ws.enabled = ws.pvs_union = 1;
  md.enabled = 1;
  md.draw = 2;
  md.level = int8_t(data[1]) % 8;
  s_margin = data[0] * 2 - 40;
  const uint32_t heap = 0x800af310, lists = 0x801a0000;
  const size_t n = (size - 8) & ~size_t(3);
  for (size_t i = 0; i < n && i < 0x4000; ++i) {
    psx_host_write_byte(heap + uint32_t(i), data[8 + i]);
    psx_host_write_byte(lists + uint32_t(i), data[8 + i]);
  }
  // Visibility entries into the fuzzed lists, a course of data[2] points.
  psx_host_write_word(0x800f39d0, 0x80180000);
  psx_host_write_word(0x800f3064, 0x80190000);
  for (uint32_t i = 0; i < 80; ++i) psx_host_write_word(0x80180000 + 4 * i, lists + ((data[(i % 6) + 2] * i) & 0x3FFC));
  psx_host_write_word(0x800ac084, data[2] * 23u);
  psx_host_write_word(0x800ac05c, 0x801a0000);
  psx_host_write_word(0x8010e3c0, data[3]);

  // HUD ranges of the four kinds over the bytes, then the table and clear.
  const uint32_t producers[4] = {0x80034444, 0x80021ddc, 0x8002bea4, 0x8003c4b4};
  psx_host_write_word(0x800acdcc, 0x800adca0);
  psx_host_write_word(0x1f800000, heap);
  kx_hud_enter(&s_cpu, producers[data[4] & 3]);
  psx_host_write_word(0x1f800000, heap + uint32_t(n));
  kx_hud_close();
  call(0x80093520, 0, 0x800ae80c, kx_draw_otag);
  call(0x80093520, 0, 0x800ae80c, kx_md_draw_otag);
  call(0x80093418, 0x8001e764, 0x800add10, kx_clear_otag);

  // The lookup and both merges over the fuzzed lists.
  psx_host_write_word(0x80170014, uint32_t(data[5]) << 4);
  s_cpu.gpr[16] = data[6] % 12;
  call(0x8006f584, 0x8006f5d8, 0x80170000, kx_md_pvs_octant);
  call(0x8006f584, 0x8006f5d8, 0x80170000, kx_ws_pvs_octant);
  call(0x8007166c, 0x8006f02c, 0, kx_md_pvs_merge);
  call(0x8007166c, 0x8006f02c, 0, kx_ws_pvs_merge);
  if (data[3] < 255 && psx_read_word(0x8010e3c0) > 255) std::abort();
  return 0;
}
