// The rules of the PGXP CPU hooks, on any engine (see pgxp_cpu.cpp): inline,
// so that the main machine's hooks run them on its engine at its fixed
// address, and the interpreter's block engine runs the ALU, load and store
// rules for the kinds it has already decoded without a call or a decode
// per instruction. Both paths run exactly these functions, so they leave
// the same shadows. Internal to PGXP and the interpreter.
#pragma once
#include <cmath>
#include <cstdint>
#include <utility>

#include "runtime/gte/pgxp_engine.h"

namespace Kelvane::PGXP {

inline constexpr PGXPValue kNoShadow{};

constexpr uint32_t lo16(uint32_t v) { return v & 0xFFFFu; }
constexpr uint32_t hi16(uint32_t v) { return v >> 16; }
constexpr int32_t sext16(uint32_t v) { return int16_t(uint16_t(v)); }

// "x matches V": live, x valid, not unclamped, and the low halves agree.
inline bool x_matches(const PgxpEngine& e, const PGXPValue& s, uint32_t v) {
  return pgxp_live(e, s) && (s.flags & PGXP_X) && !(s.flags & PGXP_UNCLAMPED) && lo16(s.raw) == lo16(v);
}
inline bool y_matches(const PgxpEngine& e, const PGXPValue& s, uint32_t v) {
  return pgxp_live(e, s) && (s.flags & PGXP_Y) && !(s.flags & PGXP_UNCLAMPED) && hi16(s.raw) == hi16(v);
}
inline bool carries_depth(const PgxpEngine& e, const PGXPValue& s) {
  return pgxp_live(e, s) && (s.flags & PGXP_Z) && s.z != 0;
}
// Both halves and a depth that belong to exactly v.
inline bool whole_with_depth(const PgxpEngine& e, const PGXPValue& s, uint32_t v) {
  return pgxp_live(e, s) && (s.flags & (PGXP_X | PGXP_Y | PGXP_Z)) == (PGXP_X | PGXP_Y | PGXP_Z) &&
         !(s.flags & PGXP_UNCLAMPED) && s.raw == v && s.z != 0;
}

inline const PGXPValue& gsrc(const PgxpEngine& e, uint32_t r) { return r ? e.gpr[r] : kNoShadow; }

inline void kill(PGXPScalar& s) { s.gen = 0; }

// A live shadow with a precise half: the only kind an operand's rule can
// take anything from (a depth travels only with a half).
inline bool has_halves(const PgxpEngine& e, const PGXPValue& s) {
  return (s.flags & (PGXP_X | PGXP_Y)) && pgxp_live(e, s);
}
// Register r holding v gives a rule nothing: no precise half and, in CPU
// mode, no scalar for v. Most operands of most code are like this, so the
// combining rules test it first and skip the shadow and scalar arithmetic,
// whose outcome would be a raw-only destination without a scalar.
inline bool offers_nothing(const PgxpEngine& e, uint32_t r, uint32_t v) {
  if (r == 0) return true;
  const PGXPScalar& sc = e.gpr_s[r];
  return !has_halves(e, e.gpr[r]) && !(e.cpu_mode && pgxp_scalar_live(e, sc) && sc.raw == int32_t(v));
}
// The scalar of dst made dead in CPU mode and left alone otherwise, without
// a branch: its generation masked with all zeros or all ones.
inline void kill_in_cpu_mode(PgxpEngine& e, uint32_t dst) { e.gpr_s[dst].gen &= 0u - uint32_t(e.cpu_mode == 0); }
// What such a rule leaves: a raw-only destination, its scalar dead in CPU mode.
inline void plain_result(PgxpEngine& e, uint32_t dst, uint32_t r) {
  kill_in_cpu_mode(e, dst);
  pgxp_clear(e, e.gpr[dst], r);
}

// A move: all fields copied, then repaired against the value moved.
inline void move(const PgxpEngine& e, PGXPValue& d, const PGXPValue& s, uint32_t v) {
  if (pgxp_live(e, s)) {
    d = s;
    pgxp_repair(d, v);
  } else {
    pgxp_clear(e, d, v);
  }
}

inline void set_scalar(const PgxpEngine& e, PGXPScalar& s, double value, uint32_t raw) {
  s = PGXPScalar{value, int32_t(raw), e.gen};
}

// The precise value of a 16.16 half P against the integer half h (as stored,
// 16 bits): the rounded band, the wide band of preserved projections for a
// screen coordinate inside the drawing range, or equal integer parts.
inline bool half_ok(const PgxpEngine& e, int32_t p, uint32_t h16, bool rounded) {
  const int32_t h = sext16(h16);
  const int64_t d = int64_t(p) - int64_t(h) * 65536;
  if (rounded) return d >= -0xFFFF && d <= 0x1FFFF;
  if (e.preserve_projection) {
    const int32_t s = int32_t(h16 << 21) >> 21;
    const uint32_t b = h16 & 0x1800u;
    if (s >= -1023 && s <= 1022 && (s < 0 ? b == 0x1800u : b == 0)) return d >= -0x3FFFF && d <= 0x4FFFF;
  }
  return (p >> 16) == h;
}

inline bool supplies_low(const PgxpEngine& e, const PGXPValue& o, uint32_t w, uint32_t r) {
  return x_matches(e, o, w) && ((r ^ w) & 0x7FFu) == 0 && half_ok(e, o.x, lo16(w), o.flags & PGXP_X_ROUNDED);
}
inline bool supplies_high(const PgxpEngine& e, const PGXPValue& o, uint32_t w, uint32_t r) {
  return y_matches(e, o, w) && ((r ^ w) & 0x7FF0000u) == 0 && half_ok(e, o.y, hi16(w), o.flags & PGXP_Y_ROUNDED);
}

// AND/OR/XOR/NOR and their immediates: each half of r takes the fraction of
// an operand that supplies it, its upper integer bits following r. n is 1
// for the immediate forms (an immediate never supplies anything).
inline void bitwise(const PgxpEngine& e, PGXPValue& d, uint32_t r, const PGXPValue& o1, uint32_t w1,
                    const PGXPValue& o2, uint32_t w2, int n, bool ori, uint32_t a, uint32_t imm) {
  if (!has_halves(e, o1) && (n == 1 || !has_halves(e, o2))) {
    // Nothing to supply: only the halves that are 0 are exact, and ORI's
    // immediate in a low half that was 0.
    uint16_t flags = uint16_t((lo16(r) == 0 ? PGXP_X : 0) | (hi16(r) == 0 ? PGXP_Y : 0));
    int32_t x = 0;
    if (ori && !(flags & PGXP_X) && lo16(a) == 0) {
      x = int32_t(imm << 16);
      flags |= PGXP_X;
    }
    pgxp_set(e, d, x, 0, 0, flags, r);
    return;
  }
  const PGXPValue* ops[2] = {&o1, &o2};
  uint32_t ws[2] = {w1, w2};
  if (n == 2 && !carries_depth(e, o1) && carries_depth(e, o2)) {
    ops[0] = &o2, ops[1] = &o1;
    std::swap(ws[0], ws[1]);
  }
  int lo_src = -1, hi_src = -1;
  for (int k = 0; k < n; ++k) {
    const PGXPValue& o = *ops[k];
    if (!(o.flags & (PGXP_X | PGXP_Y)) || !pgxp_live(e, o)) continue;  // nothing to supply
    if (lo_src < 0 && supplies_low(e, o, ws[k], r)) lo_src = k;
    if (hi_src < 0 && supplies_high(e, o, ws[k], r)) hi_src = k;
  }
  // Everything read before d (which may be an operand) is written.
  int32_t x = 0, y = 0;
  uint16_t flags = 0, z = 0;
  if (lo_src >= 0) {
    const PGXPValue& o = *ops[lo_src];
    x = int32_t(uint32_t(o.x) + ((lo16(r) - lo16(ws[lo_src])) << 16));
    flags |= PGXP_X | (o.flags & PGXP_X_ROUNDED);
  } else if (lo16(r) == 0) {
    flags |= PGXP_X;
  }
  if (hi_src >= 0) {
    const PGXPValue& o = *ops[hi_src];
    y = int32_t(uint32_t(o.y) + (r & 0xFFFF0000u) - (hi16(ws[hi_src]) << 16));
    flags |= PGXP_Y | (o.flags & PGXP_Y_ROUNDED);
  } else if (hi16(r) == 0) {
    flags |= PGXP_Y;
  }
  if (ori && !(flags & PGXP_X) && lo16(a) == 0) {
    x = int32_t(imm << 16);
    flags |= PGXP_X;
  }
  if (lo_src >= 0 && lo_src == hi_src && carries_depth(e, *ops[lo_src]) &&
      !(n == 2 && carries_depth(e, *ops[lo_src ^ 1]))) {
    z = ops[lo_src]->z;
    flags |= PGXP_Z;
  }
  pgxp_set(e, d, x, y, z, flags, r);
}

// ADDIU/ADDI with a non-zero immediate (CPU mode): the integer step added to
// the precise low half when no carry leaves it.
inline void immediate_add(const PgxpEngine& e, PGXPValue& d, const PGXPValue& s, uint32_t r, uint32_t a, int32_t imm) {
  const int32_t low = int32_t(lo16(a)) + imm;
  const bool xm = x_matches(e, s, a), ym = y_matches(e, s, a);
  if (!pgxp_live(e, s) || low < 0 || low > 0xFFFF || r != a + uint32_t(imm) || !(xm || ym)) {
    pgxp_clear(e, d, r);
    return;
  }
  const uint32_t base = xm ? uint32_t(s.x) : lo16(a) << 16;
  const int32_t x = int32_t(base + uint32_t(imm) * 65536u), y = ym ? s.y : int32_t(a & 0xFFFF0000u);
  uint16_t flags = PGXP_X | PGXP_Y, z = 0;
  if ((s.flags & (PGXP_X | PGXP_X_ROUNDED)) == (PGXP_X | PGXP_X_ROUNDED) && lo16(s.raw) == lo16(a))
    flags |= PGXP_X_ROUNDED;
  if ((s.flags & (PGXP_Y | PGXP_Y_ROUNDED)) == (PGXP_Y | PGXP_Y_ROUNDED) && hi16(s.raw) == hi16(a))
    flags |= PGXP_Y_ROUNDED;
  if (whole_with_depth(e, s, a)) {
    z = s.z;
    flags |= PGXP_Z;
  }
  pgxp_set(e, d, x, y, z, flags, r);
}

// ADD/ADDU/SUB/SUBU of two registers (CPU mode): half by half, each operand
// contributing its precise half where it matches and its integer half
// otherwise.
inline void halfwise(const PgxpEngine& e, PGXPValue& d, const PGXPValue& sa, const PGXPValue& sb, uint32_t r,
                     uint32_t a, uint32_t b, bool add) {
  const int32_t low = add ? int32_t(lo16(a) + lo16(b)) : int32_t(lo16(a)) - int32_t(lo16(b));
  const uint32_t whole = add ? a + b : a - b;
  const bool pa = (sa.flags & (PGXP_X | PGXP_Y)) && pgxp_live(e, sa),
             pb = (sb.flags & (PGXP_X | PGXP_Y)) && pgxp_live(e, sb);
  const bool xa = pa && x_matches(e, sa, a), ya = pa && y_matches(e, sa, a);
  const bool xb = pb && x_matches(e, sb, b), yb = pb && y_matches(e, sb, b);
  if (r != whole || low < 0 || low > 0xFFFF || !(xa || ya || xb || yb)) {
    pgxp_clear(e, d, r);
    return;
  }
  const uint32_t pxa = xa ? uint32_t(sa.x) : lo16(a) << 16, pxb = xb ? uint32_t(sb.x) : lo16(b) << 16;
  const uint32_t pya = ya ? uint32_t(sa.y) : a & 0xFFFF0000u, pyb = yb ? uint32_t(sb.y) : b & 0xFFFF0000u;
  uint16_t flags = PGXP_X | PGXP_Y, z = 0;
  if (xa) flags |= sa.flags & PGXP_X_ROUNDED;
  if (ya) flags |= sa.flags & PGXP_Y_ROUNDED;
  if (xb) flags |= sb.flags & PGXP_X_ROUNDED;
  if (yb) flags |= sb.flags & PGXP_Y_ROUNDED;
  if (whole_with_depth(e, sa, a) && !carries_depth(e, sb)) {
    z = sa.z;
    flags |= PGXP_Z;
  } else if (add && whole_with_depth(e, sb, b) && !carries_depth(e, sa)) {
    z = sb.z;
    flags |= PGXP_Z;
  }
  pgxp_set(e, d, int32_t(add ? pxa + pxb : pxa - pxb), int32_t(add ? pya + pyb : pya - pyb), z, flags, r);
}

// A shift by exactly 16 (CPU mode) moves a precise half to the other side.
inline void shift16(const PgxpEngine& e, PGXPValue& d, const PGXPValue& s, uint32_t r, uint32_t a, bool left) {
  int32_t x = 0, y = 0;
  uint16_t flags;
  if (left) {
    if (x_matches(e, s, a)) {
      y = s.x;
      flags = PGXP_X | PGXP_Y | ((s.flags & PGXP_X_ROUNDED) ? PGXP_Y_ROUNDED : 0);
    } else {
      flags = PGXP_X;
    }
  } else {
    y = int32_t(r & 0xFFFF0000u);
    if (y_matches(e, s, a)) {
      x = s.y;
      flags = PGXP_X | PGXP_Y | ((s.flags & PGXP_Y_ROUNDED) ? PGXP_X_ROUNDED : 0);
    } else {
      flags = PGXP_Y;
    }
  }
  pgxp_set(e, d, x, y, 0, flags, r);
}

// 2^n and 2^-n, exactly.
inline double pow2(uint32_t n) { return double(uint64_t(1) << n); }

// The scalar of register r holding v: its live scalar, or a shadow that
// describes a 16-bit quantity exactly.
__attribute__((always_inline)) inline bool scalar_of(const PgxpEngine& e, uint32_t r, uint32_t v, double* out) {
  if (r == 0) return false;
  const PGXPScalar& sc = e.gpr_s[r];
  if (pgxp_scalar_live(e, sc) && sc.raw == int32_t(v)) {
    *out = sc.value;
    return true;
  }
  const PGXPValue& s = e.gpr[r];
  if ((s.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y) || !pgxp_live(e, s) || s.raw != v) return false;
  const bool sixteen = int32_t(v) == sext16(v) || v <= 0xFFFFu;
  if (sixteen && uint32_t(s.y) == (v & 0xFFFF0000u)) {
    *out = double(s.x) / 65536.0 + ((v <= 0xFFFFu && (v & 0x8000u)) ? 65536.0 : 0.0);
    return true;
  }
  return false;
}

// An operand's scalar, or its integer value; *real counts real scalars.
__attribute__((always_inline)) inline double operand(const PgxpEngine& e, uint32_t r, uint32_t v, int* real) {
  double s;
  if (scalar_of(e, r, v, &s)) {
    ++*real;
    return s;
  }
  return double(int32_t(v));
}

// ---- loads and stores ---------------------------------------------------------------------

__attribute__((always_inline)) inline void eng_load(PgxpEngine& e, uint32_t insn, uint32_t address, uint32_t loaded) {
  const uint32_t rt = (insn >> 16) & 31u;
  if (rt == 0) return;
  kill(e.gpr_s[rt]);
  PGXPValue& d = e.gpr[rt];
  PGXPValue* m = pgxp_shadow_of(e, address);
  const uint32_t op = insn >> 26, off = address & 3u;
  if (!m || op == 0x20 || op == 0x24 || (op == 0x22 && off != 3) || (op == 0x26 && off != 0)) {
    pgxp_clear(e, d, loaded);
    return;
  }
  if (op == 0x21 || op == 0x25) {  // LH, LHU: the high half is the exact extension
    const PGXPValue s = *m;
    pgxp_set(e, d, 0, int32_t(loaded & 0xFFFF0000u), 0, PGXP_Y, loaded);
    if (pgxp_live(e, s) && !(s.flags & PGXP_UNCLAMPED)) {
      const bool high = (address & 2u) != 0;
      const uint16_t valid = high ? PGXP_Y : PGXP_X;
      const uint32_t half = high ? hi16(s.raw) : lo16(s.raw);
      if ((s.flags & valid) && half == lo16(loaded)) {
        d.x = high ? s.y : s.x;
        d.flags = PGXP_X | PGXP_Y | ((s.flags & (high ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED)) ? PGXP_X_ROUNDED : 0);
      }
    }
    return;
  }
  if (pgxp_live(e, *m)) {  // LW, and LWL/LWR that load the whole word
    pgxp_ck_note(e, m);
    e.load_repairs += m->raw != loaded;
    pgxp_repair(*m, loaded);
    d = *m;
  } else {
    pgxp_clear(e, d, loaded);
  }
}

__attribute__((always_inline)) inline void eng_store(PgxpEngine& e, uint32_t insn, uint32_t address, uint32_t value) {
  PGXPValue* m = pgxp_shadow_of(e, address);
  if (!m) return;
  const uint32_t op = insn >> 26, rt = (insn >> 16) & 31u, off = address & 3u;
  pgxp_ck_note(e, m);
  const PGXPValue& s = gsrc(e, rt);
  switch (op) {
    case 0x28: {  // SB: the half holding the byte loses its precision
      if (!pgxp_live(e, *m)) return;
      const uint32_t sh = off * 8;
      m->raw = (m->raw & ~(0xFFu << sh)) | ((value & 0xFFu) << sh);
      m->flags &= off < 2 ? 0xFFA2u : 0xFF91u;
      m->z = 0;
      return;
    }
    case 0x29: {  // SH
      const bool high = (off & 2u) != 0;
      const uint32_t half = value & 0xFFFFu;
      if (pgxp_live(e, *m)) {
        m->raw = high ? (m->raw & 0xFFFFu) | (half << 16) : (m->raw & 0xFFFF0000u) | half;
        m->flags &= high ? 0xFF91u : 0xFFA2u;
      } else {
        pgxp_clear(e, *m, high ? half << 16 : half);
      }
      m->z = 0;
      double sc;
      const PGXPScalar& gs = e.gpr_s[rt];
      int32_t precise = 0;
      uint16_t gain = 0;
      if (e.cpu_mode && rt && pgxp_scalar_live(e, gs) && lo16(uint32_t(gs.raw)) == half &&
          (sc = gs.value) - sext16(half) > -1.0 && sc - sext16(half) < 2.0) {
        const double f = std::floor(sc * 65536.0);
        precise = int32_t(int64_t(f));
        gain = PGXP_X | (std::floor(sc) != double(sext16(half)) ? PGXP_X_ROUNDED : 0);
      } else if (pgxp_live(e, s) && (s.flags & PGXP_X) && !(s.flags & PGXP_UNCLAMPED) && lo16(s.raw) == half) {
        precise = s.x;
        gain = PGXP_X | (s.flags & PGXP_X_ROUNDED);
      }
      if (gain) {
        if (high) {
          m->y = precise;
          m->flags |= uint16_t((gain & PGXP_X ? PGXP_Y : 0) | (gain & PGXP_X_ROUNDED ? PGXP_Y_ROUNDED : 0));
        } else {
          m->x = precise;
          m->flags |= gain;
        }
      }
      pgxp_trace_store(e, address, half, 41, uint8_t(rt), rt ? &s : nullptr, m);
      return;
    }
    case 0x2B:
    case 0x2A:
    case 0x2E: {
      if ((op == 0x2A && off != 3) || (op == 0x2E && off != 0)) {  // a partial word: unknown
        m->gen = 0;
        return;
      }
      if (rt && pgxp_live(e, e.gpr[rt])) {
        pgxp_repair(e.gpr[rt], value);
        *m = e.gpr[rt];
      } else {
        pgxp_clear(e, *m, value);
      }
      const PGXPScalar& gs = e.gpr_s[rt];
      if (e.cpu_mode && rt && int32_t(value) == sext16(value) && pgxp_scalar_live(e, gs) && gs.raw == int32_t(value) &&
          gs.value - int32_t(value) > -1.0 && gs.value - int32_t(value) < 2.0) {
        const double f = std::floor(gs.value * 65536.0);
        pgxp_set(e, *m, int32_t(int64_t(f)), int32_t(value & 0xFFFF0000u), 0,
                 uint16_t(PGXP_X | PGXP_Y | (std::floor(gs.value) != double(int32_t(value)) ? PGXP_X_ROUNDED : 0)),
                 value);
      }
      if (op == 0x2B) pgxp_trace_store(e, address, value, 43, uint8_t(rt), rt ? &e.gpr[rt] : nullptr, m);
      return;
    }
    default: return;
  }
}

// ---- ALU ------------------------------------------------------------------------------------

// ---- ALU rules, one per kind of instruction --------------------------------------
// Each writes the destination's shadow, then in CPU mode its scalar (a kind
// that produces none leaves it dead). r is the result, a and b the operand
// values as the hook receives them; dst is never r0. The block engine calls
// these for the kinds it decoded, the hook decodes the word and calls the
// same ones.

#define PGXP_SCALAR(when, v)               \
  do {                                     \
    if (!e.cpu_mode) break;                \
    if (when)                              \
      set_scalar(e, e.gpr_s[dst], (v), r); \
    else                                   \
      kill(e.gpr_s[dst]);                  \
  } while (0)

// Set-on-less-than, COP0 moves and everything else that carries no coordinate.
__attribute__((always_inline)) inline void alu_plain(PgxpEngine& e, uint32_t dst, uint32_t r) {
  pgxp_clear(e, e.gpr[dst], r);
  PGXP_SCALAR(false, 0.0);
}

__attribute__((always_inline)) inline void alu_lui(PgxpEngine& e, uint32_t dst, uint32_t r) {
  pgxp_set(e, e.gpr[dst], 0, int32_t(r & 0xFFFF0000u), 0, PGXP_X | PGXP_Y, r);
  PGXP_SCALAR(false, 0.0);
}

// ADDI, ADDIU.
__attribute__((always_inline)) inline void alu_addi(PgxpEngine& e, uint32_t dst, uint32_t rs, int32_t imm, uint32_t r,
                                                    uint32_t a) {
  if (imm != 0 && offers_nothing(e, rs, a)) return plain_result(e, dst, r);
  double sc = 0;
  const bool have = e.cpu_mode && rs && scalar_of(e, rs, a, &sc) && int64_t(int32_t(a)) + imm == int64_t(int32_t(r));
  if (imm == 0)
    move(e, e.gpr[dst], gsrc(e, rs), r);
  else if (e.cpu_mode)
    immediate_add(e, e.gpr[dst], gsrc(e, rs), r, a, imm);
  else
    pgxp_clear(e, e.gpr[dst], r);
  PGXP_SCALAR(have, sc + imm);
}

// ANDI, ORI, XORI (imm zero-extended).
__attribute__((always_inline)) inline void alu_logic_imm(PgxpEngine& e, uint32_t dst, uint32_t rs, bool ori,
                                                         uint32_t imm, uint32_t r, uint32_t a) {
  bitwise(e, e.gpr[dst], r, gsrc(e, rs), a, kNoShadow, 0, 1, ori, a, imm);
  PGXP_SCALAR(false, 0.0);
}

// ADD, ADDU (add) and SUB, SUBU.
__attribute__((always_inline)) inline void alu_addsub(PgxpEngine& e, uint32_t dst, uint32_t rs, uint32_t rt, bool add,
                                                      uint32_t r, uint32_t a, uint32_t b) {
  // Not a move (those copy a shadow with no half too).
  if (rt != 0 && (rs != 0 || !add) && offers_nothing(e, rs, a) && offers_nothing(e, rt, b))
    return plain_result(e, dst, r);
  bool have = false;
  double sc = 0, t = 0;
  if (e.cpu_mode) {
    int real = 0;
    sc = operand(e, rs, a, &real);
    t = operand(e, rt, b, &real);
    const int64_t want = add ? int64_t(int32_t(a)) + int32_t(b) : int64_t(int32_t(a)) - int32_t(b);
    have = real && want == int64_t(int32_t(r));
  }
  PGXPValue& d = e.gpr[dst];
  if (rt == 0)
    move(e, d, gsrc(e, rs), r);
  else if (add && rs == 0)
    move(e, d, gsrc(e, rt), r);
  else if (e.cpu_mode)
    halfwise(e, d, gsrc(e, rs), gsrc(e, rt), r, a, b, add);
  else
    pgxp_clear(e, d, r);
  PGXP_SCALAR(have, add ? sc + t : sc - t);
}

// AND, OR, XOR, NOR of two registers (OR with r0 is a move).
__attribute__((always_inline)) inline void alu_logic(PgxpEngine& e, uint32_t dst, uint32_t rs, uint32_t rt, bool is_or,
                                                     uint32_t r, uint32_t a, uint32_t b) {
  if (is_or && (rs == 0 || rt == 0)) {
    const uint32_t other = rs ? rs : rt;
    double sc = 0;
    const bool have = e.cpu_mode && rs != rt && scalar_of(e, other, r, &sc);
    move(e, e.gpr[dst], gsrc(e, other), r);
    PGXP_SCALAR(have, sc);
    return;
  }
  bitwise(e, e.gpr[dst], r, gsrc(e, rs), a, gsrc(e, rt), b, 2, false, a, 0);
  PGXP_SCALAR(false, 0.0);
}

// SLL/SLLV (left), SRL/SRLV, SRA/SRAV (arith) by n; a is rt's value.
__attribute__((always_inline)) inline void alu_shift(PgxpEngine& e, uint32_t dst, uint32_t rt, bool left, bool arith,
                                                     uint32_t n, uint32_t r, uint32_t a) {
  // A shift by 16 moves a live shadow's halves even when they are not precise.
  if ((n != 16 || !e.cpu_mode) && offers_nothing(e, rt, a)) return plain_result(e, dst, r);
  bool have = false;
  double sc = 0;
  if (e.cpu_mode && scalar_of(e, rt, a, &sc)) {
    if (left) {
      have = int64_t(int32_t(a)) * (int64_t(1) << n) == int64_t(int32_t(r));
      sc *= pow2(n);
    } else {
      have = arith || int32_t(a) >= 0;
      sc /= pow2(n);
    }
  }
  if (e.cpu_mode && n == 16 && pgxp_live(e, gsrc(e, rt)))
    shift16(e, e.gpr[dst], gsrc(e, rt), r, a, left);
  else
    pgxp_clear(e, e.gpr[dst], r);
  PGXP_SCALAR(have, sc);
}

// MFHI, MFLO from src (PGXP_HI or PGXP_LO).
__attribute__((always_inline)) inline void alu_mfhilo(PgxpEngine& e, uint32_t dst, uint32_t src, uint32_t r) {
  const PGXPScalar& hl = e.gpr_s[src];
  const bool have = e.cpu_mode && pgxp_scalar_live(e, hl) && hl.raw == int32_t(r);
  const double v = hl.value;
  if (e.cpu_mode)
    move(e, e.gpr[dst], e.gpr[src], r);
  else
    pgxp_clear(e, e.gpr[dst], r);
  PGXP_SCALAR(have, v);
}

// MTHI, MTLO into dst (PGXP_HI or PGXP_LO).
__attribute__((always_inline)) inline void alu_mthilo(PgxpEngine& e, uint32_t dst, uint32_t rs, uint32_t r,
                                                      uint32_t a) {
  double sc = 0;
  const bool have = e.cpu_mode && scalar_of(e, rs, a, &sc);
  if (e.cpu_mode)
    move(e, e.gpr[dst], gsrc(e, rs), r);
  else
    pgxp_clear(e, e.gpr[dst], r);
  PGXP_SCALAR(have, sc);
}

#undef PGXP_SCALAR

// The ALU hook: the word decoded into one of the kinds above.
__attribute__((always_inline)) inline void eng_alu(PgxpEngine& e, uint32_t insn, uint32_t r, uint32_t a, uint32_t b) {
  const uint32_t op = insn >> 26, rs = (insn >> 21) & 31u, rt = (insn >> 16) & 31u, rd = (insn >> 11) & 31u;
  const uint32_t fn = insn & 63u;
  if (op != 0) {
    if (rt == 0) return;
    switch (op) {
      case 0x0F: return alu_lui(e, rt, r);
      case 0x08:
      case 0x09: return alu_addi(e, rt, rs, sext16(insn), r, a);
      case 0x0C:
      case 0x0D:
      case 0x0E: return alu_logic_imm(e, rt, rs, op == 0x0D, insn & 0xFFFFu, r, a);
      default: return alu_plain(e, rt, r);
    }
  }
  if (fn == 0x11 || fn == 0x13) return alu_mthilo(e, fn == 0x11 ? PGXP_HI : PGXP_LO, rs, r, a);
  if (rd == 0) return;
  switch (fn) {
    case 0x20:
    case 0x21: return alu_addsub(e, rd, rs, rt, true, r, a, b);
    case 0x22:
    case 0x23: return alu_addsub(e, rd, rs, rt, false, r, a, b);
    case 0x24:
    case 0x26:
    case 0x27: return alu_logic(e, rd, rs, rt, false, r, a, b);
    case 0x25: return alu_logic(e, rd, rs, rt, true, r, a, b);
    case 0x00: return alu_shift(e, rd, rt, true, false, (insn >> 6) & 31u, r, a);
    case 0x02: return alu_shift(e, rd, rt, false, false, (insn >> 6) & 31u, r, a);
    case 0x03: return alu_shift(e, rd, rt, false, true, (insn >> 6) & 31u, r, a);
    case 0x04: return alu_shift(e, rd, rt, true, false, b & 31u, r, a);
    case 0x06: return alu_shift(e, rd, rt, false, false, b & 31u, r, a);
    case 0x07: return alu_shift(e, rd, rt, false, true, b & 31u, r, a);
    case 0x10: return alu_mfhilo(e, rd, PGXP_HI, r);
    case 0x12: return alu_mfhilo(e, rd, PGXP_LO, r);
    default: return alu_plain(e, rd, r);
  }
}

__attribute__((always_inline)) inline void eng_muldiv(PgxpEngine& e, uint32_t insn, uint32_t hi, uint32_t lo,
                                                      uint32_t a, uint32_t b) {
  pgxp_clear(e, e.gpr[PGXP_HI], hi);
  pgxp_clear(e, e.gpr[PGXP_LO], lo);
  kill(e.gpr_s[PGXP_HI]);
  kill(e.gpr_s[PGXP_LO]);
  if (!e.cpu_mode) return;
  const uint32_t fn = insn & 63u, rs = (insn >> 21) & 31u, rt = (insn >> 16) & 31u;
  if ((fn == 0x19 || fn == 0x1B) && ((a | b) & 0x80000000u)) return;
  int real = 0;
  const double x = operand(e, rs, a, &real), y = operand(e, rt, b, &real);
  if (!real) return;
  if (fn == 0x18 || fn == 0x19) {
    if (int64_t(int32_t(a)) * int64_t(int32_t(b)) == int64_t(int32_t(lo))) set_scalar(e, e.gpr_s[PGXP_LO], x * y, lo);
  } else if (fn == 0x1A || fn == 0x1B) {
    if (b != 0 && y != 0.0 && !(a == 0x80000000u && b == 0xFFFFFFFFu)) set_scalar(e, e.gpr_s[PGXP_LO], x / y, lo);
  }
}

// ---- coprocessor 2 moves -------------------------------------------------------------------

// A GTE register's shadow (when `shadow` allows) and, in CPU mode, its
// scalar moved into general register rt for value v.
inline void cop2_to_gpr(PgxpEngine& e, uint32_t rt, PGXPValue& src, const PGXPScalar& src_s, uint32_t v, bool shadow) {
  if (shadow && pgxp_live(e, src)) {
    pgxp_repair(src, v);
    e.gpr[rt] = src;
  } else {
    pgxp_clear(e, e.gpr[rt], v);
  }
  if (e.cpu_mode && pgxp_scalar_live(e, src_s) && src_s.raw == int32_t(v))
    e.gpr_s[rt] = src_s;
  else
    kill(e.gpr_s[rt]);
}

__attribute__((always_inline)) inline void eng_cop2(PgxpEngine& e, uint32_t insn, uint32_t v, uint32_t address) {
  const uint32_t op = insn >> 26, rt = (insn >> 16) & 31u, rd = (insn >> 11) & 31u;
  uint32_t data_written = 32;  // a GTE data register written, for the SXY2/SXYP pairing
  if (op == 0x32) {            // LWC2
    PGXPValue* m = pgxp_shadow_of(e, address);
    if (m && pgxp_live(e, *m)) {
      pgxp_ck_note(e, m);
      pgxp_repair(*m, v);
      e.gte[rt] = *m;
    } else {
      pgxp_clear(e, e.gte[rt], v);
    }
    kill(e.gte_s[rt]);
    data_written = rt;
  } else if (op == 0x3A) {  // SWC2
    PGXPValue* m = pgxp_shadow_of(e, address);
    if (!m) return;
    pgxp_ck_note(e, m);
    if (pgxp_live(e, e.gte[rt])) {
      pgxp_repair(e.gte[rt], v);
      *m = e.gte[rt];
    } else {
      pgxp_clear(e, *m, v);
    }
    pgxp_trace_store(e, address, v, 58, uint8_t(rt), &e.gte[rt], m);
    return;
  } else if (op == 0x12) {
    switch ((insn >> 21) & 31u) {
      case 0x00:  // MFC2
        if (rt) cop2_to_gpr(e, rt, e.gte[rd], e.gte_s[rd], v, true);
        return;
      case 0x02:  // CFC2: control registers carry precision in CPU mode only
        if (rt) cop2_to_gpr(e, rt, e.gtc[rd], e.gtc_s[rd], v, e.cpu_mode != 0);
        return;
      case 0x04: {  // MTC2
        PGXPValue& src = e.gpr[rt];
        if (rt && pgxp_live(e, src)) {
          pgxp_repair(src, v);
          e.gte[rd] = src;
        } else {
          pgxp_clear(e, e.gte[rd], v);
        }
        kill(e.gte_s[rd]);
        if (e.cpu_mode && rd >= 8 && rd <= 11 && rt && pgxp_scalar_live(e, e.gpr_s[rt]) &&
            e.gpr_s[rt].raw == int32_t(v) && int32_t(v) == sext16(v))
          e.gte_s[rd] = e.gpr_s[rt];
        data_written = rd;
        break;
      }
      case 0x06: {  // CTC2
        PGXPValue& src = e.gpr[rt];
        if (e.cpu_mode && rt) {
          if (pgxp_live(e, src)) {
            pgxp_repair(src, v);
            e.gtc[rd] = src;
          } else {
            pgxp_clear(e, e.gtc[rd], v);
          }
          if (pgxp_scalar_live(e, e.gpr_s[rt]) && e.gpr_s[rt].raw == int32_t(v))
            e.gtc_s[rd] = e.gpr_s[rt];
          else
            kill(e.gtc_s[rd]);
        } else {
          pgxp_clear(e, e.gtc[rd], v);
          kill(e.gtc_s[rd]);
        }
        return;
      }
      default: return;
    }
  } else {
    return;
  }
  if (data_written == 14) e.gte[15] = e.gte[14];
  if (data_written == 15) e.gte[14] = e.gte[15];
}

}  // namespace Kelvane::PGXP
