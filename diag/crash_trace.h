// Crash report and fatal halt. Every way the process ends (a fatal signal,
// SIGINT/SIGTERM/SIGHUP, a normal exit, an unrecoverable guest fault) writes
// "psx_last_run_report.json" into the current folder; psx_fatal_halt is the
// one way the runtime stops on a fault it cannot recover from.
#pragma once
#include <cstdint>

#include "diag/psx_diag.h"

struct PlatFaultInfo;

enum : uint32_t { CRASH_REPORT_BUF_SIZE = 8u << 20 };
#define PSX_CRASH_REPORT_FILE "psx_last_run_report.json"

// Installs the fatal-signal hook, the soft-exit signals and the exit handler.
// Once per process (later calls change nothing); returns the result of
// registering the exit handler (0 on success).
int psx_crash_trace_install_handlers();
// Names how the process is leaving ("sdl_window_close", "menu_quit", …); the
// string must outlive the process. Null is ignored.
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin();
// The first fatal reason of the run, null until one is stored.
extern const char* g_psx_fatal_reason;

// Copies guest memory without side effects; returns the bytes copied.
uint32_t crash_peek_guest(uint32_t addr, uint8_t* dst, uint32_t len);

// Builds the report for a fatal signal (the platform's fault record).
void psx_crash_trace_dump_fault(const char* reason, const PlatFaultInfo* fault);

// The text of the last report (valid until the next dump) and its length.
const char* psx_crash_trace_last_text(uint32_t* len);

// Test seam: called by the first psx_fatal_halt after its report is written;
// a hook that unwinds (throws) lets a test watch a fatal path without exiting.
typedef void (*PsxFatalHaltHook)(const char* reason);
void psx_fatal_halt_set_hook(PsxFatalHaltHook hook);
// Test seam: forget the halt flag and the stored fatal reason.
void psx_crash_trace_reset_for_tests();
