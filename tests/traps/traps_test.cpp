// Traps and unknown dispatch: every call-stub shape is followed to its target
// with the registers it writes; the fatal reports carry their exact text;
// fail-fast and survive mode; the sentinel; the call-bail ledger.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "diag/debug_server/debug_server.h"
#include "diag/psx_segment_miss.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/traps.h"
#include "tests/traps/trap_machine.h"

using namespace mips;

namespace {

// Runs on TrapMachine, whose hook turns a fatal stop into a thrown FatalStop, and adds the
// dispatch switches these tests depend on. They are process-wide globals that outlive a test, so
// SetUp puts them in a known state and TearDown gives them back.
class Traps : public TrapMachine {
 protected:
  void SetUp() override {
    TrapMachine::SetUp();
    g_psx_fail_fast_unknown_dispatch = 1;  // a stub that is not followed stops the test loudly
    // A nonzero latch left by another test would send a dispatch to 0x80000048 on to that address
    // instead of reading the word there.
    g_psx_irq.compiled_resume_pc = 0;
    g_dirty_safe_resume_pc = 0;
    g_psx_irq.in_exception = 0;
  }
  void TearDown() override {
    // -1 means not read yet: the next psx_fail_fast_unknown_dispatch() takes its answer from the
    // environment again, so a value forced by one test does not reach the next.
    g_psx_fail_fast_unknown_dispatch = -1;
    g_psx_irq.compiled_resume_pc = 0;
    TrapMachine::TearDown();
  }
  // Word i goes to at + 4 * i. RAM past the last word keeps its old contents, so callers that
  // reuse an address must clear the tail of a longer earlier stub themselves.
  void place(uint32_t at, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) poke(at + 4 * uint32_t(i), words[i]);
  }
};

// Registers are (index, value) pairs. Those in regs_before are loaded before the dispatch, next is
// the expected cpu.pc, and regs_after names just the registers that are compared; a change to any
// other goes unnoticed.
struct StubCase {
  const char* name;
  uint32_t at;
  std::vector<uint32_t> words;
  std::vector<std::pair<uint32_t, uint32_t>> regs_before;
  uint32_t next;
  std::vector<std::pair<uint32_t, uint32_t>> regs_after;
};

TEST_F(Traps, EachStubShapeIsFollowedToItsTarget) {
  // Worked addresses: J takes its top four bits from the stub, so 0x00123450 at 0xA0100000 becomes
  // 0xA0123450. ADDIU sign-extends, so 0x80020000 + 0xFFF0 is 0x8001FFF0, while ORI does not, so
  // 0x9234 gives 0x80029234. In the first jump table a0 = 2 shifts to 8, and 0x80030100 + 8 + 8
  // reads the fifth word, 0x80044440. In the second a1 = 3 shifts to 12, and 0x80030104 + 12 - 4
  // reads the fourth, 0x80055550.
  const StubCase cases[] = {
      {"J keeps the segment bits of the stub", 0xA0100000, {j(0x00123450)}, {}, 0xA0123450, {}},
      {"JR through a register", 0x80100000, {jr(t9)}, {{t9, 0x80055550}}, 0x80055550, {}},
      {"BIOS table stub with its delay slot", 0x80100000,
       {addiu(t2, zero, 0xB0), jr(t2), addiu(t1, zero, 0x3D)}, {}, 0xB0, {{t1, 0x3D}, {t2, 0xB0}}},
      {"BIOS table stub, negative immediate", 0x80100000, {addiu(t2, zero, 0xFFF0), jr(t2), 0}, {{t1, 7}},
       0xFFFFFFF0, {{t1, 7}, {t2, 0xFFFFFFF0}}},
      {"delay slot aimed at r0 writes nothing", 0x80100000, {addiu(t2, zero, 0xC0), jr(t2), addiu(zero, zero, 5)},
       {}, 0xC0, {{zero, 0}}},
      {"LUI/ORI/JR", 0x80100000, {lui(t9, 0x8002), ori(t9, t9, 0x9234), jr(t9)}, {}, 0x80029234,
       {{t9, 0x80029234}}},
      {"LUI/ADDIU/JR with a negative low half subtracts", 0x80100000,
       {lui(at, 0x8002), addiu(at, at, 0xFFF0), jr(at)}, {}, 0x8001FFF0, {{at, 0x8001FFF0}}},
      {"jump table with ADDU and an LW offset", 0x80100000,
       {lui(v1, 0x8003), addiu(v1, v1, 0x0100), sll(v0, a0, 2), addu(v1, v1, v0), lw(v1, 8, v1), jr(v1)},
       {{a0, 2}}, 0x80044440, {{v0, 8}, {v1, 0x80044440}}},
      {"jump table with ADD, swapped operands, a NOP and a negative offset", 0x80100000,
       {lui(v1, 0x8003), ori(v1, v1, 0x0104), sll(v0, a1, 2), add(v1, v0, v1), lw(v1, -4, v1), 0, jr(v1)},
       {{a1, 3}}, 0x80055550, {{v1, 0x80055550}}},
  };
  // Data for the two jump table cases. It lies outside the eight words cleared after each case, so
  // one write serves the whole loop.
  place(0x80030100, {0x80011110, 0x80022220, 0x80033330, 0x80055550, 0x80044440});
  for (const StubCase& c : cases) {
    SCOPED_TRACE(c.name);
    place(c.at, c.words);
    // Registers carry over from case to case. The negative immediate case therefore loads t1 with
    // 7, which shows that its empty delay slot does not write t1.
    for (auto [r, v] : c.regs_before) cpu.gpr[r] = v;
    psx_unknown_dispatch(&cpu, c.at, c.at & 0x1FFFFFFF);
    EXPECT_EQ(cpu.pc, c.next);
    for (auto [r, v] : c.regs_after) EXPECT_EQ(cpu.gpr[r], v) << "r" << r;
    // Eight zero words cover the longest stub, which has seven, so the next case cannot match on
    // leftovers.
    place(c.at, std::vector<uint32_t>(8, 0));
  }
}

