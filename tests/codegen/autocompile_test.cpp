// Autocompile with real children: small shell commands stand in for the
// compile script and print what it would print; the overlay loader is active
// on a scratch cache root, so published modules are prepared, committed and
// registered as in the program.
#include "codegen/autocompile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "codegen/overlay_cache.h"
#include "codegen/overlay_loader.h"
#include "platform/plat_time.h"
#include "tests/diag/mini_json.h"
#include "tests/interp/interp_fixture.h"
#include "tests/scratch_dir.h"

namespace {

// A missing or unreadable file gives an empty string, the same as an empty one.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The status object, read by key.
struct MiniJson {
  JVal v;
  bool parse(const std::string& text) {
    std::string err;
    return json_parse(text, &v, &err);
  }
  // The wait loops also call these on a MiniJson that has parsed nothing yet, for their first test
  // before status() has run.
  double num(const char* k) const { return v[k].num; }
  std::string str(const char* k) const { return v[k].str; }
};

// Milliseconds, moved by hand: the back-off is measured on this clock, so the tests jump over it
// instead of sleeping. The run limit is not; it expires in a test that leaves g_clock standing.
uint64_t g_clock = 0;
uint64_t test_clock() { return g_clock; }

class Autocompile : public InterpMachine {
 protected:
  std::unique_ptr<ScratchDir> scratch;
  fs::path root, cache;

  void SetUp() override {
    InterpMachine::SetUp();
    autocompile_reset();
    overlay_loader_reset();
    scratch = std::make_unique<ScratchDir>();
    root = fs::canonical(scratch->root()) / "overlays";
    fs::create_directories(root);
    overlay_loader_init(root.c_str(), "OVL", 0x1234u);
    // overlay_version_dir() is given no root, so the loader's init has to come first.
    cache = overlay_version_dir("gcc");
    fs::create_directories(cache);
    g_clock = 100000;
    autocompile_set_clock(test_clock);
  }
  void TearDown() override {
    // Autocompile and the loader both work with files under scratch, so they are reset before the
    // folder goes.
    autocompile_reset();
    overlay_loader_reset();
    scratch.reset();
    InterpMachine::TearDown();
  }

  void configure(const std::string& cmd) {
    autocompile_configure(cmd.c_str(), scratch->root().c_str());
    autocompile_set_cache_paths(cache.c_str(), (scratch->root() / "overlay_captures.json").c_str());
  }
  // Polls as the host frame does until the run is collected.
  static bool poll_until_idle(int max_ms = 20000) {
    // The bound counts 2 ms sleeps, 10,000 of them for the default 20 s, so a loaded machine may
    // take longer. Polling is part of the wait: a finished run stays busy until
    // autocompile_poll_main() collects it.
    for (int i = 0; i < max_ms / 2; i++) {
      autocompile_poll_main();
      if (!autocompile_busy()) return true;
      plat_sleep_ns(2000000);
    }
    return false;
  }
  // One run of cmd to its end; the status object afterwards.
  MiniJson run(const std::string& cmd) {
    configure(cmd);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to return
    // one.
    EXPECT_EQ(autocompile_request(), 1) << cmd;
    EXPECT_TRUE(poll_until_idle()) << cmd;
    return status();
  }
  static MiniJson status() {
    char buf[4096];
    const int n = autocompile_status_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, int(sizeof buf));
    MiniJson j;
    EXPECT_TRUE(j.parse(buf)) << buf;
    return j;
  }
  // The build's module of the ovl disc's first overlay, in the cache.
  fs::path install_module() {
    fs::path so;
    for (const fs::directory_entry& e : fs::directory_iterator(KELVANE_OVL_MODULES)) {
      const std::string ext = e.path().extension().string();
      // The .ranges file goes along under the same stem; the path returned is that of the .so, or
      // empty if the folder holds none.
      if (ext != ".so" && ext != ".ranges") continue;
      fs::copy_file(e.path(), cache / e.path().filename(), fs::copy_options::overwrite_existing);
      if (ext == ".so") so = cache / e.path().filename();
    }
    return so;
  }
};

