// The debug commands that read and write guest memory and registers, read
// the frame history and its snapshots, ask for save states and end the run,
// on a machine of the test's own: every request a table of cases, with the
// reply's exact form where it matters.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "runtime/core/cpu_state.h"
#include "tests/diag/command_machine.h"

namespace {

// Key order and the single closing line feed are part of the expected text. As no escaping is
// done, `why` has to be plain text without quotes.
std::string error_reply(int id, const std::string& why) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + why + "\"}\n";
}

// Lays out a small, predictable stretch of guest RAM for every test. Requests go in as text, the
// replies come back as text or parsed values, and g_machine records which accesses reached the
// devices or were written, so a test can also prove that a refused request touched nothing.
class MemoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    // Written as little-endian words so that the byte at 0x10000 + n holds n: word 1 is
    // 0x07060504, giving bytes 04 05 06 07. Sixty-four bytes are filled, and an expected value can
    // be read straight off the address.
    for (uint32_t i = 0; i < 16; ++i) machine_ram_write32(0x10000 + 4 * i, 0x03020100u + 0x04040404u * i);
    // Address 0x100 is 256 in decimal. Together with the next line it separates the number 256
    // from the text "256", which means 0x256.
    machine_ram_write32(0x100, 0x5A);
    // The word's top byte is at 0x257, so two bytes read from 0x256 are 00 and A7.
    machine_ram_write32(0x254, 0xA7000000u);
  }
  // A test may point this at a CPUState on its own stack. It has to be cleared before the next
  // test, or the server would read a record that no longer exists.
  void TearDown() override { debug_cpu_ptr = nullptr; }
};