TEST_F(Traps, NearMissesOfTheStubShapesAreNotFollowed) {
  // Each entry breaks one detail of a followed shape: a linking jump, a JR through a register the
  // stub did not build, a base other than r0, an index shifted by 3 instead of 2, or two NOPs
  // before the JR where one is accepted.
  const std::vector<uint32_t> near[] = {
      {jal(0x00123450)},
      {addiu(t2, zero, 0xB0), jr(t3)},               // jumps through another register
      {addiu(t2, t1, 0xB0), jr(t2)},                 // not based on r0
      {lui(t9, 0x8002), addiu(24, t9, 4), jr(t9)},
      {lui(t9, 0x8002), ori(t9, t9, 4), jr(t3)},
      {lui(v1, 0x8003), addiu(v1, v1, 0), sll(v0, a0, 3), addu(v1, v1, v0), lw(v1, 0, v1), jr(v1)},
      {lui(v1, 0x8003), addiu(v1, v1, 0), sll(v0, a0, 2), addu(v1, v1, v0), lw(v1, 0, v1), 0, 0, jr(v1)},
  };
  for (const auto& words : near) {
    place(0x80100000, words);
    uint32_t next = 0xDEAD;
    // Asks the matcher directly, so a refusal shows up as a false return; through
    // psx_unknown_dispatch it would be a fatal stop.
    EXPECT_FALSE(psx_trap_follow_stub(&cpu, 0x80100000, &next)) << std::hex << words[0];
    place(0x80100000, std::vector<uint32_t>(8, 0));
  }
}

TEST_F(Traps, FailFastStopsWithTheReportText) {
  cpu.gpr[ra] = 0x80012345;
  cpu.gpr[a0] = 0x11;
  cpu.gpr[a1] = 0x22;
  const uint64_t seen = crash_trace_unknown_seq_get();
  std::string note = stops([&] { psx_unknown_dispatch(&cpu, 0x80123450, 0x00123450); });
  // The comparison is byte for byte, including the UTF-8 dashes and the blank line at the end.
  EXPECT_EQ(note,
            "FAIL-FAST unknown dispatch: addr=0x80123450 phys=0x00123450 ra=0x80012345 a0=0x00000011 a1=0x00000022 "
            "\xE2\x80\x94 see psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it "
            "\xE2\x80\x94 recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to "
            "survive-and-log instead)\n\n");
  ASSERT_EQ(crash_trace_unknown_seq_get(), seen + 1);
  UnknownDispatchEntry e{};
  // The count taken before the dispatch doubles as the number of the entry that the dispatch adds.
  crash_trace_unknown_get(&e, uint32_t(seen));
  EXPECT_EQ(e.addr, 0x80123450u);
  EXPECT_EQ(e.phys, 0x00123450u);
  EXPECT_EQ(e.ra, 0x80012345u);
  EXPECT_EQ(e.a0, 0x11u);
  EXPECT_EQ(e.a1, 0x22u);
  EXPECT_TRUE(std::filesystem::exists("psx_last_run_report.json"));
}

