// External programs: posix_spawn from an argument vector (no shell ever sees
// the arguments), stdout and stderr merged into one pipe that a poll loop
// drains while the child runs, so a child writing more than the pipe holds
// never stalls. The child gets its own process group so a time-out can end
// whatever it started too. Times are host milliseconds on the monotonic clock.
#include "platform/plat_process.h"

#include "platform/plat_time.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

// A child that ignores SIGTERM gets this long before SIGKILL.
static const unsigned kKillGraceMs = 500;

static int fail(char* err, size_t err_len, const char* prog, const char* what, int e) {
  if (err && err_len) std::snprintf(err, err_len, "cannot run %s: %s: %s", prog, what, std::strerror(e));
  return -(e ? e : EIO);
}

static bool is_executable_file(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// Looks `name` up on our own PATH (not the child's envp, which describes the
// child's world). Empty and relative entries would depend on the current
// folder; they are skipped so a file dropped in a working folder is never run
// by accident (and a child's cwd cannot change what runs).
static bool find_on_path(const char* name, std::string& out) {
  const char* path = std::getenv("PATH");
  out = plat_find_program(name, path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
  return !out.empty();
}

std::string plat_find_program(const char* name, const char* search_list) {
  if (!name || !*name || std::strchr(name, '/')) return {};
  std::string list = search_list ? search_list : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start && list[start] == '/') {
      std::string cand = list.substr(start, end - start) + "/" + name;
      if (is_executable_file(cand)) return cand;
    }
    start = end + 1;
  }
  return {};
}

static void append_output(PlatProcessResult& res, const PlatProcessOptions& opt, const char* buf, size_t n) {
  if (opt.on_output) opt.on_output(buf, n, opt.on_output_ctx);
  size_t room = opt.output_limit > res.output.size() ? opt.output_limit - res.output.size() : 0;
  if (n > room) {
    res.output_truncated = true;
    n = room;
  }
  res.output.append(buf, n);
}

// Reads what the pipe holds now. False once the write side is closed.
static bool drain_pipe(int fd, PlatProcessResult& res, const PlatProcessOptions& opt) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      append_output(res, opt, buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // EOF or a read error: nothing more will come
  }
}

static void record_status(PlatProcessResult& res, int status) {
  if (WIFEXITED(status)) {
    res.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.exit_code = -1;
    res.term_signal = WTERMSIG(status);
  }
}

// True once the child has been reaped (status in res).
static bool try_reap(pid_t pid, PlatProcessResult& res, bool block) {
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) {
      record_status(res, status);
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    // ECHILD: someone else reaped it (SIGCHLD ignored); the status is lost.
    return r < 0;
  }
}

// Only while the child is unreaped: until then its pid cannot be reused.
static void kill_group(pid_t pid, int sig) {
  kill(-pid, sig);
  kill(pid, sig);
}

