// The plugins' guest services on a machine of the test's own: guest calls
// through a test backend whose functions stand in for translated ones (one
// clobbers every register but sp and writes RAM, one leaves with another sp,
// one burns cycles), uncharged windows, RAM writes and their range checks,
// SPU RAM uploads, VRAM image uploads, and the host-output scope.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mods/mod_guest_services.h"
#include "mods/mod_hooks.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"

using namespace KelvaneV4;
using Bytes = std::vector<uint8_t>;

namespace {

enum : uint32_t {
  FN_CLOBBER = 0x80040000u,
  FN_BAD_SP = 0x80040100u,
  FN_BURN = 0x80040200u,
  RET = 0x8001E7E8u,
  SCRATCH = 0x80030000u,
};

int g_calls = 0;

// Each stands in for a translated function: runs, charges its cycles and
// returns to `ret`.
int test_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
  ++g_calls;
  EXPECT_EQ(cpu->gpr[31], ret);
  switch (pc) {
    case FN_CLOBBER: {
      const uint32_t sum = cpu->gpr[4] + cpu->gpr[5] + cpu->gpr[6] + cpu->gpr[7];
      psx_host_write_word(SCRATCH, sum);
      for (int r = 1; r < 32; ++r)
        if (r != 29) cpu->gpr[r] = 0xC0DE0000u + uint32_t(r);
      cpu->hi = 0x11111111u;
      cpu->lo = 0x22222222u;
      cpu->pc = 0x80099990u;
      cpu->gpr[2] = sum;
      psx_advance_cycles(40);
      return 1;
    }
    case FN_BAD_SP:
      cpu->gpr[29] -= 16;
      cpu->gpr[2] = 55;
      return 1;
    case FN_BURN:
      psx_advance_cycles(cpu->gpr[4]);
      cpu->load_latency = 99;
      cpu->gpr[2] = 1;
      return 1;
  }
  return 0;
}

int test_dispatch(CPUState*, uint32_t) { return 0; }

const PsxBiosImage k_image = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 0x5E57, 0, "", "SERVICES", 0};
const PsxBiosBackend k_backend = {&k_image, test_dispatch, test_call, nullptr, 0, nullptr, 0};

uint8_t* ram() { return memory_get_ram_ptr(); }
uint32_t ram_word(uint32_t a) {
  uint32_t w;
  std::memcpy(&w, ram() + (a & 0x1FFFFFu), 4);
  return w;
}

class GuestServices : public testing::Test {
 protected:
  CPUState cpu{};
  void SetUp() override {
    psx_ram_reset_size_request();
    ASSERT_EQ(memory_init(nullptr), 0);
    memory_install_callbacks(&cpu);
    psx_cycles_reset_for_boot();
    ASSERT_EQ(psx_bios_activate(&k_backend), 1);
    spu_init();
    gpu_reset_state(1);
    for (int r = 1; r < 32; ++r) cpu.gpr[r] = 0x1000u * uint32_t(r);
    cpu.gpr[29] = 0x801FFF00u;
    cpu.pc = 0x80012340u;
    cpu.hi = 0xAAAA5555u;
    cpu.lo = 0x5555AAAAu;
    cpu.load_latency = 7;
    g_calls = 0;
  }
  void expect_caller_state() {
    for (int r = 1; r < 32; ++r) EXPECT_EQ(cpu.gpr[r], r == 29 ? 0x801FFF00u : 0x1000u * uint32_t(r)) << "r" << r;
    EXPECT_EQ(cpu.pc, 0x80012340u);
    EXPECT_EQ(cpu.hi, 0xAAAA5555u);
    EXPECT_EQ(cpu.lo, 0x5555AAAAu);
  }
};

