// Memory-card data-write watch (see card_data_writes.h). While disarmed the
// store routines do not even call the check (the store watch is down).
#include "diag/card_data_writes.h"

#include <cstring>

#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "diag/psx_diag.h"

static CardDataWriteEntry s_ring[CARD_DATA_WRITES_SIZE];
static uint32_t s_head = 0;
static uint64_t s_seq = 0;
static int s_armed = 0;
static uint8_t s_armed_value = 0, s_armed_idx = 0, s_armed_slot = 0;
static uint16_t s_armed_state = 0;

static void set_armed(int on) {
  if (s_armed == on) return;
  s_armed = on;
  diag_store_watch_set(DIAG_STORE_WATCH_CARD, on);
}

void card_data_writes_arm(uint8_t value, uint16_t mc_state, uint8_t mc_idx, uint8_t slot) {
  s_armed_value = value;
  s_armed_state = mc_state;
  s_armed_idx = mc_idx;
  s_armed_slot = slot;
  set_armed(1);
}

int card_data_writes_check(uint32_t off, uint32_t value, unsigned width) {
  if (!s_armed || (value & 0xFFu) != s_armed_value) return 0;
  CardDataWriteEntry& e = s_ring[s_head];
  e.seq = s_seq++;
  e.cyc = diag_cycles();
  e.addr = off;
  e.value = value;
  e.width = uint8_t(width);
  e.store_pc = g_debug_last_store_pc;
  e.func = g_debug_current_func_addr;
  e.mc_state = s_armed_state;
  e.mc_idx = s_armed_idx;
  e.slot = s_armed_slot;
  set_armed(0);  // one arming records at most one store
  s_head = (s_head + 1) & (CARD_DATA_WRITES_SIZE - 1);
  return 1;
}

uint32_t card_data_writes_get(const CardDataWriteEntry** ring, uint64_t* total_seq, uint32_t* head) {
  if (ring) *ring = s_ring;
  if (total_seq) *total_seq = s_seq;
  if (head) *head = s_head;
  return s_seq < CARD_DATA_WRITES_SIZE ? uint32_t(s_seq) : CARD_DATA_WRITES_SIZE;
}

void card_data_writes_reset() {
  std::memset(s_ring, 0, sizeof s_ring);
  s_head = 0;
  s_seq = 0;
  set_armed(0);
}

int card_data_writes_armed() { return s_armed; }
