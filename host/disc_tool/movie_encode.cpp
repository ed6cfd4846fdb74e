// Movie content encoder (see movie_encode.h). The forward transform is the
// exact transpose of the decoder's IDCT in floating point; the quantiser
// then picks, per coefficient, the level whose dequantised value (with the
// decoder's own rounding) lies nearest, so the decoder's integer rules and
// not an idealised model decide what is kept.
#include "host/disc_tool/movie_encode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

static const double kPi = 3.14159265358979323846;
static const double kAcBias = 0.35;

// Entry n: horizontal frequency * 8 + vertical frequency of the n-th zig-zag
// position, the decoder's block order.
static const uint8_t kZigzag[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

// Orthonormal DCT basis: C[u][x].
static double basis(int u, int x) {
  return (u == 0 ? std::sqrt(1.0 / 8) : 0.5) * std::cos((2 * x + 1) * u * kPi / 16);
}

void movie_mdec_default_tables(MovieMdecTables* t) {
  // A level holds 10 bits, so the step (2 * quant * qscale in the
  // decoder's units) must be near 16 for the largest AC terms to fit; the
  // slope stays gentle because our pattern has sharp edges (digits, bars)
  // that a steep table would ring around. The DC term has its own rule.
  for (int k = 0; k < 64; ++k) {
    t->quant_y[k] = uint8_t(k == 0 ? 2 : 18 + k / 3);
    t->quant_c[k] = uint8_t(k == 0 ? 2 : 22 + k / 2);
  }
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x) t->scale[u * 8 + x] = int16_t(std::lround(65536.0 * basis(u, x)));
}

std::vector<uint32_t> movie_mdec_table_words(const MovieMdecTables& t) {
  std::vector<uint32_t> w;
  w.push_back(0x40000001u);  // set quant: luma then chroma
  for (int i = 0; i < 128; i += 4) {
    const uint8_t* q = i < 64 ? t.quant_y + i : t.quant_c + (i - 64);
    w.push_back(uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24);
  }
  w.push_back(0x60000000u);  // set scale
  for (int i = 0; i < 64; i += 2) w.push_back(uint32_t(uint16_t(t.scale[i])) | uint32_t(uint16_t(t.scale[i + 1])) << 16);
  return w;
}

uint32_t movie_mdec_decode_command(size_t halfwords, int depth24) {
  // Depth 3 (15-bit) or 2 (24-bit), unsigned output, bit 15 clear.
  return 0x20000000u | (depth24 ? 2u : 3u) << 27 | uint32_t(halfwords / 2 & 0xFFFF);
}

// The decoder's dequantisation of one level.
static int32_t dequant_dc(int32_t level, int quant0) {
  int32_t v = quant0 ? level * quant0 * 16 + (level > 0 ? -8 : level < 0 ? 8 : 0) : level * 32;
  return v < -16384 ? -16384 : v > 16383 ? 16383 : v;
}
static int32_t dequant_ac(int32_t level, int32_t f) {
  int32_t v = f ? ((level * f) >> 3) * 16 + (level > 0 ? -8 : level < 0 ? 8 : 0) : level * 32;
  return v < -16384 ? -16384 : v > 16383 ? 16383 : v;
}

// The level in -512..511 whose dequantised value is nearest to `want`; a
// level other than 0 must win by `bias` steps, which drops the lone small
// terms that cost a code each and barely change the picture.
template <typename Dq>
static int32_t nearest_level(double want, double step, double bias, Dq dq) {
  int32_t guess = int32_t(std::lround(want / step));
  int32_t best = 0;
  double best_cost = std::fabs(want - dq(0));
  for (int32_t l = guess - 1; l <= guess + 1; ++l) {
    int32_t c = l < -512 ? -512 : l > 511 ? 511 : l;
    if (c == 0) continue;
    double cost = std::fabs(want - dq(c)) + bias * step;
    if (cost < best_cost) {
      best_cost = cost;
      best = c;
    }
  }
  return best;
}