TEST_F(Autocompile, ACommandOfTheLimitIsTakenAndOneMoreIsRefused) {
  // The '#' makes the padding a shell comment, so the command stays valid at any length.
  std::string cmd = "true #";
  cmd.resize(8191, 'x');
  configure(cmd);
  EXPECT_EQ(autocompile_configured(), 1);
  cmd += 'x';
  ::testing::internal::CaptureStderr();
  configure(cmd);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The refused command does not leave the accepted one in place: nothing is configured and a
  // request starts nothing.
  EXPECT_EQ(autocompile_configured(), 0);
  EXPECT_NE(err.find("kelvane: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile "
                     "DISABLED."),
            std::string::npos)
      << err;
  EXPECT_EQ(autocompile_request(), 0);
}

// What a run's output decides. Every case exits 0 unless it says otherwise.
TEST_F(Autocompile, TheResultLineAndEveryPublicationLineDecideTheRun) {
  // The whole text of one output line. It makes the run fail although a good result line follows
  // it.
  const std::string long_line(1024, 'y');
  struct Case {
    const char* what;
    std::string cmd;
    bool ok;
    // Kept apart from ok, since a result line can be well formed and the run still fail: failed=1,
    // exit 1, a missing newline at the end or an unacceptable publication.
    int seen;  // shard_result_seen
  } cases[] = {
      {"an extra all-digit token", "printf 'PSX_SHARD_RESULT ok=4 failed=0 skipped=0 cache_hits=12\\n'", true, 1},
      {"blanks and carriage returns around tokens", "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=2 \\t a_1=3\\r\\n'",
       true, 1},
      {"an empty publication", "printf 'PSX_SHARD_PUBLISHED \\nPSX_SHARD_RESULT ok=0 failed=0 skipped=1\\n'", true, 1},
      {"the line unterminated", "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", false, 1},
      {"an extra token of letters", "printf 'PSX_SHARD_RESULT ok=4 failed=0 skipped=0 extra=ab\\n'", false, 0},
      {"a key without a value", "printf 'PSX_SHARD_RESULT ok=4 failed=0 skipped=0 extra=\\n'", false, 0},
      {"a signed count", "printf 'PSX_SHARD_RESULT ok=1 failed=-1 skipped=0\\n'", false, 0},
      {"a tab inside the fields", "printf 'PSX_SHARD_RESULT\\tok=1 failed=0 skipped=0\\n'", false, 0},
      {"a count past 32 bits", "printf 'PSX_SHARD_RESULT ok=4294967296 failed=0 skipped=0\\n'", false, 0},
      {"failed shards", "printf 'PSX_SHARD_RESULT ok=3 failed=1 skipped=0\\n'", false, 1},
      {"no result line", "echo compiling", false, 0},
      {"exit 1", "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'; exit 1", false, 1},
      {"a line of 1,024 characters", "printf '" + long_line + "\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'", false,
       1},
      {"a path with \"..\" outside the cache",
       "echo 'PSX_SHARD_PUBLISHED " + root.string() +
           "/../000a0000_00000001.so'; "
           "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'",
       false, 1},
  };
  for (const Case& c : cases) {
    // Without this, the 1,000 ms back-off of a failed case would make the next request return 0.
    // The clock is set again after the reset.
    autocompile_reset();
    autocompile_set_clock(test_clock);
    const MiniJson s = run(c.cmd);
    EXPECT_EQ(s.num("consecutive_fails"), c.ok ? 0 : 1) << c.what;
    EXPECT_EQ(s.num("retry_ms"), c.ok ? 0 : 1000) << c.what;
    EXPECT_EQ(s.num("shard_result_seen"), c.seen) << c.what;
    EXPECT_EQ(s.str("state"), "idle") << c.what;
  }
  // A success clears the back-off that failures built up.
  autocompile_reset();
  autocompile_set_clock(test_clock);
  run("exit 3");
  // The whole first back-off has to pass, or the request in run() is refused.
  g_clock += 1000;
  const MiniJson s = run("printf 'PSX_SHARD_RESULT ok=4 failed=0 skipped=0 n=1\\n'");
  EXPECT_EQ(s.num("consecutive_fails"), 0);
  EXPECT_EQ(s.num("retry_ms"), 0);
  EXPECT_EQ(s.num("runs"), 2);
  EXPECT_EQ(s.num("fails"), 1);
  EXPECT_EQ(s.num("shard_ok"), 4);
}

