// Guest cycle scale: factors and carried fractions, the host/mod gate, RAM
// predicates, the save-state snapshot and freezes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_vblank.h"
#include "tests/scale/scale_fixture.h"
#include "tests/snapshot_damage.h"

namespace {

using CycleScale = ScaleMachine;

// Cycles that reached guest time (batch included) for one charge of n.
uint64_t charged(uint32_t n) {
  uint64_t before = psx_get_cycle_count();
  psx_cyc_charge(n);
  return psx_get_cycle_count() - before;
}

TEST_F(CycleScale, FractionSequences) {
  struct Case {
    uint32_t set;                    // requested scale
    uint32_t live, factor;           // what it turns into
    std::vector<uint32_t> charges;   // successive charges
    std::vector<uint64_t> cycles;    // cycles each one reached guest time with
    std::vector<uint32_t> fracs;     // fraction after each
  };
  const Case cases[] = {
      {1, 1, 0x10000, {1, 1, 5}, {1, 1, 5}, {0, 0, 0}},
      {0, 1, 0x10000, {1, 3}, {1, 3}, {0, 0}},
      {2, 2, 0x8000, {1, 1, 1, 1}, {0, 1, 0, 1}, {0x8000, 0, 0x8000, 0}},
      {3, 3, 0x5555, {1, 1, 1, 1, 1}, {0, 0, 0, 1, 0}, {0x5555, 0xAAAA, 0xFFFF, 0x5554, 0xAAA9}},
      {3, 3, 0x5555, {5, 7}, {1, 2}, {0xAAA9, 0xFFFC}},
      {64, 64, 0x400, {63, 1, 64}, {0, 1, 1}, {0xFC00, 0, 0}},
      {200, 64, 0x400, {128}, {2}, {0}},
  };
  for (int batch = 0; batch < 2; batch++) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "scale " << c.set << (batch ? " batched" : " direct"));
      psx_guest_cycle_scale_set(1);
      g_psx_gcs_batch = batch;
      psx_guest_cycle_scale_set(c.set);
      EXPECT_EQ(psx_guest_cycle_scale(), c.live);
      EXPECT_EQ(psx_guest_cycle_scale_config(), c.live);
      EXPECT_EQ(g_psx_gcs_recip_q16, c.factor);
      EXPECT_EQ(g_psx_gcs_frac, 0u);
      for (size_t i = 0; i < c.charges.size(); i++) {
        EXPECT_EQ(charged(c.charges[i]), c.cycles[i]) << "charge " << i;
        EXPECT_EQ(g_psx_gcs_frac, c.fracs[i]) << "charge " << i;
      }
    }
  }
}

TEST_F(CycleScale, GateHoldsTheScaleAtOneUntilOpened) {
  psx_guest_cycle_scale_set(4);
  psx_guest_cycle_scale_set_gated(1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  EXPECT_EQ(charged(3), 3u);  // full cycles while closed

  psx_guest_cycle_scale_gate_open(1);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  EXPECT_EQ(g_psx_gcs_recip_q16, 0x4000u);
  EXPECT_EQ(charged(3), 0u);
  EXPECT_EQ(g_psx_gcs_frac, 0xC000u);

  // Closing and reopening drops the carried fraction each time.
  psx_guest_cycle_scale_gate_open(0);
  EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
  EXPECT_EQ(g_psx_gcs_frac, 0u);
  psx_guest_cycle_scale_gate_open(1);
  EXPECT_EQ(g_psx_gcs_frac, 0u);
  EXPECT_EQ(charged(3), 0u);

  // Reopening an open gate changes nothing, the fraction included.
  psx_guest_cycle_scale_gate_open(1);
  EXPECT_EQ(g_psx_gcs_frac, 0xC000u);

  // Ungated, the gate no longer matters.
  psx_guest_cycle_scale_gate_open(0);
  psx_guest_cycle_scale_set_gated(0);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

TEST_F(CycleScale, ModGateIsIgnoredDuringHostOutput) {
  psx_guest_cycle_scale_set(2);
  psx_guest_cycle_scale_set_gated(1);
  g_scale_dev.host_output_scope = 1;
  psx_mod_set_guest_cycle_scale_gate(1);
  EXPECT_EQ(psx_mod_guest_cycle_scale(), 1u);
  g_scale_dev.host_output_scope = 0;
  psx_mod_set_guest_cycle_scale_gate(1);
  EXPECT_EQ(psx_mod_guest_cycle_scale(), 2u);
}

TEST_F(CycleScale, RamPredicatesOpenAtTheVblankWhenAllHold) {
  uint8_t* ram = memory_get_ram_ptr();
  psx_guest_cycle_scale_set_ram_reader(psx_guest_cycle_scale_read_ram);
  psx_guest_cycle_scale_set(2);
  ASSERT_EQ(psx_guest_cycle_scale(), 2u);

  // Adding a predicate holds the scale at once, before any vblank test.
  ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001000, 2, 0xFFFFFFFF, 0x1234), 1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
  // Width 1 keeps only the byte of mask and value; KSEG1 names the same RAM.
  ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0xA0001003, 1, 0xFFFFFF0F, 0x70B), 1);

  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // RAM still zero

  ram[0x1000] = 0x34;
  ram[0x1001] = 0x12;
  ram[0x1003] = 0xFB;  // 0xFB & 0x0F == 0x0B
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
  EXPECT_EQ(g_psx_gcs_recip_q16, 0x8000u);

  ram[0x1001] = 0x13;  // one predicate fails: back to 1 at the next vblank
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);

  // Without a reader the predicates are never tested.
  ram[0x1001] = 0x12;
  psx_guest_cycle_scale_set_ram_reader(nullptr);
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);

  psx_guest_cycle_scale_ram_gate_clear();
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
}

