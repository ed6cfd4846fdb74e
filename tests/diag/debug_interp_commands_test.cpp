// The dirty-RAM interpreter's commands: the freeze and watch windows as the
// interpreter reads them, the call/return window's five forms, the break
// range's checks, the per-address table's filter and skip, the logs' filters
// and the dump files (confined to diag_out).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/debug_server/debug_interp_watch.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_links.h"
#include "platform/plat_paths.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_diag.h"
#include "tests/diag/command_machine.h"

namespace fs = std::filesystem;

namespace {

class InterpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    g_dirty_ram_insn_log = {};
    g_dirty_ram_insn_log_seq = 0;
    g_dirty_ram_block_log = {};
    g_dirty_ram_block_log_seq = 0;
    s_dirty_break = {};
    std::memset(g_dirty_ram_pc_table, 0, sizeof(DirtyRamPcEntry) * 8);
  }
  void TearDown() override { std::memset(g_dirty_ram_pc_table, 0, sizeof(DirtyRamPcEntry) * 8); }
};

TEST_F(InterpCommands, FreezeArmsResetsAndUnfreezes) {
  g_insn_freeze_addr = 0x1234;
  g_insn_freeze_count = 5;
  g_insn_log_frozen = 1;
  JVal r = run_json(R"({"id":1,"cmd":"insn_freeze"})");
  EXPECT_EQ(r["freeze_addr"].str, "0x00001234") << "no addr keeps the address";
  EXPECT_EQ(r["nth"].num, 1);
  EXPECT_EQ(g_insn_freeze_count, 0u);
  EXPECT_EQ(g_insn_log_frozen, 0);

  r = run_json(R"({"id":2,"cmd":"insn_freeze","addr":2147549184,"nth":3})");
  EXPECT_EQ(r["freeze_addr"].str, "0x00010000") << "decimal number, top bits cleared";
  EXPECT_EQ(run_json(R"({"id":3,"cmd":"insn_freeze","addr":"80010000"})")["freeze_addr"].str, "0x00010000");

  g_insn_log_frozen = 1;
  g_freeze_snap_valid = 1;
  r = run_json(R"({"id":4,"cmd":"insn_freeze_target"})");
  EXPECT_TRUE(r["ok"].b);
  EXPECT_EQ(g_insn_log_frozen, 0) << "no target still unfreezes";
  EXPECT_EQ(g_freeze_snap_valid, 0);
  EXPECT_EQ(run_json(R"({"id":5,"cmd":"insn_freeze_target","target":"0x80040000"})")["freeze_on_target"].str,
            "0x80040000");
  r = run_json(R"({"id":6,"cmd":"insn_freeze_snapshot"})");
  EXPECT_EQ(r["target"].str, "0x80040000");
  EXPECT_EQ(r["regs"]["ra"].str, "0x00000000");
  EXPECT_EQ(r["regs"].obj.size(), 32u);
}

TEST_F(InterpCommands, FreezeStatusReportsTheTrigger) {
  g_insn_freeze_addr = 0x10000, g_insn_freeze_nth = 3, g_insn_freeze_count = 5, g_insn_log_frozen = 1;
  g_dirty_ram_insn_log_seq = 2;
  JVal r = run_json(R"({"id":1,"cmd":"insn_freeze_status"})");
  EXPECT_EQ(r["freeze_addr"].str, "0x00010000");
  EXPECT_EQ(r["count"].num, 5);
  EXPECT_EQ(r["frozen"].num, 1);
  EXPECT_EQ(r["insn_log_seq"].num, 2);
}

TEST_F(InterpCommands, WatchWindows) {
  JVal r = run_json(R"({"id":1,"cmd":"s3_smear_watch","hi":"0x100"})");
  EXPECT_EQ(r["hi"].str, "0x00000000") << "hi alone changes nothing";
  run_json(R"({"id":2,"cmd":"s3_smear_watch","lo":"0x10","hi":"0x100","excl":"0x20"})");
  r = run_json(R"({"id":3,"cmd":"s3_smear_watch","lo":"0x40"})");
  EXPECT_EQ(r["lo"].str, "0x00000040");
  EXPECT_EQ(r["hi"].str, "0x00000000") << "lo alone clears hi and excl";
  EXPECT_EQ(r["excl"].str, "0x00000000");
  EXPECT_FALSE(r["armed"].b);

  r = run_json(R"({"id":4,"cmd":"dirty_insn_gate","hi":"0x2000"})");
  EXPECT_EQ(r["gate_lo"].str, "0x00000000");
  EXPECT_EQ(r["gate_hi"].str, "0x00002000");
  r = run_json(R"({"id":5,"cmd":"ra_load_watch","value":""})");
  EXPECT_EQ(r["watch"].str, "0x00000000") << "an empty value reads as 0";
  EXPECT_EQ(r["valid"].num, 0);
}

