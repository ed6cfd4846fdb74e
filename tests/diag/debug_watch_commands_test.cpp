// The watching families: write-range table, write rings and watchpoints,
// MMIO read and write rings, PC probes and the cycle watch, the thread and
// restore traces, the saved-register and probe traces, profiles and
// lockstep; and the recorders that fill the rings while the server runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug_server/debug_rings.h"
#include "diag/fntrace.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/profilers.h"
#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "tests/diag/command_machine.h"

// The lockstep neighbour as the commands see it: what was set, and a report.
struct LockstepSeen {
  // windows counts the calls, and record_only starts at -1, so a test can tell "never called" from
  // an explicit 0 or 1.
  int windows = 0, record_only = -1;
  uint32_t lo = 0, hi = 0;
} g_ls;
void ls_set_window(uint32_t lo, uint32_t hi) {
  ++g_ls.windows;
  g_ls.lo = lo;
  g_ls.hi = hi;
}
void ls_set_record_only(int on) { g_ls.record_only = on; }
// The last window set is echoed in the report, so a reply that carries it shows that the command
// passed its values on before it asked for the report.
int ls_get_diverge_json(char* buf, int size) {
  return std::snprintf(buf, size_t(size), "{\"found\":false,\"kind\":\"none\",\"window\":[%u,%u]}", g_ls.lo, g_ls.hi);
}

namespace {

// Builds the spelling the replies use, "0x" and eight upper-case digits, so 0x100 becomes
// "0x00000100". That is ten characters and the terminator, which fit in the 16 bytes.
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Shared ground for the tests: a reset machine, a zeroed CPU and the one set of global rings.
// Watchpoints, probes, the live flag and the environment variable are process-wide, so whatever a
// test leaves set has to be undone in TearDown or the next test starts with it.
class WatchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    std::memset(&cpu, 0, sizeof cpu);
    // The recorders take ra, s0 and the CPU's own pc from the registers, so a test that sets
    // fields of this cpu finds them again in the recorded entries.
    debug_cpu_ptr = &cpu;
  }
  void TearDown() override {
    // Recording stops before the CPU pointer is dropped, so no hook runs live without a CPU behind
    // it.
    debug_trace_set_live(0);
    debug_cpu_ptr = nullptr;
    std::memset(s_watchpoints, 0, sizeof s_watchpoints);
    pc_probe_clear();
    debug_pc_probe_refresh();
    // machine_reset reads this variable, so one left set would give the next test's SetUp extra
    // boot ranges.
    unsetenv("PSX_WTRACE_BOOT_RANGES");
  }
  CPUState cpu;
  // A reference to the global rings, not a copy: counters read through g after a command or a hook
  // show the current state.
  DebugRings& g = debug_rings();
};

// ---- ranges -----------------------------------------------------------------------------

TEST_F(WatchCommands, TheRangeTableStartsWithTheDefaultsAndHoldsSixtyFour) {
  JVal v = run_json(R"({"cmd":"wtrace_ranges","id":1})");
  ASSERT_EQ(v["count"].num, 22);
  // Compares the reply with the table in the code. This catches a wrong listing but not an edited
  // table, which is why one address is also spelled out below.
  for (int i = 0; i < 22; ++i) {
    EXPECT_EQ(v["ranges"].arr[i]["lo"].str, hex(kWtraceDefaultRanges[i].lo)) << i;
    EXPECT_EQ(v["ranges"].arr[i]["hi"].str, hex(kWtraceDefaultRanges[i].hi)) << i;
  }
  EXPECT_EQ(v["ranges"].arr[1]["lo"].str, "0x00079DF0");

  // Deleting slot 0 moves the rest down; the old last slot is gone.
  EXPECT_TRUE(run_json(R"({"cmd":"wtrace_del","id":2,"slot":0})")["ok"].b);
  v = run_json(R"({"cmd":"wtrace_ranges","id":3})");
  EXPECT_EQ(v["count"].num, 21);
  EXPECT_EQ(v["ranges"].arr[0]["lo"].str, "0x00079DF0");
  EXPECT_EQ(v["ranges"].arr[0]["hi"].str, "0x00079E04");
  // 21 ranges remain, so slots 0 to 20 are valid and 21 is the first one past the end.
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_disarm","id":4,"slot":21})")["error"].str, "invalid slot");
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_del","id":4,"slot":-1})")["error"].str, "invalid slot");

  // Up to 64; the refusal keeps the text clients match on.
  for (int i = s_wtrace_range_count; i < 64; ++i)
    ASSERT_TRUE(run_json(R"({"cmd":"wtrace_add","id":5,"lo":"100","hi":"200"})")["ok"].b) << i;
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_add","id":6,"lo":"100","hi":"200"})")["error"].str, "max ranges reached (8)");
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_ranges","id":7})")["ranges"].arr.size(), 64u);

  // Disarm-all keeps the slots' values but the count restarts: the next arm is slot 0.
  run_json(R"({"cmd":"wtrace_disarm_all","id":8})");
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_ranges","id":9})")["count"].num, 0);
  v = run_json(R"({"cmd":"wtrace_arm","id":10,"lo":"0x100","hi":"0x200"})");
  EXPECT_EQ(v["slot"].num, 0);
  EXPECT_EQ(s_wtrace_ranges[0].lo, 0x100u);
  // Slot 1 holds what was default range 2 before the deletion of slot 0 moved it down. Had
  // disarm-all wiped the table, this would read 0.
  EXPECT_EQ(s_wtrace_ranges[1].lo, 0x0000E044u) << "the other slots keep their values";
}

