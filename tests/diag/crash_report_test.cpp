// Crash report content, guest peeks, the fatal halt and the reports that
// real faults leave (in child processes).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/plat_paths.h"
#include "diag/crash_trace.h"
#include "diag/profilers.h"
#include "diag/debug_server/debug_server.h"
#include "diag/psx_segment_miss.h"
#include "tests/diag/fake_core.h"
#include "tests/diag/mini_json.h"

// The sanitizers' own fault handlers would report these crashes first.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:allow_user_segv_handler=1";
}

// Faulting functions: exported (the test links with its symbols exported) so
// the report can name them.
extern "C" __attribute__((noinline, no_sanitize("address", "undefined"))) void diag_test_null_write() {
  static volatile uintptr_t zero = 0;
  *reinterpret_cast<volatile int*>(zero) = 1;
}
volatile int g_after_abort = 0;
extern "C" __attribute__((noinline)) void diag_test_abort() {
  // Through a pointer the compiler cannot see as noreturn, so this frame stays.
  static void (*volatile do_abort)() = std::abort;
  do_abort();
  g_after_abort = 1;
}
extern "C" __attribute__((noinline)) void diag_test_trap() { __builtin_trap(); }
extern "C" __attribute__((noinline, no_sanitize("address", "undefined"))) int diag_test_recurse(int depth) {
  volatile char pad[512];
  pad[0] = char(depth);
  // Never true at run time, but the compiler cannot know that.
  if (pad[0] == 1 && depth < 0) return 0;
  return diag_test_recurse(depth + 1) + pad[0];
}

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct CrashReport : ::testing::Test {
  std::filesystem::path old_cwd, dir;
  void SetUp() override {
    fake_core_reset();
    old_cwd = std::filesystem::current_path();
    dir = std::filesystem::temp_directory_path() /
          ("kelvane_crash_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    plat_diag_dir_set(dir.c_str(), nullptr, 0);  // reports and notes land in the test's folder
    psx_crash_trace_reset_for_tests();
    psx_segment_miss_reset();
  }
  void TearDown() override {
    debug_server_set_cpu(nullptr);
    psx_fatal_halt_set_hook(nullptr);
    psx_crash_trace_reset_for_tests();
    std::filesystem::current_path(old_cwd);
    plat_paths_reset_for_tests();
    std::filesystem::remove_all(dir);
  }
  JVal report() {
    JVal doc;
    std::string err, text = slurp(PSX_CRASH_REPORT_FILE);
    EXPECT_TRUE(json_parse(text, &doc, &err)) << err << "\n" << text.substr(0, 2000);
    return doc;
  }
};

TEST_F(CrashReport, ReportCarriesCpuPeeksAndRings) {
  CPUState cpu = fake_cpu(0x801FFF00, 0x80012348);
  cpu.pc = 0x80045000;
  cpu.cop0[PSX_COP0_SR] = 0x401;
  cpu.gpr[16] = 0x80020010;
  for (int i = 1; i < 32; ++i)
    if (i != 16 && i != 29 && i != 31) cpu.gpr[i] = 0x1000 + i;
  debug_server_set_cpu(&cpu);
  fake_ram_write32(0x80012340, 0x0C000000 | (0x80056780 >> 2 & 0x03FFFFFF));  // JAL 0x80056780 at ra - 8
  fake_ram_write32(0x80056780, 0x27BDFFE8);
  g_fake_scratch[0] = 0xAB;
  g_fake_scratch[1023] = 0xCD;
  psx_segment_miss_record(0x00012340, 0x80012340, 0, 0, 1);
  psx_unknown_dispatch_record(0x80999990, 0x00999990, 0x80012348, 1, 2);
  psx_crash_trace_set_exit_origin("menu_quit");

  psx_crash_trace_dump("bad\nthing \"here\" \\", nullptr);
  JVal r = report();
  EXPECT_EQ(r["reason"].str, "badthing \"here\" \\");
  EXPECT_EQ(r["exit_origin"].str, "menu_quit");
  EXPECT_FALSE(r.has("seh"));
  EXPECT_EQ(r["interp_unsupported"]["reason"].str, "(none)");
  EXPECT_EQ(r["timestamp"].str.size(), 20u);
  EXPECT_EQ(r["cpu"]["pc"].str, "0x80045000");
  EXPECT_EQ(r["cpu"]["iec"].num, 1);
  EXPECT_EQ(r["cpu"]["im2"].num, 1);
  ASSERT_EQ(r["cpu"]["gpr"].arr.size(), 32u);
  EXPECT_EQ(r["cpu"]["gpr"].arr[31].str, "0x80012348");
  const JVal& peeks = r["ram_peeks"];
  EXPECT_EQ(peeks["ra"]["addr"].str, "0x80012328");
  EXPECT_EQ(peeks["ra"]["len"].num, 64);
  EXPECT_EQ(peeks["s0"]["addr"].str, "0x80020000");
  EXPECT_EQ(peeks["jal_target"]["addr"].str, "0x80056780");
  EXPECT_EQ(peeks["jal_target"]["hex"].str.substr(0, 8), "e8ffbd27");
  EXPECT_EQ(peeks["scratchpad"]["len"].num, 1024);
  EXPECT_EQ(peeks["scratchpad"]["hex"].str.substr(0, 2), "ab");
  EXPECT_EQ(peeks["scratchpad"]["hex"].str.substr(2046), "cd");
  EXPECT_EQ(r["dispatch_tail"]["count"].num, 0);
  EXPECT_EQ(r["unknown_dispatch_tail"]["entries"].arr.back()["addr"].str, "0x80999990");
  EXPECT_EQ(r["segment_misses"]["top"].arr.at(0)["home"].str, "0x80012340");
  EXPECT_EQ(r["segment_misses"]["top"].arr.at(0)["kind"].str, "game");
  EXPECT_GT(r["native_stack"]["frames"].arr.size(), 0u);
  EXPECT_EQ(r["dirty_block_tail"]["count"].num, 0);
}

TEST_F(CrashReport, WithoutCpuAndWithOddReasons) {
  // A ra behind something that is not a jump gives the fixed empty peek.
  std::string long_reason(1000, 'x');
  psx_crash_trace_dump(long_reason.c_str(), nullptr);
  JVal r = report();
  EXPECT_EQ(r["cpu"].type, JVal::NUL);
  EXPECT_EQ(r["ram_peeks"]["ra"]["addr"].str, "0x00000000");
  EXPECT_EQ(r["ram_peeks"]["jal_target"]["len"].num, 0);
  EXPECT_LE(r["reason"].str.size(), 383u);
  EXPECT_GE(r["reason"].str.size(), 380u);

  psx_crash_trace_dump(nullptr, nullptr);
  EXPECT_EQ(report()["reason"].str, "(unknown)");
}

TEST_F(CrashReport, GuestPeeksStayInsideTheirRegion) {
  struct Case {
    uint32_t addr, len, expect;
  } cases[] = {
      {0x80000000, 64, 64},
      {0x801FFFF0, 64, 16},  // cut at the end of RAM
      {0x1F8003F0, 64, 16},  // cut at the end of the scratchpad
      {0x9F800000, 2048, 1024},
      {0x1F801070, 4, 0},  // I/O
      {0xBFC00000, 4, 0},  // BIOS ROM is not guest RAM
  };
  uint8_t buf[2048];
  for (const Case& c : cases) EXPECT_EQ(crash_peek_guest(c.addr, buf, c.len), c.expect) << std::hex << c.addr;
}

struct HaltUnwind {};
int g_halts = 0;
void halt_hook(const char*) {
  ++g_halts;
  throw HaltUnwind{};
}

TEST_F(CrashReport, FatalHaltReportsOnceThroughTheHook) {
  psx_fatal_halt_set_hook(halt_hook);
  g_halts = 0;
  EXPECT_THROW(psx_fatal_halt(nullptr), HaltUnwind);
  EXPECT_EQ(report()["reason"].str, "(fatal)");
  EXPECT_STREQ(g_psx_fatal_reason, "(fatal)");
  EXPECT_THROW(psx_fatal_halt("second"), HaltUnwind);
  EXPECT_EQ(g_halts, 2);
  EXPECT_EQ(report()["reason"].str, "(fatal)");  // no new report
  EXPECT_STREQ(g_psx_fatal_reason, "(fatal)");
}

TEST_F(CrashReport, AFatalHaltsReportHoldsTheStackAndCeProfiles) {
  for (uint64_t f = 0; f <= 384; ++f) stack_profile_note(f, 40 + uint32_t(f / 128));
  psx_fatal_halt_set_hook(halt_hook);
  EXPECT_THROW(psx_fatal_halt("profiles"), HaltUnwind);
  JVal r = report();
  const JVal& sp = r["stack_profile"];
  EXPECT_EQ(sp["stride"].num, 128);
  EXPECT_EQ(sp["max_kb"].num, 43);
  EXPECT_EQ(sp["now"]["f"].num, 384);
  ASSERT_GE(sp["samples"].arr.size(), 4u);
  EXPECT_EQ(sp["samples"].arr.back()["kb"].num, 43);
  EXPECT_EQ(r["ce_profile"]["cur_frame"].num, 4294967295.0);
  EXPECT_EQ(r["ce_profile"]["frames"].arr.size(), 0u);
}

using CrashReportDeathTest = CrashReport;

TEST_F(CrashReportDeathTest, FatalHaltExitsWithCodeOne) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
        psx_fatal_halt("runaway dispatch recursion");
      },
      ::testing::ExitedWithCode(1), "kelvane: fatal: runaway dispatch recursion");
  JVal r = report();
  EXPECT_EQ(r["reason"].str, "runaway dispatch recursion");  // the exit handler kept it
}

