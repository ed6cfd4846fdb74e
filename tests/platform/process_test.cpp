#include "platform/plat_process.h"
#include "platform/plat_time.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
struct RunOutcome {
  int rc;
  PlatProcessResult res;
  std::string err;
};

RunOutcome run(std::vector<const char*> argv, const PlatProcessOptions& opt = {}) {
  argv.push_back(nullptr);
  RunOutcome r;
  char err[512] = "";
  r.rc = plat_process_run(argv.data(), opt, r.res, err, sizeof err);
  r.err = err;
  return r;
}
}  // namespace

TEST(PlatProcess, ExitCodesSignalsAndOutput) {
  struct Case {
    std::vector<const char*> argv;
    int exit_code;
    int term_signal;
    const char* output;
  } cases[] = {
      {{"true"}, 0, 0, ""},
      {{"false"}, 1, 0, ""},
      {{"/bin/sh", "-c", "exit 3"}, 3, 0, ""},
      {{"sh", "-c", "echo out; echo err >&2; exit 255"}, 255, 0, "out\nerr\n"},
      {{"sh", "-c", "printf partial; kill -TERM $$"}, -1, SIGTERM, "partial"},
      // stdin is empty, not our terminal.
      {{"sh", "-c", "cat; echo done"}, 0, 0, "done\n"},
  };
  for (const Case& c : cases) {
    RunOutcome r = run(c.argv);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.res.exit_code, c.exit_code) << c.argv.back();
    EXPECT_EQ(r.res.term_signal, c.term_signal) << c.argv.back();
    EXPECT_EQ(r.res.output, c.output) << c.argv.back();
    EXPECT_FALSE(r.res.timed_out);
  }
}

TEST(PlatProcess, CapturesLargeOutputOnBothStreams) {
  // Far more than a pipe holds, on both streams: a reader that only looked
  // after the child ended would deadlock here.
  RunOutcome r = run({"sh", "-c", "head -c 3000000 /dev/zero; head -c 1500000 /dev/zero | tr '\\0' e >&2"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.res.exit_code, 0);
  ASSERT_EQ(r.res.output.size(), 4500000u);
  EXPECT_EQ(r.res.output.find_first_not_of('\0'), 3000000u);
  EXPECT_EQ(r.res.output.find_first_not_of('e', 3000000), std::string::npos);
  EXPECT_FALSE(r.res.output_truncated);

  PlatProcessOptions opt;
  opt.output_limit = 1000;
  r = run({"head", "-c", "2000000", "/dev/zero"}, opt);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.res.exit_code, 0);  // the child was drained to the end
  EXPECT_EQ(r.res.output.size(), 1000u);
  EXPECT_TRUE(r.res.output_truncated);

  opt = {};
  opt.capture_output = false;
  r = run({"sh", "-c", "exit 0"}, opt);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.res.output, "");
}

// Output reaches the caller while the child still runs: the second line is
// only written once the caller has seen the first.
struct StreamSeen {
  std::string text, flag;
  int pieces = 0;
  static void on_output(const char* d, size_t n, void* ctx) {
    auto* s = static_cast<StreamSeen*>(ctx);
    s->text.append(d, n);
    s->pieces++;
    if (s->text.find("first") != std::string::npos)
      if (std::FILE* f = std::fopen(s->flag.c_str(), "w")) std::fclose(f);
  }
};

TEST(PlatProcess, OutputIsHandedOverAsItComes) {
  StreamSeen seen;
  seen.flag = std::string(KELVANE_TEST_HOME) + "/process_stream." + std::to_string(getpid());
  ::unlink(seen.flag.c_str());
  PlatProcessOptions opt;
  opt.timeout_ms = 20000;
  opt.on_output = StreamSeen::on_output;
  opt.on_output_ctx = &seen;
  const std::string script = "echo first; while [ ! -e '" + seen.flag + "' ]; do sleep 0.01; done; echo second";
  RunOutcome r = run({"sh", "-c", script.c_str()}, opt);
  ::unlink(seen.flag.c_str());
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_FALSE(r.res.timed_out) << "the first line never reached the caller while the child ran";
  EXPECT_EQ(seen.text, "first\nsecond\n");
  EXPECT_EQ(r.res.output, seen.text);
  EXPECT_GE(seen.pieces, 2);
}