int plat_process_run(const char* const* argv, const PlatProcessOptions& opt, PlatProcessResult& res,
                     char* err, size_t err_len) {
  res = PlatProcessResult{};
  if (!argv || !argv[0] || !argv[0][0]) return fail(err, err_len, "(nothing)", "empty argument vector", EINVAL);
  const char* prog = argv[0];

  std::string exe = prog;
  if (!std::strchr(prog, '/')) {
    if (!find_on_path(prog, exe)) return fail(err, err_len, prog, "not found on PATH", ENOENT);
  } else if (!opt.cwd || prog[0] == '/') {
    // A relative path with a cwd is resolved by the child after its chdir.
    if (access(prog, F_OK) != 0) return fail(err, err_len, prog, "no such file", errno);
    if (!is_executable_file(prog)) return fail(err, err_len, prog, "not an executable file", EACCES);
  }

  int pfd[2] = {-1, -1};
  if (opt.capture_output && pipe2(pfd, O_CLOEXEC) != 0) return fail(err, err_len, prog, "create pipe", errno);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // Tools run by us never read our terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (opt.capture_output) {
    posix_spawn_file_actions_adddup2(&fa, pfd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pfd[1], 2);
  }
  if (opt.cwd) posix_spawn_file_actions_addchdir_np(&fa, opt.cwd);

  // Signals we ignore or block (SIGPIPE in network code) must not leak into
  // the child; its own process group lets a time-out reach its children.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  char* const* envp = opt.envp ? const_cast<char* const*>(opt.envp) : environ;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, const_cast<char* const*>(argv), envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (opt.capture_output) close(pfd[1]);
  if (rc != 0) {
    if (opt.capture_output) close(pfd[0]);
    return fail(err, err_len, prog, opt.cwd && rc == ENOENT ? "no such program or working folder" : "start", rc);
  }

  // posix_spawn has no priority attribute; the child has only just exec'd,
  // so setting it now covers practically all of its run. A raise (negative
  // delta) needs privileges and is then simply not applied.
  if (opt.nice_delta != 0) {
    errno = 0;
    int base = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) {
      int want = base + opt.nice_delta;
      if (want > 19) want = 19;
      if (want < -20) want = -20;
      setpriority(PRIO_PROCESS, id_t(pid), want);
    }
  }

  if (opt.on_started) opt.on_started(int(pid), opt.on_started_ctx);

  // A pidfd makes the child's exit a poll event; without one, poll in ticks.
  int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (opt.capture_output) fcntl(pfd[0], F_SETFL, fcntl(pfd[0], F_GETFL) | O_NONBLOCK);

  const uint64_t start = plat_mono_ms();
  uint64_t deadline = opt.timeout_ms ? start + opt.timeout_ms : UINT64_MAX;
  bool pipe_open = opt.capture_output;
  bool reaped = false;
  bool term_sent = false;

  while (!reaped) {
    uint64_t now = plat_mono_ms();
    if (now >= deadline) {
      if (!term_sent) {
        res.timed_out = true;
        term_sent = true;
        kill_group(pid, SIGTERM);
        deadline = now + kKillGraceMs;
      } else {
        kill_group(pid, SIGKILL);
        reaped = try_reap(pid, res, true);
        break;
      }
    }
    uint64_t left = deadline == UINT64_MAX ? 0 : deadline - now;
    int wait_ms = deadline == UINT64_MAX ? -1 : int(left > 1000000 ? 1000000 : left);
    if (pidfd < 0 && (wait_ms < 0 || wait_ms > 10)) wait_ms = 10;

    pollfd fds[2];
    nfds_t n = 0;
    int pipe_slot = -1;
    if (pipe_open) {
      pipe_slot = int(n);
      fds[n++] = {pfd[0], POLLIN, 0};
    }
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    int pr = n ? poll(fds, n, wait_ms) : (plat_sleep_ns(uint64_t(wait_ms) * 1000000ull), 0);
    if (pr < 0 && errno != EINTR) break;
    if (pr > 0 && pipe_slot >= 0 && fds[pipe_slot].revents) pipe_open = drain_pipe(pfd[0], res, opt);
    reaped = try_reap(pid, res, false);
  }
  if (!reaped) {
    kill_group(pid, SIGKILL);
    try_reap(pid, res, true);
  }
  // Everything the child wrote before it ended is in the pipe now. Whatever
  // it left running in the background may keep the pipe open: take what is
  // there and stop.
  if (pipe_open) drain_pipe(pfd[0], res, opt);
  // Leftovers of its group: the group id stays reserved while members live.
  if (res.timed_out) kill(-pid, SIGKILL);
  if (opt.capture_output) close(pfd[0]);
  if (pidfd >= 0) close(pidfd);
  return 0;
}

// In a forked child, async-signal-safe only: every signal back to its
// default, none blocked, then the program; returns only when exec failed.
static void exec_with_default_signals(const char* exe, const char* const* argv, char* const* env) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(exe, const_cast<char* const*>(argv), env);
}

// ---- a program left running after we exit ---------------------------------------------

