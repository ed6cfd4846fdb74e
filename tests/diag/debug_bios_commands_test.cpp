// The debug commands of the guest's BIOS side: the function-entry trace's
// arm list and ring, the unknown-dispatch and BIOS-call rings with their
// count tables, the natively handled calls, the TTY, the BIOS image, the
// event control blocks in guest RAM and the GPU's upload records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "diag/debug_server/debug_server.h"
#include "diag/fntrace.h"
#include "diag/psx_segment_miss.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_bios_backend.h"
#include "tests/diag/command_machine.h"

namespace {

class BiosCommands : public ::testing::Test {
 protected:
  void SetUp() override { machine_reset(); }
  void TearDown() override {
    debug_cpu_ptr = nullptr;
    fntrace_arm_clear();
    fntrace_clear();
  }
};

TEST_F(BiosCommands, ArmListAndRingOfTheFunctionEntryTrace) {
  EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"missing target\"}\n");
  EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":2,"target":"80020000"})"),
            "{\"id\":2,\"ok\":true,\"target\":\"0x80020000\",\"armed\":1}\n");
  EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":3,"target":"ffffffff"})"),
            "{\"id\":3,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":1}\n")
      << "record-all leaves the list as it is";
  EXPECT_EQ(run(R"({"cmd":"fntrace_armed","id":4})"),
            "{\"id\":4,\"ok\":true,\"count\":1,\"targets\":[\"0x80020000\"]}\n");
  EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":5,"target":0})"), "{\"id\":5,\"ok\":true}\n");
  EXPECT_EQ(fntrace_arm_count(), 0u);

  fntrace_arm(0xFFFFFFFFu);
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  for (uint32_t i = 0; i < 6; ++i) {
    cpu.gpr[4] = i;
    fntrace_record(&cpu, cpu.gpr, 0x80020000 + 0x100 * (i % 2));
  }
  // Newest first without sequence keys; a window, oldest first, with them.
  JVal n = run_json(R"({"cmd":"fntrace_dump","id":6,"count":3})");
  EXPECT_EQ(n["total"].num, 6);
  EXPECT_EQ(n["available"].num, 6);
  EXPECT_EQ(n["seq_lo"].num, 0);
  EXPECT_EQ(n["seq_hi"].num, 0);
  ASSERT_EQ(n["entries"].arr.size(), 3u);
  EXPECT_EQ(n["entries"].arr[0]["seq"].num, 5);
  EXPECT_EQ(n["entries"].arr[2]["a0"].str, "0x00000003");
  JVal w = run_json(R"({"cmd":"fntrace_dump","id":7,"seq_hi":0})");
  EXPECT_EQ(w["seq_lo"].num, 0);
  EXPECT_EQ(w["seq_hi"].num, 6);
  ASSERT_EQ(w["entries"].arr.size(), 6u);
  EXPECT_EQ(w["entries"].arr[0]["seq"].num, 0);
  JVal f = run_json(R"({"cmd":"fntrace_dump","id":8,"seq_lo":"2","target_lo":"80020100","target_hi":"80020200"})");
  ASSERT_EQ(f["entries"].arr.size(), 2u);
  EXPECT_EQ(f["entries"].arr[0]["seq"].num, 3);
  EXPECT_EQ(f["target_lo"].str, "0x80020100");
  EXPECT_EQ(run(R"({"cmd":"fntrace_clear","id":9})"), "{\"id\":9,\"ok\":true}\n");
  EXPECT_EQ(run_json(R"({"cmd":"fntrace_dump","id":10})")["total"].num, 0);
}