TEST_F(GuestServices, AGuestCallGivesV0AndLeavesTheCallersRegistersAsTheyWere) {
  const uint64_t before = psx_get_cycle_count();
  EXPECT_EQ(psx_mod_call_guest(&cpu, FN_CLOBBER, RET, 1, 2, 3, 4), 10u);
  expect_caller_state();
  EXPECT_EQ(ram_word(SCRATCH), 10u) << "memory keeps the function's effects";
  EXPECT_GE(psx_get_cycle_count(), before + 40) << "charged";
  EXPECT_EQ(psx_mod_call_guest(nullptr, FN_CLOBBER, RET, 1, 2, 3, 4), 0u);
}

TEST_F(GuestServices, ACallThatLeavesWithAnotherStackPointerFails) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_call_guest(&cpu, FN_BAD_SP, RET, 0, 0, 0, 0), 0u);
  EXPECT_EQ(psx_mod_call_guest(&cpu, FN_BAD_SP, RET, 0, 0, 0, 0), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("0x80040100"), std::string::npos) << err;
  EXPECT_EQ(err.find("0x80040100"), err.rfind("0x80040100")) << "logged once";
  expect_caller_state();
}

TEST_F(GuestServices, UnchargedCallsRollTheClockBackOnlyWithinTheirBudget) {
  int overran = 7;
  uint64_t counted = 0;
  uint64_t before = psx_get_cycle_count();
  EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, FN_BURN, RET, 500, 0, 0, 0, 10000, &overran, &counted), 1u);
  EXPECT_EQ(psx_get_cycle_count(), before);
  EXPECT_EQ(overran, 0);
  EXPECT_GE(counted, 500u);
  EXPECT_EQ(cpu.load_latency, 7u) << "load-delay bookkeeping restored";
  expect_caller_state();

  // The window sees its budget at the clock's next service deadline (at
  // most 16,384 cycles on): burn past one.
  before = psx_get_cycle_count();
  EXPECT_EQ(psx_mod_call_guest_uncharged(&cpu, FN_BURN, RET, 20000, 0, 0, 0, 100, &overran), 1u);
  EXPECT_EQ(overran, 1);
  EXPECT_GT(psx_get_cycle_count(), before) << "the cycles stay charged";
  EXPECT_EQ(cpu.load_latency, 99u) << "left as the call made it";
  expect_caller_state();

  // Inside a window already open the call runs charged.
  cpu.load_latency = 7;
  PsxCycleSave outer{};
  ASSERT_EQ(psx_cycle_uncharged_begin(&outer, 0), 1);
  overran = 7;
  counted = 9;
  EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, FN_BURN, RET, 300, 0, 0, 0, 10, &overran, &counted), 1u);
  EXPECT_EQ(overran, 0);
  EXPECT_EQ(counted, 0u);
  psx_cycle_uncharged_end(&outer);
}

TEST_F(GuestServices, HostWritesCoverExactlyTheRangeAndRefuseWhatLeavesRam) {
  std::memset(ram() + (SCRATCH & 0x1FFFFF), 0xEE, 16);
  const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(psx_mod_host_write_ram(SCRATCH + 2, seven, 7), 1);
  EXPECT_EQ(Bytes(ram() + (SCRATCH & 0x1FFFFF), ram() + (SCRATCH & 0x1FFFFF) + 10),
            (Bytes{0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 7, 0xEE}));
  EXPECT_EQ(psx_mod_host_write_ram(SCRATCH, nullptr, 0), 1);
  struct Case {
    uint32_t address, length;
  } refused[] = {
      {0xC0000000u, 4},                // above KSEG1
      {0x801FFFFCu, 8},                // ends past 2 MiB of RAM
      {0x80200000u, 0},                // starts past it
      {0x80000010u, 0xFFFFFFF8u},      // a sum that wraps a u32
      {0xA01FFFFFu, 2},
  };
  const Bytes big(16, 0x42);
  const Bytes snapshot(ram(), ram() + 0x200000);
  for (const Case& c : refused) {
    EXPECT_EQ(psx_mod_host_write_ram(c.address, big.data(), c.length), 0) << std::hex << c.address;
    EXPECT_EQ(psx_mod_dma_write_ram(c.address, big.data(), c.length & ~3u, -1), 0) << std::hex << c.address;
  }
  EXPECT_EQ(psx_mod_host_write_ram(SCRATCH, nullptr, 4), 0);
  EXPECT_TRUE(Bytes(ram(), ram() + 0x200000) == snapshot) << "nothing written";
  EXPECT_EQ(psx_mod_dma_write_ram(SCRATCH + 2, big.data(), 4, -1), 0) << "DMA writes whole words";
  ASSERT_EQ(psx_mod_dma_write_ram(SCRATCH + 0x100, big.data(), 8, 1234), 1);
  EXPECT_EQ(ram_word(SCRATCH + 0x104), 0x42424242u);
}

