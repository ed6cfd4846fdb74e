// Today's rasteriser with exact affine interpolation: every value a rational
// number (128-bit numerator and denominator, the denominator positive), so a
// truncation is the true one. Slow; for tests only.
#include <cstdint>

namespace swref_exact {
struct SwAffine {
  __int128 n = 0, d = 1;
  SwAffine() = default;
  explicit SwAffine(int v) : n(v), d(1) {}
  SwAffine(__int128 num, __int128 den) : n(den < 0 ? -num : num), d(den < 0 ? -den : den) {}
  explicit operator int() const { return int(n / d); }  // toward zero, as a float-to-int conversion
  friend SwAffine operator+(SwAffine a, SwAffine b) {
    return a.d == b.d ? SwAffine(a.n + b.n, a.d) : SwAffine(a.n * b.d + b.n * a.d, a.d * b.d);
  }
  friend SwAffine operator-(SwAffine a, SwAffine b) {
    return a.d == b.d ? SwAffine(a.n - b.n, a.d) : SwAffine(a.n * b.d - b.n * a.d, a.d * b.d);
  }
  friend SwAffine operator*(SwAffine a, SwAffine b) { return SwAffine(a.n * b.n, a.d * b.d); }
  friend SwAffine operator/(SwAffine a, SwAffine b) { return SwAffine(a.n * b.d, a.d * b.n); }
};
}  // namespace swref_exact

#define SWREF_NS swref_exact
#include "tests/raster/reference/sw_reference_body.inc"

extern const SwReferenceApi SW_EXACT = {"exact", &swref_exact::SW_BACKEND, swref_exact::sw_shadow_pixels,
                                        swref_exact::sw_set_faithful_authority, swref_exact::sw_wide_pixels};