int plat_process_start_detached(const char* exe, const char* const* argv, const char* const* envp, const char* cwd,
                                const char* log_path, int* pid_out, char* err, size_t err_len) {
  if (!exe || exe[0] != '/' || !argv || !argv[0]) return fail(err, err_len, exe ? exe : "(nothing)", "start", EINVAL);
  int log_fd = -1;
  if (log_path && *log_path) {
    log_fd = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) return fail(err, err_len, exe, log_path, errno);
  }
  // The grandchild's pid (positive) and, only when its exec fails, its
  // errno negated come back on this pipe, in either order; a successful
  // exec closes it.
  int pfd[2];
  if (pipe2(pfd, O_CLOEXEC) != 0) {
    const int e = errno;
    if (log_fd >= 0) close(log_fd);
    return fail(err, err_len, exe, "create pipe", e);
  }
  long max_fd = sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  char* const* env = envp ? const_cast<char* const*>(envp) : environ;
  const pid_t mid = fork();
  if (mid < 0) {
    const int e = errno;
    close(pfd[0]);
    close(pfd[1]);
    if (log_fd >= 0) close(log_fd);
    return fail(err, err_len, exe, "fork", e);
  }
  if (mid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (setsid() < 0) _exit(127);
    const pid_t leaf = fork();
    if (leaf < 0) _exit(127);
    if (leaf > 0) {
      int v = int(leaf);
      (void)!write(pfd[1], &v, sizeof v);
      _exit(0);
    }
    int e = 0;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, 0) < 0) e = errno ? errno : EIO;
    if (!e && log_fd >= 0 && (dup2(log_fd, 1) < 0 || dup2(log_fd, 2) < 0)) e = errno;
    if (!e && cwd && *cwd && chdir(cwd) != 0) e = errno;
    if (!e) {
      const unsigned keep = unsigned(pfd[1]);
      bool ranged = true;
#ifdef SYS_close_range
      ranged = (keep <= 3 || syscall(SYS_close_range, 3u, keep - 1, 0u) == 0) &&
               syscall(SYS_close_range, keep + 1, ~0u, 0u) == 0;
#else
      ranged = false;
#endif
      if (!ranged)
        for (int fd = 3; fd < int(max_fd); fd++)
          if (fd != pfd[1]) close(fd);
      exec_with_default_signals(exe, argv, env);
      e = errno;
    }
    const int negated = -(e ? e : EIO);
    (void)!write(pfd[1], &negated, sizeof negated);
    _exit(127);
  }
  close(pfd[1]);
  if (log_fd >= 0) close(log_fd);
  int status = 0;
  while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  int words[2] = {0, 0};
  size_t got = 0;
  while (got < sizeof words) {
    const ssize_t n = read(pfd[0], reinterpret_cast<char*>(words) + got, sizeof words - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  close(pfd[0]);
  int pid = 0, failed = 0;
  for (size_t i = 0; i < got / sizeof(int); i++) {
    if (words[i] > 0) pid = words[i];
    else if (words[i] < 0) failed = -words[i];
  }
  if (failed) return fail(err, err_len, exe, "exec", failed);
  if (!pid) return fail(err, err_len, exe, "start", ECHILD);
  *pid_out = pid;
  return 0;
}

// ---- a long-running child read as it writes ----------------------------------------------

int plat_child_spawn(const char* exe, const char* const* argv, const char* const* envp, const char* cwd,
                     int nice_delta, int* pid_out, int* out_fd, char* err, size_t err_len) {
  if (!exe || exe[0] != '/' || !argv || !argv[0]) return fail(err, err_len, exe ? exe : "(nothing)", "start", EINVAL);
  int pfd[2];
  if (pipe2(pfd, O_CLOEXEC) != 0) return fail(err, err_len, exe, "create pipe", errno);
  errno = 0;
  int base = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) base = 0;
  int want = base + nice_delta;
  if (want > 19) want = 19;
  const pid_t parent = getpid();
  char* const* env = envp ? const_cast<char* const*>(envp) : environ;
  const pid_t pid = fork();
  if (pid < 0) {
    const int e = errno;
    close(pfd[0]);
    close(pfd[1]);
    return fail(err, err_len, exe, "fork", e);
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (nice_delta) setpriority(PRIO_PROCESS, 0, want);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(pfd[1], 1) < 0 || dup2(pfd[1], 2) < 0) _exit(127);
    if (cwd && *cwd && chdir(cwd) != 0) _exit(127);
    exec_with_default_signals(exe, argv, env);
    _exit(127);
  }
  // Both sides set the group, so a signal right after the return reaches it.
  setpgid(pid, pid);
  close(pfd[1]);
  *pid_out = int(pid);
  *out_fd = pfd[0];
  return 0;
}

