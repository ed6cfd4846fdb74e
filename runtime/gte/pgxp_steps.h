// The precision rules as the interpreter's block engine runs them on the
// main machine's engine, for the kinds it has decoded. Most operands of most
// code carry nothing (no precise half, no live scalar), and for those each
// rule's outcome is fixed: a raw-only destination, a memory word that takes
// the register's shadow as it is. Each step here tests exactly that and
// writes the outcome inline, in a few instructions; anything else goes to
// the full rule of pgxp_rules.h, out of line, so the engine's own code
// around the step stays small. The full rules are the executor's hooks'
// too, so both engines leave the same shadows, scalars, statistics and
// store trace. Internal to PGXP and the interpreter.
#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/gte/pgxp_rules.h"

// The full rules on the main engine, out of line (pgxp_cpu.cpp).
void pgxp_main_addsub(uint32_t dst, uint32_t rs, uint32_t rt, uint32_t add, uint32_t r, uint32_t a, uint32_t b);
void pgxp_main_logic(uint32_t dst, uint32_t rs, uint32_t rt, uint32_t is_or, uint32_t r, uint32_t a, uint32_t b);
void pgxp_main_logic_imm(uint32_t dst, uint32_t rs, uint32_t ori, uint32_t imm, uint32_t r, uint32_t a);
void pgxp_main_addi(uint32_t dst, uint32_t rs, int32_t imm, uint32_t r, uint32_t a);
void pgxp_main_shift(uint32_t dst, uint32_t rt, uint32_t kind, uint32_t n, uint32_t r, uint32_t a);
void pgxp_main_load(uint32_t insn, uint32_t address, uint32_t loaded);
void pgxp_main_store(uint32_t insn, uint32_t address, uint32_t value);

