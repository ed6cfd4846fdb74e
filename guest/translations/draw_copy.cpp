// The body every draw copy of our programs shares: a program's code as draw
// contexts run it, so a plugin can draw its frames again on draw workers.
// The table, the code words and the ranges are written around this file by
// kelvane-draw-table from the built program (every function of its code,
// every return point of a call); the part written by hand is the body all
// rows share.
//
// The body follows the draw-copy contract: it runs the words of the
// compiled image (the program's code as the copy was made) one instruction
// at a time, memory through the context's fast and slow paths, GTE commands
// and moves through the context's GTE, precision notes to the context's
// PGXP engine with the instruction's own word; each basic block charges the
// block budget; a branch and its delay slot are followed in place, and
// every transfer that leaves a function (a call, a return, a jump out of
// the copy's code) leaves through pc, a call with ra set to its return
// point, which is a resume row of the calling function. An entry asks the
// context's entry hooks first. SYSCALL goes to the context's own system
// calls. What drawing code never does (coprocessor 0, traps, unaligned
// stores, unknown words) faults the run. Functions named to be dropped
// (console output) return at once.
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/pgxp_ctx.h"
#include "runtime/gte/psx_dctx_unit.h"
#include "runtime/gte/psx_exec_ctx.h"

namespace {

// The compiled image's word at address (written with the table); false
// outside the copy's code.
bool rd_word(uint32_t address, uint32_t* word);

[[noreturn]] void rd_unsupported(CPUState* c, uint32_t w) { psx_dctx_fault(c, PSX_CTX_UNSUPPORTED, w, "draw copy op"); }

inline bool rd_pg(CPUState* c) { return c->owner->pgxp_active != 0; }

// One instruction that is neither a branch nor a jump.
void rd_op(CPUState* c, uint32_t w) {
  uint32_t* g = c->gpr;
  const uint32_t o = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
  const uint32_t imm = uint32_t(int32_t(int16_t(w & 0xFFFF))), uimm = w & 0xFFFF;
  PsxCtx* x = c->owner;
  auto set = [&](uint32_t r, uint32_t v) {
    g[r] = v;
    g[0] = 0;
  };
  if (w == 0) return;  // nop
  switch (o) {
    case 0x00: {
      const uint32_t f = w & 63, a = g[rs], b = g[rt];
      uint32_t r;
      switch (f) {
        case 0x00: r = b << sa; break;
        case 0x02: r = b >> sa; break;
        case 0x03: r = uint32_t(int32_t(b) >> sa); break;
        case 0x04: r = b << (a & 31); break;
        case 0x06: r = b >> (a & 31); break;
        case 0x07: r = uint32_t(int32_t(b) >> (a & 31)); break;
        case 0x10:
        case 0x12:
          set(rd, f == 0x10 ? c->hi : c->lo);
          if (rd_pg(c)) pgxp_ctx_alu(x->pgxp, c, w, g[rd], 0, 0);
          return;
        case 0x11:
        case 0x13:
          (f == 0x11 ? c->hi : c->lo) = a;
          if (rd_pg(c)) pgxp_ctx_alu(x->pgxp, c, w, a, a, 0);
          return;
        case 0x18:
        case 0x19: {
          const uint64_t p = f == 0x18 ? uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b))) : uint64_t(a) * b;
          c->hi = uint32_t(p >> 32);
          c->lo = uint32_t(p);
          if (rd_pg(c)) pgxp_ctx_muldiv(x->pgxp, c, w, c->hi, c->lo, a, b);
          return;
        }
        case 0x1A: {
          const int32_t n = int32_t(a), d = int32_t(b);
          if (d == 0) {
            c->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
            c->hi = a;
          } else if (a == 0x80000000u && d == -1) {
            c->lo = a;
            c->hi = 0;
          } else {
            c->lo = uint32_t(n / d);
            c->hi = uint32_t(n % d);
          }
          if (rd_pg(c)) pgxp_ctx_muldiv(x->pgxp, c, w, c->hi, c->lo, a, b);
          return;
        }
        case 0x1B:
          c->lo = b ? a / b : 0xFFFFFFFFu;
          c->hi = b ? a % b : a;
          if (rd_pg(c)) pgxp_ctx_muldiv(x->pgxp, c, w, c->hi, c->lo, a, b);
          return;
        case 0x20:
        case 0x21: r = a + b; break;  // add's overflow trap is never taken by drawing code of ours
        case 0x22:
        case 0x23: r = a - b; break;
        case 0x24: r = a & b; break;
        case 0x25: r = a | b; break;
        case 0x26: r = a ^ b; break;
        case 0x27: r = ~(a | b); break;
        case 0x2A: r = int32_t(a) < int32_t(b) ? 1 : 0; break;
        case 0x2B: r = a < b ? 1 : 0; break;
        case 0x0C:
          psx_dctx_syscall(c);
          return;
        case 0x0D: psx_dctx_fault(c, PSX_CTX_EXCEPTION, w, "break");
        default: rd_unsupported(c, w);
      }
      set(rd, r);
      // Shifts note the shifted value and the amount, the others both operands.
      if (rd_pg(c)) pgxp_ctx_alu(x->pgxp, c, w, g[rd], f <= 0x07 ? b : a, f <= 0x03 ? sa : f <= 0x07 ? a : b);
      return;
    }
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E: {
      const uint32_t a = g[rs];
      uint32_t r;
      switch (o) {
        case 0x08:
        case 0x09: r = a + imm; break;
        case 0x0A: r = int32_t(a) < int32_t(imm) ? 1 : 0; break;
        case 0x0B: r = a < imm ? 1 : 0; break;
        case 0x0C: r = a & uimm; break;
        case 0x0D: r = a | uimm; break;
        default: r = a ^ uimm; break;
      }
      set(rt, r);
      if (rd_pg(c)) pgxp_ctx_alu(x->pgxp, c, w, g[rt], a, o >= 0x0C ? uimm : imm);
      return;
    }
    case 0x0F:
      set(rt, uimm << 16);
      if (rd_pg(c)) pgxp_ctx_alu(x->pgxp, c, w, g[rt], 0, 0);
      return;
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26: {
      const uint32_t a = g[rs] + imm;
      uint32_t v;
      switch (o) {
        case 0x20: v = uint32_t(int32_t(int8_t(psx_dctx_lb(c, a)))); break;
        case 0x24: v = psx_dctx_lb(c, a); break;
        case 0x21:
        case 0x25:
          if (a & 1) psx_dctx_fault(c, PSX_CTX_EXCEPTION, a, "unaligned load");
          v = psx_dctx_lh(c, a);
          if (o == 0x21) v = uint32_t(int32_t(int16_t(v)));
          break;
        case 0x23:
          if (a & 3) psx_dctx_fault(c, PSX_CTX_EXCEPTION, a, "unaligned load");
          v = psx_dctx_lw(c, a);
          break;
        case 0x22: v = psx_lwl(c, a, g[rt]); break;
        default: v = psx_lwr(c, a, g[rt]); break;
      }
      set(rt, v);
      if (rd_pg(c)) pgxp_ctx_load(x->pgxp, c, w, a, g[rt]);
      return;
    }
    case 0x28:
    case 0x29:
    case 0x2B: {
      const uint32_t a = g[rs] + imm, v = g[rt];
      if ((o == 0x29 && (a & 1)) || (o == 0x2B && (a & 3))) psx_dctx_fault(c, PSX_CTX_EXCEPTION, a, "unaligned store");
      if (o == 0x28)
        psx_dctx_sb(c, a, v);
      else if (o == 0x29)
        psx_dctx_sh(c, a, v);
      else
        psx_dctx_sw(c, a, v);
      if (rd_pg(c)) pgxp_ctx_store(x->pgxp, c, w, a, v);
      return;
    }
    case 0x12:
      if (rs & 0x10) {
        psx_dctx_gte(c, w & 0x1FFFFFF);
      } else if (rs == 0x00 || rs == 0x02) {
        set(rt, rs == 0 ? gte_read_data(c, uint8_t(rd)) : gte_read_ctrl(c, uint8_t(rd)));
        if (rd_pg(c)) pgxp_ctx_cop2(x->pgxp, c, w, g[rt], 0);
      } else if (rs == 0x04) {
        gte_ctx_write_data(x->gte, c, uint8_t(rd), g[rt]);
        if (rd_pg(c)) pgxp_ctx_cop2(x->pgxp, c, w, g[rt], 0);
      } else if (rs == 0x06) {
        gte_write_ctrl(c, uint8_t(rd), g[rt]);
        if (rd_pg(c)) pgxp_ctx_cop2(x->pgxp, c, w, g[rt], 0);
      } else {
        rd_unsupported(c, w);
      }
      return;
    case 0x32: {
      const uint32_t a = g[rs] + imm, v = psx_dctx_lw(c, a);
      gte_ctx_write_data(x->gte, c, uint8_t(rt), v);
      if (rd_pg(c)) pgxp_ctx_cop2(x->pgxp, c, w, v, a);
      return;
    }
    case 0x3A: {
      const uint32_t a = g[rs] + imm, v = gte_read_data(c, uint8_t(rt));
      psx_dctx_sw(c, a, v);
      gte_ctx_precision_store_word(x->gte, a, uint8_t(rt));
      if (rd_pg(c)) pgxp_ctx_cop2(x->pgxp, c, w, v, a);
      return;
    }
    default: rd_unsupported(c, w);
  }
}

