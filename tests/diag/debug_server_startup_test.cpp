// The debug server's start-up state: the environment it reads when it
// starts and the ring table it resets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/fntrace.h"
#include "tests/diag/fake_core.h"

namespace {

// Sets the variables for one test and removes them after.
class Env {
 public:
  // Unsets each name rather than putting an earlier value back, so a variable set before the test
  // run is gone afterwards.
  ~Env() {
    for (const std::string& n : names_) unsetenv(n.c_str());
  }
  Env& set(const char* name, const char* value) {
    setenv(name, value, 1);
    names_.push_back(name);
    return *this;
  }

 private:
  std::vector<std::string> names_;
};

TEST(DebugStartup, BootWriteRanges) {
  // Digits are hex with or without 0x, so "f-10" is 0xF to 0x10 and passes. The count is -1 for a
  // list refused whole, and errors number the ranges from 1.
  const struct {
    const char* text;
    int count;
    const char* error;
  } cases[] = {
      {"1000-2000", 1, ""},
      {" 0x80001000 - 0x80002000 ,\t3000-4000 ", 2, ""},
      {"1000-2000,3000-2000", -1, "range 2: hi must exceed lo (physical)"},
      {"80001000-00001000", -1, "range 1: hi must exceed lo (physical)"},  // the same physical address
      {"1000-", -1, "range 1: expected hex lo-hi"},
      {"1000-2000;3000-4000", -1, "range 2: expected hex lo-hi"},  // the fault is the next range's
      {"zz-2000", -1, "range 1: expected hex lo-hi"},
      {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", -1, "more than 8 ranges"},
      {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10", 8, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WtraceRange got[DEBUG_WTRACE_ENV_MAX];
    // Starts non-empty, so a case that expects "" also proves that the parser clears the text on
    // success.
    char err[96] = "x";
    EXPECT_EQ(debug_wtrace_parse_boot_ranges(c.text, got, DEBUG_WTRACE_ENV_MAX, err, sizeof err), c.count);
    EXPECT_STREQ(err, c.error);
  }
  WtraceRange got[2];
  char err[96];
  // The ends may lie in different segments: 0x80001000 and 0xA0002000 lose their top three bits
  // and become 0x1000 and 0x2000, a valid rising range.
  ASSERT_EQ(debug_wtrace_parse_boot_ranges("80001000-A0002000", got, 2, err, sizeof err), 1);
  EXPECT_EQ(got[0].lo, 0x1000u);
  EXPECT_EQ(got[0].hi, 0x2000u);
}

TEST(DebugStartup, BootRangesRefusedAsAWholeOrAddedToBothRings) {
  {
    // Lives only in this inner block, so the refused value is unset before the second half sets
    // its own.
    Env env;
    env.set("PSX_WTRACE_BOOT_RANGES", "1000-2000,3000-2000");
    testing::internal::CaptureStdout();
    debug_server_reset_storage();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kelvane: PSX_WTRACE_BOOT_RANGES refused (range 2: hi must exceed lo (physical)); no extra "
                       "write-ring ranges armed\n"),
              std::string::npos)
        << out;
    // The first range, 1000-2000, is valid by itself but is not kept: both rings stay at the one
    // range they have without the variable.
    EXPECT_EQ(s_wtrace_env_ranges, 0);
    EXPECT_EQ(s_wtrace_boot_range_count, 1);
    EXPECT_EQ(s_wtrace_trans_range_count, 1);
  }
  Env env;
  env.set("PSX_WTRACE_BOOT_RANGES", "1000-2000,3000-4000");
  debug_server_reset_storage();
  EXPECT_EQ(s_wtrace_env_ranges, 2);
  // One range without the variable plus two from it: 1 + 2 = 3.
  EXPECT_EQ(s_wtrace_boot_range_count, 3);
  EXPECT_EQ(s_wtrace_trans_range_count, 3);
  EXPECT_STREQ(s_wtrace_env_error, "");
  ASSERT_EQ(s_wtrace_range_count, 22);
  EXPECT_EQ(s_wtrace_ranges[0].lo, 0x00079EB0u);
  EXPECT_EQ(s_wtrace_ranges[21].hi, 0x00007270u);
  EXPECT_EQ(s_mmio_rtrace_range_count, 2);
  EXPECT_EQ(s_mmio_rtrace_ranges[0].lo, 0x1F801800u);
  EXPECT_EQ(s_mmio_rtrace_ranges[1].hi, 0x1F801078u);
}

TEST(DebugStartup, FunctionFilter) {
  // Numbers follow C prefixes, unlike the bare hex of the boot ranges: "16" is sixteen and "010"
  // is eight. A blank alone does not separate the ends, and lo must be below hi; otherwise the
  // filter is off and spans 0 to 0xFFFFFFFF.
  const struct {
    const char* text;
    int on;
    uint32_t lo, hi;
  } cases[] = {
      {"0x80010000 - 0x80020000", 1, 0x80010000, 0x80020000},
      {"0x10:0x20", 1, 0x10, 0x20},
      {"16;\t32", 1, 16, 32},
      {"010,020", 1, 8, 16},
      {"5:5", 0, 0, 0xFFFFFFFF},
      {"9-3", 0, 0, 0xFFFFFFFF},
      {"0x10 0x20", 0, 0, 0xFFFFFFFF},
      {"0x10:", 0, 0, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Env env;
    env.set("PSX_FN_FILTER", c.text);
    // Must rewrite the bounds as well as read the variable: "5:5" runs after "010,020" left 8 to
    // 16 active, yet expects the full span.
    debug_server_reset_storage();
    EXPECT_EQ(s_fn_trace_active, c.on);
    EXPECT_EQ(s_fn_trace_filter_lo, c.lo);
    EXPECT_EQ(s_fn_trace_filter_hi, c.hi);
  }
}

TEST(DebugStartup, InitialPadType) {
  // A type of -1 marks a refused text: out of range ("3"), trailing characters ("1x") or negative,
  // although -1 is also what the getter returns with no override.
  const struct {
    const char* text;
    int type;
  } cases[] = {{"3", -1}, {"1x", -1}, {"-1", -1}, {"2", 2}, {"0x1", 1}, {"0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused value leaves the overrides as they are, so without fresh ones a case would see
    // what the previous case set.
    s_pad = DebugPadOverrides{};
    Env env;
    env.set("PSX_DEBUG_INITIAL_PAD_TYPE", c.text);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    debug_server_read_start_env();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(debug_server_get_pad_type_override(), c.type);
    if (c.type < 0) {
      EXPECT_EQ(err, std::string("kelvane: invalid PSX_DEBUG_INITIAL_PAD_TYPE='") + c.text +
                         "' (expected 0, 1, or 2)\n");
      EXPECT_EQ(s_pad.input_override, -1) << "a refused value changes nothing";
      EXPECT_EQ(s_pad.axis_override, 0);
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(out, "kelvane: debug cold-boot pad type=" + std::to_string(c.type) + "\n");
      EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
      EXPECT_EQ(debug_server_get_input_override(), 0xFFFF) << "held with no frame limit";
      uint32_t axes = 0;
      EXPECT_EQ(debug_server_get_axis_override(&axes), 1);
      EXPECT_EQ(axes, 0x80808080u);
    }
  }
  // The last case leaves a pad override in force, and Env removes only the variable.
  s_pad = DebugPadOverrides{};
}

TEST(DebugStartup, CycleWatchFromBoot) {
  // Without PSX_CYC_WATCH_N the limit is 16; a given one is clamped to 1..1024, so 0 and -7 become
  // 1 and 5000 becomes 1024. An end of 0 means the text named a single address.
  const struct {
    const char* watch;
    const char* n;
    uint32_t anchor, end, limit;
  } cases[] = {
      {"0x80012340", nullptr, 0x80012340, 0, 16},
      {"0x80012340-0x80012380", "5", 0x80012340, 0x80012380, 5},
      {"0x80012340", "0", 0x80012340, 0, 1},
      {"0x80012340", "5000", 0x80012340, 0, 1024},
      {"0x80012340", "-7", 0x80012340, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.watch);
    Env env;
    env.set("PSX_CYC_WATCH", c.watch);
    if (c.n) env.set("PSX_CYC_WATCH_N", c.n);
    testing::internal::CaptureStdout();
    debug_server_read_start_env();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_cyc_watch.armed, 1);
    EXPECT_EQ(s_cyc_watch.anchor_raw, c.anchor);
    // The anchor is kept as written, but the end is stored as a physical address: 0x80012380
    // becomes 0x00012380. The log line still prints it unmasked.
    EXPECT_EQ(s_cyc_watch.end_phys, c.end & 0x1FFFFFFFu);
    EXPECT_EQ(s_cyc_watch.max_hits, c.limit);
    char want[128];
    std::snprintf(want, sizeof want, "kelvane: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n",
                  unsigned(c.anchor), unsigned(c.end), unsigned(c.limit));
    EXPECT_EQ(out, want);
  }
  debug_cyc_watch_disarm();
}

TEST(DebugStartup, PcProbesFromTheEnvironment) {
  std::string list = "0x80010000, 0x80010000";  // a repeat
  // Appends 0x80010004 to 0x80010040, which with the first address makes 17 distinct PCs for 16
  // slots. Slot 15 holds i = 15, 0x8001003C stored as 0x0001003C, and i = 16 is dropped.
  for (int i = 1; i <= 16; ++i) {
    char pc[16];
    std::snprintf(pc, sizeof pc, " 0x%08X", 0x80010000u + 4u * uint32_t(i));
    list += pc;
  }
  list += ",junk,0";
  Env env;
  env.set("PSX_PC_PROBE", list.c_str());
  testing::internal::CaptureStdout();
  debug_server_read_start_env();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvane: pc_probe armed (16 pcs)\n");
  EXPECT_EQ(s_pc_probe_n, 16);
  EXPECT_EQ(s_pc_probe_armed, 1);
  EXPECT_EQ(s_pc_probe_sample_max, 48u);
  EXPECT_EQ(s_pc_probe[0].pc, 0x00010000u);
  EXPECT_EQ(s_pc_probe[1].pc, 0x00010004u) << "the repeat took no slot";
  EXPECT_EQ(s_pc_probe[15].pc, 0x0001003Cu) << "the 17th PC found no slot";

  // A preset goes first, then the list; one already present is not added twice.
  Env preset;
  preset.set("PSX_ND_INTRO_PROBE", "2").set("PSX_PC_PROBE", "0x80044580 0x80099990");
  testing::internal::CaptureStdout();
  debug_server_read_start_env();
  testing::internal::GetCapturedStdout();
  // The preset gives 8 probes, 0x80044580 among them. Of the two listed only 0x80099990 is new, so
  // it takes slot 8 and the total is 9; the 16 from the first read are gone.
  EXPECT_EQ(s_pc_probe_n, 9);
  EXPECT_EQ(s_pc_probe[0].pc, 0x00044580u);
  EXPECT_EQ(s_pc_probe[8].pc, 0x00099990u);
  pc_probe_clear();
}

TEST(DebugStartup, ReadWatchAndRecordFrame) {
  Env env;
  // The watch is given as lo,hi; the frame may be hex, so 0x10 is frame 16.
  env.set("PSX_READ_WATCH", "0x1000,0x1100").set("PSX_RECORD_FRAME", "0x10");
  debug_server_read_start_env();
  EXPECT_EQ(g_ram_read_watch_active, 1);
  EXPECT_EQ(s_rec_frame, 16);
  s_frame_count = 16;
  debug_server_trace_ram_read_watch(0x1010, 5);
  EXPECT_EQ(debug_server_read_watch_count(), 1u);
  debug_server_read_watch_arm(0, 0, -1);
  EXPECT_EQ(g_ram_read_watch_active, 0);
  s_frame_count = 0;
}

TEST(DebugStartup, AResetEmptiesTheRingsAndHandsTheirPagesBack) {
  DebugRings& r = debug_rings();
  r.wtrace_seq = 5;
  r.wtrace_head = 5;
  r.wtrace_all[7].addr = 1;
  r.call_focus_seq = 9;
  r.fn_entry[0].func = 0x1234;
  r.gp1_seq = 3;
  s_watchpoints[0] = {0x80000000, 1, 1};
  s_snapshot_active[2] = 1;
  debug_server_reset_storage();
  EXPECT_EQ(r.wtrace_seq, 0u);
  EXPECT_EQ(r.wtrace_head, 0u);
  EXPECT_EQ(r.call_focus_seq, 0u);
  EXPECT_EQ(r.gp1_seq, 0u);
  // The entries themselves must read as zero, not only the counters that go with them.
  EXPECT_EQ(r.wtrace_all[7].addr, 0u);
  EXPECT_EQ(r.fn_entry[0].func, 0u);
  EXPECT_EQ(s_watchpoints[0].active, 0);
  EXPECT_EQ(s_snapshot_active[2], 0);
  EXPECT_EQ(debug_server_storage_ready(), 1);
  EXPECT_GT(debug_server_storage_bytes(), size_t(500) << 20);
}

}  // namespace