TEST_F(Autocompile, APublishedModuleIsPreparedThenCommittedByThePoll) {
  const fs::path so = install_module();
  ASSERT_FALSE(so.empty());
  // While this file is missing the child keeps looping, so the run stays alive and the state
  // between preparing and committing holds still.
  const fs::path gate = scratch->root() / "go";
  // The child publishes, then waits for the test before it reports.
  configure("echo 'PSX_SHARD_PUBLISHED " + so.string() + "'; while [ ! -e " + gate.string() +
            " ]; do sleep 0.01; done; printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'");
  ASSERT_EQ(autocompile_request(), 1);
  MiniJson s;
  // Reads the status without polling, since a poll would commit the module and end the state being
  // waited for.
  for (int i = 0; i < 5000 && s.num("publish_ready") != 1; i++) {
    plat_sleep_ns(1000000);
    s = status();
  }
  ASSERT_EQ(s.num("publish_ready"), 1) << "prepared off the main thread";
  EXPECT_EQ(overlay_loader_module_count(), 0) << "nothing is committed before the poll";
  EXPECT_EQ(autocompile_request(), 0) << "a request while a module waits";
  autocompile_poll_main();
  EXPECT_EQ(overlay_loader_module_count(), 1);
  EXPECT_GT(overlay_loader_candidate_count(), 0);
  std::ofstream(gate) << "";
  ASSERT_TRUE(poll_until_idle());
  s = status();
  EXPECT_EQ(s.num("consecutive_fails"), 0);
  EXPECT_EQ(s.num("publish_prepare_count"), 1);
  EXPECT_EQ(s.num("publish_ready_highwater"), 1);
  EXPECT_EQ(s.num("rescans"), 2) << "the commit and the end-of-run rescan";
}

TEST_F(Autocompile, ModulesAreCommittedOnePerPoll) {
  const fs::path so = install_module();
  const fs::path second = cache / "000a0000_00000002.so";
  fs::copy_file(so, second);
  fs::copy_file(overlay_sibling(so.string(), ".ranges"), overlay_sibling(second.string(), ".ranges"));
  configure("echo 'PSX_SHARD_PUBLISHED " + so.string() + "'; echo 'PSX_SHARD_PUBLISHED " + second.string() +
            "'; printf 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0\\n'");
  ASSERT_EQ(autocompile_request(), 1);
  for (int polls = 1; polls <= 2; polls++) {
    // The child prints both paths at once, but the second module becomes ready only after a poll
    // has taken the first. Each turn therefore waits for one ready module, polls once and finds
    // one more committed: 1, then 2.
    for (int i = 0; i < 5000 && status().num("publish_ready") != 1; i++) plat_sleep_ns(1000000);
    autocompile_poll_main();
    EXPECT_EQ(overlay_loader_module_count(), polls);
  }
  ASSERT_TRUE(poll_until_idle());
  const MiniJson s = status();
  EXPECT_EQ(s.num("consecutive_fails"), 0);
  EXPECT_EQ(s.num("publish_prepare_count"), 2);
  EXPECT_EQ(s.num("publish_ready_highwater"), 1) << "never more than one prepared module waits";
}

