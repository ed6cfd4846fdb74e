// Fatal-signal hooks and termination requests. One sigaction handler for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGSYS and SIGABRT runs on a per-thread alternate stack (so a stack
// overflow still reaches it), calls the registered hooks in order, then puts
// the default action back and re-raises, so the process ends with the
// signal's own status. The first faulting thread owns the report: a hook that
// faults ends the process at once with the first signal, and another thread
// faulting meanwhile waits for the report to finish.
//
// Termination requests only set an atomic and arm alarm(2); everything that
// ends the process orderly happens on the main thread when it polls. The
// forced path (a second request, or SIGALRM after the grace time) writes with
// write(2) and leaves through _exit, so it cannot wait on a lock the
// interrupted code holds.
#include "platform/plat_signal.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGALRM: return "SIGALRM";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSYS: return "SIGSYS";
    case SIGABRT: return "SIGABRT";
    case SIGKILL: return "SIGKILL";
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

// ---- termination requests --------------------------------------------------

static volatile sig_atomic_t s_term_sig = 0;
static volatile sig_atomic_t s_forcing = 0;
static std::atomic<PlatTermForcedHook> s_term_hook{nullptr};
static std::atomic<unsigned> s_term_grace{5};

const char* plat_signal_name(int sig) { return signal_name(sig); }
int plat_term_signal() { return s_term_sig; }

static void term_note(const char* a, const char* b, const char* c) {
  for (const char* s : {a, b, c}) {
    size_t n = strlen(s);
    while (n) {
      ssize_t w = write(2, s, n);
      if (w <= 0) break;
      s += w;
      n -= size_t(w);
    }
  }
}

// Seconds the forced hook may take before the process ends without it.
static const unsigned kForcedHookSeconds = 2;

[[noreturn]] static void term_forced(int sig, const char* why) {
  int first = s_term_sig ? int(s_term_sig) : sig;
  // A hook that wedges (or a signal that arrives while it runs) must not
  // keep the process alive: the next SIGALRM, or any re-entry, leaves at once.
  if (s_forcing) _exit(128 + first);
  s_forcing = 1;
  alarm(kForcedHookSeconds);
  if (PlatTermForcedHook h = s_term_hook.load()) h(first, why);
  if (why[0] == 'a')
    term_note("kelvane: ", signal_name(sig), " again; ending now, without the orderly shut-down\n");
  else
    term_note("kelvane: no orderly exit after ", signal_name(first), "; ending now\n");
  _exit(128 + first);
}

static void on_term(int sig) {
  if (s_term_sig) term_forced(sig, "again");
  s_term_sig = sig;
  alarm(s_term_grace.load());
}

// SIGALRM is also the crash report's backstop (diag arms it while a fault is
// reported): without a termination request it keeps its default action.
static void on_alarm(int sig) {
  if (s_term_sig) term_forced(sig, "timeout");
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  raise(SIGALRM);
}

bool plat_term_install(unsigned grace_seconds, PlatTermForcedHook forced) {
  static std::mutex once;
  static bool installed = false;
  std::lock_guard<std::mutex> g(once);
  s_term_hook.store(forced);
  s_term_grace.store(grace_seconds ? grace_seconds : 1);
  if (installed) return true;
  struct sigaction sa = {};
  sa.sa_handler = on_term;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  // A second request arriving inside the handler must wait for it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (sigaction(sig, &sa, nullptr) != 0) return false;
  struct sigaction al = {};
  al.sa_handler = on_alarm;
  // SA_NODEFER: the alarm armed while the forced hook runs inside this very
  // handler must still be delivered.
  al.sa_flags = SA_RESTART | SA_NODEFER;
  sigemptyset(&al.sa_mask);
  if (sigaction(SIGALRM, &al, nullptr) != 0) return false;
  installed = true;
  return true;
}

namespace {
PlatSampleHandler s_sample_handler = nullptr;

int sample_signal() { return SIGRTMIN + 3; }

void on_sample_signal(int, siginfo_t*, void* ctx) {
  const int saved = errno;
  PlatInterruptedRegs regs = {0, 0, 0};
#if defined(__x86_64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(ctx);
  regs.pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
  regs.sp = uintptr_t(uc->uc_mcontext.gregs[REG_RSP]);
  regs.fp = uintptr_t(uc->uc_mcontext.gregs[REG_RBP]);
#else
  (void)ctx;
#endif
  if (PlatSampleHandler h = s_sample_handler) h(&regs);
  errno = saved;
}
}  // namespace

bool plat_sample_signal_install(PlatSampleHandler handler) {
  s_sample_handler = handler;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_sample_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  return sigaction(sample_signal(), &sa, nullptr) == 0;
}

bool plat_sample_signal_send(unsigned long tid) {
  return syscall(SYS_tgkill, getpid(), pid_t(tid), sample_signal()) == 0;
}