// The vblank counter itself re-tests the predicates as guest time passes.
TEST_F(CycleScale, RamPredicatesAreTestedAtTheGuestVblank) {
  psx_devices_set_clock(nullptr);  // the real vblank counter
  interrupts_vblank_reset(1);
  psx_devices_service_to_now();
  memory_get_ram_ptr()[0x2000] = 7;
  psx_guest_cycle_scale_set_ram_reader(psx_guest_cycle_scale_read_ram);
  psx_guest_cycle_scale_set(2);
  ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80002000, 1, 0xFF, 7), 1);
  psx_advance_cycles(g_psx_vblank_cycles - 1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  psx_advance_cycles(1);
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
}

TEST_F(CycleScale, RamPredicateRefusals) {
  struct Case {
    uint32_t addr, width;
  };
  const Case refused[] = {
      {0x80001000, 3},  {0x80001000, 0}, {0x80001000, 8},  // width
      {0x80001001, 2},  {0x80001002, 4},                   // alignment
      {0x1F800000, 4},  {0x80800000, 4}, {0xBFC00000, 4},  // scratchpad, past 8 MiB, BIOS ROM
  };
  for (const Case& c : refused)
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(c.addr, c.width, 0xFFFFFFFF, 0), 0)
        << std::hex << c.addr << " width " << c.width;
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x007FFFFC - 4 * i, 4, 1, 0), 1);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000000, 4, 1, 0), 0);  // a ninth
}

TEST_F(CycleScale, SnapshotRoundTrip) {
  psx_guest_cycle_scale_set(3);
  psx_guest_cycle_scale_set_gated(1);
  psx_guest_cycle_scale_gate_open(1);
  charged(1);
  PsxGcsSnapshot snap;
  psx_guest_cycle_scale_snapshot(&snap);
  EXPECT_EQ(snap.fraction, 0x5555u);
  EXPECT_EQ(snap.open, 1u);
  EXPECT_EQ(snap.ram_open, 0u);
  uint8_t bytes[PSX_GCS_SNAPSHOT_BYTES];
  psx_guest_cycle_scale_snapshot_encode(bytes);
  const uint8_t expect[PSX_GCS_SNAPSHOT_BYTES] = {0x55, 0x55, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expect, sizeof bytes), 0);

  psx_guest_cycle_scale_gate_open(0);
  ASSERT_EQ(psx_guest_cycle_scale(), 1u);
  ASSERT_EQ(psx_guest_cycle_scale_restore(&snap), 0);
  EXPECT_EQ(psx_guest_cycle_scale(), 3u);
  EXPECT_EQ(g_psx_gcs_frac, 0x5555u);  // carried although the scale changed

  // Restoring a closed gate leaves no fraction at scale 1.
  PsxGcsSnapshot closed{0x1234, 0, 0};
  ASSERT_EQ(psx_guest_cycle_scale_restore(&closed), 0);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  EXPECT_EQ(g_psx_gcs_frac, 0u);

  char err[128] = "";
  ASSERT_EQ(psx_guest_cycle_scale_restore_bytes(bytes, sizeof bytes, err, sizeof err), 0) << err;
  EXPECT_EQ(psx_guest_cycle_scale(), 3u);
  EXPECT_EQ(g_psx_gcs_frac, 0x5555u);
}

