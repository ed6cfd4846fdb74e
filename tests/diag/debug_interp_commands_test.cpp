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
#include <unistd.h>

#include "diag/debug_server/debug_interp_watch.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/diag_marks.h"
#include "platform/plat_paths.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/interp_diag.h"
#include "tests/diag/command_machine.h"

namespace fs = std::filesystem;

// The page bitmap, the data shards and CRC-32 as the overlay family's
// page commands see them.
uint32_t g_test_page_bitmap[64];
// An index past the array reads as no written pages, so a caller may go beyond the word count
// reported below.
uint32_t dirty_ram_get_bitmap_word(unsigned i) { return i < 64 ? g_test_page_bitmap[i] : 0; }
// One bit stands for one 4 KiB page: 16 words of 32 bits make 512 pages. Page p is bit p % 32 of
// word p / 32, the same arithmetic the dump test uses to mark pages.
unsigned dirty_ram_get_bitmap_word_count() { return 16; }  // the machine's 2 MiB
int g_test_ds_enabled = 0;
// Stores whatever it is given. If the command passed a 2 or a -1 through, that number would appear
// in the report, which is how the shards test sees that such values are held back.
void ds_set_enabled(int on) { g_test_ds_enabled = on; }
// Writes a bare key and value without braces, to be placed inside a larger reply, and returns
// snprintf's length.
int ds_stats_json(char* buf, int size) { return std::snprintf(buf, size_t(size), "\"enabled\":%d", g_test_ds_enabled); }
// Bit-by-bit CRC-32, starting from all ones and inverted at the end, so an empty block gives 0. It
// needs no table, and the dump test uses the same function to work out the checksum it expects.
uint32_t crc32_compute(const void* data, size_t len) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < len; ++i) {
    c ^= static_cast<const uint8_t*>(data)[i];
    // 0 minus the low bit is either 0 or all ones, so the polynomial is mixed in exactly when the
    // bit shifted out was 1, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

namespace {

// The interpreter's debug state is a set of globals. The tests write them as a running interpreter
// would and read them back through the commands, or send a command and look at the globals, so no
// guest code has to run.
class InterpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    // The record and its counter are separate globals and are cleared together. The commands take
    // totals from the counter and entries from the record, so a leftover in either would show up
    // in a later test.
    g_dirty_ram_insn_log = {};
    g_dirty_ram_insn_log_seq = 0;
    g_dirty_ram_block_log = {};
    g_dirty_ram_block_log_seq = 0;
    s_dirty_break = {};
    // Clears the first eight entries, enough for the four that the table test fills. A test that
    // uses a higher index has to widen this and the matching line in TearDown.
    std::memset(g_dirty_ram_pc_table, 0, sizeof(DirtyRamPcEntry) * 8);
  }
  void TearDown() override { std::memset(g_dirty_ram_pc_table, 0, sizeof(DirtyRamPcEntry) * 8); }
};