// A termination signal only records itself: the program carries on to its
// next safe point, ends in order with 128 + the signal, and the exit report
// names the signal as the way out.
TEST_F(CrashReportDeathTest, TerminationSignalsEndInOrderWithTheirStatus) {
  struct Case {
    int sig;
    const char* origin;
  } cases[] = {{SIGINT, "signal_sigint"}, {SIGTERM, "signal_sigterm"}, {SIGHUP, "signal_sighup"}};
  for (const Case& c : cases) {
    std::filesystem::remove(PSX_CRASH_REPORT_FILE);
    EXPECT_EXIT(
        {
          psx_crash_trace_install_handlers();
          if (psx_termination_signal() != 0) _exit(3);
          std::raise(c.sig);  // returns: the handler does not end the process
          if (psx_termination_signal() != c.sig) _exit(4);
          std::exit(128 + c.sig);
        },
        ::testing::ExitedWithCode(128 + c.sig), "");
    JVal r = report();
    EXPECT_EQ(r["reason"].str, "atexit");
    EXPECT_EQ(r["exit_origin"].str, c.origin);
  }
}

// A second signal ends the process at once, through the signal-safe report
// (no native stack walk: it could wait on a lock the interrupted code holds).
TEST_F(CrashReportDeathTest, ASecondSignalEndsTheProcessAtOnce) {
  std::filesystem::remove(PSX_CRASH_REPORT_FILE);
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
        std::raise(SIGTERM);
        std::raise(SIGINT);
        _exit(3);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "SIGINT again; ending now");
  JVal r = report();
  EXPECT_EQ(r["reason"].str, "signal_15 SIGTERM (repeated)");
  EXPECT_EQ(r["exit_origin"].str, "signal_sigterm");
  EXPECT_EQ(r["native_stack"].type, JVal::NUL);
  EXPECT_EQ(r["dirty_block_tail"].type, JVal::OBJ) << "the report is complete";
}