// The code word at pc, or a fault when pc lies outside the copy's code.
uint32_t rd_fetch(CPUState* c, uint32_t pc) {
  uint32_t w = 0;
  if (!rd_word(pc, &w)) psx_dctx_fault(c, PSX_CTX_MISS, pc, "outside the draw copy");
  return w;
}

bool rd_in_copy(uint32_t address) {
  uint32_t w;
  return rd_word(address, &w);
}

// Runs a function of the copy from its entry (pc 0) or the resume label in
// pc until control leaves it through pc.
void rd_run(CPUState* c, uint32_t entry) {
  uint32_t pc = c->pc ? c->pc : entry;
  const bool at_entry = c->pc == 0;
  c->pc = 0;
  if (at_entry && c->owner->hook_count && psx_dctx_entry_hook(c, entry)) return;
  uint32_t* g = c->gpr;
  psx_dctx_block(c);
  for (;;) {
    const uint32_t w = rd_fetch(c, pc);
    const uint32_t o = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    const uint32_t branch_to = pc + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFF))) << 2);
    int kind = 0;  // 1 branch, 2 jump, 3 call
    bool taken = false;
    uint32_t target = 0, link_reg = 0;
    if (o == 0x00 && (w & 63) == 0x08) {
      kind = 2;
      target = g[rs];
    } else if (o == 0x00 && (w & 63) == 0x09) {
      kind = 3;
      target = g[rs];
      link_reg = (w >> 11) & 31;
    } else if (o == 0x02 || o == 0x03) {
      kind = o == 0x02 ? 2 : 3;
      target = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
      link_reg = 31;
    } else if (o >= 0x04 && o <= 0x07) {
      kind = 1;
      const int32_t a = int32_t(g[rs]), b = int32_t(g[rt]);
      taken = o == 0x04 ? a == b : o == 0x05 ? a != b : o == 0x06 ? a <= 0 : a > 0;
      target = branch_to;
    } else if (o == 0x01) {
      kind = 1;
      const int32_t a = int32_t(g[rs]);
      if (rt == 0x00 || rt == 0x10)
        taken = a < 0;
      else if (rt == 0x01 || rt == 0x11)
        taken = a >= 0;
      else
        rd_unsupported(c, w);
      if (rt & 0x10) {  // the linking forms are calls
        kind = taken ? 3 : 1;
        link_reg = 31;
      }
      target = branch_to;
    }
    if (kind == 0) {
      rd_op(c, w);
      pc += 4;
      continue;
    }
    // The link is written before the delay slot runs (the slot sees it),
    // by the branch-and-link forms whether or not they are taken.
    if (link_reg && (kind == 3 || o == 0x01)) g[link_reg] = pc + 8;
    g[0] = 0;
    rd_op(c, rd_fetch(c, pc + 4));  // the delay slot
    if (kind == 3) {
      c->pc = target;
      return;
    }
    // A return, a jump to a function's entry (its hooks must see it) or out
    // of the copy's code; a jump inside a function, a loop's or a switch's,
    // goes on in place.
    if (kind == 2 && ((o == 0x00 && rs == 31) || !rd_in_copy(target) || psx_ctx_draw_function(target))) {
      c->pc = target;
      return;
    }
    pc = kind == 1 && !taken ? pc + 8 : target;
    psx_dctx_block(c);
  }
}

// A function whose work is not drawing: back to the caller at once.
void rd_drop(CPUState* c) {
  c->pc = 0;
  psx_dctx_block(c);
  c->pc = c->gpr[31];
}

}  // namespace
