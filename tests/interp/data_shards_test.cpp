// Data shards on guest functions of ours, run through the interpreter with
// the entry and return hooks around each call as generated code would place
// them: what a capture records, when a stored call replays, the files and
// what a damaged file must not do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_unusual.h"

namespace {

namespace fs = std::filesystem;
using namespace mips;
// Register numbers, used both as indexes into cpu.gpr and as operands when the guest code is
// assembled.
constexpr uint32_t A0 = 4, A1 = 5, A2 = 6, V0 = 2, T0 = 8, RA = 31;
constexpr uint32_t kSum = 0x80100000u;    // v0 = sum of a1 words at a0, stored at a2
constexpr uint32_t kBump = 0x80100100u;   // *a0 += 1, then v0 = *a0
constexpr uint32_t kFresh = 0x80100200u;  // *a0 = a1, then v0 = *a0
constexpr uint32_t kPeek = 0x80100300u;   // v0 = *a0 + *a1
// No code is placed here: reaching this address is what ends the dispatch loop in call().
constexpr uint32_t kRet = 0x80180000u;    // return address of every call
// Shard files name this address as 0x120000, without the segment bits.
constexpr uint32_t kData = 0x80120000u;

// Assembles four small guest functions for each test and starts with an empty shard folder and no
// shards in memory.
class DataShards : public InterpMachine {
 protected:
  fs::path dir;
  void SetUp() override {
    InterpMachine::SetUp();
    ds_reset_for_tests();
    ds_set_enabled(1);
    // Process id and test name keep tests that run at the same time out of each other's folders.
    dir = fs::path(KELVANE_TEST_HOME) / ("shards." + std::to_string(getpid()) + "." +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Shards left by an earlier run could replay where a test expects a capture, so the folder is
    // emptied before ds_init.
    fs::remove_all(dir);
    ds_init(dir.c_str(), "Game: 1/2");
    // Branch offsets count from the delay slot: the 7 leads to the sw and the -7 back to the first
    // beq. A count of 0 skips the loop and still stores 0 at a2. The loop moves a0 and a1, which a
    // replay must reproduce.
    put(kSum, {addu(V0, 0, 0), beq(A1, 0, 7), nop, lw(T0, 0, A0), addiu(A0, A0, 4), addiu(A1, A1, -1),
               addu(V0, V0, T0), beq(0, 0, -7), nop, sw(V0, 0, A2), jr(RA), nop});
    // The nop after the first lw fills the load delay slot, so T0 holds the loaded word when it is
    // incremented.
    put(kBump, {lw(T0, 0, A0), nop, addiu(T0, T0, 1), sw(T0, 0, A0), lw(V0, 0, A0), jr(RA), nop});
    put(kFresh, {sw(A1, 0, A0), lw(V0, 0, A0), jr(RA), nop});
    put(kPeek, {lw(T0, 0, A0), lw(V0, 0, A1), nop, addu(V0, V0, T0), jr(RA), nop});
  }
  void TearDown() override {
    ds_reset_for_tests();
    ds_set_enabled(0);
    fs::remove_all(dir);
    InterpMachine::TearDown();
  }
  fs::path folder() const { return dir / "Game_ 1_2" / "datashards"; }

  // One call through the hooks; 1 when it was replayed.
  int call(uint32_t fn, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
    cpu.gpr[A0] = a0, cpu.gpr[A1] = a1, cpu.gpr[A2] = a2, cpu.gpr[RA] = kRet;
    cpu.pc = fn;
    // A replay has already set registers, memory and pc, so neither the interpreter nor the return
    // hook may run after it.
    if (psx_datashard_enter(&cpu, fn)) return 1;
    // The limit of 64 dispatches turns a runaway guest function into a failed pc check instead of
    // a hang.
    for (int i = 0; i < 64 && cpu.pc != kRet; i++)
      if (!dirty_ram_dispatch(&cpu, cpu.pc, kRet)) break;
    EXPECT_EQ(cpu.pc, kRet);
    // Must come once pc is back at kRet, with the stack pointer as at entry, since this closes the
    // capture and stores it.
    psx_datashard_ret(&cpu);
    return 0;
  }
  uint64_t stat(const char* key) {
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    // Quotes and colon are part of the search, so one key is not found inside a longer one. A
    // missing key gives the largest value, which fails the comparisons with small counts.
    std::string s(buf), k = std::string("\"") + key + "\":";
    size_t at = s.find(k);
    return at == std::string::npos ? ~0ull : std::stoull(s.substr(at + k.size()));
  }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    // With the error code a missing folder gives an empty list instead of an exception. Directory
    // order is unspecified, hence the sort.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  static void spit(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  // Copies the bytes because the offset need not be aligned for a uint32_t. The caller must keep
  // at + 4 within the file.
  static uint32_t w32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  }
  void fill(uint32_t addr, uint32_t n, uint32_t first) {
    // Word i becomes first + i: fill(kData, 16, 100) writes 100 to 115.
    for (uint32_t i = 0; i < n; i++) psx_host_write_word(addr + 4 * i, first + i);
  }
};

TEST_F(DataShards, ReadWriteReadRecordsTheInputBeforeTheCallAndTheFinalOutput) {
  psx_host_write_word(kData, 41);
  ASSERT_EQ(call(kBump, kData), 0);
  EXPECT_EQ(cpu.gpr[V0], 42u);
  EXPECT_EQ(g_ds_recording, 0);
  EXPECT_EQ(g_psx_unusual & PSX_UNUSUAL_DATA_SHARDS, 0u) << "the block engine may run again";
  auto f = files();
  ASSERT_EQ(f.size(), 1u);
  std::vector<uint8_t> b = slurp(f[0]);
  ASSERT_GE(b.size(), 124u);
  EXPECT_EQ(w32(b, 0), 0x31534450u);
  EXPECT_EQ(w32(b, 4), kBump);
  ASSERT_EQ(w32(b, 16), 1u) << "one read range";
  ASSERT_EQ(w32(b, 20), 1u) << "one write range";
  ASSERT_EQ(w32(b, 24), 4u);
  ASSERT_EQ(w32(b, 28), 4u);
  // V0 is register 2 but sits in slot 1, so the table at offset 48 starts with register 1.
  EXPECT_EQ(w32(b, 48 + 4 * 1), 42u) << "v0 among the registers";
  // Ranges follow the 124-byte header, reads before writes. The read has its address at 124,
  // length at 128 and data at 132; the write has them at 136, 140 and 144. The file ends at 148.
  EXPECT_EQ(w32(b, 124), 0x120000u);
  EXPECT_EQ(w32(b, 128), 4u);
  // By the return the word in memory is already 42. The shard must keep 41, or the next call with
  // 41 would not match it.
  EXPECT_EQ(w32(b, 132), 41u) << "value before the call";
  EXPECT_EQ(w32(b, 136), 0x120000u);
  EXPECT_EQ(w32(b, 144), 42u) << "value at the return";
  ASSERT_EQ(b.size(), 124u + 8 + 4 + 8 + 4);
  char name[32];
  std::snprintf(name, sizeof name, "%08X_", kBump);
  EXPECT_EQ(f[0].filename().string().rfind(name, 0), 0u);
}

TEST_F(DataShards, BytesWrittenBeforeTheyAreReadAreNoInputs) {
  ASSERT_EQ(call(kFresh, kData, 7), 0);
  auto f = files();
  ASSERT_EQ(f.size(), 1u);
  std::vector<uint8_t> b = slurp(f[0]);
  // The call reads the word only after storing to it, so the value comes from the call itself and
  // there is nothing to compare before a replay.
  EXPECT_EQ(w32(b, 16), 0u);
  EXPECT_EQ(w32(b, 20), 1u);
  // No inputs: the same arguments replay whatever memory holds.
  psx_host_write_word(kData, 0);
  EXPECT_EQ(call(kFresh, kData, 7), 1);
  EXPECT_EQ(word_at(kData), 7u);
}

TEST_F(DataShards, AChangedInputIsCapturedAgainAndTheOlderShardStillReplays) {
  // The words 100 to 115 add up to 1720.
  fill(kData, 16, 100);
  const uint32_t out = kData + 0x1000;
  ASSERT_EQ(call(kSum, kData, 16, out), 0);
  const uint32_t sum = cpu.gpr[V0];
  const uint64_t cycles = stat("cyc_credited");

  // The same call again replays: output, registers, cycles, pc.
  psx_host_write_word(out, 0);
  // A wrong value here and the cleared output word show that the replay restores both; T0 must end
  // as 115, the last word loaded.
  cpu.gpr[T0] = 0xDEAD;
  const uint64_t t0 = psx_get_cycle_count();
  ASSERT_EQ(call(kSum, kData, 16, out), 1);
  EXPECT_EQ(cpu.pc, kRet);
  EXPECT_EQ(word_at(out), sum);
  EXPECT_EQ(cpu.gpr[V0], sum);
  EXPECT_EQ(cpu.gpr[A0], kData + 64) << "argument registers as the call left them";
  EXPECT_EQ(cpu.gpr[T0], 115u);
  EXPECT_GT(psx_get_cycle_count() - t0, 16u * 4) << "the call's guest cycles are charged";
  // The statistic must rise by exactly what the guest clock moved during the replay.
  EXPECT_EQ(stat("cyc_credited") - cycles, psx_get_cycle_count() - t0);

  // Word 2 held 102, so the sum drops from 1720 to 1618. The stored input no longer matches: the
  // call runs and is captured as a second shard under the same arguments.
  psx_host_write_word(kData + 8, 0);  // one input changed
  ASSERT_EQ(call(kSum, kData, 16, out), 0);
  EXPECT_EQ(stat("verify_fail"), 1u);
  EXPECT_EQ(stat("shards"), 2u);
  EXPECT_EQ(cpu.gpr[V0], sum - 102);

  psx_host_write_word(kData + 8, 102);
  ASSERT_EQ(call(kSum, kData, 16, out), 1) << "the first shard fits again";
  EXPECT_EQ(cpu.gpr[V0], sum);
  EXPECT_EQ(stat("replays"), 2u);
  EXPECT_EQ(files().size(), 2u);

  // The arguments are part of what selects a shard, so a count of 15 finds none although the
  // memory is unchanged.
  EXPECT_EQ(call(kSum, kData, 15, out), 0) << "other arguments are another call";
}

TEST_F(DataShards, RomReadsAreIgnoredAndDeviceReadsPoisonTheCapture) {
  psx_io_install();
  // The first operand is in the BIOS ROM, which does not change and needs no check. Only the word
  // at kData is recorded.
  ASSERT_EQ(call(kPeek, 0xBFC00000u, kData), 0);
  EXPECT_EQ(stat("captures_ok"), 1u);
  std::vector<uint8_t> b = slurp(files().at(0));
  EXPECT_EQ(w32(b, 16), 1u) << "only the RAM word is an input";
  EXPECT_EQ(w32(b, 124), 0x120000u);

  // This is the interrupt status register, whose value can change without a guest write. A stored
  // copy could not tell whether a replay is still right, so the whole capture is dropped.
  ASSERT_EQ(call(kPeek, 0x1F801070u, kData), 0);
  EXPECT_EQ(stat("captures_poisoned"), 1u);
  EXPECT_EQ(stat("poison_mmio"), 1u);
  EXPECT_EQ(files().size(), 1u) << "nothing stored";
  EXPECT_EQ(call(kPeek, 0x1F801070u, kData), 0) << "and nothing replays";
}

TEST_F(DataShards, RunsAcrossAdjacentTouchedPagesFormOneRange) {
  // The two words touch at 0x8000, so they form a single range of 8 bytes from 0x7FFC.
  ASSERT_EQ(call(kPeek, 0x80007FFCu, 0x80008000u), 0);
  std::vector<uint8_t> b = slurp(files().at(0));
  ASSERT_EQ(w32(b, 16), 1u);
  EXPECT_EQ(w32(b, 124), 0x7FFCu);
  EXPECT_EQ(w32(b, 128), 8u);
  // Pages that do not follow each other keep their runs apart.
  fs::remove(files().at(0));
  // The first word ends at 0xA000 and the second starts at 0xC000. With two ranges the address and
  // length pairs stand together ahead of the data, so the second address is at 132.
  ASSERT_EQ(call(kPeek, 0x80009FFCu, 0x8000C000u), 0);
  b = slurp(files().at(0));
  ASSERT_EQ(w32(b, 16), 2u);
  EXPECT_EQ(w32(b, 124), 0x9FFCu);
  EXPECT_EQ(w32(b, 132), 0xC000u);
}

TEST_F(DataShards, ReentryPoisonsAsStaleAndANestedCallRunsInsideTheCapture) {
  cpu.gpr[RA] = kRet;
  // No guest code runs in this test; the hooks are called by hand to drive the capture through its
  // states.
  ASSERT_EQ(psx_datashard_enter(&cpu, kSum), 0);
  EXPECT_EQ(g_ds_recording, 1);
  EXPECT_NE(g_psx_unusual & PSX_UNUSUAL_DATA_SHARDS, 0u) << "the block engine leaves blocks to the executor";
  EXPECT_EQ(psx_datashard_enter(&cpu, kPeek), 0) << "nested";
  EXPECT_EQ(stat("captures_poisoned"), 0u);
  // Entering the armed function again poisons the capture, while the nested kPeek above left it
  // intact. Recording goes on until the matching return.
  EXPECT_EQ(psx_datashard_enter(&cpu, kSum), 0) << "recursion";
  EXPECT_EQ(stat("poison_stale"), 1u);
  // Register 29 is the stack pointer. A return with it 8 lower belongs to another frame and must
  // not end the capture; with the old value restored, the same hook ends it.
  cpu.gpr[29] -= 8;
  psx_datashard_ret(&cpu);
  EXPECT_EQ(g_ds_recording, 1) << "not the armed call's return";
  cpu.gpr[29] += 8;
  psx_datashard_ret(&cpu);
  EXPECT_EQ(g_ds_recording, 0);
  EXPECT_EQ(stat("shards"), 0u);
}

TEST_F(DataShards, ShardsReloadFromTheirFilesInALaterRun) {
  fill(kData, 8, 5);
  ASSERT_EQ(call(kSum, kData, 8, kData + 0x100), 0);
  const uint32_t sum = cpu.gpr[V0];
  // Only the state in memory goes; the files stay. Capturing has to be enabled again, but the
  // folder given to ds_init in SetUp still serves.
  ds_reset_for_tests();  // a new run: nothing in memory
  ds_set_enabled(1);
  psx_host_write_word(kData + 0x100, 0);
  ASSERT_EQ(call(kSum, kData, 8, kData + 0x100), 1);
  EXPECT_EQ(word_at(kData + 0x100), sum);
  // One shard means that it was loaded from the file and that no second capture was made.
  EXPECT_EQ(stat("shards"), 1u);
}

// Damaged or foreign files are skipped whole: nothing of them reaches guest
// memory, and the call simply runs.
TEST_F(DataShards, DamagedFilesAreSkippedAndGuestMemoryStaysUntouched) {
  ASSERT_EQ(call(kFresh, kData, 0x77), 0);
  const fs::path good = files().at(0);
  const std::vector<uint8_t> b = slurp(good);
  ASSERT_EQ(b.size(), 124u + 8 + 4);
  // Returns a copy with one 32-bit field replaced and leaves the good bytes untouched for the next
  // case.
  auto with = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> d = b;
    std::memcpy(d.data() + at, &v, 4);
    return d;
  };
  // Cycles are 64 bits at offset 8, so 0x100 in the upper half at 12 means 2^40. The empty range
  // also clears the byte total and drops the four data bytes, so that its lengths still agree and
  // the emptiness alone is at fault.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"short", std::vector<uint8_t>(b.begin(), b.end() - 1)},
      {"long", [&] { auto d = b; d.push_back(0); return d; }()},
      {"magic", with(0, 0x32534450u)},
      {"key field differs from the name", with(4, kFresh + 4)},
      {"huge range count", with(20, 0x20000000u)},
      {"2^40 cycles", with(12, 0x100u)},
      {"2^64-1 cycles", [&] { auto d = with(8, ~0u); std::memcpy(d.data() + 12, "\xFF\xFF\xFF\xFF", 4); return d; }()},
      {"more ranges than bytes", with(20, 2)},
      {"write bytes beyond the capture budget", with(28, 0x400001u)},
      {"range outside RAM", with(124, 0x300000u)},
      {"range crossing into the scratchpad", with(124, 0x7FFFFEu)},
      {"lengths do not add up", with(128, 2)},
      {"empty range", [&] { auto d = with(128, 0); std::memcpy(d.data() + 28, "\0\0\0\0", 4); d.resize(d.size() - 4); return d; }()},
  };
  for (const Case& c : cases) {
    // Shards in memory are dropped for each case, so the damaged file is what the next entry has
    // to read.
    ds_reset_for_tests();
    ds_set_enabled(1);
    fs::remove(good);
    spit(good, c.bytes);
    // Differs from the 0x77 the good shard would write, so even a partial replay would show in
    // this word.
    psx_host_write_word(kData, 0x5A5A);
    cpu.gpr[A0] = kData, cpu.gpr[A1] = 0x77, cpu.gpr[RA] = kRet;
    const uint64_t t0 = psx_get_cycle_count();
    EXPECT_EQ(psx_datashard_enter(&cpu, kFresh), 0) << c.what;
    EXPECT_EQ(psx_get_cycle_count(), t0) << c.what << ": no cycles charged";
    EXPECT_EQ(word_at(kData), 0x5A5Au) << c.what;
    EXPECT_EQ(stat("shards"), 0u) << c.what;
  }
}