TEST_F(CrashReportDeathTest, FaultsNameTheSignalAndTheFunction) {
  struct Case {
    const char* name;
    void (*crash)();
    int sig;
    const char* signame;
    const char* function;
    const char* access;      // expected access kind, null = not checked
    const char* fault_addr;  // expected faulting address, null = not checked
  } cases[] = {
      {"null write", [] { diag_test_null_write(); }, SIGSEGV, "SIGSEGV", "diag_test_null_write", "write", "0x0"},
      {"abort", [] { diag_test_abort(); }, SIGABRT, "SIGABRT", "diag_test_abort", "?", "0x0"},
      {"illegal instruction", [] { diag_test_trap(); }, SIGILL, "SIGILL", "diag_test_trap", "?", "0x0"},
      {"stack overflow", [] { diag_test_recurse(0); }, SIGSEGV, "SIGSEGV", "diag_test_recurse", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(PSX_CRASH_REPORT_FILE);
    EXPECT_EXIT(
        {
          psx_crash_trace_install_handlers();
          c.crash();
        },
        ::testing::KilledBySignal(c.sig), "kelvane: fatal signal");
    std::string text = slurp(PSX_CRASH_REPORT_FILE);
    JVal r = report();
    EXPECT_NE(r["reason"].str.find(c.signame), std::string::npos) << r["reason"].str;
    EXPECT_EQ(r["seh"]["signal"].str, c.signame);
    // The faulting function is named, in the fault record or the native stack.
    EXPECT_NE(text.find(std::string("\"") + c.function + "\""), std::string::npos) << text;
    if (c.sig != SIGABRT) {
      EXPECT_EQ(r["seh"]["function"].str, c.function);
    }
    if (c.access) {
      EXPECT_EQ(r["seh"]["access"].str, c.access);
      EXPECT_EQ(r["seh"]["fault_addr"].str, c.fault_addr);
    }
    EXPECT_EQ(r["native_stack"].type, JVal::OBJ);  // the complete report, not the provisional one
    EXPECT_FALSE(std::filesystem::exists(PSX_CRASH_REPORT_FILE ".tmp"));
  }
}

}  // namespace