TEST_F(InterpCommands, FreezeArmsResetsAndUnfreezes) {
  // Leftovers from an earlier freeze, so the checks below show a reset and not just values that
  // were zero from the start.
  g_insn_freeze_addr = 0x1234;
  g_insn_freeze_count = 5;
  g_insn_log_frozen = 1;
  JVal r = run_json(R"({"id":1,"cmd":"insn_freeze"})");
  EXPECT_EQ(r["freeze_addr"].str, "0x00001234") << "no addr keeps the address";
  EXPECT_EQ(r["nth"].num, 1);
  EXPECT_EQ(g_insn_freeze_count, 0u);
  EXPECT_EQ(g_insn_log_frozen, 0);

  // 2147549184 is 0x80010000, stored as 0x00010000. The next request sends the same address as
  // text without a 0x prefix, which is read as hexadecimal and ends up the same.
  r = run_json(R"({"id":2,"cmd":"insn_freeze","addr":2147549184,"nth":3})");
  EXPECT_EQ(r["freeze_addr"].str, "0x00010000") << "decimal number, top bits cleared";
  EXPECT_EQ(run_json(R"({"id":3,"cmd":"insn_freeze","addr":"80010000"})")["freeze_addr"].str, "0x00010000");

  g_insn_log_frozen = 1;
  g_freeze_snap_valid = 1;
  r = run_json(R"({"id":4,"cmd":"insn_freeze_target"})");
  EXPECT_TRUE(r["ok"].b);
  EXPECT_EQ(g_insn_log_frozen, 0) << "no target still unfreezes";
  EXPECT_EQ(g_freeze_snap_valid, 0);
  // Unlike the freeze address above, the target keeps its top bits.
  EXPECT_EQ(run_json(R"({"id":5,"cmd":"insn_freeze_target","target":"0x80040000"})")["freeze_on_target"].str,
            "0x80040000");
  r = run_json(R"({"id":6,"cmd":"insn_freeze_snapshot"})");
  EXPECT_EQ(r["target"].str, "0x80040000");
  EXPECT_EQ(r["regs"]["ra"].str, "0x00000000");
  EXPECT_EQ(r["regs"].obj.size(), 32u);
}

TEST_F(InterpCommands, FreezeStatusReportsTheTrigger) {
  // The count of 5 lies beyond nth 3 and the trigger is already frozen; the status must report
  // these as they stand and not recompute them.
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
  // Gives hi and excl values other than zero first. Without this step, the next request could not
  // show that sending lo alone clears them.
  run_json(R"({"id":2,"cmd":"s3_smear_watch","lo":"0x10","hi":"0x100","excl":"0x20"})");
  r = run_json(R"({"id":3,"cmd":"s3_smear_watch","lo":"0x40"})");
  EXPECT_EQ(r["lo"].str, "0x00000040");
  EXPECT_EQ(r["hi"].str, "0x00000000") << "lo alone clears hi and excl";
  EXPECT_EQ(r["excl"].str, "0x00000000");
  // With lo at 0x40 and hi back at 0 the window holds no address, so the watch counts as unarmed.
  EXPECT_FALSE(r["armed"].b);

  // The gate treats its keys differently from the watch above: hi alone is accepted and stored.
  r = run_json(R"({"id":4,"cmd":"dirty_insn_gate","hi":"0x2000"})");
  EXPECT_EQ(r["gate_lo"].str, "0x00000000");
  EXPECT_EQ(r["gate_hi"].str, "0x00002000");
  r = run_json(R"({"id":5,"cmd":"ra_load_watch","value":""})");
  EXPECT_EQ(r["watch"].str, "0x00000000") << "an empty value reads as 0";
  EXPECT_EQ(r["valid"].num, 0);
}

TEST_F(InterpCommands, CallRetWatchForms) {
  // Rows run in order on one window. The lone lo is refused and must leave the first row's window
  // armed. The fourth and sixth rows arm it again so that the row after each has something to
  // switch off. Equal bounds are stored but leave the watch unarmed, while lo 0 and disarm both
  // set the bounds to 0.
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
    // The note is matched by a fragment, so its wording can change around that part. Where no note
    // is expected, the key itself must be absent.
    if (*c.note) EXPECT_NE(r["note"].str.find(c.note), std::string::npos) << r["note"].str;
    else EXPECT_FALSE(r.has("note"));
    EXPECT_EQ(g_callret_lo, c.lo);
    EXPECT_EQ(g_callret_hi, c.hi);
  }
  // The report: the newest 64 entries, oldest first.
  g_callret_lo = 0x100, g_callret_hi = 0x200;
  g_callret_seq = 70;
  // Seventy entries go into 64 places, so numbers 64 to 69 overwrite 0 to 5. The oldest one left
  // is number 6, with cycle 60, and the newest is 69, which is 0x45.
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
  // Returns the counter to 0 so that the made-up entries do not count for whatever runs next.
  g_callret_seq = 0;
}

