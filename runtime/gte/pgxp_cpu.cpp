// PGXP CPU hooks: the precise halves of a value follow it from memory into
// registers, through the operations that keep a coordinate's meaning, back
// into memory and into the GTE. Anything else gives its destination a
// raw-only shadow. CPU mode adds half-wise add/subtract, shifts by 16, HI/LO
// moves and the double-precision register scalars.
//
// Every hook runs after its instruction took effect and is given the values
// the instruction used and produced; a shadow or scalar that does not belong
// to the operand's actual value contributes nothing (precision is lost,
// never invented). The main hooks test the active flag first, so disabled
// tracking costs one load and branch per instrumented instruction.
#include <cmath>

#include "runtime/gte/pgxp_engine.h"

namespace {

constexpr PGXPValue kNoShadow{};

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

// A move: all fields copied, then repaired against the value moved.
inline void move(const PgxpEngine& e, PGXPValue& d, const PGXPValue& s, uint32_t v) {
  if (pgxp_live(e, s)) {
    d = s;
    pgxp_repair(d, v);
  } else {
    pgxp_clear(e, d, v);
  }
}

inline void kill(PGXPScalar& s) { s.gen = 0; }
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

bool supplies_low(const PgxpEngine& e, const PGXPValue& o, uint32_t w, uint32_t r) {
  return x_matches(e, o, w) && ((r ^ w) & 0x7FFu) == 0 && half_ok(e, o.x, lo16(w), o.flags & PGXP_X_ROUNDED);
}
bool supplies_high(const PgxpEngine& e, const PGXPValue& o, uint32_t w, uint32_t r) {
  return y_matches(e, o, w) && ((r ^ w) & 0x7FF0000u) == 0 && half_ok(e, o.y, hi16(w), o.flags & PGXP_Y_ROUNDED);
}

// AND/OR/XOR/NOR and their immediates: each half of r takes the fraction of
// an operand that supplies it, its upper integer bits following r. n is 1
// for the immediate forms (an immediate never supplies anything).
void bitwise(const PgxpEngine& e, PGXPValue& d, uint32_t r, const PGXPValue& o1, uint32_t w1, const PGXPValue& o2,
             uint32_t w2, int n, bool ori, uint32_t a, uint32_t imm) {
  const PGXPValue ops[2] = {o1, o2};
  const uint32_t ws[2] = {w1, w2};
  int order[2] = {0, 1};
  if (n == 2 && !carries_depth(e, ops[0]) && carries_depth(e, ops[1])) order[0] = 1, order[1] = 0;
  int lo_src = -1, hi_src = -1;
  for (int k = 0; k < n; ++k) {
    const int i = order[k];
    if (lo_src < 0 && supplies_low(e, ops[i], ws[i], r)) lo_src = i;
    if (hi_src < 0 && supplies_high(e, ops[i], ws[i], r)) hi_src = i;
  }
  PGXPValue out = d;
  pgxp_clear(e, out, r);
  if (lo_src >= 0) {
    const PGXPValue& o = ops[lo_src];
    out.x = int32_t(uint32_t(o.x) + ((lo16(r) - lo16(ws[lo_src])) << 16));
    out.flags |= PGXP_X | (o.flags & PGXP_X_ROUNDED);
  } else if (lo16(r) == 0) {
    out.flags |= PGXP_X;
  }
  if (hi_src >= 0) {
    const PGXPValue& o = ops[hi_src];
    out.y = int32_t(uint32_t(o.y) + (r & 0xFFFF0000u) - (hi16(ws[hi_src]) << 16));
    out.flags |= PGXP_Y | (o.flags & PGXP_Y_ROUNDED);
  } else if (hi16(r) == 0) {
    out.flags |= PGXP_Y;
  }
  if (ori && !(out.flags & PGXP_X) && lo16(a) == 0) {
    out.x = int32_t(imm << 16);
    out.flags |= PGXP_X;
  }
  if (lo_src >= 0 && lo_src == hi_src && carries_depth(e, ops[lo_src]) &&
      !(n == 2 && carries_depth(e, ops[lo_src ^ 1]))) {
    out.z = ops[lo_src].z;
    out.flags |= PGXP_Z;
  }
  d = out;
}

// ADDIU/ADDI with a non-zero immediate (CPU mode): the integer step added to
// the precise low half when no carry leaves it.
void immediate_add(const PgxpEngine& e, PGXPValue& d, const PGXPValue& src, uint32_t r, uint32_t a, int32_t imm) {
  const PGXPValue s = src;
  const int32_t low = int32_t(lo16(a)) + imm;
  if (!pgxp_live(e, s) || low < 0 || low > 0xFFFF || r != a + uint32_t(imm) || lo16(r) != uint32_t(low)) {
    pgxp_clear(e, d, r);
    return;
  }
  const bool xm = x_matches(e, s, a), ym = y_matches(e, s, a);
  uint32_t base;
  if (xm)
    base = uint32_t(s.x);
  else if (ym)
    base = lo16(a) << 16;
  else {
    pgxp_clear(e, d, r);
    return;
  }
  PGXPValue out = d;
  out.x = int32_t(base + uint32_t(imm) * 65536u);
  out.y = ym ? s.y : int32_t(a & 0xFFFF0000u);
  out.z = 0;
  out.flags = PGXP_X | PGXP_Y;
  if ((s.flags & (PGXP_X | PGXP_X_ROUNDED)) == (PGXP_X | PGXP_X_ROUNDED) && lo16(s.raw) == lo16(a))
    out.flags |= PGXP_X_ROUNDED;
  if ((s.flags & (PGXP_Y | PGXP_Y_ROUNDED)) == (PGXP_Y | PGXP_Y_ROUNDED) && hi16(s.raw) == hi16(a))
    out.flags |= PGXP_Y_ROUNDED;
  if (whole_with_depth(e, s, a)) {
    out.z = s.z;
    out.flags |= PGXP_Z;
  }
  out.raw = r;
  out.gen = e.gen;
  d = out;
}

// ADD/ADDU/SUB/SUBU of two registers (CPU mode): half by half, each operand
// contributing its precise half where it matches and its integer half
// otherwise.
void halfwise(const PgxpEngine& e, PGXPValue& d, const PGXPValue& src_a, const PGXPValue& src_b, uint32_t r,
              uint32_t a, uint32_t b, bool add) {
  const PGXPValue sa = src_a, sb = src_b;
  const int32_t low = add ? int32_t(lo16(a) + lo16(b)) : int32_t(lo16(a)) - int32_t(lo16(b));
  const uint32_t whole = add ? a + b : a - b;
  const bool xa = x_matches(e, sa, a), ya = y_matches(e, sa, a), xb = x_matches(e, sb, b), yb = y_matches(e, sb, b);
  if (r != whole || low < 0 || low > 0xFFFF || lo16(r) != uint32_t(low) || !(xa || ya || xb || yb)) {
    pgxp_clear(e, d, r);
    return;
  }
  const uint32_t pxa = xa ? uint32_t(sa.x) : lo16(a) << 16, pxb = xb ? uint32_t(sb.x) : lo16(b) << 16;
  const uint32_t pya = ya ? uint32_t(sa.y) : a & 0xFFFF0000u, pyb = yb ? uint32_t(sb.y) : b & 0xFFFF0000u;
  PGXPValue out = d;
  out.x = int32_t(add ? pxa + pxb : pxa - pxb);
  out.y = int32_t(add ? pya + pyb : pya - pyb);
  out.z = 0;
  out.flags = PGXP_X | PGXP_Y;
  if (xa) out.flags |= sa.flags & PGXP_X_ROUNDED;
  if (ya) out.flags |= sa.flags & PGXP_Y_ROUNDED;
  if (xb) out.flags |= sb.flags & PGXP_X_ROUNDED;
  if (yb) out.flags |= sb.flags & PGXP_Y_ROUNDED;
  if (whole_with_depth(e, sa, a) && !carries_depth(e, sb)) {
    out.z = sa.z;
    out.flags |= PGXP_Z;
  } else if (add && whole_with_depth(e, sb, b) && !carries_depth(e, sa)) {
    out.z = sb.z;
    out.flags |= PGXP_Z;
  }
  out.raw = r;
  out.gen = e.gen;
  d = out;
}

// A shift by exactly 16 (CPU mode) moves a precise half to the other side.
void shift16(const PgxpEngine& e, PGXPValue& d, const PGXPValue& src, uint32_t r, uint32_t a, bool left) {
  const PGXPValue s = src;
  pgxp_clear(e, d, r);
  if (left) {
    if (x_matches(e, s, a)) {
      d.y = s.x;
      d.flags = PGXP_X | PGXP_Y | ((s.flags & PGXP_X_ROUNDED) ? PGXP_Y_ROUNDED : 0);
    } else {
      d.flags = PGXP_X;
    }
  } else {
    d.y = int32_t(r & 0xFFFF0000u);
    if (y_matches(e, s, a)) {
      d.x = s.y;
      d.flags = PGXP_X | PGXP_Y | ((s.flags & PGXP_Y_ROUNDED) ? PGXP_X_ROUNDED : 0);
    } else {
      d.flags = PGXP_Y;
    }
  }
}

// The scalar of register r holding v: its live scalar, or a shadow that
// describes a 16-bit quantity exactly.
bool scalar_of(const PgxpEngine& e, uint32_t r, uint32_t v, double* out) {
  if (r == 0) return false;
  const PGXPScalar& sc = e.gpr_s[r];
  if (pgxp_scalar_live(e, sc) && sc.raw == int32_t(v)) {
    *out = sc.value;
    return true;
  }
  const PGXPValue& s = e.gpr[r];
  const bool sixteen = int32_t(v) == sext16(v) || v <= 0xFFFFu;
  if (pgxp_live(e, s) && s.raw == v && (s.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) && sixteen &&
      uint32_t(s.y) == (v & 0xFFFF0000u)) {
    *out = double(s.x) / 65536.0 + ((v <= 0xFFFFu && (v & 0x8000u)) ? 65536.0 : 0.0);
    return true;
  }
  return false;
}

// An operand's scalar, or its integer value; *real counts real scalars.
double operand(const PgxpEngine& e, uint32_t r, uint32_t v, int* real) {
  double s;
  if (scalar_of(e, r, v, &s)) {
    ++*real;
    return s;
  }
  return double(int32_t(v));
}

// The destination scalar of an ALU instruction (CPU mode); none kills it.
void alu_scalar(PgxpEngine& e, uint32_t insn, uint32_t dst, uint32_t r, uint32_t a, uint32_t b) {
  const uint32_t op = insn >> 26, rs = (insn >> 21) & 31u, rt = (insn >> 16) & 31u;
  PGXPScalar& out = e.gpr_s[dst];
  double s, t;
  int real = 0;
  switch (op) {
    case 0x08:
    case 0x09: {
      const int32_t imm = sext16(insn);
      if (rs && scalar_of(e, rs, a, &s) && int64_t(int32_t(a)) + imm == int64_t(int32_t(r)))
        return set_scalar(e, out, s + imm, r);
      break;
    }
    case 0x00:
      switch (insn & 63u) {
        case 0x20: case 0x21: case 0x22: case 0x23: {
          const bool add = (insn & 63u) <= 0x21;
          s = operand(e, rs, a, &real);
          t = operand(e, rt, b, &real);
          const int64_t want = add ? int64_t(int32_t(a)) + int32_t(b) : int64_t(int32_t(a)) - int32_t(b);
          if (real && want == int64_t(int32_t(r))) return set_scalar(e, out, add ? s + t : s - t, r);
          break;
        }
        case 0x25:
          if ((rs == 0) != (rt == 0) && scalar_of(e, rs ? rs : rt, r, &s)) return set_scalar(e, out, s, r);
          break;
        case 0x00:
        case 0x04: {
          const uint32_t n = (insn & 63u) == 0x00 ? (insn >> 6) & 31u : b & 31u;
          if (scalar_of(e, rt, a, &s) && int64_t(int32_t(a)) * (int64_t(1) << n) == int64_t(int32_t(r)))
            return set_scalar(e, out, std::ldexp(s, int(n)), r);
          break;
        }
        case 0x03:
        case 0x07: {
          const uint32_t n = (insn & 63u) == 0x03 ? (insn >> 6) & 31u : b & 31u;
          if (scalar_of(e, rt, a, &s)) return set_scalar(e, out, std::ldexp(s, -int(n)), r);
          break;
        }
        case 0x02:
        case 0x06: {
          const uint32_t n = (insn & 63u) == 0x02 ? (insn >> 6) & 31u : b & 31u;
          if (int32_t(a) >= 0 && scalar_of(e, rt, a, &s)) return set_scalar(e, out, std::ldexp(s, -int(n)), r);
          break;
        }
        case 0x10:
        case 0x12: {
          const PGXPScalar& hl = e.gpr_s[(insn & 63u) == 0x10 ? PGXP_HI : PGXP_LO];
          if (pgxp_scalar_live(e, hl) && hl.raw == int32_t(r)) return set_scalar(e, out, hl.value, r);
          break;
        }
        case 0x11:
        case 0x13:
          if (scalar_of(e, rs, a, &s)) return set_scalar(e, out, s, r);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  kill(out);
}

}  // namespace

// ---- loads and stores ---------------------------------------------------------------------

void pgxp_eng_load(PgxpEngine& e, uint32_t insn, uint32_t address, uint32_t loaded) {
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
    d.x = 0;
    d.y = int32_t(loaded & 0xFFFF0000u);
    d.z = 0;
    d.flags = PGXP_Y;
    d.raw = loaded;
    d.gen = e.gen;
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
    pgxp_repair(*m, loaded);
    d = *m;
  } else {
    pgxp_clear(e, d, loaded);
  }
}

void pgxp_eng_store(PgxpEngine& e, uint32_t insn, uint32_t address, uint32_t value) {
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
        m->x = m->y = 0;
        m->flags = 0;
        m->gen = e.gen;
        m->raw = high ? half << 16 : half;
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
      if (e.cpu_mode && rt && int32_t(value) == sext16(value) && pgxp_scalar_live(e, gs) &&
          gs.raw == int32_t(value) && gs.value - int32_t(value) > -1.0 && gs.value - int32_t(value) < 2.0) {
        const double f = std::floor(gs.value * 65536.0);
        m->x = int32_t(int64_t(f));
        m->y = int32_t(value & 0xFFFF0000u);
        m->z = 0;
        m->raw = value;
        m->gen = e.gen;
        m->flags = PGXP_X | PGXP_Y | (std::floor(gs.value) != double(int32_t(value)) ? PGXP_X_ROUNDED : 0);
      }
      if (op == 0x2B) pgxp_trace_store(e, address, value, 43, uint8_t(rt), rt ? &e.gpr[rt] : nullptr, m);
      return;
    }
    default:
      return;
  }
}

