// BIOS shortcuts: the plan's truth table, configuration against the active
// image, the event calls on an event table that each test builds in guest
// RAM, the one-time shell skip and the call ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "diag/fntrace.h"
#include "diag/psx_diag.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/bios_hle_plan.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/traps_neighbours.h"
#include "tests/core/core_fixture.h"

namespace {

TEST(BiosHlePlan, TruthTable) {
  // bios_hle, keep_intro, fast_boot, deliver anchor, shell anchor, entry known
  //   -> call_hle, boot_skip, call_hle_unavailable, boot_skip_unavailable
  struct Row {
    PsxBiosHleRequest in;
    PsxBiosHlePlan out;
  } rows[] = {
      {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},  // nothing asked
      {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},  // kernel calls bring the intro skip
      {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},  // ... unless the intro is kept
      {{1, 1, 1, 1, 1, 1}, {1, 1, 0, 0}},  // fast boot skips it anyway
      {{0, 0, 1, 0, 1, 1}, {0, 1, 0, 0}},  // fast boot alone, open BIOS
      {{0, 1, 1, 0, 1, 1}, {0, 1, 0, 0}},  // keep_intro only matters with bios_hle
      {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},  // open BIOS: no kernel calls, still skips
      {{1, 0, 0, 1, 0, 1}, {1, 0, 0, 1}},  // no shell anchor
      {{0, 0, 1, 1, 0, 1}, {0, 0, 0, 1}},
      {{1, 0, 0, 0, 0, 1}, {0, 0, 1, 1}},
      {{1, 0, 1, 1, 1, 0}, {1, 0, 0, 0}},  // entry unknown: no skip, nothing unavailable
      {{0, 0, 1, 0, 0, 0}, {0, 0, 0, 0}},
      {{1, 1, 0, 0, 0, 0}, {0, 0, 1, 0}},
      {{7, 0, 0, 3, 9, 1}, {1, 1, 0, 0}},  // any nonzero counts as set
  };
  for (const Row& r : rows) {
    PsxBiosHlePlan p{9, 9, 9, 9};
    EXPECT_EQ(psx_bios_hle_plan(&p, &r.in), &p);
    SCOPED_TRACE(testing::Message() << r.in.bios_hle << r.in.keep_intro << r.in.fast_boot << r.in.has_deliver_event
                                    << r.in.has_shell_entry << r.in.game_entry_known);
    EXPECT_EQ(p.call_hle, r.out.call_hle);
    EXPECT_EQ(p.boot_skip, r.out.boot_skip);
    EXPECT_EQ(p.call_hle_unavailable, r.out.call_hle_unavailable);
    EXPECT_EQ(p.boot_skip_unavailable, r.out.boot_skip_unavailable);
  }
}

TEST(BiosHlePlan, EnvironmentOverridesTheSettings) {
  struct {
    const char* hle;
    const char* keep;
    int want_hle, want_keep;
  } cases[] = {{nullptr, nullptr, 1, 0}, {"0", "1", 0, 1}, {"", "yes", 0, 1}, {"1", "0", 1, 0}, {"on", "", 1, 0}};
  for (const auto& c : cases) {
    if (c.hle) setenv("PSX_BIOS_HLE", c.hle, 1); else unsetenv("PSX_BIOS_HLE");
    if (c.keep) setenv("PSX_BIOS_HLE_KEEP_INTRO", c.keep, 1); else unsetenv("PSX_BIOS_HLE_KEEP_INTRO");
    PsxBiosHleRequest r{1, 0, 0, 0, 0, 0};
    psx_bios_hle_request_apply_env(&r);
    EXPECT_EQ(r.bios_hle, c.want_hle) << (c.hle ? c.hle : "(unset)");
    EXPECT_EQ(r.keep_intro, c.want_keep) << (c.keep ? c.keep : "(unset)");
  }
  unsetenv("PSX_BIOS_HLE");
  unsetenv("PSX_BIOS_HLE_KEEP_INTRO");
}

// A backend whose dispatch-call records what the event delivery asked of it.
struct HandlerCall {
  uint32_t pc, return_pc, ra, a0, phase;
};
std::vector<HandlerCall> g_handler_calls;

int fake_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
  g_handler_calls.push_back({pc, return_pc, cpu->gpr[31], cpu->gpr[4], uint32_t(g_exec_phase)});
  // A handler is free to clobber argument and result registers.
  cpu->gpr[2] = 0x77;
  cpu->gpr[4] = 0xDEAD;
  cpu->gpr[5] = 0xBEEF;
  cpu->pc = 0;
  return 1;
}

