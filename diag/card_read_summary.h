// Memory-card read summary: one entry for each completed memory-card sector
// read, for the first 32 reads after a reset (not a ring: later reads are
// not recorded until the debug server's card_read_summary_reset). The
// serial port's card protocol records each read when it sends the end
// status. Always on; emulation thread only.
#pragma once
#include <cstdint>

enum : uint32_t { CARD_READ_SUMMARY_MAX = 32 };

struct CardReadSummaryEntry {
  uint64_t seq;            // since the last reset, from 0
  uint64_t cyc;            // guest cycle count when recorded
  uint32_t current_func;   // g_debug_current_func_addr then
  uint32_t last_store_pc;  // g_debug_last_store_pc then
  uint16_t sector;         // card sector (frame) read, 0..1023 when valid
  uint8_t slot;            // 0 or 1
  uint8_t cmd;             // the command byte ('R')
  uint8_t checksum;        // the checksum byte the card sent
  uint8_t data_idx;        // data bytes sent (128 after a whole sector)
  uint32_t dest_ram;       // where the data went in guest RAM; 0 until set
  uint8_t data_peek[16];   // the first 16 bytes sent; zero without data
};

// data: the card's 128-byte sector buffer, or null.
void card_read_summary_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data);
// The first of the 32 entries into *out (when out is not null); returns how
// many are held.
uint32_t card_read_summary_get(const CardReadSummaryEntry** out);
void card_read_summary_reset();
// Sets dest_ram of the newest entry; nothing when none is held.
void card_read_summary_set_dest(uint32_t dest);