TEST_F(BiosCommands, UnknownDispatchesAndBiosCalls) {
  const uint64_t u0 = crash_trace_unknown_seq_get();
  for (int i = 0; i < 3; ++i) psx_unknown_dispatch_record(0x80090000, 0x90000, 0x80010000, uint32_t(i), 0);
  psx_unknown_dispatch_record(0x800A0000, 0xA0000, 0x80010000, 9, 0);
  JVal t = run_json(R"({"cmd":"unknown_dispatch_log","id":1,"tail":2})");
  EXPECT_EQ(t["total"].num, double(u0 + 4));
  EXPECT_EQ(t["tail"].num, 2);
  ASSERT_EQ(t["entries"].arr.size(), 2u);
  EXPECT_EQ(t["entries"].arr[1]["addr"].str, "0x800A0000");
  EXPECT_EQ(t["entries"].arr[1]["a0"].str, "0x00000009");
  // The summary ranks the count table as it stands, as often as asked.
  for (int pass = 0; pass < 2; ++pass) {
    JVal s = run_json(R"({"cmd":"unknown_dispatch_log","id":2})");
    ASSERT_GE(s["summary"].arr.size(), 2u) << pass;
    EXPECT_EQ(s["summary"].arr[0]["phys"].str, "0x00090000") << pass;
    EXPECT_EQ(s["summary"].arr[0]["count"].num, 3) << pass;
  }

  psx_bioscall_record(0xB0, 0x3D, 0x800005A0, 'h', 0, 0, 0, 0x80010040);
  psx_bioscall_record(0xB0, 0x3D, 0x800005A0, 'i', 0, 0, 0, 0x80010040);
  psx_bioscall_record(0xA0, 0x3F, 0x80000500, 0x80010800, 1, 2, 3, 0x80010080);
  psx_bioscall_record(0xA0, 0x05, 0x80000400, 0, 0, 0, 0, 0x80010090);
  struct Case {
    const char* request;
    size_t rows;
  } cases[] = {
      {R"({"cmd":"bioscall_dump","id":3})", 3},
      {R"({"cmd":"bioscall_dump","id":3,"index":5,"tail":0})", 1},
      {R"({"cmd":"bioscall_dump","id":3,"table":"0xB0"})", 1},
      {R"({"cmd":"bioscall_dump","id":3,"table":""})", 0},
      {R"({"cmd":"bioscall_dump","id":3,"tail":3})", 3},
      {R"({"cmd":"bioscall_dump","id":3,"tail":3,"index":61})", 1},
      {R"({"cmd":"bioscall_dump","id":3,"tail":99,"table":160})", 2},
  };
  for (const Case& c : cases) {
    JVal v = run_json(c.request);
    EXPECT_EQ((v.has("counts") ? v["counts"] : v["entries"]).arr.size(), c.rows) << c.request;
    EXPECT_EQ(v["total"].num, 4) << c.request;
    EXPECT_EQ(v["unique"].num, 3) << c.request;
  }
  JVal b = run_json(R"({"cmd":"bioscall_dump","id":4,"table":"0xB0"})");
  EXPECT_EQ(b["counts"].arr[0]["count"].num, 2);
  EXPECT_EQ(b["counts"].arr[0]["index"].num, 0x3D);
  JVal e = run_json(R"({"cmd":"bioscall_dump","id":5,"tail":1})");
  EXPECT_EQ(e["entries"].arr[0]["table"].str, "0x000000A0");
  EXPECT_EQ(e["entries"].arr[0]["func"].str, "0x80000400");
  EXPECT_EQ(e["entries"].arr[0]["ra"].str, "0x80010090");
}

TEST_F(BiosCommands, TtyBiosImageAndNativelyHandledCalls) {
  g_machine.tty = "hello\n";
  g_machine.tty_total = 1006;
  EXPECT_EQ(run(R"({"cmd":"guest_tty_dump","id":1})"),
            "{\"id\":1,\"ok\":true,\"total\":1006,\"tail\":6,\"hex\":\"68656c6c6f0a\"}\n");
  EXPECT_EQ(run(R"({"cmd":"guest_tty_dump","id":1,"tail":3})"),
            "{\"id\":1,\"ok\":true,\"total\":1006,\"tail\":3,\"hex\":\"6c6f0a\"}\n");
  for (const char* tail : {"0", "-4"})
    EXPECT_EQ(run(std::string(R"({"cmd":"guest_tty_dump","id":1,"tail":)") + tail + "}"),
              "{\"id\":1,\"ok\":true,\"total\":1006,\"tail\":0,\"hex\":\"\"}\n");

  psx_bios_image.image_id = "test \"rom\"";
  psx_bios_image.sha256 = "ab";
  psx_bios_image.crc32 = 0x0BADF00D;
  psx_bios_image.size = 0x80000;
  psx_bios_image.kbless_ram_lo = 0x500;
  psx_bios_image.image_wordsum = 0x1234ABCD;
  JVal b = run_json(R"({"cmd":"bios_info","id":2})");
  EXPECT_EQ(b["image_id"].str, "test \"rom\"");
  EXPECT_EQ(b["crc32"].str, "0BADF00D");
  EXPECT_EQ(b["kbless_ram_lo"].str, "0x500");
  EXPECT_EQ(b["loaded_wordsum"].str, "1234ABCD");
  EXPECT_EQ(b["match"].num, 1);

  EXPECT_EQ(run(R"({"cmd":"hle_dump","id":3})"),
            "{\"id\":3,\"ok\":true,\"backend\":\"test-hle\",\"boot_skip\":0,\"boot_turbo_active\":0,\"total\":0}\n");
  g_machine.hle_total = 20000;
  for (uint64_t q : {3615ull, 3616ull, 3617ull, 19999ull}) {
    PsxHleCallRecord r{};
    r.seq = q;
    r.vec = 0xB0;
    r.fn = q == 3617 ? 0x3D : 0x17;
    g_machine.hle.push_back(r);
  }
  JVal far = run_json(R"({"cmd":"hle_dump","id":4,"tail":5,"since":0})");
  EXPECT_EQ(far["start"].num, 3616) << "a start too far behind is the oldest held";
  EXPECT_EQ(far["entries"].arr.size(), 3u);
  EXPECT_EQ(far["truncated"].num, 0);
  JVal fn = run_json(R"({"cmd":"hle_dump","id":4,"tail":100000,"fn":61})");
  ASSERT_EQ(fn["entries"].arr.size(), 1u);
  EXPECT_EQ(fn["entries"].arr[0]["fn"].str, "0x3D");
  EXPECT_EQ(fn["entries"].arr[0]["vec"].str, "0xB0");
  EXPECT_EQ(run_json(R"({"cmd":"hle_dump","id":4,"tail":1})")["start"].num, 19999);
}

