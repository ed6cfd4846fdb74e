// The BIOS calls a draw context serves itself: A0 memcpy (0x2A), memset
// (0x2B) and rand (0x2F), and SYSCALL 1 and 2 (enter and leave a critical
// section). An A0 call is served when the context's memory holds one of two
// known paths to the function, and then with exactly the effects that path
// has on the main machine:
//  - the built-in kernel's (when it is the active BIOS): its vector, its
//    table dispatcher and the function's own slot in the table, each holding
//    the code words the kernel declares (psx_kernel_a0_path); the kernel
//    answers these natively, so the context does what the kernel's host
//    code does (its byte stores are the kernel's own, not guest stores);
//  - a ROM BIOS's: the A0 vector and dispatcher of that layout in RAM and
//    the handler's code in the ROM, replayed instruction by instruction
//    with each instruction's own word reported to the context's PGXP engine,
//    as the interpreter would.
// Anything else is not served here and falls through to the draw table.
#include <cstdint>
#include <cstring>

#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_kernel.h"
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

// ---- the built-in kernel's path ------------------------------------------------

bool kernel_active() { return psx_bios_active == &psx_builtin_boot_backend; }

bool code_at(CPUState* cpu, const PsxKernelCode& c) { return words_at(cpu, c.address, c.words, int(c.count)); }

// The slot the kernel answers fn from, or 0 when the context's RAM routes
// the call anywhere else (a patched table entry, rewritten code).
uint32_t kernel_slot(CPUState* cpu, uint32_t fn) {
  const PsxKernelA0Path& k = psx_kernel_a0_path();
  if (fn >= k.count || !code_at(cpu, k.vector) || !code_at(cpu, k.dispatcher)) return 0;
  const uint32_t entry = psx_dctx_load(cpu, k.table + 4 * fn, 4);
  const uint32_t slot = k.slot_base + k.slot_stride * fn;
  if (entry > 0xBFFFFFFFu || (entry & 0x1FFFFFFFu) != slot) return 0;
  PsxKernelCode c = k.slot;
  c.address = slot;
  return code_at(cpu, c) ? slot : 0;
}

// The kernel's own byte store: it lands while the cache is isolated too,
// and withdraws the precise value the word held, as a host store does on
// the main machine.
void kernel_store_byte(Replay& x, uint32_t h, uint32_t a, uint8_t v, const char* unsupported) {
  if (!private_byte(a)) psx_dctx_fault(x.cpu, PSX_CTX_UNSUPPORTED, h, unsupported);
  *psx_dctx_fast_ptr(x.ctx, a) = v;
  if (x.pg) pgxp_ctx_invalidate_word(x.ctx->pgxp, a & ~3u);
}

uint8_t kernel_load_byte(Replay& x, uint32_t h, uint32_t a, const char* unsupported) {
  if (!private_byte(a)) psx_dctx_fault(x.cpu, PSX_CTX_UNSUPPORTED, h, unsupported);
  return *psx_dctx_fast_ptr(x.ctx, a);
}

// What the kernel's host functions do: memcpy moves like memmove (either
// direction), a null pointer or length does nothing; v0 is the
// destination (memcpy, memset) or the number (rand), nothing else changes.
// One budget step per byte and one for the call.
void kernel_serve(Replay& x, uint32_t fn, uint32_t h) {
  CPUState* cpu = x.cpu;
  const uint32_t dst = x.r(A0), src = x.r(A1), n = x.r(A2);
  if (fn == 0x2F) {
    x.step(h, "BIOS rand budget");
    const uint32_t at = psx_kernel_a0_path().rand_seed;
    uint8_t* seed = psx_dctx_fast_ptr(x.ctx, at);
    uint32_t v;
    std::memcpy(&v, seed, 4);
    v = v * 0x41C64E6Du + 0x3039u;
    std::memcpy(seed, &v, 4);
    x.r(V0) = (v >> 16) & 0x7FFFu;
    return;
  }
  x.step(h, fn == 0x2A ? "BIOS memcpy budget" : "BIOS memset budget");
  if (fn == 0x2A) {
    static const char* const kWhere = "BIOS memcpy requires private RAM or scratchpad";
    if (dst && src && n) {
      const bool forward = dst <= src || dst >= src + n;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = forward ? i : n - 1 - i;
        x.step(h, "BIOS memcpy budget");
        kernel_store_byte(x, h, dst + k, kernel_load_byte(x, h, src + k, kWhere), kWhere);
      }
    }
  } else if (dst) {
    for (uint32_t i = 0; i < n; ++i) {
      x.step(h, "BIOS memset budget");
      kernel_store_byte(x, h, dst + i, uint8_t(x.r(A1)), "BIOS memset requires private RAM or scratchpad");
    }
  }
  cpu->gpr[V0] = dst;
}

}  // namespace

int psx_dctx_bios_call(CPUState* cpu, uint32_t pc) {
  if (pc > 0xBFFFFFFFu || (pc & 0x1FFFFFFFu) != 0xA0u) return 0;
  const uint32_t fn = cpu->gpr[T1];
  if (fn != 0x2A && fn != 0x2B && fn != 0x2F) return 0;
  if (kernel_active()) {
    if (const uint32_t slot = kernel_slot(cpu, fn)) {
      PsxCtx* ctx = cpu->owner;
      Replay x{cpu, ctx, ctx->pgxp_active != 0};
      kernel_serve(x, fn, 0x80000000u | slot);
      ctx->stats.bios_kernel++;
      cpu->pc = cpu->gpr[RA];
      return 1;
    }
  }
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
  ctx->stats.bios_rom++;
  cpu->pc = cpu->gpr[RA];
  return 1;
}

// Under a BIOS the main machine answers SYSCALL 1 and 2 itself, on SR's
// current interrupt enable (bit 0) and bit 10 (psx_syscall), so a context
// does the same; a context without a BIOS keeps the ROM layout's form,
// bits 2 and 10.
int psx_dctx_syscall(CPUState* cpu) {
  uint32_t& sr = cpu->cop0[PSX_COP0_SR];
  const bool runtime = psx_bios_active != nullptr;
  const uint32_t bits = runtime ? 0x401u : (1u << 2) | (1u << 10);
  switch (cpu->gpr[A0]) {
    case 1:
      cpu->gpr[V0] = runtime ? sr & 1u : (sr & bits) == bits ? 1u : 0u;
      sr &= runtime ? ~1u : ~bits;
      cpu->owner->stats.syscalls++;
      return 0;
    case 2:
      sr |= bits;
      cpu->owner->stats.syscalls++;
      return 0;
    default:
      psx_dctx_fault(cpu, PSX_CTX_EXCEPTION, cpu->gpr[A0], "syscall");
  }
}
