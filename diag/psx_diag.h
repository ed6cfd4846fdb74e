// Diagnostics entry points that the rest of the runtime calls from its first
// day: fatal halt and crash report, the function-entry trace with the
// game-started marker, the dispatch and event rings, and device traces.
// Signatures are stable; the recorders behind them live in diag/ (fntrace,
// crash_trace, psx_segment_miss, event_ring, parity_trace, device_trace,
// debug_server/), whose headers give the fuller interfaces.
#pragma once
#include <cstdint>

#include "diag/diag_marks.h"
#include "diag/diag_probes.h"

struct CPUState;

// Writes the crash report "psx_last_run_report.json" and stops the program.
[[noreturn]] void psx_fatal_halt(const char* message);
// Writes the crash report with the given reason (seh: a PlatFaultInfo or null).
void psx_crash_trace_dump(const char* reason, const void* seh);

// Function-entry trace and the game-started marker. The dispatcher hands over
// the CPU record it dispatches for (passed on to the hooks) and its registers.
void fntrace_record(CPUState* cpu, const uint32_t* gpr, uint32_t pc);
// A module above diagnostics that looks at every guest function entry (text
// translation) registers itself here; null takes it away. Called from the
// dispatching thread with the CPU record and the entry address.
typedef void (*FntraceDispatchHook)(CPUState* cpu, uint32_t pc);
void fntrace_set_dispatch_hook(FntraceDispatchHook hook);
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc);
int fntrace_is_game_started();

// Dispatch ring of the crash trace.
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint16_t index);

// Segment misses and unknown dispatches.
uint32_t psx_segment_miss_note(uint32_t pc, int (*is_entry)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame);
void psx_segment_miss_record_kind(uint32_t pc, uint32_t key, uint32_t ra, uint32_t sp, uint32_t frame, int kind);
void psx_unknown_dispatch_record(uint32_t target, uint32_t canonical, uint32_t ra, uint32_t a0, uint32_t a1);
// A call through one of the BIOS's function tables (0xA0, 0xB0, 0xC0): the
// function number, the table's entry for it, the arguments and ra.
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra);

// IRQ / DMA event ring and device traces.
void event_ring_record(int kind, int detail);
void event_ring_record_aux(int kind, int detail, uint32_t aux);
// Notes a raised interrupt line (0 vblank … 10 pio) with a detail value.
void device_trace_note(int source, int detail);

// Nonzero while a diagnostic below wants to hear of RAM stores; the memory
// map calls their store notes only then. Each diagnostic keeps its own bit
// through diag_store_watch_set, which also refreshes the core's
// unusual-mode word (the fast store paths test that).
extern int g_diag_store_watch;
enum : int { DIAG_STORE_WATCH_PARITY = 1, DIAG_STORE_WATCH_CARD = 2, DIAG_STORE_WATCH_DEBUG = 4 };
void diag_store_watch_set(int bit, int on);
// The debug server's bit watches only the RAM pages marked here (4 KiB
// pages by RAM offset, up to 8 MiB): it does not take plain stores off
// their fast path, which tests this map instead; a store to a marked page
// takes the full store path and reaches the recorder.
extern uint32_t g_diag_store_pages[64];

// Parity trace.
int parity_trace_is_armed();
void parity_trace_note_write(uint32_t off, unsigned width, uint32_t pc);

// Memory-card data watch (card_data_writes.h): records the first store whose
// low byte matches the armed card byte; 1 when it recorded one.
int card_data_writes_check(uint32_t off, uint32_t value, unsigned width);

// The debug server's polls and traces on the machine's paths go through the
// probe table (diag_probes.h).

void starvation_watchdog_check();
// Tells the starvation watchdog that the emulation thread is alive.
void starvation_watchdog_heartbeat();
void starvation_ring_pc_sample();