TEST_F(BiosCommands, EventControlBlocksComeFromRam) {
  EXPECT_EQ(run(R"({"cmd":"evcb_snapshot","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  cpu.gpr[4] = 0xF0000003;
  debug_cpu_ptr = &cpu;
  auto table = [](uint32_t base, uint32_t bytes) {
    machine_ram_write32(0x120, base);
    machine_ram_write32(0x124, bytes);
    for (uint32_t i = 0; i < 40; ++i) {
      const uint32_t at = (base & 0x1FFFFF) + 28 * i;
      if (at + 28 <= (2u << 20)) machine_ram_write32(at, 0xF0000000u + i);
    }
  };
  struct Case {
    uint32_t base, bytes, count, read;  // blocks reported, blocks read from RAM
  } cases[] = {
      {0x80001000, 923, 32, 32},
      {0x80001000, 27, 0, 0},
      {0x801FFF00, 280, 10, 9},  // the tenth block would end past RAM
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    table(c.base, c.bytes);
    const std::string reply = run(R"({"cmd":"evcb_snapshot","id":2})");
    EXPECT_EQ(reply.substr(reply.size() - 3), "}\n\n");
    JVal v = run_json(R"({"cmd":"evcb_snapshot","id":2})");
    const JVal& s = v["snapshot"];
    EXPECT_EQ(s["tag"].str, "entry");
    EXPECT_EQ(s["evcb_total_bytes"].num, c.bytes);
    EXPECT_EQ(s["entry_count"].num, c.count);
    EXPECT_EQ(s["a0"].str, "0xF0000003");
    ASSERT_EQ(s["entries"].arr.size(), c.count);
    for (uint32_t i = 0; i < c.count; ++i) {
      char want[16];
      std::snprintf(want, sizeof want, "0x%08X", i < c.read ? 0xF0000000u + i : 0u);
      EXPECT_EQ(s["entries"].arr[i]["class"].str, want) << i;
    }
  }
  EXPECT_EQ(run(R"({"cmd":"evcb_walk_dump","id":3})"),
            "{\"id\":3,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[]}\n");
  EXPECT_EQ(run(R"({"cmd":"evcb_walk_stats","id":4})"),
            "{\"id\":4,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
            "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}\n");
}

TEST_F(BiosCommands, UploadRecordsNameTheirRegisters) {
  CommandMachine::Upload u{};
  u.x = 64, u.y = 32, u.w = 16, u.h = 8, u.words = 64;
  u.fw0 = 0xA0000000, u.fw1 = 0x00200040;
  u.func = 0x80030000, u.sp = 0x801FFE00, u.ra = 0x80030100, u.s1 = 0x11, u.s2 = 0x22, u.a0 = 0xA, u.a1 = 0xB;
  u.frame = 12;
  u.stk[9] = 0x99;
  g_machine.uploads.push_back(u);
  JVal v = run_json(R"({"cmd":"a0_history","id":1})");
  EXPECT_EQ(v["count"].num, 1);
  const JVal& e = v["uploads"].arr[0];
  EXPECT_EQ(e["sp"].str, "0x801FFE00");
  EXPECT_EQ(e["ra"].str, "0x80030100");
  EXPECT_EQ(e["s1"].str, "0x00000011");
  EXPECT_EQ(e["s2"].str, "0x00000022");
  EXPECT_EQ(e["a0"].str, "0x0000000A");
  EXPECT_EQ(e["a1"].str, "0x0000000B");
  EXPECT_EQ(e["words"].num, 64);
  EXPECT_EQ(e["stk"].arr[9].str, "0x00000099");
  EXPECT_EQ(run(R"({"cmd":"c0_history","id":2})"), "{\"id\":2,\"ok\":true,\"count\":0,\"total\":0,\"reads\":[]}\n");
}

}  // namespace