namespace Kelvane::PGXP {

// A step's kCpu is the CPU mode its caller knows the engine to be in (0 or
// 1), or -1 to read it: a known mode makes the scalar's kill a store or
// nothing.
template <int kCpu>
__attribute__((always_inline)) inline void kill_in_mode(PgxpEngine& e, uint32_t dst) {
  if constexpr (kCpu < 0)
    kill_in_cpu_mode(e, dst);
  else if constexpr (kCpu > 0)
    kill(e.gpr_s[dst]);
}
template <int kCpu>
__attribute__((always_inline)) inline void plain_result_in(PgxpEngine& e, uint32_t dst, uint32_t r) {
  kill_in_mode<kCpu>(e, dst);
  pgxp_clear(e, e.gpr[dst], r);
}

// Register r (not r0) gives no rule anything, whatever its value: no live
// precise half and no live scalar. (A live scalar for another value gives
// nothing either; the full rule sorts that out.)
__attribute__((always_inline)) inline bool bare(const PgxpEngine& e, uint32_t r) {
  return !((e.gpr[r].flags & (PGXP_X | PGXP_Y)) && e.gpr[r].gen == e.gen) && e.gpr_s[r].gen != e.gen;
}
// No live precise half (the scalar does not matter to the bit-wise rules).
__attribute__((always_inline)) inline bool no_halves(const PgxpEngine& e, uint32_t r) {
  return r == 0 || !((e.gpr[r].flags & (PGXP_X | PGXP_Y)) && e.gpr[r].gen == e.gen);
}

// ADD, ADDU, SUB, SUBU into dst (never r0).
template <int kCpu = -1>
__attribute__((always_inline)) inline void step_addsub(uint32_t dst, uint32_t rs, uint32_t rt, bool add, uint32_t r,
                                                       uint32_t a, uint32_t b) {
  PgxpEngine& e = g_pgxp_main;
  if (__builtin_expect(rs && rt && bare(e, rs) && bare(e, rt), 1)) return plain_result_in<kCpu>(e, dst, r);
  pgxp_main_addsub(dst, rs, rt, add, r, a, b);
}

// AND, OR, XOR, NOR into dst (never r0). Neither operand supplying a half:
// only the halves of the result that are 0 are exact.
template <int kCpu = -1>
__attribute__((always_inline)) inline void step_logic(uint32_t dst, uint32_t rs, uint32_t rt, bool is_or, uint32_t r,
                                                      uint32_t a, uint32_t b) {
  PgxpEngine& e = g_pgxp_main;
  if (__builtin_expect(!(is_or && (rs == 0 || rt == 0)) && no_halves(e, rs) && no_halves(e, rt), 1)) {
    const uint16_t flags = uint16_t((lo16(r) == 0 ? PGXP_X : 0) | (hi16(r) == 0 ? PGXP_Y : 0));
    kill_in_mode<kCpu>(e, dst);
    pgxp_set(e, e.gpr[dst], 0, 0, 0, flags, r);
    return;
  }
  pgxp_main_logic(dst, rs, rt, is_or, r, a, b);
}

// ANDI, ORI, XORI into dst (never r0): as above, and ORI's immediate is the
// exact low half of a value whose low half was 0.
template <int kCpu = -1>
__attribute__((always_inline)) inline void step_logic_imm(uint32_t dst, uint32_t rs, bool ori, uint32_t imm, uint32_t r,
                                                          uint32_t a) {
  PgxpEngine& e = g_pgxp_main;
  if (__builtin_expect(no_halves(e, rs), 1)) {
    uint16_t flags = uint16_t((lo16(r) == 0 ? PGXP_X : 0) | (hi16(r) == 0 ? PGXP_Y : 0));
    int32_t x = 0;
    if (ori && !(flags & PGXP_X) && lo16(a) == 0) {
      x = int32_t(imm << 16);
      flags |= PGXP_X;
    }
    kill_in_mode<kCpu>(e, dst);
    pgxp_set(e, e.gpr[dst], x, 0, 0, flags, r);
    return;
  }
  pgxp_main_logic_imm(dst, rs, ori, imm, r, a);
}

// ADDI, ADDIU into dst (never r0); an immediate of 0 is a move.
template <int kCpu = -1>
__attribute__((always_inline)) inline void step_addi(uint32_t dst, uint32_t rs, int32_t imm, uint32_t r, uint32_t a) {
  PgxpEngine& e = g_pgxp_main;
  if (__builtin_expect(imm != 0 && (rs == 0 || bare(e, rs)), 1)) return plain_result_in<kCpu>(e, dst, r);
  pgxp_main_addi(dst, rs, imm, r, a);
}

// Shifts into dst (never r0) by n; kind 0 left, 1 logical right, 2
// arithmetic right. A shift by 16 moves a live shadow's halves.
template <int kCpu = -1>
__attribute__((always_inline)) inline void step_shift(uint32_t dst, uint32_t rt, uint32_t kind, uint32_t n, uint32_t r,
                                                      uint32_t a) {
  PgxpEngine& e = g_pgxp_main;
  if (__builtin_expect(n != 16 && (rt == 0 || bare(e, rt)), 1)) return plain_result_in<kCpu>(e, dst, r);
  pgxp_main_shift(dst, rt, kind, n, r, a);
}

// Set-on-less-than: always raw-only.
template <int kCpu = -1>
__attribute__((always_inline)) inline void step_plain(uint32_t dst, uint32_t r) {
  if constexpr (kCpu < 0)
    alu_plain(g_pgxp_main, dst, r);
  else
    plain_result_in<kCpu>(g_pgxp_main, dst, r);  // alu_plain with the mode known
}

// The other register results, by their full rules (inline: no operand to
// test first): LUI, MFHI, MFLO.
__attribute__((always_inline)) inline void step_lui(uint32_t dst, uint32_t r) {
  alu_lui(g_pgxp_main, dst, r);
}
__attribute__((always_inline)) inline void step_mfhilo(uint32_t dst, uint32_t src, uint32_t r) {
  alu_mfhilo(g_pgxp_main, dst, src, r);
}

// Any load by its full rule.
__attribute__((always_inline)) inline void step_load(uint32_t insn, uint32_t address, uint32_t loaded) {
  eng_load(g_pgxp_main, insn, address, loaded);
}

// LW of `loaded` from address: a dead or missing memory shadow clears the
// destination, a live one that belongs to the value is copied whole. One
// the value no longer matches (a repair) or an open checkpoint take the
// full rule.
__attribute__((always_inline)) inline void step_load_word(uint32_t rt, uint32_t address, uint32_t loaded) {
  PgxpEngine& e = g_pgxp_main;
  if (rt == 0) return;
  const PGXPValue* m = pgxp_shadow_of(e, address);
  if (__builtin_expect(!m || m->gen != e.gen, 0)) {
    kill(e.gpr_s[rt]);
    pgxp_clear(e, e.gpr[rt], loaded);
    return;
  }
  if (__builtin_expect(m->raw != loaded || e.ck_depth != 0, 0)) {
    pgxp_main_load(0x23u << 26 | rt << 16, address, loaded);
    return;
  }
  kill(e.gpr_s[rt]);
  pgxp_copy(e.gpr[rt], *m);
}

// SW of `value` from rt to address: the register's shadow, when live and of
// this value, or a raw-only one, becomes the word's. A live scalar (which
// may make the word precise), a shadow to repair or an open checkpoint take
// the full rule. Then the store trace's record.
__attribute__((always_inline)) inline void step_store_word(uint32_t rt, uint32_t address, uint32_t value) {
  PgxpEngine& e = g_pgxp_main;
  PGXPValue* m = pgxp_shadow_of(e, address);
  if (!m) return;
  const PGXPValue& s = e.gpr[rt];
  const uint32_t gen = e.gen;
  const bool live = rt && s.gen == gen;
  if (__builtin_expect(e.ck_depth != 0 || (rt && (e.gpr_s[rt].gen == gen || (live && s.raw != value))), 0))
    return pgxp_main_store(0x2Bu << 26 | rt << 16, address, value);
  // What the word's shadow becomes, and the trace's view of it: the
  // source's flags (of any shadow rt has), the word's flags, x and y.
  uint64_t xy = 0, flags = 0;
  if (live) {
    std::memcpy(&xy, &s.x, 8);
    flags = s.flags;
    pgxp_copy(*m, s);
  } else {
    pgxp_clear(e, *m, value);
  }
  if (pgxp_tracing(e))
    pgxp_trace_put(e, address | uint64_t(value) << 32,
                   43u | rt << 8 | uint64_t(live) << 16 | uint64_t(rt ? s.flags : 0) << 32 | flags << 48, xy);
}

}  // namespace Kelvane::PGXP
