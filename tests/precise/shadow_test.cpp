// The load/store shadow: the trace and its record/replay interface, and the
// block-level and function-level lockstep of our translations against the
// interpreter, with injected faults, and their JSON reports.
#include <string>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_cycles.h"
#include "tests/precise/precise_fixture.h"

namespace {

// Gives each test sixteen known data words, with a0 on them and a1 on the output area. Tests then
// either drive the record and replay calls by hand, or run translations with the block check or
// function check switched on by a frame window. Both checks share one trace and one mode, and a
// found divergence stops the function check, so tests reset or rebuild the state between cases.
class Shadow : public PreciseMachine {
 protected:
  void SetUp() override {
    PreciseMachine::SetUp();
    // Word i is 0x1000 + 7i (0x1000, 0x1007, 0x100E and so on), so no two words are equal and a
    // load from the wrong one shows in its value.
    for (uint32_t i = 0; i < 16; ++i) psx_host_write_word(PX_DATA + 4 * i, 0x1000u + i * 7u);
    set_args();
  }
  // Kept apart from SetUp because px_sum takes a word count in a1: a test that ran it must call
  // this before px_mix, which stores through a1.
  void set_args() {
    cpu.gpr[4] = PX_DATA;
    cpu.gpr[5] = PX_OUT;
  }
  std::string func_json() {
    char buf[8192];
    ls_get_func_json(buf, sizeof buf);
    return buf;
  }
  // One translated call bracketed as the interpreter brackets it.
  void checked_call(uint32_t entry, PxFn fn) {
    // Enter and exit must name the same entry. The last argument of the exit says whether the call
    // ran; with 0 there is nothing to compare.
    ls_func_enter(entry, &cpu);
    call(fn);
    ls_func_exit(entry, &cpu, 1);
  }
};

TEST_F(Shadow, TraceHoldsExactly65536Accesses) {
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    for (int i = 0; i < LS_TRACE_MAX + extra; ++i) ls_read_hook(PX_DATA, 4, uint32_t(i));
    // exc starts at 1 so that the 0 expected below proves it was written.
    int32_t n = 0, exc = 1;
    EXPECT_EQ(ls_shadow_record_end(&n, &exc), extra ? 0 : 1);
    EXPECT_EQ(n, LS_TRACE_MAX);
    EXPECT_EQ(exc, 0);
    EXPECT_EQ(ls_trace_overflowed(), extra);
    EXPECT_EQ(ls_shadow_replay_begin(), extra ? 0 : 1) << "an overflowed trace is not replayed";
    // The pass without an extra access leaves a replay open; it is dropped here before the next
    // pass asserts that a recording can begin.
    ls_shadow_abort();
  }
}

