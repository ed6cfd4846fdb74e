// Minimal recorders behind the diagnostics entry points. The full trace rings
// and crash report replace this file; until then halts print and exit.
#include "diag/psx_diag.h"

#include <cstdio>
#include <cstdlib>

// Defines the diagnostics globals and gives the entry points bodies that let the runtime link and
// run without recorders. Only psx_fatal_halt has an effect; the recording calls drop their
// arguments and the queries answer 0. s_game_started is private here and nothing sets it, so the
// game always reads as not started.
int g_ram_read_watch_active = 0;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
uint64_t g_dispatch_static_hits = 0;
CPUState* debug_cpu_ptr = nullptr;

static int s_game_started = 0;

void psx_fatal_halt(const char* message) {
  // A null message is replaced because printing a null pointer through %s is undefined.
  std::fprintf(stderr, "kelvane: fatal: %s\n", message ? message : "(no message)");
  psx_crash_trace_dump(message, nullptr);
  std::fflush(stderr);
  // _Exit runs no atexit handlers or static destructors, so a halt from a broken state does not go
  // through teardown. It need not flush stdio either, hence the fflush before it.
  std::_Exit(3);
}
void psx_crash_trace_dump(const char*, const void*) {}
void fntrace_record(CPUState*, uint32_t) {}
void fntrace_maybe_mark_game_started(CPUState*, uint32_t) {}
int fntrace_is_game_started() { return s_game_started; }
uint64_t crash_trace_dispatch_seq_get() { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }
uint32_t psx_segment_miss_note(uint32_t, int (*)(uint32_t), uint32_t, uint32_t, uint32_t) { return 0; }
void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int) {}
void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void event_ring_record(int, int) {}
void event_ring_record_aux(int, int, uint32_t) {}
void device_trace_note(int, int) {}
int parity_trace_is_armed() { return 0; }
void parity_trace_note_write(uint32_t, unsigned, uint32_t) {}
int card_data_writes_check(uint32_t, uint32_t, unsigned) { return 0; }
void debug_server_poll() {}
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, unsigned) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, unsigned) {}
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_wait_if_paused() {}
void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}
