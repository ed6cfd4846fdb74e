// The cycle charge and batch rules that translated code compiles in: where a
// charge lands (batch, counter, accumulator), when the batch is folded, and
// that no cycle is lost on the way.
#include "tests/core/core_fixture.h"

namespace {

// Starts the clock at 1000 with the service deadline 0x4000 cycles away, so no service falls due
// unless a test moves the deadline. The base SetUp must run first because it resets guest time.
class Cycles : public CoreMachine {
 protected:
  void SetUp() override {
    CoreMachine::SetUp();
    psx_cycle_count = 1000;
    psx_next_service_cycle = 1000 + 0x4000;
  }
  // These globals outlive the fixture. The accumulator pointer matters most, since it refers to a
  // local variable of the test that has just ended.
  void TearDown() override {
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_local_acc = nullptr;
    g_ls_replay_active = 0;
    g_psx_gcs_recip_q16 = 0x10000;
    g_psx_gcs_batch = 0;
    CoreMachine::TearDown();
  }
};

TEST_F(Cycles, AtTheDeadlineAChargeServicesAtOnce) {
  psx_next_service_cycle = psx_cycle_count;
  psx_cyc_charge(1);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 1001u);
  EXPECT_GT(psx_next_service_cycle, psx_cycle_count) << "the service moved the deadline on";
}

TEST_F(Cycles, OutsideTranslatedCodeTheBatchStaysBelowItsLimit) {
  // Six charges stay pending at 60; the seventh makes 70, which passes the limit, and the whole
  // batch is folded, not just the excess.
  for (int i = 0; i < 6; i++) psx_cyc_charge(10);
  EXPECT_EQ(g_psx_cyc_batch, 60u);
  EXPECT_EQ(psx_cycle_count, 1000u);
  EXPECT_EQ(psx_get_cycle_count(), 1060u) << "the reading includes the batch";
  psx_cyc_charge(10);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 1070u);

  // Close to the deadline the limit is the distance to it.
  psx_next_service_cycle = psx_cycle_count + 5;
  // With the deadline 5 away, 2 and 4 stay pending, and the third charge makes 6 and folds: 1070 +
  // 6 = 1076.
  psx_cyc_charge(2);
  psx_cyc_charge(2);
  EXPECT_EQ(g_psx_cyc_batch, 4u);
  psx_cyc_charge(2);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 1076u);
  EXPECT_GT(psx_next_service_cycle, 1076u);
}

TEST_F(Cycles, TranslatedCodeBatchesUntilTheOutermostExit) {
  // Stands for two nested translated functions. The last call below, at depth 0, must not take the
  // depth negative.
  g_psx_cyc_bb_defer = 2;
  for (int i = 0; i < 1000; i++) psx_cyc_charge(1);
  EXPECT_EQ(g_psx_cyc_batch, 1000u);
  psx_cyc_bb_defer_end();
  EXPECT_EQ(g_psx_cyc_batch, 1000u) << "an inner function's exit does not flush";
  psx_cyc_bb_defer_end();
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 2000u);
  psx_cyc_bb_defer_end();
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(Cycles, BatchOverflowLosesNoCycles) {
  g_psx_cyc_bb_defer = 1;
  // Adding 0x20 carries past 32 bits, where a plain sum would wrap to 0x10. The expected values
  // are therefore computed in 64 bits.
  g_psx_cyc_batch = 0xFFFFFFF0u;
  psx_cyc_charge(0x20);
  EXPECT_EQ(psx_get_cycle_count(), 1000ull + 0xFFFFFFF0ull + 0x20ull);
  psx_cyc_batch_flush();
  EXPECT_EQ(psx_cycle_count, 1000ull + 0xFFFFFFF0ull + 0x20ull);
}

TEST_F(Cycles, ChargesDuringADeviceServiceGoStraightToTheCounter) {
  psx_in_device_service = 1;
  // A deadline of 0 is long past, so an ordinary charge would start a service, which moves the
  // deadline on; finding it still 0 shows that none ran.
  psx_next_service_cycle = 0;
  psx_cyc_charge(3);
  psx_in_device_service = 0;
  EXPECT_EQ(psx_cycle_count, 1003u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_next_service_cycle, 0u) << "no nested service";
}

TEST_F(Cycles, AnAttachedAccumulatorTakesChargesUntilItWouldPassItsBound) {
  uint32_t acc = 0;
  g_psx_cyc_local_acc = &acc;
  psx_cyc_charge(5);
  psx_cyc_charge(7);
  EXPECT_EQ(acc, 12u);
  EXPECT_EQ(psx_get_cycle_count(), 1012u);
  // Overwrites the 12 cycles gathered so far, so they are absent from the totals below. Adding 4
  // would give 0x10000002, so the old value is folded first and the accumulator restarts at 4.
  acc = 0x0FFFFFFEu;
  psx_cyc_charge(4);
  EXPECT_EQ(acc, 4u) << "the old value was folded into the counter";
  EXPECT_EQ(psx_cycle_count, 1000u + 0x0FFFFFFEu);
  EXPECT_EQ(g_psx_cyc_local_acc, &acc);
  psx_cyc_batch_flush();
  EXPECT_EQ(acc, 0u);
  EXPECT_EQ(psx_cycle_count, 1000u + 0x0FFFFFFEu + 4u);
}

TEST_F(Cycles, ScaledChargesCarryTheirFraction) {
  // The factor is 16.16 fixed point. Charges of 1, 1 and 3 scale to 0.5, 0.5 and 1.5: the halves
  // carry over to make 2 whole cycles, and 0x8000 is left as the fraction.
  g_psx_gcs_recip_q16 = 0x8000;  // half speed
  psx_cyc_charge(1);
  EXPECT_EQ(psx_get_cycle_count(), 1000u);
  psx_cyc_charge(1);
  EXPECT_EQ(psx_get_cycle_count(), 1001u);
  psx_cyc_charge(3);
  EXPECT_EQ(psx_get_cycle_count(), 1002u);
  EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
}

TEST_F(Cycles, DuringAShadowReplayChargesChangeNothing) {
  // Covers both ways time can move, the batched charge and the direct advance.
  g_ls_replay_active = 1;
  psx_cyc_charge(9);
  psx_advance_cycles(100);
  g_ls_replay_active = 0;
  EXPECT_EQ(psx_get_cycle_count(), 1000u);
}

}  // namespace
