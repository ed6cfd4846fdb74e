// The BIOS calls a draw context serves itself: A0 memcpy (0x2A), memset
// (0x2B) and rand (0x2F), recognised by the A0 vector and dispatcher in the
// context's RAM and the handler's code in the BIOS ROM, then run natively
// with exactly the register, memory and precision effects of that code;
// and SYSCALL 1 and 2 (enter and leave a critical section). Anything else
// is not served here and falls through to the draw table.
//
// The replay reports each instruction of the listed code to the context's
// PGXP engine with its own instruction word, as the interpreter would.
#include <cstdint>

#include "runtime/gte/pgxp_ctx.h"
#include "runtime/gte/psx_dctx_unit.h"
#include "runtime/gte/psx_exec_ctx.h"

namespace {

enum : uint32_t { T0 = 8, T1 = 9, T2 = 10, A0 = 4, A1 = 5, A2 = 6, A3 = 7, V0 = 2, V1 = 3, RA = 31 };

const uint32_t k_rand[11] = {0x3C030001, 0x8C648548, 0x3C0241C6, 0x24424E6D, 0x00820018, 0x00001012,
                             0x24423039, 0xAC628548, 0x00021402, 0x03E00008, 0x30427FFF};
const uint32_t k_memcpy[11] = {0x00801025, 0x00001825, 0x14660003, 0x00A32021, 0x03E00008, 0x00000000,
                               0x90870000, 0x00432021, 0xA0870000, 0x1000FFF8, 0x24630001};
const uint32_t k_memset[9] = {0x00801025, 0x00863021, 0x00801825, 0x14660003, 0x24630001,
                              0x03E00008, 0x00000000, 0x1000FFFB, 0xA065FFFF};
const uint32_t k_vector[3] = {0x24082A80, 0x01000008, 0x00000000};
const uint32_t k_dispatcher[8] = {0x3C080000, 0x25080200, 0x00095080, 0x01485020,
                                  0x8D4A0000, 0x240800A0, 0x01400008, 0x00000000};

struct Replay {
  CPUState* cpu;
  PsxCtx* ctx;
  bool pg;

  uint32_t& r(uint32_t n) { return cpu->gpr[n]; }
  // A register result of instruction `insn` with its operand values.
  void alu(uint32_t insn, uint32_t rd, uint32_t value, uint32_t a, uint32_t b) {
    r(rd) = value;
    if (pg) pgxp_ctx_alu(ctx->pgxp, cpu, insn, value, a, b);
  }
  uint32_t load(uint32_t insn, uint32_t rt, uint32_t address, uint32_t size) {
    const uint32_t v = psx_dctx_load(cpu, address, size);
    r(rt) = v;
    if (pg) pgxp_ctx_load(ctx->pgxp, cpu, insn, address, v);
    return v;
  }
  void store(uint32_t insn, uint32_t address, uint32_t value, uint32_t size) {
    psx_dctx_store(cpu, address, value, size);
    if (pg) pgxp_ctx_store(ctx->pgxp, cpu, insn, address, value);
  }
  void step(uint32_t h, const char* message) {
    if (--ctx->blocks_left == 0) psx_dctx_fault(cpu, PSX_CTX_RUNAWAY, h, message);
  }
};

bool words_at(CPUState* cpu, uint32_t address, const uint32_t* want, int n) {
  for (int i = 0; i < n; ++i)
    if (psx_dctx_load(cpu, address + 4u * uint32_t(i), 4) != want[i]) return false;
  return true;
}

bool private_byte(uint32_t a) { return a <= 0xBFFFFFFFu && (psx_dctx_is_ram(a) || psx_dctx_is_pad(a)); }

void run_rand(Replay& x, uint32_t h) {
  x.step(h, "BIOS rand budget");
  x.alu(0x3C030001, V1, 0x10000, 0, 0);
  const uint32_t seed = x.load(0x8C648548, A0, 0x8548, 4);
  x.alu(0x3C0241C6, V0, 0x41C60000, 0, 0);
  x.alu(0x24424E6D, V0, 0x41C64E6D, 0x41C60000, 0);
  const int64_t p = int64_t(int32_t(seed)) * int64_t(int32_t(0x41C64E6D));
  x.cpu->hi = uint32_t(uint64_t(p) >> 32);
  x.cpu->lo = uint32_t(uint64_t(p));
  if (x.pg) pgxp_ctx_muldiv(x.ctx->pgxp, x.cpu, 0x00820018, x.cpu->hi, x.cpu->lo, seed, 0x41C64E6D);
  x.alu(0x00001012, V0, x.cpu->lo, 0, 0);
  const uint32_t lo = x.r(V0);
  x.alu(0x24423039, V0, lo + 0x3039, lo, 0);
  x.store(0xAC628548, 0x8548, x.r(V0), 4);
  const uint32_t next = x.r(V0);
  x.alu(0x00021402, V0, next >> 16, 0, next);
  const uint32_t high = x.r(V0);
  x.alu(0x30427FFF, V0, high & 0x7FFF, high, 0);
}

void run_memcpy(Replay& x, uint32_t h) {
  const uint32_t dst = x.r(A0);
  x.alu(0x00801025, V0, dst, dst, 0);
  x.alu(0x00001825, V1, 0, 0, 0);
  for (;;) {
    x.step(h, "BIOS memcpy budget");
    const uint32_t a1 = x.r(A1), v1 = x.r(V1);
    x.alu(0x00A32021, A0, a1 + v1, a1, v1);  // in the branch's delay slot
    if (v1 == x.r(A2)) return;
    const uint32_t src = x.r(A0), to = x.r(V0) + v1;
    if (!private_byte(src) || !private_byte(to))
      psx_dctx_fault(x.cpu, PSX_CTX_UNSUPPORTED, h, "BIOS memcpy requires private RAM or scratchpad");
    x.load(0x90870000, A3, src, 1);
    const uint32_t v0 = x.r(V0);
    x.alu(0x00432021, A0, v0 + v1, v0, v1);
    x.store(0xA0870000, x.r(A0), x.r(A3), 1);
    x.alu(0x24630001, V1, v1 + 1, v1, 0);
  }
}

void run_memset(Replay& x, uint32_t h) {
  const uint32_t dst = x.r(A0), len = x.r(A2);
  x.alu(0x00801025, V0, dst, dst, 0);
  x.alu(0x00863021, A2, dst + len, dst, len);
  x.alu(0x00801825, V1, dst, dst, 0);
  for (;;) {
    x.step(h, "BIOS memset budget");
    const uint32_t old = x.r(V1);
    x.alu(0x24630001, V1, old + 1, old, 0);  // in the branch's delay slot
    if (old == x.r(A2)) return;
    if (!private_byte(old))
      psx_dctx_fault(x.cpu, PSX_CTX_UNSUPPORTED, h, "BIOS memset requires private RAM or scratchpad");
    x.store(0xA065FFFF, old, x.r(A1) & 0xFFu, 1);
  }
}

}  // namespace

