// Instruction-cache model: partial line refills, uncached fetches, the
// switch, isolated-cache stores (the BIOS's flush) and load windows.
#include "runtime/core/psx_contract.h"
#include "tests/core/core_fixture.h"

namespace {

// fetch() runs one instruction fetch through the cache model and returns the cycles it charged, so
// 0 means a hit.
class Icache : public CoreMachine {
 protected:
  uint64_t fetch(uint32_t pc) {
    return cost([&] { psx_icache_fetch(&cpu, pc); });
  }
};

// A miss costs 3 cycles plus one for each word from the missed one to the end of the four-word
// line: word 2 costs 5, word 0 costs 7 and word 3 costs 4.
TEST_F(Icache, RefillStartsAtTheMissedWord) {
  EXPECT_EQ(fetch(0x80010008u), 5u);
  EXPECT_EQ(fetch(0x8001000Cu), 0u);
  EXPECT_EQ(fetch(0x80010008u), 0u);
  EXPECT_EQ(fetch(0x80010000u), 7u) << "words before the missed one stay absent";
  EXPECT_EQ(fetch(0x80010004u), 0u);
  EXPECT_EQ(fetch(0x8001000Cu), 0u);
  EXPECT_EQ(fetch(0x0001000Cu), 4u) << "a KUSEG alias is another tag";
  EXPECT_EQ(fetch(0x80011000u + 0x0Cu), 4u) << "same index, other line: refill from the last word";
  EXPECT_EQ(fetch(0x8001000Cu), 4u) << "evicted";
}

TEST_F(Icache, UncachedFetchesAlwaysPayFourAndNeverFill) {
  for (int i = 0; i < 3; i++) EXPECT_EQ(fetch(0xBFC00000u), 4u);
  EXPECT_EQ(fetch(0xBFC00004u), 4u);
  EXPECT_EQ(fetch(0xA0010000u), 4u);
  // All three addresses index the start of the cache or the word after it, so a wrong fill would
  // show here. The value 1 is what an entry holds before any fill.
  EXPECT_EQ(g_psx_icache_tv[0], 1u);
}

// With the model on, the two fetches would cost 5 and 4. Switched off, they neither charge nor
// fill.
TEST_F(Icache, SwitchedOffFetchesAreFreeAndTagsStay) {
  g_psx_icache_active = 0;
  EXPECT_EQ(fetch(0x80010008u), 0u);
  EXPECT_EQ(fetch(0xBFC00000u), 0u);
  for (uint32_t t : g_psx_icache_tv) ASSERT_EQ(t, 1u);
}

TEST_F(Icache, IsolatedStoresInvalidateOrSetLineTags) {
  // 256 steps of 16 bytes touch each line of the 4 KiB cache, and starting at word 0 fills all
  // four words.
  for (uint32_t pc = 0x80020000u; pc < 0x80021000u; pc += 16) fetch(pc);
  ASSERT_EQ(fetch(0x80020FF0u), 0u);
  psx_write_word(0x80020FF0u, 0x12345678u);

  // The BIOS's flush: cache isolated, invalidate mode, a zero to every line.
  cpu.cop0[PSX_COP0_SR] |= PSX_SR_ISOLATE_CACHE;
  memory_regs()->cache_ctrl = 0x801u;
  // These addresses begin at 0 while the cached code sits at 0x80020000. The store picks its line
  // by the index bits alone, so tags need not match to be invalidated.
  for (uint32_t a = 0; a < 0x1000u; a += 16) psx_write_word(a, 0);
  cpu.cop0[PSX_COP0_SR] &= ~PSX_SR_ISOLATE_CACHE;
  EXPECT_EQ(psx_read_word(0x80020FF0u), 0x12345678u) << "the flush must not reach RAM";
  for (uint32_t pc = 0x80020000u; pc < 0x80021000u; pc += 16) EXPECT_EQ(fetch(pc), 7u) << std::hex << pc;

  // Tag-test mode: the stored nibble gives the line's valid bits.
  cpu.cop0[PSX_COP0_SR] |= PSX_SR_ISOLATE_CACHE;
  memory_regs()->cache_ctrl = 0x804u;
  // 0x5 is binary 0101. The store also sets the line's tag from its own address, so the following
  // fetches at 0x80030000 can hit without a refill.
  psx_write_word(0x80030000u, 0x5u);  // words 0 and 2 valid
  cpu.cop0[PSX_COP0_SR] &= ~PSX_SR_ISOLATE_CACHE;
  EXPECT_EQ(fetch(0x80030000u), 0u);
  EXPECT_EQ(fetch(0x80030008u), 0u);
  // Words 1 to 3 are refilled for 3 + 3 cycles. This miss has to follow the two hits, because it
  // replaces the valid bits the store had set.
  EXPECT_EQ(fetch(0x80030004u), 6u);

  // Without the code-cache enable bit the store leaves the tags alone.
  EXPECT_EQ(fetch(0x80030000u), 7u) << "the partial refill left word 0 absent";
  cpu.cop0[PSX_COP0_SR] |= PSX_SR_ISOLATE_CACHE;
  // This differs from the flush's 0x801 only in bit 0x800, so the same zero store would otherwise
  // have emptied the line.
  memory_regs()->cache_ctrl = 0x001u;
  psx_write_word(0x80030000u, 0);
  cpu.cop0[PSX_COP0_SR] &= ~PSX_SR_ISOLATE_CACHE;
  EXPECT_EQ(fetch(0x80030000u), 0u);
}

TEST_F(Icache, AMissEndsTheRunningLoadWindow) {
  psx_cyc_load_word(&cpu, 0x80000000u, 8, 0);
  psx_cyc_step(&cpu, 0);
  ASSERT_EQ(cpu.load_countdown[8], 5);
  fetch(0x8001000Cu);
  EXPECT_EQ(cpu.load_countdown[8], 0);
  EXPECT_EQ(cpu.load_active, 0);
  // While a window runs, steps are absorbed by it. Paying the full cycle shows that the window is
  // gone.
  EXPECT_EQ(cost([&] { psx_cyc_step(&cpu, 0); }), 1u);
}

TEST_F(Icache, ShadowReplayRunsOnTheRecordedTagsAndRestoresTheLiveOnes) {
  fetch(0x80010000u);
  ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
  EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
  // This address shares its cache line with 0x80010000 and evicts it, so the recorded and the live
  // tags now disagree and the two replay fetches can tell them apart.
  fetch(0x80020000u);  // live run after recording
  ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
  EXPECT_EQ(fetch(0x80010000u), 0u);
  EXPECT_EQ(fetch(0x80020000u), 7u) << "replay sees the tags of the recording's start";
  psx_icache_shadow_replay_end();
  EXPECT_EQ(fetch(0x80020000u), 0u) << "live tags are back";
  EXPECT_EQ(psx_icache_shadow_replay_begin(), 0) << "state is idle again";
  psx_icache_shadow_abort();
}

}  // namespace