TEST_F(WatchCommands, RangeKeysAreMaskedToPhysicalAddresses) {
  // Addresses may come with or without "0x" and through any of the mirrored segments. Keeping the
  // low 29 bits gives the physical address: 0x80010000 and 0xA0010000 both become 0x00010000, and
  // 0xBF801100 becomes 0x1F801100. wtrace_range replaces the whole table with one range, or with
  // none when lo equals hi, hence counts of 1 and 0. A count of -1 means the case does not check
  // it.
  struct Case {
    const char* request;
    const char *lo, *hi;
    int count;
  } cases[] = {
      {R"({"cmd":"wtrace_arm","id":1,"lo":"0x80010000","hi":"0x80010010"})", "0x00010000", "0x00010010", -1},
      {R"({"cmd":"wtrace_arm","id":1,"lo":"A0010000","hi":"A0010010"})", "0x00010000", "0x00010010", -1},
      {R"({"cmd":"wtrace_range","id":1,"lo":"80010000","hi":"80010000"})", "0x00010000", "0x00010000", 0},
      {R"({"cmd":"wtrace_range","id":1,"lo":"80010000","hi":"80010100"})", "0x00010000", "0x00010100", 1},
      {R"({"cmd":"rtrace_arm","id":1,"lo":"0xBF801100","hi":"0xBF801110"})", "0x1F801100", "0x1F801110", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    JVal v = run_json(c.request);
    EXPECT_EQ(v["lo"].str, c.lo);
    EXPECT_EQ(v["hi"].str, c.hi);
    if (c.count >= 0) EXPECT_EQ(s_wtrace_range_count, c.count);
  }
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_range","id":1,"lo":"1"})")["error"].str, "missing hi");
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_arm","id":1,"hi":"1"})")["error"].str, "missing lo");
}

