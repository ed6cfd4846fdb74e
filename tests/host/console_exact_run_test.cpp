// Console exactness in the running program: each of our programs of the
// kernel- and register-level answers is booted from a disc of its own
// (headless) and prints what it found; the lines must be the console's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

// The CD-ROM program's disc: the program's file system as track 1 (2048-byte
// sectors), then a pregap up to 40:00:00 and a second data track of one
// second (raw Mode 2 sectors, each header naming its own position).
std::string make_far_disc(const fs::path& dir, const std::string& iso) {
  // Disc addresses run 150 sectors ahead of logical sector numbers, so 40:00:00 is 40 * 60 * 75 -
  // 150 = 179850. One second is 75 sectors.
  enum : uint32_t { kTrack2 = 40 * 60 * 75 - 150, kTrack2Sectors = 75 };
  const uint32_t track1 = uint32_t(fs::file_size(iso) / 2048);
  std::ofstream bin(dir / "FAR.BIN", std::ios::binary);
  // Packs two decimal digits into one byte, so 16 becomes 0x16; the value must stay below 100.
  auto bcd = [](uint32_t v) { return char(((v / 10) << 4) | (v % 10)); };
  for (uint32_t k = 0; k < kTrack2Sectors; ++k) {
    std::string s(2352, '\0');
    // Sets bytes 1 to 10 and leaves 0 and 11 at zero, which makes the 12-byte sync pattern that
    // opens a raw sector.
    std::fill(s.begin() + 1, s.begin() + 11, char(0xFF));
    // Adds the 150 back to get the address on the disc. For k = 16, a is 180016, which splits into
    // 40:00:16, the header the CD-ROM program is expected to read there.
    const uint32_t a = kTrack2 + k + 150;
    s[12] = bcd(a / 4500), s[13] = bcd(a / 75 % 60), s[14] = bcd(a % 75), s[15] = 2;
    s[18] = s[22] = 0x08;  // a data sector's subheader, twice
    bin << s;
  }
  // The pregap fills the space from the end of track 1 to sector 179850. With a 200-sector track 1
  // it is 179650 sectors, written 39:55:25. The subtraction is unsigned, so track 1 must be
  // shorter than 179850 sectors.
  const uint32_t gap = kTrack2 - track1;
  char pregap[16];
  std::snprintf(pregap, sizeof pregap, "%02u:%02u:%02u", gap / 4500, gap / 75 % 60, gap % 75);
  const fs::path cue = dir / "far.cue";
  // The sheet names both images without a folder, so the ISO must lie in dir beside it. The
  // temporary stream closes at the end of this statement, which puts the whole text on disk before
  // the path is returned.
  std::ofstream(cue) << "FILE \"" << fs::path(iso).filename().string() << "\" BINARY\n  TRACK 01 MODE1/2048\n"
                     << "    INDEX 01 00:00:00\nFILE \"FAR.BIN\" BINARY\n  TRACK 02 MODE2/2352\n    PREGAP " << pregap
                     << "\n    INDEX 01 00:00:00\n";
  return cue.string();
}

// The guest's console lines, in order.
std::vector<std::string> tty_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  // Keeps a line only when "tty: " is at its very start, and cuts those five characters. The
  // host's own messages are dropped, so they can't disturb the comparison.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tty: ", 0) == 0) lines.push_back(line.substr(5));
  return lines;
}

