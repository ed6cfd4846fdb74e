// Multiply/divide and GTE command latency and the stalls that expose it.
//
// Every operation first folds the batch so that "now" is the exact guest
// cycle. Driven by translated code and the interpreter (MULT/DIV, MFHI/MFLO,
// GTE moves) and by the GTE command entry (psx_gte_set).
#include "runtime/core/psx_latency.h"

#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_cycles.h"

// GTE command latency by command number, counted after the issuing
// instruction's own cycle. Numbers that are no command stay 0 (0x00 and 0x1A
// carry values but are refused before their latency is used).
static const uint8_t PSX_GTE_LAT_M1[64] = {
    /*00*/ 14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    /*10*/ 7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    /*20*/ 29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,
    /*30*/ 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,
};

uint32_t psx_gte_cmd_latency(uint32_t cmd) { return PSX_GTE_LAT_M1[cmd & 63u]; }

static inline uint64_t now_exact() {
  psx_cyc_batch_flush();
  return psx_cycle_count;
}

static inline void charge_wait(uint64_t w) {
  while (w) {
    uint32_t step = w > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)w;
    psx_advance_cycles(step);
    w -= step;
  }
}

void psx_muldiv_set(CPUState* cpu, uint32_t latency) {
  uint64_t now = now_exact();
  cpu->muldiv_ready = now + psx_cyc_scale(latency);
}

void psx_muldiv_stall(CPUState* cpu) {
  uint64_t now = now_exact();
  if (now >= cpu->muldiv_ready) return;
  if (cpu->muldiv_ready == now + 1) {
    cpu->muldiv_ready = now;  // the reading instruction's own cycle covers it
    return;
  }
  uint64_t w = cpu->muldiv_ready - now;
  uint8_t& win = cpu->load_countdown[cpu->load_active];
  win = win > w ? (uint8_t)(win - w) : 0;
  charge_wait(w);
}

void psx_gte_set(CPUState* cpu, uint32_t latency) {
  uint64_t now = now_exact();
  while (now < cpu->gte_ready) {
    charge_wait(cpu->gte_ready - now);
    now = now_exact();
  }
  cpu->gte_ready = now + psx_cyc_scale(latency);
}

void psx_gte_stall(CPUState* cpu) {
  uint64_t now = now_exact();
  if (now < cpu->gte_ready) charge_wait(cpu->gte_ready - now);
}

void psx_gte_read(CPUState* cpu, uint32_t rt) {
  uint64_t now = now_exact();
  if (now >= cpu->gte_ready) {
    cpu->load_latency = 0;
  } else {
    uint64_t w = cpu->gte_ready - now;
    cpu->load_latency = w > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)w;
    charge_wait(w);
  }
  cpu->load_pending = (uint8_t)rt;
}
