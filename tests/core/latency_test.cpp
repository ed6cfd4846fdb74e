// Multiply/divide and GTE latency: operand-size multiply latencies, the
// stalls MFHI/MFLO and GTE accesses pay, and their effect on load windows.
#include "runtime/core/psx_contract.h"
#include "tests/core/core_fixture.h"

namespace {

using Latency = CoreMachine;

// Operands up to 0x7FF take 7 cycles, 0x800 to 0xFFFFF take 10, and 0x100000 upward 14. The signed
// form judges small negatives by magnitude: -0x800 takes 7, but unsigned it is 0xFFFFF800 and
// takes 14.
TEST(MultLatency, ByOperandSize) {
  struct Row {
    uint32_t rs, s, u;
  };
  const Row rows[] = {
      {0x7FFu, 7, 7},           {(uint32_t)-0x800, 7, 14}, {0x800u, 10, 10},
      {(uint32_t)-0x801, 10, 14}, {0xFFFFFu, 10, 10},      {0x100000u, 14, 14},
      {0xFFFFFFFFu, 7, 14},     {0u, 7, 7},                {0x80000000u, 14, 14},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(psx_mult_latency_s(r.rs), r.s) << std::hex << r.rs;
    EXPECT_EQ(psx_mult_latency_u(r.rs), r.u) << std::hex << r.rs;
  }
}

TEST(GteLatency, CommandTable) {
  EXPECT_EQ(psx_gte_cmd_latency(0x01), 14u);   // RTPS
  EXPECT_EQ(psx_gte_cmd_latency(0x30), 22u);   // RTPT
  EXPECT_EQ(psx_gte_cmd_latency(0x16), 43u);   // NCDT
  EXPECT_EQ(psx_gte_cmd_latency(0x3F), 38u);   // NCCT
  EXPECT_EQ(psx_gte_cmd_latency(0x28), 4u);    // SQR
  EXPECT_EQ(psx_gte_cmd_latency(0x0C), 5u);    // OP
  // A command without a latency in the table costs nothing.
  EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);
  EXPECT_EQ(psx_gte_cmd_latency(0x4A0001), 14u) << "only the low six bits select";
}

TEST_F(Latency, MfloAfterDivWaitsForTheRestAndShrinksTheRunningWindow) {
  psx_muldiv_set(&cpu, PSX_DIV_LATENCY);
  // Nine steps and the MFLO's own make 10 of the divide's 37 cycles, which leaves a stall of 27.
  for (int i = 0; i < 9; i++) psx_cyc_step(&cpu, 0);
  // MFLO: its own step, then the stall.
  psx_cyc_step(&cpu, 1u << 2);
  // The window is set by hand, so that its length is known: 30 cycles less the 27 stalled leaves
  // 3.
  cpu.load_active = 8;
  cpu.load_countdown[8] = 30;
  EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 27u);
  EXPECT_EQ(cpu.load_countdown[8], 3);
  EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 0u) << "the result is there now";

  psx_muldiv_set(&cpu, PSX_DIV_LATENCY);
  // Nothing has run since the divide, so the stall is the whole 37. It outlasts the 20 left in the
  // window, which must stop at 0 and not wrap.
  cpu.load_countdown[8] = 20;
  EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 37u);
  EXPECT_EQ(cpu.load_countdown[8], 0) << "a shorter window ends";
}

TEST_F(Latency, MfhiWithOneCycleLeftIsCoveredByItsOwnCycle) {
  psx_muldiv_set(&cpu, psx_mult_latency_s(5));
  for (int i = 0; i < 6; i++) psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 0u);
  // The multiply takes 7 cycles and 6 have passed. The last one is not charged; instead the ready
  // time is pulled back to the present.
  EXPECT_EQ(cpu.muldiv_ready, psx_get_cycle_count());
}

TEST_F(Latency, IndependentInstructionsHideTheLatency) {
  psx_muldiv_set(&cpu, 10);
  for (int i = 0; i < 12; i++) psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 0u);
}

TEST_F(Latency, GteCommandsQueueBehindEachOther) {
  psx_gte_set(&cpu, psx_gte_cmd_latency(0x01));
  uint64_t t0 = psx_get_cycle_count();
  // The second command first waits out the 14 cycles of the one in flight, and its own 22 count
  // from there. After one more step 21 remain.
  EXPECT_EQ(cost([&] { psx_gte_set(&cpu, psx_gte_cmd_latency(0x30)); }), 14u);
  EXPECT_EQ(cpu.gte_ready, t0 + 14 + 22);
  psx_cyc_step(&cpu, 0);
  EXPECT_EQ(cost([&] { psx_gte_stall(&cpu); }), 21u) << "a GTE register write waits for the command";
  EXPECT_EQ(cost([&] { psx_gte_stall(&cpu); }), 0u);
}

TEST_F(Latency, GteReadBecomesALoadWhoseWindowIsTheWait) {
  psx_gte_set(&cpu, psx_gte_cmd_latency(0x01));  // RTPS
  psx_cyc_step(&cpu, 0);                          // MFC2's own step
  // One of the 14 cycles went to the read's own step, so 13 are charged now. The same 13 become
  // the load window, which absorbs the next 13 steps that do not touch register 9.
  EXPECT_EQ(cost([&] { psx_gte_read(&cpu, 9); }), 13u);
  EXPECT_EQ(cpu.load_latency, 13u);
  EXPECT_EQ(cpu.load_pending, 9);
  psx_cyc_step(&cpu, 0);  // delay slot opens the window
  uint64_t hidden = cost([&] {
    for (int i = 0; i < 13; i++) psx_cyc_step(&cpu, 1u << 4);
  });
  EXPECT_EQ(hidden, 0u);
  EXPECT_EQ(cost([&] { psx_cyc_step(&cpu, 0); }), 1u);

  // With the command finished the read opens no window.
  psx_gte_read(&cpu, 10);
  // The register is still recorded as pending, but with a latency of 0 nothing can be hidden
  // behind it.
  EXPECT_EQ(cpu.load_latency, 0u);
  EXPECT_EQ(cpu.load_pending, 10);
}

TEST_F(Latency, ScaledLatencyCarriesTheFraction) {
  // The factor is a 16-bit fraction, so 0x8000 is one half. The divide's 37 cycles scale to 18.5:
  // 18 are used and the remaining half is kept in g_psx_gcs_frac.
  g_psx_gcs_recip_q16 = 0x8000;  // guest cycle scale 2
  g_psx_gcs_frac = 0;
  uint64_t now = psx_get_cycle_count();
  psx_muldiv_set(&cpu, PSX_DIV_LATENCY);
  EXPECT_EQ(cpu.muldiv_ready, now + 18);
  EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
  EXPECT_EQ(psx_cyc_scale(1), 1u) << "the carried half cycle completes the next one";
  EXPECT_EQ(g_psx_gcs_frac, 0u);
  // 0x10000 is a factor of 1. The variable is global, so latencies must be put back to unscaled.
  g_psx_gcs_recip_q16 = 0x10000;
}

}  // namespace