int psx_dctx_bios_call(CPUState* cpu, uint32_t pc) {
  if (pc > 0xBFFFFFFFu || (pc & 0x1FFFFFFFu) != 0xA0u) return 0;
  const uint32_t fn = cpu->gpr[T1];
  if (fn != 0x2A && fn != 0x2B && fn != 0x2F) return 0;
  if (!words_at(cpu, 0xA0, k_vector, 3) || !words_at(cpu, 0x2A80, k_dispatcher, 8)) return 0;
  const uint32_t h = psx_dctx_load(cpu, 0x200 + 4 * fn, 4);
  const uint32_t last = fn == 0x2B ? 0x1FC7FFDCu : 0x1FC7FFD4u;
  if (h > 0xBFFFFFFFu || (h & 3u) || (h & 0x1FFFFFFFu) < 0x1FC00000u || (h & 0x1FFFFFFFu) > last) return 0;
  const uint32_t* sig = fn == 0x2A ? k_memcpy : fn == 0x2B ? k_memset : k_rand;
  if (!words_at(cpu, h, sig, fn == 0x2B ? 9 : 11)) return 0;

  PsxCtx* ctx = cpu->owner;
  Replay x{cpu, ctx, ctx->pgxp_active != 0};
  // The dispatcher: t0 = 0x2A80 (vector), 0, 0x200; t2 = t1 * 4, + t0, the
  // table word; t0 = 0xA0.
  x.alu(0x24082A80, T0, 0x2A80, 0, 0);
  x.alu(0x3C080000, T0, 0, 0, 0);
  x.alu(0x25080200, T0, 0x200, 0, 0);
  x.alu(0x00095080, T2, fn * 4, 0, fn);
  x.alu(0x01485020, T2, fn * 4 + 0x200, fn * 4, 0x200);
  x.load(0x8D4A0000, T2, fn * 4 + 0x200, 4);
  x.alu(0x240800A0, T0, 0xA0, 0, 0);
  if (fn == 0x2F)
    run_rand(x, h);
  else if (fn == 0x2A)
    run_memcpy(x, h);
  else
    run_memset(x, h);
  cpu->pc = cpu->gpr[RA];
  return 1;
}

int psx_dctx_syscall(CPUState* cpu) {
  uint32_t& sr = cpu->cop0[PSX_COP0_SR];
  const uint32_t bits = (1u << 2) | (1u << 10);
  switch (cpu->gpr[A0]) {
    case 1:
      cpu->gpr[V0] = (sr & bits) == bits ? 1u : 0u;
      sr &= ~bits;
      return 0;
    case 2:
      sr |= bits;
      return 0;
    default:
      psx_dctx_fault(cpu, PSX_CTX_EXCEPTION, cpu->gpr[A0], "syscall");
  }
}
