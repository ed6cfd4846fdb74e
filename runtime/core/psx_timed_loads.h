// Timed loads: every guest load instruction charges what its access costs and
// keeps the CPU record's load scoreboard, so that instructions after a load
// overlap its cost unless they touch the loaded register.
//
// Word and half loads from main RAM take the inline fast path of
// psx_contract.h; every other load (other regions, byte loads, LWC2, and all
// loads while a load/store shadow or data-shard recording is on) comes here.
// Costs are guest cycles by region and width, with optional I/O wait states.
#pragma once
#include <cstdint>

struct CPUState;

// -1 not settled, 0 off, 1 on (PSX_LOAD_DELAY, on unless it begins with "0").
extern int g_psx_load_delay;
int psx_load_delay_enabled();

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint16_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
uint8_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
void psx_cyc_load_byte_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
// The timing of a word, half or byte load (width 4, 2, 1) that reached a slow
// path, without the read.
void psx_cyc_load_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask, unsigned width);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr);

// Access cost of one load in guest cycles; width 1, 2 or 4, or 0 for LWC2.
// Scratchpad accesses cost 0.
uint32_t psx_load_cost(uint32_t addr, unsigned width);
