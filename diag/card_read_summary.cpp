// Memory-card read summary (see card_read_summary.h).
#include "diag/card_read_summary.h"

#include <cstring>

#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "diag/psx_diag.h"

static CardReadSummaryEntry s_ring[CARD_READ_SUMMARY_MAX];
static uint32_t s_count = 0;
static uint64_t s_seq = 0;

void card_read_summary_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data) {
  if (s_count >= CARD_READ_SUMMARY_MAX) return;
  CardReadSummaryEntry& e = s_ring[s_count];
  std::memset(&e, 0, sizeof e);
  e.seq = s_seq++;
  e.cyc = diag_cycles();
  e.current_func = g_debug_current_func_addr;
  e.last_store_pc = g_debug_last_store_pc;
  e.sector = sector;
  e.slot = slot;
  e.cmd = cmd;
  e.checksum = checksum;
  e.data_idx = data_idx;
  if (data) std::memcpy(e.data_peek, data, sizeof e.data_peek);
  ++s_count;
}

uint32_t card_read_summary_get(const CardReadSummaryEntry** out) {
  if (out) *out = s_ring;
  return s_count;
}

void card_read_summary_reset() {
  std::memset(s_ring, 0, sizeof s_ring);
  s_count = 0;
  s_seq = 0;
}

void card_read_summary_set_dest(uint32_t dest) {
  if (s_count) s_ring[s_count - 1].dest_ram = dest;
}