// A file claiming a call longer than any replay may take (2^40 cycles would
// hold the guest for hours) is refused at once, named with its field.
TEST_F(DataShards, ACycleCountBeyondOneCallsCostIsRefusedByName) {
  ASSERT_EQ(call(kFresh, kData, 0x77), 0);
  const fs::path good = files().at(0);
  std::vector<uint8_t> b = slurp(good);
  // The two halves of the 64-bit count: 0x100 shifted up by 32 bits is 2^40, which the message
  // prints as 1099511627776.
  const uint32_t lo = 0, hi = 0x100;  // 2^40
  std::memcpy(b.data() + 8, &lo, 4);
  std::memcpy(b.data() + 12, &hi, 4);
  spit(good, b);
  // The shard captured above would otherwise still be in memory and could replay without a look at
  // the changed file.
  ds_reset_for_tests();
  ds_set_enabled(1);
  cpu.gpr[A0] = kData, cpu.gpr[A1] = 0x77, cpu.gpr[RA] = kRet;
  const uint64_t t0 = psx_get_cycle_count();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(psx_datashard_enter(&cpu, kFresh), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_get_cycle_count(), t0);
  EXPECT_NE(err.find(good.filename().string()), std::string::npos) << err;
  EXPECT_NE(err.find("cycles 1099511627776"), std::string::npos) << err;
}

TEST_F(DataShards, OffByDefaultAndTheFolderNameIsSafe) {
  ds_set_enabled(0);
  // While disabled, the hook returns before it counts the entry, so the enters statistic stays 0.
  // The folder exists anyway, because ds_init in SetUp made it.
  EXPECT_EQ(psx_datashard_enter(&cpu, kSum), 0);
  EXPECT_EQ(stat("enters"), 0u);
  EXPECT_TRUE(fs::is_directory(folder()));
  // Used as it is, ".." would lead out of the shard folder's parent, so both dots become
  // underscores.
  ds_init(dir.c_str(), "..");
  EXPECT_TRUE(fs::is_directory(dir / "__" / "datashards"));
  char buf[8];
  // As with snprintf, the result is the full length and not what fitted, so a caller can see that
  // 8 bytes were too few.
  EXPECT_GT(ds_stats_json(buf, sizeof buf), 8) << "the length the whole text needs";
}

}  // namespace
