// What a draw-copy unit compiles in: the fast memory paths of a context
// (RAM and scratchpad inline, the rest through the slow paths), the
// LWL/LWR merges without load timing, the block budget and the GTE
// command entry that turns an undefined command into a fault. Every
// function is static inline, one copy per unit; the context's slot
// accessors use the same bodies.
#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/core/cpu_state.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/psx_exec_ctx.h"

static inline bool psx_dctx_is_ram(uint32_t a) { return (a & 0x1F800000u) == 0; }
static inline bool psx_dctx_is_pad(uint32_t a) { return (a & 0x1FFFFC00u) == 0x1F800000u; }
static inline bool psx_dctx_isolated(const CPUState* cpu) { return (cpu->cop0[PSX_COP0_SR] & 0x10000u) != 0; }

// Host pointer of a RAM or scratchpad byte, or null for any other address.
static inline uint8_t* psx_dctx_fast_ptr(PsxCtx* ctx, uint32_t a) {
  if (psx_dctx_is_ram(a)) return ctx->ram + (a & ctx->ram_mask & 0x1FFFFFFFu);
  if (psx_dctx_is_pad(a)) return ctx->scratchpad + (a & 0x3FFu);
  return nullptr;
}

static inline uint32_t psx_dctx_load(CPUState* cpu, uint32_t a, uint32_t size) {
  if (const uint8_t* p = psx_dctx_fast_ptr(cpu->owner, a)) {
    if (size == 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    if (size == 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    return *p;
  }
  return psx_dctx_read_slow(cpu, a, size);
}

static inline void psx_dctx_store(CPUState* cpu, uint32_t a, uint32_t value, uint32_t size) {
  if (!psx_dctx_isolated(cpu)) {
    if (uint8_t* p = psx_dctx_fast_ptr(cpu->owner, a)) {
      if (size == 4) {
        std::memcpy(p, &value, 4);
      } else if (size == 2) {
        const uint16_t v = uint16_t(value);
        std::memcpy(p, &v, 2);
      } else {
        *p = uint8_t(value);
      }
      return;
    }
  }
  psx_dctx_write_slow(cpu, a, size == 4 ? value : size == 2 ? value & 0xFFFFu : value & 0xFFu, size);
}

static inline uint32_t psx_dctx_lw(CPUState* cpu, uint32_t a) { return psx_dctx_load(cpu, a, 4); }
static inline uint32_t psx_dctx_lh(CPUState* cpu, uint32_t a) { return psx_dctx_load(cpu, a, 2); }
static inline uint32_t psx_dctx_lb(CPUState* cpu, uint32_t a) { return psx_dctx_load(cpu, a, 1); }
static inline void psx_dctx_sw(CPUState* cpu, uint32_t a, uint32_t v) { psx_dctx_store(cpu, a, v, 4); }
static inline void psx_dctx_sh(CPUState* cpu, uint32_t a, uint32_t v) { psx_dctx_store(cpu, a, v, 2); }
static inline void psx_dctx_sb(CPUState* cpu, uint32_t a, uint32_t v) { psx_dctx_store(cpu, a, v, 1); }

static inline uint32_t psx_lwl(CPUState* cpu, uint32_t address, uint32_t old) {
  const uint32_t w = psx_dctx_load(cpu, address & ~3u, 4);
  switch (address & 3u) {
    case 0: return (old & 0x00FFFFFFu) | (w << 24);
    case 1: return (w << 16) | (old & 0xFFFFu);
    case 2: return (w << 8) | (old & 0xFFu);
    default: return w;
  }
}
static inline uint32_t psx_lwr(CPUState* cpu, uint32_t address, uint32_t old) {
  const uint32_t w = psx_dctx_load(cpu, address & ~3u, 4);
  switch (address & 3u) {
    case 0: return w;
    case 1: return (w >> 8) | (old & 0xFF000000u);
    case 2: return (w >> 16) | (old & 0xFFFF0000u);
    default: return (old & 0xFFFFFF00u) | (w >> 24);
  }
}

// Each basic block of the draw copy starts here; the block that brings
// the budget to zero is the one that faults (N - 1 blocks run of N).
static inline void psx_dctx_block(CPUState* cpu) {
  if (--cpu->owner->blocks_left == 0) psx_dctx_fault(cpu, PSX_CTX_RUNAWAY, 0, "block budget (a wait loop?)");
}

// A COP2 command of the draw copy, on the context's GTE.
static inline void psx_dctx_gte(CPUState* cpu, uint32_t command) {
  if (gte_ctx_execute(cpu->owner->gte, cpu, command) != 0)
    psx_dctx_fault(cpu, PSX_CTX_UNSUPPORTED, command, "GTE command");
}
