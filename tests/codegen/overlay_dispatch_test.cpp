// The overlay loader's dispatch decision over its edge cases: routines of
// ours in RAM above the overlay floor, in-process native functions
// registered for them.
#include <cstdlib>
#include <string>

#include "tests/codegen/overlay_fixture.h"

namespace {

using namespace mips;

constexpr uint32_t A = 0x800A0000u;  // above the floor, a page of its own
constexpr uint32_t B = 0x800B0000u;  // another page, unwatched

int g_ran[4];
uint32_t g_pc_at_entry;
// Notes the PC the loader hands over before replacing it with r31, which is how a native function
// returns to its caller, as jr ra would.
void ran0(CPUState* cpu) {
  g_ran[0]++;
  g_pc_at_entry = cpu->pc;
  cpu->pc = cpu->gpr[31];
}
void ran1(CPUState* cpu) {
  g_ran[1]++;
  cpu->pc = cpu->gpr[31];
}

class OverlayDispatch : public OverlayMachine {
 protected:
  void SetUp() override {
    OverlayMachine::SetUp();
    // These are globals, so counts from an earlier test would otherwise carry over.
    std::memset(g_ran, 0, sizeof g_ran);
    g_pc_at_entry = 0xDEADBEEFu;
    // Eight words, the 32 bytes that record(A, 32) covers. The last one, at A + 28, is a nop and
    // so zero, which lets a test store the same value there again.
    put(A, {addiu(2, 0, 1), addiu(2, 2, 2), addu(3, 2, 2), jr(31), nop, nop, nop, nop});
    cpu.gpr[31] = 0x80100000u;
  }
  // The PC field is zeroed first, so a nonzero PC seen by a native function must have been set by
  // the loader. The answer is 1 when native code ran and 0 when the PC is left to the interpreter.
  int dispatch(uint32_t pc) {
    cpu.pc = 0;
    return overlay_loader_dispatch(&cpu, pc);
  }
};

// Of these five addresses only A itself, in kseg0, runs natively. The other four name the same
// offset through other segments, for example 0x800A0000 & 0x1FFFFFFF = 0x000A0000, and each must
// answer 0.
TEST_F(OverlayDispatch, OnlyKusegKseg0AndKseg1RunNatively) {
  add(record(A, 32), ran0);
  struct {
    uint32_t pc;
    int native;
  } cases[] = {{A, 1}, {A & 0x1FFFFFFFu, 0}, {0xA00A0000u, 0}, {0xC00A0000u, 0}, {0xE00A0000u, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pc);
    // The counters accumulate over the loop, so each case is judged by its difference.
    const OverlayLoaderCounters before = counters();
    EXPECT_EQ(dispatch(c.pc), c.native);
    const OverlayLoaderCounters after = counters();
    EXPECT_EQ(after.disp_native - before.disp_native, (uint64_t)c.native);
    EXPECT_EQ(after.disp_interp - before.disp_interp, (uint64_t)!c.native);
  }
  EXPECT_EQ(g_ran[0], 1);
  // The candidate is kseg0's: the other segments' dispatches of its entry
  // count as aliases answered by the interpreter.
  EXPECT_EQ(counters().segment_alias_interp, 4u);
}

// Three steps share one candidate: a miss is cached, a store to B leaves it in force, and a store
// to A's page ends it. The candidate is made valid in between, so the answer alone tells whether
// the cache or the validation replied.
TEST_F(OverlayDispatch, AMissSurvivesAnUnwatchedStoreButNotAWatchedOne) {
  OverlayFunctionRecord r = record(A, 32);
  r.crc ^= 1;  // stale from the start
  const int c = add(r, ran0);
  EXPECT_EQ(state_of(c), OVERLAY_STALE);
  EXPECT_EQ(dispatch(A), 0);  // the miss is cached
  // The candidate would now validate (its CRC made right, its pages hashed
  // again at the next look), but the cached miss answers first.
  r.crc ^= 1;
  // Edits the registered candidate in place, because a guest store or a second registration would
  // disturb the cached miss under test.
  const_cast<OverlayCandidate*>(overlay_loader_candidate(c))->crc = r.crc;
  overlay_loader_resync_validation_after_restore();
  const uint64_t rehashes = counters().rehashes;
  psx_write_word(B, 7);  // an unwatched page
  EXPECT_EQ(dispatch(A), 0);
  EXPECT_EQ(counters().rehashes, rehashes) << "answered by the miss cache";
  psx_write_word(A + 28, 0);  // a watched page (the same value again)
  EXPECT_EQ(dispatch(A), 1);
  EXPECT_EQ(g_ran[0], 1);
}

// The store at 0x80005000 is nowhere near the candidate's page, so what ends the miss here is the
// kernel page turning dirty, not a write to watched code.
TEST_F(OverlayDispatch, ADirtyingStoreInTheKernelAreaEndsCachedMisses) {
  OverlayFunctionRecord r = record(A, 32);
  r.crc ^= 1;
  const int c = add(r, ran0);
  EXPECT_EQ(dispatch(A), 0);
  // r.crc still holds the flipped value, so flipping the same bit again gives the right CRC.
  const_cast<OverlayCandidate*>(overlay_loader_candidate(c))->crc = r.crc ^ 1;
  overlay_loader_resync_validation_after_restore();
  psx_write_word(0x80005000u, 1);  // marks a clean kernel page dirty: new code generation
  EXPECT_EQ(dispatch(A), 1);
}

TEST_F(OverlayDispatch, BytesWrittenBackRevalidateTheCandidate) {
  const int c = add(record(A, 32), ran0);
  EXPECT_EQ(dispatch(A), 1);
  // Changes the addend from 2 to 3, so the bytes no longer match the recorded CRC. The candidate
  // goes stale but stays registered, and writing the old word back is enough to make it valid
  // again.
  psx_write_word(A + 4, addiu(2, 2, 3));
  EXPECT_EQ(dispatch(A), 0);
  EXPECT_EQ(state_of(c), OVERLAY_STALE);
  EXPECT_EQ(counters().invalidations, 1u);
  EXPECT_EQ(counters().valid_count, 0);
  psx_write_word(A + 4, addiu(2, 2, 2));
  EXPECT_EQ(dispatch(A), 1);
  EXPECT_EQ(state_of(c), OVERLAY_VALID);
  EXPECT_EQ(counters().revalidations, 1u);
  EXPECT_EQ(counters().valid_count, 1);
  // Two runs: the first dispatch and the one after the word was restored. The dispatch between
  // them was refused.
  EXPECT_EQ(g_ran[0], 2);
  // Unchanged bytes are known by their page generations, without a CRC.
  const OverlayLoaderCounters before = counters();
  EXPECT_EQ(dispatch(A), 1);
  EXPECT_EQ(counters().rehashes, before.rehashes);
  EXPECT_EQ(counters().gen_fastpath, before.gen_fastpath + 1);
}

TEST_F(OverlayDispatch, TheGccTierRunsFirstAndTccAfterAGccMiss) {
  // tcc registered first: the chain still tries gcc first.
  add(record(A, 32), ran1, OVERLAY_TIER_TCC);
  const int gcc = add(record(A, 32), ran0, OVERLAY_TIER_GCC);
  EXPECT_EQ(dispatch(A), 1);
  EXPECT_EQ(g_ran[0], 1);
  EXPECT_EQ(g_ran[1], 0);
  // Spoils only the gcc candidate's CRC; the tcc one covers the same bytes and still matches, so
  // it answers next.
  const_cast<OverlayCandidate*>(overlay_loader_candidate(gcc))->crc ^= 1;
  // Without this the unchanged page generations would vouch for the gcc candidate and its altered
  // CRC would not be compared.
  overlay_loader_resync_validation_after_restore();
  EXPECT_EQ(dispatch(A), 1);
  EXPECT_EQ(g_ran[0], 1);
  EXPECT_EQ(g_ran[1], 1);
}

void stores_into_itself(CPUState* cpu) {
  g_ran[2]++;
  cpu->write_word(A + 8, addu(3, 2, 2));  // the same word: still a store into its code
  cpu->pc = cpu->gpr[31];
}

// The dispatch still answers 1, since the function had already run to its return; the store shows
// only in the candidate's state. Unlike a stale candidate, a disabled one does not come back when
// its bytes match.
TEST_F(OverlayDispatch, AStoreIntoARunningCandidateDisablesItForGood) {
  const int c = add(record(A, 32), stores_into_itself);
  EXPECT_EQ(dispatch(A), 1);
  EXPECT_EQ(state_of(c), OVERLAY_DISABLED);
  EXPECT_EQ(counters().selfmod, 1u);
  // The loader reports the write by physical address: 0x800A0008 becomes 0x000A0008. The message
  // below pairs it with the entry's kseg0 address.
  EXPECT_EQ(counters().last_write_addr, (A + 8) & 0x1FFFFFFFu);
  EXPECT_EQ(counters().last_write_size, 4u);
  EXPECT_EQ(std::string(overlay_loader_last_msg()), "blacklist self-mod entry 0x800A0000 (write 0x000A0008)");
  // Bytes unchanged, pages rehashed: it stays off.
  overlay_loader_resync_validation_after_restore();
  EXPECT_EQ(dispatch(A), 0);
  EXPECT_EQ(g_ran[2], 1);
}

TEST_F(OverlayDispatch, AnInteriorPcRunsItsCandidateFromThere) {
  add(record(A, 32), ran0);
  EXPECT_EQ(dispatch(A + 8), 1);
  EXPECT_EQ(g_pc_at_entry, A + 8);
  // A candidate whose entry is not where its ranges begin is no interior target.
  OverlayFunctionRecord r = record(B + 16, 16);
  // The range covers B to B + 32 while the entry stays at B + 16. The CRC is taken over those same
  // 32 bytes, so a wrong hash cannot be the reason for the refusal.
  r.starts[0] = B;
  r.lengths[0] = 32;
  r.crc = crc_of(B, 32);
  add(r, ran1);
  EXPECT_EQ(dispatch(B + 4), 0);
  EXPECT_EQ(g_ran[1], 0);
}

TEST_F(OverlayDispatch, ARestoreRehashesEveryCandidate) {
  const int c = add(record(A, 32), ran0);
  EXPECT_EQ(dispatch(A), 1);
  // RAM replaced wholesale (as a state load does, bypassing the stores).
  memory_get_ram_ptr()[0xA0004] ^= 0xFF;
  EXPECT_EQ(dispatch(A), 1) << "nothing told the loader yet";
  const uint64_t rehashes = counters().rehashes;
  overlay_watch_invalidate_after_ram_restore();
  EXPECT_EQ(dispatch(A), 0);
  EXPECT_EQ(counters().rehashes, rehashes + 1);
  EXPECT_EQ(state_of(c), OVERLAY_STALE);
}

// Reports a bad entry and returns without touching the PC. The owner number 7 is arbitrary and
// comes back in bad_entry_owner.
void bad_entry(CPUState* cpu) {
  g_ran[3]++;
  psx_native_bad_entry(nullptr, 7, cpu->pc);
}

// The function was entered, yet the dispatch counts as interpreted: the native count stays 0, the
// global flag is lowered again, and the PC is still the 0 that dispatch() stored.
TEST_F(OverlayDispatch, ABadEntryAnswersZeroAndLeavesNoNativeCount) {
  add(record(A, 32), bad_entry);
  EXPECT_EQ(dispatch(A), 0);
  EXPECT_EQ(g_ran[3], 1);
  const OverlayLoaderCounters c = counters();
  EXPECT_EQ(c.disp_native, 0u);
  EXPECT_EQ(c.disp_interp, 1u);
  EXPECT_EQ(c.bad_entry_count, 1u);
  EXPECT_EQ(c.bad_entry_owner, 7u);
  EXPECT_EQ(g_native_bad_entry, 0);
  EXPECT_EQ(cpu.pc, 0u) << "the PC field as it was";
}

// 65 native calls nested in each other, each its own candidate; the 64th
// stores into its own code once the 65th has returned.
constexpr int kNest = 65;
// Entries are 8 bytes apart and each record is 8 bytes long, so the candidates adjoin without
// overlapping. Level 63 is at 0x800A02F8 and level 64 at 0x800A0300.
uint32_t nest_entry(int level) { return A + 0x100 + 8u * (uint32_t)level; }
int g_level;
// Each call takes the next level and dispatches the one below it until level 64, which returns at
// once. Level 63 then stores into its own first word, when the innermost call has already ended.
// g_level is never lowered, so it finishes as the number of calls made.
void nests(CPUState* cpu) {
  const int level = g_level++;
  if (level + 1 < kNest) {
    overlay_loader_dispatch(cpu, nest_entry(level + 1));
    if (level == kNest - 2) cpu->write_word(nest_entry(level), 0);
  }
  cpu->pc = cpu->gpr[31];
}

// Candidates are registered in level order into a fresh loader, so a candidate's index equals its
// level. Only the caller that stored may be disabled; the innermost candidate must stay valid.
TEST_F(OverlayDispatch, SixtyFiveNestedCallsKeepTheOuterCallsCheck) {
  for (int i = 0; i < kNest; i++) add(record(nest_entry(i), 8), nests);
  g_level = 0;
  EXPECT_EQ(dispatch(nest_entry(0)), 1);
  EXPECT_EQ(g_level, kNest);
  EXPECT_EQ(state_of(kNest - 2), OVERLAY_DISABLED) << "the 64th call's candidate";
  EXPECT_EQ(state_of(kNest - 1), OVERLAY_VALID);
  // Starts at a value that cannot be the right answer, so the 0 must come from the loader.
  uint32_t depth = 99;
  overlay_loader_native_nesting(&depth, nullptr);
  EXPECT_EQ(depth, 0u);
}

TEST_F(OverlayDispatch, AGenerationWrapClearsTheMissCache) {
  OverlayFunctionRecord r = record(A, 32);
  r.crc ^= 1;
  const int c = add(r, ran0);
  overlay_loader_set_miss_generations(1, 1);
  EXPECT_EQ(dispatch(A), 0);  // a miss under generation 1
  const_cast<OverlayCandidate*>(overlay_loader_candidate(c))->crc = r.crc ^ 1;
  overlay_loader_resync_validation_after_restore();
  // Four billion watched stores later the generation comes round to 1:
  // the old miss must not answer.
  overlay_loader_set_miss_generations(0xFFFFFFFFu, 1);
  overlay_loader_note_code_write();
  EXPECT_EQ(dispatch(A), 1);
}

TEST_F(OverlayDispatch, AFullRangeIndexIsAnsweredByAFullScan) {
  // 128 candidates over the whole window fill the 262,144 page links.
  OverlayFunctionRecord wide{};
  // The entry is 16 bytes past the start of its range, so these candidates cannot be interior
  // targets for A + 12, although their ranges contain it. Each takes 262,144 / 128 = 2,048 links.
  wide.entry = 0x80000010u;
  wide.nranges = 1;
  wide.starts[0] = 0x80000000u;
  wide.lengths[0] = OVERLAY_WINDOW;
  for (int i = 0; i < 128; i++) overlay_loader_register_candidate(&wide, ran1, 0, OVERLAY_TIER_GCC);
  add(record(A, 32), ran0);  // its links no longer fit
  // An interior PC has to be found through the ranges, which is the lookup that the full index can
  // no longer serve for this candidate.
  EXPECT_EQ(dispatch(A + 12), 1);
  EXPECT_EQ(g_pc_at_entry, A + 12);
  EXPECT_EQ(g_ran[1], 0);
}

// Registration accepts such records; it is validation that turns them down, each time. The first
// range, for instance, ends at 0x801FFFF0 + 0x20 = 0x80200010, 16 bytes beyond 2 MiB.
TEST_F(OverlayDispatch, RangesOutsideRamNeverValidate) {
  struct {
    const char* what;
    uint32_t start, len;
  } cases[] = {
      {"past the end of RAM", 0x801FFFF0u, 0x20},
      {"length 0", A, 0},
      {"at 8 MiB", 0x80800000u, 0x20},
      {"past 8 MiB", 0x807FFFF0u, 0x20},
      {"mirror above 2 MiB", 0x802A0000u, 0x20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh loader for each case, so that last_crc and the candidate's state come from this
    // range alone.
    overlay_loader_reset();
    overlay_loader_init("", "", 0);
    OverlayFunctionRecord r{};
    r.entry = c.start + 4;
    r.nranges = 1;
    r.starts[0] = c.start;
    r.lengths[0] = c.len;
    const int k = overlay_loader_register_candidate(&r, ran0, 0, OVERLAY_TIER_GCC);
    ASSERT_GE(k, 0);
    EXPECT_EQ(state_of(k), OVERLAY_STALE);
    overlay_loader_resync_validation_after_restore();
    EXPECT_EQ(dispatch(r.entry), 0);
    EXPECT_EQ(counters().last_crc, 0u);
    EXPECT_EQ(state_of(k), OVERLAY_STALE);
  }
  EXPECT_EQ(g_ran[0], 0);
}

// Here registration itself answers -1, for no ranges, 17 ranges, physical address 0, a kseg2 entry
// or a null function. A refused record takes no index, so the count stays 0.
TEST_F(OverlayDispatch, RecordsThatCannotBeCandidatesAreRefused) {
  OverlayFunctionRecord r = record(A, 32);
  OverlayFunctionRecord none = r, many = r, zero = r, kseg2 = r;
  none.nranges = 0;
  many.nranges = 17;
  zero.entry = 0x80000000u;
  kseg2.entry = 0xC00A0000u;
  for (const OverlayFunctionRecord* bad : {&none, &many, &zero, &kseg2})
    EXPECT_EQ(overlay_loader_register_candidate(bad, ran0, 0, OVERLAY_TIER_GCC), -1);
  EXPECT_EQ(overlay_loader_register_candidate(&r, nullptr, 0, OVERLAY_TIER_GCC), -1);
  EXPECT_EQ(overlay_loader_candidate_count(), 0);
}

TEST_F(OverlayDispatch, TheNativeSwitchAndTheBlockListLeaveCodeToTheInterpreter) {
  add(record(A, 32), ran0);
  EXPECT_EQ(overlay_loader_set_native_exec(0), 0);
  EXPECT_EQ(dispatch(A), 0);
  EXPECT_EQ(counters().would_run_native, 1u);
  // Any nonzero value means on and reads back as 1.
  overlay_loader_set_native_exec(5);
  EXPECT_EQ(overlay_loader_get_native_exec(), 1);
  EXPECT_EQ(overlay_loader_native_block_add(A), 1);
  EXPECT_EQ(dispatch(A), 0);
  EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
  // An interior PC of a blocked entry is refused by the entry.
  EXPECT_EQ(dispatch(A + 4), 0);
  EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
  // Three dispatches found runnable code and were held back: one by the switch, one at the blocked
  // entry and one inside it. Only the PC that is itself on the list adds to the block hits.
  EXPECT_EQ(counters().would_run_native, 3u);
  overlay_loader_native_block_clear();
  EXPECT_EQ(overlay_loader_native_block_hits(), 0u);
  EXPECT_EQ(dispatch(A), 1);
}

TEST_F(OverlayDispatch, TheBlockListHoldsSixtyFourAddresses) {
  // Starts at 1, so address 0 is not among them. Each call returns the new length of the list.
  for (uint32_t i = 1; i <= 64; i++) ASSERT_EQ(overlay_loader_native_block_add(0x80000000u + 4 * i), (int)i);
  EXPECT_EQ(overlay_loader_native_block_add(0x80001000u), -1);
  // A known address returns the current length even when the list is full, whereas a new one gets
  // -1.
  EXPECT_EQ(overlay_loader_native_block_add(0xA0000004u), 64) << "the same physical address";
  uint32_t out[70] = {};
  // The return value is the full length, not the number copied: 64 are held, three are written,
  // and out[3] keeps its 0.
  EXPECT_EQ(overlay_loader_native_block_list(out, 3), 64);
  EXPECT_EQ(out[0], 4u);
  EXPECT_EQ(out[2], 12u);
  EXPECT_EQ(out[3], 0u);
}

// In the first string 020 is octal 16 and so repeats 0x10, and 0 is dropped, leaving 16 and 24. In
// the third, zz, 12x, -4 and a value wider than 32 bits are skipped and only 99 remains. Addresses
// are stored as physical, so both entries of the last string become 0 and are dropped.
TEST_F(OverlayDispatch, TheBlockListSwitchReadsCNotation) {
  struct {
    const char* value;
    std::vector<uint32_t> want;
    const char* msg;
  } cases[] = {
      {"0x10, 0,020 24 0x10", {0x10, 24}, "PSX_NATIVE_BLOCK seeded 2 native-block entries from '0x10, 0,020 24 0x10'"},
      {"0x800A0000", {0xA0000}, "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x800A0000'"},
      {"zz,12x, -4\t0x1FFFFFFFF,99", {99}, "PSX_NATIVE_BLOCK seeded 1 native-block entry from 'zz,12x, -4\t0x1FFFFFFFF,99'"},
      {"0x80000000,0xA0000000", {}, "PSX_NATIVE_BLOCK seeded 0 native-block entries from '0x80000000,0xA0000000'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    overlay_loader_reset();
    // The variable is read during initialisation, so it must be set before that call; it is
    // removed straight after so that later tests do not inherit it.
    setenv("PSX_NATIVE_BLOCK", c.value, 1);
    overlay_loader_init("", "", 0);
    unsetenv("PSX_NATIVE_BLOCK");
    uint32_t out[64];
    const int n = overlay_loader_native_block_list(out, 64);
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.want);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), c.msg);
  }
}

