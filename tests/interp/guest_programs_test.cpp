// Our own guest programs, cross-built at build time, run end to end through
// the interpreter from the EXE loader, each checking itself and leaving its
// verdict in the result block. The machine has the real interrupt
// controller (I_STAT/I_MASK through the I/O router, CAUSE bit 10 kept in
// step) and the interrupt program gets a test-only source in front of the
// router: a counter 0 that advances when read and raises line 4 at its
// target through the controller (the real root counters are another
// module's).
#include <string>

#include "guest/guest_result.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/gpu/gpu_ws.h"
#include "diag/debug_server/debug_server_state.h"
#include "tests/interp/block_watch_probes.h"
#include "tests/interp/interp_fixture.h"
#include "tests/interp/machine_after.h"

namespace {

struct TestIo {
  static uint32_t counter, target;
  static int fired;
  static bool counter_reg(uint32_t phys) { return (phys & ~3u) == 0x1F801100 || (phys & ~3u) == 0x1F801108; }
  static uint32_t read32(uint32_t phys) {
    if (!counter_reg(phys)) return mmio_read32(phys);
    if ((phys & ~3u) != 0x1F801100) return 0;
    counter += 16;
    if (!fired && target && counter >= target) {
      fired = 1;
      psx_irq_raise(PSX_IRQ_TIMER0, 0);
    }
    return counter;
  }
  static uint16_t read16(uint32_t phys) {
    return counter_reg(phys) ? (uint16_t)read32(phys) : mmio_read16(phys);
  }
  static uint8_t read8(uint32_t phys) { return counter_reg(phys) ? (uint8_t)read32(phys) : mmio_read8(phys); }
  static void write32(uint32_t phys, uint32_t v) {
    if (!counter_reg(phys)) return mmio_write32(phys, v);
    if ((phys & ~3u) == 0x1F801108) {
      target = v;
      counter = 0;
      fired = 0;
    }
  }
  static void write16(uint32_t phys, uint32_t v) {
    if (counter_reg(phys)) return write32(phys, v);
    mmio_write16(phys, v);
  }
  static void write8(uint32_t phys, uint32_t v) {
    if (counter_reg(phys)) return write32(phys, v);
    mmio_write8(phys, v);
  }
};
uint32_t TestIo::counter = 0, TestIo::target = 0;
int TestIo::fired = 0;
const PsxIoOps kTestIo = {TestIo::read32, TestIo::read16, TestIo::read8,
                          TestIo::write32, TestIo::write16, TestIo::write8};

class GuestProgram : public InterpMachine, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    InterpMachine::SetUp();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    TestIo::counter = TestIo::target = 0;
    TestIo::fired = 0;
  }
  void TearDown() override {
    psx_irq_set_cause_ptr(nullptr);
    memory_set_io_ops(nullptr);
    InterpMachine::TearDown();
  }
};

TEST_P(GuestProgram, RunsToItsBreakAndPassesEveryCase) {
  std::string path = std::string(KELVANE_GUEST_DIR) + "/" + GetParam() + ".exe";
  memory_set_io_ops(&kTestIo);
  char err[256] = "";
  ASSERT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
  ASSERT_EQ(psx_interp_run_until(&cpu, 50000000), PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;
  guest_result::Block b{};
  ASSERT_TRUE(guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &b)) << "no result block";
  EXPECT_TRUE(guest_result::passed(b)) << "pass " << b.pass << " fail " << b.fail << " first failing case "
                                       << b.first_fail << " done " << b.done;
}

// Runs the program from a fresh machine with the block engine on or off.
static MachineAfter run_program(CPUState* cpu, const std::string& path, int blocks) {
  machine_prepare_run(blocks);
  memory_set_io_ops(&kTestIo);
  char err[256] = "";
  EXPECT_EQ(psx_exe_load_file(cpu, path.c_str(), err, sizeof err), 0) << err;
  return machine_run(cpu, 50000000);
}

