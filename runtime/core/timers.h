// The three 16-bit root counters at 0x1F801100, 0x1F801110 and 0x1F801120,
// raising interrupt lines 4, 5 and 6.
//
// Counters move only inside timers_advance, which the device service calls
// with the guest CPU cycles elapsed since its previous call; between services
// they stand still, and a guest read goes through the I/O router, which
// services the devices first. timers_cycles_to_irq tells the service how many
// CPU cycles ahead the next counter event lies. The synchronisation modes
// follow the beam as the vblank counter places it (cycles since the vblank
// interrupt). Main thread only.
#pragma once
#include <cstdint>

// Mode register bits.
enum : uint32_t {
  TIMER_MODE_SYNC = 0x7,           // bit 0 on, bits 1-2 the mode (against the beam; counter 2: a stop)
  TIMER_MODE_SYNC_ON = 0x1,
  TIMER_MODE_RESET_ON_TARGET = 0x8,
  TIMER_MODE_IRQ_TARGET = 0x10,
  TIMER_MODE_IRQ_WRAP = 0x20,
  TIMER_MODE_REPEAT = 0x40,
  TIMER_MODE_TOGGLE = 0x80,
  TIMER_MODE_SOURCE = 0x300,
  TIMER_MODE_IRQ_N = 0x400,        // interrupt request, active low
  TIMER_MODE_REACHED_TARGET = 0x800,
  TIMER_MODE_REACHED_WRAP = 0x1000,
};

// CPU cycles per scan line (2146 NTSC, 2157 PAL) and scan lines per frame,
// set by the video timing.
extern uint32_t g_psx_hblank_cycles;
extern uint32_t g_psx_lines_per_frame;
extern uint64_t g_timer_irq_fired[3];

void timers_init();
uint32_t timers_read(uint32_t phys);
// The read `cycles` after the last advance, with no device event in
// between, without advancing: the counter where it would be by then, the
// mode as a read would find it (reached flags and all). 0 when the read
// needs the real advance first (a flag that a read clears came up).
int timers_read_at(uint32_t phys, uint64_t cycles, uint32_t* value);
// For a register `cycles` after the last advance: for how many cycles more
// repeated reads return the same value and change nothing (0: the next read
// may differ, as a counter's does, or clears something).
uint64_t timers_read_steady_for(uint32_t phys, uint64_t cycles);
void timers_write(uint32_t phys, uint32_t value);
void timers_advance(uint32_t cycles);
// CPU cycles until the earliest counter event among the counters whose line
// is set in mask (0x10, 0x20, 0x40); 0 when one is due now, 0xFFFFFFFF when none.
uint32_t timers_cycles_to_irq(uint32_t mask);
// Per-frame stepping kept for tools; the device service never calls it.
void timers_tick(uint32_t n);

// flags: bit 0 the toggled request line, bit 1 a one-shot counter has
// fired, bit 2 sync mode 3 has seen its blank; older states hold only bit 0.
void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], uint32_t flags[3],
                         uint32_t frac[3]);
void timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                         const uint32_t flags[3], const uint32_t frac[3]);
void timers_get_debug(uint32_t index, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* fired);