// One 8x8 block of signed pixels (row-major) into run-length codes.
static void encode_block(const double* px, const uint8_t* quant, int qscale, std::vector<uint16_t>* out) {
  static double C[8][8];
  static bool ready;
  if (!ready) {
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x) C[u][x] = basis(u, x);
    ready = true;
  }
  // Coefficient for horizontal frequency u, vertical v, in the decoder's
  // units (16 times the orthonormal DCT).
  double coef[64];
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s += px[y * 8 + x] * C[v][y] * C[u][x];
      coef[u * 8 + v] = 16 * s;
    }
  const int q0 = quant[0];
  int32_t dc = nearest_level(coef[0], q0 ? q0 * 16.0 : 32.0, 0.0, [q0](int32_t l) { return dequant_dc(l, q0); });
  out->push_back(uint16_t(qscale << 10 | (dc & 0x3FF)));
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    const int32_t f = quant[k] * qscale;
    int32_t l = nearest_level(coef[kZigzag[k]], f ? f * 2.0 : 32.0, kAcBias, [f](int32_t x) { return dequant_ac(x, f); });
    if (l == 0) {
      ++run;
      continue;
    }
    out->push_back(uint16_t(run << 10 | (l & 0x3FF)));
    run = 0;
  }
  out->push_back(0xFE00);
}

std::vector<uint16_t> movie_mdec_encode_frame(const uint8_t* rgb, int width, int height, const MovieMdecTables& t,
                                              int qscale) {
  std::vector<uint16_t> out;
  if (width <= 0 || height <= 0 || width % 16 || height % 16) return out;
  if (qscale < 1) qscale = 1;
  if (qscale > 63) qscale = 63;
  double y[256], cr[64], cb[64], blk[64];
  for (int mx = 0; mx < width; mx += 16)
    for (int my = 0; my < height; my += 16) {
      std::memset(cr, 0, sizeof cr);
      std::memset(cb, 0, sizeof cb);
      for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
          const uint8_t* p = rgb + (size_t(my + j) * width + mx + i) * 3;
          const double r = p[0], g = p[1], b = p[2];
          y[j * 16 + i] = 0.299 * r + 0.587 * g + 0.114 * b - 128;
          cb[(j / 2) * 8 + i / 2] += (-0.168736 * r - 0.331264 * g + 0.5 * b) / 4;
          cr[(j / 2) * 8 + i / 2] += (0.5 * r - 0.418688 * g - 0.081312 * b) / 4;
        }
      encode_block(cr, t.quant_c, qscale, &out);
      encode_block(cb, t.quant_c, qscale, &out);
      for (int q = 0; q < 4; ++q) {
        const int ox = (q & 1) * 8, oy = (q >> 1) * 8;
        for (int j = 0; j < 8; ++j)
          for (int i = 0; i < 8; ++i) blk[j * 8 + i] = y[(oy + j) * 16 + ox + i];
        encode_block(blk, t.quant_y, qscale, &out);
      }
    }
  if (out.size() & 1) out.push_back(0xFE00);
  return out;
}

void movie_mdec_place_macroblocks(const uint8_t* blocks, int width, int height, int bpp, uint8_t* frame) {
  const size_t mb_bytes = size_t(256) * bpp;
  size_t n = 0;
  for (int mx = 0; mx < width; mx += 16)
    for (int my = 0; my < height; my += 16, ++n)
      for (int j = 0; j < 16; ++j)
        std::memcpy(frame + (size_t(my + j) * width + mx) * bpp, blocks + n * mb_bytes + size_t(j) * 16 * bpp,
                    size_t(16) * bpp);
}

// ---- XA-ADPCM ---------------------------------------------------------------------

static const int32_t kXaK0[4] = {0, 60, 115, 98};
static const int32_t kXaK1[4] = {0, 0, -52, -55};

void movie_xa_encoder_init(MovieXaEncoder* e) { std::memset(e, 0, sizeof *e); }

