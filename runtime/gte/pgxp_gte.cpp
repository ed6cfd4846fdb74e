// PGXP and the GTE and GPU: the SXY FIFO shadows follow the GTE's own FIFO
// (RTPS/RTPT pushes, SXYP writes), MVMVA carries precise inputs into the
// MAC/IR scalars, the perspective transform may be recomputed precisely, and
// the GPU asks for the precise position and depth behind each vertex word it
// draws. Screen coordinates in shadows are 16.16 with the screen offset
// included, the units of SX and SY. Every refusal is silent: the consumer
// uses the integer value, and the statistics say why.
#include <cmath>
#include <cstring>

#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/pgxp_engine.h"

namespace {

// The engine that the pgxp_* functions hand to their pgxp_eng_* counterparts. The shared helpers
// take e and must not reach for E, or a draw context would read and change the main machine's
// tables.
PgxpEngine& E = g_pgxp_main;

constexpr uint32_t lo16(uint32_t v) { return v & 0xFFFFu; }
constexpr int32_t sext16(uint32_t v) { return int16_t(uint16_t(v)); }
// Moves bit 10 up to the sign bit and back down, so the bits above it drop out: 0x7FF gives -1,
// 0x400 gives -1024 and 0x805 gives 5.
constexpr int32_t sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

// Entries 12 to 14 run from oldest to newest, and 15 mirrors 14. The moves go oldest first because
// each overwrites the source of the one before, and the mirror is copied last. pgxp_set leaves
// proj alone, so entry 14 still holds the previous vertex's numbers there until a later call fills
// them in and sets the flag that makes them count.
void push(PgxpEngine& e, int32_t x, int32_t y, uint16_t z, uint16_t flags, uint32_t sxy) {
  e.gte[12] = e.gte[13];
  e.gte[13] = e.gte[14];
  pgxp_set(e, e.gte[14], x, y, z, flags, sxy);
  e.gte[15] = e.gte[14];
}

// The tolerance test of a difference d in pixels.
bool within_tolerance(float d, float t, bool rounded) {
  // A rounded coordinate may lie up to a whole pixel above its integer before the tolerance starts
  // to count, so the accepted range is -t to 1 + t. With t = 0.5, d = 1.4 passes when rounded and
  // fails otherwise.
  if (!rounded) return std::fabs(d) <= t;
  if (d < 0) return -d <= t;
  if (d > 1) return d - 1 <= t;
  return true;
}

// One coordinate of a candidate against the integer the GPU decoded (sc)
// and the half of the word it came from (bits 11 and 12 of it tell a screen
// coordinate of the drawing range from garbage upper bits).
bool coordinate_ok(const PgxpEngine& e, int64_t d, int32_t p, int sc, uint32_t half, bool rounded) {
  // The differences are in 16.16, so a rounded coordinate passes from just above -1 pixel to just
  // below +2 pixels.
  if (rounded) return d >= -0xFFFF && d <= 0x1FFFF;
  const uint32_t b = half & 0x1800u;
  // The wide window, just under 4 pixels below to just under 5 above, leaves out the end values
  // -1024 and 1023 and needs bits 11 and 12 to agree with the sign of sc. Other coordinates fall
  // through to the exact test.
  if (e.preserve_projection && sc >= -1023 && sc <= 1022 && (sc < 0 ? b == 0x1800u : b == 0))
    return d >= -0x3FFFF && d <= 0x4FFFF;
  // The arithmetic shift rounds down, so a precise -0.25 belongs to pixel -1 and not to pixel 0.
  return (p >> 16) == sc;
}

// The cache of the engine's GTE: the main machine's, or a draw context's
// own geometry map.
int fallback_position(const PgxpEngine& e, uint32_t word, int32_t* x, int32_t* y, bool count) {
  float fx, fy;
  // count chooses between the counting lookup and the probe for the main cache only; a draw
  // context's map has the one lookup. On a miss x and y are left unwritten.
  const int r = e.geom    ? gte_ctx_geometry_lookup(static_cast<const GteCtx*>(e.geom), word, &fx, &fy)
                : count ? gte_geometry_correction_lookup(word, &fx, &fy)
                        : gte_geometry_correction_lookup_probe(word, &fx, &fy);
  if (!r) return 0;
  // The four bytes are copied as they are, with no conversion from float to integer, and the
  // caller treats them as a 16.16 coordinate.
  std::memcpy(x, &fx, 4);
  std::memcpy(y, &fy, 4);
  return 1;
}

// The precise-vertex decision (steps of the GPU's lookup). With count false
// nothing is counted and the cache is probed without statistics. Runs for
// every vertex of every triangle drawn: the common case (a live shadow of
// exactly the word, whole pixels agreeing) takes the short way.
__attribute__((always_inline)) inline int precise_vertex(PgxpEngine& e, uint32_t address, uint32_t word, int sx, int sy,
                                                         int32_t* ox, int32_t* oy, uint16_t* oz, bool count) {
  PgxpStats& st = e.stats;
  if (count) st.lookups++;
  int32_t x = 0, y = 0;
  uint16_t z = 0, flags = 0;
  int result = 0;
  // A disabled engine, or address 0xFFFFFFFF, skips the shadow but not the whole lookup: the
  // fallback below can still supply a position.
  if (e.enabled && address != 0xFFFFFFFFu) {
    const PGXPValue* s = pgxp_shadow_of(e, address);
    if (s && (s->flags & (PGXP_X | PGXP_Y)) && pgxp_live(e, *s)) {
      // The shadow must describe exactly this word and hold both coordinates. A live one that
      // holds a coordinate but fails here counts as a mismatch and goes on to the fallback; a dead
      // or empty one goes there uncounted.
      if (s->raw == word && (s->flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y)) {
        x = s->x;
        y = s->y;
        z = (s->flags & PGXP_Z) ? s->z : 0;
        flags = s->flags;
        // 2 means the position came from the memory shadow, 1 from the geometry cache, 0 that the
        // integer vertex is to be used.
        result = 2;
      } else if (count) {
        st.value_mismatch++;
      }
    }
  }
  if (!result) {
    if (e.position_fallback && fallback_position(e, word, &x, &y, count)) {
      // flags and z are still 0 on this path, so a cached position has no depth and gets neither
      // the rounded nor the unclamped allowance.
      result = 1;
    } else {
      if (count) st.native++;
      return 0;
    }
  }
  // 11-bit wrap: the GPU took the low 11 bits of a half whose upper bits
  // were not a sign extension; the precise value follows the same wrap.
  const int32_t lx = sext16(word), ly = sext16(word >> 16);
  if (__builtin_expect(sx != lx || sy != ly, 0)) {
    auto wrap = [](int sc, int32_t half, uint32_t bits, int32_t& v) {
      const uint32_t top = (bits >> 11) & 0x1Fu;
      // Example: half 0x0805 is 2053, but its low 11 bits decode to 5. The upper five bits are 1,
      // neither all clear nor all set, so v moves by 5 - 2053 = -2048 pixels and a precise 2053.25
      // becomes 5.25. Any other disagreement is left for the tests below to judge. The sum is
      // unsigned so that it wraps instead of overflowing.
      if (sc == sext11(bits) && sc != half && top != 0 && top != 0x1Fu)
        v = int32_t(uint32_t(v) + (uint32_t(sc - half) << 16));
    };
    wrap(sx, lx, lo16(word), x);
    wrap(sy, ly, word >> 16, y);
  }
  // Taken in 64 bits, since the difference of two 16.16 values can exceed 32 bits.
  const int64_t dx = int64_t(x) - int64_t(sx) * 65536, dy = int64_t(y) - int64_t(sy) * 65536;
  // Without the projection option or a rounded flag, the whole pixels must agree exactly.
  // Otherwise each coordinate gets its own window, except that an unclamped vertex under
  // preserve_projection skips the window and faces only the tolerance test.
  const bool banded = e.preserve_projection || (flags & (PGXP_X_ROUNDED | PGXP_Y_ROUNDED));
  if (!banded) {
    if ((x >> 16) != sx || (y >> 16) != sy) {
      if (count) st.trunc_reject++, st.native++;
      return 0;
    }
  } else if (!(e.preserve_projection && (flags & PGXP_UNCLAMPED))) {
    if (!coordinate_ok(e, dx, x, sx, lo16(word), flags & PGXP_X_ROUNDED) ||
        !coordinate_ok(e, dy, y, sy, word >> 16, flags & PGXP_Y_ROUNDED)) {
      if (count) st.trunc_reject++, st.native++;
      return 0;
    }
  }
  // A negative tolerance turns this test off. It can still reject a vertex whose whole pixel
  // agrees: 10.75 drawn at 10 differs by 0.75, which fails at tolerance 0.5 unless the coordinate
  // is marked rounded.
  if (e.tolerance >= 0 && (!within_tolerance(float(dx) / 65536.0f, e.tolerance, flags & PGXP_X_ROUNDED) ||
                           !within_tolerance(float(dy) / 65536.0f, e.tolerance, flags & PGXP_Y_ROUNDED))) {
    if (count) {
      st.tolerance_reject++, st.native++;
      if (result == 2 && z) st.depth_only++;
      // The position is refused but the depth of a matching shadow is still handed out, so a
      // caller can receive a nonzero z together with a return value of 0. x and y stay as the
      // caller preset them.
      if (oz) *oz = result == 2 ? z : 0;
    }
    return 0;
  }
  // The outputs are written only on the counting path; the probe passes null pointers and wants
  // just the result.
  if (count) {
    if (result == 2)
      st.dataflow_hit++;
    else
      st.fallback_hit++;
    if (z) st.w_valid++;
    if (ox) *ox = x;
    if (oy) *oy = y;
    if (oz) *oz = z;
  }
  return result;
}

// Writes one 24-byte record: seq, then address, value and the shadow's raw word, then one byte
// each for flags, liveness and reason, and a zero. The mask picks the slot, so new records
// overwrite the oldest. miss_ring is used without a test; the one caller returns early while the
// engine is disabled. Reasons are 1 for no live shadow, 2 for another value, 3 for a missing
// coordinate and 4 for no depth.
void miss(PgxpEngine& e, uint32_t address, uint32_t value, const PGXPValue* s, uint8_t reason) {
  const uint64_t seq = e.miss_seq++;
  uint8_t* r = e.miss_ring + size_t(seq & (PGXP_MISS_RING - 1u)) * 24;
  std::memcpy(r, &seq, 8);
  std::memcpy(r + 8, &address, 4);
  std::memcpy(r + 12, &value, 4);
  const uint32_t raw = s ? s->raw : 0;
  std::memcpy(r + 16, &raw, 4);
  r[20] = s ? uint8_t(s->flags) : 0;
  r[21] = s && pgxp_live(e, *s) ? 1 : 0;
  r[22] = reason;
  r[23] = 0;
}

// A matrix, vector or translation entry from its shadow half, or the integer.
double precise_half(const PgxpEngine& e, const PGXPValue& s, bool high, int16_t element, bool* used) {
  // The low half of a register lives in x and the high half in y, each with its own valid and
  // rounded flags. The result is in the register's own integer units, so an element 4096 may come
  // back as 4096.5.
  const uint16_t valid = high ? PGXP_Y : PGXP_X, rounded = high ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED;
  const uint32_t half = high ? s.raw >> 16 : lo16(s.raw);
  // The shadow's half must equal the element the GTE really used; if not, the shadow describes
  // something else and the integer stands. used is only ever set here, never cleared, so one flag
  // can gather the outcome of many calls.
  if (!pgxp_live(e, s) || !(s.flags & valid) || sext16(half) != element) return element;
  const int32_t p = high ? s.y : s.x;
  const double v = double(p) / 65536.0;
  const bool ok = (s.flags & rounded) ? (v - element > -1.0 && v - element < 2.0) : (p >> 16) == element;
  if (!ok) return element;
  *used = true;
  return v;
}

}  // namespace