TEST_F(GuestServices, SpuUploadsFollowTheTransferRulesAndKeepOrStopTheDmaMode) {
  for (uint32_t i = 0; i < 64; ++i) psx_host_write_byte(SCRATCH + i, uint8_t(i * 3));
  EXPECT_EQ(psx_mod_spu_upload(4, SCRATCH, 64, 1), 0) << "SPU address not a multiple of 8";
  EXPECT_EQ(psx_mod_spu_upload(0x1000, SCRATCH + 2, 64, 1), 0);
  EXPECT_EQ(psx_mod_spu_upload(0x1000, SCRATCH, 62, 1), 0);
  EXPECT_EQ(psx_mod_spu_upload(0x80000, SCRATCH, 64, 1), 0);
  EXPECT_EQ(psx_mod_spu_upload(0, SCRATCH, 0x80004, 1), 0);
  EXPECT_EQ(psx_mod_spu_upload(0x1000, 0x801FFFF0u, 64, 1), 0);
  ASSERT_EQ(psx_mod_spu_upload(0x1000, SCRATCH, 64, 0), 1);
  EXPECT_EQ(spu_ctrl_read() & 0x30, 0x20) << "left in DMA-write mode";
  uint8_t got[64];
  ASSERT_EQ(spu_ram_peek(0x1000, got, 64), 64u);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(got[i], uint8_t(i * 3)) << i;
  ASSERT_EQ(psx_mod_spu_upload(0x2000, SCRATCH, 16, 1), 1);
  EXPECT_EQ(spu_ctrl_read() & 0x30, 0) << "stopped";
  EXPECT_EQ(psx_mod_spu_private_voice_play(0, 0, nullptr, 0), 0) << "forwards the SPU's refusal";
  EXPECT_EQ(psx_mod_spu_private_voice_active(), 0u);
}

TEST_F(GuestServices, ImageUploadsLandInVramAndLongOnesHandTheDmaDirectionBack) {
  for (uint32_t i = 0; i < 16; ++i) psx_host_write_word(SCRATCH + 4 * i, 0x00010002u * (i + 1));
  ASSERT_EQ(psx_mod_psyq_load_image(100, 50, 4, 3, SCRATCH), 1);
  const uint16_t* vram = gpu_get_vram();
  for (uint32_t t = 0; t < 12; ++t) {
    const uint32_t word = 0x00010002u * (t / 2 + 1);
    EXPECT_EQ(vram[(50 + t / 4) * 1024 + 100 + t % 4], uint16_t(t & 1 ? word >> 16 : word)) << t;
  }
  EXPECT_EQ((gpu_peek_gpustat() >> 29) & 3, 0u) << "6 words: no final GP1";
  ASSERT_EQ(psx_mod_psyq_load_image(0, 200, 32, 1, SCRATCH), 1);
  EXPECT_EQ((gpu_peek_gpustat() >> 29) & 3, 2u) << "16 words end with GP1 0x04000002";
  EXPECT_EQ(vram[200 * 1024 + 31], uint16_t((0x00010002u * 16) >> 16));
  struct Case {
    uint32_t x, y, w, h, source;
  } refused[] = {{0, 0, 0, 1, SCRATCH},    {0, 0, 1025, 1, SCRATCH}, {0, 0, 1, 513, SCRATCH},
                 {1024, 0, 1, 1, SCRATCH}, {0, 512, 1, 1, SCRATCH},  {0, 0, 1, 1, SCRATCH + 2},
                 {0, 0, 1024, 512, 0x80100004u}};
  for (const Case& c : refused) EXPECT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.w, c.h, c.source), 0);
}

