// The GTE guest program drives the coprocessor through real COP2
// instructions in the interpreter. Its inputs and the expected words are
// written into guest RAM by this test; the expected words come from running
// the same register writes and commands through the host-side GTE entry
// points on a separate CPU record, so the guest run checks the instruction
// path (MTC2/CTC2/LWC2, command decode, MFC2/CFC2/SWC2, the read right after
// a command) against the already-tested arithmetic.
#include <cstring>
#include <string>
#include <vector>

#include "guest/guest_result.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/gte/gte.h"
#include "tests/guest_devices/gte_guest_data.h"
#include "tests/interp/interp_fixture.h"

namespace {

namespace G = Kelvane::GTE;
using namespace acc_gte;

class GteGuest : public InterpMachine {
 protected:
  void SetUp() override {
    InterpMachine::SetUp();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
  }
  void TearDown() override {
    psx_irq_set_cause_ptr(nullptr);
    InterpMachine::TearDown();
  }
};

TEST_F(GteGuest, CommandsThroughCop2MatchTheHostGte) {
  const std::vector<uint32_t> in = inputs();
  const std::vector<uint32_t> exp = expected(in);
  // The chosen inputs reach the cases they are meant to: a saturated IR1 in
  // MVMVA, saturated IR1 in SQR, and the divide overflow with its error bit.
  ASSERT_NE(exp[21] & G::FLAG_IR1, 0u);
  ASSERT_NE(exp[27] & G::FLAG_IR1, 0u);
  ASSERT_EQ(exp[28] & (G::FLAG_DIV | G::FLAG_ERROR), G::FLAG_DIV | G::FLAG_ERROR);
  ASSERT_EQ(exp[7] & G::FLAG_DIV, 0u);
  ASSERT_NE(exp[10], 0u);  // a non-degenerate NCLIP

  std::string path = std::string(KELVANE_GUEST_DIR) + "/acc_gte.exe";
  char err[256] = "";
  ASSERT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
  uint8_t* ram = memory_get_ram_ptr();
  place(ram);
  ASSERT_EQ(psx_interp_run_until(&cpu, 5000000), PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;

  guest_result::Block b{};
  ASSERT_TRUE(guest_result::read(ram, g_psx_ram_size, &b)) << "no result block";
  EXPECT_TRUE(guest_result::passed(b)) << "pass " << b.pass << " fail " << b.fail << " first failing case "
                                       << b.first_fail << " done " << b.done;
  EXPECT_EQ(b.pass, (uint32_t)kResults);
  for (int i = 0; i < kResults; ++i) {
    uint32_t got;
    std::memcpy(&got, ram + kOut + 4 * i, 4);
    EXPECT_EQ(got, exp[i]) << "result slot " << i;
  }
}

}  // namespace
