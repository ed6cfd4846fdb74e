// Instruction-cache model: 256 lines of 16 bytes (1024 word tags). Cached
// fetches that miss pay a refill from the missed word to the line's end;
// uncached fetches (above 0x9FFFFFFF) pay 4 cycles each and never fill.
//
// A tag entry equal to a fetch address means that word is present; an absent
// word of line B holds (B + 4k) | 2, never equal to an aligned address; the
// reset value is 1. Costs are guest cycles. Main thread only.
#pragma once
#include <cstdint>

struct CPUState;

extern uint32_t g_psx_icache_tv[1024];  // carried verbatim in save states
extern int g_psx_icache_active;         // -1 not settled, else PSX_ICACHE's answer
// Bumped by every miss and every change of the tags made here; whoever
// writes g_psx_icache_tv directly (a save-state load) bumps it too.
extern uint32_t g_psx_icache_gen;

// What a fetch that misses costs before the guest cycle scale: an uncached
// word 4, a cached refill from the missed word to the line's end.
static inline uint32_t psx_icache_miss_cost(uint32_t pc) { return pc > 0x9FFFFFFFu ? 4u : 7u - ((pc >> 2) & 3u); }

void psx_icache_reset();
int psx_icache_enabled();
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc);    // handed to native overlay modules
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);  // the interpreter's entry
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);

int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();
