// Diagnostics entry points that the rest of the runtime calls from its first
// day: fatal halt and crash report, the function-entry trace with the
// game-started marker, the dispatch and event rings, and device traces.
// Signatures are stable; the recorders behind them live in diag/ (fntrace,
// crash_trace, psx_segment_miss, event_ring, parity_trace, device_trace,
// debug_server/), whose headers give the fuller interfaces.
#pragma once
#include <cstdint>

#include "diag/diag_marks.h"

struct CPUState;

// Writes the crash report "psx_last_run_report.json" and stops the program.
[[noreturn]] void psx_fatal_halt(const char* message);
// Writes the crash report with the given reason (seh: a PlatFaultInfo or null).
void psx_crash_trace_dump(const char* reason, const void* seh);

// Function-entry trace and the game-started marker.
void fntrace_record(CPUState* cpu, uint32_t pc);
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

// Debug server (debug_server/debug_server.h): off unless the host starts it.
// The emulation thread polls it at its regular points; the poll runs a
// posted request, and costs one atomic load when there is none. Polls made
// between guest instructions with guest time folded are safe points, where
// commands that change state may run; polls inside a guest access are not.
void debug_server_poll();
void debug_server_poll_safe_point();
void debug_server_trace_dispatch(uint32_t pc);
void debug_server_trace_mmio_read(uint32_t phys, uint32_t value, unsigned width);
void debug_server_trace_mmio_write(uint32_t phys, uint32_t value, unsigned width);
void debug_server_trace_ram_read_watch(uint32_t off, uint32_t value);
void debug_server_wait_if_paused();
// The debug server's thread and restore traces (live while it runs): a
// guest thread event (kinds as thread_trace names them: 1 save, 2 restore,
// 3 change_enter, 4 invalid, 5 same, 7 target_missing, 8 switch_to,
// 9 switch_back, 10 fiber_entry, 11 fiber_done, 20 syscall3_enter,
// 24 syscall3_enter_in_exc, ...) and an escape out of an exception return
// (1 restore_escape, 2 rfe_escape, 3 restore_resume, 4 rfe_resume), keyed
// by the serial port's byte sequence.
void debug_server_log_thread_event(uint32_t kind, const CPUState* cpu, uint32_t current_tcb, uint32_t target_tcb,
                                   uint32_t target_pc);
void debug_server_log_restore_event(uint32_t kind, const CPUState* cpu, uint32_t jmp, uint32_t target);
// The serial port's register-write hook: control-register writes go into
// the debug server's control-register trace (sio_ctrl_reg_trace).
void debug_server_log_sio_write(uint32_t addr, uint32_t value, uint32_t width);
// Entry points whose recorders are still empty: callers may call them at
// their points, and the readers report nothing yet.
void debug_server_cyc_observe();
void debug_server_log_call_entry_cpu();
// The debug server's store recorder: a RAM store (offset in RAM, the value
// there before, the value, width, storing PC, DMA channel or -1), called
// only while the store watch carries DIAG_STORE_WATCH_DEBUG.
void debug_server_trace_write_check(uint32_t off, uint32_t old, uint32_t value, unsigned width, uint32_t pc,
                                    int dma_ch);
void starvation_watchdog_check();
// Tells the starvation watchdog that the emulation thread is alive.
void starvation_watchdog_heartbeat();
void starvation_ring_pc_sample();

// 1 while the debug server wants every interpreted block (cycle watch,
// dirty-RAM break): the interpreter then calls
// debug_server_dirty_break_maybe_pause at each block it starts; 1 back
// means pause there.
extern int g_debug_block_watch;
int debug_server_dirty_break_maybe_pause(uint32_t addr, CPUState* cpu);
// Whether that call can do anything at addr (a watched anchor or end, an
// address in the armed break's range): the blocks end before such an
// instruction, so that the interpreter's loop makes the call there.
int debug_server_block_watch_at(uint32_t addr);
// 1 while the PC probes are armed (part of the block watch).
extern int g_debug_pc_probe_watch;