TEST_F(InterpCommands, BreakRangeChecksKeepTheEarlierWindow) {
  // lo is checked before hi, so each request leaves out one bound to reach its own message.
  EXPECT_EQ(run_json(R"({"id":1,"cmd":"dirty_break_range","hi":"0x10"})")["error"].str, "missing lo");
  EXPECT_EQ(run_json(R"({"id":1,"cmd":"dirty_break_range","lo":"0x10"})")["error"].str, "missing hi");
  JVal r = run_json(R"({"id":1,"cmd":"dirty_break_range","lo":"0x80010000","hi":"0x80020000"})");
  EXPECT_TRUE(r["active"].b);
  // Stands in for hits the interpreter would have recorded. The refused request that follows, with
  // equal bounds, must leave the old window and these values alone.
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
  // Fills a slot directly. Addresses go in without their top bits, the form in which the table
  // command reports them. Giving each record a different hit count helps tell them apart in the
  // reply.
  auto put = [](int i, uint32_t addr, uint64_t hits, uint32_t ra) {
    DirtyRamPcEntry& e = g_dirty_ram_pc_table[i];
    e.addr = addr, e.dispatches = hits, e.insns = hits * 10, e.fresh = 1, e.caller_ra = ra;
  };
  put(0, 0x10000, 5, 0x80001234u);
  put(1, 0x20000, 0, 0);  // never hit
  put(2, 0x30000, 7, 0);
  put(3, 0x90000, 1, 0);
  // The bounds become 0 and 0x80000 once the top bits are dropped. That lets in 0x10000 and
  // 0x30000, while 0x20000 has no hits and 0x90000 lies above the window.
  JVal r = run_json(R"({"id":1,"cmd":"dirty_ram_stats","lo":"0x80000000","hi":"0x80080000"})");
  EXPECT_EQ(r["per_pc_matching"].num, 2) << "masked bounds, hi exclusive, unhit records passed by";
  ASSERT_EQ(r["per_pc"].arr.size(), 2u);
  EXPECT_EQ(r["per_pc"].arr[0]["ext_ra"].str, "0x80001234");
  EXPECT_EQ(r["per_pc"].arr[1]["hits"].num, 7);
  // Without bounds three records match. skip counts matches and not table slots, so skipping one
  // lands on 0x30000 and passes over the unhit 0x20000.
  r = run_json(R"({"id":2,"cmd":"dirty_ram_stats","skip":1})");
  EXPECT_EQ(r["per_pc_emitted"].num, 2);
  EXPECT_EQ(r["per_pc"].arr[0]["pc"].str, "0x00030000");
  r = run_json(R"({"id":3,"cmd":"dirty_ram_stats","skip":9})");
  EXPECT_EQ(r["per_pc"].arr.size(), 0u);
  // The reply gives the number really skipped, which is the number of matches, and not the 9 that
  // was asked for.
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
  // Equal before and after values make this an instruction that changed nothing, which is what
  // changed_only leaves out.
  g_dirty_ram_insn_log.before_s0 = g_dirty_ram_insn_log.after_s0 = 9;
  // The record's pc is 0x80010000. The same value as pc_hi excludes it and as pc_lo includes it,
  // so the lower bound is inclusive and the upper one exclusive.
  struct Case {
    const char* keys;
    size_t listed;
  } cases[] = {{"", 1}, {R"(,"changed_only":1)", 0}, {R"(,"pc_hi":"0x80010000")", 0}, {R"(,"pc_lo":"0x80010000")", 1}};
  for (const Case& c : cases) {
    r = run_json(std::string(R"({"id":2,"cmd":"dirty_insn_log")") + c.keys + "}");
    EXPECT_EQ(r["entries"].arr.size(), c.listed) << c.keys;
    EXPECT_EQ(r["emitted"].num, double(c.listed));
  }
  // The same record with s0 going from 9 to 10 now passes the filter that hid it in the loop.
  g_dirty_ram_insn_log.after_s0 = 10;
  r = run_json(R"({"id":3,"cmd":"dirty_insn_log","changed_only":1})");
  ASSERT_EQ(r["entries"].arr.size(), 1u);
  EXPECT_EQ(r["entries"].arr[0]["after_s0"].str, "0x0000000A");
  // The block log has its own counter, still 0 here although three instructions are counted in the
  // other log.
  EXPECT_EQ(run_json(R"({"id":4,"cmd":"dirty_block_log"})")["total"].num, 0);
}