TEST_F(Shadow, ReplayFeedsRecordedReadsAndComparesEveryAccess) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  EXPECT_EQ(ls_shadow_record_begin(), 0) << "one recording at a time";
  const uint32_t a = psx_read_word(PX_DATA);
  psx_write_word(PX_OUT, a + 1);
  psx_read_half(PX_DATA + 4);
  int32_t n = 0;
  ASSERT_EQ(ls_shadow_record_end(&n, nullptr), 1);
  ASSERT_EQ(n, 3);
  // Entries count from 0, so entry 1 is the store, of 0x1000 + 1 = 0x1001.
  EXPECT_EQ(ls_trace_entry(1)->kind, 1);
  EXPECT_EQ(ls_trace_entry(1)->value, a + 1);
  psx_host_write_word(PX_DATA, 0xDEADBEEFu);  // the replay still sees what was recorded
  // Clears what the recorded run stored, so that a store leaking out of a replay shows up in the
  // check at the end of each case.
  psx_host_write_word(PX_OUT, 0);

  struct Case {
    const char* what;
    int steps;  // how much of the recorded run the replay repeats
    // write_value 0 means the replay stores v + 1, as the recorded run did.
    uint32_t read_at, write_value;
    int ok, kind, consumed;
    // expected is what the replay did and actual what the trace holds: the last case replays a
    // store of 7 against the recorded 0x1001.
    uint32_t expected, actual;
  } cases[] = {
      {"identical", 3, PX_DATA, 0, 1, 0, 3, 0, 0},
      {"leftover entries", 2, PX_DATA, 0, 0, 0, 2, 0, 0},
      {"other read address", 1, PX_DATA + 8, 0, 0, 1, 0, PX_DATA + 8, PX_DATA},
      {"other stored value", 2, PX_DATA, 7, 0, 3, 2, 7, a + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One recording serves all the cases: each begin starts again from the first entry.
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    ls_shadow_set_pc(PX_MIX);
    const uint32_t v = psx_read_word(c.read_at);
    if (c.kind != 1) EXPECT_EQ(v, a) << "the recorded value, not RAM's";
    if (c.steps >= 2) psx_write_word(PX_OUT, c.write_value ? c.write_value : v + 1);
    if (c.steps >= 3) psx_read_half(PX_DATA + 4);
    int32_t consumed = -1, kind = -1;
    uint32_t pc = 0, addr = 0, exp = 0, act = 0;
    EXPECT_EQ(ls_shadow_replay_end(&consumed, &kind, &pc, &addr, &exp, &act), c.ok);
    EXPECT_EQ(kind, c.kind);
    if (c.kind) {
      EXPECT_EQ(pc, PX_MIX);
      EXPECT_EQ(exp, c.expected);
      EXPECT_EQ(act, c.actual);
    } else {
      // Kind 0 alone does not mean success: the leftover case meets no mismatch but consumes 2 of
      // 3 entries, and still returns 0.
      EXPECT_EQ(consumed, c.consumed);
    }
    EXPECT_EQ(word(PX_OUT), 0u) << "a replay never writes guest memory";
  }
  // Past the end of the trace: reads give 0 and the replay fails.
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  for (int i = 0; i < 4; ++i) psx_read_word(PX_DATA);
  EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Shadow, SuppressedAccessesAreNotRecorded) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  ls_suppress_begin();
  psx_read_word(PX_DATA);
  ls_suppress_end();
  ls_suppress_end();  // never below zero
  EXPECT_EQ(g_ls_suppress_record, 0);
  psx_read_word(PX_DATA);
  int32_t n = 0;
  ls_shadow_record_end(&n, nullptr);
  EXPECT_EQ(n, 1);
}

TEST_F(Shadow, FunctionCheckPassesForEachTranslation) {
  ls_func_set_window(0, 1000);
  struct Case {
    // a1 has a different meaning per function: px_mix's output pointer, or px_sum's word count,
    // where 12 stays within the 16 words set up.
    uint32_t entry;
    PxFn fn;
    uint32_t a1;
  } cases[] = {{PX_MIX, px_mix, PX_OUT}, {PX_SUM, px_sum, 12}, {PX_COUNT, px_count, 0}};
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    // Translated with the check, then the same code interpreted from the
    // same state: equal registers and equal cycles.
    cpu.gpr[4] = PX_DATA;
    cpu.gpr[5] = c.a1;
    cpu.gpr[2] = cpu.gpr[3] = 0;
    // Only the CPU state is rewound for the second run. That is enough, since px_mix loads from
    // the data area and stores to the output area, so its store does not change its own inputs.
    const CPUState before = cpu;
    const uint64_t t0 = psx_get_cycle_count();
    checked_call(c.entry, c.fn);
    const uint64_t translated = psx_get_cycle_count() - t0;
    EXPECT_EQ(ls_func_divergence_kind(), 0) << func_json();
    const CPUState after = cpu;
    cpu = before;
    const uint64_t t1 = psx_get_cycle_count();
    interpret(c.entry);
    EXPECT_EQ(psx_get_cycle_count() - t1, translated);
    // Starts at 1 because r0 is always zero on MIPS.
    for (int r = 1; r < 32; ++r) EXPECT_EQ(cpu.gpr[r], after.gpr[r]) << "r" << r;
    EXPECT_EQ(cpu.hi, after.hi);
    EXPECT_EQ(cpu.lo, after.lo);
    ++checked;
  }
  EXPECT_NE(func_json().find("\"segments_checked\":3"), std::string::npos) << func_json();
}

