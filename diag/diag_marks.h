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