TEST(PlatProcess, ArgumentsReachTheChildLiterally) {
  char tmpl[] = "/tmp/kv-plat-proc-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  PlatProcessOptions opt;
  opt.cwd = tmpl;
  RunOutcome r = run({"printf", "[%s]\\n", "a; touch X", "$(touch Y)", "`touch Z`", "*", "", "two words"}, opt);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.res.output, "[a; touch X]\n[$(touch Y)]\n[`touch Z`]\n[*]\n[]\n[two words]\n");
  for (const char* f : {"X", "Y", "Z"}) EXPECT_NE(access((dir + "/" + f).c_str(), F_OK), 0) << f;

  r = run({"pwd"}, opt);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.res.output, dir + "\n");
  rmdir(tmpl);
}

TEST(PlatProcess, EnvironmentIsTheGivenOneOrOurs) {
  const char* env[] = {"KV_ONE=1", "KV_TWO=two words", nullptr};
  PlatProcessOptions opt;
  opt.envp = env;
  RunOutcome r = run({"env"}, opt);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.res.output, "KV_ONE=1\nKV_TWO=two words\n");

  setenv("KV_INHERITED", "yes", 1);
  r = run({"sh", "-c", "echo $KV_INHERITED"});
  unsetenv("KV_INHERITED");
  EXPECT_EQ(r.res.output, "yes\n");
}

TEST(PlatProcess, IgnoredSignalsDoNotReachTheChild) {
  // Network code ignores SIGPIPE; a tool we run must still die of it.
  struct sigaction old, ign = {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  RunOutcome r = run({"sh", "-c", "kill -PIPE $$; exit 7"});
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.res.term_signal, SIGPIPE);
}

TEST(PlatProcess, PriorityDeltaLowersTheChild) {
  errno = 0;
  int ours = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  if (ours > 14) GTEST_SKIP() << "already at low priority";
  PlatProcessOptions opt;
  opt.nice_delta = 5;
  // The child reads its own niceness; a short wait makes sure it reads after
  // the priority was applied.
  RunOutcome r = run({"sh", "-c", "sleep 0.2; nice"}, opt);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.res.output, std::to_string(ours + 5) + "\n");
  r = run({"nice"});
  EXPECT_EQ(r.res.output, std::to_string(ours) + "\n");
}