// ---- ALU ------------------------------------------------------------------------------------

void pgxp_eng_alu(PgxpEngine& e, uint32_t insn, uint32_t r, uint32_t a, uint32_t b) {
  const uint32_t op = insn >> 26, rs = (insn >> 21) & 31u, rt = (insn >> 16) & 31u, fn = insn & 63u;
  uint32_t dst;
  if (op != 0)
    dst = rt;
  else if (fn == 0x11)
    dst = PGXP_HI;
  else if (fn == 0x13)
    dst = PGXP_LO;
  else
    dst = (insn >> 11) & 31u;
  if (dst == 0) return;
  PGXPValue& d = e.gpr[dst];
  const bool cpu = e.cpu_mode != 0;
  switch (op) {
    case 0x0F:
      d.x = 0;
      d.y = int32_t(r & 0xFFFF0000u);
      d.z = 0;
      d.flags = PGXP_X | PGXP_Y;
      d.raw = r;
      d.gen = e.gen;
      break;
    case 0x08:
    case 0x09:
      if ((insn & 0xFFFFu) == 0)
        move(e, d, gsrc(e, rs), r);
      else if (cpu)
        immediate_add(e, d, gsrc(e, rs), r, a, sext16(insn));
      else
        pgxp_clear(e, d, r);
      break;
    case 0x0C:
    case 0x0D:
    case 0x0E:
      bitwise(e, d, r, gsrc(e, rs), a, kNoShadow, 0, 1, op == 0x0D, a, insn & 0xFFFFu);
      break;
    case 0x00:
      switch (fn) {
        case 0x20: case 0x21: case 0x22: case 0x23: {
          const bool add = fn <= 0x21;
          if (rt == 0)
            move(e, d, gsrc(e, rs), r);
          else if (add && rs == 0)
            move(e, d, gsrc(e, rt), r);
          else if (cpu)
            halfwise(e, d, gsrc(e, rs), gsrc(e, rt), r, a, b, add);
          else
            pgxp_clear(e, d, r);
          break;
        }
        case 0x25:
          if (rs == 0 || rt == 0) {
            move(e, d, gsrc(e, rs ? rs : rt), r);
            break;
          }
          [[fallthrough]];
        case 0x24: case 0x26: case 0x27:
          bitwise(e, d, r, gsrc(e, rs), a, gsrc(e, rt), b, 2, false, a, 0);
          break;
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {
          const uint32_t n = fn <= 0x03 ? (insn >> 6) & 31u : b & 31u;
          if (cpu && n == 16 && pgxp_live(e, gsrc(e, rt)))
            shift16(e, d, gsrc(e, rt), r, a, fn == 0x00 || fn == 0x04);
          else
            pgxp_clear(e, d, r);
          break;
        }
        case 0x10:
        case 0x12:
          if (cpu)
            move(e, d, e.gpr[fn == 0x10 ? PGXP_HI : PGXP_LO], r);
          else
            pgxp_clear(e, d, r);
          break;
        case 0x11:
        case 0x13:
          if (cpu)
            move(e, d, gsrc(e, rs), r);
          else
            pgxp_clear(e, d, r);
          break;
        default:
          pgxp_clear(e, d, r);
          break;
      }
      break;
    default:  // set-on-less-than, COP0 moves, anything else
      pgxp_clear(e, d, r);
      break;
  }
  if (cpu) alu_scalar(e, insn, dst, r, a, b);
}