// A JSON number is taken at its value and a text as hexadecimal, with or without 0x. A len that is
// absent, zero or negative becomes 1, so a valid address yields at least one byte.
TEST_F(MemoryCommands, ReadRamReadsTheAddressAsTextOrNumber) {
  struct Case {
    std::string request, reply;
    int device_reads;
  } cases[] = {
      {R"({"cmd":"read_ram","id":1,"addr":"0x80010000"})",
       "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"len\":1,\"hex\":\"00\"}\n", 0},
      {R"({"cmd":"read_ram","id":1,"addr":"0x80010000","len":6})",
       "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"len\":6,\"hex\":\"000102030405\"}\n", 0},
      {R"({"cmd":"dump_ram","id":2,"addr":256})",
       "{\"id\":2,\"ok\":true,\"addr\":\"0x00000100\",\"len\":1,\"hex\":\"5a\"}\n", 0},
      {R"({"cmd":"read_ram","id":3,"addr":"256"})",
       "{\"id\":3,\"ok\":true,\"addr\":\"0x00000256\",\"len\":1,\"hex\":\"00\"}\n", 0},
      {R"({"cmd":"read_ram","id":3,"addr":"256","len":2})",
       "{\"id\":3,\"ok\":true,\"addr\":\"0x00000256\",\"len\":2,\"hex\":\"00a7\"}\n", 0},
      {R"({"cmd":"read_ram","id":4,"addr":"0x80010000","len":0})",
       "{\"id\":4,\"ok\":true,\"addr\":\"0x80010000\",\"len\":1,\"hex\":\"00\"}\n", 0},
      {R"({"cmd":"read_ram","id":4,"addr":"0x80010001","len":-5})",
       "{\"id\":4,\"ok\":true,\"addr\":\"0x80010001\",\"len\":1,\"hex\":\"01\"}\n", 0},
      // Nine hex digits, and values that are no address, read as a missing key.
      {R"({"cmd":"read_ram","id":5,"addr":"123456789"})", error_reply(5, "missing addr"), 0},
      {R"({"cmd":"read_ram","id":5,"addr":4294967296})", error_reply(5, "missing addr"), 0},
      {R"({"cmd":"read_ram","id":5,"addr":true})", error_reply(5, "missing addr"), 0},
      {R"({"cmd":"read_ram","id":5,"addr":[1]})", error_reply(5, "missing addr"), 0},
      {R"({"cmd":"read_ram","id":5,"addr":""})", error_reply(5, "missing addr"), 0},
      {R"({"cmd":"read_ram","id":5})", error_reply(5, "missing addr"), 0},
      // Device registers only when asked for, and then as the guest reads them.
      {R"({"cmd":"read_ram","id":6,"addr":"0x1F801814","len":4,"device_reads":1})",
       "{\"id\":6,\"ok\":true,\"addr\":\"0x1F801814\",\"len\":4,\"hex\":\"d4d5d6d7\"}\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Reset for each case so the count belongs to one request. A four-byte register read is
    // expected to count 4, one for each byte.
    g_machine.device_reads = 0;
    EXPECT_EQ(run(c.request), c.reply);
    EXPECT_EQ(g_machine.device_reads, c.device_reads);
  }
  // Without the switch a run touching the registers is refused whole.
  for (const char* addr : {"0x1F801814", "0xBF801814", "0x1F800FFE"}) {
    // The three addresses are a register, the same register through another segment, and a start
    // just below the registers. In the last one, four bytes from 0x1F800FFE reach 0x1F801001, so a
    // check of the first address alone would miss it.
    g_machine.device_reads = 0;
    JVal v = run_json(std::string(R"({"cmd":"read_ram","id":7,"len":4,"addr":")") + addr + "\"}");
    EXPECT_FALSE(v["ok"].b) << addr;
    EXPECT_NE(v["error"].str.find("device registers"), std::string::npos) << v["error"].str;
    // The refusal has to come before the first byte is read, because reading a device register can
    // change the device's state.
    EXPECT_EQ(g_machine.device_reads, 0);
  }
  // The length is cut to the RAM size exactly: 2 MiB, 4 Mi hex digits.
  JVal all = run_json(R"({"cmd":"read_ram","id":8,"addr":"0x80000000","len":99999999})");
  EXPECT_EQ(all["len"].num, 2097152);
  // Two digits for each of the 2097152 bytes. By the same rule, RAM offset 0x10000 begins at digit
  // 0x20000 in the next check.
  EXPECT_EQ(all["hex"].str.size(), 4194304u);
  EXPECT_EQ(all["hex"].str.substr(0x20000, 8), "00010203");
}

// Values wider than a byte keep their low eight bits: the text "1FF" and the number 511 are both
// 0x1FF and store 0xFF. Text that is not hexadecimal is answered as a missing val.
TEST_F(MemoryCommands, WriteRamWritesOneByteWhereItMay) {
  struct Case {
    std::string request, reply;
    // The writes the machine should have seen, with the address exactly as requested and not
    // reduced to a RAM offset. An empty list means the request must not write.
    std::vector<std::pair<uint32_t, uint8_t>> writes;
  } cases[] = {
      {R"({"cmd":"write_ram","id":1,"addr":"0x80010000","val":"1FF"})",
       "{\"id\":1,\"ok\":true}\n",
       {{0x80010000, 0xFF}}},
      {R"({"cmd":"write_ram","id":1,"addr":"0x80010001","val":511})", "{\"id\":1,\"ok\":true}\n", {{0x80010001, 0xFF}}},
      {R"({"cmd":"write_ram","id":1,"addr":"0x1F800010","val":"7"})", "{\"id\":1,\"ok\":true}\n", {{0x1F800010, 0x07}}},
      {R"({"cmd":"write_ram","id":1,"addr":"0x1F801070","val":"7","device_writes":1})",
       "{\"id\":1,\"ok\":true}\n",
       {{0x1F801070, 0x07}}},
      {R"({"cmd":"write_ram","id":2,"addr":"0x80010000"})", error_reply(2, "missing val"), {}},
      {R"({"cmd":"write_ram","id":2,"addr":"0x80010000","val":"x"})", error_reply(2, "missing val"), {}},
      {R"({"cmd":"write_ram","id":3})", error_reply(3, "missing addr"), {}},
      {R"({"cmd":"write_ram","id":3,"addr":true,"val":1})", error_reply(3, "missing addr"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    g_machine.writes.clear();
    EXPECT_EQ(run(c.request), c.reply);
    // Comparing the whole list catches an extra write as well as a wrong or missing one.
    EXPECT_EQ(g_machine.writes, c.writes);
  }
  // Anything but RAM and the scratchpad needs device_writes.
  for (const char* addr : {"0x1F801070", "0xBF801814", "0x1FC00000", "0xFFFE0130", "0x1F000000"}) {
    // Five addresses outside RAM and the scratchpad, one of them a register seen through another
    // segment. Each must be refused without a single write.
    g_machine.writes.clear();
    JVal v = run_json(std::string(R"({"cmd":"write_ram","id":4,"val":1,"addr":")") + addr + "\"}");
    EXPECT_FALSE(v["ok"].b) << addr;
    EXPECT_NE(v["error"].str.find("device_writes 1"), std::string::npos) << v["error"].str;
    EXPECT_TRUE(g_machine.writes.empty()) << addr;
  }
  // What was written reads back.
  run(R"({"cmd":"write_ram","id":5,"addr":"0x80010002","val":"C3"})");
  // The first two bytes were left by the opening rows of the table above, which wrote FF to
  // 0x80010000 and 0x80010001. This check therefore depends on those rows as well as on the C3
  // just written.
  EXPECT_EQ(run_json(R"({"cmd":"read_ram","id":6,"addr":"0x80010000","len":3})")["hex"].str, "ffffc3");
}

TEST_F(MemoryCommands, MemWordsAndRegisters) {
  // Words are printed as values, so the bytes 04 05 06 07 in memory appear as 0x07060504, the
  // reverse of the order read_ram would show.
  EXPECT_EQ(run(R"({"cmd":"mem_words","id":1,"addr":"0x80010004","count":2})"),
            "{\"id\":1,\"ok\":true,\"addr\":\"0x80010004\",\"words\":[\"0x07060504\",\"0x0B0A0908\"]}\n");
  // count is held between 1 and 256 and defaults to 16: these three requests give 0, 1000 and
  // nothing.
  EXPECT_EQ(run_json(R"({"cmd":"mem_words","id":1,"addr":"0x80010000","count":0})")["words"].arr.size(), 1u);
  EXPECT_EQ(run_json(R"({"cmd":"mem_words","id":1,"addr":"0x80010000","count":1000})")["words"].arr.size(), 256u);
  EXPECT_EQ(run_json(R"({"cmd":"mem_words","id":1,"addr":"0x80010000"})")["words"].arr.size(), 16u);
  EXPECT_EQ(run(R"({"cmd":"mem_words","id":2})"), error_reply(2, "missing addr"));
  // mem_words keeps away from device registers too, and the count checked next shows that none was
  // read on the way to the refusal.
  EXPECT_FALSE(run_json(R"({"cmd":"mem_words","id":3,"addr":"0x1F801070"})")["ok"].b);
  EXPECT_EQ(g_machine.device_reads, 0);

  // No CPU has been attached at this point, so the command must answer with an error and not
  // follow a null pointer.
  EXPECT_EQ(run(R"({"cmd":"get_registers","id":4})"), error_reply(4, "no cpu"));
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  // Register i holds 0x100 * i, so a register printed in the wrong place would be seen. Register
  // 31 gives 0x1F00, which closes the list in the text checked below.
  for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x100u * uint32_t(i);
  cpu.pc = 0x80010020;
  cpu.hi = 1, cpu.lo = 2;
  // Entries 12, 13 and 14 must come out as cop0_sr, cop0_cause and cop0_epc, in that order.
  cpu.cop0[12] = 0x401, cpu.cop0[13] = 0x400, cpu.cop0[14] = 0x80010010;
  debug_cpu_ptr = &cpu;
  s_frame_count = 77;
  const std::string reply = run(R"({"cmd":"get_registers","id":5})");
  // rfind with position 0 can match only at the start of the text, which makes this a test for a
  // prefix.
  EXPECT_EQ(reply.rfind("{\"id\":5,\"ok\":true,\"frame\":77,\"gpr\":[\"0x00000000\",\"0x00000100\",", 0), 0u) << reply;
  // The expected piece stops at the i_stat key, so the test fixes where that value stands but not
  // what it is.
  EXPECT_NE(reply.find("\"0x00001F00\"],\"hi\":\"0x00000001\",\"lo\":\"0x00000002\",\"cop0_sr\":\"0x00000401\","
                       "\"cop0_cause\":\"0x00000400\",\"cop0_epc\":\"0x80010010\",\"i_stat\":"),
            std::string::npos)
      << reply;
  EXPECT_NE(reply.find(",\"pc\":\"0x80010020\"}\n"), std::string::npos) << reply;
  EXPECT_EQ(run_json(R"({"cmd":"get_registers","id":5})")["gpr"].arr.size(), 32u);
  s_frame_count = 0;
}

TEST_F(MemoryCommands, RecordReadsDumpListsOnlyMmioReads) {
  // Before anything is recorded the frame is -1 and not 0, because 0 is a real frame number.
  const std::string empty = run(R"({"cmd":"record_reads_dump","id":1})");
  EXPECT_EQ(empty, "{\"id\":1,\"ok\":true,\"frame\":-1,\"total\":0,\"offset\":0,\"entries\":[]}\n\n");
  // RAM read-watch records (kind 4) count in the total but are not listed.
  s_frame_count = 3;
  // Armed for frame 3, the frame set just above, so the two reads that follow fall inside both the
  // range and the frame and are recorded.
  debug_server_read_watch_arm(0x1000, 0x2000, 3);
  debug_server_trace_ram_read_watch(0x1004, 9);
  debug_server_trace_ram_read_watch(0x1008, 10);
  JVal v = run_json(R"({"cmd":"record_reads_dump","id":2,"offset":-4,"count":0})");
  // The total counts what was recorded, whatever its kind. The negative offset is raised to 0, and
  // the entry list stays empty.
  EXPECT_EQ(v["total"].num, 2);
  EXPECT_EQ(v["frame"].num, 3);
  EXPECT_EQ(v["offset"].num, 0);
  EXPECT_TRUE(v["entries"].arr.empty());
  JVal d = run_json(R"({"cmd":"record_frame_dump","id":3,"count":1,"offset":1})");
  ASSERT_EQ(d["entries"].arr.size(), 1u);
  // i is the record's place in the whole recording, so after skipping one entry the first one
  // listed has i 1 and address 0x1008.
  EXPECT_EQ(d["entries"].arr[0]["i"].num, 1);
  EXPECT_EQ(d["entries"].arr[0]["kind"].str, "ramr");
  EXPECT_EQ(d["entries"].arr[0]["addr"].str, "0x00001008");
  EXPECT_EQ(run_json(R"({"cmd":"record_frame_dump","id":3,"kind":3})")["entries"].arr.size(), 0u);
  // Frame -1 switches the read watch off, so reads made by later tests are not recorded.
  debug_server_read_watch_arm(0, 0, -1);
  s_frame_count = 0;
}

// ---- frame history ---------------------------------------------------------------------

class FrameCommands : public ::testing::Test {
 protected:
  // The history and its count are globals. Setting the count to 0 is enough to make the buffer
  // empty, since a frame is looked up only if the count covers it.
  void SetUp() override {
    machine_reset();
    s_history_count = 0;
  }
  void TearDown() override { s_history_count = 0; }
  // Frames [first, count) recorded, each entry holding its number.
  void record(uint64_t first, uint64_t count) {
    for (uint64_t f = first; f < count; ++f) {
      // The history is a ring, so a slot is shared by frames that lie DEBUG_HISTORY_FRAMES apart.
      // The stored frame number tells which of them it holds, and the lookup tests rely on that.
      DebugFrameEntry& e = s_frame_history[f % DEBUG_HISTORY_FRAMES];
      std::memset(&e, 0, sizeof e);
      e.frame = uint32_t(f);
      // -1 means the frame was not verified. The memset leaves 0, which first_failure counts as a
      // failed check, so this has to be set after it.
      e.verify_pass = -1;
      // Puts the frame number into a register value, so a reply can be traced to its slot: frame
      // 298 becomes 0x4000012A.
      e.cop0_sr = uint32_t(f) | 0x40000000u;
      e.pad_buttons = 0xFFFF;
      e.disp_w = 320, e.disp_h = 240;
      // Thirteen characters and the terminating zero.
      std::memcpy(e.last_func, "(no tracking)", 14);
    }
    // The count is the number of frames recorded since the start, so the newest frame is count - 1
    // and the first one not yet there is count.
    s_history_count = count;
  }
};

TEST_F(FrameCommands, HistoryWindowAndFrameRanges) {
  // An empty history also reports oldest and newest as 0, so a client has to look at count to tell
  // it from a history that holds just frame 0.
  EXPECT_EQ(run(R"({"cmd":"history","id":1})"), "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
  record(0, 300);
  EXPECT_EQ(run(R"({"cmd":"history","id":1})"), "{\"id\":1,\"ok\":true,\"count\":300,\"oldest\":0,\"newest\":299}\n");
  // Both ends belong to the range: 10 to 209 is exactly 200 frames and accepted, 10 to 210 is 201
  // and refused. A reversed range is not an error but gives an empty list. For 290 to 309, frames
  // 300 and up are not recorded yet take their places, so 20 entries come back.
  struct Case {
    const char* request;
    const char* error;  // null: ok
    size_t frames;
  } cases[] = {
      {R"({"cmd":"frame_range","id":2,"start":10,"end":210})", "max 200 frames per request", 0},
      {R"({"cmd":"frame_range","id":2,"start":10,"end":209})", nullptr, 200},
      {R"({"cmd":"frame_range","id":2,"start":20,"end":10})", nullptr, 0},
      {R"({"cmd":"frame_range","id":2,"start":10})", "missing start/end", 0},
      {R"({"cmd":"frame_range","id":2,"start":-1,"end":5})", "missing start/end", 0},
      {R"({"cmd":"frame_range","id":2,"start":"x","end":5})", "missing start/end", 0},
      {R"({"cmd":"frame_timeseries","id":2,"start":0,"end":400})", "max 200 frames per request", 0},
      {R"({"cmd":"frame_timeseries","id":2,"start":290,"end":309})", nullptr, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    JVal v = run_json(c.request);
    if (c.error) {
      EXPECT_EQ(v["error"].str, c.error);
      continue;
    }
    EXPECT_TRUE(v["ok"].b);
    // The two commands name their list differently, so the one that is present is used.
    EXPECT_EQ((v.has("frames") ? v["frames"] : v["ts"]).arr.size(), c.frames);
  }
  JVal r = run_json(R"({"cmd":"frame_range","id":3,"start":298,"end":300})");
  EXPECT_EQ(r["frames"].arr[0]["sr"].str, "0x4000012A");
  EXPECT_EQ(r["frames"].arr[0]["pad"].str, "0xFFFF");
  EXPECT_FALSE(r["frames"].arr[2]["available"].b);
  // Needed next to the check above, because a missing key would read as false as well.
  EXPECT_TRUE(r["frames"].arr[2].has("available"));
  JVal t = run_json(R"({"cmd":"frame_timeseries","id":3,"start":299,"end":300})");
  EXPECT_EQ(t["ts"].arr[0]["f"].num, 299);
  // The time series marks a missing frame with null where frame_range uses an object with
  // available set to false.
  EXPECT_EQ(t["ts"].arr[1].type, JVal::NUL);

  // A slot written over by a later frame shows as unavailable, not as it.
  s_frame_history[5].frame = 36005;
  // The slot for frame 5 now claims a later frame number, so returning it would show the wrong
  // frame. This differs from frame 300 below, which has not been recorded and gets another
  // message.
  EXPECT_EQ(run(R"({"cmd":"get_frame","id":4,"frame":5})"), error_reply(4, "frame record mismatch"));
  EXPECT_FALSE(run_json(R"({"cmd":"frame_range","id":4,"start":5,"end":5})")["frames"].arr[0]["available"].b);
  EXPECT_EQ(run(R"({"cmd":"get_frame","id":4,"frame":300})"), error_reply(4, "frame not in buffer"));
  EXPECT_EQ(run(R"({"cmd":"get_frame","id":4})"), error_reply(4, "missing frame"));
  JVal g = run_json(R"({"cmd":"get_frame","id":4,"frame":7})");
  EXPECT_EQ(g["frame"].num, 7);
  EXPECT_EQ(g["display"]["w"].num, 320);
  EXPECT_EQ(g["last_func"].str, "(no tracking)");
  EXPECT_EQ(g["gpr"].arr.size(), 32u);

  // Every record still has verify_pass -1, so frames that were not verified do not count as
  // failures.
  EXPECT_EQ(run(R"({"cmd":"first_failure","id":5})"),
            "{\"id\":5,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");
  s_frame_history[40].verify_pass = 0;
  s_frame_history[40].diff_count = 3;
  EXPECT_EQ(run(R"({"cmd":"first_failure","id":5})"), "{\"id\":5,\"ok\":true,\"frame\":40,\"diff_count\":3}\n");
}

TEST_F(FrameCommands, SnapshotSlotsAndReadFrameRam) {
  // 2148139008 is 0x800A0000 as a plain number, so the first two rows ask for the same address in
  // both forms. Address 0 is accepted. A missing slot gets the same message as one out of range.
  struct Slot {
    const char* request;
    const char* reply;
  } slots[] = {
      {R"({"cmd":"set_snapshot","id":1,"slot":0,"addr":"0x800A0000"})",
       "{\"id\":1,\"ok\":true,\"slot\":0,\"addr\":\"0x800A0000\"}\n"},
      {R"({"cmd":"set_snapshot","id":1,"slot":1,"addr":2148139008})",
       "{\"id\":1,\"ok\":true,\"slot\":1,\"addr\":\"0x800A0000\"}\n"},
      {R"({"cmd":"set_snapshot","id":1,"slot":2,"addr":0})",
       "{\"id\":1,\"ok\":true,\"slot\":2,\"addr\":\"0x00000000\"}\n"},
      {R"({"cmd":"set_snapshot","id":2,"addr":"0x800A0000"})",
       "{\"id\":2,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n"},
      {R"({"cmd":"set_snapshot","id":2,"slot":4,"addr":"0x800A0000"})",
       "{\"id\":2,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n"},
      {R"({"cmd":"set_snapshot","id":2,"slot":3})", "{\"id\":2,\"ok\":false,\"error\":\"missing addr\"}\n"},
  };
  for (const Slot& s : slots) EXPECT_EQ(run(s.request), s.reply) << s.request;
  // Slot 2 was set to address 0 and is inactive, so setting 0 is the way to switch a slot off.
  // Slot 3 is unchanged, since the request without an address was refused.
  EXPECT_EQ(
      run(R"({"cmd":"get_snapshots","id":3})"),
      "{\"id\":3,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x800A0000\",\"active\":1},{\"slot\":1,\"addr\":"
      "\"0x800A0000\",\"active\":1},{\"slot\":2,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":3,\"addr\":"
      "\"0x00000000\",\"active\":0}]}\n");

  // Frame 9 holds two adjacent slots.
  record(0, 10);
  DebugFrameEntry& e = s_frame_history[9];
  // Each slot covers 128 bytes, so slot 0 ends at 0x8001007F and slot 1 carries on at 0x80010080
  // without a gap.
  e.snapshot_addrs[0] = 0x80010000;
  e.snapshot_addrs[1] = 0x80010080;
  // Each byte equals the low byte of its guest address, in both slots. Three bytes read from
  // 0x80010082 therefore come from slot 1, offset 2, and give 82 83 84.
  for (int i = 0; i < 128; ++i) e.snapshot_bytes[0][i] = uint8_t(i), e.snapshot_bytes[1][i] = uint8_t(0x80 + i);
  struct Read {
    const char* request;
    const char* hex;  // null: refused with `error`
    const char* error;
  } reads[] = {
      {R"({"cmd":"read_frame_ram","id":4,"frame":9,"addr":"0x80010010","len":0})", "10", nullptr},
      {R"({"cmd":"read_frame_ram","id":4,"frame":9,"addr":"0x80010010","len":-3})", "10", nullptr},
      {R"({"cmd":"read_frame_ram","id":4,"frame":9,"addr":"0x8001007E","len":2})", "7e7f", nullptr},
      {R"({"cmd":"read_frame_ram","id":4,"frame":9,"addr":"0x80010082","len":3})", "828384", nullptr},
      // Across the end of slot 0, even though slot 1 goes on from there.
      {R"({"cmd":"read_frame_ram","id":4,"frame":9,"addr":"0x8001007E","len":4})", nullptr,
       "address not in any snapshot region for this frame"},
      {R"({"cmd":"read_frame_ram","id":4,"frame":9,"addr":"0x80020000"})", nullptr,
       "address not in any snapshot region for this frame"},
      {R"({"cmd":"read_frame_ram","id":4,"frame":10,"addr":"0x80010000"})", nullptr, "frame not in buffer"},
      {R"({"cmd":"read_frame_ram","id":4,"frame":9})", nullptr, "missing addr"},
      {R"({"cmd":"read_frame_ram","id":4,"addr":"0x80010000"})", nullptr, "missing frame"},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.request);
    JVal v = run_json(r.request);
    // An entry with hex set expects data and the others expect their error. A len of 0 or less
    // reads one byte, as in read_ram.
    if (r.hex)
      EXPECT_EQ(v["hex"].str, r.hex);
    else
      EXPECT_EQ(v["error"].str, r.error);
  }
  // The length is first cut to 128, which fits here because the read starts at the slot's first
  // byte. A shorter read that runs past the slot's end is refused and not shortened, as the four
  // bytes from 0x8001007E show.
  EXPECT_EQ(run_json(R"({"cmd":"read_frame_ram","id":4,"frame":9,"addr":"0x80010000","len":500})")["len"].num, 128);
}

TEST_F(FrameCommands, ReadWatchArming) {
  s_frame_count = 50;
  EXPECT_EQ(run(R"({"cmd":"record_frame","id":1,"frame":60})"),
            "{\"id\":1,\"ok\":true,\"armed_frame\":60,\"cur_frame\":50}\n");
  // A delay after the next load arms nothing now.
  EXPECT_EQ(run(R"({"cmd":"record_frame","id":2,"frame":1000,"after_load":5})"),
            "{\"id\":2,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":50}\n");
  debug_server_note_savestate_loaded();
  // The delay counts from the frame at which the load is reported: 50 + 5. The frame 1000 sent
  // along with after_load is not used.
  EXPECT_EQ(s_rec_frame, 55);
  const std::string dump = run(R"({"cmd":"record_frame_dump","id":3})");
  EXPECT_EQ(dump, "{\"id\":3,\"ok\":true,\"frame\":55,\"total\":0,\"overflow\":0,\"offset\":0,\"entries\":[]}\n\n");
  run(R"({"cmd":"record_frame","id":4})");
  // A request without a frame disarms the recording.
  EXPECT_EQ(s_rec_frame, -1);
  s_frame_count = 0;
}

// ---- save states, rewind, refusals, quit ---------------------------------------------------

TEST_F(FrameCommands, SavestateRequests) {
  // A slot of the wrong type is reported as missing, but an op of the wrong type as an invalid op.
  // "saves" shows that the whole word has to match and not just its beginning.
  struct Case {
    std::string request, error;  // error "": accepted
  } cases[] = {
      {R"({"cmd":"savestate","id":1,"slot":12,"op":"save"})", "slot 12 out of range (0..11)"},
      {R"({"cmd":"savestate","id":1,"op":"save"})", "missing slot"},
      {R"({"cmd":"savestate","id":1,"slot":"three","op":"save"})", "missing slot"},
      {R"({"cmd":"savestate","id":1,"slot":3})", "missing op"},
      {R"({"cmd":"savestate","id":1,"slot":3,"op":"saves"})", "op must be save|load"},
      {R"({"cmd":"savestate","id":1,"slot":3,"op":5})", "op must be save|load"},
      {R"({"cmd":"savestate","id":1,"slot":3,"op":"save"})", ""},
      {R"({"cmd":"savestate","id":1,"slot":11,"op":"load"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Taken before each request, so a refused one can be shown to have reached neither save nor
    // load.
    const int saves = g_machine.saves, loads = g_machine.loads;
    JVal v = run_json(c.request);
    EXPECT_EQ(v["ok"].b, c.error.empty());
    EXPECT_EQ(v["error"].str, c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(g_machine.saves + g_machine.loads, saves + loads) << "nothing asked for";
    }
  }
  // Out of the whole table, two requests get through: the save to slot 3 and the load from slot
  // 11.
  EXPECT_EQ(g_machine.saves, 1);
  EXPECT_EQ(g_machine.loads, 1);
  EXPECT_EQ(run(R"({"cmd":"savestate","id":2,"slot":4,"op":"save"})"),
            "{\"id\":2,\"ok\":true,\"op\":\"save\",\"slot\":4}\n");
  // From here on the machine declines savestate requests. The text returned lists possible causes,
  // since the command learns only that the request was refused.
  g_machine.savestate_accepts = 0;
  EXPECT_EQ(run_json(R"({"cmd":"savestate","id":3,"slot":4,"op":"load"})")["error"].str,
            "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
  // During a match: the host asks the session, a guest is refused.
  g_machine.netplay_active = 1;
  EXPECT_EQ(run_json(R"({"cmd":"savestate","id":4,"slot":2,"op":"save"})")["error"].str,
            "savestate refused (netplay guest; host-only)");
  // The savestate system is still set to decline, so the ok that follows can only come from the
  // session taking the request.
  g_machine.netplay_host = 1;
  EXPECT_TRUE(run_json(R"({"cmd":"savestate","id":5,"slot":2,"op":"load"})")["ok"].b);
  EXPECT_EQ(g_machine.netplay_loads, 1);
  EXPECT_EQ(g_machine.last_slot, 2);
  // The two saves are slot 3 from the table and slot 4 after it; the requests made during the
  // match added none.
  EXPECT_EQ(g_machine.saves, 2) << "the savestate system was not asked during the match";

  EXPECT_TRUE(run_json(R"({"cmd":"savestate_status","id":6})").has("last_slot"));
  EXPECT_EQ(run(R"({"cmd":"rewind_status","id":7})"),
            "{\"id\":7,\"ok\":true,\"enabled\":0,\"open\":0,\"title_blocked\":0,\"snaps\":0}\n\n");
  JVal s = run_json(R"({"cmd":"snapshot_status","id":8})");
  // Only the presence of the keys is checked, so the test does not tie itself to particular
  // values.
  for (const char* key : {"callback_active", "host_call_depth", "site", "pc", "safe"}) EXPECT_TRUE(s.has(key)) << key;
}

std::atomic<int> g_quit_calls{0};
std::string g_quit_origin;
// Copies the text, so the check does not depend on how long the caller's string lives. The counter
// shows that the hook ran once and not again.
void quit_hook(const char* origin) {
  ++g_quit_calls;
  g_quit_origin = origin;
}

TEST_F(FrameCommands, QuitAnswersAndHandsTheEndToTheHost) {
  debug_server_set_quit_hook(quit_hook);
  // The client gets its reply even though the request ends the run; the command calls the hook and
  // leaves the actual ending to it.
  EXPECT_EQ(run(R"({"cmd":"quit","id":12})"), "{\"id\":12,\"ok\":true}\n");
  EXPECT_EQ(g_quit_calls.load(), 1);
  EXPECT_EQ(g_quit_origin, "tcp_quit");
  EXPECT_EQ(debug_server_quit_requested(), 1);
  // Takes the hook out again, so that a later quit does not call into this test's counters.
  debug_server_set_quit_hook(nullptr);
}

}  // namespace