// The block engine must leave exactly what the instruction executor leaves.
TEST_P(GuestProgram, BlockEngineLeavesWhatTheExecutorLeaves) {
  std::string path = std::string(KELVANE_GUEST_DIR) + "/" + GetParam() + ".exe";
  MachineAfter slow = run_program(&cpu, path, 0);
  TearDown();
  SetUp();
  InterpBlockStats before, after;
  interp_blocks_stats(&before);
  MachineAfter fast = run_program(&cpu, path, 1);
  interp_blocks_stats(&after);
  g_interp_blocks_enabled = -1;

  ASSERT_EQ(slow.end, PSX_RUN_BREAK);
  EXPECT_GT(after.runs, before.runs) << "the engine never ran";
  // The calls' blocks run on into the leaf and back while the counter's
  // interrupts come between a call and its return.
  if (GetParam() == std::string("interp_calls"))
    EXPECT_GT(after.crossed, before.crossed) << "no block ran on through a call";
  expect_same_machine(fast, slow, GetParam());
}

// The run loop's executor with and without its decoded words.
TEST_P(GuestProgram, ThePredecodedExecutorLeavesWhatTheExecutorLeaves) {
  const std::string path = std::string(KELVANE_GUEST_DIR) + "/" + GetParam() + ".exe";
  g_interp_predecode = 0;
  MachineAfter slow = run_program(&cpu, path, 0);
  TearDown();
  SetUp();
  g_interp_predecode = 1;
  MachineAfter fast = run_program(&cpu, path, 0);
  g_interp_predecode = -1;
  g_interp_blocks_enabled = -1;
  ASSERT_EQ(slow.end, PSX_RUN_BREAK);
  expect_same_machine(fast, slow, GetParam());
}

// The same under each mode the blocks answer in: a cycle scale, widescreen
// with every one of the program's first 256 instructions listed as a site
// of three kinds, asked where their kinds ask (with no margin in force, so
// that the programs still compute what they check), and a cycle watch on
// the program's entry region.
TEST_P(GuestProgram, BlockEngineLeavesWhatTheExecutorLeavesInEveryMode) {
  const std::string path = std::string(KELVANE_GUEST_DIR) + "/" + GetParam() + ".exe";
  char err[256] = "";
  ASSERT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
  const uint32_t entry = cpu.pc;
  static uint32_t sites[256];
  for (uint32_t k = 0; k < 256; k++) sites[k] = entry + 4 * k;
  struct Mode {
    const char* what;
    void (*on)(uint32_t entry);
    void (*off)();
  };
  static const Mode kModes[] = {
      {"cycle scale 3", [](uint32_t) { psx_guest_cycle_scale_set(1), psx_guest_cycle_scale_set(3); },
       [] { psx_guest_cycle_scale_set(1); }},
      {"widescreen sites",
       [](uint32_t) {
         gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
         gpu_ws_set_margin_override(0);
         gpu_ws_set_cull_screen_x_sites(sites, 256);
         gpu_ws_set_explicit_cull_sites(sites, 256, sites, 256, nullptr, 0);
       },
       [] {
         gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
         gpu_ws_set_cull_screen_x_sites(nullptr, 0);
         gpu_ws_set_margin_override(-1);
         gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
       }},
      {"cycle watch", [](uint32_t e) { debug_cyc_watch_arm(e + 8, e + 64, 100); }, [] { debug_cyc_watch_disarm(); }},
  };
  attach_block_watch();  // the interpreter reaches the cycle watch through the server's probes
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.what);
    std::vector<CycWatchHit> rings[2];
    MachineAfter after[2];
    for (int blocks : {0, 1}) {
      TearDown();
      SetUp();
      m.on(entry);
      after[blocks] = run_program(&cpu, path, blocks);
      rings[blocks].assign(s_cyc_watch.ring, s_cyc_watch.ring + std::min<uint32_t>(s_cyc_watch.hits, DEBUG_CYC_WATCH_RING));
      m.off();
    }
    g_interp_blocks_enabled = -1;
    expect_same_machine(after[1], after[0], m.what);
    ASSERT_EQ(rings[1].size(), rings[0].size());
    for (size_t k = 0; k < rings[0].size(); k++) EXPECT_EQ(rings[1][k].cycles, rings[0][k].cycles) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Interp, GuestProgram,
                         ::testing::Values("hello", "selftest_c", "interp_alu", "interp_branch", "interp_loadstore",
                                           "interp_muldiv", "interp_cop0", "interp_adel", "interp_syscall",
                                           "interp_irq", "interp_kdelay", "interp_exc", "interp_calls"));

}  // namespace
