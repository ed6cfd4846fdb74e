// Idle skip: recognises a guest loop that only waits and jumps guest time
// over the iterations that would pass before the next interrupt the guest
// has enabled, adjusting its countdown as if they had run.
//
// A loop is watched at one interrupt-check PC (the loop head). Each visit
// compares r1..r31, HI and LO with the previous visit; an iteration is
// identical when it took the same number of guest cycles (1..0x8000), made
// no I/O access, and changed nothing but one register counting down by 1
// (plain mode: no guest store either). Memory-countdown mode, at configured
// loop heads only, also accepts one word in RAM or the scratchpad counting
// down by 1 and up to 8 checks elsewhere inside the iteration. After four
// identical iterations the skip advances time by whole iterations, never
// past the next observable event, never more than 1,200,000 cycles at once,
// and never drives a countdown below 1. Off during netplay, the self-check,
// shadow replays and precise slicing. Driven by the interrupt check; main
// thread only.
#pragma once
#include <cstdint>

struct CPUState;

extern int g_idle_skip_enabled;   // -1 until set (start-up, else PSX_IDLE_SKIP)
extern int g_idle_skip_ext;       // memory-countdown mode; -1 until set (else PSX_IDLE_SKIP_EXT)
extern int g_idle_note_suppress;  // set while the overlay loader runs guest code
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_quantum;
extern uint32_t g_idle_skip_last_pc;

// Start-up: the configured switches; PSX_IDLE_SKIP and PSX_IDLE_SKIP_EXT,
// when set, replace them (on when the value begins with "1").
void psx_idle_skip_configure(int idle_skip, int store_counters);
int psx_idle_skip_is_enabled();

// The interrupt check calls this when it found no enabled interrupt pending,
// with the PC of the check. It may advance guest time and change one
// register or one guest word.
void psx_idle_note_check(CPUState* cpu, uint32_t pc);

// Memory-countdown mode needs a way to write a guest word from the host and
// the memory system's last-store record (switch, address, value; null
// pointers select internal dummies, which leave the mode unusable).
void psx_idle_skip_set_host_writer(void (*writer)(uint32_t address, uint32_t value));
void psx_idle_skip_set_store_tracker(int* track_switch, uint32_t* last_addr, uint32_t* last_val);
// Loop heads where memory-countdown loops may be skipped: the first
// min(n, 16); n below 0 or null sites clear the list.
void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int n);

// Forgets the watched loop (state loads; last cycle = cycle).
void psx_idle_skip_reset_after_restore(uint64_t cycle);
// Power-on state: switches unset, nothing installed, statistics 0.
void psx_idle_skip_reset();
