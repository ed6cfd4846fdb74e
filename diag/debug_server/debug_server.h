// The debug server: a local service that answers one JSON request per TCP
// connection from its command table (debug_commands.h), plus the state the
// rest of the runtime reads and feeds (the host frame counter, the bound
// guest CPU, the read-watch record).
//
// The server is off unless the host starts it (--debug-port, [runtime]
// debug_port). It listens on 127.0.0.1 only; every request but the liveness
// pings carries the session's token, which start-up writes to a file only the
// user can read (debug_server_token_path). A network thread reads each
// request and hands it to the emulation thread, which runs the command the
// next time it calls debug_server_poll; commands therefore touch guest
// memory, devices and renderer state without locks of their own.
//
// Wire format, one exchange per connection: the client sends one line (at
// most 8,191 bytes before the line feed, within 5 s of connecting), for
// example {"cmd":"frame","id":7,"token":"<32 hex digits>"}; the server
// answers with the command's JSON text and closes the connection.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diag/debug_files.h"
#include "diag/debug_json.h"
#include "diag/debug_registry.h"
#include "diag/debug_wire.h"
#include "diag/diag_marks.h"
#include "diag/psx_diag.h"

struct CPUState;

enum : int {
  DEBUG_SERVER_DEFAULT_PORT = 4797,
  DEBUG_SERVER_ANY_PORT = -1,  // debug_server_init: the system picks a free port
};
enum : uint32_t {
  DEBUG_REQUEST_MAX = 8191,           // bytes of a request line before its line feed
  DEBUG_RESPONSE_MAX = 64u << 20,     // a longer reply becomes "response too large"
  DEBUG_RESPONSE_INITIAL = 65536,
  READ_WATCH_MAX = 400000,
};

// ---- starting and stopping (emulation thread) ---------------------------------
// Starts the server on 127.0.0.1: a port above 0 is used, 0 keeps the
// current one (4797 until another was given), DEBUG_SERVER_ANY_PORT lets the
// system pick. Writes the token file and starts the network thread. 0 when
// it runs; -1 when it was already running or a step failed (the message is
// logged, the system's error code kept for debug_server_get_status) and
// nothing stays open.
int debug_server_init(int port);
// Stops the network thread, closes the socket and removes the token file.
// Called from inside a command (quit), it first sends that command's reply.
void debug_server_shutdown();
// Run the request the network thread has posted, if any: a single atomic
// load when there is none. debug_server_poll is the poll made inside a guest
// access (a serial-port register access, the interpreter's dispatch): it
// leaves a command that waits for a safe point posted.
// debug_server_poll_safe_point is the poll made between guest instructions
// with guest time folded, where any command may run. The machine's paths
// reach both through the probe table (diag/diag_probes.h).
void debug_server_poll();
void debug_server_poll_safe_point();
// 1 while the running command was taken up at a safe point.
int debug_server_at_safe_point();

// 1 while the server runs: a long wait on the emulation thread then polls it
// at least every millisecond.
int debug_server_listening();
// Each non-null pointer receives: listening 0/1, port, last socket error.
void debug_server_get_status(int* listening, int* port, int* err);
// 1 while the network thread is serving a client.
int debug_server_is_connected();
// The token file of the running server ("" when none).
const char* debug_server_token_path();
// Milliseconds spent sending replies since start; connections refused for
// being over the caps (too many waiting from one address, or in all).
uint64_t debug_server_get_tcp_stall_ms();
int debug_server_get_tcp_drops();
// The network thread's own counts since start: requests posted to the
// emulation and answered, how many of them the emulation took up in the
// frame their line was read in, the most frames one waited, connections
// refused, and connections waiting for their lines now and at most.
struct DebugServerIoStats {
  uint64_t posted, taken_in_read_frame, most_frames_waited, refused_connections;
  uint32_t waiting, waiting_most;
};
void debug_server_get_io_stats(DebugServerIoStats* out);

// ---- the pad overrides (debug_pad_overrides.cpp) ---------------------------------
// The debug server's overrides (route, words, axes, type, connection), after sampling.
void debug_pad_overrides_apply();

