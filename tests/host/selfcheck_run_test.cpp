// The determinism self-check in the running program, headless: the demo and
// the kernel test disc pass every window, with an injected fault each
// window reports its one cold mismatch and still passes warm, mashing drives
// the windows, a save asked for while a window records aborts it, twenty
// windows leave nothing behind under the sanitizers, and without the HLE
// scheduler the check says it cannot run. Slot loads traced with
// PSX_NETPLAY_LOAD_TRACE print the machine's digests.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

std::string demo_cue() { return std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue"; }
std::string kernel_cue() { return std::string(KELVANE_KERNEL_DISC_DIR) + "/kernel_disc.cue"; }

int occurrences(const std::string& s, const std::string& part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

HostRun selfcheck_run(const char* name, const std::string& disc, int frames, std::vector<std::string> env) {
  env.push_back("PSX_RB_SELFCHECK=1");
  env.push_back("KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames));
  return host_run_program({"--no-launcher", "--disc", disc}, host_test_scratch(name), env);
}

// A disc and a switch of the check: windows every 120 frames from frame
// 900, at least three in the run. Each case is an entry of its own, so the
// runs go side by side.
struct WindowCase {
  const char* name;
  bool kernel;      // the kernel test disc, else the demo
  const char* env;  // a switch of the check, or null
  int cold;         // cold mismatches per window
  bool mash;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class SelfcheckWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SelfcheckWindows, PassOnOurDisc) {
  const WindowCase& c = GetParam();
  std::vector<std::string> env = {"PSX_RB_SELFCHECK_INTERVAL=120"};
  if (c.env) env.push_back(c.env);
  // The windows begin at host frames 908, 1,060 and 1,212 (the disc loads
  // meanwhile; each records 32 frames): the third ends at 1,244, the fourth
  // would begin at 1,364.
  const HostRun r = selfcheck_run((std::string("selfcheck_") + c.name).c_str(), c.kernel ? kernel_cue() : demo_cue(),
                                  1300, env);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: selfcheck enabled interval=120 span=32 ")) << r.output;
  const int windows = occurrences(r.output, " PASS warm-resim(#2vs#3) 32/32; ");
  EXPECT_GE(windows, 3) << r.output;
  EXPECT_EQ(occurrences(r.output, " FAIL ") + occurrences(r.output, "aborted (") + occurrences(r.output, "DIVERGE"), 0)
      << r.output;
  EXPECT_EQ(occurrences(r.output, "restore-drift 0/32"), windows) << r.output;
  const std::string cold = "cold(#1vs#2) mismatched=" + std::to_string(c.cold) + "/32;";
  EXPECT_EQ(occurrences(r.output, cold), windows) << r.output;
  if (c.cold) {
    EXPECT_EQ(occurrences(r.output, "fault injected idx=16"), windows) << r.output;
    EXPECT_EQ(occurrences(r.output, " COLD idx=16 parts=ram raw_pc="), windows) << r.output;
  }
  if (c.mash) {
    std::smatch m;
    const std::string out = r.output;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(PASS .* mash_edges=(\d+))"))) << r.output;
    EXPECT_GT(std::stoi(m[1]), 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Discs, SelfcheckWindows,
                         ::testing::Values(WindowCase{"demo", false, nullptr, 0, false},
                                           WindowCase{"fault", false, "PSX_RB_SELFCHECK_FAULT=1", 1, false},
                                           WindowCase{"mash", false, "PSX_RB_SELFCHECK_MASH=1", 0, true},
                                           WindowCase{"kernel", true, nullptr, 0, false}),
                         [](const ::testing::TestParamInfo<WindowCase>& i) { return std::string(i.param.name); });

TEST(SelfcheckRun, TwentyWindowsLeaveNothingBehind) {
  // Short windows without warm-up: 4 frames live, three replays of 4, a
  // window every 120 frames after the first at frame 900.
  const HostRun r = selfcheck_run("selfcheck_twenty", demo_cue(), 3600,
                                  {"PSX_RB_SELFCHECK_INTERVAL=120", "PSX_RB_SELFCHECK_SPAN=4", "PSX_RB_SELFCHECK_PRIME=0"});
  ASSERT_EQ(r.exit_code, 0) << r.output;  // a leak or a sanitizer report would fail the run
  EXPECT_GE(occurrences(r.output, " PASS warm-resim(#2vs#3) 4/4; "), 20) << r.output;
  EXPECT_FALSE(has(r.output, " FAIL ")) << r.output;
  EXPECT_FALSE(has(r.output, "ERROR: ")) << r.output;
}

TEST(SelfcheckRun, ASaveWhileAWindowRecordsAbortsIt) {
  // The first window snapshots at frame boundary 900 (host frame 907: the
  // disc loaded meanwhile) and records the 32 frames after it.
  const HostRun r = selfcheck_run("selfcheck_save", demo_cue(), 1100, {"KELVANE_SAVE_SLOT_AT=1@920"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "kelvane: selfcheck win#1 aborted (user savestate during record)")) << r.output;
  EXPECT_TRUE(has(r.output, "savestate: SAVED slot 1")) << r.output;
}

TEST(SelfcheckRun, WithoutTheHleSchedulerTheCheckIsOff) {
  const HostRun r = selfcheck_run("selfcheck_no_hle", demo_cue(), 120, {"PSX_HLE_SCHEDULER=0"});
  EXPECT_TRUE(has(r.output, "kelvane: selfcheck disabled — requires the HLE scheduler (rewind longjmp)")) << r.output;
  EXPECT_FALSE(has(r.output, "selfcheck enabled")) << r.output;
}

// The load trace's digests are the machine's: a slot loaded by two runs at
// different frames restores the same parts.
TEST(SelfcheckRun, TheLoadTracePrintsTheRestoredDigests) {
  const fs::path dir = host_test_scratch("load_trace_digests");
  const std::string cards = (dir / "cards").string();
  fs::create_directories(cards);
  auto run = [&](const std::string& slot_env, int frames) {
    return host_run_program({"--no-launcher", "--disc", demo_cue(), "--memcard-dir", cards}, dir,
                            {slot_env, "PSX_NETPLAY_LOAD_TRACE=1", "KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames)});
  };
  ASSERT_EQ(run("KELVANE_SAVE_SLOT_AT=1@90", 100).exit_code, 0);
  auto restored = [](const HostRun& r) {
    std::smatch m;
    static const std::regex line(R"(stage=after_restore .* core=([0-9a-f]{8}) cpu=([0-9a-f]{8}) clk=([0-9a-f]{8}) )"
                                 R"(timers=([0-9a-f]{8}) ram=([0-9a-f]{8}) dirty=([0-9a-f]{8}) av=([0-9a-f]{8}))");
    return std::regex_search(r.output, m, line) ? m.str(0).substr(m.str(0).find(" core=")) : std::string();
  };
  const HostRun a = run("KELVANE_LOAD_SLOT_AT=1@10", 30), b = run("KELVANE_LOAD_SLOT_AT=1@40", 60);
  ASSERT_EQ(a.exit_code, 0) << a.output;
  const std::string da = restored(a), db = restored(b);
  ASSERT_FALSE(da.empty()) << a.output;
  EXPECT_EQ(da, db) << a.output << b.output;
  EXPECT_FALSE(has(da, "=00000000")) << da;
}

}  // namespace