PsxBiosImage g_retail = {0x500, 0x8000, 0x10000, 0x30000, 0xBFC04000, 0x80000, 1, 2, "", "RETAIL", 0};
PsxBiosImage g_open = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 3, 4, "", "OPENBIOS", 1};
PsxBiosImage g_bare = {0, 0, 0, 0, 0, 0x80000, 5, 6, "", "BARE", 0};
PsxBiosBackend g_retail_be = {&g_retail, nullptr, fake_dispatch_call, nullptr, 0, nullptr, 0};
PsxBiosBackend g_open_be = {&g_open, nullptr, fake_dispatch_call, nullptr, 0, nullptr, 0};
PsxBiosBackend g_bare_be = {&g_bare, nullptr, fake_dispatch_call, nullptr, 0, nullptr, 0};

enum : uint32_t { TABLE = 0x80008000, BLOCKS = 4, RET_ADDR = 0x80012340, TCB = 0x80003000 };

class BiosHle : public CoreMachine {
 protected:
  void SetUp() override {
    CoreMachine::SetUp();
    g_handler_calls.clear();
    fntrace_restore_game_started(0);
    g_psx_irq.in_exception = 0;
    ASSERT_EQ(psx_bios_activate(&g_retail_be), 1);
    psx_bios_hle_configure(1, 1);
    table(TABLE, BLOCKS * 28);
    cpu.write_word(0xA0000108, 0x80000200);  // process control block -> current thread
    cpu.write_word(0x80000200, TCB);
    // The ring outlives boots (and tests): push earlier records out of the
    // look-back so this test's calls never fold into them.
    static uint32_t nonce = 0;
    for (int i = 0; i < 8; ++i) call(0xC0, 0x7F, ++nonce);
  }
  void TearDown() override {
    psx_bios_hle_configure(0, 0);
    fntrace_restore_game_started(0);
    g_exec_phase = 0;
    CoreMachine::TearDown();
  }

  void table(uint32_t addr, uint32_t bytes) {
    cpu.write_word(0xA0000120, addr);
    cpu.write_word(0xA0000124, bytes);
  }
  struct Block {
    uint32_t cls, status, spec, mode, handler;
  };
  void put_block(uint32_t i, Block b) {
    uint32_t at = TABLE + 28 * i;
    cpu.write_word(at, b.cls);
    cpu.write_word(at + 4, b.status);
    cpu.write_word(at + 8, b.spec);
    cpu.write_word(at + 12, b.mode);
    cpu.write_word(at + 16, b.handler);
  }
  Block block(uint32_t i) {
    uint32_t at = TABLE + 28 * i;
    return {cpu.read_word(at), cpu.read_word(at + 4), cpu.read_word(at + 8), cpu.read_word(at + 12),
            cpu.read_word(at + 16)};
  }
  uint32_t status(uint32_t i) { return block(i).status; }

  // A table call through the vector at phys; returns the hook's answer.
  int call(uint32_t phys, uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    cpu.gpr[9] = fn;
    cpu.gpr[4] = a0;
    cpu.gpr[5] = a1;
    cpu.gpr[6] = a2;
    cpu.gpr[7] = a3;
    cpu.gpr[31] = RET_ADDR;
    cpu.gpr[2] = 0x5A5A5A5A;
    return bios_hle_dispatch(&cpu, phys);
  }
  // A B0 call that must be answered natively; returns v0 and its cycle cost.
  uint32_t b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
              uint64_t* cycles = nullptr) {
    uint64_t before = psx_get_cycle_count();
    EXPECT_EQ(call(0xB0, fn, a0, a1, a2, a3), 1) << "fn " << fn;
    if (cycles) *cycles = psx_get_cycle_count() - before;
    return cpu.gpr[2];
  }
  const PsxHleCallRecord* last() { return psx_hle_ring_entry(psx_hle_ring_seq() - 1); }
};

TEST_F(BiosHle, ConfigurationFollowsTheImageAnchors) {
  EXPECT_EQ(psx_bios_hle_enabled(), 1);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");

  // Activation switches everything off until the host configures again.
  ASSERT_EQ(psx_bios_activate(&g_open_be), 1);
  EXPECT_EQ(psx_bios_hle_enabled(), 0);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);

  // The open BIOS has a shell anchor but no DeliverEvent anchor.
  psx_bios_hle_configure(1, 1);
  EXPECT_EQ(psx_bios_hle_enabled(), 0);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
  EXPECT_EQ(call(0xB0, 0x0B, 0xF1000000), 0);  // kernel calls stay with the BIOS code

  ASSERT_EQ(psx_bios_activate(&g_bare_be), 1);
  psx_bios_hle_configure(1, 1);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);

  ASSERT_EQ(psx_bios_activate(&g_retail_be), 1);
  psx_bios_hle_configure(0, 1);
  EXPECT_EQ(psx_bios_hle_enabled(), 0);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  psx_bios_hle_configure(1, 0);
  EXPECT_EQ(psx_bios_hle_enabled(), 1);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
}