// ---- the FIFO and the registers ------------------------------------------------------------

void pgxp_eng_gte_push_sxy(PgxpEngine& e, int32_t x, int32_t y, uint16_t z, uint32_t sxy) {
  e.stats.produced++;
  // A depth of 0 means there is none, so the flags pushed with it lack the bit that a nonzero z
  // adds.
  push(e, x, y, z, z ? 0x07 : 0x03, sxy);
}

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t sxy) {
  if (!g_pgxp_active) return;
  pgxp_eng_gte_push_sxy(E, x, y, z, sxy);
}

void pgxp_eng_gte_reg_written(PgxpEngine& e, uint8_t index, uint32_t value) {
  // While suppression is in force, register writes leave the shadows untouched.
  if (e.suppress || index > 31) return;
  if (index == 15) {
    // A write to register 15 advances the FIFO like a projected vertex. The new entry is live and
    // knows its raw word but has no precise coordinates.
    push(e, 0, 0, 0, 0, value);
    return;
  }
  pgxp_clear(e, e.gte[index], value);
  // Register 15 reads back the newest entry, so its shadow has to follow a direct write to 14.
  if (index == 14) e.gte[15] = e.gte[14];
}

void pgxp_gte_reg_written(uint8_t index, uint32_t value) { pgxp_eng_gte_reg_written(E, index, value); }