TEST_F(Autocompile, AFinishedRunIsNotCollectedUntilThePollAndRefusesRequestsMeanwhile) {
  configure("printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'");
  ASSERT_EQ(autocompile_request(), 1);
  MiniJson s;
  // No poll in this loop: the run reaches "done" by itself and stays there, still busy, until the
  // poll below collects it.
  for (int i = 0; i < 5000 && s.str("state") != "done"; i++) {
    plat_sleep_ns(1000000);
    s = status();
  }
  ASSERT_EQ(s.str("state"), "done");
  EXPECT_EQ(autocompile_busy(), 1);
  EXPECT_EQ(autocompile_request(), 0);
  autocompile_poll_main();
  EXPECT_EQ(status().str("state"), "idle");
  EXPECT_EQ(autocompile_request(), 1) << "collected: the next run may start";
  ASSERT_TRUE(poll_until_idle());
}

TEST_F(Autocompile, FailuresBackOffOneTwoAndFourSecondsAndAreReportedOnce) {
  configure("echo the compiler is missing; exit 2");
  // Each failure in a row doubles the wait. The fourth, after the loop, gives 8000.
  const uint64_t expect[] = {1000, 2000, 4000};
  std::string out;
  for (int i = 0; i < 3; i++) {
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(poll_until_idle());
    out += ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status().num("retry_ms"), double(expect[i]));
    EXPECT_EQ(autocompile_request(), 0) << "held off";
    // Half way through, half the wait is left: 1000 gives 500. The second half ends it, so the
    // next turn's request is accepted.
    g_clock += expect[i] / 2;
    EXPECT_EQ(status().num("retry_ms"), double(expect[i] / 2)) << "counts down";
    EXPECT_EQ(autocompile_request(), 0);
    g_clock += expect[i] / 2;
    EXPECT_EQ(status().num("retry_ms"), 0);
  }
  EXPECT_NE(out.find("kelvane: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 2).\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Last compiler output:\nthe compiler is missing\n"), std::string::npos) << out;
  ASSERT_NE(autocompile_degraded_reason(), nullptr);
  EXPECT_NE(
      std::string(autocompile_degraded_reason()).find("overlay autocompile failed 3 consecutive runs (last exit 2)"),
      std::string::npos);
  const MiniJson s = status();
  EXPECT_EQ(s.num("degraded"), 1);
  // One line after three failed runs: the tail is that of the latest run, not a running total.
  EXPECT_EQ(s.str("output_tail"), "the compiler is missing\n");
  ::testing::internal::CaptureStdout();
  // The loop has already moved the clock past the 4,000 ms wait, so this fourth run may start.
  ASSERT_EQ(autocompile_request(), 1);
  ASSERT_TRUE(poll_until_idle());
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos) << "reported once";
  EXPECT_EQ(status().num("retry_ms"), 8000);
}

TEST_F(Autocompile, ShutdownEndsTheWholeRunAndDiscardsWhatWasPrepared) {
  const fs::path so = install_module();
  const fs::path pid_file = scratch->root() / "sleeper";
  // The shell publishes, starts a sleep in the background, writes its process id ($!) to pid_file
  // and stays alive in wait. The sleep is a grandchild of the test, so killing just the shell
  // would leave it running.
  configure("echo 'PSX_SHARD_PUBLISHED " + so.string() + "'; sleep 30 & echo $! > " + pid_file.string() + "; wait");
  ASSERT_EQ(autocompile_request(), 1);
  // The redirection creates pid_file before echo writes to it, so the file must also be non-empty
  // before it is read.
  for (int i = 0; i < 5000 && (status().num("publish_ready") != 1 || !fs::exists(pid_file) || slurp(pid_file).empty());
       i++)
    plat_sleep_ns(1000000);
  ASSERT_EQ(status().num("publish_ready"), 1);
  const pid_t sleeper = pid_t(std::atoi(slurp(pid_file).c_str()));
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(autocompile_shutdown(), 1) << "it was running";
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; i++) {
    // Signal 0 is not delivered; kill() just tells whether the process exists. A killed orphan
    // exists until its new parent reaps it, hence the repeated tries.
    gone = kill(sleeper, 0) != 0;
    if (!gone) plat_sleep_ns(1000000);
  }
  EXPECT_TRUE(gone) << "the grandchild outlived the shutdown";
  EXPECT_EQ(autocompile_busy(), 0);
  EXPECT_EQ(status().num("publish_ready"), 0);
  autocompile_poll_main();
  EXPECT_EQ(overlay_loader_module_count(), 0) << "a prepared module is never committed after shutdown";
}

