// Memory-card data-write watch: links a byte the guest read from the serial
// data register during a card read to the next guest store into main RAM
// that writes that byte value, so a developer sees where card data landed.
// The serial port's data-register read arms the watch with the byte (while
// the card sends sector data, the checksum or the end status); the memory
// map's store routines check every store into main RAM while it is armed
// (the armed watch raises the store watch, g_diag_store_watch); a store
// whose low byte matches is recorded and disarms it. Stores of other values
// in between leave it armed. Matches go into a ring of 4,096.
// Always on; emulation thread only.
#pragma once
#include <cstdint>

enum : uint32_t { CARD_DATA_WRITES_SIZE = 4096 };

struct CardDataWriteEntry {
  uint64_t seq;       // since the last reset, from 0
  uint64_t cyc;       // guest cycle count at the match
  uint32_t addr;      // main-RAM offset of the store
  uint32_t store_pc;  // g_debug_last_store_pc then
  uint32_t func;      // g_debug_current_func_addr then
  uint32_t value;     // the stored value (zero-extended)
  uint16_t mc_state;  // card protocol state at the arming read
  uint8_t mc_idx;     // the transfer's data index then
  uint8_t width;      // 1, 2 or 4
  uint8_t slot;       // card slot then
};

void card_data_writes_arm(uint8_t value, uint16_t mc_state, uint8_t mc_idx, uint8_t slot);
// Declared in psx_diag.h for the memory map: 1 when the store was recorded.
// int card_data_writes_check(uint32_t off, uint32_t value, unsigned width);
// Each out-argument may be null: the ring's first entry, the count of
// records ever made, the current head. Returns the valid entries (the count
// capped at 4,096); the newest n start at (head - n) mod 4,096.
uint32_t card_data_writes_get(const CardDataWriteEntry** ring, uint64_t* total_seq, uint32_t* head);
// Empties the ring and disarms the watch.
void card_data_writes_reset();
int card_data_writes_armed();