TEST_F(BiosHle, PrepareComputesThePlanFromTheActiveImage) {
  ASSERT_EQ(psx_bios_activate(&g_open_be), 1);
  // Developer lines: said only with PSX_VERBOSE (which the harness sets).
  unsetenv("PSX_VERBOSE");
  testing::internal::CaptureStderr();
  psx_bios_hle_prepare(PsxBiosHleRequest{1, 0, 0, 1, 0, 1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("PSX_VERBOSE", "1", 1);
  testing::internal::CaptureStderr();
  PsxBiosHlePlan p = psx_bios_hle_prepare(PsxBiosHleRequest{1, 0, 0, 1, 0, 1});  // anchors come from the image
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.call_hle, 0);
  EXPECT_EQ(p.boot_skip, 1);
  EXPECT_EQ(log,
            "kelvane: bios_hle kernel-call tier unavailable on OPENBIOS (no DeliverEvent anchor); kernel calls stay "
            "LLE\n");
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  ASSERT_EQ(psx_bios_activate(&g_bare_be), 1);
  testing::internal::CaptureStderr();
  psx_bios_hle_prepare(PsxBiosHleRequest{0, 0, 1, 0, 0, 1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvane: BIOS boot-skip unavailable on BARE (no shell entry anchor); playing the real intro\n");
  setenv("PSX_VERBOSE", "1", 1);  // as the harness left it
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST_F(BiosHle, OpenEventFillsTheFirstFreeBlockDisabled) {
  put_block(1, {0, 0x2000, 0, 0, 0});  // in use
  uint64_t cost = 0;
  EXPECT_EQ(b0(0x08, 0xF0000011, 0x0004, 0x2000, 0x80044000, &cost), 0xF1000000u);
  EXPECT_EQ(cost, 46u);
  Block b = block(0);
  EXPECT_EQ(b.cls, 0xF0000011u);
  EXPECT_EQ(b.status, 0x1000u);
  EXPECT_EQ(b.spec, 0x0004u);
  EXPECT_EQ(b.mode, 0x2000u);
  EXPECT_EQ(b.handler, 0x80044000u);
  EXPECT_EQ(b0(0x08, 0xF0000001, 0x20, 0x1000, 0, &cost), 0xF1000002u);  // skips the used block 1
  EXPECT_EQ(cost, 46u + 12);
  EXPECT_EQ(b0(0x08, 1, 2, 3, 4), 0xF1000003u);
  EXPECT_EQ(b0(0x08, 1, 2, 3, 4, &cost), 0xFFFFFFFFu);  // full
  EXPECT_EQ(cost, 40u + 6 * BLOCKS);
  // The answer lands in v0 and the ring says it was answered natively.
  const PsxHleCallRecord* r = last();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->vec, 0xB0u);
  EXPECT_EQ(r->fn, 0x08u);
  EXPECT_EQ(r->v0, 0xFFFFFFFFu);
  EXPECT_EQ(r->route, PSX_HLE_ROUTE_NATIVE);
  EXPECT_EQ(r->tcb, uint32_t(TCB));
  EXPECT_EQ(r->ra, uint32_t(RET_ADDR));
  EXPECT_EQ(r->a3, 4u);
}

TEST_F(BiosHle, TestEnableDisableAndCloseMoveTheStatus) {
  put_block(2, {1, 0x4000, 2, 0x2000, 0});
  uint64_t cost = 0;
  EXPECT_EQ(b0(0x0B, 0xF1000002, 0, 0, 0, &cost), 1u);  // ready: reported once and re-armed
  EXPECT_EQ(cost, 40u);
  EXPECT_EQ(status(2), 0x2000u);
  EXPECT_EQ(b0(0x0B, 0xF1000002), 0u);
  EXPECT_EQ(b0(0x0D, 0xF1000002, 0, 0, 0, &cost), 1u);
  EXPECT_EQ(status(2), 0x1000u);
  EXPECT_EQ(cost, 40u);
  EXPECT_EQ(b0(0x0C, 0x00000002), 1u);  // only the low 16 bits name the block
  EXPECT_EQ(status(2), 0x2000u);
  // Enable and disable leave a free block free, and still answer 1.
  EXPECT_EQ(b0(0x0C, 0xF1000003), 1u);
  EXPECT_EQ(status(3), 0u);
  EXPECT_EQ(b0(0x0D, 0xF1000003), 1u);
  EXPECT_EQ(status(3), 0u);
  EXPECT_EQ(b0(0x09, 0xF1000002, 0, 0, 0, &cost), 1u);
  EXPECT_EQ(status(2), 0u);
  EXPECT_EQ(cost, 36u);
}

TEST_F(BiosHle, DeliverEventWakesEveryMatchingEnabledBlock) {
  const uint32_t cls = 0xF0000009, spec = 0x20;
  put_block(0, {cls, 0x2000, spec, 0x2000, 0});           // marked ready
  put_block(1, {cls, 0x1000, spec, 0x2000, 0});           // disabled: untouched
  put_block(2, {cls, 0x2000, spec, 0x1000, 0x80050000});  // handler called
  put_block(3, {cls, 0x2000, spec, 0x2000, 0});           // after the handler, still matched by class and spec
  cpu.write_word(0xA0000124, 5 * 28);
  put_block(4, {cls, 0x2000, spec + 1, 0x2000, 0});  // other spec
  g_exec_phase = 1;
  uint64_t cost = 0;
  EXPECT_EQ(b0(0x07, cls, spec, 0, 0, &cost), 0u);
  EXPECT_EQ(cost, 36u + 12 * 5);
  EXPECT_EQ(status(0), 0x4000u);
  EXPECT_EQ(status(1), 0x1000u);
  EXPECT_EQ(status(2), 0x2000u);  // a handler block is not marked ready
  EXPECT_EQ(status(3), 0x4000u);
  EXPECT_EQ(status(4), 0x2000u);
  ASSERT_EQ(g_handler_calls.size(), 1u);
  EXPECT_EQ(g_handler_calls[0].pc, 0x80050000u);
  EXPECT_EQ(g_handler_calls[0].return_pc, 0xBFC04000u);
  EXPECT_EQ(g_handler_calls[0].ra, 0xBFC04000u);  // returns into the BIOS anchor
  EXPECT_EQ(g_handler_calls[0].phase, 3u);         // as a nested call
  EXPECT_EQ(cpu.gpr[31], uint32_t(RET_ADDR));
  EXPECT_EQ(g_exec_phase, 1);
  const PsxHleCallRecord* r = last();
  EXPECT_EQ(r->a0, cls);  // the arguments as called, not as the handler left them
  EXPECT_EQ(r->a1, spec);
}

TEST_F(BiosHle, ImplausibleTablesAndOtherCallsRunAsBiosCode) {
  struct {
    uint32_t addr, bytes;
  } tables[] = {{0, 4 * 28}, {TABLE, 0}, {TABLE, 27}, {TABLE, 4097 * 28}};
  for (const auto& t : tables) {
    table(t.addr, t.bytes);
    EXPECT_EQ(call(0xB0, 0x08, 1, 2, 3, 4), 0) << t.addr << " " << t.bytes;
    EXPECT_EQ(cpu.gpr[2], 0x5A5A5A5Au);
    EXPECT_EQ(last()->route, PSX_HLE_ROUTE_LLE);
    EXPECT_EQ(last()->v0, 0u);
  }
  table(TABLE, 4096 * 28);  // the largest table still counts
  EXPECT_EQ(call(0xB0, 0x0B, 0xF1000000), 1);
  table(TABLE, BLOCKS * 28);
  for (uint32_t fn : {0x0Au, 0x3Du, 0x00u}) EXPECT_EQ(call(0xB0, fn, 1), 0);
  EXPECT_EQ(call(0xA0, 0x08), 0);
  EXPECT_EQ(last()->vec, 0xA0u);
  EXPECT_EQ(call(0xC0, 0x08), 0);
  EXPECT_EQ(last()->vec, 0xC0u);
  const uint64_t seq = psx_hle_ring_seq();
  EXPECT_EQ(call(0x1234, 0x08), 0);  // not a BIOS vector: nothing recorded
  EXPECT_EQ(psx_hle_ring_seq(), seq);
  // With only the boot skip installed, B0 calls are recorded but not answered.
  psx_bios_hle_configure(0, 1);
  EXPECT_EQ(call(0xB0, 0x0B, 0xF1000000), 0);
  EXPECT_EQ(last()->route, PSX_HLE_ROUTE_LLE);
}

TEST_F(BiosHle, CostsFollowTheGuestCycleScale) {
  g_psx_gcs_recip_q16 = 0x8000;  // scale 2
  g_psx_gcs_frac = 0;
  uint64_t cost = 0;
  b0(0x0B, 0xF1000000, 0, 0, 0, &cost);
  EXPECT_EQ(cost, 20u);
  g_psx_gcs_recip_q16 = 0x10000;
}

TEST_F(BiosHle, ShellEntryIsSkippedOncePerConfiguration) {
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
  cpu.gpr[2] = 0x1234;
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x30000), 1);
  EXPECT_EQ(cpu.gpr[2], 0u);
  const PsxHleCallRecord* r = last();
  EXPECT_EQ(r->vec, 0x30000u);
  EXPECT_EQ(r->fn, 0u);
  EXPECT_EQ(r->route, PSX_HLE_ROUTE_SHELL_SKIP);
  const uint64_t seq = psx_hle_ring_seq();
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x30000), 0);  // the second entry runs the real shell
  EXPECT_EQ(psx_hle_ring_seq(), seq);
  psx_bios_hle_configure(1, 1);  // a new boot re-arms it
  fntrace_restore_game_started(1);
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x30000), 0);  // never once the game runs
  fntrace_restore_game_started(0);
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x30000), 1);
  psx_bios_hle_configure(1, 0);
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x30000), 0);
}

