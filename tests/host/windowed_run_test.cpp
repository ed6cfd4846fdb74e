// The real program in a window, on an Xvfb server of the test's own. A plain
// windowed run of the sanitizer build ends clean (status 0) and, with no
// sound device, says so in one line. Termination signals: SIGTERM and
// SIGINT at random moments of the demo
// run (start-up, the card save, its publish, plain frames), sometimes twice.
// Every run must end within a time limit, with 128 + the signal (or killed
// by it, when it came before the handlers were in; of two signals pending at
// once, the lower-numbered one), and the memory card must
// hold either what it held before the run or the demo's save as far as the
// run got (frame by frame, in the demo's order: a save cut short by the
// player's signal is torn by the game, never by the program).
// A last run finds no temporary file an interrupted save left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/demo_expect.h"
#include "platform/plat_time.h"
#include "tests/host/host_run.h"

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kRunsPerBatch = 12;
constexpr double kExitLimitSeconds = 30.0;  // grace + forced end + a slow sanitizer exit, with room
constexpr size_t kCardBytes = 131072;

Bytes slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const char* cwd,
            int keep_fd = -1) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (cwd && chdir(cwd) != 0) _exit(120);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != keep_fd) close(fd);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `seconds` for the child; true with its status when it ended.
bool wait_for(pid_t pid, double seconds, int* status) {
  uint64_t end = plat_mono_ns() + uint64_t(seconds * 1e9);
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (plat_mono_ns() > end) return false;
    plat_sleep_ns(5000000);
  }
}

// An Xvfb server on a free display, for the test's own windows.
struct Xvfb {
  pid_t pid = -1;
  std::string display;
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.push_back(*e);
    pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                env, nullptr, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    uint64_t end = plat_mono_ns() + 20000000000ull;
    while (plat_mono_ns() < end && poll(&p, 1, 200) >= 0) {
      char c;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return false;
    display = ":" + number;
    return true;
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st;
      if (!wait_for(pid, 10, &st)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
      }
    }
  }
};

bool have_xvfb() {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/Xvfb").c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// A card the demo may leave behind after one more run: its save written as
// far as the run got, frame by frame in the order the demo writes them.
bool after_demo_save(const Bytes& before, const Bytes& after) {
  const unsigned runs = demo_card_runs(before) + 1;
  for (unsigned k = 0; k <= DEMO_CARD_WRITES; ++k)
    if (after == demo_card_after(before, runs, k)) return true;
  return false;
}

TEST(WindowedRun, EndsCleanAndWithoutASoundDeviceSaysSoOnce) {
  if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start";
  fs::path dir = host_test_scratch("windowed_plain");
  // ALSA by name: without a sound card it fails, as on a machine without one.
  HostRun r = host_run_program({"--demo"}, dir,
                               {"DISPLAY=" + x.display, "KELVANE_EXIT_AFTER_FRAMES=3", "SDL_AUDIODRIVER=alsa"}, false);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("LeakSanitizer"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("frames: 3"), std::string::npos) << r.output;
  if (r.output.find("running without sound") == std::string::npos) GTEST_SKIP() << "this machine has a sound device";
  int sound_lines = 0;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);)
    if (line.find("ALSA") != std::string::npos || line.find("sound") != std::string::npos) ++sound_lines;
  EXPECT_EQ(sound_lines, 1) << r.output;
}

class Termination : public ::testing::TestWithParam<int> {};

TEST_P(Termination, SignalsAtRandomMomentsNeverHangOrTearTheCard) {
  if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start";

  fs::path dir = host_test_scratch(("termination_" + std::to_string(GetParam())).c_str());
  fs::path cards = dir / "cards";
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("KELVANE_", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("DISPLAY=" + x.display);
  env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
  env.push_back("XDG_STATE_HOME=" + (dir / "state").string());
  env.push_back("KELVANE_CONFIG_DIR=" + (dir / "config").string());
  env.push_back("SDL_AUDIODRIVER=dummy");
  const std::vector<std::string> args = {KELVANE_BIN, "--demo", "--memcard-dir", cards.string()};

  std::mt19937 rng(1234u + unsigned(GetParam()));
  std::uniform_int_distribution<int> delay_ms(0, 1400), again_ms(0, 300), coin(0, 2);
  int signals = 0, changed = 0;
  for (int run = 0; run < kRunsPerBatch; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Bytes before = slurp(cards / "card1.mcd");
    const int first = coin(rng) ? SIGTERM : SIGINT;
    const bool twice = coin(rng) == 0;
    pid_t pid = spawn(args, env, dir.c_str());
    ASSERT_GT(pid, 0);
    plat_sleep_ns(uint64_t(delay_ms(rng)) * 1000000);
    kill(pid, first);
    ++signals;
    // Two signals sent before the program next runs are both pending, and
    // the kernel hands them over lowest number first: the program can only
    // answer to the one it was given first.
    int answered = first;
    if (twice) {
      plat_sleep_ns(uint64_t(again_ms(rng)) * 1000000);
      const int second = coin(rng) ? SIGTERM : SIGINT;
      kill(pid, second);
      ++signals;
      answered = std::min(first, second);
    }
    int status = 0;
    bool ended = wait_for(pid, kExitLimitSeconds, &status);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the program did not end within " << kExitLimitSeconds << " s of the signal";
    if (WIFEXITED(status)) {
      const int code = WEXITSTATUS(status);
      EXPECT_TRUE(code == 128 + first || code == 128 + answered) << code;
    } else {
      // Only a signal that came before the handlers were installed ends
      // the program by itself.
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_TRUE(WTERMSIG(status) == first || WTERMSIG(status) == answered) << WTERMSIG(status);
    }
    Bytes after = slurp(cards / "card1.mcd");
    if (before.empty()) {
      // The first run creates the card; it is whole whatever happened.
      if (!after.empty()) {
        EXPECT_EQ(after.size(), kCardBytes);
      }
      continue;
    }
    ASSERT_EQ(after.size(), kCardBytes);
    if (after != before) {
      EXPECT_TRUE(after_demo_save(before, after)) << "the card is neither the old content nor the demo's save";
      ++changed;
    }
  }
  EXPECT_GE(signals, kRunsPerBatch);
  std::printf("termination: %d runs, %d signals, the card changed in %d\n", kRunsPerBatch, signals, changed);

  // The windowed runs kept their files in the per-user folders.
  for (const char* name : {"psx_last_run_report.json", "keybinds.ini", "input.ini"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / "config" / "keybinds.ini"));

  // What an interrupted save left behind goes at the next start-up.
  HostRun r = host_run_program({"--demo", "--memcard-dir", cards.string()}, dir, {"KELVANE_EXIT_AFTER_FRAMES=1"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const auto& e : fs::directory_iterator(cards))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Several batches, so that ctest runs them side by side: about a hundred
// signals in all.
INSTANTIATE_TEST_SUITE_P(Batches, Termination, ::testing::Range(0, 6));

}  // namespace
