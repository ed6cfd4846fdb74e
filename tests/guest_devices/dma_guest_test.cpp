// The DMA guest program clears an ordering table with channel 6, links a
// fill and a flat triangle into it and sends it with channel 2 in
// linked-list mode, on the real DMA controller, GPU and interrupt
// controller; this test then looks at the pixels that landed in VRAM.
#include <string>

#include "guest/guest_result.h"
#include "runtime/core/psx_exe_loader.h"
#include "tests/guest_devices/gpu_machine.h"

namespace {

class DmaGuest : public GpuGuestMachine {};

TEST_F(DmaGuest, LinkedListDrawsTheFillAndTriangle) {
  std::string path = std::string(KELVANE_GUEST_DIR) + "/acc_dma.exe";
  char err[256] = "";
  ASSERT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
  ASSERT_EQ(psx_interp_run_until(&cpu, 50000000), PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;
  guest_result::Block b{};
  ASSERT_TRUE(guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &b)) << "no result block";
  EXPECT_TRUE(guest_result::passed(b)) << "pass " << b.pass << " fail " << b.fail << " first failing case "
                                       << b.first_fail << " done " << b.done;

  struct Px { int x, y; uint16_t want; };
  const Px table[] = {
      {64, 32, 0x001F}, {95, 47, 0x001F},   // fill corners, red
      {96, 32, 0}, {64, 48, 0}, {63, 40, 0},  // just outside the fill
      {201, 101, 0x03E0}, {220, 120, 0x03E0},  // inside the triangle, green
      {250, 150, 0}, {199, 120, 0},           // past the hypotenuse / left edge
  };
  for (const Px& p : table) EXPECT_EQ(gpu_vram_peek(p.x, p.y) & 0x7FFF, p.want) << p.x << "," << p.y;
}

}  // namespace
