// The build step that checks translations against the built program
// (tools/game_tables/kelvane-game-tables), on a small program of words we
// write: declarations that match give tables whose index and records point
// where they should; a declaration the program's bytes do not bear out
// fails, naming the function, with the build's exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

#include "runtime/devices/psx_hash.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLoad = 0x80010000u;

// 64 words of code: word i is 0x24020000 + i (addiu v0, zero, i).
std::string program_exe() {
  std::string exe(0x800, '\0');
  exe.replace(0, 8, "PS-X EXE");
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) exe[at + i] = char(v >> (8 * i));
  };
  // The header's start address and load address are both kLoad, and the size at 0x1C must equal
  // the payload's length.
  put(0x10, kLoad);
  put(0x18, kLoad);
  put(0x1C, 0x800);
  std::string payload(0x800, '\0');
  // The words are stored lowest byte first and fill 0x100 bytes; the rest of the payload stays
  // zero.
  for (uint32_t i = 0; i < 64; ++i)
    for (int b = 0; b < 4; ++b) payload[4 * i + b] = char((0x24020000u + i) >> (8 * b));
  return exe + payload;
}

// Skips the 0x800-byte header: 0x80010010 with 32 bytes covers file offsets 0x810 to 0x82F, which
// are words 4 to 11. The range must lie inside the payload, as nothing here checks it.
uint32_t crc_of(uint32_t addr, uint32_t bytes) {
  const std::string exe = program_exe();
  return crc32_compute(exe.data() + 0x800 + (addr - kLoad), bytes);
}

// A status of -1 means the tool did not start or did not exit normally.
struct ToolRun {
  int status = -1;
  std::string output, generated;
};

// Writes the three inputs into dir, runs the tool through the shell and collects its exit status,
// its messages and the tables it wrote.
ToolRun run_tool(const fs::path& dir, const std::string& declarations) {
  fs::create_directories(dir);
  std::ofstream(dir / "p.exe", std::ios::binary) << program_exe();
  // The addresses are sign-extended to 64 bits. The end symbol lies 0x100 bytes after the start,
  // just past the 64 words, although the payload itself is longer.
  std::ofstream(dir / "p.sym") << "ffffffff80010000 T _start\nffffffff80010100 T _etext_translated\n";
  std::ofstream(dir / "t.cpp") << "// translations\n" << declarations;
  const fs::path out = dir / "tables.cpp";
  // The failing cases share one directory, so tables left by an earlier run would otherwise be
  // read as this run's output.
  fs::remove(out);
  const std::string cmd = std::string(KELVANE_PYTHON3) + " " + KELVANE_GAME_TABLES_TOOL + " --exe " +
                          (dir / "p.exe").string() + " --sym " + (dir / "p.sym").string() + " --translations " +
                          (dir / "t.cpp").string() + " --program P.EXE --out " + out.string() + " 2>&1";
  ToolRun r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) r.output += buf;
  // pclose returns a wait status, not the exit code, so it has to be unpacked before it can be
  // compared with 0 or 1.
  const int st = p ? pclose(p) : -1;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // If the tool wrote no file, the stream fails to open and generated is left empty, which the
  // failing cases test for.
  std::ifstream g(out);
  r.generated = std::string(std::istreambuf_iterator<char>(g), std::istreambuf_iterator<char>());
  return r;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08Xu", v);
  return b;
}

// Ends with a newline so that declarations can be joined with each one on its own line.
std::string range(uint32_t addr, uint32_t bytes, uint32_t crc) {
  return "KT_RANGE(" + hex(addr) + ", " + std::to_string(bytes) + ", " + hex(crc) + ")\n";
}

}  // namespace

