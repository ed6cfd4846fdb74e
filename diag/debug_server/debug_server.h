// The debug server's state that the rest of the runtime reads and feeds: the
// host frame counter, the bound guest CPU, the server's status and the
// read-watch record. The server itself (transport and commands) is not part
// of this build, so its poll returns at once and its status is "not
// listening"; the hooks keep their call sites.
#pragma once
#include <cstdint>

#include "diag/psx_diag.h"

struct CPUState;

enum : int { DEBUG_SERVER_DEFAULT_PORT = 4797 };
enum : uint32_t { READ_WATCH_MAX = 400000 };

// Host frame counter: start-up sets 0, every host frame adds 1.
extern uint64_t s_frame_count;

// Binds the machine's CPU record and installs the guest cycle profile.
int debug_server_set_cpu(CPUState* cpu);
uint32_t debug_guest_ra();
uint32_t debug_guest_sp();
// Each non-null pointer receives: listening 0/1, port, last socket error.
void debug_server_get_status(int* listening, int* port, int* err);

struct ReadWatchEntry {
  uint8_t kind;  // 4 = a 32-bit RAM read
  uint32_t addr, val, pc, ra;
  uint64_t cyc;
};
// Records 32-bit RAM reads in [lo, hi) made during host frame `frame` (-1 = off).
void debug_server_read_watch_arm(uint32_t lo, uint32_t hi, int64_t frame);
uint32_t debug_server_read_watch_count();
uint32_t debug_server_read_watch_overflow();
const ReadWatchEntry* debug_server_read_watch_entry(uint32_t index);

// A hook with an empty body: callers keep calling it at its point.
void debug_server_log_probe();
// Notes the last function entry (read by the phase sampler).
void debug_server_log_call_entry_fn(uint32_t addr);
extern uint32_t g_psx_last_fn_entry;
