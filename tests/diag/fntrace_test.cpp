// Function-entry trace: the dispatch tail, the stack-domain ring, the arm
// list and its environment syntax, the instruction-log freeze and the
// game-started marker.
#include <gtest/gtest.h>

#include <cstdlib>

#include "diag/debug_server/debug_server.h"
#include "diag/diag_marks.h"
#include "diag/fntrace.h"
#include "tests/diag/fake_core.h"

namespace {

struct FnTrace : ::testing::Test {
  void SetUp() override {
    fake_core_reset();
    fntrace_arm_clear();
    fntrace_clear();
    fntrace_set_game_range(0);
    g_insn_log_frozen = 0;
    unsetenv("PSX_FNTRACE_TEST_ARM");
  }
  uint64_t fn_total() { return g_fntrace_seq.load(); }
};

TEST_F(FnTrace, DispatchTailWrapsAndKeepsNewestInOrder) {
  CPUState cpu = fake_cpu();
  const uint64_t base = g_disp_tail_seq.load();
  fntrace_set_dispatch_hook(nullptr);
  for (uint32_t i = 0; i < 300; ++i) {
    if (i == 100) fntrace_set_dispatch_hook([](CPUState*, uint32_t) { ++g_fake.text_dispatches; });
    if (i == 250) fntrace_set_dispatch_hook(nullptr);
    g_fake.cycles = 1000 + i;
    cpu.gpr[31] = 0x80020000 + i;
    fntrace_record(&cpu, cpu.gpr, 0x80030000 + 4 * i);
  }
  EXPECT_EQ(g_disp_tail_seq.load(), base + 300);
  EXPECT_EQ(g_fake.mod_dispatches, 300);
  EXPECT_EQ(g_fake.text_dispatches, 150) << "the hook sees the entries while it is registered";
  // The newest 128 are held, each in slot seq mod 128.
  for (uint64_t n = base + 300 - 128; n < base + 300; ++n) {
    const DispTailEntry& e = g_disp_tail[n % FNTRACE_DISP_TAIL_SIZE];
    uint32_t i = uint32_t(n - base);
    EXPECT_EQ(e.target, 0x80030000 + 4 * i);
    EXPECT_EQ(e.ra, 0x80020000 + i);
    EXPECT_EQ(e.cycle, 1000u + i);
  }
}

TEST_F(FnTrace, StackDomainRingRecordsOnlyBlockChanges) {
  CPUState cpu = fake_cpu(0x801F0000);
  // The current thread: word 0x108 points at a table whose first word is the TCB.
  fake_ram_write32(0x108, 0x80000200);
  fake_ram_write32(0x200, 0x8000E35C);
  // Leave whatever block earlier dispatches were in, then anchor at 0x801F0000.
  cpu.gpr[29] = 0x80100000;
  fntrace_record(&cpu, cpu.gpr, 0x80010000);
  cpu.gpr[29] = 0x801F0000;
  fntrace_record(&cpu, cpu.gpr, 0x80010000);
  const uint64_t before = g_spdom_seq.load();

  cpu.gpr[29] = 0x801F8000;  // same 64 KiB block
  fntrace_record(&cpu, cpu.gpr, 0x80010004);
  EXPECT_EQ(g_spdom_seq.load(), before);

  cpu.gpr[29] = 0x801E0F00;  // another block
  g_fake.cycles = 77;
  s_frame_count = 0x100000005ull;
  fntrace_record(&cpu, cpu.gpr, 0x80010008);
  ASSERT_EQ(g_spdom_seq.load(), before + 1);
  SpDomEntry e;
  ASSERT_TRUE(fntrace_spdom_get(before, &e));
  EXPECT_EQ(e.seq, before);
  EXPECT_EQ(e.prev_sp, 0x801F0000u);  // the in-block change did not move the anchor
  EXPECT_EQ(e.new_sp, 0x801E0F00u);
  EXPECT_EQ(e.target, 0x80010008u);
  EXPECT_EQ(e.tcb, 0x8000E35Cu);
  EXPECT_EQ(e.cycle, 77u);
  EXPECT_EQ(e.frame, 5u);

  fake_ram_write32(0x108, 0);  // no current thread: tcb 0
  cpu.gpr[29] = 0x801F0000;
  fntrace_record(&cpu, cpu.gpr, 0x8001000C);
  ASSERT_TRUE(fntrace_spdom_get(before + 1, &e));
  EXPECT_EQ(e.tcb, 0u);
  s_frame_count = 0;
}

TEST_F(FnTrace, ArmListSelectsExactAddresses) {
  CPUState cpu = fake_cpu();
  fntrace_arm(0x80012340);
  fntrace_arm(0x80012340);  // duplicate: no change
  EXPECT_EQ(fntrace_arm_count(), 1u);
  cpu.gpr[4] = 0xA0;
  cpu.gpr[7] = 0xA3;
  cpu.gpr[19] = 0x53;
  s_frame_count = 9;
  fntrace_record(&cpu, cpu.gpr, 0x00012340);  // same physical, other segments: not selected
  fntrace_record(&cpu, cpu.gpr, 0xA0012340);
  fntrace_record(&cpu, cpu.gpr, 0x80012344);
  EXPECT_EQ(fn_total(), 0u);
  fntrace_record(&cpu, cpu.gpr, 0x80012340);
  ASSERT_EQ(fn_total(), 1u);
  FnTraceEntry e;
  ASSERT_TRUE(fntrace_get(0, &e));
  EXPECT_EQ(e.target, 0x80012340u);
  EXPECT_EQ(e.frame, 9u);
  EXPECT_EQ(e.a0, 0xA0u);
  EXPECT_EQ(e.a3, 0xA3u);
  EXPECT_EQ(e.s3, 0x53u);
  EXPECT_EQ(e.sp, cpu.gpr[29]);
  s_frame_count = 0;

  // After a clear the next entry is numbered 0 again.
  fntrace_clear();
  fntrace_record(&cpu, cpu.gpr, 0x80012340);
  EXPECT_EQ(fn_total(), 1u);
}

TEST_F(FnTrace, ArmListLimitsAndSpecialValues) {
  for (uint32_t i = 1; i <= 33; ++i) fntrace_arm(0x80000000 + 4 * i);
  EXPECT_EQ(fntrace_arm_count(), 32u);
  EXPECT_EQ(fntrace_arm_get(31), 0x80000000u + 4 * 32);
  EXPECT_EQ(fntrace_arm_get(32), 0u);

  CPUState cpu = fake_cpu();
  fntrace_arm(0xFFFFFFFFu);  // record-all
  fntrace_record(&cpu, cpu.gpr, 0x80099990);
  EXPECT_EQ(fn_total(), 1u);
  fntrace_arm(0);  // empties the list and clears record-all
  EXPECT_EQ(fntrace_arm_count(), 0u);
  fntrace_record(&cpu, cpu.gpr, 0x80099990);
  fntrace_record(&cpu, cpu.gpr, 0x80000004);
  EXPECT_EQ(fn_total(), 1u);
}

TEST_F(FnTrace, ArmFromEnvironment) {
  struct Case {
    const char* value;
    std::vector<uint32_t> armed;
    bool all;
  } cases[] = {
      {"0x80010000,0x80020000;ALL", {0x80010000, 0x80020000}, true},
      {"foo 0x80030000", {0x80030000}, false},
      {"  all\t", {}, true},
      {"allx 12 010 -1", {12, 8}, true},  // "allx" is not ALL; -1 is record-all
      {"0x8004zz,0x80050000", {0x8004, 0x80050000}, false},  // trailing junk skipped
      {"", {}, false},
  };
  for (const Case& c : cases) {
    fntrace_arm_clear();
    setenv("PSX_FNTRACE_TEST_ARM", c.value, 1);
    fntrace_arm_from_env("PSX_FNTRACE_TEST_ARM");
    ASSERT_EQ(fntrace_arm_count(), c.armed.size()) << c.value;
    for (size_t i = 0; i < c.armed.size(); ++i) EXPECT_EQ(fntrace_arm_get(unsigned(i)), c.armed[i]) << c.value;
    // Record-all shows as a dispatch to an unarmed address being recorded.
    CPUState cpu = fake_cpu();
    fntrace_clear();
    fntrace_record(&cpu, cpu.gpr, 0x80777770);
    EXPECT_EQ(fn_total(), c.all ? 1u : 0u) << c.value;
  }
  fntrace_arm_clear();
  unsetenv("PSX_FNTRACE_TEST_ARM");
  fntrace_arm_from_env("PSX_FNTRACE_TEST_ARM");  // unset: nothing
  EXPECT_EQ(fntrace_arm_count(), 0u);
}

TEST_F(FnTrace, LowDispatchFreezesTheEntryRingOnly) {
  CPUState cpu = fake_cpu();
  fntrace_arm(0xFFFFFFFFu);
  const uint64_t tail = g_disp_tail_seq.load();
  fntrace_record(&cpu, cpu.gpr, 0x80000030);  // first 64 bytes of a segment: recorded, then frozen
  EXPECT_EQ(g_insn_log_frozen, 1);
  fntrace_record(&cpu, cpu.gpr, 0x80012000);
  fntrace_record(&cpu, cpu.gpr, 0x80012004);
  EXPECT_EQ(fn_total(), 1u);
  EXPECT_EQ(g_disp_tail_seq.load(), tail + 3);
  g_insn_log_frozen = 0;
  fntrace_record(&cpu, cpu.gpr, 0x80012008);
  EXPECT_EQ(fn_total(), 2u);
}

TEST_F(FnTrace, GameStartedMarkerFlipsOnceThroughAnySegment) {
  CPUState cpu = fake_cpu();
  // Without an entry address, dispatch never marks the game started.
  fntrace_record(&cpu, cpu.gpr, 0x80010000);
  EXPECT_EQ(fntrace_is_game_started(), 0);

  fntrace_set_game_range(0x80010000);
  fntrace_record(&cpu, cpu.gpr, 0x80020000);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  fntrace_record(&cpu, cpu.gpr, 0xA0010000);  // same physical address, other segment
  EXPECT_EQ(fntrace_is_game_started(), 1);
  fntrace_record(&cpu, cpu.gpr, 0x80010000);
  fntrace_maybe_mark_game_started(&cpu, 0x00010000);
  EXPECT_EQ(g_fake.baseline_clears, 1);
  EXPECT_EQ(g_fake.scratch_clears, 1);
  EXPECT_EQ(g_fake.cdrom_notices, 1);
  EXPECT_EQ(g_fake.boot_captures, 1);

  // A loaded state clears the marker without side effects; the next
  // qualifying dispatch marks again and repeats the steps.
  fntrace_restore_game_started(0);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  EXPECT_EQ(g_fake.baseline_clears, 1);
  fntrace_maybe_mark_game_started(&cpu, 0x00010000);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  EXPECT_EQ(g_fake.boot_captures, 2);

  fntrace_restore_game_started(1);
  fntrace_set_game_range(0x80010000);  // a new boot clears it
  EXPECT_EQ(fntrace_is_game_started(), 0);
}

TEST_F(FnTrace, GameStartedByCleanGameText) {
  CPUState cpu = fake_cpu();
  fntrace_set_game_range(0x80010000);
  g_fake.native_ok_addr = 0x80045678;
  fntrace_maybe_mark_game_started(&cpu, 0x80045678);  // no reference image yet
  EXPECT_EQ(fntrace_is_game_started(), 0);
  g_fake.image_registered = 1;
  fntrace_maybe_mark_game_started(&cpu, 0x80045670);  // in text but not native
  EXPECT_EQ(fntrace_is_game_started(), 0);
  fntrace_maybe_mark_game_started(&cpu, 0x80045678);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  EXPECT_EQ(g_fake.boot_captures, 1);
}

}  // namespace
