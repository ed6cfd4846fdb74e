// Guest stores while a render pass runs, through the real memory map and
// I/O router into recording device fakes: RAM and scratchpad stores land,
// the registers a pass may program reach their device, everything else is
// dropped and counted by class, and an isolated cache still takes the store.
#include <cstring>

#include "runtime/core/render_pass_store.h"
#include "tests/interrupts/machine.h"

namespace {

class RenderPassStore : public IrqMachine {
 protected:
  void SetUp() override {
    IrqMachine::SetUp();
    std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
    g_psx_render_pass_active = 1;
  }
  void TearDown() override {
    g_psx_render_pass_active = 0;
    IrqMachine::TearDown();
  }
  int calls(const char* fn) const {
    int n = 0;
    for (const FakeCall& c : g_fake.calls) n += c.fn == fn;
    return n;
  }
};

TEST_F(RenderPassStore, MemoryStoresLandInLiveMemory) {
  psx_write_word(0x80010000, 0x11223344);
  psx_write_half(0xA0010004, 0xBEEF);
  psx_write_byte(0x00210006, 0x5A);  // a mirror of 2 MiB RAM
  psx_write_word(0x1F800010, 0xCAFEF00D);
  g_psx_render_pass_active = 0;
  EXPECT_EQ(psx_read_word(0x80010000), 0x11223344u);
  EXPECT_EQ(psx_read_word(0x80010004), 0x005ABEEFu);
  EXPECT_EQ(psx_read_word(0x1F800010), 0xCAFEF00Du);
  for (uint64_t n : g_render_pass_dropped_writes) EXPECT_EQ(n, 0u);
}

TEST_F(RenderPassStore, AllowedRegistersReachTheirDevice) {
  i_stat() = 0x5;
  psx_write_word(0x1F801070, 0x4);  // acknowledge line 0
  EXPECT_EQ(i_stat(), 0x4u);
  g_fake.calls.clear();
  psx_write_word(0x1F801810, 0xE1000123);
  psx_write_word(0x1F801814, 0x04000002);
  psx_write_word(0x1F8010A8, 0x01000401);
  ASSERT_EQ(calls("gp0"), 1);
  for (const FakeCall& c : g_fake.calls) {
    if (c.fn == "gp0") {
      EXPECT_EQ(c.value, 0xE1000123u);
    }
  }
  EXPECT_EQ(calls("gp1"), 1);
  EXPECT_EQ(calls("dma_write") + calls("dma_write_masked"), 1);
  for (uint64_t n : g_render_pass_dropped_writes) EXPECT_EQ(n, 0u);
}

TEST_F(RenderPassStore, EverythingElseIsDroppedAndCountedByClass) {
  psx_write_half(0x1F801C00, 0x1234);   // SPU
  psx_write_byte(0x1F801801, 1);        // CD-ROM
  psx_write_half(0x1F801104, 0x10);     // timer 0 mode
  psx_write_word(0x1F801080, 0x100);    // DMA channel 0
  psx_write_half(0x1F801810, 0x1);      // GP0 by halves
  psx_write_word(0x1F801814, 0x01000000);  // GP1 reset
  psx_write_word(0xFFFE0130, 0x800);    // KSEG2 cache control
  psx_write_word(0x9F000000, 1);        // the mod arena
  psx_write_byte(0x1F801040, 0x1);      // serial port
  const uint64_t want[6] = {1, 1, 1, 1, 2, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g_render_pass_dropped_writes[i], want[i]) << "class " << i;
  for (const FakeCall& c : g_fake.calls)
    EXPECT_TRUE(c.fn != "spu_write" && c.fn != "cdrom_write" && c.fn != "gp0" && c.fn != "gp1" && c.fn != "sio_write" &&
                c.fn != "dma_write" && c.fn != "dma_write_masked")
        << c.fn << " reached its device";
  EXPECT_EQ(memory_regs()->cache_ctrl, 0u);
}

TEST_F(RenderPassStore, IsolatedCacheTakesTheStoreAsOutsideAPass) {
  psx_write_word(0x80010000, 0x11111111);
  cpu.cop0[PSX_COP0_SR] |= PSX_SR_ISOLATE_CACHE;
  memory_regs()->cache_ctrl = 0x80u;  // the scratchpad mapped into the cache
  psx_write_word(0x80010000, 0x22222222);
  cpu.cop0[PSX_COP0_SR] &= ~PSX_SR_ISOLATE_CACHE;
  g_psx_render_pass_active = 0;
  EXPECT_EQ(psx_read_word(0x80010000), 0x11111111u) << "RAM untouched";
  EXPECT_EQ(psx_read_word(0x1F800000), 0x22222222u) << "the scratchpad took it, as the memory map does";
  for (uint64_t n : g_render_pass_dropped_writes) EXPECT_EQ(n, 0u);
}

}  // namespace