TEST_F(Shadow, FunctionCheckReportsTheInjectedFault) {
  struct Case {
    const char* kind;
    uint32_t entry;
    PxFn fn;
    uint32_t expected, actual;  // 0: not checked
    int reg;
  } cases[] = {
      {"write-val", PX_MIX, px_mix_wrong_store, 0x1000u + 5, 0x1000u + 6, 0},
      {"read-addr", PX_MIX, px_mix_other_read, PX_DATA + 4, PX_DATA + 8, 0},
      {"gpr", PX_MIX, px_mix_wrong_reg, 0, 0, 3},
      {"path-cap", PX_SPIN, px_spin, PX_RETURN, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each case needs fresh state because a divergence stops later checks. The framework also
    // calls SetUp before and TearDown after the whole test, so both must stand being run twice in
    // a row.
    SetUp();
    ls_func_set_window(0, 1000);
    checked_call(c.entry, c.fn);
    const std::string j = func_json();
    EXPECT_NE(j.find(std::string("\"kind\":\"") + c.kind + "\""), std::string::npos) << j;
    EXPECT_STREQ(ls_func_kind_name(ls_func_divergence_kind()), c.kind);
    char want[64];
    if (c.expected) {
      std::snprintf(want, sizeof want, "\"interp_expected\":\"0x%08X\"", c.expected);
      EXPECT_NE(j.find(want), std::string::npos) << j;
    }
    if (c.actual) {
      std::snprintf(want, sizeof want, "\"compiled_actual\":\"0x%08X\"", c.actual);
      EXPECT_NE(j.find(want), std::string::npos) << j;
    }
    std::snprintf(want, sizeof want, "\"reg\":%d", c.reg);
    EXPECT_NE(j.find(want), std::string::npos) << j;
    // A found divergence stops further checks.
    checked_call(PX_MIX, px_mix);
    // The sound call above is not counted. The comma in the pattern keeps 1 from matching 10 or
    // 12.
    EXPECT_NE(func_json().find("\"segments_checked\":1,"), std::string::npos);
    TearDown();
  }
}

TEST_F(Shadow, FunctionCheckSkipsCallsItCannotCompare) {
  ls_func_set_window(5, 10);  // frame 0 is outside
  checked_call(PX_MIX, px_mix);
  ls_func_set_window(0, 10);
  ls_func_enter(PX_MIX, &cpu);
  ls_func_exit(PX_MIX, &cpu, 0);  // the call did not run
  ls_func_enter(0x80001000u, &cpu);  // kernel area: never armed
  ls_func_exit(0x80001000u, &cpu, 1);
  const std::string j = func_json();
  EXPECT_NE(j.find("\"skipped_disabled\":1"), std::string::npos) << j;
  EXPECT_NE(j.find("\"skipped_unhandled\":1"), std::string::npos) << j;
  EXPECT_NE(j.find("\"segments_checked\":0"), std::string::npos) << j;
}

TEST_F(Shadow, BlockCheckReplaysEachBlockAtTheNextLeader) {
  ls_set_window(0, 1000);
  cpu.gpr[5] = 6;
  call(px_sum);  // leaders: entry, the loop 6 times, the return block
  EXPECT_EQ(ls_block_divergence_kind(), 0);
  // a1 still holds the word count, which px_mix would use as a store address.
  set_args();
  call(px_mix_wrong_store);
  call(px_count);  // its leader replays the faulty block
  EXPECT_STREQ(ls_block_kind_name(ls_block_divergence_kind()), "write-val");
  char buf[4096];
  ls_get_diverge_json(buf, sizeof buf);
  const std::string j = buf;
  // The report names the block that went wrong, not px_count, whose leader found it.
  EXPECT_NE(j.find("\"block\":\"0x80060200\""), std::string::npos) << j;
  // Each entry reads as direction, size in bytes, address and value. The fault is the stored
  // 0x1006, where the guest code stores 0x1005.
  EXPECT_NE(j.find("\"trace\":[\"R4:80070000=00001000\",\"W4:80070100=00001006\""), std::string::npos) << j;
}

TEST_F(Shadow, ClearingOrMovingAWindowEndsTheRecordInFlight) {
  char buf[8192];
  // Block window: every leader inside it leaves a record running for the
  // next leader; clearing (or moving) the window ends it.
  for (uint32_t lo : {0u, 2000u}) {
    SCOPED_TRACE(lo);
    // Zeroes the counts too, so that each pass can expect exactly one checked segment.
    ls_lockstep_reset();
    ls_set_window(0, 1000);
    cpu.gpr[5] = 3;
    call(px_sum);
    ls_get_diverge_json(buf, sizeof buf);
    ASSERT_NE(std::string(buf).find("\"recording\":1"), std::string::npos) << buf;
    ASSERT_EQ(g_ls_mode, 1);
    ls_set_window(lo, lo);
    EXPECT_EQ(g_ls_mode, 0) << "accesses go on being recorded";
    EXPECT_EQ(ls_trace_length(), 0);
    ls_get_diverge_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"recording\":0"), std::string::npos) << buf;
    // The function check then compares calls instead of skipping them.
    ls_func_set_window(0, 1000);
    set_args();
    checked_call(PX_MIX, px_mix);
    const std::string j = func_json();
    EXPECT_NE(j.find("\"segments_checked\":1,"), std::string::npos) << j;
    // A block record still in flight would make the function check skip the call and count a
    // conflict here.
    EXPECT_NE(j.find("\"skipped_conflict\":0,"), std::string::npos) << j;
    ls_func_set_window(0, 0);
  }
  // Function window: a call armed (and recording) when the window goes
  // away is dropped; its exit compares nothing and the mode is off.
  ls_lockstep_reset();
  ls_func_set_window(0, 1000);
  set_args();
  ls_func_enter(PX_MIX, &cpu);
  // Stands in for the hook at px_mix's entry block, so the window can be taken away while that
  // block is being recorded.
  ls_at_leader(PX_MIX, &cpu);
  ASSERT_EQ(g_ls_mode, 1);
  ls_func_set_window(0, 0);
  EXPECT_EQ(g_ls_mode, 0);
  EXPECT_NE(func_json().find("\"recording\":0"), std::string::npos);
  call(px_mix);
  ls_func_exit(PX_MIX, &cpu, 1);
  const std::string j = func_json();
  EXPECT_NE(j.find("\"segments_checked\":0,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"found\":0"), std::string::npos) << j;
}