// ---- the phase sampler (debug_phase.cpp) -------------------------------------------
// Starts the phase sampler thread once per process (the server starts it
// with itself); whether it runs; one sample at the given platform-clock time
// (the sampler's step; tests).
void phase_sampler_start();
int phase_sampler_running();
void phase_sampler_sample(uint64_t now_ms);
// Asks the sampler thread to back the trace tables with memory at its next
// wake (plat_mem_populate_traces), so the emulation thread's records stop
// faulting their pages in one by one; the frame record asks at a run's
// first frame, after the boot's clears. Bytes populated by the last time
// it was done (tests).
void phase_sampler_ask_populate();
size_t phase_sampler_populated();

// ---- the probes ---------------------------------------------------------------
// Hooks the server into the layers below it: its probes into the table the
// machine's paths call through (diag/diag_probes.h), its reply buffer as the
// sink of diag's reply helpers (diag/debug_reply.h). host/ does it once at
// start-up, whether or not the server is started later. The probes'
// implementations follow.
void debug_server_attach();
// The server's rings in the freeze dump (the heartbeat calls it on its own
// thread through the table host/ fills: diag/freeze_heartbeat.h).
struct DiagStream;
void debug_server_freeze_traces(DiagStream& d);
void debug_server_trace_dispatch(uint32_t pc);
void debug_server_trace_mmio_read(uint32_t phys, uint32_t value, unsigned width);
void debug_server_trace_mmio_write(uint32_t phys, uint32_t value, unsigned width);
void debug_server_trace_ram_read_watch(uint32_t off, uint32_t value);
void debug_server_trace_write_check(uint32_t off, uint32_t old, uint32_t value, unsigned width, uint32_t pc,
                                    int dma_ch);
// The thread and restore traces (live while the server runs): a guest thread
// event (kinds as thread_trace names them: 1 save, 2 restore, 3 change_enter,
// 4 invalid, 5 same, 7 target_missing, 8 switch_to, 9 switch_back,
// 10 fiber_entry, 11 fiber_done, 20 syscall3_enter, 24 syscall3_enter_in_exc,
// ...) and an escape out of an exception return (1 restore_escape,
// 2 rfe_escape, 3 restore_resume, 4 rfe_resume), keyed by the serial port's
// byte sequence.
void debug_server_log_thread_event(uint32_t kind, const CPUState* cpu, uint32_t current_tcb, uint32_t target_tcb,
                                   uint32_t target_pc);
void debug_server_log_restore_event(uint32_t kind, const CPUState* cpu, uint32_t jmp, uint32_t target);
// The serial port's register writes: control-register writes go into the
// control-register trace (sio_ctrl_reg_trace).
void debug_server_log_sio_write(uint32_t addr, uint32_t value, uint32_t width);
// The interpreter's block watch: whether the call can do anything at addr (a
// watched anchor or end, an address in the armed break's range: the blocks
// end before such an instruction), and the call at each block it starts (1
// back: pause there).
int debug_server_block_watch_at(uint32_t addr);
int debug_server_dirty_break_maybe_pause(uint32_t addr, CPUState* cpu);