TEST_F(WatchCommands, BootRangesFromTheEnvironment) {
  // One bad range refuses the whole list: "1000-2000,zz" ends with no ranges, not with the first
  // one. The error counts ranges from 1. Spaces may surround a bound but do not separate ranges; a
  // comma must. The bounds are compared after masking, so 80001000-00001000 is 1000-1000 and is
  // refused.
  struct Case {
    const char* text;
    int accepted;  // -1: refused
    const char* error;
  } cases[] = {
      {"1000-2000, 3000-4000", 2, ""},
      {" 0x1000 - 0x2000 ", 1, ""},
      {"1000-0800", -1, "range 1: hi must exceed lo (physical)"},
      {"1000-2000 3000-4000", -1, "range 2: expected hex lo-hi"},
      {"1000-2000,zz", -1, "range 2: expected hex lo-hi"},
      {"80001000-00001000", -1, "range 1: hi must exceed lo (physical)"},
      {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", -1, "more than 8 ranges"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The last argument overwrites the previous case's text. The reset has to follow, since that
    // is when the variable is read.
    setenv("PSX_WTRACE_BOOT_RANGES", c.text, 1);
    machine_reset();
    JVal v = run_json(R"({"cmd":"wtrace_boot_stats","id":1})");
    EXPECT_EQ(v["env_error"].str, c.error);
    EXPECT_EQ(v["env_ranges"].num, c.accepted < 0 ? 0 : c.accepted);
    // The rings' built-in range is always counted, so two accepted ranges give 3 and a refused
    // list still gives 1.
    EXPECT_EQ(v["ranges"].num, 1 + (c.accepted < 0 ? 0 : c.accepted));
    // The transition ring works from the same ranges as the boot ring, so both must report one
    // count.
    EXPECT_EQ(run_json(R"({"cmd":"wtrace_trans_stats","id":2})")["ranges"].num, v["ranges"].num);
  }
}

TEST_F(WatchCommands, WatchpointSlots) {
  JVal v = run_json(R"({"cmd":"watch","id":1,"addr":"80010000"})");
  EXPECT_EQ(v["slot"].num, 0);
  EXPECT_EQ(run_json(R"({"cmd":"watch","id":2,"addr":"80010000"})")["slot"].num, 1) << "the same address twice";
  EXPECT_TRUE(run_json(R"({"cmd":"unwatch","id":3,"addr":"80010000"})")["ok"].b);
  EXPECT_FALSE(s_watchpoints[0].active);
  EXPECT_TRUE(s_watchpoints[1].active) << "one unwatch frees the first slot only";
  // Slot 1 is still taken, so seven more watches fill slot 0 and slots 2 to 7. All eight are then
  // in use and the next watch is refused.
  for (int i = 0; i < 7; ++i) run_json(R"({"cmd":"watch","id":4,"addr":"80010004"})");
  EXPECT_EQ(run_json(R"({"cmd":"watch","id":5,"addr":"80010008"})")["error"].str, "all watchpoint slots full (max 8)");
  EXPECT_EQ(run_json(R"({"cmd":"unwatch","id":6,"addr":"80010008"})")["error"].str, "watchpoint not found");
  // A device register is not read unless asked for: its read has effects.
  std::memset(s_watchpoints, 0, sizeof s_watchpoints);
  EXPECT_FALSE(run_json(R"({"cmd":"watch","id":7,"addr":"1F801100"})")["ok"].b);
  // The refusal must come before the bus is touched. Arming reads the current byte as the value to
  // compare with, and for a device register that read alone could change its state.
  EXPECT_EQ(g_machine.device_reads, 0);
  EXPECT_TRUE(run_json(R"({"cmd":"watch","id":8,"addr":"1F801100","device_reads":1})")["ok"].b);
  EXPECT_EQ(g_machine.device_reads, 1);
}

TEST_F(WatchCommands, TheNextReplyCarriesAChangedWatchedByte) {
  machine_ram_write32(0x10000, 0x11);
  run_json(R"({"cmd":"watch","id":1,"addr":"80010000"})");
  // The RAM is changed behind the debugger's back, with no store hook called. The change is found
  // by comparing the byte when the next command is served.
  machine_ram_write32(0x10000, 0x22);
  // The raw text is needed here: the event is a line of its own ahead of the command's reply, so
  // the text up to the first newline is the event.
  const std::string reply = run(R"({"cmd":"wtrace_stats","id":2})");
  EXPECT_EQ(reply.substr(0, reply.find('\n')),
            R"({"event":"watchpoint","addr":"0x80010000","old":"0x11","new":"0x22","frame":0})");
  // Reporting also takes the new value as the one to compare with. Otherwise every later reply
  // would repeat the event.
  EXPECT_EQ(run(R"({"cmd":"wtrace_stats","id":3})").find("watchpoint"), std::string::npos) << "reported once";
}

// ---- the store recorder ---------------------------------------------------------------------

TEST_F(WatchCommands, TheStoreWatchBitIsRaisedOnlyWhileTheServerRuns) {
  EXPECT_EQ(g_diag_store_watch & DIAG_STORE_WATCH_DEBUG, 0) << "not running: stores are not even checked";
  debug_trace_set_live(1);
  EXPECT_NE(g_diag_store_watch & DIAG_STORE_WATCH_DEBUG, 0);
  run_json(R"({"cmd":"wtrace_disarm_all","id":1})");
  EXPECT_NE(g_diag_store_watch & DIAG_STORE_WATCH_DEBUG, 0) << "the boot and transition rings keep their range";
  // Only the pages of the ranges in force leave the plain store path.
  run_json(R"({"cmd":"wtrace_range","id":2,"lo":"80120000","hi":"80121001"})");
  // The page map holds one bit for each 4 KiB page, 32 pages to a word: bits 17 and up choose the
  // word, bits 12 to 16 the bit. Offset 0x120000 is page 288, which is word 9, bit 0.
  auto marked = [](uint32_t off) { return (g_diag_store_pages[off >> 17] >> ((off >> 12) & 31u)) & 1u; };
  // The range ends at 0x121001, one byte into its second page, so that page must be marked too. A
  // map built from the first page alone would lose stores to 0x121000.
  EXPECT_TRUE(marked(0x120000) && marked(0x121000));
  // The neighbours on both sides stay clear. 0x11F000 is the last bit of the word before, so a
  // slip in the word index would show here.
  EXPECT_FALSE(marked(0x11F000) || marked(0x122000));
  EXPECT_TRUE(marked(0x79000)) << "the boot and transition rings' own range";
  debug_trace_set_live(0);
  EXPECT_EQ(g_diag_store_watch & DIAG_STORE_WATCH_DEBUG, 0);
  EXPECT_FALSE(marked(0x120000));
  // A store offered while the server is off is not recorded.
  debug_server_trace_write_check(0x79EB0, 0, 1, 4, 0x80010000, -1);
  // The counters are unsigned, so one check that the sum is 0 covers all three rings.
  EXPECT_EQ(g.wtrace_seq + g.wtrace_boot_total + g.wtrace_all_seq, 0u);
}

TEST_F(WatchCommands, StoresInRangeAreRecordedWithTheirRegistersAndListed) {
  debug_trace_set_live(1);
  run_json(R"({"cmd":"wtrace_range","id":1,"lo":"80020000","hi":"80020010"})");
  // Each value is distinct, so an entry that took a field from the wrong register would show. The
  // entry's pc comes from the hook's argument, while cpu_pc comes from cpu.pc; the two differ here
  // on purpose.
  cpu.gpr[31] = 0x80011111;
  cpu.gpr[29] = 0x801FFF00;
  cpu.gpr[16] = 0x50;
  cpu.pc = 0x80012000;
  g_debug_current_func_addr = 0x80011000;
  s_frame_count = 7;
  // The arguments are the physical address, the old value, the new value, the width in bytes, the
  // pc of the store and the DMA channel, with -1 for a store by the CPU.
  debug_server_trace_write_check(0x20000, 0, 0xAABBCCDD, 4, 0x80011040, -1);
  debug_server_trace_write_check(0x20004, 0x12, 0x34, 1, 0x80011044, 2);  // by DMA channel 2
  debug_server_trace_write_check(0x20010, 0, 5, 4, 0x80011048, -1);      // outside: not taken
  // The frame is stamped when a store is recorded, not when it is listed, so putting the counter
  // back before the dump still lists frame 7.
  s_frame_count = 0;
  // The third store went to 0x20010, the range's hi, and was not taken: hi is exclusive.
  EXPECT_EQ(g.wtrace_seq, 2u);
  EXPECT_EQ(g.wtrace_all_seq, 2u) << "every store a ring took";
  JVal v = run_json(R"({"cmd":"wtrace_dump","id":2})");
  ASSERT_EQ(v["emitted"].num, 2);
  const JVal& e = v["entries"].arr[0];
  EXPECT_EQ(e["addr"].str, "0x00020000");
  EXPECT_EQ(e["new"].str, "0xAABBCCDD");
  EXPECT_EQ(e["pc"].str, "0x80011040");
  EXPECT_EQ(e["func"].str, "0x80011000");
  EXPECT_EQ(e["ra"].str, "0x80011111");
  EXPECT_EQ(e["cpu_pc"].str, "0x80012000");
  EXPECT_EQ(e["s0"].str, "0x00000050");
  EXPECT_EQ(e["frame"].num, 7);
  EXPECT_EQ(e["w"].num, 4);
  EXPECT_EQ(e["dma_ch"].num, -1);
  EXPECT_EQ(v["entries"].arr[1]["old"].str, "0x00000012");
  EXPECT_EQ(v["entries"].arr[1]["dma_ch"].num, 2);
  // Filters: pc, address, newest first, count.
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_dump","id":3,"pc_lo":"80011044"})")["emitted"].num, 1);
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_dump","id":3,"addr_lo":"80020004","addr_hi":"80020008"})")["emitted"].num, 1);
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_dump","id":3,"frame_lo":8})")["emitted"].num, 0);
  // With newest set the walk starts from the last entry, so a count of 1 gives seq 1, not seq 0.
  v = run_json(R"({"cmd":"wtrace_dump","id":4,"newest":1,"count":1})");
  ASSERT_EQ(v["emitted"].num, 1);
  EXPECT_EQ(v["entries"].arr[0]["seq"].num, 1);
  v = run_json(R"({"cmd":"wtrace_all_dump","id":5})");
  EXPECT_EQ(v["entries"].arr[1]["new"].str, "0x00000034");
  // A clear empties the ring (its pages handed back) and leaves the ranges.
  run_json(R"({"cmd":"wtrace_clear","id":6})");
  v = run_json(R"({"cmd":"wtrace_stats","id":7})");
  EXPECT_EQ(v["total"].num, 0);
  EXPECT_EQ(v["ranges"].num, 1);
  // Entry 0 had seq 0 from the start, so it is new_value, 0xAABBCCDD before the clear, that shows
  // the ring's memory was zeroed and not just its counter.
  EXPECT_EQ(g.wtrace[0].seq + g.wtrace[0].new_value, 0u);
}