TEST_F(Traps, FailFastEndsTheProcessWithStatusOne) {
  // The threadsafe style runs the test again in a fresh child process. The hook is removed inside
  // the statement, so the child takes the real exit path while the parent keeps its throwing hook.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        psx_fatal_halt_set_hook(nullptr);
        psx_unknown_dispatch(&cpu, 0x80123450, 0x00123450);
      },
      testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch: addr=0x80123450");
}

TEST_F(Traps, SurviveModeAbandonsTheCallAfterRecordingIt) {
  g_psx_fail_fast_unknown_dispatch = 0;
  // Starts nonzero, so the zero checked below must come from the dispatch.
  cpu.pc = 0x1234;
  const uint64_t seen = crash_trace_unknown_seq_get();
  psx_unknown_dispatch(&cpu, 0x80123450, 0x00123450);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(crash_trace_unknown_seq_get(), seen + 1);
  EXPECT_FALSE(std::filesystem::exists("psx_crash.txt"));
}

TEST_F(Traps, FailFastSwitchIsReadOnceFromTheEnvironment) {
  // The first character decides: "0ff" turns the switch off just like "0", while an empty or unset
  // variable leaves it on.
  struct {
    const char* value;
    int expect;
  } cases[] = {{nullptr, 1}, {"", 1}, {"1", 1}, {"yes", 1}, {"0", 0}, {"0ff", 0}};
  for (const auto& c : cases) {
    if (c.value)
      setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", c.value, 1);
    else
      unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    // Drops the cached answer so that this case's value is read.
    g_psx_fail_fast_unknown_dispatch = -1;
    EXPECT_EQ(psx_fail_fast_unknown_dispatch(), c.expect) << (c.value ? c.value : "(unset)");
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", c.expect ? "0" : "1", 1);  // later changes are not seen
    EXPECT_EQ(psx_fail_fast_unknown_dispatch(), c.expect);
  }
  unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
}

TEST_F(Traps, ZeroAndTheBootSentinelAddressEndTheCall) {
  // The last pair has the sentinel's address as target but 0x00000E10 as canonical address, and
  // still ends the call: the canonical form decides. Fail-fast is on, so treating any of these as
  // unknown would throw.
  for (auto [target, canonical] : {std::pair<uint32_t, uint32_t>{0, 0}, {0x80000E10, 0x00000E10},
                                  {0x80000048, 0x00000E10}}) {
    cpu.pc = 0x5555;
    psx_unknown_dispatch(&cpu, target, canonical);
    EXPECT_EQ(cpu.pc, 0u) << std::hex << target;
  }
}

TEST_F(Traps, SentinelOutsideAHandlerContinuesAtTheResumeLatch) {
  // The counter is not reset between tests, so the checks compare against its starting value.
  const uint64_t before = g_sentinel_reach_traps;
  g_psx_irq.compiled_resume_pc = 0x80012340;
  psx_unknown_dispatch(&cpu, 0x80000048, 0x00000048);
  EXPECT_EQ(cpu.pc, 0x80012340u);
  EXPECT_EQ(g_sentinel_reach_traps, before + 1);
  // No latch: the sentinel's word is treated like any target. A jump there is
  // followed; an empty word with fail-fast on stops.
  g_psx_irq.compiled_resume_pc = 0;
  poke(0x80000048, j(0x00020000));
  psx_unknown_dispatch(&cpu, 0x80000048, 0x00000048);
  EXPECT_EQ(cpu.pc, 0x80020000u);
  poke(0x80000048, 0);
  std::string note = stops([&] { psx_unknown_dispatch(&cpu, 0x80000048, 0x00000048); });
  EXPECT_EQ(note.rfind("FAIL-FAST unknown dispatch: addr=0x80000048", 0), 0u);
  // All three arrivals count, whether they resumed at the latch, followed the jump or stopped.
  EXPECT_EQ(g_sentinel_reach_traps, before + 3);
}