// ---- replies (emulation thread, inside a command) ------------------------------
// Appends the line and a line feed to the reply. Ignored outside a command.
void debug_server_send_line(const char* line);
// printf into the reply as one line; returns the characters appended.
int debug_server_send_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Hands the reply written so far to the client now and waits (at most the
// send limit) until it went out; the command's later output is dropped.
// For a command after which the process may end (quit).
void debug_server_reply_now();

// ---- the translation report ---------------------------------------------------
// The "xlate" command's report, from the module above diagnostics that owns
// it (text translation): the report `sub` selects into buf, returning its
// whole length (at most size - 1 characters written). Without one the
// command answers "translation report unavailable".
typedef int (*DebugXlateReportFn)(const char* sub, char* buf, int size);
void debug_server_set_xlate_report(DebugXlateReportFn fn);

// ---- resident packs -------------------------------------------------------------
// The "resident_status" and "resident_events" documents, from the mod
// runtime above diagnostics: 1 when the whole text and its NUL fitted.
// Without them both commands answer as for a run that prepared nothing.
typedef int (*DebugResidentStatusFn)(char* dst, uint32_t size);
typedef int (*DebugResidentEventsFn)(char* dst, uint32_t size, uint64_t frame_lo, uint64_t frame_hi, uint32_t max);
void debug_server_set_resident_reports(DebugResidentStatusFn status, DebugResidentEventsFn events);

// ---- quit ---------------------------------------------------------------------
// How the quit command ends the run: the host's orderly exit (cards
// flushed, the exit origin recorded, status 0), called with the origin
// "tcp_quit" from the safe point the command ran at. Without a hook the
// command records the origin, stops the server and exits with status 0.
void debug_server_set_quit_hook(void (*hook)(const char* origin));
// 1 once quit was asked (a loop that never returns to the host frame, such
// as the fatal halt's, ends the process itself).
int debug_server_quit_requested();

// ---- what commands may touch ---------------------------------------------------
// Every command reads guest memory through this: RAM, scratchpad and BIOS ROM
// without side effects; the device registers (0x1F801000..0x1F802FFF) only
// when the request said "device_reads":1, and then through the memory map as
// the guest would read them; anything else reads as zero. 0, or -1 with the
// reason in err (nothing copied).
int debug_guest_read(uint32_t addr, uint8_t* dst, uint32_t len, int device_reads, char* err, size_t err_len);
// 1 for an address in the device register window (any segment's mirror).
int debug_guest_is_device(uint32_t addr);
// 1 for main RAM (its mirrors up to 8 MiB) and the scratchpad: what a
// command may write without asking for device writes.
int debug_guest_is_plain(uint32_t addr);

// ---- state the runtime feeds --------------------------------------------------
// Binds the machine's CPU record and installs the guest cycle profile.
int debug_server_set_cpu(CPUState* cpu);
uint32_t debug_guest_ra();
uint32_t debug_guest_sp();

struct ReadWatchEntry {
  uint8_t kind;  // 4 = a 32-bit RAM read
  uint32_t addr, val, pc, ra;
  uint64_t cyc;
};
// Records 32-bit RAM reads in [lo, hi) made during host frame `frame` (-1 = off).
void debug_server_read_watch_arm(uint32_t lo, uint32_t hi, int64_t frame);
// The range alone (switches the memory paths' read watch on when lo < hi),
// and the frame alone (clears the record).
void debug_server_read_watch_range(uint32_t lo, uint32_t hi);
void debug_server_read_watch_arm_frame(int64_t frame);
uint32_t debug_server_read_watch_count();
uint32_t debug_server_read_watch_overflow();
const ReadWatchEntry* debug_server_read_watch_entry(uint32_t index);

// Function-entry and exit recorder. While s_fn_trace_active is set (the
// fn_filter command, PSX_FN_FILTER), the dispatcher brackets every function
// it runs from a BIOS backend's table: enter before the call (a function
// outside the filter's [lo, hi) is not recorded: 0 back), leave after it
// with what enter gave. Entries and exits pair through a depth stack; a
// function that jumps on with its caller's return address still in ra
// counts as a tail call, an exit whose entry is not on the stack as an
// unmatched return, an entry past the stack's depth as an overflow.
// Emulation thread. (The flag is the probes': diag/diag_probes.h.)
uint64_t debug_server_fn_enter(const CPUState* cpu, uint32_t func);
void debug_server_fn_leave(const CPUState* cpu, uint32_t func, uint64_t token);

// ---- test seams ------------------------------------------------------------------
struct DebugServerLimits {
  int handoff_wait_ms;   // how long a client waits for the emulation thread (30,000)
  int line_deadline_ms;  // how long a client may take to send its line (5,000)
  int rate_per_s;        // requests served per second on average (500)
  int rate_burst;        // and in a burst (100)
};
// Limits for the next debug_server_init; null restores the defaults.
void debug_server_set_limits(const DebugServerLimits* limits);
// Serves one request line on the calling thread as the network thread and
// the emulation thread together would, without a socket or the rate limit:
// the reply and its length (valid until the next request). For tests and
// the fuzz target; not while a client is being served.
const char* debug_server_serve_line(const char* line, size_t len, size_t* reply_len);
// Runs one request as the emulation thread would once the network thread
// accepted it (no token, no socket): the reply and its length, valid until
// the next request. Tests of the command families.
const char* debug_server_run_command(const char* line, size_t* reply_len);
// A command of the test's own, looked up before the table (null name:
// none), with the table's flags (DEBUG_CMD_*, debug_commands.h).
void debug_server_set_test_command(const char* name, DebugCommandFn fn, unsigned flags = 0);
