// Multiply/divide and GTE latency: the guest cycle at which each unit becomes
// free is kept per CPU record (muldiv_ready, gte_ready); only the part of a
// latency that the guest code does not hide with independent instructions
// is charged, when the result is read or the next GTE operation is issued.
// Latencies are guest cycles, scaled by the guest cycle scale when set.
#pragma once
#include <cstdint>

struct CPUState;

// Multiply latency by leading zeros of the operand measure (which always has
// bit 10 set, so only entries 0..21 are reached).
inline constexpr uint8_t PSX_MULT_TAB24[32] = {
    14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,  // 0..11
    10, 10, 10, 10, 10, 10, 10, 10, 10,              // 12..20
    7,  7,  7,                                       // 21..23
    255, 255, 255, 255, 0, 0, 0, 0};

static inline uint32_t psx_mult_latency_s(uint32_t rs) {
  uint32_t m = (rs ^ (uint32_t)((int32_t)rs >> 31)) | 0x400u;
  return PSX_MULT_TAB24[__builtin_clz(m)];
}

static inline uint32_t psx_mult_latency_u(uint32_t rs) { return PSX_MULT_TAB24[__builtin_clz(rs | 0x400u)]; }

enum : uint32_t { PSX_DIV_LATENCY = 37 };

uint32_t psx_gte_cmd_latency(uint32_t cmd);

void psx_muldiv_set(CPUState* cpu, uint32_t latency);
void psx_muldiv_stall(CPUState* cpu);
void psx_gte_set(CPUState* cpu, uint32_t latency);
void psx_gte_stall(CPUState* cpu);
void psx_gte_read(CPUState* cpu, uint32_t rt);