TEST_F(WatchCommands, BootAndTransitionRingsKeepTheirOwnRules) {
  setenv("PSX_WTRACE_BOOT_RANGES", "30000-30010", 1);
  // SetUp's reset ran before the variable was set, so a second one is needed to take the boot
  // range in.
  machine_reset();
  debug_trace_set_live(1);
  run_json(R"({"cmd":"wtrace_disarm_all","id":1})");
  // Three stores to one word: two changes of value, one repeat; a second address.
  debug_server_trace_write_check(0x30000, 0, 0xFF, 4, 0x80010100, -1);
  // Old and new are equal here. The boot ring takes every store in its ranges, while the
  // transition ring takes a store only when the value changes: 0 to 0xFF, 0xFF to 0, and 0 to
  // 0xFFFF at the other address make 3.
  debug_server_trace_write_check(0x30000, 0xFF, 0xFF, 4, 0x80010104, -1);
  debug_server_trace_write_check(0x30000, 0xFF, 0, 4, 0x80010108, -1);
  debug_server_trace_write_check(0x30008, 0, 0xFFFF, 2, 0x8001010C, -1);
  EXPECT_EQ(g.wtrace_seq, 0u) << "no write-trace range";
  EXPECT_EQ(g.wtrace_boot_count, 4u);
  EXPECT_EQ(g.wtrace_trans_seq, 3u) << "the repeat changed nothing";
  JVal v = run_json(R"({"cmd":"wtrace_trans_dump","id":2})");
  ASSERT_EQ(v["emitted"].num, 3);
  EXPECT_EQ(v["entries"].arr[1]["old"].str, "0x000000FF");
  EXPECT_EQ(v["entries"].arr[1]["new"].str, "0x00000000");
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_trans_dump","id":3,"seq_lo":9})")["emitted"].num, 0);
  // seq_lo 9 lies past the last entry and gives nothing, yet with newest set all three come back:
  // newest picks from the end and does not apply seq_lo.
  EXPECT_EQ(run_json(R"({"cmd":"wtrace_trans_dump","id":3,"seq_lo":9,"newest":1})")["emitted"].num, 3);

  v = run_json(R"({"cmd":"wtrace_boot_summary","id":4})");
  // The summary folds the four boot records into one entry per address, three stores to 0x30000
  // and one to 0x30008.
  EXPECT_EQ(v["distinct"].num, 2);
  const JVal& s = v["entries"].arr[0];
  EXPECT_EQ(s["addr"].str, "0x00030000");
  EXPECT_EQ(s["writes"].num, 3);
  // The stores of 0xFF, 0xFF and 0 give two non-zero writes, and the value changed twice, at the
  // first store and at the third.
  EXPECT_EQ(s["nonzero_writes"].num, 2);
  EXPECT_EQ(s["first_pc"].str, "0x80010100");
  EXPECT_EQ(s["last_pc"].str, "0x80010108");
  EXPECT_TRUE(s["has_ff"].b);
  EXPECT_EQ(s["transition_count"].num, 2);
  EXPECT_EQ(s["transitions"].arr.size(), 2u);
  EXPECT_TRUE(v["entries"].arr[1]["has_ffff"].b);
  // Two addresses do not fit in a table of one. The summary still answers, and overflow tells the
  // client that it is incomplete.
  EXPECT_TRUE(run_json(R"({"cmd":"wtrace_boot_summary","id":5,"max_addrs":1})")["overflow"].b);

  // The boot ring takes stores only until the game-started marker.
  fntrace_restore_game_started(1);
  debug_server_trace_write_check(0x30000, 0, 1, 4, 0x80010110, -1);
  fntrace_restore_game_started(0);
  // The marker was up during the last store, so the boot ring stays at 4. The store changed 0 to
  // 1, so the transition ring counts it.
  EXPECT_EQ(g.wtrace_boot_count, 4u);
  EXPECT_EQ(g.wtrace_trans_seq, 4u) << "the transition ring goes on";
}

// ---- MMIO -----------------------------------------------------------------------------------