// Braces, brackets and quotes balance and the text is one object.
bool well_formed(const char* s) {
  // A buffer too small for an object may hold just the terminator.
  if (!*s) return true;
  int depth = 0;
  bool quoted = false;
  const char* p = s;
  for (; *p; ++p) {
    if (quoted) {
      // Brackets inside strings are not counted. Escapes are not interpreted, so this suits only
      // reports whose strings hold no escaped quote.
      quoted = *p != '"';
      continue;
    }
    if (*p == '"') quoted = true;
    else if (*p == '{' || *p == '[') ++depth;
    else if (*p == '}' || *p == ']') --depth;
    // Without this, text such as }{ would end at depth 0 and pass as balanced.
    if (depth < 0) return false;
  }
  return depth == 0 && !quoted && s[0] == '{' && p[-1] == '}';
}

TEST_F(Shadow, ReportsAreWellFormedAtEveryBufferSize) {
  ls_func_set_window(0, 1000);
  // Both reports need a divergence in them to reach full length; px_count below supplies the
  // leader that replays the second faulty block.
  checked_call(PX_MIX, px_mix_wrong_store);
  ls_set_window(0, 1000);
  call(px_mix_other_read);
  call(px_count);
  for (auto writer : {ls_get_func_json, ls_get_diverge_json}) {
    char full[8192];
    const int n = writer(full, sizeof full);
    ASSERT_GT(n, 100);
    ASSERT_TRUE(well_formed(full)) << full;
    // Goes past n + 1, the first size that holds the whole text and its terminator.
    for (int size = 0; size <= n + 2; ++size) {
      // One byte more than the writer is told of, as a guard that must keep its 0x7F.
      std::vector<char> buf(size_t(size) + 1, '\x7f');
      const int w = writer(buf.data(), size);
      ASSERT_LT(w, size > 0 ? size : 1) << size;
      EXPECT_EQ(buf[size], '\x7f') << "wrote past the buffer at size " << size;
      // At size 0 not even a terminator may be written, so there is no string to examine.
      if (size > 0) EXPECT_TRUE(well_formed(buf.data())) << size << ": " << buf.data();
    }
  }
}

}  // namespace
