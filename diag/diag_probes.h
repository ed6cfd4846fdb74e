// The debug server's probes on the machine's own paths: polls for posted
// requests, the traces of device registers, stores, RAM reads, guest threads
// and exception returns, the function-entry recorder, and the block watch
// that can stop the interpreter. The server stands above every layer, so the
// paths never call it: each tests one of the flags below and calls through
// the probe table, which the server fills (debug_server_attach, which host/
// calls at start-up). Until then every entry does nothing and answers "no".
// The flags and the table belong to the emulation thread.
#pragma once
#include <cstdint>

struct CPUState;

// ---- the flags, set by the server as it arms and disarms ---------------------------
// Every interpreted block and table entry is watched (cycle watch, PC probes,
// dirty-RAM break): the interpreter asks block_watch_at where its blocks end
// and dirty_break_maybe_pause at each block it starts, the dispatcher calls
// trace_dispatch.
extern int g_debug_block_watch;
// The PC probes are armed (part of the block watch).
extern int g_debug_pc_probe_watch;
// The function-entry recorder brackets every table function the dispatcher runs.
extern int s_fn_trace_active;
// The server runs: its thread, restore and store traces record.
extern int g_debug_trace_live;
// The device-register traces are armed (and the server runs).
extern int g_debug_mmio_trace;

// ---- the calls -----------------------------------------------------------------------
struct DiagProbes {
  // A posted request runs: poll is the poll made inside a guest access (a
  // command that waits for a safe point stays posted), poll_safe_point the one
  // made between guest instructions with guest time folded.
  void (*poll)();
  void (*poll_safe_point)();
  // 1 while the server runs: a long wait polls it at least every millisecond.
  int (*listening)();
  void (*trace_dispatch)(uint32_t pc);
  int (*block_watch_at)(uint32_t addr);
  // 1: pause the interpreter before the block at addr.
  int (*dirty_break_maybe_pause)(uint32_t addr, CPUState* cpu);
  uint64_t (*fn_enter)(const CPUState* cpu, uint32_t func);
  void (*fn_leave)(const CPUState* cpu, uint32_t func, uint64_t token);
  void (*trace_mmio_read)(uint32_t phys, uint32_t value, unsigned width);
  void (*trace_mmio_write)(uint32_t phys, uint32_t value, unsigned width);
  // A 32-bit RAM read (offset in RAM), while g_ram_read_watch_active.
  void (*trace_ram_read)(uint32_t off, uint32_t value);
  // A RAM store (offset, the value before, the value, width, storing PC, DMA
  // channel or -1), while the store watch carries DIAG_STORE_WATCH_DEBUG.
  void (*trace_write_check)(uint32_t off, uint32_t old, uint32_t value, unsigned width, uint32_t pc, int dma_ch);
  // A guest thread event and an escape out of an exception return (kinds as
  // the debug server's thread and restore traces name them).
  void (*log_thread_event)(uint32_t kind, const CPUState* cpu, uint32_t current_tcb, uint32_t target_tcb,
                           uint32_t target_pc);
  void (*log_restore_event)(uint32_t kind, const CPUState* cpu, uint32_t jmp, uint32_t target);
  // A serial-port register write.
  void (*log_sio_write)(uint32_t addr, uint32_t value, uint32_t width);
  // What the fatal halt and the freeze heartbeat ask of the server: its port
  // (while listening), whether a client asked to quit, stopping it, and the
  // time spent sending replies and the replies dropped.
  int (*port)();
  int (*quit_requested)();
  void (*shutdown)();
  uint64_t (*send_stall_ms)();
  int (*send_drops)();
};

// The table in use: every entry is always callable. A null entry of `p` keeps
// the no-op; a null `p` puts every entry back.
extern DiagProbes g_diag_probes;
void diag_set_probes(const DiagProbes* p);

// ---- what the paths call ---------------------------------------------------------------
static inline void diag_poll() { g_diag_probes.poll(); }
static inline void diag_poll_safe_point() { g_diag_probes.poll_safe_point(); }
static inline int diag_server_listening() { return g_diag_probes.listening(); }
static inline void diag_trace_dispatch(uint32_t pc) {
  if (__builtin_expect(g_debug_block_watch, 0)) g_diag_probes.trace_dispatch(pc);
}
static inline void diag_trace_mmio_read(uint32_t phys, uint32_t value, unsigned width) {
  if (__builtin_expect(g_debug_mmio_trace, 0)) g_diag_probes.trace_mmio_read(phys, value, width);
}
static inline void diag_trace_mmio_write(uint32_t phys, uint32_t value, unsigned width) {
  if (__builtin_expect(g_debug_mmio_trace, 0)) g_diag_probes.trace_mmio_write(phys, value, width);
}
static inline void diag_log_thread_event(uint32_t kind, const CPUState* cpu, uint32_t current_tcb,
                                         uint32_t target_tcb, uint32_t target_pc) {
  if (g_debug_trace_live) g_diag_probes.log_thread_event(kind, cpu, current_tcb, target_tcb, target_pc);
}
static inline void diag_log_restore_event(uint32_t kind, const CPUState* cpu, uint32_t jmp, uint32_t target) {
  if (g_debug_trace_live) g_diag_probes.log_restore_event(kind, cpu, jmp, target);
}
static inline void diag_log_sio_write(uint32_t addr, uint32_t value, uint32_t width) {
  g_diag_probes.log_sio_write(addr, value, width);
}