TEST_F(BiosHle, IdenticalCallsFoldIntoOneRecord) {
  put_block(0, {1, 0x2000, 2, 0x2000, 0});
  const uint64_t first = psx_hle_ring_seq();
  const uint64_t c0 = psx_get_cycle_count();
  for (int i = 0; i < 20; ++i) b0(0x0B, 0xF1000000);
  ASSERT_EQ(psx_hle_ring_seq(), first + 1);
  const PsxHleCallRecord* r = psx_hle_ring_entry(first);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->seq, first);
  EXPECT_EQ(r->repeat, 20u);
  EXPECT_EQ(r->cycle, c0 + 40);  // recorded once the cost is charged
  EXPECT_EQ(r->cycle_last, c0 + 20 * 40);
  EXPECT_EQ(r->exc, 0);
  // A call that differs only in the exception flag is a new record; going
  // back to the first kind folds again, as it is within the last eight.
  g_psx_irq.in_exception = 1;
  b0(0x0B, 0xF1000000);
  g_psx_irq.in_exception = 0;
  EXPECT_EQ(psx_hle_ring_seq(), first + 2);
  EXPECT_EQ(last()->exc, 1);
  b0(0x0B, 0xF1000000);
  EXPECT_EQ(psx_hle_ring_seq(), first + 2);
  EXPECT_EQ(psx_hle_ring_entry(first)->repeat, 21u);
  // Nine different calls push it out of the look-back.
  for (uint32_t i = 1; i <= 9; ++i) call(0xA0, 0x40 + i);
  b0(0x0B, 0xF1000000);
  EXPECT_EQ(psx_hle_ring_seq(), first + 12);
  EXPECT_EQ(psx_hle_ring_entry(first + 12), nullptr);
}