void pgxp_eng_gte_op_end(PgxpEngine& e, uint32_t command) {
  // Generation 0 marks a scalar dead, because the engine's own generation is never 0.
  e.gte_s[24].gen = 0;
  const uint32_t c = command & 0x3Fu;
  // NCLIP, AVSZ3 and AVSZ4 leave IR0 to IR3 and MAC1 to MAC3 alone, so scalars there stay true.
  // MVMVA has just set its own in pgxp_eng_gte_mvmva, and clearing them here would lose the
  // precision for the next command.
  if (c == 0x06 || c == 0x12 || c == 0x2D || c == 0x2E) return;
  for (int r = 8; r <= 11; ++r) e.gte_s[r].gen = 0;
  for (int r = 25; r <= 27; ++r) e.gte_s[r].gen = 0;
}

void pgxp_gte_op_end(uint32_t command) { pgxp_eng_gte_op_end(E, command); }

// Works on the newest FIFO entry, so it must follow that vertex's push and come before the next
// one. The depth goes into proj[2], where pgxp_eng_get_unclamped_depth finds it once the entry has
// been stored to memory. A later pgxp_eng_gte_set_projection replaces all four proj values, this
// one included.
void pgxp_eng_gte_mark_unclamped(PgxpEngine& e, uint32_t depth) {
  e.gte[14].flags |= PGXP_UNCLAMPED;
  e.gte[14].proj[2] = float(depth);
  e.gte[15] = e.gte[14];
}