// ---- the host-output scope ------------------------------------------------------

struct ScopeSeen {
  uint32_t call, uncharged, counted_v0;
  int overran;
  uint64_t counted;
  int host, dma, spu, image, bank;
};
ScopeSeen g_seen;

void in_scope(CPUState* c, uint32_t) {
  ASSERT_EQ(psx_mod_host_output_scope(), 1);
  static const uint8_t bytes[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  g_seen.call = psx_mod_call_guest(c, FN_CLOBBER, RET, 1, 2, 3, 4);
  g_seen.overran = 5;
  g_seen.counted = 5;
  g_seen.uncharged = psx_mod_call_guest_uncharged(c, FN_BURN, RET, 100, 0, 0, 0, 1000, &g_seen.overran);
  g_seen.counted_v0 =
      psx_mod_call_guest_uncharged_counted(c, FN_BURN, RET, 100, 0, 0, 0, 1000, &g_seen.overran, &g_seen.counted);
  g_seen.host = psx_mod_host_write_ram(SCRATCH, bytes, 16);
  g_seen.dma = psx_mod_dma_write_ram(SCRATCH, bytes, 16, -1);
  g_seen.spu = psx_mod_spu_upload(0x1000, SCRATCH, 16, 1);
  g_seen.image = psx_mod_psyq_load_image(0, 0, 4, 2, SCRATCH);
  g_seen.bank = psx_mod_spu_sample_bank(1, bytes, 16);
  psx_mod_spu_private_voice_stop(~0u);
}

TEST_F(GuestServices, InsideAHostOutputScopeNothingChanges) {
  mod_clear_plugins_for_tests();
  mod_hooks_reset_for_tests();
  RuntimeMods& m = mod_runtime_state();
  m.plan = ModResolution{};
  m.plan.ok = true;
  m.plan.fingerprint = "fp";
  m.initialized = true;
  ModResolution::Plugin p;
  p.id = "t.scope";
  p.package = "pkg.t.scope";
  p.feature = "f";
  p.netplay_host_output = true;
  m.plan.plugins = {p};
  ASSERT_TRUE(mod_register_function_entry_plugin("t.scope", 0x80050000u, in_scope));
  mod_runtime_activate_plugins();
  m.local_view_plan = true;
  std::memset(ram() + (SCRATCH & 0x1FFFFF), 0, 64);
  const uint16_t spucnt = spu_ctrl_read();
  const std::vector<uint16_t> vram(gpu_get_vram(), gpu_get_vram() + 1024 * 4);
  const uint64_t before = psx_get_cycle_count();
  psx_mod_function_entry(&cpu, 0x80050000u);
  EXPECT_EQ(g_calls, 0) << "no guest function ran";
  EXPECT_EQ(g_seen.call, 0u);
  EXPECT_EQ(g_seen.uncharged, 0u);
  EXPECT_EQ(g_seen.counted_v0, 0u);
  EXPECT_EQ(g_seen.overran, 0);
  EXPECT_EQ(g_seen.counted, 0u);
  for (int r : {g_seen.host, g_seen.dma, g_seen.spu, g_seen.image, g_seen.bank}) EXPECT_EQ(r, 0);
  EXPECT_EQ(ram_word(SCRATCH), 0u);
  EXPECT_EQ(spu_ctrl_read(), spucnt);
  EXPECT_TRUE(std::equal(vram.begin(), vram.end(), gpu_get_vram()));
  EXPECT_EQ(psx_get_cycle_count(), before);
  m.local_view_plan = false;
  mod_hooks_reset_for_tests();
  m.initialized = false;
  m.plan = ModResolution{};
}

}  // namespace
