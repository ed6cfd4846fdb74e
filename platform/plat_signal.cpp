// Fatal-signal hooks. One sigaction handler for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGSYS and SIGABRT runs on a per-thread alternate stack (so a stack
// overflow still reaches it), calls the registered hooks in order, then puts
// the default action back and re-raises, so the process ends with the
// signal's own status. The first faulting thread owns the report: a hook that
// faults ends the process at once with the first signal, and another thread
// faulting meanwhile waits for the report to finish.
#include "platform/plat_signal.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

static const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGABRT};
static const int kMaxHooks = 8;
// Hooks may format reports and walk stacks: give them room well past
// MINSIGSTKSZ (which grows with the CPU's register state).
static const size_t kAltStackBytes = 256 * 1024;

static std::atomic<PlatFaultHook> s_hooks[kMaxHooks];
static std::atomic<int> s_hook_count{0};
static std::mutex s_hook_lock;  // writers only; the handler reads the atomics
static std::atomic<bool> s_installed{false};
static std::atomic<long> s_owner_tid{0};  // thread handling a fault, 0 = none
static std::atomic<int> s_first_signal{0};

// The alternate stack this thread installed, and the one it replaced (the
// sanitizers keep their own and free it themselves at thread exit).
static thread_local void* t_stack = nullptr;
static thread_local stack_t t_previous;

static const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSYS: return "SIGSYS";
    case SIGABRT: return "SIGABRT";
  }
  return "signal";
}

[[noreturn]] static void die_with(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
  // Only reached if the signal could not end us (it always should).
  _exit(128 + sig);
}

static void on_fatal(int sig, siginfo_t* si, void* ctx) {
  long self = long(syscall(SYS_gettid));
  long expected = 0;
  if (!s_owner_tid.compare_exchange_strong(expected, self)) {
    if (expected == self) die_with(s_first_signal.load());  // a hook faulted
    for (;;) pause();  // another thread is reporting and will end the process
  }
  s_first_signal.store(sig);

  PlatFaultInfo info = {};
  info.signal = sig;
  info.name = signal_name(sig);
  // si_addr only means something for faults the CPU raised.
  if (si && sig != SIGABRT && si->si_code > 0) info.fault_addr = si->si_addr;
#if defined(__x86_64__)
  if (ctx) info.pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(ctx)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (ctx) info.pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(ctx)->uc_mcontext.pc);
#endif
  int n = s_hook_count.load();
  for (int i = 0; i < n && i < kMaxHooks; ++i) {
    PlatFaultHook h = s_hooks[i].load();
    if (h) h(&info);
  }
  die_with(sig);
}

// The stack sits above one inaccessible page, so a hook that runs out of
// room faults instead of writing over whatever lies below.
static size_t guard_bytes() { return size_t(sysconf(_SC_PAGESIZE)); }

bool plat_fatal_thread_attach() {
  if (t_stack) return true;
  stack_t cur;
  if (sigaltstack(nullptr, &cur) != 0) return false;
  size_t guard = guard_bytes();
  void* mem = mmap(nullptr, guard + kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                   -1, 0);
  if (mem == MAP_FAILED) return false;
  mprotect(mem, guard, PROT_NONE);
  stack_t ss = {};
  ss.ss_sp = static_cast<char*>(mem) + guard;
  ss.ss_size = kAltStackBytes;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(mem, guard + kAltStackBytes);
    return false;
  }
  t_stack = ss.ss_sp;
  t_previous = cur;
  return true;
}

void plat_fatal_thread_detach() {
  if (!t_stack) return;
  stack_t cur;
  if (sigaltstack(nullptr, &cur) != 0 || cur.ss_sp != t_stack || (cur.ss_flags & SS_ONSTACK)) return;
  if (t_previous.ss_flags & SS_DISABLE) {
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) != 0) return;
  } else {
    stack_t back = t_previous;
    back.ss_flags = 0;
    if (sigaltstack(&back, nullptr) != 0) return;
  }
  size_t guard = guard_bytes();
  munmap(static_cast<char*>(t_stack) - guard, guard + kAltStackBytes);
  t_stack = nullptr;
}

bool plat_fatal_install() {
  static std::mutex once;
  std::lock_guard<std::mutex> g(once);
  if (s_installed.load()) return plat_fatal_thread_attach();
  if (!plat_fatal_thread_attach()) return false;
  struct sigaction sa = {};
  sa.sa_sigaction = on_fatal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals)
    if (sigaction(sig, &sa, nullptr) != 0) return false;
  s_installed.store(true);
  return true;
}

bool plat_fatal_hook_add(PlatFaultHook hook) {
  if (!hook) return false;
  std::lock_guard<std::mutex> g(s_hook_lock);
  int n = s_hook_count.load();
  for (int i = 0; i < n; ++i)
    if (s_hooks[i].load() == hook) return true;
  if (n >= kMaxHooks) return false;
  s_hooks[n].store(hook);
  s_hook_count.store(n + 1);
  return true;
}

void plat_fatal_hooks_clear() {
  std::lock_guard<std::mutex> g(s_hook_lock);
  s_hook_count.store(0);
  for (auto& h : s_hooks) h.store(nullptr);
}