void pgxp_gte_mark_unclamped(uint32_t depth) {
  if (!g_pgxp_active) return;
  pgxp_eng_gte_mark_unclamped(E, depth);
}

void pgxp_eng_gte_set_projection(PgxpEngine& e, const float proj[4]) {
  if (!e.projection_tracking || !proj) return;
  std::memcpy(e.gte[14].proj, proj, sizeof e.gte[14].proj);
  e.gte[14].flags |= PGXP_PROJ;
  e.gte[15] = e.gte[14];
}

void pgxp_gte_set_projection(const float proj[4]) {
  if (!g_pgxp_active) return;
  pgxp_eng_gte_set_projection(E, proj);
}

// ---- precise projection --------------------------------------------------------------------

int pgxp_eng_project_precise(PgxpEngine& e, int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1,
                             int32_t ir2, uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t num, int64_t den,
                             int32_t* x, int32_t* y) {
  // mac3 has 12 fraction bits, so anything above 4095 is a depth of at least 1, which also keeps
  // the division below away from zero.
  if (shift != 12 || den <= 0 || mac3 <= 4095) return 0;
  const bool clean = ir1 == (mac1 >> 12) && ir2 == (mac2 >> 12);
  int64_t v = mac3 >> 12;
  int result = 1;
  constexpr int64_t k43 = int64_t(1) << 43;
  auto in43 = [](int64_t m) { return m >= -k43 && m < k43; };
  // Below 0x10000000 the depth mac3 >> 12 fits in 16 bits. A saturated input goes further only
  // under preserve_projection, and then IR1 and IR2 must be exactly what saturating these MACs
  // gives and all three must lie within 44 signed bits.
  if (!(clean && mac3 < 0x10000000)) {
    if (!e.preserve_projection) return 0;
    if (!clean && (!in43(mac1) || !in43(mac2))) return 0;
    auto sat = [](int64_t m) { return m > 0x7FFFFFF ? 0x7FFF : (m >> 12) < -0x8000 ? -0x8000 : int32_t(m >> 12); };
    if (ir1 != sat(mac1) || !in43(mac3) || ir2 != sat(mac2)) return 0;
    if (mac3 > 0xFFFFFFF) v = 0xFFFF;
    result = 2;
  }
  // SZ3 must be the depth these inputs produce. The second test refuses a vertex too near for the
  // GTE's divide: with h = 256 a depth of 128 is refused and 129 passes.
  if (int64_t(sz3) != v || int64_t(h) >= 2 * (mac3 >> 12)) return 0;
  // The 12 fraction bits of mac1 and mac3 cancel, and 65536 puts the result in 16.16. For mac1 =
  // 50 * 4096, mac3 = 200 * 4096 and h = 256, x is 64 pixels before the num / den scale, which
  // applies to x alone, and the offset.
  const double k = double(h) * 65536.0 / double(mac3);
  const double xd = double(mac1) * k * double(num) / double(den) + double(ofx);
  const double yd = double(mac2) * k + double(ofy);
  auto limit = [](double d) -> int32_t {
    const double f = std::floor(d);
    // Limits the result to about 4096 pixels either way, so the conversion to int32_t is always
    // defined. The negated comparison also sends NaN to the lower limit.
    if (!(f >= -268435456.0)) return int32_t(0xF0000000u);
    if (f > 268435455.0) return 268435455;
    return int32_t(f);
  };
  if (x) *x = limit(xd);
  if (y) *y = limit(yd);
  return result;
}