TEST_F(Traps, MisalignedTargetStopsWithTheDispatchReport) {
  cpu.pc = 0x80010000;
  cpu.gpr[ra] = 0x800100A0;
  cpu.gpr[t9] = 0x99;
  cpu.gpr[v0] = 1;
  cpu.gpr[a0] = 2;
  cpu.gpr[5] = 3;
  cpu.gpr[6] = 4;
  cpu.gpr[7] = 5;
  cpu.cop0[PSX_COP0_EPC] = 0x80030000;
  cpu.cop0[PSX_COP0_SR] = 0x40000401;
  cpu.cop0[PSX_COP0_CAUSE] = 0x400;
  poke(0x80000100, 0x80012344);  // the aligned form sits in RAM twice
  poke(0x80001F00, 0x80012344);
  // The target's low two bits are 2, so the aligned form is 0x80012344. RAM holds that value
  // alone, which is why the scan for the target itself finds nothing.
  std::string note = stops([&] { psx_unknown_dispatch(&cpu, 0x80012346, 0x00012346); });
  const std::string head =
      "DISPATCH FATAL: misaligned target 0x80012346\n"
      "  aligned form: 0x80012344\n"
      "  physical:     0x00012346\n"
      "  cpu->pc:      0x80010000\n"
      "  $ra:          0x800100A0\n"
      "  $t9:          0x00000099\n"
      "  $v0:          0x00000001\n"
      "  $a0:          0x00000002\n"
      "  $a1:          0x00000003\n"
      "  $a2:          0x00000004\n"
      "  $a3:          0x00000005\n"
      "  COP0_EPC:     0x80030000\n"
      "  COP0_SR:      0x40000401\n"
      "  COP0_Cause:   0x00000400\n"
      "\n  dispatch_tail (last ";
  // The dispatch tail in the middle is left unchecked; the fixed text before and after it is
  // compared.
  EXPECT_EQ(note.substr(0, head.size()), head);
  const std::string tail =
      "\n  RAM scan for 0x80012346:\n"
      "    (not found in live PSX RAM)\n"
      "\n  RAM scan for 0x80012344:\n"
      "    RAM[0x80000100] = 0x80012344\n"
      "    RAM[0x80001F00] = 0x80012344\n"
      "\n";
  // Without this guard a short note would make the unsigned subtraction below wrap around.
  ASSERT_GE(note.size(), tail.size());
  EXPECT_EQ(note.substr(note.size() - tail.size()), tail);
}

TEST_F(Traps, BreakOverflowAndMisalignedAccessReports) {
  cpu.pc = 0x80020010;
  // BREAK reports the address passed in, not cpu.pc, which is set 8 bytes higher to tell them
  // apart. OVERFLOW has no such argument and reports cpu.pc.
  EXPECT_EQ(stops([&] { psx_break(&cpu, 0x1C00, 0x80020008); }), "BREAK @ PC=0x80020008, code=0x01C00\n");
  EXPECT_EQ(stops([&] { psx_arith_overflow(&cpu); }), "OVERFLOW @ PC=0x80020010\n");

  cpu.gpr[ra] = 0x80011111;
  cpu.gpr[v0] = 0x22;
  cpu.gpr[a0] = 0x33;
  cpu.gpr[t9] = 0x44;
  cpu.gpr[16] = 0x16;
  cpu.gpr[17] = 0x17;
  cpu.gpr[18] = 0x18;
  // Eleven entries fill 0x800DFEE0 to 0x800DFF08, and the mask is the very next word, 0x800DFF0C.
  for (uint32_t i = 0; i <= 10; ++i) poke(0x800DFEE0 + 4 * i, 0x80040000 + i);
  poke(0x800DFF0C, 0x000000FF);
  EXPECT_EQ(stops([&] { psx_unaligned_access(&cpu, 0x80100002, 0x80020020); }),
            "ADEL: addr=0x80100002 PC=0x80020020 ra=0x80011111 v0=0x00000022 a0=0x00000033 t9=0x00000044 (hit #1)\n"
            "  Callback table at 0x800DFEE0: [0]=0x80040000 [1]=0x80040001 [2]=0x80040002 [3]=0x80040003"
            " [4]=0x80040004 [5]=0x80040005 [6]=0x80040006 [7]=0x80040007 [8]=0x80040008 [9]=0x80040009"
            " [10]=0x8004000A\n  Mask=0x000000FF s0=0x00000016 s1=0x00000017 s2=0x00000018\n");
}

