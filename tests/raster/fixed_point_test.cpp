// The fixed-point arithmetic the span kernels' exactness rests on: the
// rounded-up division used for every edge and span step must land in
// [n / d, n / d + 2], reaching n / d + 2 only for n = 0, for every
// numerator and divisor the set-up can pass (the error bound of
// gpu_sw_span.h counts on it), and the reciprocal table must hold
// floor((2^64 - 1) / d); the edges' truncating division by the
// reciprocal must equal the division.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "runtime/gpu/gpu_sw_draw.h"
#include "runtime/gpu/gpu_sw_span.h"

namespace {

// q is in [n / d, n / d + 2], the top only for n = 0: d q >= n and
// d q < n + 2 d, or d q = 2 d when n = 0.
bool in_bounds(int64_t n, int32_t d, int64_t q) {
  const __int128 dq = __int128(q) * d;
  return dq >= n && (dq < __int128(n) + 2 * __int128(d) || (n == 0 && q == 2));
}

uint64_t next(uint64_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 7;
  *s ^= *s << 17;
  return *s;
}

TEST(FixedPoint, ReciprocalsAreFloorsOfAllOnesOverTheDivisor) {
  for (int32_t d : {1, 2, 3, 7, 64, 1000, 4095, 4096, 8191, 65535, 1 << 20})
    EXPECT_EQ(sw_recip(d), ~uint64_t(0) / uint64_t(d)) << d;
}

TEST(FixedPoint, RoundedUpDivisionStaysWithinTwoUnitsAbove) {
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  // Divisors from 1 to beyond the table, numerators of every size the
  // set-up makes (up to 255 * 2^53 in magnitude) and the awkward ones:
  // zero, multiples of d and their neighbours.
  for (int32_t d = 1; d < 9000; d += (d < 300 ? 1 : 37)) {
    const uint64_t m = sw_recip(d);
    const int64_t fixed[] = {0, 1, -1, d, -d, int64_t(d) - 1, 1 - int64_t(d), int64_t(d) * 12345,
                             -int64_t(d) * 12345, int64_t(255) << 53, -(int64_t(255) << 53)};
    for (int64_t n : fixed) ASSERT_TRUE(in_bounds(n, d, sw_div_up(n, m))) << n << " / " << d;
    for (int i = 0; i < 200; ++i) {
      const int bits = 1 + int(next(&seed) % 61);
      int64_t n = int64_t(next(&seed) >> (64 - bits));
      if (next(&seed) & 1) n = -n;
      ASSERT_TRUE(in_bounds(n, d, sw_div_up(n, m))) << n << " / " << d;
    }
  }
}

// The edges' exact division by the reciprocal and its correction: the
// quotient the division gives, truncated toward zero, for the same
// divisors, multiples and their neighbours, sizes up to and beyond the
// 2^62 where it falls back to dividing.
TEST(FixedPoint, TruncatingDivisionByReciprocalIsExact) {
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  for (int32_t d = 1; d < 9000; d += (d < 300 ? 1 : 37)) {
    const int64_t big = int64_t(1) << 62;
    const int64_t fixed[] = {0,         1,          -1,       d,        -d,           int64_t(d) - 1, 1 - int64_t(d),
                             int64_t(d) * 12345 + 1, -int64_t(d) * 12345 - 1, big - 1, -(big - 1), big, -big,
                             INT64_MAX, INT64_MIN + 1};
    for (int64_t n : fixed) ASSERT_EQ(sw_div_trunc(n, d), n / d) << n << " / " << d;
    for (int i = 0; i < 200; ++i) {
      const int bits = 1 + int(next(&seed) % 63);
      int64_t n = int64_t(next(&seed) >> (64 - bits));
      if (next(&seed) & 1) n = -n;
      ASSERT_EQ(sw_div_trunc(n, d), n / d) << n << " / " << d;
    }
  }
}

// The kernels' edges take the branch-free set-up: it must give the general
// one's base and step for every slope they can meet, up to the widest and
// tallest triangles they take, both signs and the exact multiples.
TEST(FixedPoint, SmallEdgeSetUpMatchesTheGeneralOne) {
  uint64_t seed = 0x853C49E6748FEA9Bull;
  auto same = [](int xa, int ya, int xe, int ye) {
    const SwEdgeFx g = sw_edge_setup(xa, ya, xe, ye), s = sw_edge_setup_small(xa, ya, xe, ye);
    return g.base == s.base && g.step == s.step && g.ya == s.ya;
  };
  for (int dy : {0, 1, 2, 3, 7, 255, 4095, int(SW_MAX_H)})
    for (int dx : {0, 1, -1, 2, -2, dy, -dy, 3 * dy, -3 * dy, int(SW_MAX_W) - 1, 1 - int(SW_MAX_W)})
      ASSERT_TRUE(same(-5, 17, -5 + dx, 17 + dy)) << dx << " over " << dy;
  for (int i = 0; i < 100000; ++i) {
    const int dy = int(next(&seed) % (SW_MAX_H + 1));
    const int dx = int(next(&seed) % (2 * SW_MAX_W - 1)) - (SW_MAX_W - 1);
    const int xa = int(next(&seed) % 8192) - 4096, ya = int(next(&seed) % 4096) - 2048;
    ASSERT_TRUE(same(xa, ya, xa + dx, ya + dy)) << xa << "," << ya << " + " << dx << "," << dy;
  }
}

// The set-ups' vertex order is the stable one: by row, ties in the
// vertices' own order, for every pattern of ties and orders three rows can
// have.
TEST(FixedPoint, VertexOrderIsTheStableSortByRow) {
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 3; ++c) {
        const int32_t y[3] = {a - 1, b - 1, c - 1};
        int want[3] = {0, 1, 2}, got[3] = {-1, -1, -1};
        std::stable_sort(want, want + 3, [&](int i, int j) { return y[i] < y[j]; });
        sw_sort3(y, got);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(got[i], want[i]) << a << b << c << " place " << i;
      }
}

}  // namespace
