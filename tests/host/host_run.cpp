/*
 * Starts a program as a child process with an environment and folders of its own and collects its
 * output and exit status. Both ways of running it meet in run_program: the blocking calls use it
 * on the caller's thread, the started ones on a thread that shares a HostRunning with the caller.
 * That thread reports the process id as soon as the child is up and the result once it ended, both
 * under one mutex. The other helpers prepare what a run needs (scratch folder, disc image, port)
 * and read what it leaves behind.
 */
#include "tests/host/host_run.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "diag/debug_wire.h"
#include "platform/plat_net.h"
#include "platform/plat_process.h"
#include "platform/plat_time.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

extern "C" char** environ;

// The text ends inside the [recompiler] table, so whatever is appended must open a table of its
// own, or its keys would land in that one.
const char* const kHostTestGame =
    "[game]\nname = \"Zephrun\"\nid = \"ZR\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n";

namespace {

// Blocks until the child ended or timed out. Failures are recorded without stopping the test, and
// a child that could not be run leaves the exit code at -1 with no output.
HostRun run_program(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const std::vector<std::string>& env, bool headless, void (*started)(int, void*), void* ctx,
                    int timeout_ms = 240000) {
  // A variable the test gives replaces the inherited one (the C library
  // reads the first of two with the same name).
  auto given = [&](const std::string& v) {
    const size_t eq = v.find('=');
    if (eq == std::string::npos) return false;
    // The '=' stays part of the name, so a given "HOME=/x" replaces "HOME=/root" but not
    // "HOMEDIR=/y".
    const std::string name = v.substr(0, eq + 1);
    for (const std::string& g : env)
      if (g.rfind(name, 0) == 0) return true;
    return false;
  };
  std::vector<std::string> all_env;
  for (char** e = environ; e && *e; ++e) {
    std::string v = *e;
    // Settings from the shell that runs the tests must not reach the child: an inherited exit
    // limit, display or configuration folder would change what a test sees.
    if (v.rfind("KELVANE_EXIT_", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 || v.rfind("XDG_", 0) == 0 ||
        v.rfind("KELVANE_CONFIG_DIR=", 0) == 0 || given(v))
      continue;
    all_env.push_back(v);
  }
  // The player's folders (cards, configuration, reports) are the test's own.
  all_env.push_back("XDG_DATA_HOME=" + (cwd / "data").string());
  all_env.push_back("XDG_STATE_HOME=" + (cwd / "state").string());
  all_env.push_back("XDG_CONFIG_HOME=" + (cwd / "config").string());
  all_env.push_back("KELVANE_CONFIG_DIR=" + (cwd / "config").string());
  all_env.insert(all_env.end(), env.begin(), env.end());
  // These pointers borrow from the strings in all_env, so the list must be complete by here; a
  // later push_back could move the strings and leave the pointers dangling.
  std::vector<const char*> envp;
  for (const std::string& v : all_env) envp.push_back(v.c_str());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s = {program};
  if (headless) argv_s.push_back("--headless");
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  for (const std::string& a : argv_s) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  std::string cwd_s = cwd.string();
  PlatProcessOptions opt;
  opt.cwd = cwd_s.c_str();
  opt.timeout_ms = timeout_ms;
  opt.envp = envp.data();
  opt.on_started = started;
  opt.on_started_ctx = ctx;
  PlatProcessResult res;
  char err[256] = "";
  HostRun out;
  if (plat_process_run(argv.data(), opt, res, err, sizeof err) != 0) {
    ADD_FAILURE() << err;
    return out;
  }
  EXPECT_FALSE(res.timed_out) << res.output;
  out.exit_code = res.exit_code;
  out.output = res.output;
  return out;
}

}  // namespace

// Shared by the caller and the waiting thread. mu guards pid, started, ended and result while the
// thread runs; after a join, result can be read without it.
struct HostRunning {
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  int pid = 0;
  bool started = false, ended = false;
  HostRun result;
  // A test that stopped (a failed assertion) before waiting leaves the last
  // reference to the waiting thread itself, which must not join itself.
  ~HostRunning() {
    // host_wait_program has joined already. A std::thread still joinable when destroyed would
    // terminate the test process, hence the join or detach below.
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
};

std::string host_read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void host_write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

HostRun host_run_program(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                         const std::vector<std::string>& env, bool headless) {
  return run_program(KELVANE_BIN, args, cwd, env, headless, nullptr, nullptr);
}

HostRun host_run_program_at(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, const std::vector<std::string>& env, bool headless) {
  return run_program(program, args, cwd, env, headless, nullptr, nullptr);
}

std::shared_ptr<HostRunning> host_start_program(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                                const std::vector<std::string>& env, bool headless, int timeout_ms) {
  return host_start_program_at(KELVANE_BIN, args, cwd, env, headless, timeout_ms);
}

std::shared_ptr<HostRunning> host_start_program_at(const std::string& program, const std::vector<std::string>& args,
                                                   const std::filesystem::path& cwd,
                                                   const std::vector<std::string>& env, bool headless,
                                                   int timeout_ms) {
  auto run = std::make_shared<HostRunning>();
  // Everything is captured by value because the caller's arguments may be gone while the program
  // still runs; the copy of run keeps the state alive as long as the thread needs it.
  run->thread = std::thread([run, program, args, cwd, env, headless, timeout_ms] {
    auto started = [](int pid, void* ctx) {
      auto* r = static_cast<HostRunning*>(ctx);
      std::lock_guard<std::mutex> lk(r->mu);
      r->pid = pid;
      r->started = true;
      r->cv.notify_all();
    };
    // Called without holding mu, since the started callback locks it from inside this call.
    HostRun out = run_program(program, args, cwd, env, headless, started, run.get(), timeout_ms);
    std::lock_guard<std::mutex> lk(run->mu);
    run->result = out;
    run->pid = 0;  // reaped: the number is no longer ours to signal
    // started is set here too: when the launch fails and no callback came, the caller waiting
    // below still wakes up.
    run->started = run->ended = true;
    run->cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(run->mu);
  run->cv.wait(lk, [&] { return run->started; });
  return run;
}

int host_program_pid(const std::shared_ptr<HostRunning>& run) {
  std::lock_guard<std::mutex> lk(run->mu);
  return run->ended ? 0 : run->pid;
}

HostRun host_wait_program(const std::shared_ptr<HostRunning>& run, int sig) {
  {
    // The waiting thread clears pid under this same lock. It must be released before the join,
    // because that thread needs it to store the result.
    std::lock_guard<std::mutex> lk(run->mu);
    // The pid > 0 test matters: kill with 0 would signal the test's whole process group.
    if (sig && run->pid > 0 && !run->ended) kill(run->pid, sig);
  }
  if (run->thread.joinable()) run->thread.join();
  return run->result;
}

std::string host_make_iso(const std::filesystem::path& dir,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  std::filesystem::path stage = dir / "fs";
  std::filesystem::create_directories(stage);
  // Each stream closes at the end of its statement, so the bytes are written out before
  // genisoimage reads the folder. Names must be plain file names, as no subfolders are made.
  for (auto& [n, text] : files) std::ofstream(stage / n, std::ios::binary) << text;
  std::string out = (dir / "disc.iso").string();
  std::string stage_s = stage.string();
  const char* argv[] = {"genisoimage", "-quiet", "-o", out.c_str(), stage_s.c_str(), nullptr};
  PlatProcessOptions opt;
  PlatProcessResult res;
  char err[256];
  EXPECT_EQ(plat_process_run(argv, opt, res, err, sizeof err), 0) << err;
  EXPECT_EQ(res.exit_code, 0) << res.output;
  return out;
}

std::string host_make_program_iso(const std::filesystem::path& dir, const std::string& program,
                                  const std::string& boot_name) {
  const std::string exe = host_read_file(std::string(KELVANE_GUEST_DIR) + "/" + program + ".exe");
  EXPECT_FALSE(exe.empty()) << program;
  // For boot_name "GAME.EXE" the line reads BOOT = cdrom:\GAME.EXE;1, where ;1 is the ISO9660 file
  // version.
  return host_make_iso(dir, {{"SYSTEM.CNF", "BOOT = cdrom:\\" + boot_name + ";1\r\n"}, {boot_name, exe}});
}

std::filesystem::path host_test_scratch(const char* name) {
  // Inside this build tree: test runs of other trees on the same machine
  // (other checkouts, a clean clone) never share a folder with this one.
  std::filesystem::path p = std::filesystem::path(KELVANE_TEST_HOME) / "host" / name;
  // Asking for the same name again deletes what the earlier run left, so tests that may run side
  // by side need different names.
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

HostPicture host_load_png(const std::filesystem::path& path) {
  HostPicture out;
  int comp = 0;
  // The last argument asks for three channels whatever the file holds, so a 2 x 2 picture gives 12
  // bytes; comp receives the file's own count.
  unsigned char* data = stbi_load(path.string().c_str(), &out.w, &out.h, &comp, 3);
  if (!data) return HostPicture{};
  out.px.assign(data, data + size_t(out.w) * size_t(out.h) * 3);
  stbi_image_free(data);
  return out;
}

int host_free_port() {
  static std::mutex mu;
  static std::set<int> given;
  std::lock_guard<std::mutex> lock(mu);
  for (;;) {
    const int port = plat_tcp_free_loopback_port();
    // insert reports false for a port already handed out, and the loop asks again. A result of 0
    // or less is returned at once as the failure, not remembered.
    if (port <= 0 || given.insert(port).second) return port;
  }
}

std::string host_debug_request(int port, const std::string& line) {
  std::string reply, err;
  if (debug_wire_exchange(port, line, 60000, &reply, &err) != 0) return "<connect failed>";
  return reply;
}

std::string host_debug_token(const std::filesystem::path& file, int ms) {
  std::string token, err;
  // Looks every 20 ms, so ms = 100 allows about five tries; with ms = 0 the file is not read at
  // all.
  for (uint64_t end = plat_mono_ms() + uint64_t(ms); plat_mono_ms() < end; plat_sleep_ns(20000000))
    if (debug_wire_read_token(file.string(), &token, &err) == 0) return token;
  return {};
}