TEST_F(Autocompile, ShutdownDoesNotWaitForAProcessThatLeftTheGroupHoldingTheOutput) {
  // The escaped process outlives any wait a loaded machine could make the
  // shutdown take; the test ends it.
  configure("setsid -f sh -c 'echo escaped $$; exec sleep 120'; wait");
  ASSERT_EQ(autocompile_request(), 1);
  std::string tail;
  // Waits for the newline, so the process id is not read while some of its digits are missing.
  for (uint64_t end = plat_mono_ms() + 60000;
       plat_mono_ms() < end && (tail = status().str("output_tail")).find('\n') == std::string::npos;)
    plat_sleep_ns(1000000);
  const pid_t escaped = pid_t(std::atoi(tail.c_str() + tail.find(' ') + 1));
  ASSERT_GT(escaped, 0) << tail;
  const uint64_t t0 = plat_mono_ms();
  autocompile_shutdown();
  // Waiting for the output to close would take as long as the escaped sleep, 120 s; the bound of
  // 60 s separates the two.
  EXPECT_LT(plat_mono_ms() - t0, 60000u);
  EXPECT_EQ(autocompile_busy(), 0);
  EXPECT_EQ(kill(escaped, 0), 0) << "the process outside the group still runs, holding the output";
  kill(escaped, SIGKILL);
}

