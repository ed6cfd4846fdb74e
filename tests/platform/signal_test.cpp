#include "platform/plat_signal.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Each case runs in a forked child that installs the handlers, registers the
// hooks and then faults; the hooks report over a pipe and the parent checks
// both the report and how the child died.
namespace {
int g_report_fd = -1;

void put(const char* s) {
  ssize_t ignored = write(g_report_fd, s, std::strlen(s));
  (void)ignored;
}

void put_hex(uintptr_t v) {
  char buf[19] = "0x";
  for (int i = 0; i < 16; ++i) buf[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 15];
  buf[18] = 0;
  put(buf);
}

// "first:<name>:<fault address>:<pc known>" plus the byte at pc for SIGILL.
void first_hook(const PlatFaultInfo* info) {
  put("first:");
  put(info->name);
  put(":");
  put_hex(uintptr_t(info->fault_addr));
  put(info->pc ? ":pc" : ":nopc");
  if (info->signal == SIGILL && info->pc) {
    const unsigned char* code = static_cast<const unsigned char*>(info->pc);
    put(code[0] == 0x0f && code[1] == 0x0b ? ":ud2" : ":other");
  }
  put(";");
}
void second_hook(const PlatFaultInfo*) { put("second;"); }
void faulting_hook(const PlatFaultInfo*) {
  put("faulting;");
  volatile uintptr_t bad = 0x20;
  *reinterpret_cast<volatile int*>(bad) = 1;
}

struct Outcome {
  std::string report;
  int status = 0;
  double seconds = 0;
};

// Forks; the child runs `child` with the pipe's write end in g_report_fd
// (and must end itself), the parent collects what it wrote and how it ended.
template <typename F>
Outcome run_in_child(F child) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  fflush(nullptr);
  uint64_t t0 = plat_mono_ns();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    g_report_fd = fds[1];
    child();
    _exit(91);  // the child did not end itself
  }
  close(fds[1]);
  Outcome o;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) o.report.append(buf, size_t(n));
  close(fds[0]);
  waitpid(pid, &o.status, 0);
  o.seconds = double(plat_mono_ns() - t0) / 1e9;
  return o;
}

Outcome run_child(void (*body)(), PlatFaultHook h1, PlatFaultHook h2) {
  return run_in_child([&] {
    if (!plat_fatal_install()) _exit(90);
    plat_fatal_hook_add(h1);
    if (h2) plat_fatal_hook_add(h2);
    body();
  });
}

void null_write() {
  volatile uintptr_t bad = 0x10;
  *reinterpret_cast<volatile int*>(bad) = 1;
}

void bus_error() {
  // Touching a mapping past the end of its (empty) file.
  FILE* f = tmpfile();
  void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(f), 0);
  if (p == MAP_FAILED) _exit(92);
  *static_cast<volatile char*>(p) = 1;
}

void illegal() { __builtin_trap(); }

void divide_by_zero() {
#if defined(__x86_64__)
  volatile unsigned zero = 0;
  unsigned a = 1, d = 0, z = zero;
  __asm__ volatile("divl %2" : "+a"(a), "+d"(d) : "r"(z));
#else
  raise(SIGFPE);
#endif
}

void aborts() { abort(); }

// A bad system call, as a seccomp filter would report it.
void bad_syscall() { raise(SIGSYS); }

volatile bool g_deeper = true;  // never cleared; keeps the compiler from seeing an endless loop
__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = char(depth);
  return g_deeper ? recurse(depth + 1) + frame[0] : 0;
}
void overflow_main_stack() { recurse(0); }

void overflow_thread(void*) { recurse(0); }
void overflow_thread_stack() {
  PlatThread* t = plat_thread_start("kv-overflow", 256 * 1024, overflow_thread, nullptr);
  if (!t) _exit(93);
  plat_thread_join(t);
}
}  // namespace

TEST(PlatSignal, HooksRunInOrderThenTheSignalEndsTheProcess) {
  struct Case {
    const char* what;
    void (*body)();
    int signal;
    const char* report;  // expected start of the report
  } cases[] = {
      {"null write", null_write, SIGSEGV, "first:SIGSEGV:0x0000000000000010:pc;second;"},
      {"bus error", bus_error, SIGBUS, "first:SIGBUS:0x"},
      {"illegal instruction", illegal, SIGILL, "first:SIGILL:0x"},
      {"divide by zero", divide_by_zero, SIGFPE, "first:SIGFPE:0x"},
      {"abort", aborts, SIGABRT, "first:SIGABRT:0x0000000000000000:pc;second;"},
      {"bad system call", bad_syscall, SIGSYS, "first:SIGSYS:0x0000000000000000:pc;second;"},
      {"main stack overflow", overflow_main_stack, SIGSEGV, "first:SIGSEGV:0x"},
      {"thread stack overflow", overflow_thread_stack, SIGSEGV, "first:SIGSEGV:0x"},
  };
  for (const Case& c : cases) {
    Outcome o = run_child(c.body, first_hook, second_hook);
    ASSERT_TRUE(WIFSIGNALED(o.status)) << c.what << " status " << o.status;
    EXPECT_EQ(WTERMSIG(o.status), c.signal) << c.what;
    EXPECT_EQ(o.report.rfind(c.report, 0), 0u) << c.what << ": " << o.report;
    EXPECT_NE(o.report.find(":pc"), std::string::npos) << c.what << ": " << o.report;
    EXPECT_TRUE(o.report.size() > 7 && o.report.substr(o.report.size() - 7) == "second;") << c.what << ": " << o.report;
  }
  Outcome o = run_child(illegal, first_hook, nullptr);
  ASSERT_EQ(o.report.size(), 13u + 18u + 8u) << o.report;
  EXPECT_EQ(o.report, "first:SIGILL:" + o.report.substr(13, 18) + ":pc:ud2;");
}