TEST_F(OverlayDispatch, NativeExecutionCanBeOffFromBoot) {
  overlay_loader_reset();
  setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
  overlay_loader_init("", "", 0);
  unsetenv("PSX_OVERLAY_NATIVE_OFF");
  EXPECT_EQ(overlay_loader_get_native_exec(), 0);
  EXPECT_EQ(std::string(overlay_loader_last_msg()), "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
}

TEST_F(OverlayDispatch, TheLoaderAnswersNothingBeforeItsInitialisation) {
  add(record(A, 32), ran0);
  overlay_loader_reset();
  // The reset discarded the first registration. This one is made before initialisation and is
  // kept: the same candidate runs once the loader has been initialised, without being added again.
  add(record(A, 32), ran0);
  EXPECT_EQ(overlay_loader_active(), 0);
  EXPECT_EQ(dispatch(A), 0);
  EXPECT_EQ(overlay_loader_call_native(&cpu, A), 0);
  EXPECT_EQ(overlay_loader_is_candidate(A & 0x1FFFFFFFu), 0);
  EXPECT_EQ(g_ran[0], 0);
  overlay_loader_init("", "", 0);
  EXPECT_EQ(overlay_loader_is_candidate(A & 0x1FFFFFFFu), 1);
  EXPECT_EQ(overlay_loader_is_candidate((A & 0x1FFFFFFFu) + 2), 0);
  EXPECT_EQ(dispatch(A), 1);
}

int g_unit_depth_seen;
void sees_unit_depth(CPUState* cpu) {
  g_unit_depth_seen = g_call_unit_depth;
  cpu->pc = cpu->gpr[31];
}

// Unlike a dispatch, this entry refuses an interior PC without counting an interpreted dispatch.
// While the native function runs the unit depth is 1, and it is back at 0 afterwards.
TEST_F(OverlayDispatch, TheFetchLoopEntryTakesOnlyCandidatePcsAndRaisesTheUnitDepth) {
  add(record(A, 32), sees_unit_depth);
  EXPECT_EQ(overlay_loader_call_native(&cpu, A + 4), 0) << "interior PCs are not the fetch loop's";
  EXPECT_EQ(counters().disp_interp, 0u);
  g_unit_depth_seen = -1;
  EXPECT_EQ(overlay_loader_call_native(&cpu, A), 1);
  EXPECT_EQ(g_unit_depth_seen, 1);
  EXPECT_EQ(g_call_unit_depth, 0);
  EXPECT_EQ(overlay_loader_call_native(&cpu, 0xA00A0000u), 0) << "no candidate of kseg1";
}

// ---- the delay-slot rule ---------------------------------------------------------------

TEST(OverlayDelaySlots, EveryExecutedSlotMustBeHashed) {
  psx_ram_reset_size_request();
  ASSERT_EQ(memory_init(nullptr), 0);
  const uint32_t base = 0xA0000u;
  const uint32_t bltzl = (20u << 26) | (1u << 21);        // a branch-likely opcode
  const uint32_t regimm2 = (1u << 26) | (2u << 16);        // REGIMM rt 2
  const uint32_t bc0f = (16u << 26) | (8u << 21);           // a coprocessor branch
  const uint32_t bltz = (1u << 26) | (3u << 21) | 2u;       // REGIMM rt 0, a branch
  struct {
    const char* what;
    std::vector<uint32_t> words;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // offsets from base
    int want;
  } cases[] = {
      {"plain code", {addiu(2, 0, 1), addu(3, 2, 2), nop, nop}, {{0, 16}}, 1},
      {"a branch with its slot", {beq(2, 3, 2), nop, nop, nop}, {{0, 16}}, 1},
      {"jr ra and its slot", {jr(31), addiu(2, 2, 1)}, {{0, 8}}, 1},
      {"REGIMM branch", {bltz, nop}, {{0, 8}}, 1},
      {"slot outside the ranges", {nop, beq(2, 3, 2)}, {{0, 8}}, 0},
      {"slot in the next range", {nop, beq(2, 3, 2), nop, nop}, {{0, 8}, {8, 8}}, 1},
      {"a branch in a slot", {beq(2, 3, 2), j(0x800A0000u), nop, nop}, {{0, 16}}, 0},
      {"branch-likely", {nop, bltzl}, {{0, 8}}, 0},
      {"REGIMM rt 2", {regimm2, nop}, {{0, 8}}, 0},
      {"coprocessor branch", {bc0f, nop}, {{0, 8}}, 0},
      {"a refused word in a slot", {beq(0, 0, 2), bltzl}, {{0, 8}}, 0},
      {"length below a word", {nop}, {{0, 2}}, 0},
      {"unaligned start", {nop, nop}, {{2, 4}}, 0},
      {"unaligned length", {nop, nop}, {{0, 6}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the words of the previous case, which may have been longer.
    std::memset(memory_get_ram_ptr() + base, 0, 64);
    uint32_t a = base;
    for (uint32_t w : c.words) {
      std::memcpy(memory_get_ram_ptr() + a, &w, 4);
      a += 4;
    }
    uint32_t starts[16], lengths[16];
    int n = 0;
    for (const auto& r : c.ranges) {
      starts[n] = 0x80000000u + base + r.first;
      lengths[n++] = r.second;
    }
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lengths, n), c.want);
  }
  // The one range filled in is well formed, so the two refusals below come from the counts 0 and
  // 17.
  uint32_t s[17] = {0x800A0000u}, l[17] = {8};
  EXPECT_EQ(ranges_delay_slots_hashed(s, l, 0), 0);
  EXPECT_EQ(ranges_delay_slots_hashed(s, l, 17), 0);
  // The range ends at 0x80200008, 8 bytes past 2 MiB.
  s[0] = 0x801FFFF8u;
  l[0] = 16;
  EXPECT_EQ(ranges_delay_slots_hashed(s, l, 1), 0) << "past the end of RAM";
}

}  // namespace
