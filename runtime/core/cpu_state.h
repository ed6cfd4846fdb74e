// The guest CPU record shared by translated code, the interpreter and the
// runtime. The first 524 bytes are the raw CPU section of a save state, so
// their offsets are fixed; the rest is runtime bookkeeping and never stored.
#pragma once
#include <cstddef>
#include <cstdint>

struct PsxCtx;

struct CPUState {
  uint32_t gpr[32];   // r0 is never written and reads 0
  uint32_t pc;        // resume label / next guest pc handed to dispatch
  uint32_t hi;
  uint32_t lo;
  uint32_t cop0[32];  // SR = 12, CAUSE = 13, EPC = 14
  uint32_t cop2d[32]; // GTE data registers, canonical form
  uint32_t cop2c[32]; // GTE control registers, canonical form

  // Not stored in save states:
  uint32_t (*read_word)(uint32_t addr);
  void (*write_word)(uint32_t addr, uint32_t value);
  uint32_t (*read_half)(uint32_t addr);
  void (*write_half)(uint32_t addr, uint32_t value);
  uint32_t (*read_byte)(uint32_t addr);
  void (*write_byte)(uint32_t addr, uint32_t value);
  uint64_t muldiv_ready;      // guest cycle when the last MULT/DIV result is ready
  uint64_t gte_ready;         // guest cycle when the running GTE command ends
  uint8_t load_countdown[33]; // load-overlap windows; [32] is the "no register" sink
  uint8_t load_active;
  uint8_t load_prev;
  uint8_t load_pending;       // 32 = none
  uint32_t load_latency;
  PsxCtx* owner;              // embedding execution context, null for the machine's own
};

enum : uint32_t { PSX_COP0_SR = 12, PSX_COP0_CAUSE = 13, PSX_COP0_EPC = 14 };
enum : size_t { PSX_CPU_SAVE_BYTES = 524 };

static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, cop0) + 12 * 4 == 188);
static_assert(offsetof(CPUState, cop2d) == 268);
static_assert(offsetof(CPUState, cop2c) == 396);
static_assert(offsetof(CPUState, read_word) == 528);  // 524 rounded up to pointer alignment
static_assert(sizeof(CPUState) == 640);
