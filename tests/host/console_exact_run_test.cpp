// Console exactness in the running program: each of our programs of the
// kernel- and register-level answers is booted from a disc of its own
// (headless) and prints what it found; the lines must be the console's.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_run.h"

namespace {

// The guest's console lines, in order.
std::vector<std::string> tty_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tty: ", 0) == 0) lines.push_back(line.substr(5));
  return lines;
}

struct Case {
  const char* program;
  std::vector<std::string> lines;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.program; }

class ConsoleExact : public ::testing::TestWithParam<Case> {};

TEST_P(ConsoleExact, TheProgramPrintsWhatTheConsoleAnswers) {
  const Case& c = GetParam();
  const std::string name = std::string("console_exact_") + c.program;
  const auto dir = host_test_scratch(name.c_str());
  const std::string disc = host_make_program_iso(dir, std::string("exact_") + c.program, "EXACT.EXE");
  const HostRun r = host_run_program({"--no-launcher", "--disc", disc}, dir, {"KELVANE_EXIT_AFTER_FRAMES=120"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(tty_lines(r.output), c.lines) << r.output;
}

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
    {"regs",
     {"exp2 word ffffffff half ffff byte ff", "dpcr 3b3b3b33", "otc chcr 50000002",
      "otc without trigger: chcr 01000002 table deadbeef", "otc with trigger: chcr 00000002 table 00000000 00ffffff",
      "regs: done"}},
    {"gpu",
     {"dir 0: bit25 0 bit27 0 bit28 1", "dir 1: bit25 1 bit27 0 bit28 1", "dir 2: bit25 1 bit27 0 bit28 1",
      "dir 3: bit25 0 bit27 0 bit28 1", "fill: during 0 after a waited yes", "gp1 09: runs on",
      "gp1 unknown: runs on", "gpu: done"}},
    {"cd",
     {"getlocl after reset: int5 02 80", "getlocp after reset: int3 01 01 00 00 26 00 02 26", "seekl: int2",
      "getlocl after seek: int3 00 02 16 02 00 00 00 00", "getlocp after seek: int3 01 01 00 00 16 00 02 16",
      "cd: done"}},
    {"printf", {"[7 ][42 ][5  ][    9]", "printf: done"}},
};

// Without a hook the kernel's own entry reports the exception and stops.
TEST(ConsoleExactKernel, AnUnhookedExceptionStopsWithTheKernelsReport) {
  const auto dir = host_test_scratch("console_exact_unhooked");
  const std::string disc = host_make_program_iso(dir, "exact_unhooked", "EXACT.EXE");
  const HostRun r = host_run_program({"--no-launcher", "--disc", disc}, dir, {"KELVANE_EXIT_AFTER_FRAMES=120"});
  EXPECT_NE(r.exit_code, 0) << r.output;
  EXPECT_EQ(tty_lines(r.output), std::vector<std::string>{"unhooked: raising"}) << r.output;
  EXPECT_NE(r.output.find("kernel: unresolved exception (CAUSE code 10)"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Programs, ConsoleExact, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.program); });

}  // namespace