TEST_F(CycleScale, DamagedSnapshotIsRefusedBeforeAnythingChanges) {
  psx_guest_cycle_scale_set(3);
  psx_guest_cycle_scale_set_gated(1);
  psx_guest_cycle_scale_gate_open(1);
  charged(2);
  ASSERT_EQ(g_psx_gcs_frac, 0xAAAAu);

  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      {{0x55, 0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "cycle-scale section: 11 bytes, expected 12"},
      {std::vector<uint8_t>(13, 0), "cycle-scale section: 13 bytes, expected 12"},
      {{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "cycle-scale section: fraction out of range"},
      {{0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, "cycle-scale section: gate state is not 0 or 1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, "cycle-scale section: RAM gate state is not 0 or 1"},
  };
  for (const Case& c : cases) {
    char err[128] = "";
    EXPECT_EQ(psx_guest_cycle_scale_restore_bytes(c.bytes.data(), c.bytes.size(), err, sizeof err), -1);
    EXPECT_STREQ(err, c.message);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 0xAAAAu);
  }
  EXPECT_EQ(psx_guest_cycle_scale_restore_bytes(nullptr, 12, nullptr, 0), -1);
  EXPECT_EQ(psx_guest_cycle_scale_restore(nullptr), -1);
  const PsxGcsSnapshot bad{0, 1, 5};
  EXPECT_EQ(psx_guest_cycle_scale_restore(&bad), -1);
  EXPECT_EQ(g_psx_gcs_frac, 0xAAAAu);
}

// Seeded damage on the 12-byte section: refused without a change, or a
// state the scale charges from and saves again.
TEST_F(CycleScale, DamagedSectionsAreRefusedOrRunnable) {
  psx_guest_cycle_scale_set(3);
  psx_guest_cycle_scale_set_gated(1);
  psx_guest_cycle_scale_gate_open(1);
  charged(1);
  auto save = [] {
    std::vector<uint8_t> b(PSX_GCS_SNAPSHOT_BYTES);
    psx_guest_cycle_scale_snapshot_encode(b.data());
    return b;
  };
  const std::vector<uint8_t> live = save();
  snapshot_damage::Reader r{save,
                            [](const uint8_t* d, size_t n) {
                              return psx_guest_cycle_scale_restore_bytes(d, n, nullptr, 0) == 0 ? 1 : 0;
                            },
                            [this] { charged(5); }};
  snapshot_damage::Outcome o = snapshot_damage::run(r, live, 67, 300);
  EXPECT_GT(o.refused, 0);
  EXPECT_GT(o.accepted, 0);
}

TEST_F(CycleScale, FreezeGivesBackTheGateStatesAndFraction) {
  psx_guest_cycle_scale_set(3);
  psx_guest_cycle_scale_set_gated(1);
  psx_guest_cycle_scale_gate_open(1);
  charged(1);
  PsxCycleSave save;
  ASSERT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 1);
  psx_guest_cycle_scale_gate_open(0);  // the pass closes the gate
  charged(5);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  psx_cycle_freeze_end(&save);
  EXPECT_EQ(psx_guest_cycle_scale(), 3u);
  EXPECT_EQ(g_psx_gcs_frac, 0x5555u);
}

TEST_F(CycleScale, ConfiguredValuesYieldToTheEnvironment) {
  struct Case {
    const char* scale_env;  // null: unset
    const char* batch_env;
    uint32_t scale;
    int batch;
    uint32_t expect_scale;
    int expect_batch;
  };
  const Case cases[] = {
      {nullptr, nullptr, 8, 1, 8, 1},  {"3", "0", 8, 1, 3, 0},   {"64", "1", 1, 0, 64, 1},
      {"0", "yes", 8, 1, 8, 0},        {"65", nullptr, 8, 0, 8, 0}, {"4x", nullptr, 2, 0, 2, 0},
      {"", nullptr, 2, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale_env ? c.scale_env : "unset");
    auto put = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    put("PSX_GUEST_CYCLE_SCALE", c.scale_env);
    put("PSX_GCS_BATCH", c.batch_env);
    psx_guest_cycle_scale_configure(c.scale, 1, c.batch);
    EXPECT_EQ(psx_guest_cycle_scale_config(), c.expect_scale);
    EXPECT_EQ(g_psx_gcs_batch, c.expect_batch);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // gated, gate closed
  }
  unsetenv("PSX_GUEST_CYCLE_SCALE");
  unsetenv("PSX_GCS_BATCH");
}

}  // namespace