TEST_F(WatchCommands, MmioReadRangesAndWrites) {
  JVal v = run_json(R"({"cmd":"rtrace_ranges","id":1})");
  EXPECT_EQ(v["count"].num, 2);
  EXPECT_EQ(v["ranges"].arr[0]["lo"].str, "0x1F801800");
  EXPECT_EQ(v["ranges"].arr[1]["hi"].str, "0x1F801078");
  const std::string lines = run(R"({"cmd":"rtrace_ranges","id":1})");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5) << "head, two ranges, a comma, the close";
  EXPECT_EQ(run_json(R"({"cmd":"rtrace_arm","id":2,"lo":"1F801110","hi":"1F801120"})")["slot"].num, 2);
  // With the two defaults and slot 2 taken, five more fill slots 3 to 7, and the ninth range is
  // refused.
  for (int i = 3; i < 8; ++i) run_json(R"({"cmd":"rtrace_arm","id":3,"lo":"1","hi":"2"})");
  EXPECT_EQ(run_json(R"({"cmd":"rtrace_arm","id":4,"lo":"1","hi":"2"})")["error"].str, "max ranges reached");

  // Going live is not enough for the device-register rings; they also wait for one of their own
  // commands. The rtrace commands above have already woken both the read and the write ring.
  debug_trace_set_live(1);
  s_frame_count = 5;
  debug_server_trace_mmio_read(0x1F801110, 0x1234, 2);  // timer 1's counter: in range
  debug_server_trace_mmio_read(0x1F801814, 7, 4);       // outside every range
  // The read ranges do not apply to writes: a read of this address was just passed over, but both
  // writes to it are kept.
  debug_server_trace_mmio_write(0x1F801814, 0x03000000, 4);
  debug_server_trace_mmio_write(0x1F801814, 0x08000000, 4);
  s_frame_count = 0;
  v = run_json(R"({"cmd":"rtrace_dump","id":5})");
  ASSERT_EQ(v["emitted"].num, 1);
  EXPECT_EQ(v["entries"].arr[0]["val"].str, "0x00001234");
  EXPECT_EQ(v["entries"].arr[0]["w"].num, 2);
  // Unlike the bounds given to rtrace_arm, this filter is not masked to a physical address.
  // BF801110 is compared as it stands and does not match the recorded 1F801110.
  EXPECT_EQ(run_json(R"({"cmd":"rtrace_dump","id":6,"addr":"BF801110"})")["emitted"].num, 0) << "exact address";
  v = run_json(R"({"cmd":"mmio_dump","id":7,"addr":"1F801814"})");
  ASSERT_EQ(v["emitted"].num, 2);
  EXPECT_EQ(v["entries"].arr[1]["val"].str, "0x08000000");
  // Both frame bounds are inclusive, so 5 to 5 selects the two writes of frame 5.
  EXPECT_EQ(run_json(R"({"cmd":"mmio_dump","id":8,"frame_lo":5,"frame_hi":5})")["emitted"].num, 2);
  EXPECT_EQ(run_json(R"({"cmd":"mmio_dump","id":8,"frame_lo":6})")["emitted"].num, 0);
  // A count of 0 is raised to 1 here. thread_trace differs: there 0 lists nothing.
  EXPECT_EQ(run_json(R"({"cmd":"mmio_dump","id":9,"count":0})")["emitted"].num, 1);
  v = run_json(R"({"cmd":"rtrace_stats","id":10})");
  EXPECT_EQ(v["total"].num, 1);
  EXPECT_EQ(v["ranges"].num, 8);
  run_json(R"({"cmd":"mmio_clear","id":11})");
  EXPECT_EQ(run_json(R"({"cmd":"mmio_dump","id":12})")["total"].num, 0);
}

// ---- PC probes and the cycle watch ---------------------------------------------------------

