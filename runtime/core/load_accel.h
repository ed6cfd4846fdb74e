// The vsync-query shortcut during loads. While the game loads from the
// CD-ROM it polls its vsync-counter query routine (it reads GPUSTAT and root
// counter 1 through two pointer words and returns the vblank counter) in
// tight loops. A query-mode call (a0 = 0xFFFFFFFF) is served here by a
// native sequence with exactly the routine's visible effects on its fast
// path and exactly the cycles its instructions cost; from a configured
// polling site during a CD load guest time first moves on to the next
// device event. The game dispatcher asks before running the routine.
// Main thread only; nothing here is in save states.
#pragma once
#include <cstdint>

struct CPUState;

// The routine's entry, the counter word it returns, the two pointer words
// (which must hold 0x1F801814 and 0x1F801110) and its cached timer word.
// 0 = not configured: every call runs the routine.
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
// Polling sites (caller return addresses), at most 48 each; 0 and
// duplicates are ignored.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra);
int psx_vsync_query_hle_set_enabled(int on);
int psx_vsync_query_hle_set_horizon_enabled(int on);
int psx_vsync_query_hle_set_extra_horizon_enabled(int on);
int psx_vsync_query_hle_set_horizon_any(int on);

// 1 = served (the routine must not run; pc holds r31), 0 = run it.
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc);
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t pc, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);

int psx_vsync_query_hle_stats_json(char* buf, int size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits_out, uint64_t* cycles_out);
// Tests: configuration, sites, switches and statistics as at start.
void psx_vsync_query_hle_reset();