// Tries every filter and range on 28 samples (every `stride`-th of src);
// writes the best nibbles and returns the header byte; hist is advanced
// exactly as the decoder will advance it.
static uint8_t encode_xa_block(const int16_t* src, int stride, int32_t hist[2], uint8_t nibbles[28]) {
  int64_t best_err = -1;
  uint8_t best_hdr = 0;
  int32_t best_hist[2] = {hist[0], hist[1]};
  uint8_t trial[28];
  for (int filter = 0; filter < 4; ++filter)
    for (int range = 0; range <= 12; ++range) {
      const int shift = 12 - range;
      int32_t s1 = hist[0], s2 = hist[1];
      int64_t err = 0;
      for (int w = 0; w < 28; ++w) {
        const int32_t x = src[w * stride];
        const int32_t pred = (s1 * kXaK0[filter] + s2 * kXaK1[filter] + 32) >> 6;
        const int32_t d = x - pred;
        int32_t nib = int32_t(std::lround(double(d) / double(1 << shift)));
        nib = nib < -8 ? -8 : nib > 7 ? 7 : nib;
        int32_t s = nib * (1 << shift) + pred;
        s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
        err += int64_t(x - s) * (x - s);
        trial[w] = uint8_t(nib & 0xF);
        s2 = s1;
        s1 = s;
      }
      if (best_err < 0 || err < best_err) {
        best_err = err;
        best_hdr = uint8_t(filter << 4 | range);
        best_hist[0] = s1;
        best_hist[1] = s2;
        std::memcpy(nibbles, trial, 28);
      }
    }
  hist[0] = best_hist[0];
  hist[1] = best_hist[1];
  return best_hdr;
}

void movie_xa_encode_sector(MovieXaEncoder* e, const int16_t* frames, uint8_t* out) {
  std::memset(out, 0, MOVIE_XA_SECTOR_BYTES);
  uint8_t nib[28];
  for (int g = 0; g < 18; ++g) {
    uint8_t* group = out + g * 128;
    for (int b = 0; b < 8; ++b) {
      const int ch = b & 1;
      const int16_t* src = frames + (size_t(g) * 4 + b / 2) * 28 * 2 + ch;
      const uint8_t hdr = encode_xa_block(src, 2, e->hist[ch], nib);
      group[4 + b] = hdr;
      for (int w = 0; w < 28; ++w) group[16 + 4 * w + (b >> 1)] |= uint8_t(ch ? nib[w] << 4 : nib[w]);
    }
    // The header copies a drive keeps beside the eight headers.
    std::memcpy(group, group + 4, 4);
    std::memcpy(group + 12, group + 8, 4);
  }
}

// ---- test content -----------------------------------------------------------------

// 3x5 digit glyphs, one row per 3 bits.
static const uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

void movie_test_frame(int frame, int width, int height, uint8_t* rgb) {
  static const uint8_t bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                     {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = rgb + (size_t(y) * width + x) * 3;
      if (y < height / 2) {
        const int bar = ((x + frame * 4) % width) * 8 / width;
        std::memcpy(p, bars[bar], 3);
      } else {
        // A smooth ramp that drifts with the frame.
        p[0] = uint8_t((x * 255 / width + frame * 3) & 0xFF);
        p[1] = uint8_t(y * 255 / height);
        p[2] = uint8_t(128 + 100 * std::sin((x + frame * 2) * 0.05));
      }
    }
  // A sliding square.
  const int sq = 32, sx = (frame * 6) % (width - sq), sy = height / 2 + 16;
  for (int y = sy; y < sy + sq && y < height; ++y)
    for (int x = sx; x < sx + sq; ++x) std::memset(rgb + (size_t(y) * width + x) * 3, 250, 3);
  // The frame number, four digits of 3x5 cells of 8 pixels.
  int n = frame;
  for (int d = 3; d >= 0; --d, n /= 10) {
    const uint8_t* glyph = kDigits[n % 10];
    const int ox = 16 + d * 32, oy = height - 56;
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 3; ++c) {
        const bool on = glyph[r] >> (2 - c) & 1;
        for (int j = 0; j < 8; ++j)
          for (int i = 0; i < 8; ++i) {
            uint8_t* p = rgb + (size_t(oy + r * 8 + j) * width + ox + c * 8 + i) * 3;
            p[0] = p[1] = p[2] = on ? 240 : 20;
          }
      }
  }
}

void movie_tone(double hz, int rate, int64_t first_frame, int frames, int amplitude, int16_t* stereo) {
  for (int i = 0; i < frames; ++i) {
    const double t = double(first_frame + i) / rate;
    const int16_t s = int16_t(std::lround(amplitude * std::sin(2 * kPi * hz * t)));
    stereo[i * 2] = s;
    stereo[i * 2 + 1] = s;
  }
}