TEST_F(BiosHle, RingKeepsTheNewestRecords) {
  const uint64_t first = psx_hle_ring_seq();
  for (uint32_t i = 0; i < PSX_HLE_RING_SIZE + 1; ++i) call(0xA0, 0x3F, i);
  const uint64_t end = psx_hle_ring_seq();
  ASSERT_EQ(end, first + PSX_HLE_RING_SIZE + 1);
  EXPECT_EQ(psx_hle_ring_entry(first), nullptr);  // overwritten
  const PsxHleCallRecord* oldest = psx_hle_ring_entry(end - PSX_HLE_RING_SIZE);
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(oldest->seq, end - PSX_HLE_RING_SIZE);
  EXPECT_EQ(oldest->a0, 1u);
  EXPECT_EQ(psx_hle_ring_entry(end - 1)->a0, uint32_t(PSX_HLE_RING_SIZE));
  EXPECT_EQ(psx_hle_ring_entry(end), nullptr);
}

TEST_F(BiosHle, CurrentThreadIsZeroWithoutAPlausibleControlBlock) {
  for (uint32_t pcb : {0u, 0x80200000u, 0xBFC00000u}) {
    cpu.write_word(0xA0000108, pcb);
    call(0xA0, 0x10, pcb);
    EXPECT_EQ(last()->tcb, 0u) << std::hex << pcb;
  }
}

}  // namespace
