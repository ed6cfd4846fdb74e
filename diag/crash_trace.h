// Crash report and fatal halt. Every way the process ends (a fatal signal,
// SIGINT/SIGTERM/SIGHUP, a normal exit, an unrecoverable guest fault) writes
// "psx_last_run_report.json" into the diagnostics folder (plat_diag_dir);
// psx_fatal_halt is the one way the runtime stops on a fault it cannot
// recover from.
//
// Termination signals do not end the process from the handler (exit() there
// can deadlock on a lock the interrupted code holds, and would skip the
// card flush): the handler only records the signal, the host frame sees it
// through psx_termination_signal() and shuts down in order, and the program
// ends with status 128 + signal. A second signal, or no orderly exit within
// PSX_TERMINATION_GRACE_SECONDS, writes the report the signal-safe way and
// ends the process at once.
#pragma once
#include <cstdint>

#include "diag/psx_diag.h"

struct PlatFaultInfo;

enum : uint32_t { CRASH_REPORT_BUF_SIZE = 8u << 20 };
#define PSX_CRASH_REPORT_FILE "psx_last_run_report.json"

enum { PSX_TERMINATION_GRACE_SECONDS = 5 };

// Installs the fatal-signal hook, the termination handlers and the exit handler.
// Once per process (later calls change nothing); returns the result of
// registering the exit handler (0 on success).
int psx_crash_trace_install_handlers();
// Names how the process is leaving ("sdl_window_close", "menu_quit", …); the
// string must outlive the process. Null is ignored.
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin();
// Where the report reads why native code is degraded (the code provider's
// reason, null when it is not); unset, the report says it is not.
void psx_crash_trace_set_degraded_source(const char* (*reason)());
// The termination signal received (SIGINT, SIGTERM or SIGHUP), 0 while none
// came; seeing one sets the exit origin ("signal_sigterm", …).
int psx_termination_signal();
// Full path of the report file (in the diagnostics folder).
const char* psx_crash_trace_report_path();
// The first fatal reason of the run, null until one is stored.
extern const char* g_psx_fatal_reason;

// Copies guest memory without side effects; returns the bytes copied.
uint32_t crash_peek_guest(uint32_t addr, uint8_t* dst, uint32_t len);

// The RAM peeks around ra and s0, the JAL target before ra and the overlay
// area, as the report lists them ("ra":{…},"s0":{…},…), for the freeze dumps.
struct DiagOut;
void crash_put_ram_peeks(DiagOut& o, uint32_t ra, uint32_t s0);

// Sections of the report from the layers above (the overlay loader's state,
// the interpreter's reports): each appends JSON members, every one written
// "  \"key\": value,\n", with the signal-safe appender (no allocation, no
// locks, no stdio). They follow the CPU record and the RAM peeks, in the
// order they were added; host/ adds them once at start-up (at most 8; 0, or
// -1 when full; one added twice stays once).
typedef void (*CrashSection)(DiagOut& o);
int psx_crash_trace_add_section(CrashSection section);
void psx_crash_trace_clear_sections();
// The member "  \"key\": <text>,\n" of what producer writes into work (at
// most size - 1 bytes; nothing when it writes nothing); with a null key the
// text is put as it is (members of its own). For the sections above.
void crash_embed(DiagOut& o, const char* key, int (*producer)(char*, int), char* work, int size);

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
