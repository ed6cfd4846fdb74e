// Data shards: memoised guest function calls. At the entry of a chosen
// function the runtime looks for a stored call with the same key (the
// function's entry address) and a0..a3 whose every input byte in guest
// memory is still the same; when one fits, its output bytes are written,
// its result registers set and its guest cycles charged instead of running
// the function. Otherwise the call runs while the memory paths report what
// it reads and writes, and at its return the result becomes a shard, in
// memory and as a "PDS1" file. A call that touches device space, runs a DMA
// transfer, switches BIOS threads, re-enters itself or marks more than
// 4 MiB is run normally and not stored ("poisoned").
//
// Off by default; the entry and return hooks belong in the generated code of
// the functions chosen for memoisation. Main thread only.
#pragma once
#include <cstdint>

struct CPUState;

extern int g_ds_recording;  // a capture is armed: the memory paths report accesses

// The shard folder "<cache_root>/<game>/datashards" (the game name made
// safe for one folder level), created with its parents. Null arguments:
// nothing.
void ds_init(const char* cache_root, const char* game);
void ds_set_enabled(int on);
int ds_enabled();

// 1: the call was replayed, pc holds r31 and the function must not run.
int psx_datashard_enter(CPUState* cpu, uint32_t key);
// At the return of a memoised function, before the jump to r31.
void psx_datashard_ret(CPUState* cpu);

// Reported by the memory paths while g_ds_recording is set.
void ds_note_read(uint32_t address, uint32_t count);
void ds_note_write(uint32_t address, uint32_t count);
void ds_note_dma_write();
void ds_note_thread_switch(uint32_t from_tcb, uint32_t to_tcb);
void ds_note_mmio();

// The statistics as comma-separated JSON members without braces; the
// formatter's length.
int ds_stats_json(char* buf, int size);

// Tests: drop every shard in memory, the loaded-key list, any armed capture
// and the statistics (the folder and the switch stay).
void ds_reset_for_tests();