long plat_child_read(int fd, void* buf, size_t len, int timeout_ms) {
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return -2;
    const ssize_t n = read(fd, buf, len);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n < 0 ? -1 : long(n);
  }
}

void plat_child_close_output(int fd) {
  if (fd >= 0) close(fd);
}

int plat_child_wait(int pid) {
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_t(pid), &status, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r != pid_t(pid)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

void plat_child_signal_group(int pid, int kill_it) {
  if (pid > 0) kill(-pid_t(pid), kill_it ? SIGKILL : SIGTERM);
}

void plat_process_kill_self() {
  raise(SIGKILL);
  _exit(137);  // not reached: SIGKILL cannot be caught
}

// ---- counters of this process ---------------------------------------------------------

uint64_t plat_process_page_faults() {
  rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
  return uint64_t(ru.ru_minflt) + uint64_t(ru.ru_majflt);
}

// /proc/self/io is opened once and re-read from its start with pread, so a
// frame's reading is one system call. -1: not opened yet; -2: cannot be.
static std::atomic<int> s_io_fd{-1};

static int io_fd() {
  int fd = s_io_fd.load(std::memory_order_acquire);
  if (fd != -1) return fd;
  int opened = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  int want = opened >= 0 ? opened : -2;
  if (!s_io_fd.compare_exchange_strong(fd, want, std::memory_order_acq_rel)) {
    if (opened >= 0) close(opened);  // another thread opened it first
    return fd;
  }
  return want;
}

uint64_t plat_process_read_bytes() {
  int fd = io_fd();
  if (fd < 0) return 0;
  char text[512];
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  text[n] = 0;
  const char* p = std::strstr(text, "rchar:");
  if (!p) return 0;
  p += 6;
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + uint64_t(*p++ - '0');
  return v;
}

size_t plat_process_resident_bytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long total = 0, resident = 0;
  const int got = std::fscanf(f, "%llu %llu", &total, &resident);
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  return got == 2 && page > 0 ? size_t(resident) * size_t(page) : 0;
}

void plat_process_replace(const char* path, char* const* argv) { execv(path, argv); }

size_t plat_process_heap_block_size(void* block) { return block ? malloc_usable_size(block) : 0; }

void plat_process_prefer_huge_pages(void* p, size_t n) {
  if (p && n) madvise(p, n, MADV_HUGEPAGE);
}

bool plat_process_heap_keep_freed(size_t bytes) {
#if defined(__GLIBC__)
  // Setting either limit also ends the C library's own adjustment of them.
  static std::atomic<size_t> s_kept{0};
  bytes = std::min(bytes, size_t(INT_MAX));
  if (bytes <= s_kept.load()) return true;
  const size_t mapped = std::min(bytes, size_t(32) << 20);
  if (mallopt(M_MMAP_THRESHOLD, int(mapped)) != 1 || mallopt(M_TRIM_THRESHOLD, int(bytes)) != 1) return false;
  s_kept.store(bytes);
  return true;
#else
  (void)bytes;
  return false;
#endif
}

long plat_process_self_id() { return long(getpid()); }

bool plat_process_running(long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
