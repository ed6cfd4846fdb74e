// Kernel blessing with a backend that has a kernel window, two bodies and a
// patch range: bodies match their ROM except inside the patch range; a
// store withdraws the verdict; the interpreter hands over to a blessed body
// where a patched stretch ends.
#include <cstdlib>

#include "runtime/core/kernel_patch_ranges.h"
#include "tests/interp/interp_fixture.h"

static const PsxKernelBody kBodies[] = {{0x600u, 0x600u, 0x700u}, {0x800u, 0x800u, 0x900u}};
static const PsxKernelPatchRange kRanges[] = {{0x640u, 0x650u}, {0x7F0u, 0x800u}};

// The backend of this test: RAM 0x500..0x1000 copied from ROM offset 0x10500;
// blessing takes its inputs from whichever backend is active.
static const PsxBiosImage kImage = {0x500u, 0x1000u, 0x10500u, 0, 0, 0x80000, 0, 0, "", "bless-test", 0};
static const PsxBiosBackend kBackend = {&kImage, psx_builtin_boot_backend.dispatch,
                                        psx_builtin_boot_backend.dispatch_call, kBodies, 2, kRanges, 2};

namespace {

class KernelBless : public InterpMachine {
 protected:
  void SetUp() override {
    InterpMachine::SetUp();
    ASSERT_EQ(psx_bios_activate(&kBackend), 1);
    psx_kernel_bless_reset_for_boot();
    uint8_t* rom = memory_get_bios_rom_ptr();
    for (uint32_t k = 0; k < 0xB00; k++) rom[0x10500 + k] = (uint8_t)(k * 7 + 3);
    std::memcpy(memory_get_ram_ptr() + 0x500, rom + 0x10500, 0xB00);
  }
  PsxKernelBlessStats stats() {
    PsxKernelBlessStats s{};
    psx_kernel_bless_stats(&s);
    return s;
  }
};

TEST_F(KernelBless, PatchRangesAreLeftOutOfTheComparison) {
  memory_get_ram_ptr()[0x644] ^= 0xFF;  // inside the patch range
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x600u), 1);
  EXPECT_EQ(stats().patch_skips, 1u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x600u), 1);  // remembered
  EXPECT_EQ(stats().verifies, 1u);
  EXPECT_EQ(stats().native_hits, 2u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x604u), 0);  // not an entry
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000u), 0); // outside the window
  EXPECT_EQ(stats().verifies, 1u);
}

TEST_F(KernelBless, WithoutPatchRangesEveryByteMustMatch) {
  setenv("PSX_KERNEL_PATCH_RANGES", "0", 1);
  psx_kernel_bless_reset_for_boot();
  memory_get_ram_ptr()[0x644] ^= 0xFF;
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x600u), 0);
  EXPECT_EQ(stats().mismatched, 1u);
  EXPECT_EQ(stats().patch_ranges, 0u);
  unsetenv("PSX_KERNEL_PATCH_RANGES");
}

TEST_F(KernelBless, AStoreIntoABodyWithdrawsItsVerdict) {
  const PsxKernelBlessStats before = stats();  // the counters run for the whole process
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x800u), 1);
  uint32_t rom_word;
  std::memcpy(&rom_word, memory_get_bios_rom_ptr() + 0x10500 + 0x310, 4);
  psx_write_word(0x80000810u, rom_word ^ 1u);
  EXPECT_EQ(stats().invalidations - before.invalidations, 1u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x800u), 0);
  psx_write_word(0x80000810u, rom_word);  // restored: blessed at the next query
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x800u), 1);
  EXPECT_EQ(stats().verifies - before.verifies, 3u);
}

TEST_F(KernelBless, BlessingOffByEnvironment) {
  setenv("PSX_KERNEL_BLESS", "0", 1);
  psx_kernel_bless_reset_for_boot();
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x600u), 0);
  unsetenv("PSX_KERNEL_BLESS");
}

TEST_F(KernelBless, InterpreterHandsOverWhereAPatchedStretchEnds) {
  // Dirty code in the patch range 0x7F0..0x800 falls through into the
  // blessed body at 0x800: the run ends there for native code.
  put(0x800007F8u, {mips::addiu(8, 8, 1), mips::addiu(8, 8, 1)});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x800007F8u, 0), 1);
  EXPECT_EQ(cpu.pc, 0x80000800u);
  EXPECT_EQ(cpu.gpr[8], 2u);
}

}  // namespace