TEST_F(InterpCommands, CallRetWatchForms) {
  struct Case {
    const char* request;
    bool ok, armed;
    const char* note;  // "" = none
    uint32_t lo, hi;   // window after the call
  } cases[] = {
      {R"("lo":"0x80010000","hi":"0x80020000")", true, true, "", 0x80010000u, 0x80020000u},
      {R"("lo":"0x80030000")", false, true, "pass BOTH", 0x80010000u, 0x80020000u},
      {R"("lo":"0x80010000","hi":"0x80010000")", true, false, "empty window", 0x80010000u, 0x80010000u},
      {R"("lo":"0x80010000","hi":"0x80020000")", true, true, "", 0x80010000u, 0x80020000u},
      {R"("lo":0)", true, false, "legacy", 0, 0},
      {R"("lo":"0x80010000","hi":"0x80020000")", true, true, "", 0x80010000u, 0x80020000u},
      {R"("disarm":1)", true, false, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    JVal r = run_json(std::string(R"({"id":1,"cmd":"callret_watch",)") + c.request + "}");
    EXPECT_EQ(r["ok"].b, c.ok);
    EXPECT_EQ(r["armed"].b, c.armed);
    if (*c.note) EXPECT_NE(r["note"].str.find(c.note), std::string::npos) << r["note"].str;
    else EXPECT_FALSE(r.has("note"));
    EXPECT_EQ(g_callret_lo, c.lo);
    EXPECT_EQ(g_callret_hi, c.hi);
  }
  // The report: the newest 64 entries, oldest first.
  g_callret_lo = 0x100, g_callret_hi = 0x200;
  g_callret_seq = 70;
  for (uint64_t s = 0; s < 70; ++s) {
    CallRetEntry e{};
    e.seq = s, e.cycle = s * 10, e.call_pc = uint32_t(s);
    g_callret_ring[s & 63u] = e;
  }
  JVal r = run_json(R"({"id":9,"cmd":"callret_watch"})");
  EXPECT_EQ(r["total"].num, 70);
  ASSERT_EQ(r["entries"].arr.size(), 64u);
  EXPECT_EQ(r["entries"].arr[0]["cyc"].num, 60);
  EXPECT_EQ(r["entries"].arr[63]["pc"].str, "0x00000045");
  g_callret_seq = 0;
}

TEST_F(InterpCommands, BreakRangeChecksKeepTheEarlierWindow) {
  EXPECT_EQ(run_json(R"({"id":1,"cmd":"dirty_break_range","hi":"0x10"})")["error"].str, "missing lo");
  EXPECT_EQ(run_json(R"({"id":1,"cmd":"dirty_break_range","lo":"0x10"})")["error"].str, "missing hi");
  JVal r = run_json(R"({"id":1,"cmd":"dirty_break_range","lo":"0x80010000","hi":"0x80020000"})");
  EXPECT_TRUE(r["active"].b);
  s_dirty_break.hits = 4;
  s_dirty_break.ra = 0x77;
  EXPECT_EQ(run_json(R"({"id":2,"cmd":"dirty_break_range","lo":"0x80030000","hi":"0x80030000"})")["error"].str,
            "invalid range");
  r = run_json(R"({"id":3,"cmd":"dirty_break_state"})");
  EXPECT_EQ(r["lo"].str, "0x80010000");
  EXPECT_EQ(r["hits"].num, 4);
  EXPECT_EQ(r["ra"].str, "0x00000077");
  EXPECT_FALSE(r["paused"].b);
  run_json(R"({"id":4,"cmd":"dirty_break_range","lo":"0x80010000","hi":"0x80020000"})");
  EXPECT_EQ(s_dirty_break.ra, 0u) << "arming clears the hit record";
  EXPECT_EQ(s_dirty_break.hits, 4u) << "but keeps the count";
  run_json(R"({"id":5,"cmd":"dirty_break_clear"})");
  EXPECT_FALSE(run_json(R"({"id":6,"cmd":"dirty_break_state"})")["active"].b);
}

TEST_F(InterpCommands, PerAddressTableFilterAndSkip) {
  auto put = [](int i, uint32_t addr, uint64_t hits, uint32_t ra) {
    DirtyRamPcEntry& e = g_dirty_ram_pc_table[i];
    e.addr = addr, e.dispatches = hits, e.insns = hits * 10, e.fresh = 1, e.caller_ra = ra;
  };
  put(0, 0x10000, 5, 0x80001234u);
  put(1, 0x20000, 0, 0);  // never hit
  put(2, 0x30000, 7, 0);
  put(3, 0x90000, 1, 0);
  JVal r = run_json(R"({"id":1,"cmd":"dirty_ram_stats","lo":"0x80000000","hi":"0x80080000"})");
  EXPECT_EQ(r["per_pc_matching"].num, 2) << "masked bounds, hi exclusive, unhit records passed by";
  ASSERT_EQ(r["per_pc"].arr.size(), 2u);
  EXPECT_EQ(r["per_pc"].arr[0]["ext_ra"].str, "0x80001234");
  EXPECT_EQ(r["per_pc"].arr[1]["hits"].num, 7);
  r = run_json(R"({"id":2,"cmd":"dirty_ram_stats","skip":1})");
  EXPECT_EQ(r["per_pc_emitted"].num, 2);
  EXPECT_EQ(r["per_pc"].arr[0]["pc"].str, "0x00030000");
  r = run_json(R"({"id":3,"cmd":"dirty_ram_stats","skip":9})");
  EXPECT_EQ(r["per_pc"].arr.size(), 0u);
  EXPECT_EQ(r["per_pc_skipped"].num, r["per_pc_matching"].num);
  EXPECT_TRUE(r.has("text_diverged_bitmap_words"));
}

TEST_F(InterpCommands, LogsFilterTheirLatestRecord) {
  JVal r = run_json(R"({"id":1,"cmd":"dirty_insn_log"})");
  EXPECT_EQ(r["available"].num, 0);
  EXPECT_EQ(r["entries"].arr.size(), 0u);
  g_dirty_ram_insn_log_seq = 3;
  g_dirty_ram_insn_log.seq = 3;
  g_dirty_ram_insn_log.pc = 0x80010000u;
  g_dirty_ram_insn_log.before_s0 = g_dirty_ram_insn_log.after_s0 = 9;
  struct Case {
    const char* keys;
    size_t listed;
  } cases[] = {{"", 1}, {R"(,"changed_only":1)", 0}, {R"(,"pc_hi":"0x80010000")", 0}, {R"(,"pc_lo":"0x80010000")", 1}};
  for (const Case& c : cases) {
    r = run_json(std::string(R"({"id":2,"cmd":"dirty_insn_log")") + c.keys + "}");
    EXPECT_EQ(r["entries"].arr.size(), c.listed) << c.keys;
    EXPECT_EQ(r["emitted"].num, double(c.listed));
  }
  g_dirty_ram_insn_log.after_s0 = 10;
  r = run_json(R"({"id":3,"cmd":"dirty_insn_log","changed_only":1})");
  ASSERT_EQ(r["entries"].arr.size(), 1u);
  EXPECT_EQ(r["entries"].arr[0]["after_s0"].str, "0x0000000A");
  EXPECT_EQ(run_json(R"({"id":4,"cmd":"dirty_block_log"})")["total"].num, 0);
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(InterpCommands, DumpFilesStayInsideDiagOut) {
  const fs::path out = fs::path(plat_diag_dir()) / "diag_out";
  JVal r = run_json(R"({"id":1,"cmd":"dirty_block_dump_file"})");
  ASSERT_TRUE(r["ok"].b) << r["error"].str;
  EXPECT_EQ(r["entries"].num, 0);
  EXPECT_EQ(read_file(out / "dirty_block_log.json"), "[]\n");
  g_dirty_ram_insn_log_seq = 1;
  g_dirty_ram_insn_log.pc = 0x80010000u;
  r = run_json(R"({"id":2,"cmd":"dirty_insn_dump_file","path":"i.json"})");
  ASSERT_TRUE(r["ok"].b) << r["error"].str;
  EXPECT_EQ(r["entries"].num, 1);
  JVal file;
  std::string err;
  const std::string text = read_file(out / "i.json");
  ASSERT_TRUE(json_parse(text.substr(1, text.size() - 3), &file, &err)) << text;
  EXPECT_EQ(file["pc"].str, "0x80010000");
  for (const char* bad : {"../i.json", "/tmp/i.json", ""}) {
    r = run_json(std::string(R"({"id":3,"cmd":"dirty_insn_dump_file","path":")") + bad + "\"}");
    EXPECT_FALSE(r["ok"].b) << bad;
  }
  fs::remove(out / "i.json");
  fs::remove(out / "dirty_block_log.json");
}

}  // namespace
