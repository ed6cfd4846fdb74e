// Fatal-signal hooks: diagnostics attach here to write a crash report when the
// process faults. Handlers run on an alternate stack so a stack overflow can
// still be reported.
#pragma once
#include <cstdint>

struct PlatFaultInfo {
  int signal;         // SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGABRT
  void* fault_addr;   // address that faulted, when the signal carries one
  void* pc;           // host instruction pointer at the fault, when known
  const char* name;   // "SIGSEGV" …
};
typedef void (*PlatFaultHook)(const PlatFaultInfo* info);

// Installs the handlers once (idempotent) and gives the calling thread its
// alternate stack. False when sigaction or the stack failed.
bool plat_fatal_install();
// Adds a hook (up to 8), called in order of registration; after the hooks the
// default action runs so the process ends with the signal's status. Adding a
// hook already present does nothing. Hooks run in signal context: only
// async-signal-safe work (write(2), no malloc, no locks).
bool plat_fatal_hook_add(PlatFaultHook hook);
void plat_fatal_hooks_clear();
// The alternate stack is per thread. Threads started by plat_thread_start get
// one automatically; any other thread that may overflow its stack calls
// attach at its start and detach before it ends.
bool plat_fatal_thread_attach();
void plat_fatal_thread_detach();

// ---- termination requests --------------------------------------------------
// SIGINT, SIGTERM and SIGHUP ask the program to end. The handler does nothing
// but record the first one and start a grace timer (SIGALRM); the program
// sees it through plat_term_signal() at its next safe point and shuts down in
// order. A second request, or the grace time running out, ends the process
// at once: the forced hook runs (signal context: async-signal-safe work
// only), a note goes to standard error, then _exit(128 + the first signal).
// `why` is "again" or "timeout".
typedef void (*PlatTermForcedHook)(int signal, const char* why);
// Installs the handlers (once; later calls only replace the hook and the
// grace time). False when sigaction failed.
bool plat_term_install(unsigned grace_seconds, PlatTermForcedHook forced);
// The first termination signal received, 0 while none came.
int plat_term_signal();
// "SIGTERM" and the like; "signal" for one this layer does not name.
const char* plat_signal_name(int sig);

// ---- sampling another thread's stack ---------------------------------------
// One real-time signal interrupts a chosen thread; its handler runs there, on
// the alternate stack when the thread has one, with the registers it
// interrupted (pc, sp, frame pointer; 0 where the machine has no such
// register). The handler is one frame between the signal trampoline and the
// caller's function: a table walk from it skips three frames. errno is kept.
struct PlatInterruptedRegs {
  uintptr_t pc, sp, fp;
};
typedef void (*PlatSampleHandler)(const PlatInterruptedRegs* regs);
// Installs `handler` for the sampling signal; false when sigaction failed.
bool plat_sample_signal_install(PlatSampleHandler handler);
// Sends the sampling signal to thread `tid` of this process (a
// plat_thread_self_id); false when it could not be sent.
bool plat_sample_signal_send(unsigned long tid);