TEST_F(Autocompile, TheChildHasItsOwnEnvironmentAndTemporaryFolder) {
  setenv("TEMP", "/parent/temp", 1);
  // This name differs from TMP in case alone; its value must not reach the child either.
  setenv("Tmp", "/parent/tmp", 1);
  setenv("TMPDIR", "/parent/tmpdir", 1);
  unsetenv("PSX_OVERLAY_FLAVOR");
  const fs::path dump = scratch->root() / "env.txt";
  run("env > " + dump.string() + "; printf 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0\\n'");
  const std::string env = slurp(dump);
  const std::string tmp = (cache / "tmp").string();
  // The leading newline ties the match to the start of a line, so TMP= is not found inside a
  // longer name.
  for (const char* name : {"TMPDIR=", "TEMP=", "TMP="})
    EXPECT_NE(env.find("\n" + std::string(name) + tmp + "\n"), std::string::npos) << name << "\n" << env;
  EXPECT_EQ(env.find("/parent/"), std::string::npos) << env;
  EXPECT_NE(env.find("PSX_OVERLAY_CACHE_DIR=" + cache.string() + "\n"), std::string::npos);
  EXPECT_NE(env.find("PSX_OVERLAY_CAPTURES=" + (scratch->root() / "overlay_captures.json").string() + "\n"),
            std::string::npos);
  EXPECT_NE(env.find("PSX_OVERLAY_LIVE_AUTOCOMPILE=1\n"), std::string::npos);
  EXPECT_NE(env.find("PSX_OVERLAY_ARCH_ABI=linux-x64\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::getenv("PSX_OVERLAY_FLAVOR"), nullptr) << "our own environment is untouched";
  EXPECT_STREQ(std::getenv("TEMP"), "/parent/temp");
  // The environment belongs to the whole process, and later tests would inherit these.
  unsetenv("TEMP");
  unsetenv("Tmp");
  unsetenv("TMPDIR");
}

TEST_F(Autocompile, AChildThatFloodsOrHangsCannotHoldTheGame) {
  // One line of 3,000,000 characters, ended by echo, then a good result line: the run still fails,
  // and the status keeps at most 900 characters of output.
  MiniJson s = run("head -c 3000000 /dev/zero | tr '\\0' 'z'; echo; echo PSX_SHARD_RESULT ok=1 failed=0 skipped=0");
  EXPECT_EQ(s.num("consecutive_fails"), 1) << "the endless line is unusable";
  EXPECT_LE(s.str("output_tail").size(), 900u);

  autocompile_reset();
  autocompile_set_clock(test_clock);
  autocompile_set_run_limit_ms(300);
  ::testing::internal::CaptureStderr();
  // sleep 30 outlasts the 20 s of poll_until_idle(), so the run goes idle in time just because the
  // limit stops it.
  s = run("sleep 30");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kelvane: overlay autocompile run exceeded 300 ms; stopping it"), std::string::npos) << err;
  EXPECT_EQ(s.num("last_exit"), -1);
  EXPECT_EQ(s.num("consecutive_fails"), 1);
}

TEST_F(Autocompile, ConfigurationProblemsLeaveADegradedReason) {
  struct Case {
    const char* cmd;
    const char* reason;  // its start, or null for none
  } cases[] = {
      {"sh -c true", nullptr},
      {"\"/bin/sh\" -c true", nullptr},
      {"no-such-interpreter-here tools/x.py", "overlay autocompile interpreter \"no-such-interpreter-here\" does not"},
      {"sh x.py --recompiler missing/rc",
       "overlay autocompile cannot start: --recompiler \"missing/rc\" does not exist"},
      {"sh x.py --runtime-include=\"/no/such/include\"",
       "overlay autocompile cannot start: --runtime-include \"/no/such/include\" does not exist (resolved to "
       "\"/no/such/include\")"},
  };
  for (const Case& c : cases) {
    autocompile_reset();
    ::testing::internal::CaptureStdout();
    configure(c.cmd);
    ::testing::internal::GetCapturedStdout();
    const char* got = autocompile_degraded_reason();
    if (!c.reason) {
      EXPECT_EQ(got, nullptr) << c.cmd << ": " << got;
    } else {
      ASSERT_NE(got, nullptr) << c.cmd;
      // rfind() from position 0 matches at the start alone: the reason must begin with this text
      // and may go on.
      EXPECT_EQ(std::string(got).rfind(c.reason, 0), 0u) << got;
    }
  }
  // The toolchain's codegen hash against the runtime's.
  struct Hash {
    const char* header;
    // 0 switches the comparison off: the last case differs and still passes. 29704228 is
    // 0x01C54024 in decimal, so the number is compared, not its spelling. A header without the
    // define passes as well.
    unsigned expected;
    int result;
  } hashes[] = {
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x01C54024u\n", 0x01C54024u, 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH  29704228\n", 0x01C54024u, 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x12345678\n", 0x01C54024u, 0},
      {"/* no hash here */\n", 0x01C54024u, 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x12345678\n", 0, 1},
  };
  for (const Hash& h : hashes) {
    // The reason must be gone between cases, since a match is checked by its absence.
    autocompile_reset();
    std::ofstream(scratch->root() / "overlay_codegen_hash.h") << h.header;
    EXPECT_EQ(autocompile_check_toolchain_hash(scratch->root().c_str(), h.expected), h.result) << h.header;
    EXPECT_EQ(autocompile_degraded_reason() != nullptr, h.result == 0) << h.header;
  }
  EXPECT_EQ(autocompile_check_toolchain_hash((scratch->root() / "none").c_str(), 1), 1) << "a missing header";
  EXPECT_EQ(autocompile_check_toolchain_hash("", 1), 1);
}

}  // namespace