struct Case {
  // Also used to build the scratch folder's name, the name of the guest program ("exact_" plus
  // this) and the test's own name. GoogleTest accepts only letters, digits and underscores there,
  // and each name once.
  const char* program;
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Case. It makes a failure show the program's name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.program; }

class ConsoleExact : public ::testing::TestWithParam<Case> {};

TEST_P(ConsoleExact, TheProgramPrintsWhatTheConsoleAnswers) {
  const Case& c = GetParam();
  const std::string name = std::string("console_exact_") + c.program;
  const auto dir = host_test_scratch(name.c_str());
  std::string disc = host_make_program_iso(dir, std::string("exact_") + c.program, "EXACT.EXE");
  const bool cd = std::string(c.program) == "cd";
  // The CD-ROM program alone needs the second track at 40:00:00. The ISO made above becomes track
  // 1 of the new disc, so it has to be built first.
  if (cd) disc = make_far_disc(dir, disc);
  // The far seeks and the pause there take the CD-ROM program some seconds.
  // Both interpreter engines (the instruction executor and the block
  // engine) must come to the console's answers.
  for (const char* engine : {"PSX_INTERP_BLOCKS=1", "PSX_INTERP_BLOCKS=0"}) {
    SCOPED_TRACE(engine);
    const HostRun r = host_run_program({"--no-launcher", "--disc", disc}, dir,
                                       {cd ? "KELVANE_EXIT_AFTER_FRAMES=400" : "KELVANE_EXIT_AFTER_FRAMES=120", engine});
    // The run must reach its frame limit and end normally before its lines mean anything. A
    // failure here leaves the test at once, so the second engine is then not tried.
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Compares the whole list, so a missing, extra or reordered line fails as well as a wrong one.
    EXPECT_EQ(tty_lines(r.output), c.lines) << r.output;
  }
}

// Each list ends with a "done" line, so a program stopped early by the frame limit can't pass. In
// "exc", the count of 16 is the thirteen instruction cases plus the three fetches; "destination
// kept" is a second check of the overflow. In "cd", the relative time in the pregap counts down to
// track 1: 00:01:68 is sector 143 and 149 - 143 gives 00:00:06, while 00:00:33 gives 116, or
// 00:01:41.
const Case kCases[] = {
    {"exc",
     {"cop1: code 11 cop 1 epc ok", "cop2: code 11 cop 2 epc ok", "cop3: code 11 cop 3 epc ok",
      "lwc2: code 11 cop 2 epc ok", "swc2: code 11 cop 2 epc ok", "lwc1: code 11 cop 1 epc ok",
      "swc3: code 11 cop 3 epc ok", "cop0: code 11 cop 0 epc ok", "reserved: code 10 epc ok", "ades: code 5 epc ok",
      "adel: code 4 epc ok", "break: code 9 epc ok", "overflow: code 12 epc ok", "overflow: destination kept",
      "fetch scratchpad: code 6 epc ok", "fetch mdec: code 6 epc ok", "fetch irq: code 6 epc ok", "exceptions: 16",
      "exc: done"}},
    {"cpu",
     {"cop0 43e00000: none", "mfc0 mtc0 without cu0: moved", "mfc0 mtc0 without cu0: none",
      "swc0 without cu0: code 11 cop 0 epc ok", "swc0 with cu0: none", "gte 4be00000: none", "fetch spu: none",
      "fetch dma: none", "printf %#x: [0] [0xff]", "cpu: done"}},
    {"io",
     {"sb 12345678: dpcr 12345678 madr 00345678 t0 target 5678 i_mask 12340678",
      "masks: madr 00ffffff dicr 00340038 i_mask ffff07ff",
      "joy_mode 5678: byte 38 half 0038 word 00000038; joy_ctrl after 78: 0000",
      "sio_mode 5678: 0078; word at 1f80105a: c0c00000", "cd status: word 18181818 half 1818; after sh 5678: 1a",
      "mdec status 80040000", "gpustat after reset 14802000", "spucnt after sb: 5678; t0 target bytes 78 56",
      "open bus: exp3 word ff785678 half ff78 byte 78; t0 target word 12345678", "io: done"}},
    {"dma",
     {"self-linked: chcr 01000401 flag 0, cpu slower yes; after a chcr write: 00000401, slower no",
      "two nodes: chcr 01000401 flag 0, cpu slower yes; after a chcr write: 00000401, slower no",
      "rect 128x128: bit26 0 bit28 1",
      "texture disable: gp1 09 = 0: e1 fff 07ff, page ffff 07ff; gp1 09 = 1: e1 fff 87ff, after e1 600 page ffff "
      "87ff, page 0 0600",
      "dma: done"}},
    {"timers",
     {"t2 sync 0: stays 0", "t2 sync 1: runs", "t2 sync 2: runs", "t2 sync 3: stays 0", "t2 reset at 10: seen 000007ff",
      "t0 sync 0: pauses in hblank", "t0 sync 1: resets at hblank", "t0 sync 2: counts only in hblank",
      "t0 sync 3: waits for hblank, then runs", "t1 sync 0: pauses in vblank", "t1 sync 1: resets at vblank",
      "t1 sync 2: counts only in vblank", "t1 sync 3: waits for vblank, then runs",
      "one-shot: mode after its irq 0d18 then 0518, fires again: no", "timers: done"}},
    {"regs",
     {"exp2 word ffffffff half ffff byte ff", "dpcr 3b3b3b33", "otc chcr 50000002",
      "otc without trigger: chcr 01000002 table deadbeef", "otc with trigger: chcr 00000002 table 00000000 00ffffff",
      "regs: done"}},
    {"gpu",
     {"dir 0: bit25 0 bit27 0 bit28 1", "dir 1: bit25 1 bit27 0 bit28 1", "dir 2: bit25 1 bit27 0 bit28 1",
      "dir 3: bit25 0 bit27 0 bit28 1", "fill: during 0 after a waited yes", "gp1 09: runs on",
      "gp1 unknown: runs on", "gpu: done"}},
    {"cd",
     {"getlocl after init: int3 00 01 67 02 00 00 00 00", "getlocp after init: int3 01 00 00 00 07 00 01 67",
      "seekl 00:02:16: int2 02", "getstat: int3 02", "getlocl after seek: int3 00 02 16 02 00 00 00 00",
      "getlocp after seek: int3 01 01 00 00 16 00 02 16", "seekl 00:01:68: int2 02",
      "getlocp in the pregap: int3 01 00 00 00 06 00 01 68", "seekl 00:00:33: int2 02",
      "getlocp in the pregap: int3 01 00 00 01 41 00 00 33",
      "read 40:00:16: int3 22 int1 22 int3 02 int2 02; header 40 00 16 02",
      "getlocl after the read: int3 40 00 13 02 00 00 08 00", "getlocp after the read: int3 02 01 00 00 16 40 00 16",
      "getstat: int3 02", "seekl 40:01:02: int2 02", "getlocp in the lead-out: int3 aa 01 00 00 02 40 01 02",
      "seekl 40:31:00: int5 04", "getlocl after it: int5 04", "getlocp after it: int5 04", "cd: done"}},
    {"printf", {"[7 ][42 ][5  ][    9]", "printf: done"}},
    {"mdec",
     {"mdec at rest: 80040000", "blocks during input: 4 5 0 1 2 3",
      "output ready during input: bit27 1 bit31 0, words wanted yes",
      "while it waits unread: bit30 1 bit28 0 after more words", "after the read: bit30 0 bit28 1",
      "the end: all read, idle", "mdec: done"}},
};

// Without a hook the kernel's own entry reports the exception and stops.
TEST(ConsoleExactKernel, AnUnhookedExceptionStopsWithTheKernelsReport) {
  const auto dir = host_test_scratch("console_exact_unhooked");
  const std::string disc = host_make_program_iso(dir, "exact_unhooked", "EXACT.EXE");
  const HostRun r = host_run_program({"--no-launcher", "--disc", disc}, dir, {"KELVANE_EXIT_AFTER_FRAMES=120"});
  // A program that ran on would be ended by the frame limit with 0, as in the runs above, so a
  // non-zero code shows that the exception itself ended the run.
  EXPECT_NE(r.exit_code, 0) << r.output;
  // The guest prints this line before raising; a second line would mean that it got control back.
  EXPECT_EQ(tty_lines(r.output), std::vector<std::string>{"unhooked: raising"}) << r.output;
  // Code 10 is the reserved-instruction exception, the same one that the "reserved" line of the
  // "exc" program reports through its hook.
  EXPECT_NE(r.output.find("kernel: unresolved exception (CAUSE code 10)"), std::string::npos) << r.output;
}

// Makes one test for each entry of kCases, named after its program, so a single one can be picked
// with a filter ending in "/cd".
INSTANTIATE_TEST_SUITE_P(Programs, ConsoleExact, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.program); });

}  // namespace
