// Screen colour tables. Each screen model is a set of phosphor primaries
// with the D65 white, a black lift, a gain and a gamma exponent; a colour is
// taken to linear light through the screen's curve, converted from the
// screen's primaries to the host's (sRGB or Display P3, same white, so no
// adaptation), lifted, and encoded with the sRGB curve. All in doubles.
#include "runtime/gpu/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Bakes a screen model into a byte table, so that mapping a pixel later takes one index and no
// colour arithmetic. color_lut_create either widens the 5-bit channels directly or reduces the
// model to one 3x3 matrix and a 32-entry curve, then runs every colour through both. The caller
// owns the table until color_lut_destroy, and nothing here writes to it once it has been returned.
struct ColorLut {
  uint8_t bytes[COLOR_LUT_BYTES];
};

namespace {

struct Primaries {
  double rx, ry, gx, gy, bx, by;
};
constexpr double kWhiteX = 0.3127, kWhiteY = 0.329;
constexpr Primaries kSrgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
constexpr Primaries kDisplayP3 = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};

struct ScreenModel {
  Primaries p;
  double lift, gain, exponent;
};

using M3 = double[3][3];

// Cofactors over the determinant. out must not be the same array as m, which is still read after
// the first results are stored; the three primaries must not lie on one line, or det is zero.
void invert(const M3 m, M3 out) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  out[0][0] = c00 / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = c01 / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = c02 / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

void multiply(const M3 a, const M3 b, M3 out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// RGB to XYZ: columns are the primaries' xyY with Y = 1, scaled so that
// RGB (1, 1, 1) lands on the white.
void rgb_to_xyz(const Primaries& p, M3 out) {
  const double xs[3] = {p.rx, p.gx, p.bx}, ys[3] = {p.ry, p.gy, p.by};
  M3 m;
  for (int c = 0; c < 3; ++c) {
    m[0][c] = xs[c] / ys[c];
    m[1][c] = 1.0;
    m[2][c] = (1.0 - xs[c] - ys[c]) / ys[c];
  }
  M3 inv;
  invert(m, inv);
  const double w[3] = {kWhiteX / kWhiteY, 1.0, (1.0 - kWhiteX - kWhiteY) / kWhiteY};
  for (int c = 0; c < 3; ++c) {
    // Solves m * s = white for this primary's share. The Y row of m is all ones, so the three
    // shares sum to the white's Y of 1.
    const double s = inv[c][0] * w[0] + inv[c][1] * w[1] + inv[c][2] * w[2];
    for (int r = 0; r < 3; ++r) out[r][c] = m[r][c] * s;
  }
}

uint8_t encode_srgb(double v) {
  if (v < 0) return 0;
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  if (v < 0) return 0;
  // Adding 0.5 before truncating rounds to nearest, and full scale gives 255.5, so 255. The crt
  // lift of 0.004 alone encodes to 13, that table's darkest value.
  return uint8_t(std::trunc((v < 1.0 ? v : 1.0) * 255.0 + 0.5));
}

ScreenModel model_for(int kind, double strength) {
  const Primaries crt = {0.63, 0.34, 0.31, 0.595, 0.155, 0.07};
  if (kind == 3) return {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07}, 0.002, 0.95, 2.35};
  double s = strength;
  // A negative strength takes the default: composite gets 0.25 and so exponent 2.5, crt gets 0 and
  // so 2.4. Strengths above 1 stop at 2.8.
  if (s < 0) s = kind == 2 ? 0.25 : 0.0;
  const double e = 2.4 + 0.4 * (s < 1.0 ? s : 1.0);
  if (kind == 2) return {crt, 0.012, 0.9, e};
  return {crt, 0.004, 0.92, e};
}

}  // namespace

bool screen_kind_from_name(const char* name, int* kind) {
  // The position in this array is the kind number that model_for and color_lut_create test, so the
  // order matters.
  static const char* const names[] = {"raw", "crt", "composite", "trinitron"};
  if (!name || !kind) return false;
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(name, names[i]) == 0) {
      *kind = i;
      return true;
    }
  }
  return false;
}

ColorLut* color_lut_create(const ColorLutParams* params) {
  ColorLut* t = static_cast<ColorLut*>(std::malloc(sizeof(ColorLut)));
  if (!t) return nullptr;
  if (!params || params->kind <= 0 || params->kind > 3) {
    for (int i = 0; i < 32768; ++i) {
      const int c[3] = {i & 31, (i >> 5) & 31, (i >> 10) & 31};
      // Repeating the top bits at the bottom reaches both ends of the range: 31 becomes 248 | 7 =
      // 255, and 16 becomes 128 | 4 = 132.
      for (int k = 0; k < 3; ++k) t->bytes[3 * i + k] = uint8_t((c[k] << 3) | (c[k] >> 2));
    }
    t->bytes[98304] = 1;
    return t;
  }
  const ScreenModel m = model_for(params->kind, params->strength);
  M3 screen, host, host_inv, conv;
  rgb_to_xyz(m.p, screen);
  rgb_to_xyz(params->target == 1 ? kDisplayP3 : kSrgb, host);
  invert(host, host_inv);
  // Applied right to left: screen RGB to XYZ, then XYZ to host RGB.
  multiply(host_inv, screen, conv);
  double curve[32];
  for (int c = 0; c < 32; ++c) {
    const double l = m.gain * std::pow(double(c) / 31.0, m.exponent);
    curve[c] = l < 1.0 ? l : 1.0;
  }
  for (int i = 0; i < 32768; ++i) {
    const double l[3] = {curve[i & 31], curve[(i >> 5) & 31], curve[(i >> 10) & 31]};
    for (int k = 0; k < 3; ++k) {
      double v = conv[k][0] * l[0] + conv[k][1] * l[1] + conv[k][2] * l[2];
      // Saturated screen colours can fall outside the host's gamut. Clamping before the lift keeps
      // each channel between lift and 1.
      v = v < 0 ? 0 : (v > 1 ? 1 : v);
      v = v * (1.0 - m.lift) + m.lift;
      t->bytes[3 * i + k] = encode_srgb(v);
    }
  }
  t->bytes[98304] = 0;
  return t;
}

void color_lut_destroy(ColorLut* table) { std::free(table); }

int color_lut_is_passthrough(const ColorLut* table) { return table ? table->bytes[98304] : 0; }

void color_lut_map555(const ColorLut* table, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
  // Bit 15 is masked off, so it cannot index past the colours; table must not be null here.
  const uint8_t* e = table->bytes + 3 * (colour & 0x7FFF);
  *r = e[0];
  *g = e[1];
  *b = e[2];
}