int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int64_t num, int64_t den, int32_t* x, int32_t* y) {
  return pgxp_eng_project_precise(E, mac1, mac2, mac3, shift, ir1, ir2, sz3, h, ofx, ofy, num, den, x, y);
}

int pgxp_eng_ppp_accept(PgxpEngine& e, int32_t x, int32_t y, uint32_t sxy) {
  const int32_t sx = sext16(sxy), sy = sext16(sxy >> 16);
  auto ok = [&e](int32_t p, int32_t c) {
    // Under preserve_projection a coordinate from -1023 to 1022 may differ by just under 4 pixels
    // below or 5 above: for c = 100, anything above 96 and below 105 passes. In other cases the
    // whole pixel must match.
    if (!e.preserve_projection || c < -1023 || c > 1022) return (p >> 16) == c;
    const int64_t d = int64_t(p) - int64_t(c) * 65536;
    return d >= -0x3FFFF && d <= 0x4FFFF;
  };
  if (ok(x, sx) && ok(y, sy)) {
    e.stats.ppp_produced++;
    return 1;
  }
  e.stats.ppp_window_fallback++;
  return 0;
}

int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy) { return pgxp_eng_ppp_accept(E, x, y, sxy); }

// ---- MVMVA -----------------------------------------------------------------------------------

void pgxp_eng_gte_mvmva(PgxpEngine& e, const PGXPMvmva* r) {
  static const uint32_t kBase[3] = {0, 8, 16};
  // Other selections, or cpu_mode off, skip the gathering; used then stays false and the function
  // only clears the result shadows. m, v and t are unset in that case and must not be read.
  const bool track = e.cpu_mode && r->matrix <= 2 && r->translation != 2;
  double m[9], v[3], t[3];
  bool used = false;
  if (track) {
    // Each control register packs two elements, the even one in its low half. Element 3 is the
    // high half of base + 1; element 8 has the low half of base + 4 to itself.
    for (int i = 0; i < 9; ++i) m[i] = precise_half(e, e.gtc[kBase[r->matrix] + i / 2], i & 1, r->m[i], &used);
    for (int k = 0; k < 3; ++k) {
      if (r->vector <= 2) {
        // A vector takes two registers: x and y share the first and z is the low half of the
        // second. For vector 1, z comes from register 3.
        const uint32_t reg = 2 * r->vector + (k == 2 ? 1 : 0);
        v[k] = precise_half(e, e.gte[reg], k == 1, r->v[k], &used);
        continue;
      }
      const int32_t el = r->v[k];
      const PGXPScalar& sc = e.gte_s[9 + k];
      const PGXPValue& s = e.gte[9 + k];
      v[k] = el;
      // The IR vector prefers the scalar an earlier MVMVA left, provided it still matches the
      // integer. Failing that, a word shadow serves if its high half is a plain sign extension, 0
      // or -1 in 16.16, since x alone then carries the whole value.
      if (pgxp_scalar_live(e, sc) && sc.raw == el) {
        v[k] = sc.value;
        used = true;
      } else if (pgxp_live(e, s) && s.raw == uint32_t(el) && (s.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) &&
                 (s.y == 0 || s.y == -65536)) {
        v[k] = double(s.x) / 65536.0;
        used = true;
      }
    }
    const uint32_t tbase = r->translation == 0 ? 5 : 13;
    for (int k = 0; k < 3; ++k) {
      t[k] = double(r->t[k]);
      if (r->translation == 3) continue;
      // r->t is the translation scaled by 4096, so the shift recovers the register's value for
      // comparison with the shadows. Precise values are scaled back up by the same factor.
      const int64_t tv = r->t[k] >> 12;
      const PGXPScalar& sc = e.gtc_s[tbase + k];
      const PGXPValue& s = e.gtc[tbase + k];
      const uint32_t tu = uint32_t(tv);
      // A word shadow can stand for the translation only if the value fits in 16 bits, signed or
      // unsigned, because its precision sits in the low half.
      const bool sixteen = int32_t(tu) == sext16(tu) || tu <= 0xFFFFu;
      if (pgxp_scalar_live(e, sc) && int64_t(sc.raw) == tv) {
        t[k] = sc.value * 4096.0;
        used = true;
      } else if (pgxp_live(e, s) && s.raw == tu && (s.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) && sixteen &&
                 uint32_t(s.y) == (tu & 0xFFFF0000u)) {
        // x holds the low half as a signed number, so an unsigned value from 0x8000 up needs 65536
        // added: 0x9000 is kept as -28672 and comes back as 36864.
        t[k] = double(s.x) / 65536.0 * 4096.0 + ((tu & 0x8000u) && tu <= 0xFFFFu ? 65536.0 * 4096.0 : 0.0);
        used = true;
      }
    }
  }
  // Must come after the inputs are read, because the vector may be IR1 to IR3, which are cleared
  // here. It runs even when nothing was tracked, so that no old precision outlives the new integer
  // results.
  for (int k = 0; k < 3; ++k) {
    pgxp_clear(e, e.gte[25 + k], uint32_t(r->mac[k]));
    pgxp_clear(e, e.gte[9 + k], r->ir[k]);
    e.gte_s[25 + k].gen = 0;
    e.gte_s[9 + k].gen = 0;
  }
  if (!used) return;
  // Each mask joins the positive and negative overflow bits of one MAC in the FLAG register; the
  // next table holds the saturation bits of IR1 to IR3.
  static const uint32_t kMacOverflow[3] = {0x48000000u, 0x24000000u, 0x12000000u};
  static const uint32_t kIrSat[3] = {0x01000000u, 0x00800000u, 0x00400000u};
  for (int k = 0; k < 3; ++k) {
    if (r->flag & kMacOverflow[k]) continue;
    const int64_t sum = r->t[k] + int64_t(r->m[3 * k]) * r->v[0] + int64_t(r->m[3 * k + 1]) * r->v[1] +
                        int64_t(r->m[3 * k + 2]) * r->v[2];
    // Repeats the sum in integers and keeps the precise result only if the GTE's MAC agrees, so a
    // result reached some other way gets no scalar.
    if (int64_t(r->mac[k]) != (sum >> r->shift)) continue;
    double res = m[3 * k] * v[0] + m[3 * k + 1] * v[1] + m[3 * k + 2] * v[2] + t[k];
    if (r->shift == 12) res = std::ldexp(res, -12);
    e.gte_s[25 + k] = PGXPScalar{res, r->mac[k], e.gen};
    // IR shares the scalar only when it equals MAC. If a negative result was clamped to 0 the two
    // differ, and IR keeps just its cleared shadow.
    if (!(r->flag & kIrSat[k]) && int32_t(r->ir[k]) == r->mac[k]) e.gte_s[9 + k] = PGXPScalar{res, r->mac[k], e.gen};
  }
}