// Opened as binary so that line endings compare byte for byte. A file that cannot be opened gives
// an empty string, which then fails the caller's comparison.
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
  // An empty log still produces a file, holding a valid empty array under the default name.
  EXPECT_EQ(read_file(out / "dirty_block_log.json"), "[]\n");
  g_dirty_ram_insn_log_seq = 1;
  g_dirty_ram_insn_log.pc = 0x80010000u;
  r = run_json(R"({"id":2,"cmd":"dirty_insn_dump_file","path":"i.json"})");
  ASSERT_TRUE(r["ok"].b) << r["error"].str;
  EXPECT_EQ(r["entries"].num, 1);
  JVal file;
  std::string err;
  const std::string text = read_file(out / "i.json");
  // The file is an array with one record. Taking size - 3 characters from position 1 drops the
  // opening bracket, the closing bracket and the final line feed, which leaves the object for the
  // parser.
  ASSERT_TRUE(json_parse(text.substr(1, text.size() - 3), &file, &err)) << text;
  EXPECT_EQ(file["pc"].str, "0x80010000");
  // A path that climbs out, an absolute path and an empty one must each be refused.
  for (const char* bad : {"../i.json", "/tmp/i.json", ""}) {
    r = run_json(std::string(R"({"id":3,"cmd":"dirty_insn_dump_file","path":")") + bad + "\"}");
    EXPECT_FALSE(r["ok"].b) << bad;
  }
  fs::remove(out / "i.json");
  fs::remove(out / "dirty_block_log.json");
}