TEST_F(WatchCommands, ProbeTablesFromPresetsAndLists) {
  // Lists may be split by commas or spaces, and a repeated PC takes one slot, so three entries
  // give two. The table holds 16, so a list of 20 is cut short. The sample limit defaults to 32
  // and is held between 1 and 64: n 0 becomes 1 and n 100 becomes 64.
  struct Case {
    const char* request;
    int n_pcs, sample_max;
  } cases[] = {
      {R"({"cmd":"pc_probe_arm","id":1,"pcs":"0x80010000, 0x80010000 0x80010010"})", 2, 32},
      {R"({"cmd":"pc_probe_arm","id":1,"nd_intro":4,"pcs":"0x800440A0"})", 9, 32},
      {R"({"cmd":"pc_probe_arm","id":1,"nd_intro":7})", 9, 32},
      {R"({"cmd":"pc_probe_arm","id":1,"nd_intro":2,"n":0})", 8, 1},
      {R"({"cmd":"pc_probe_arm","id":1,"n":100,"pcs":"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20"})", 16, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    JVal v = run_json(c.request);
    EXPECT_EQ(v["n_pcs"].num, c.n_pcs);
    EXPECT_EQ(v["sample_max"].num, c.sample_max);
  }
  // Each arm replaces the table instead of adding to it, and an overlong list keeps its first
  // entries, so slot 0 is the list's first PC.
  EXPECT_EQ(s_pc_probe[0].pc, 1u);
  run_json(R"({"cmd":"pc_probe_arm","id":2,"pcs":"0x80010000"})");
  EXPECT_EQ(s_pc_probe[0].pc, 0x00010000u) << "physical";
  EXPECT_EQ(run_json(R"({"cmd":"pc_probe_arm","id":3})")["error"].str,
            "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
  // The refused arm also dropped the probe armed just before it. A client that sends a faulty arm
  // is left with no probes, not with its old ones.
  EXPECT_EQ(s_pc_probe_armed, 0);
  // Nothing armed: the dump is three lines.
  const std::string dump = run(R"({"cmd":"pc_probe_dump","id":4})");
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 3);
  EXPECT_EQ(run_json(R"({"cmd":"pc_probe_dump","id":4})")["n_pcs"].num, 0);
}

TEST_F(WatchCommands, ArmedProbesCountArrivalsAndKeepSamples) {
  debug_trace_set_live(1);
  EXPECT_EQ(g_debug_block_watch, 0);
  run_json(R"({"cmd":"pc_probe_arm","id":1,"n":2,"pcs":"0x80010040"})");
  EXPECT_EQ(g_debug_block_watch, 1) << "the interpreter and dispatcher compare only while armed";
  cpu.gpr[8] = 0;
  // Three arrivals at the armed PC, each with its own v0, and three at the next instruction, which
  // must not count. t0 is 0 throughout.
  for (int i = 0; i < 3; ++i) {
    cpu.gpr[2] = uint32_t(i);
    debug_server_trace_dispatch(0x80010040);
    debug_server_trace_dispatch(0x80010044);
  }
  cpu.gpr[8] = 1;
  // The fourth arrival comes through the other hook and with a physical address. Both hooks must
  // feed the same slot, and 0x80010040 and 0x00010040 must match.
  debug_server_dirty_break_maybe_pause(0x00010040, &cpu);
  JVal v = run_json(R"({"cmd":"pc_probe_dump","id":2})");
  EXPECT_EQ(v["slots"].arr[0]["count"].num, 4);
  EXPECT_EQ(v["slots"].arr[0]["t0_zero"].num, 3);
  EXPECT_EQ(v["slots"].arr[0]["t0_nonzero"].num, 1);
  EXPECT_EQ(v["samples_n"].num, 2) << "the sample limit";
  // Counting goes on past the sample limit, but the first samples are kept: v0 of 0 and 1, not
  // those of the last arrivals.
  EXPECT_EQ(v["samples"].arr[1]["v0"].str, "0x00000001");
  run_json(R"({"cmd":"pc_probe_clear","id":3})");
  EXPECT_EQ(g_debug_block_watch, 0);
  EXPECT_EQ(s_pc_probe_sample_max, 2u) << "a clear keeps the sample limit";
}

TEST_F(WatchCommands, CycleWatchArmingAndClear) {
  JVal v = run_json(R"({"cmd":"cyc_watch","id":1,"pc":"8001A954"})");
  EXPECT_EQ(v["anchor_phys"].str, "0x0001A954");
  EXPECT_EQ(v["end"].str, "0x00000000");
  // A pc without an end watches a single address, reported as region 0 with end 0. Giving an end,
  // as the third request does, makes it a region.
  EXPECT_EQ(v["region"].num, 0);
  EXPECT_EQ(v["max_hits"].num, 16);
  // The default is 16 hits, and a larger request is cut to 1024 without an error.
  EXPECT_EQ(run_json(R"({"cmd":"cyc_watch","id":2,"pc":"8001A954","n":5000})")["max_hits"].num, 1024);
  v = run_json(R"({"cmd":"cyc_watch","id":3,"pc":"80010000","end":"80010100","n":2})");
  EXPECT_EQ(v["region"].num, 1);
  run_json(R"({"cmd":"cyc_watch_clear","id":4})");
  v = run_json(R"({"cmd":"cyc_watch_dump","id":5})");
  EXPECT_EQ(v["anchor"].str, "0x00000000");
  EXPECT_EQ(v["armed"].num, 0);
  EXPECT_EQ(v["hits"].num, 0);
  // The clear drops the anchor, the armed flag and the hits but keeps the hit limit of the last
  // arming.
  EXPECT_EQ(v["max_hits"].num, 2);
  EXPECT_EQ(v["entries"].arr.size(), 0u);
}

TEST_F(WatchCommands, CrossProbeWithoutTargetsSaysSo) {
  JVal v = run_json(R"({"cmd":"xprobe_watch","id":1,"targets":""})");
  EXPECT_EQ(v["count"].num, 0);
  EXPECT_NE(v["note"].str.find("no targets watched"), std::string::npos);
  v = run_json(R"({"cmd":"xprobe_arm","id":2,"frame_trip":3})");
  EXPECT_EQ(v["frame_trip"].num, 3);
  EXPECT_TRUE(run_json(R"({"cmd":"xprobe","id":3})")["ok"].b);
}

// ---- threads and restores -------------------------------------------------------------------

TEST_F(WatchCommands, ThreadTraceSelection) {
  debug_trace_set_live(1);
  // kinds 1 (save) and 8 (switch_to) between two TCBs, frames 0..9.
  for (uint32_t i = 0; i < 10; ++i) {
    s_frame_count = i;
    // Even sequence numbers are kind 1 from TCB 0x100, odd ones kind 8 from 0x110, and all target
    // 0x200. Sequence number and frame are equal, so the cases below can be worked out by hand.
    debug_server_log_thread_event(i % 2 ? 8 : 1, &cpu, 0x100 + 0x10 * (i % 2), 0x200, 0);
  }
  s_frame_count = 0;
  // With no filter, count takes the latest entries: 3 of 10 start at seq 7. Any real filter makes
  // the walk start at the oldest match instead, unless newest is set, which lists backwards: the
  // entries of TCB 0x100 are 0, 2, 4, 6 and 8, so the first one is 8. tcb matches either side of a
  // switch, current_tcb the current side alone.
  struct Case {
    const char* request;
    int emitted, first_seq;
  } cases[] = {
      {R"({"cmd":"thread_trace","id":1,"count":3})", 3, 7},
      {R"({"cmd":"thread_trace","id":1,"count":3,"frame_hi":"0xFFFFFFFF"})", 3, 7},  // still unfiltered
      {R"({"cmd":"thread_trace","id":1,"count":3,"frame_lo":"1"})", 3, 1},          // filtered: from the oldest
      {R"({"cmd":"thread_trace","id":1,"count":0})", 0, -1},
      {R"({"cmd":"thread_trace","id":1,"kind":"8"})", 5, 1},
      {R"({"cmd":"thread_trace","id":1,"tcb":"0x110"})", 5, 1},
      {R"({"cmd":"thread_trace","id":1,"tcb":"0x200"})", 10, 0},  // the target matches too
      {R"({"cmd":"thread_trace","id":1,"current_tcb":"0x100","newest":1,"count":2})", 2, 8},
      {R"({"cmd":"thread_trace","id":1,"seq_lo":"4","count":2})", 2, 4},
      {R"({"cmd":"thread_trace","id":1,"seq_lo":"40"})", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    JVal v = run_json(c.request);
    EXPECT_EQ(v["emitted"].num, c.emitted);
    // Stops the test before the next line indexes an empty list. A first_seq of -1 marks the cases
    // that expect no entries.
    if (c.first_seq >= 0) ASSERT_FALSE(v["entries"].arr.empty());
    if (c.first_seq >= 0) EXPECT_EQ(v["entries"].arr[0]["seq"].num, c.first_seq);
  }
  JVal v = run_json(R"({"cmd":"thread_trace","id":2,"count":1})");
  EXPECT_EQ(v["entries"].arr[0]["name"].str, "switch_to");
  EXPECT_EQ(v["entries"].arr[0]["target_tcb"].str, "0x00000200");
  EXPECT_STREQ(thread_kind_name(33), "deferred_switch_stale");
  // The kind numbers have gaps; a number without a name must give "unknown" and not a neighbour's
  // name.
  EXPECT_STREQ(thread_kind_name(14), "unknown");
  run_json(R"({"cmd":"thread_trace_clear","id":3})");
  EXPECT_EQ(run_json(R"({"cmd":"thread_trace","id":4})")["total"].num, 0);
}

TEST_F(WatchCommands, RestoreTraceWindowByByteSequence) {
  DebugRings& r = debug_rings();
  for (uint32_t i = 0; i < 30; ++i) {
    RestoreTraceEntry& e = r.restore_trace[i];
    e = {};
    e.seq = i;
    e.kind = 2;
    e.byte_seq = i;
  }
  // The entries were written straight into the ring, so the counter must be raised by hand. The
  // commands go by it and would otherwise find the ring empty.
  r.restore_trace_seq = 30;
  JVal v = run_json(R"({"cmd":"restore_trace_window","id":1,"byte_seq":5,"before":8,"after":16})");
  // The window runs from 5 - 8 to 5 + 16. The lower end is held at 0, since an unsigned -3 would
  // wrap to a huge start and match nothing, and 0 to 21 makes 22 entries.
  EXPECT_EQ(v["emitted"].num, 22) << "byte sequences 0 to 21";
  EXPECT_EQ(v["entries"].arr[0]["name"].str, "rfe_escape");
  EXPECT_EQ(run_json(R"({"cmd":"restore_trace_window","id":2,"byte_seq":-1})")["error"].str, "missing byte_seq");
  v = run_json(R"({"cmd":"restore_trace","id":3,"count":2})");
  EXPECT_EQ(v["entries"].arr.size(), 2u);
  // The last two entries are listed oldest first, 28 and then 29.
  EXPECT_EQ(v["entries"].arr[1]["seq"].num, 29);
  run_json(R"({"cmd":"restore_trace_clear","id":4})");
  EXPECT_EQ(r.restore_trace_seq, 0u);
}

TEST_F(WatchCommands, CallFocusOnAnEmptyRing) {
  JVal v = run_json(R"({"cmd":"call_focus_stats","id":1})");
  EXPECT_EQ(v["capacity"].num, 1048576);
  EXPECT_EQ(v["oldest_seq"].num, 0);
  // The newest entry is normally the counter minus one. On an empty ring that would wrap, so 0 is
  // reported instead.
  EXPECT_EQ(v["newest_seq"].num, 0);
  debug_rings().call_focus[0] = {};
  debug_rings().call_focus[0].func = 0x80010000;
  debug_rings().call_focus[1] = {};
  debug_rings().call_focus[1].seq = 1;
  debug_rings().call_focus[1].func = 0x80020000;
  debug_rings().call_focus_seq = 2;
  // The two filters contradict each other: entry 0 has the func asked for but lies below func_lo.
  // Applying both would give no entry at all.
  v = run_json(R"({"cmd":"call_focus_dump","id":2,"func":"80010000","func_lo":"80020000"})");
  ASSERT_EQ(v["emitted"].num, 1) << "func wins over func_lo and func_hi";
  EXPECT_EQ(v["entries"].arr[0]["func"].str, "0x80010000");
  run_json(R"({"cmd":"call_focus_reset","id":3})");
  EXPECT_EQ(debug_rings().call_focus_seq, 0u);
}

// ---- saved registers, probes, profiles, lockstep --------------------------------------------

TEST_F(WatchCommands, SavedRegisterFind) {
  JVal v = run_json(R"({"cmd":"sreg_trace_find","id":1})");
  // The whole reply is compared as text, which also fixes the order of its fields and the closing
  // newline when nothing is found.
  EXPECT_EQ(run(R"({"cmd":"sreg_trace_find","id":1})"), "{\"id\":1,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n");
  DebugRings& r = debug_rings();
  // Entry 50 is the one that differs, in both func and s0, so a search with its default filters on
  // has exactly one match.
  for (uint32_t i = 0; i < 100; ++i) {
    r.sreg_trace[i] = {};
    r.sreg_trace[i].seq = i;
    r.sreg_trace[i].func = i == 50 ? 0x800171D4u : 0x80010000u;
    r.sreg_trace[i].s0 = i == 50 ? 0 : 1;
  }
  r.sreg_trace_seq = 100;
  v = run_json(R"({"cmd":"sreg_trace_find","id":2,"window":0})");
  EXPECT_EQ(v["match_seq"].num, 50);
  // A window of 0 gives the match alone, without neighbours.
  EXPECT_EQ(v["entries"].arr.size(), 1u);
  v = run_json(R"({"cmd":"sreg_trace_find","id":3,"yield_only":0,"zero":0,"window":200})");
  EXPECT_EQ(v["match_seq"].num, 0);
  // The match is entry 0 and has nothing before it, so the window of 200, cut to 80, gives entries
  // 0 to 80: 81 in all.
  EXPECT_EQ(v["entries"].arr.size(), 81u) << "window 80 at most";
  EXPECT_EQ(run_json(R"({"cmd":"sreg_trace_find","id":4,"yield_only":0,"zero":0,"newest":1})")["match_seq"].num, 99);
  EXPECT_EQ(run_json(R"({"cmd":"sreg_trace_dump","id":5,"count":4})")["entries"].arr[0]["seq"].num, 96);
  EXPECT_EQ(run_json(R"({"cmd":"sreg_trace_dump","id":5,"count":4,"func_hi":"80020000"})")["entries"].arr[0]["seq"].num, 0)
      << "filtered: from the oldest";
  run_json(R"({"cmd":"sreg_trace_clear","id":6})");
  EXPECT_EQ(run_json(R"({"cmd":"sreg_trace_stats","id":7})")["capacity"].num, 262144);
}

TEST_F(WatchCommands, ProfilesLockstepAndTheSilentCommand) {
  JVal v = run_json(R"({"cmd":"ce_profile","id":1})");
  // Before any frame is profiled the current frame reads as all ones in 32 bits. JSON numbers are
  // held as doubles, which represent that value exactly.
  EXPECT_EQ(v["ce"]["cur_frame"].num, 4294967295.0);
  EXPECT_EQ(v["ce"]["frames"].arr.size(), 0u);
  // This command sends no reply at all, so the raw run is used; there is no JSON to parse.
  EXPECT_EQ(run(R"({"cmd":"synth_recurse","id":2})"), "");
  // lo alone leaves the window as it is and still reports; both set it.
  g_ls = {};
  JVal ls = run_json(R"({"cmd":"lockstep","id":3,"lo":100})");
  EXPECT_EQ(g_ls.windows, 0);
  EXPECT_EQ(g_ls.record_only, -1);
  EXPECT_EQ(ls["lockstep"]["kind"].str, "none");
  ls = run_json(R"({"cmd":"lockstep","id":3,"lo":100,"hi":200,"record_only":1})");
  EXPECT_EQ(g_ls.windows, 1);
  EXPECT_EQ(g_ls.record_only, 1);
  EXPECT_EQ(ls["lockstep"]["window"].arr.at(1).num, 200);
  // The noted value is 3 for frames 0 to 127, 4 for 128 to 255 and 5 for frame 256 alone. A
  // maximum of 5 therefore shows that the very last note was taken in.
  for (uint64_t f = 0; f <= 256; ++f) stack_profile_note(f, uint32_t(f / 128 + 3));
  v = run_json(R"({"cmd":"stack_profile","id":4})");
  EXPECT_EQ(v["sp"]["stride"].num, 128);
  EXPECT_EQ(v["sp"]["now"]["f"].num, 256);
  EXPECT_EQ(v["sp"]["samples"].arr.size(), v["sp"]["count"].num);
  EXPECT_EQ(v["sp"]["max_kb"].num, 5);
  run_json(R"({"cmd":"probe_clear","id":5})");
  EXPECT_EQ(run_json(R"({"cmd":"probe_trace","id":6})")["total"].num, 0);
}

}  // namespace

namespace {

// Off (the server not running), the device-register, thread and restore
// hooks record nothing.
TEST_F(WatchCommands, TheOtherRecordersAreOffWhileTheServerIs) {
  // Guards the premise: SetUp does not start recording, and if an earlier test had left it on, the
  // zero counts below would mean nothing.
  ASSERT_EQ(debug_trace_live(), 0);
  debug_server_trace_mmio_read(0x1F801070, 1, 4);
  debug_server_trace_mmio_write(0x1F801814, 2, 4);
  debug_server_log_thread_event(1, &cpu, 0x100, 0, 0);
  debug_server_log_restore_event(2, &cpu, 1, 0);
  EXPECT_EQ(g.mmio_rtrace_seq + g.mmio_seq + g.thread_trace_seq + g.restore_trace_seq, 0u);
  debug_trace_set_live(1);
  debug_server_trace_mmio_read(0x1F801070, 1, 4);  // a default read range
  debug_server_trace_mmio_write(0x1F801814, 2, 4);
  EXPECT_EQ(g.mmio_rtrace_seq + g.mmio_seq, 0u) << "the device-register rings wait for a command of theirs";
  // Even a plain query wakes the device-register rings; no range has to be armed, since the
  // default ones are in place.
  run_json(R"({"cmd":"rtrace_stats","id":1})");
  debug_server_trace_mmio_read(0x1F801070, 1, 4);
  // A restore event without a CPU is still recorded, so the hook has to cope with a null pointer.
  debug_server_log_restore_event(2, nullptr, 1, 0);
  EXPECT_EQ(g.mmio_rtrace_seq, 1u);
  EXPECT_EQ(g.restore_trace_seq, 1u);
  // The counters are cleared by hand, so the final 0 shows that nothing was recorded after the
  // restart. The read ring's head goes back together with its sequence number to keep the two in
  // step.
  g.restore_trace_seq = 0;
  g.mmio_rtrace_seq = 0;
  g.mmio_rtrace_head = 0;
  machine_reset();
  // Recording is on again, so the disarmed rings are the one thing left that can keep the next
  // read out.
  debug_trace_set_live(1);
  debug_server_trace_mmio_read(0x1F801070, 1, 4);
  EXPECT_EQ(g.mmio_rtrace_seq, 0u) << "a restart disarms them again";
}

}  // namespace

namespace {

// A full write ring dumped whole would pass the transport's 64 MiB reply
// limit (and be dropped as "response too large"): the walk stops short of
// it and `emitted` says how far it got.
TEST_F(WatchCommands, AFullMmioDumpStopsShortOfTheReplyLimit) {
  // Every record gets long values in its fields, so each listed entry comes out near its greatest
  // length and the reply reaches the limit as early as it can.
  for (uint32_t i = 0; i < MMIO_TRACE_RING; ++i) {
    MmioTraceRecord& e = g.mmio[i];
    e = {};
    e.seq = i;
    e.addr = 0x1F801814;
    e.val = 0xFFFFFFFFu;
    e.func = e.pc = e.cpu_pc = e.ra = e.sp = e.a0 = e.a1 = e.a2 = e.a3 = e.sr = e.epc = e.i_stat = e.i_mask = 0xFFFFFFFFu;
    e.frame = 4000000000u;
    e.w = 4;
  }
  // A counter equal to the ring's size means full but not yet wrapped, so entry i is still
  // sequence number i.
  g.mmio_seq = MMIO_TRACE_RING;
  const std::string reply = run(R"({"cmd":"mmio_dump","id":1,"count":999999})");
  EXPECT_LT(reply.size(), size_t(DEBUG_RESPONSE_MAX));
  JVal v;
  std::string err;
  // Staying under the limit is not enough: the walk must stop between entries and still close the
  // list and the object, or the client could not parse the reply.
  ASSERT_TRUE(json_parse(reply, &v, &err)) << reply.substr(0, 200);
  EXPECT_TRUE(v["ok"].b);
  // The lower bound catches a walk that gives up far too early, and the upper one shows that the
  // limit, not the end of the ring, stopped it.
  EXPECT_GT(v["emitted"].num, 100000);
  EXPECT_LT(v["emitted"].num, double(MMIO_TRACE_RING));
  // The rings outlive the test, so a full one left behind would show up in the next test that
  // lists MMIO writes.
  run_json(R"({"cmd":"mmio_clear","id":2})");
}

}  // namespace