TEST(GameTablesTool, MatchingDeclarationsGiveTheProgramsTables) {
  const fs::path dir = host_test_scratch("game_tables_ok");
  // The label at 0x80010020 falls inside fn_a's range, 0x80010010 to 0x8001002F. fn_b has two
  // ranges with a gap between them, so its record must cover more than one.
  const std::string decl = "KT_FUNC(0x80010010u, fn_a)\n" + range(0x80010010u, 32, crc_of(0x80010010u, 32)) +
                           "KT_LABEL(0x80010020u)\n"
                           "KT_FUNC(0x80010080u, fn_b)\n" + range(0x80010080u, 16, crc_of(0x80010080u, 16)) +
                           range(0x800100C0u, 8, crc_of(0x800100C0u, 8));
  const ToolRun r = run_tool(dir, decl);
  ASSERT_EQ(r.status, 0) << r.output;
  // Three records are two entries and one label. The index has 29 slots because 0x10010 and
  // 0x10080 are 0x70 bytes apart, which is 28 words, plus one for the last.
  EXPECT_NE(r.output.find("P.EXE: 2 functions, 3 records"), std::string::npos) << r.output;
  // Slots from the lowest record (0x10010) to the highest (0x10080): the
  // entry, its label, the second entry.
  EXPECT_NE(r.generated.find("const uint16_t kt_index[29] = {"), std::string::npos) << r.generated;
  // The two small numbers agree with a first range and a range count: fn_a has one range from 0,
  // fn_b two from 1. The label's record repeats fn_a's pair and function but holds its own address
  // in the second field, where entries hold zero.
  EXPECT_NE(r.generated.find("{0x80010010u, 0x00000000u, 0, 1, fn_a},"), std::string::npos) << r.generated;
  EXPECT_NE(r.generated.find("{0x80010020u, 0x80010020u, 0, 1, fn_a},"), std::string::npos) << r.generated;
  EXPECT_NE(r.generated.find("{0x80010080u, 0x00000000u, 1, 2, fn_b},"), std::string::npos) << r.generated;
  // The text bounds appear without the 0x80000000 segment bits: 0x80010000 becomes 0x00010000.
  EXPECT_NE(r.generated.find("kt_records, 3, kt_ranges, 3, 0x00010000u, 0x00010100u}"), std::string::npos)
      << r.generated;
  EXPECT_NE(r.generated.find("psx_game_unit_offer(&kt_program);"), std::string::npos);
  EXPECT_NE(r.generated.find("\"P.EXE\", &kt_tables, kt_range_crcs, 2}"), std::string::npos);
}

TEST(GameTablesTool, DeclarationsTheProgramDoesNotBearOutFailTheBuild) {
  // The correct CRC lets the other cases fail for their own reason alone; the changed-byte case
  // flips its lowest bit instead of altering the program. The range past the text ends at
  // 0x80010110, beyond 0x80010100, and the outside label at 0x80010040 lies past fn_a's last byte,
  // 0x8001002F.
  const uint32_t good = crc_of(0x80010010u, 32);
  struct Case {
    const char* what;
    std::string decl, message;
  } cases[] = {
      {"a changed byte", "KT_FUNC(0x80010010u, fn_a)\n" + range(0x80010010u, 32, good ^ 1),
       "t.cpp:2: fn_a (0x80010010): the code at 0x80010010 (32 bytes) has CRC-32 0x"},
      {"a range past the text", "KT_FUNC(0x800100F0u, fn_a)\n" + range(0x800100F0u, 32, 0),
       "fn_a (0x800100F0): the range 0x800100F0 (+32) is not whole words of the program's text"},
      {"no range", "KT_FUNC(0x80010010u, fn_a)\n", "fn_a (0x80010010) has no KT_RANGE"},
      {"a label outside", "KT_FUNC(0x80010010u, fn_a)\n" + range(0x80010010u, 32, good) + "KT_LABEL(0x80010040u)\n",
       "fn_a (0x80010010): 0x80010040 lies outside its code ranges"},
      {"an address twice",
       "KT_FUNC(0x80010010u, fn_a)\n" + range(0x80010010u, 32, good) + "KT_FUNC(0x80010010u, fn_b)\n" +
           range(0x80010010u, 32, good),
       "fn_b (0x80010010): 0x80010010 is declared twice"},
      {"an unreadable line", "KT_FUNC(0x80010010u fn_a)\n", "t.cpp:2: cannot read this declaration"},
      {"nothing declared", "", "declares no translation"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool(host_test_scratch("game_tables_bad"), c.decl);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.output;
    // Python also exits with 1 on an uncaught exception, so the tool's own prefix shows that it
    // reported the failure itself.
    EXPECT_NE(r.output.find("kelvane-game-tables: "), std::string::npos) << c.what;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
    EXPECT_TRUE(r.generated.empty()) << c.what << ": tables were written";
  }
}