void pgxp_gte_mvmva(const PGXPMvmva* record) {
  if (!g_pgxp_active || !record) return;
  pgxp_eng_gte_mvmva(E, record);
}

// ---- exact NCLIP and SXY queries ---------------------------------------------------------------

int pgxp_eng_gte_nclip_precise(PgxpEngine& e, const uint32_t sxy[3], int64_t* out) {
  if (!sxy) return 0;
  int64_t px[3], py[3];
  for (int i = 0; i < 3; ++i) {
    // All three entries must pass; the first failure returns 0 with out unwritten, and the caller
    // keeps its integer result.
    const PGXPValue& s = e.gte[12 + i];
    if (!pgxp_live(e, s) || (s.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y) || s.raw != sxy[i]) return 0;
    const int32_t sx = sext16(sxy[i]), sy = sext16(sxy[i] >> 16);
    const int64_t dx = int64_t(s.x) - int64_t(sx) * 65536, dy = int64_t(s.y) - int64_t(sy) * 65536;
    // The same windows as for a drawn vertex, but without the test of bits 11 and 12.
    if (!(e.preserve_projection && (s.flags & PGXP_UNCLAMPED))) {
      auto ok = [&e](int64_t d, int32_t p, int32_t c, bool rounded) {
        if (rounded) return d >= -0xFFFF && d <= 0x1FFFF;
        if (e.preserve_projection && c >= -1023 && c <= 1022) return d >= -0x3FFFF && d <= 0x4FFFF;
        return (p >> 16) == c;
      };
      if (!ok(dx, s.x, sx, s.flags & PGXP_X_ROUNDED) || !ok(dy, s.y, sy, s.flags & PGXP_Y_ROUNDED)) return 0;
    }
    if (e.tolerance >= 0 && (!within_tolerance(float(dx) / 65536.0f, e.tolerance, s.flags & PGXP_X_ROUNDED) ||
                             !within_tolerance(float(dy) / 65536.0f, e.tolerance, s.flags & PGXP_Y_ROUNDED)))
      return 0;
    px[i] = s.x;
    py[i] = s.y;
  }
  e.stats.nclip_precise++;
  // The same cross product as the integer NCLIP, so the sign means the same. Two 16.16 factors
  // make one square pixel 2^32: (0,0), (10,0), (0,10) gives 100 * 2^32.
  if (out) *out = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
  return 1;
}