TEST(PlatSignal, AFaultingHookStillEndsTheProcessWithTheFirstSignal) {
  for (auto [body, sig] : {std::pair{&aborts, SIGABRT}, std::pair{&null_write, SIGSEGV}}) {
    Outcome o = run_child(body, faulting_hook, second_hook);
    ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
    EXPECT_EQ(WTERMSIG(o.status), sig);
    EXPECT_EQ(o.report, "faulting;");  // no hook runs twice or after it
  }
}

TEST(PlatSignal, HookListIsBoundedAndClears) {
  plat_fatal_hooks_clear();
  EXPECT_FALSE(plat_fatal_hook_add(nullptr));
  EXPECT_TRUE(plat_fatal_hook_add(first_hook));
  EXPECT_TRUE(plat_fatal_hook_add(first_hook));  // already there
  // Eight distinct hooks fit: one is in, seven more, then the list is full.
  static const PlatFaultHook more[] = {
      [](const PlatFaultInfo*) {}, [](const PlatFaultInfo*) {}, [](const PlatFaultInfo*) {},
      [](const PlatFaultInfo*) {}, [](const PlatFaultInfo*) {}, [](const PlatFaultInfo*) {},
      [](const PlatFaultInfo*) {}, [](const PlatFaultInfo*) {}};
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(plat_fatal_hook_add(more[i])) << i;
  EXPECT_FALSE(plat_fatal_hook_add(more[7]));
  plat_fatal_hooks_clear();
  EXPECT_TRUE(plat_fatal_hook_add(more[7]));
  plat_fatal_hooks_clear();
}

// ---- termination requests ----------------------------------------------------

namespace {

void term_hook_reports(int sig, const char* why) {
  put("forced:");
  put(plat_signal_name(sig));
  put(":");
  put(why);
  put(";");
}
void term_hook_wedges(int, const char*) {
  put("wedged;");
  for (;;) pause();
}

// Runs body in a child with the termination handlers installed (grace of
// one second); the hook reports over the pipe.
Outcome run_term_child(void (*body)(), PlatTermForcedHook hook) {
  return run_in_child([&] {
    if (!plat_term_install(1, hook)) _exit(90);
    body();
  });
}

void request_then_poll() {
  if (plat_term_signal() != 0) _exit(80);
  raise(SIGTERM);  // returns: only recorded
  if (plat_term_signal() != SIGTERM) _exit(81);
  put("polled;");
  _exit(128 + plat_term_signal());
}
void request_twice() {
  raise(SIGHUP);
  raise(SIGINT);
  _exit(82);
}
void request_then_hang() {
  raise(SIGINT);
  for (;;) pause();
}

}  // namespace

TEST(PlatTerm, ARequestIsOnlyRecordedUntilTheProgramPolls) {
  Outcome o = run_term_child(request_then_poll, term_hook_reports);
  ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
  EXPECT_EQ(WEXITSTATUS(o.status), 128 + SIGTERM);
  EXPECT_EQ(o.report, "polled;");
}

TEST(PlatTerm, ASecondRequestOrTheGraceTimeEndsTheProcessWithTheFirstSignal) {
  Outcome again = run_term_child(request_twice, term_hook_reports);
  ASSERT_TRUE(WIFEXITED(again.status)) << again.status;
  EXPECT_EQ(WEXITSTATUS(again.status), 128 + SIGHUP);
  EXPECT_EQ(again.report, "forced:SIGHUP:again;");

  Outcome late = run_term_child(request_then_hang, term_hook_reports);
  ASSERT_TRUE(WIFEXITED(late.status)) << late.status;
  EXPECT_EQ(WEXITSTATUS(late.status), 128 + SIGINT);
  EXPECT_EQ(late.report, "forced:SIGINT:timeout;");
  EXPECT_GE(late.seconds, 0.9);
  EXPECT_LT(late.seconds, 10.0);
}

TEST(PlatTerm, AWedgedForcedHookCannotKeepTheProcessAlive) {
  for (void (*body)() : {request_twice, request_then_hang}) {
    Outcome o = run_term_child(body, term_hook_wedges);
    ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
    EXPECT_EQ(o.report, "wedged;");
    EXPECT_LT(o.seconds, 10.0);
  }
}
