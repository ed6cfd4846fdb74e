// The markers every layer writes for the diagnostics to read: the host frame
// count, the machine's CPU record, the last storing PC, the function being
// run, the translated function and block most recently entered, the count of
// static dispatch hits, and the switch of the RAM read watch. Plain words,
// defined here once so that the core, the devices, the renderer and the
// diagnostics share them without knowing each other. Only the emulation
// thread writes them.
#pragma once
#include <cstdint>

struct CPUState;

// Host frames presented since start-up: start-up sets 0, every host frame
// adds 1. Written with relaxed atomic stores, so that other threads (the
// render thread's records) may read it with relaxed loads.
extern uint64_t s_frame_count;
// The machine's CPU record once start-up bound it (null before).
extern CPUState* debug_cpu_ptr;
// The PC of the guest store being executed, and the entry of the guest
// function the dispatcher is running.
extern uint32_t g_debug_last_store_pc;
extern uint32_t g_debug_current_func_addr;
// Entry of the translated function most recently entered; the profilers'
// last-block marker (nothing sets it yet, so it reads 0).
extern uint32_t g_psx_last_fn_entry;
extern uint32_t g_psx_last_block;
// Dispatches answered by the static tables.
extern uint64_t g_dispatch_static_hits;
// 1 while the debug server records RAM reads: the memory paths then call
// its recorder.
extern int g_ram_read_watch_active;
// 1 once the interpreter's instruction log stopped taking records (the
// instruction freeze, or a dispatch into a segment's first 64 bytes).
extern int g_insn_log_frozen;

// The dirty-RAM interpreter's last refused instruction or guard yield: the
// count of those inside a block, the PC, the word, why, the block's entry
// with its ra and sp, and the instructions run into the block.
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint32_t g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;
extern uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
    g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns;

// The block the interpreter last entered, and the number of blocks logged.
struct DirtyRamBlockLog {
  uint64_t seq;
  uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
extern DirtyRamBlockLog g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