TEST(PlatProcess, TimeOutKillsTheChildAndWhatItStarted) {
  struct Case {
    const char* what;
    std::vector<const char*> argv;
    int signal;
  } cases[] = {
      {"plain sleep", {"sleep", "30"}, SIGTERM},
      {"ignores SIGTERM", {"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}, SIGKILL},
      {"busy loop", {"sh", "-c", "while :; do :; done"}, SIGTERM},
  };
  for (const Case& c : cases) {
    PlatProcessOptions opt;
    opt.timeout_ms = 300;
    uint64_t t0 = plat_mono_ms();
    RunOutcome r = run(c.argv, opt);
    uint64_t took = plat_mono_ms() - t0;
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(r.res.timed_out) << c.what;
    EXPECT_EQ(r.res.exit_code, -1) << c.what;
    EXPECT_EQ(r.res.term_signal, c.signal) << c.what;
    EXPECT_GE(took, 300u) << c.what;
    EXPECT_LT(took, 20000u) << c.what;
  }
}

TEST(PlatProcess, TimeOutAlsoEndsGrandchildren) {
  PlatProcessOptions opt;
  opt.timeout_ms = 300;
  RunOutcome r = run({"sh", "-c", "sleep 30 & echo $!; wait"}, opt);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(r.res.timed_out);
  pid_t grandchild = pid_t(std::atoi(r.res.output.c_str()));
  ASSERT_GT(grandchild, 0) << r.res.output;
  // It was killed with the group: gone, or a zombie its new parent has not
  // reaped yet.
  auto dead = [](pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return true;
    char state = 0;
    int scanned = fscanf(f, "%*d (%*[^)]) %c", &state);
    fclose(f);
    return scanned == 1 && (state == 'Z' || state == 'X');
  };
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = dead(grandchild);
    if (!gone) plat_sleep_ns(10000000);
  }
  EXPECT_TRUE(gone);
  if (!gone) kill(grandchild, SIGKILL);
}

TEST(PlatProcess, BackgroundChildrenHoldingThePipeDoNotHangTheRun) {
  // The shell exits at once; its background sleep keeps the pipe open far
  // longer than a loaded machine could make the run take. The test ends it.
  uint64_t t0 = plat_mono_ms();
  RunOutcome r = run({"sh", "-c", "sleep 120 & echo started $!"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.res.exit_code, 0);
  EXPECT_EQ(r.res.output.rfind("started ", 0), 0u) << r.res.output;
  EXPECT_LT(plat_mono_ms() - t0, 60000u);
  const pid_t background = pid_t(std::atoi(r.res.output.c_str() + 8));
  if (background > 0) kill(background, SIGKILL);
}

TEST(PlatProcess, ProgramsThatCannotStartAreErrors) {
  char tmpl[] = "/tmp/kv-plat-proc-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string script = dir + "/not-executable.sh";
  FILE* f = fopen(script.c_str(), "w");
  fputs("#!/bin/sh\necho hi\n", f);
  fclose(f);
  chmod(script.c_str(), 0644);

  struct Case {
    std::vector<const char*> argv;
    const char* cwd;
    const char* expect;
  } cases[] = {
      {{"kelvane-no-such-program-here"}, nullptr, "cannot run kelvane-no-such-program-here: not found on PATH"},
      {{"/nonexistent/bin/tool"}, nullptr, "cannot run /nonexistent/bin/tool: no such file"},
      {{script.c_str()}, nullptr, "not an executable file"},
      {{tmpl}, nullptr, "not an executable file"},
      {{"true"}, "/nonexistent/folder", "cannot run true:"},
      {{""}, nullptr, "empty argument vector"},
  };
  for (const Case& c : cases) {
    PlatProcessOptions opt;
    opt.cwd = c.cwd;
    RunOutcome r = run(c.argv, opt);
    EXPECT_LT(r.rc, 0) << c.expect;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_EQ(r.res.exit_code, -1);
  }
  PlatProcessResult res;
  char err[128] = "";
  EXPECT_LT(plat_process_run(nullptr, {}, res, err, sizeof err), 0);

  // A program found on PATH may not be one in the working folder.
  std::string local = dir + "/kv-local-tool";
  f = fopen(local.c_str(), "w");
  fputs("#!/bin/sh\necho ran\n", f);
  fclose(f);
  chmod(local.c_str(), 0755);
  std::string old_path = getenv("PATH");
  setenv("PATH", (old_path + "::.:" + "kv-missing-rel").c_str(), 1);
  PlatProcessOptions opt;
  opt.cwd = tmpl;
  char cwd_before[4096];
  ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);
  RunOutcome r = run({"kv-local-tool"}, opt);
  ASSERT_EQ(chdir(cwd_before), 0);
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_LT(r.rc, 0);
  // Named by path it runs.
  r = run({"./kv-local-tool"}, opt);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.res.output, "ran\n");

  unlink(script.c_str());
  unlink(local.c_str());
  rmdir(tmpl);
}