TEST(OverlayPageCommands, GranularityShardsAndStaticEntries) {
  struct Case {
    const char* keys;
    const char* error;  // "" = ok
    int conservative;
  } cases[] = {{"", "missing mode (conservative|normal)", 1},
               {R"(,"mode":"conservative")", "", 1},
               {R"(,"mode":"Conservative")", "", 0},
               {R"(,"mode":"conservative")", "", 1},
               {R"(,"mode":"")", "", 0}};
  // Starts at 1 so that the request without a mode can be seen to leave the setting alone. The
  // comparison is exact: "Conservative" with a capital selects normal, as does any other mode text
  // in the table.
  g_event_step_conservative = 1;
  for (const Case& c : cases) {
    JVal r = run_json(std::string(R"({"id":1,"cmd":"overlay_native_event_granularity")") + c.keys + "}");
    EXPECT_EQ(r["error"].str, c.error) << c.keys;
    EXPECT_EQ(g_event_step_conservative, c.conservative) << c.keys;
    if (!*c.error) {
      EXPECT_EQ(r["event_granularity"].str, c.conservative ? "conservative" : "normal");
    }
  }
  g_event_step_conservative = 0;
  // 2 and -1 change nothing and still report.
  const int shards[][2] = {{1, 1}, {2, 1}, {-1, 1}, {0, 0}, {2, 0}};
  // The second number is the state expected afterwards, carried over from the previous row. Trying
  // 2 once while enabled and once while disabled shows that it really keeps the state, whichever
  // that is.
  for (const auto& e : shards) {
    JVal r = run_json(R"({"id":2,"cmd":"data_shards","enable":)" + std::to_string(e[0]) + "}");
    EXPECT_TRUE(r["ok"].b);
    EXPECT_EQ(r["enabled"].num, e[1]) << e[0];
  }
  EXPECT_EQ(run_json(R"({"id":3,"cmd":"overlay_static_entries"})")["error"].str,
            "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

TEST(OverlayPageCommands, DumpWritesEachRunOfWrittenPages) {
  machine_reset();
  const fs::path out = fs::path(plat_diag_dir()) / "diag_out";
  std::memset(g_test_page_bitmap, 0, sizeof g_test_page_bitmap);
  // Page 200 is bit 8 of word 6, so the three pages take bits 8 to 10 of one word. They must be
  // reported as one run of 12288 bytes.
  g_test_page_bitmap[200 / 32] |= 7u << (200 % 32);  // pages 200..202
  g_test_page_bitmap[300 / 32] |= 1u << (300 % 32);
  g_test_page_bitmap[0] |= 1u;  // below the default start
  // Each word depends on its own address, so a dump taken from the wrong offset would give
  // different bytes and a different checksum.
  for (uint32_t a = 200 * 4096; a < 203 * 4096; a += 4) machine_ram_write32(a, a * 2654435761u);
  JVal r = run_json(R"({"id":1,"cmd":"overlay_dump","dir":"pages"})");
  ASSERT_TRUE(r["ok"].b) << r["error"].str;
  ASSERT_EQ(r["regions"].arr.size(), 2u);
  const JVal& run0 = r["regions"].arr[0];
  EXPECT_EQ(run0["addr"].str, "0x000C8000");
  EXPECT_EQ(run0["size"].num, 12288);
  EXPECT_TRUE(run0["written"].b);
  const fs::path file = out / "pages" / run0["file"].str;
  ASSERT_EQ(fs::file_size(file), 12288u);
  EXPECT_EQ(r["regions"].arr[1]["addr"].str, "0x0012C000");
  char crc[16];
  // Computed straight from guest RAM and not from the file, so it is an independent check of the
  // reply. The file name is the same eight digits without the 0x prefix.
  std::snprintf(crc, sizeof crc, "0x%08X", crc32_compute(g_psx_ram + 200 * 4096, 12288));
  EXPECT_EQ(run0["crc32"].str, crc);
  EXPECT_EQ(run0["file"].str, std::string(crc + 2) + ".bin");

  // A guest address is not a RAM offset: no runs. lo 0 finds page 0 too.
  EXPECT_EQ(run_json(R"({"id":2,"cmd":"overlay_dump","lo":"0x80098000","dir":"pages"})")["regions"].arr.size(), 0u);
  // Page 0, pages 200 to 202 and page 300 are three separate runs once the start is lowered to 0.
  EXPECT_EQ(run_json(R"({"id":3,"cmd":"overlay_dump","lo":"0","dir":"pages"})")["regions"].arr.size(), 3u);
  // A folder out of diag_out is refused; a read-only one lists its runs unwritten.
  EXPECT_FALSE(run_json(R"({"id":4,"cmd":"overlay_dump","dir":"../x"})")["ok"].b);
  fs::create_directories(out / "ro");
  fs::permissions(out / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  r = run_json(R"({"id":5,"cmd":"overlay_dump","dir":"ro"})");
  // Root may write to a read-only folder, so the failed writes can be expected only when the test
  // runs as another user.
  if (geteuid() != 0) {
    ASSERT_EQ(r["regions"].arr.size(), 2u);
    EXPECT_FALSE(r["regions"].arr[0]["written"].b);
    EXPECT_EQ(r["failed"].num, 2);
  }
  // Write permission has to come back before the clean-up, or remove_all could not delete files
  // inside the folder.
  fs::permissions(out / "ro", fs::perms::owner_all);
  fs::remove_all(out / "ro");
  fs::remove_all(out / "pages");
  // The bitmap is global, and written pages left in it would turn up in the dump of any later
  // test.
  std::memset(g_test_page_bitmap, 0, sizeof g_test_page_bitmap);
}

}  // namespace