int pgxp_gte_nclip_precise(const uint32_t sxy[3], int64_t* out) {
  if (!g_pgxp_active) return 0;
  return pgxp_eng_gte_nclip_precise(E, sxy, out);
}

void pgxp_eng_note_nclip(PgxpEngine& e, int disagree, int corrected) {
  if (disagree) e.stats.nclip_disagree++;
  if (corrected) e.stats.nclip_corrected++;
}

void pgxp_note_nclip(int disagree, int corrected) { pgxp_eng_note_nclip(E, disagree, corrected); }

int pgxp_get_gte_sxy(int index, int32_t* x, int32_t* y) { return pgxp_get_gte_sxy_checked(index, 0, 0, x, y); }

int pgxp_eng_get_gte_sxy_checked(PgxpEngine& e, int index, uint32_t value, int check, int32_t* x, int32_t* y) {
  // Index 0 is the oldest FIFO entry, 2 the newest, and 3 the mirror of the newest.
  if (index < 0 || index > 3) return 0;
  const PGXPValue& s = e.gte[12 + index];
  if (!pgxp_live(e, s) || (s.flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) return 0;
  if (check && s.raw != value) return 0;
  if (x) *x = s.x;
  if (y) *y = s.y;
  return 1;
}

int pgxp_get_gte_sxy_checked(int index, uint32_t value, int check, int32_t* x, int32_t* y) {
  return pgxp_eng_get_gte_sxy_checked(E, index, value, check, x, y);
}

int pgxp_eng_get_gte_projection(PgxpEngine& e, int index, uint32_t value, float out[4]) {
  if (index < 0 || index >= 4 || !e.enabled || !e.projection_tracking) return 0;
  const PGXPValue& s = e.gte[12 + index];
  const uint16_t need = PGXP_X | PGXP_Y | PGXP_PROJ;
  if (!pgxp_live(e, s) || s.raw != value || (s.flags & need) != need) return 0;
  if (out) std::memcpy(out, s.proj, sizeof s.proj);
  return 1;
}

int pgxp_get_gte_projection(int index, uint32_t value, float out[4]) {
  return pgxp_eng_get_gte_projection(E, index, value, out);
}

// ---- stores of GTE registers -----------------------------------------------------------------

void pgxp_eng_store_gte_reg(PgxpEngine& e, uint32_t address, uint8_t index) {
  PGXPValue* m = pgxp_shadow_of(e, address);
  if (!m) return;
  // Noted before the copy, since the checkpoint needs the entry's old content.
  pgxp_ck_note(e, m);
  const PGXPValue& s = e.gte[index & 31u];
  if (pgxp_live(e, s)) {
    *m = s;
    e.stats.swc2_stores++;
  }
}

void pgxp_store_gte_reg(uint32_t address, uint8_t index) {
  if (!g_pgxp_active) return;
  pgxp_eng_store_gte_reg(E, address, index);
}

int pgxp_store_flagged_gte_sxy(uint32_t address, int index, uint32_t reg, uint32_t stored) {
  // The stored word may differ from the register only in the top five bits of each half, which a
  // program can use for flags of its own; the 11 bits the GPU decodes must be unchanged.
  if (!g_pgxp_active || index < 12 || index > 15 || ((stored ^ reg) & 0x07FF07FFu) || (address & 3u)) return 0;
  const PGXPValue& s = E.gte[index];
  const uint16_t need = PGXP_X | PGXP_Y | PGXP_Z;
  if (!pgxp_live(E, s) || s.raw != reg || s.z == 0 || (s.flags & need) != need) return 0;
  // Moves the precise x along with the altered half: 0x0005 stored as 0x0805 adds 2048 pixels. The
  // wrap step in precise_vertex takes the same amount off again when the GPU draws it at 5.
  const int64_t x = int64_t(s.x) + int64_t(sext16(stored) - sext16(reg)) * 65536;
  const int64_t y = int64_t(s.y) + (int64_t(stored >> 16) - int64_t(reg >> 16)) * 65536;
  // A coordinate that no longer fits in 32 bits is refused rather than wrapped, before the
  // checkpoint or the memory entry is touched.
  if (x != int32_t(x) || y != int32_t(y)) return 0;
  PGXPValue* m = pgxp_shadow_of(E, address);
  if (!m) return 0;
  pgxp_ck_note(E, m);
  *m = s;
  // raw must be the word now in memory, not the register's, or later lookups would see a mismatch.
  m->raw = stored;
  m->x = int32_t(x);
  m->y = int32_t(y);
  return 1;
}

// ---- word loads and the GPU's vertices --------------------------------------------------------

int pgxp_eng_load_precise_word(PgxpEngine& e, uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* z) {
  if (!e.enabled) return 0;
  e.stats.word_lookups++;
  const PGXPValue* s = pgxp_shadow_of(e, address);
  // The tests run from no live shadow to missing depth and stop at the first failure, so a lookup
  // is counted and logged under a single reason.
  if (!s || !pgxp_live(e, *s)) {
    e.stats.word_untracked++;
    miss(e, address, value, s, 1);
    return 0;
  }
  if (s->raw != value) {
    e.stats.word_mismatch++;
    miss(e, address, value, s, 2);
    return 0;
  }
  if ((s->flags & (PGXP_X | PGXP_Y)) != (PGXP_X | PGXP_Y)) {
    e.stats.word_partial++;
    miss(e, address, value, s, 3);
    return 0;
  }
  // The position is written before depth is tested, so a word without depth fills x and y, sets z
  // to 0 and still returns 0.
  if (x) *x = s->x;
  if (y) *y = s->y;
  const uint16_t depth = (s->flags & PGXP_Z) ? s->z : 0;
  if (z) *z = depth;
  if (depth) {
    e.stats.word_hit++;
    return 1;
  }
  e.stats.word_no_z++;
  miss(e, address, value, s, 4);
  return 0;
}

int pgxp_load_precise_word(uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* z) {
  return pgxp_eng_load_precise_word(E, address, value, x, y, z);
}

int pgxp_eng_get_precise_vertex(PgxpEngine& e, uint32_t address, uint32_t word, int sx, int sy, int32_t* x, int32_t* y,
                                uint16_t* z) {
  // Presets the integer position in 16.16, so a refusal leaves usable coordinates behind. The
  // shift is done unsigned because sx and sy may be negative.
  if (x) *x = int32_t(uint32_t(sx) << 16);
  if (y) *y = int32_t(uint32_t(sy) << 16);
  if (z) *z = 0;
  return precise_vertex(e, address, word, sx, sy, x, y, z, true);
}

int pgxp_eng_probe_precise_vertex(PgxpEngine& e, uint32_t address, uint32_t word, int sx, int sy) {
  return precise_vertex(e, address, word, sx, sy, nullptr, nullptr, nullptr, false);
}

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int sx, int sy, int32_t* x, int32_t* y, uint16_t* z) {
  return pgxp_eng_get_precise_vertex(E, address, word, sx, sy, x, y, z);
}

