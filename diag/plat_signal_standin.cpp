// STAND-IN for platform/plat_signal.cpp, which the platform layer is getting
// at the same time: weak definitions of plat_fatal_install and its hooks so
// the crash report works before that lands. Delete this file once the
// platform's own definitions are on the branch. Handlers for the fatal
// signals run on an alternate stack of the installing thread, call the hooks
// in order, then let the signal's default action end the process.
#include <signal.h>
#include <string.h>
#include <ucontext.h>

#include "platform/plat_signal.h"

#define STANDIN_WEAK __attribute__((weak))

static PlatFaultHook s_hooks[8];
static int s_hook_count = 0;
static int s_installed = 0;
static volatile sig_atomic_t s_in_handler = 0;
alignas(16) static char s_altstack[256 * 1024];

static const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGABRT};

static const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSYS: return "SIGSYS";
    case SIGABRT: return "SIGABRT";
    default: return "SIG?";
  }
}

static void on_fatal(int sig, siginfo_t* si, void* uc_raw) {
  if (!s_in_handler) {
    s_in_handler = 1;
    PlatFaultInfo info;
    info.signal = sig;
    info.fault_addr = (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE) ? si->si_addr : nullptr;
    info.pc = nullptr;
#if defined(__x86_64__)
    if (uc_raw) info.pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(uc_raw)->uc_mcontext.gregs[REG_RIP]);
#endif
    info.name = signal_name(sig);
    for (int i = 0; i < s_hook_count; ++i) s_hooks[i](&info);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

STANDIN_WEAK bool plat_fatal_install() {
  if (s_installed) return true;
  stack_t ss;
  memset(&ss, 0, sizeof(ss));
  ss.ss_sp = s_altstack;
  ss.ss_size = sizeof(s_altstack);
  if (sigaltstack(&ss, nullptr) != 0) return false;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = on_fatal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals)
    if (sigaction(sig, &sa, nullptr) != 0) return false;
  s_installed = 1;
  return true;
}

STANDIN_WEAK bool plat_fatal_hook_add(PlatFaultHook hook) {
  if (!hook || s_hook_count >= 8) return false;
  s_hooks[s_hook_count++] = hook;
  return true;
}

STANDIN_WEAK void plat_fatal_hooks_clear() { s_hook_count = 0; }