void pgxp_eng_muldiv(PgxpEngine& e, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b) {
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

void pgxp_eng_cop2(PgxpEngine& e, uint32_t insn, uint32_t v, uint32_t address) {
  const uint32_t op = insn >> 26, rt = (insn >> 16) & 31u, rd = (insn >> 11) & 31u;
  uint32_t data_written = 32;  // a GTE data register written, for the SXY2/SXYP pairing
  if (op == 0x32) {  // LWC2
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
        if (!rt) return;
        if (pgxp_live(e, e.gte[rd])) {
          pgxp_repair(e.gte[rd], v);
          e.gpr[rt] = e.gte[rd];
        } else {
          pgxp_clear(e, e.gpr[rt], v);
        }
        if (e.cpu_mode && pgxp_scalar_live(e, e.gte_s[rd]) && e.gte_s[rd].raw == int32_t(v))
          e.gpr_s[rt] = e.gte_s[rd];
        else
          kill(e.gpr_s[rt]);
        return;
      case 0x02:  // CFC2
        if (!rt) return;
        if (e.cpu_mode && pgxp_live(e, e.gtc[rd])) {
          pgxp_repair(e.gtc[rd], v);
          e.gpr[rt] = e.gtc[rd];
        } else {
          pgxp_clear(e, e.gpr[rt], v);
        }
        if (e.cpu_mode && pgxp_scalar_live(e, e.gtc_s[rd]) && e.gtc_s[rd].raw == int32_t(v))
          e.gpr_s[rt] = e.gtc_s[rd];
        else
          kill(e.gpr_s[rt]);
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
      default:
        return;
    }
  } else {
    return;
  }
  if (data_written == 14) e.gte[15] = e.gte[14];
  if (data_written == 15) e.gte[14] = e.gte[15];
}

// ---- the main machine's hooks -----------------------------------------------------------------

void psx_pgxp_load(CPUState*, uint32_t insn, uint32_t address, uint32_t loaded) {
  if (!g_pgxp_active) return;
  pgxp_eng_load(g_pgxp_main, insn, address, loaded);
}

void psx_pgxp_store(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
  if (!g_pgxp_active) return;
  pgxp_eng_store(g_pgxp_main, insn, address, value);
}

void psx_pgxp_alu(CPUState*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  if (!g_pgxp_active) return;
  pgxp_eng_alu(g_pgxp_main, insn, result, a, b);
}

void psx_pgxp_muldiv(CPUState*, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt) {
  if (!g_pgxp_active) return;
  pgxp_eng_muldiv(g_pgxp_main, insn, hi, lo, rs, rt);
}

void psx_pgxp_cop2(CPUState*, uint32_t insn, uint32_t value, uint32_t address) {
  if (!g_pgxp_active) return;
  pgxp_eng_cop2(g_pgxp_main, insn, value, address);
}