int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int sx, int sy) {
  return pgxp_eng_probe_precise_vertex(E, address, word, sx, sy);
}

int pgxp_eng_load_projection(PgxpEngine& e, uint32_t address, uint32_t word, float out[4]) {
  if (!e.enabled || !e.projection_tracking) return 0;
  const PGXPValue* s = pgxp_shadow_of(e, address);
  const uint16_t need = PGXP_X | PGXP_Y | PGXP_PROJ;
  if (!s || !pgxp_live(e, *s) || s->raw != word || (s->flags & need) != need) return 0;
  if (out) std::memcpy(out, s->proj, sizeof s->proj);
  return 1;
}

int pgxp_load_projection(uint32_t address, uint32_t word, float out[4]) {
  return pgxp_eng_load_projection(E, address, word, out);
}

float pgxp_eng_get_unclamped_depth(PgxpEngine& e, uint32_t address, uint32_t word) {
  if (!e.preserve_projection) return 0.0f;
  const PGXPValue* s = pgxp_shadow_of(e, address);
  // A return of 0.0 means there is no unclamped depth for this word. proj[2] is read on the
  // strength of PGXP_UNCLAMPED, without asking for PGXP_PROJ.
  const uint16_t need = PGXP_Z | PGXP_UNCLAMPED;
  if (!s || !pgxp_live(e, *s) || s->raw != word || (s->flags & need) != need) return 0.0f;
  return s->proj[2];
}

float pgxp_get_unclamped_depth(uint32_t address, uint32_t word) {
  if (!g_pgxp_active) return 0.0f;
  return pgxp_eng_get_unclamped_depth(E, address, word);
}
