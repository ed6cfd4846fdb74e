// The interpreter hands PCs to the overlay loader: the entry of every run,
// and every candidate entry its fetch loop reaches (blocks end before such a
// word, and are decoded again when the native code on offer changes).
#include "runtime/core/interp_blocks.h"
#include "tests/codegen/overlay_fixture.h"

namespace {

using namespace mips;

constexpr uint32_t A = 0x800A0000u;  // the native routine: v0 += 100, return
constexpr uint32_t CODE = 0x800C0000u;
constexpr uint32_t DONE = 0x800D0000u;  // BREAK

int g_runs;
void adds_100(CPUState* cpu) {
  g_runs++;
  cpu->gpr[2] += 100;
  cpu->pc = cpu->gpr[31];
}

class OverlayInterp : public OverlayMachine, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    OverlayMachine::SetUp();
    g_interp_blocks_enabled = GetParam();
    interp_blocks_flush();
    g_runs = 0;
    put(A, {addiu(2, 2, 100), jr(31), nop});
    put(DONE, {brk()});
  }
  void TearDown() override {
    g_interp_blocks_enabled = -1;
    OverlayMachine::TearDown();
  }
  PsxInterpRunEnd run_from(uint32_t pc) {
    cpu.pc = pc;
    cpu.gpr[2] = 0;
    cpu.gpr[31] = DONE;
    return psx_interp_run_until(&cpu, 100000);
  }
};

TEST_P(OverlayInterp, ARunsEntryIsDispatchedToTheLoader) {
  add(record(A, 12), adds_100);
  const uint64_t insns = g_dirty_ram_insns_run;
  EXPECT_EQ(run_from(A), PSX_RUN_BREAK);
  EXPECT_EQ(cpu.gpr[2], 100u);
  EXPECT_EQ(g_runs, 1);
  EXPECT_EQ(g_dirty_ram_insns_run - insns, 1u) << "only the BREAK was interpreted";
}

TEST_P(OverlayInterp, AnEntryReachedByAJumpInsideARunIsOffered) {
  put(CODE, {addiu(2, 2, 1), j(A), addiu(2, 2, 2)});
  add(record(A, 12), adds_100);
  EXPECT_EQ(run_from(CODE), PSX_RUN_BREAK);
  EXPECT_EQ(cpu.gpr[2], 103u);
  EXPECT_EQ(g_runs, 1);
}

TEST_P(OverlayInterp, BlocksEndBeforeAnEntryRegisteredAfterTheyWereDecoded) {
  // Straight-line code falling into the routine: one block without a candidate.
  put(CODE, {addiu(2, 2, 1), addiu(2, 2, 2), addiu(2, 2, 4), addiu(2, 2, 8), addiu(2, 2, 100), jr(31), nop});
  EXPECT_EQ(run_from(CODE), PSX_RUN_BREAK);
  EXPECT_EQ(cpu.gpr[2], 115u);
  EXPECT_EQ(g_runs, 0);
  // The fifth word becomes a native function's entry.
  add(record(CODE + 16, 12), adds_100);
  EXPECT_EQ(run_from(CODE), PSX_RUN_BREAK);
  EXPECT_EQ(cpu.gpr[2], 115u);
  EXPECT_EQ(g_runs, 1);
  // Once its bytes change it no longer runs, and the code is interpreted.
  psx_write_word(CODE + 16, addiu(2, 2, 200));
  EXPECT_EQ(run_from(CODE), PSX_RUN_BREAK);
  EXPECT_EQ(cpu.gpr[2], 215u);
  EXPECT_EQ(g_runs, 1);
}

TEST_P(OverlayInterp, WithoutCandidatesEveryPcIsInterpreted) {
  put(CODE, {addiu(2, 2, 1), j(A), addiu(2, 2, 2)});
  EXPECT_EQ(run_from(CODE), PSX_RUN_BREAK);
  EXPECT_EQ(cpu.gpr[2], 103u);
  OverlayLoaderCounters c;
  overlay_loader_counters(&c);
  EXPECT_EQ(c.disp_native, 0u);
  EXPECT_GT(c.disp_interp, 0u);
}

INSTANTIATE_TEST_SUITE_P(Engine, OverlayInterp, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Blocks" : "Executor"; });

}  // namespace