// This process's counters: page faults rise as fresh memory is touched, and
// the bytes read rise by at least what a read returned.
TEST(PlatProcessCounters, PageFaultsAndBytesReadRise) {
  const uint64_t faults = plat_process_page_faults();
  EXPECT_GT(faults, 0u);
  const size_t n = 8u << 20;
  std::vector<char> fresh(n);
  for (size_t i = 0; i < n; i += 4096) fresh[i] = char(i);
  EXPECT_GT(plat_process_page_faults(), faults);

  const uint64_t before = plat_process_read_bytes();
  EXPECT_GT(before, 0u) << "the test program was read in";
  FILE* f = std::fopen("/proc/self/exe", "rb");
  ASSERT_NE(f, nullptr);
  std::vector<char> buf(1 << 20);
  const size_t got = std::fread(buf.data(), 1, buf.size(), f);
  std::fclose(f);
  ASSERT_GT(got, 0u);
  EXPECT_GE(plat_process_read_bytes(), before + got);
}

// Resident memory follows pages touched: 32 MiB written in a fresh mapping
// show up, within a few MiB of other activity.
TEST(PlatProcess, ResidentBytesGrowWithTouchedMemory) {
  const size_t before = plat_process_resident_bytes();
  ASSERT_GT(before, 0u);
  const size_t n = 32u << 20;
  auto* p = static_cast<volatile uint8_t*>(std::malloc(n));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < n; i += 4096) p[i] = 1;
  const size_t after = plat_process_resident_bytes();
  std::free(const_cast<uint8_t*>(p));
  EXPECT_GE(after, before + n - (4u << 20));
}

// A detached program runs on in a session of its own with /dev/null as its
// input, its output in the log, and none of our descriptors; an exec that
// fails is reported, not taken for a start.
TEST(PlatProcess, ADetachedProgramOutlivesNothingOfOurs) {
  char dir_tmpl[] = "/tmp/kelvane-detach-XXXXXX";
  ASSERT_NE(mkdtemp(dir_tmpl), nullptr);
  const std::string dir = dir_tmpl, log = dir + "/out.log", done = dir + "/done";
  int keep[2];
  ASSERT_EQ(pipe(keep), 0);  // a descriptor of ours, not close-on-exec
  const std::string script = "echo sid=$(ps -o sid= -p $$ | tr -d ' ') pid=$$; read x && echo got-input; "
                             "ls /proc/self/fd | sort -n | tr '\\n' ' '; echo; touch '" + done + "'";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  int pid = 0;
  char err[256] = "";
  ASSERT_EQ(plat_process_start_detached("/bin/sh", argv, nullptr, dir.c_str(), log.c_str(), &pid, err, sizeof err), 0)
      << err;
  EXPECT_GT(pid, 0);
  for (int i = 0; i < 100 && access(done.c_str(), F_OK) != 0; i++) usleep(50000);
  ASSERT_EQ(access(done.c_str(), F_OK), 0);
  FILE* f = std::fopen(log.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char text[512] = "";
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  const std::string out(text, n);
  // A session of its own (not its leader: it can never take a terminal).
  EXPECT_NE(out.find(" pid=" + std::to_string(pid) + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("sid=" + std::to_string(getsid(0)) + " "), std::string::npos) << out;
  EXPECT_EQ(out.find("sid=" + std::to_string(pid) + " "), std::string::npos) << out;
  EXPECT_EQ(out.find("got-input"), std::string::npos) << out;
  // 0, 1, 2 and the descriptor ls itself opens on /proc: nothing else.
  EXPECT_NE(out.find("\n0 1 2 3 \n"), std::string::npos) << out;
  close(keep[0]);
  close(keep[1]);

  const char* missing[] = {"/nonexistent/program", nullptr};
  EXPECT_LT(plat_process_start_detached("/nonexistent/program", missing, nullptr, nullptr, nullptr, &pid, err,
                                        sizeof err),
            0);
  EXPECT_NE(std::string(err).find("cannot run /nonexistent/program: exec: No such file"), std::string::npos) << err;
  EXPECT_LT(plat_process_start_detached("relative", missing, nullptr, nullptr, nullptr, &pid, err, sizeof err), 0);
  std::remove(log.c_str());
  std::remove(done.c_str());
  rmdir(dir.c_str());
}
