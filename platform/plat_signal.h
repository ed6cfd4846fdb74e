// Fatal-signal hooks: diagnostics attach here to write a crash report when the
// process faults. Handlers run on an alternate stack so a stack overflow can
// still be reported.
#pragma once

struct PlatFaultInfo {
  int signal;         // SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT
  void* fault_addr;   // address that faulted, when the signal carries one
  void* pc;           // host instruction pointer at the fault, when known
  const char* name;   // "SIGSEGV" …
};
typedef void (*PlatFaultHook)(const PlatFaultInfo* info);

// Installs the handlers once (idempotent). False when sigaction failed.
bool plat_fatal_install();
// Adds a hook (up to 8), called in order of registration; after the hooks the
// default action runs so the process ends with the signal's status.
bool plat_fatal_hook_add(PlatFaultHook hook);
void plat_fatal_hooks_clear();