TEST_F(Traps, BailLedgerCountsPairsAndKeepsTheFirstBail) {
  psx_bail_ledger_reset();
  // Filled with 9 so that the zeros checked below prove an empty ledger still writes its outputs.
  // Outputs that are not wanted may be null.
  uint64_t count = 9;
  uint32_t unique = 9, site = 9;
  psx_bail_ledger_top(&site, nullptr, nullptr, nullptr, &count, &unique);
  EXPECT_EQ(site, 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(unique, 0u);

  s_frame_count = 0x100000007ull;
  // A pair is the site's return address and the wild target. The next two bails differ in their
  // stack pointers alone, so they count on this pair and bring it to 3; the fourth bail opens a
  // second pair.
  psx_bail_record(0x80011000, 0x801FFF00, 0x80022000, 0x801FFE00);
  s_frame_count = 8;
  psx_bail_record(0x80011000, 0x801FFF10, 0x80022000, 0x801FFE10);
  psx_bail_record(0x80011000, 0x801FFF20, 0x80022000, 0x801FFE20);
  psx_bail_record(0x80033000, 0x1, 0x80044000, 0x2);
  EXPECT_EQ(g_bail_first_frame, 7u);  // low 32 bits of the frame counter
  EXPECT_EQ(g_bail_first_site_ra, 0x80011000u);
  EXPECT_EQ(g_bail_first_site_sp, 0x801FFF00u);
  EXPECT_EQ(g_bail_first_wild_pc, 0x80022000u);
  EXPECT_EQ(g_bail_first_guest_sp, 0x801FFE00u);
  EXPECT_EQ(g_bail_first_in_exc, 0);
  uint32_t wild = 0, ssp = 0, gsp = 0;
  psx_bail_ledger_top(&site, &wild, &ssp, &gsp, &count, &unique);
  EXPECT_EQ(site, 0x80011000u);
  EXPECT_EQ(wild, 0x80022000u);
  EXPECT_EQ(ssp, 0x801FFF00u);  // the slot keeps the first bail's stack pointers
  EXPECT_EQ(gsp, 0x801FFE00u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(unique, 2u);

  // Seventeen pairs with one home slot: sixteen probes fill, the seventeenth
  // is counted on the home slot's pair.
  psx_bail_ledger_reset();
  // The first pair, 1024, ends with a count of 2 against 1 for the others, so it comes out on top
  // although the seventeenth bail went to 17 * 1024.
  for (uint32_t k = 1; k <= 17; ++k) psx_bail_record(0, 0, k * 1024, 0);
  psx_bail_ledger_top(&site, &wild, nullptr, nullptr, &count, &unique);
  EXPECT_EQ(unique, 16u);
  EXPECT_EQ(wild, 1024u);
  EXPECT_EQ(count, 2u);
  s_frame_count = 0;
  psx_bail_ledger_reset();
}

TEST_F(Traps, ReturnAddressTripwireLatchesOnce) {
  g_ra_tw_latched = 0;
  cpu.gpr[ra] = 1;
  // The second argument is the return address before the change. The wire trips when ra is 1 now
  // and was something else before.
  psx_ra_tripwire(&cpu, 1, 0x80010000, 7);  // was already 1: not a new event
  EXPECT_EQ(g_ra_tw_latched, 0);
  cpu.gpr[29] = 0x801FFF00;
  psx_ra_tripwire(&cpu, 0x80012000, 0x80010004, 8);
  EXPECT_EQ(g_ra_tw_latched, 1);
  EXPECT_EQ(g_ra_tw_prev_ra, 0x80012000u);
  EXPECT_EQ(g_ra_tw_pc, 0x80010004u);
  EXPECT_EQ(g_ra_tw_site, 8u);
  EXPECT_EQ(g_ra_tw_sp, 0x801FFF00u);
  // This change would qualify too, but the latch is set, so the first event's details stay until
  // the latch is cleared by hand.
  psx_ra_tripwire(&cpu, 0x80013000, 0x80010008, 9);
  EXPECT_EQ(g_ra_tw_site, 8u);
  g_ra_tw_latched = 0;
  poke(0x80000400, 0xCAFEF00D);
  EXPECT_EQ(traps_parity_rw(&cpu, 0x80000400), 0xCAFEF00Du);
}

}  // namespace
