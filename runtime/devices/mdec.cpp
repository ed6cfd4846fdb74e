// MDEC (see mdec.h).
//
// Commands collect their parameters as 16-bit halfwords (low half of each
// word first); the tables are set when the last one arrives. A decode reads
// its input as it comes: run-length codes become 8x8 coefficient blocks
// (held column-major: the zig-zag order transposed), each block runs through
// the two-pass fixed-point IDCT into signed 8-bit pixels as it ends and, in
// colour depths, each 16x16 macroblock (Cr, Cb, Y1..Y4) is converted to
// 15-bit or 24-bit pixels; monochrome blocks come out as 64 bytes (8-bit) or
// 32 bytes of two pixels each (4-bit). A macroblock (a monochrome block)
// given out stops the decoder until it is read; meanwhile input gathers in a
// 32-word FIFO, and channel 0 waits while that is full. The vector IDCT and
// row conversion give exactly the scalar bytes; mdec_init checks that before
// the guest runs. Buffers grow by doubling and are kept for the whole run.
// Main thread only.
#include "runtime/devices/mdec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#define MDEC_HAVE_SSE2 1
#else
#define MDEC_HAVE_SSE2 0
#endif

#include "diag/diag_ring.h"
#include "diag/psx_diag.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/dma_snapcursor.h"

enum : uint32_t {
  CMD_DECODE = 1,
  CMD_SET_QUANT = 2,
  CMD_SET_SCALE = 3,
  RLE_PAD = 0xFE00,
  PARAM_MIN = 256,
  OUT_MIN = 4096,
  SNAP_VERSION = 2,
  SNAP_VERSION_RUN = 3,
  SNAP_MAX_PARAMS = 0x400000,
  SNAP_MAX_OUTPUT = 0x800000,
  NEVER = 0xFFFFFFFFu,
  FIFO_HALVES = 64,  // the input FIFO: 32 words
};
static_assert(MDEC_SNAPSHOT_MAX_BYTES == MDEC_SNAPSHOT_HEADER + 2 * SNAP_MAX_PARAMS + SNAP_MAX_OUTPUT + MDEC_SNAPSHOT_RUN);
static_assert(MDEC_SNAPSHOT_RUN == 128 + 384 + 8);
static const int64_t kNeverDecoded = -1000;
static const int64_t kRecentStep = 338688;  // 10 ms of guest time

// Where a decode stands in its input: the block being read (its
// coefficients so far, the last position, its quantiser scale) and the
// pixels of the macroblock's blocks already read.
struct MdecRun {
  int16_t coef[64];
  int8_t px[6][64];
  uint8_t in_block, pad_seen, pos, q, block, ac;
};

struct MdecState {
  uint32_t command;
  uint32_t param_capacity, param_count;  // halfwords
  int16_t* params;
  uint32_t params_cap;
  uint8_t* out;
  uint32_t out_len, out_pos, out_cap;  // bytes
  uint8_t quant_y[64], quant_c[64];
  int16_t scale[64];  // received matrix transposed, each entry >> 3
  uint8_t set_bit15, is_signed, depth, current_block;
  uint8_t receiving, commanded, in_enable, out_enable;  // commanded: a command word since reset
  uint32_t last_status;
  uint32_t macroblocks, blocks, end_state, consumed, provided;
  uint32_t dma_in_words, out_words_read, empty_reads;
  MdecRun run;  // while a decode is receiving; consumed is its read position
};

static MdecState mdec;
int64_t mdec_last_color_decode_cycle = kNeverDecoded;
static uint64_t g_mdec_decode_count;
static uint64_t g_mdec_macroblock_total;  // every macroblock given out, for the run report
static MdecEvent mdec_trace[MDEC_EVENT_RING_SIZE];
static uint64_t mdec_trace_seq;
static int s_simd = MDEC_HAVE_SSE2;

// Entry n: column * 8 + row of the n-th zig-zag position.
static const uint8_t zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

static inline int16_t clamp_coef(int32_t v) { return (int16_t)(v < -16384 ? -16384 : v > 16383 ? 16383 : v); }
static inline int32_t sext10(uint32_t c) { return (int32_t)((c & 0x3FFu) ^ 0x200u) - 0x200; }
// The low 9 bits as a signed number, clamped to the byte range.
static inline int8_t sat9(int32_t v) {
  int32_t x = (int32_t)((uint32_t)v << 23) >> 23;
  return (int8_t)(x < -128 ? -128 : x > 127 ? 127 : x);
}

// ---- IDCT ----------------------------------------------------------------------

void mdec_idct_block_reference(const int16_t* B, const int16_t* S, int8_t* out) {
  int16_t T[64];
  for (int r = 0; r < 8; r++)
    for (int k = 0; k < 8; k++) {
      uint32_t sum = 0;
      for (int c = 0; c < 8; c++) sum += (uint32_t)((int32_t)B[r * 8 + c] * S[k * 8 + c]);
      T[k * 8 + r] = (int16_t)((sum * 2u + 0x8000u) >> 16);
    }
  for (int r = 0; r < 8; r++)
    for (int k = 0; k < 8; k++) {
      uint32_t sum = 0;
      for (int c = 0; c < 8; c++) sum += (uint32_t)((int32_t)T[r * 8 + c] * S[k * 8 + c]);
      out[r * 8 + k] = sat9((int32_t)((sum + 0x4000u) >> 15));
    }
}

static bool row_zero(const int16_t* p) {
  for (int i = 0; i < 8; i++)
    if (p[i]) return false;
  return true;
}

static void idct_block_scalar(const int16_t* B, const int16_t* S, int8_t* out) {
  int16_t T[64];
  for (int r = 0; r < 8; r++) {
    if (row_zero(B + r * 8)) {
      for (int k = 0; k < 8; k++) T[k * 8 + r] = 0;
      continue;
    }
    for (int k = 0; k < 8; k++) {
      uint32_t sum = 0;
      for (int c = 0; c < 8; c++) sum += (uint32_t)((int32_t)B[r * 8 + c] * S[k * 8 + c]);
      T[k * 8 + r] = (int16_t)((sum * 2u + 0x8000u) >> 16);
    }
  }
  for (int r = 0; r < 8; r++) {
    if (row_zero(T + r * 8)) {
      std::memset(out + r * 8, 0, 8);
      continue;
    }
    for (int k = 0; k < 8; k++) {
      uint32_t sum = 0;
      for (int c = 0; c < 8; c++) sum += (uint32_t)((int32_t)T[r * 8 + c] * S[k * 8 + c]);
      out[r * 8 + k] = sat9((int32_t)((sum + 0x4000u) >> 15));
    }
  }
}

#if MDEC_HAVE_SSE2
// Eight dot products of one row with the eight scale rows, as two vectors of
// four wrapping 32-bit sums (k = 0..3, 4..7).
static inline void dot8(__m128i row, const __m128i* S, __m128i* lo, __m128i* hi) {
  __m128i m[8];
  for (int k = 0; k < 8; k++) m[k] = _mm_madd_epi16(row, S[k]);
  for (int h = 0; h < 2; h++) {
    const __m128i* q = m + 4 * h;
    __m128i t01 = _mm_add_epi32(_mm_unpacklo_epi32(q[0], q[1]), _mm_unpackhi_epi32(q[0], q[1]));
    __m128i t23 = _mm_add_epi32(_mm_unpacklo_epi32(q[2], q[3]), _mm_unpackhi_epi32(q[2], q[3]));
    __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
    *(h ? hi : lo) = sum;
  }
}

static inline bool vec_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF; }

static inline void transpose8(__m128i* u) {
  __m128i a0 = _mm_unpacklo_epi16(u[0], u[1]), a1 = _mm_unpackhi_epi16(u[0], u[1]);
  __m128i a2 = _mm_unpacklo_epi16(u[2], u[3]), a3 = _mm_unpackhi_epi16(u[2], u[3]);
  __m128i a4 = _mm_unpacklo_epi16(u[4], u[5]), a5 = _mm_unpackhi_epi16(u[4], u[5]);
  __m128i a6 = _mm_unpacklo_epi16(u[6], u[7]), a7 = _mm_unpackhi_epi16(u[6], u[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  u[0] = _mm_unpacklo_epi64(b0, b4);
  u[1] = _mm_unpackhi_epi64(b0, b4);
  u[2] = _mm_unpacklo_epi64(b1, b5);
  u[3] = _mm_unpackhi_epi64(b1, b5);
  u[4] = _mm_unpacklo_epi64(b2, b6);
  u[5] = _mm_unpackhi_epi64(b2, b6);
  u[6] = _mm_unpacklo_epi64(b3, b7);
  u[7] = _mm_unpackhi_epi64(b3, b7);
}

static void idct_block_sse2(const int16_t* B, const int16_t* Sp, int8_t* out) {
  __m128i S[8], U[8];
  for (int k = 0; k < 8; k++) S[k] = _mm_loadu_si128((const __m128i*)(Sp + k * 8));
  const __m128i r1 = _mm_set1_epi32(0x8000), r2 = _mm_set1_epi32(0x4000);
  // Pass 1: U[r][k] = T[k][r].
  for (int r = 0; r < 8; r++) {
    __m128i row = _mm_loadu_si128((const __m128i*)(B + r * 8));
    if (vec_zero(row)) {
      U[r] = _mm_setzero_si128();
      continue;
    }
    __m128i lo, hi;
    dot8(row, S, &lo, &hi);
    lo = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 1), r1), 16);
    hi = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 1), r1), 16);
    U[r] = _mm_packs_epi32(lo, hi);  // already in 16-bit range: no saturation
  }
  transpose8(U);
  // Pass 2: bits 15..23 of (sum + 0x4000) as a signed 9-bit value; the byte
  // pack saturates to -128..127.
  for (int r = 0; r < 8; r++) {
    __m128i v;
    if (vec_zero(U[r])) {
      v = _mm_setzero_si128();
    } else {
      __m128i lo, hi;
      dot8(U[r], S, &lo, &hi);
      lo = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(lo, r2), 8), 23);
      hi = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(hi, r2), 8), 23);
      v = _mm_packs_epi32(lo, hi);
      v = _mm_packs_epi16(v, v);
    }
    _mm_storel_epi64((__m128i*)(out + r * 8), v);
  }
}
#endif

void mdec_idct_block(const int16_t* B, const int16_t* S, int8_t* out) {
#if MDEC_HAVE_SSE2
  if (s_simd) {
    idct_block_sse2(B, S, out);
    return;
  }
#endif
  idct_block_scalar(B, S, out);
}

// Same bytes as the full IDCT for a block whose 63 AC coefficients are 0.
static void idct_block_dc_only(int16_t dc, const int16_t* S, int8_t* out) {
  int16_t w[8];
  for (int k = 0; k < 8; k++) w[k] = (int16_t)(((uint32_t)(dc * S[k * 8]) * 2u + 0x8000u) >> 16);
  for (int r = 0; r < 8; r++)
    for (int k = 0; k < 8; k++) out[r * 8 + k] = sat9((int32_t)(((uint32_t)(w[r] * S[k * 8]) + 0x4000u) >> 15));
}

static inline void idct_dispatch(const int16_t* blk, bool ac, int8_t* out) {
  if (ac)
    mdec_idct_block(blk, mdec.scale, out);
  else
    idct_block_dc_only(blk[0], mdec.scale, out);
}

// ---- colour conversion ---------------------------------------------------------------

static inline void emit_rgb_pixel(int y, int cr, int cb, int8_t* r, int8_t* g, int8_t* b) {
  *r = sat9(y + ((cr * 359 + 128) >> 8));
  *g = sat9(y + ((((cb * -88) & ~31) + ((cr * -183) & ~7) + 128) >> 8));
  *b = sat9(y + ((cb * 454 + 128) >> 8));
}

static void convert8_scalar(const int8_t* y, const int8_t* cr, const int8_t* cb, int8_t* r, int8_t* g, int8_t* b) {
  for (int i = 0; i < 8; i++) emit_rgb_pixel(y[i], cr[i], cb[i], r + i, g + i, b + i);
}

#if MDEC_HAVE_SSE2
static inline __m128i widen8(const int8_t* p) {
  __m128i v = _mm_loadl_epi64((const __m128i*)p);
  return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
}

// Full 32-bit products of eight 16-bit lanes with a constant.
static inline void mul32(__m128i a, short c, __m128i* lo, __m128i* hi) {
  __m128i k = _mm_set1_epi16(c);
  __m128i pl = _mm_mullo_epi16(a, k), ph = _mm_mulhi_epi16(a, k);
  *lo = _mm_unpacklo_epi16(pl, ph);
  *hi = _mm_unpackhi_epi16(pl, ph);
}

static inline __m128i sat9_pack(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
  __m128i v = _mm_packs_epi32(lo, hi);
  return _mm_packs_epi16(v, v);
}

static void convert8_sse2(const int8_t* yp, const int8_t* crp, const int8_t* cbp, int8_t* r, int8_t* g, int8_t* b) {
  __m128i y = widen8(yp), cr = widen8(crp), cb = widen8(cbp);
  __m128i ylo = _mm_srai_epi32(_mm_unpacklo_epi16(y, y), 16), yhi = _mm_srai_epi32(_mm_unpackhi_epi16(y, y), 16);
  const __m128i half = _mm_set1_epi32(128);
  __m128i lo, hi, lo2, hi2;
  mul32(cr, 359, &lo, &hi);
  lo = _mm_add_epi32(ylo, _mm_srai_epi32(_mm_add_epi32(lo, half), 8));
  hi = _mm_add_epi32(yhi, _mm_srai_epi32(_mm_add_epi32(hi, half), 8));
  _mm_storel_epi64((__m128i*)r, sat9_pack(lo, hi));
  mul32(cb, -88, &lo, &hi);
  mul32(cr, -183, &lo2, &hi2);
  const __m128i m31 = _mm_set1_epi32(~31), m7 = _mm_set1_epi32(~7);
  lo = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(lo, m31), _mm_and_si128(lo2, m7)), half);
  hi = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(hi, m31), _mm_and_si128(hi2, m7)), half);
  lo = _mm_add_epi32(ylo, _mm_srai_epi32(lo, 8));
  hi = _mm_add_epi32(yhi, _mm_srai_epi32(hi, 8));
  _mm_storel_epi64((__m128i*)g, sat9_pack(lo, hi));
  mul32(cb, 454, &lo, &hi);
  lo = _mm_add_epi32(ylo, _mm_srai_epi32(_mm_add_epi32(lo, half), 8));
  hi = _mm_add_epi32(yhi, _mm_srai_epi32(_mm_add_epi32(hi, half), 8));
  _mm_storel_epi64((__m128i*)b, sat9_pack(lo, hi));
}
#endif

static inline void convert8(const int8_t* y, const int8_t* cr, const int8_t* cb, int8_t* r, int8_t* g, int8_t* b) {
#if MDEC_HAVE_SSE2
  if (s_simd) {
    convert8_sse2(y, cr, cb, r, g, b);
    return;
  }
#endif
  convert8_scalar(y, cr, cb, r, g, b);
}

static inline void pack24(const int8_t* r, const int8_t* g, const int8_t* b, int is_signed, uint8_t* out) {
  uint8_t x = is_signed ? 0 : 0x80;
  for (int i = 0; i < 8; i++) {
    out[3 * i] = (uint8_t)r[i] ^ x;
    out[3 * i + 1] = (uint8_t)g[i] ^ x;
    out[3 * i + 2] = (uint8_t)b[i] ^ x;
  }
}

void mdec_encode_row24(const int8_t* y, const int8_t* cr, const int8_t* cb, int is_signed, uint8_t* out) {
  int8_t r[8], g[8], b[8];
  convert8(y, cr, cb, r, g, b);
  pack24(r, g, b, is_signed, out);
}

void mdec_encode_row24_reference(const int8_t* y, const int8_t* cr, const int8_t* cb, int is_signed, uint8_t* out) {
  int8_t r[8], g[8], b[8];
  convert8_scalar(y, cr, cb, r, g, b);
  pack24(r, g, b, is_signed, out);
}

static inline uint32_t to5(int8_t c) {
  uint32_t u = (uint8_t)c ^ 0x80u;
  uint32_t v = (u + 4) >> 3;
  return v > 31 ? 31 : v;
}

// A 5-bit channel of 15-bit output, rounded once from the conversion's whole
// sum t = Y * 256 + the chroma term (before its rounding): rounding to 8
// bits first and then to 5 would round some pixels up twice. Sums beyond
// the byte range wrap and saturate as the 8-bit output does.
static inline uint32_t to5_sum(int32_t t) {
  int32_t v = (t + 128) >> 8;
  int8_t x = sat9(v);
  if (x != v) return to5(x);
  int32_t r = (t + 0x8400) >> 11;  // (t / 256 + 128 + 4) / 8
  return r > 31 ? 31u : (uint32_t)r;
}

#if MDEC_HAVE_SSE2
// to5_sum on eight sums, given as two vectors of four.
static inline __m128i to5_sum_sse2(__m128i lo, __m128i hi) {
  const __m128i half = _mm_set1_epi32(128), round5 = _mm_set1_epi32(0x8400);
  // The 8-bit value (|v| < 512 fits 16 bits), its 9-bit wrap and clamp.
  __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, half), 8), _mm_srai_epi32(_mm_add_epi32(hi, half), 8));
  __m128i x = _mm_srai_epi16(_mm_slli_epi16(v, 7), 7);
  x = _mm_min_epi16(_mm_max_epi16(x, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
  const __m128i in_range = _mm_cmpeq_epi16(x, v);
  const __m128i c31 = _mm_set1_epi16(31);
  __m128i once = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round5), 11), _mm_srai_epi32(_mm_add_epi32(hi, round5), 11));
  once = _mm_min_epi16(once, c31);
  __m128i wrapped = _mm_min_epi16(_mm_srai_epi16(_mm_add_epi16(x, _mm_set1_epi16(132)), 3), c31);
  return _mm_or_si128(_mm_and_si128(in_range, once), _mm_andnot_si128(in_range, wrapped));
}

static void encode_row15_sse2(const int8_t* yp, const int8_t* crp, const int8_t* cbp, uint16_t x, uint8_t* out) {
  __m128i y = widen8(yp), cr = widen8(crp), cb = widen8(cbp);
  __m128i llo = _mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(y, y), 16), 8);
  __m128i lhi = _mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(y, y), 16), 8);
  __m128i lo, hi, lo2, hi2;
  mul32(cr, 359, &lo, &hi);
  __m128i r5 = to5_sum_sse2(_mm_add_epi32(llo, lo), _mm_add_epi32(lhi, hi));
  mul32(cb, -88, &lo, &hi);
  mul32(cr, -183, &lo2, &hi2);
  const __m128i m31 = _mm_set1_epi32(~31), m7 = _mm_set1_epi32(~7);
  lo = _mm_add_epi32(llo, _mm_add_epi32(_mm_and_si128(lo, m31), _mm_and_si128(lo2, m7)));
  hi = _mm_add_epi32(lhi, _mm_add_epi32(_mm_and_si128(hi, m31), _mm_and_si128(hi2, m7)));
  __m128i g5 = to5_sum_sse2(lo, hi);
  mul32(cb, 454, &lo, &hi);
  __m128i b5 = to5_sum_sse2(_mm_add_epi32(llo, lo), _mm_add_epi32(lhi, hi));
  __m128i v = _mm_or_si128(r5, _mm_or_si128(_mm_slli_epi16(g5, 5), _mm_slli_epi16(b5, 10)));
  _mm_storeu_si128((__m128i*)out, _mm_xor_si128(v, _mm_set1_epi16((short)x)));
}
#endif

static void encode_row15(const int8_t* y, const int8_t* cr, const int8_t* cb, uint8_t* out) {
  uint32_t x = (mdec.set_bit15 ? 0x8000u : 0u) ^ (mdec.is_signed ? 0x4210u : 0u);
#if MDEC_HAVE_SSE2
  if (s_simd) {
    encode_row15_sse2(y, cr, cb, (uint16_t)x, out);
    return;
  }
#endif
  for (int i = 0; i < 8; i++) {
    int32_t l = y[i] * 256;
    uint32_t r5 = to5_sum(l + cr[i] * 359);
    uint32_t g5 = to5_sum(l + ((cb[i] * -88) & ~31) + ((cr[i] * -183) & ~7));
    uint32_t b5 = to5_sum(l + cb[i] * 454);
    uint32_t v = (r5 | g5 << 5 | b5 << 10) ^ x;
    out[2 * i] = (uint8_t)v;
    out[2 * i + 1] = (uint8_t)(v >> 8);
  }
}

int mdec_set_simd(int on) {
  int old = s_simd;
  s_simd = on && MDEC_HAVE_SSE2;
  return old;
}

// ---- buffers ---------------------------------------------------------------------------------

static bool grow_params(uint32_t halfwords) {
  if (halfwords <= mdec.params_cap) return true;
  uint64_t cap = mdec.params_cap ? mdec.params_cap : PARAM_MIN;
  while (cap < halfwords) cap *= 2;
  void* p = std::realloc(mdec.params, cap * sizeof(int16_t));
  if (!p) return false;
  mdec.params = (int16_t*)p;
  mdec.params_cap = (uint32_t)cap;
  return true;
}

static bool grow_output(uint32_t bytes) {
  if (bytes <= mdec.out_cap) return true;
  uint64_t cap = mdec.out_cap ? mdec.out_cap : OUT_MIN;
  while (cap < bytes) cap *= 2;
  void* p = std::realloc(mdec.out, cap);
  if (!p) return false;
  mdec.out = (uint8_t*)p;
  mdec.out_cap = (uint32_t)cap;
  return true;
}

// ---- decode ----------------------------------------------------------------------------------

// The block positions a colour macroblock's six blocks report in the status
// (Cr, Cb, then Y1..Y4).
static const uint8_t kBlockReported[6] = {4, 5, 0, 1, 2, 3};

static inline bool decoding() { return mdec.receiving && (mdec.command >> 29) == CMD_DECODE; }
static inline uint32_t fifo_halves() { return decoding() ? mdec.param_count - mdec.consumed : 0; }
static inline bool fifo_full() { return fifo_halves() + 2 > FIFO_HALVES; }

static void start_block(uint32_t c) {
  MdecRun& r = mdec.run;
  const uint8_t* quant = mdec.depth >= 2 && r.block < 2 ? mdec.quant_c : mdec.quant_y;
  std::memset(r.coef, 0, sizeof r.coef);
  int32_t level = sext10(c);
  int32_t dc;
  if (quant[0]) {
    dc = level * quant[0] * 16;
    dc += level > 0 ? -8 : level < 0 ? 8 : 0;
  } else {
    dc = level * 32;
  }
  r.coef[0] = clamp_coef(dc);
  r.q = (uint8_t)(c >> 10);
  r.pos = 0;
  r.ac = 0;
  r.in_block = 1;
  r.pad_seen = 0;
}

static void emit_macroblock(int8_t px[6][64]) {
  uint32_t bpp = mdec.depth == 2 ? 3 : 2;
  uint32_t size = 256 * bpp;
  if (mdec.out_len + size < mdec.out_len || !grow_output(mdec.out_len + size)) return;
  uint8_t* dst = mdec.out + mdec.out_len;
  const int8_t* cr = px[0];
  const int8_t* cb = px[1];
  for (int y = 0; y < 16; y++) {
    for (int half = 0; half < 2; half++) {
      const int8_t* ys = px[2 + (y >= 8 ? 2 : 0) + half] + (y & 7) * 8;
      int8_t crr[8], cbr[8];
      int base = (y >> 1) * 8 + half * 4;
      for (int i = 0; i < 8; i++) {
        crr[i] = cr[base + (i >> 1)];
        cbr[i] = cb[base + (i >> 1)];
      }
      uint8_t* o = dst + (y * 16 + half * 8) * bpp;
      if (bpp == 3)
        mdec_encode_row24(ys, crr, cbr, mdec.is_signed, o);
      else
        encode_row15(ys, crr, cbr, o);
    }
  }
  mdec.out_len += size;
}

// A 4-bit monochrome pixel: the unsigned 8-bit value rounded to 4 bits,
// saturating at 15; signed output flips the top bit, as 8-bit output does.
static inline uint8_t mono4(int8_t px, bool is_signed) {
  int n = ((px + 128) + 8) >> 4;
  if (n > 15) n = 15;
  return uint8_t(is_signed ? n ^ 8 : n);
}

static void emit_mono(const int8_t* px) {
  const uint32_t size = mdec.depth == 0 ? 32 : 64;  // 4-bit: two pixels a byte, low nibble first
  if (mdec.out_len + size < mdec.out_len || !grow_output(mdec.out_len + size)) return;
  uint8_t* o = mdec.out + mdec.out_len;
  if (size == 64) {
    uint8_t x = mdec.is_signed ? 0 : 0x80;
    for (int i = 0; i < 64; i++) o[i] = (uint8_t)px[i] ^ x;
  } else {
    for (int i = 0; i < 32; i++)
      o[i] = (uint8_t)(mono4(px[2 * i], mdec.is_signed) | mono4(px[2 * i + 1], mdec.is_signed) << 4);
  }
  mdec.out_len += size;
}

// The block being read is complete: its pixels are made, and a finished
// macroblock (every block in monochrome) goes to the output.
static void end_block() {
  MdecRun& r = mdec.run;
  r.in_block = 0;
  mdec.blocks++;
  if (mdec.depth < 2) {
    idct_dispatch(r.coef, r.ac, r.px[0]);
    mdec.macroblocks++;
    g_mdec_macroblock_total++;
    emit_mono(r.px[0]);
    return;
  }
  idct_dispatch(r.coef, r.ac, r.px[r.block]);
  if (++r.block == 6) {
    r.block = 0;
    emit_macroblock(r.px);
    mdec.macroblocks++;
    g_mdec_macroblock_total++;
    mdec_last_color_decode_cycle = (int64_t)psx_get_cycle_count();
  }
  mdec.current_block = kBlockReported[r.block];
}

// One parameter halfword of a decode.
static void feed(uint32_t c) {
  MdecRun& r = mdec.run;
  if (!r.in_block) {
    if (c == RLE_PAD) {
      r.pad_seen = 1;  // padding before a block is skipped
      return;
    }
    start_block(c);
    return;
  }
  if (c == RLE_PAD) {
    end_block();
    return;
  }
  uint32_t k = r.pos + (c >> 10) + 1;
  if (k > 63) {
    end_block();
    return;
  }
  r.pos = (uint8_t)k;
  const uint8_t* quant = mdec.depth >= 2 && r.block < 2 ? mdec.quant_c : mdec.quant_y;
  int32_t level = sext10(c);
  int32_t f = quant[k] * r.q;
  int32_t v;
  if (f) {
    v = ((level * f) >> 3) * 16;
    v += level > 0 ? -8 : level < 0 ? 8 : 0;
  } else {
    v = level * 32;
  }
  int16_t cv = clamp_coef(v);
  r.coef[zigzag_to_linear[k]] = cv;
  r.ac |= cv != 0;
  if (k == 63) end_block();
}

// Every parameter is in and read: the input ran out. Padding alone left
// before a block starts one with its last code; a colour macroblock missing
// blocks gives nothing (end state 3 to 7 after 1 to 5 blocks).
static void finish_decode() {
  MdecRun& r = mdec.run;
  if (!r.in_block && r.pad_seen) start_block(RLE_PAD);
  if (r.in_block) end_block();
  mdec.end_state = mdec.depth >= 2 && r.block ? (uint32_t)r.block + 2 : 1;
  if (mdec.depth >= 2) mdec_last_color_decode_cycle = (int64_t)psx_get_cycle_count();
  mdec.provided = mdec.param_count;
  mdec.run = MdecRun{};
  mdec.current_block = 4;
  mdec.param_capacity = mdec.param_count = 0;
  mdec.receiving = 0;
}

// Decodes what has arrived. A macroblock given out (a block in monochrome)
// stops decoding until it is read, unless `at_once` (a new command word came
// while the decode still ran: it ends first, its output kept in order).
static void pump(bool at_once) {
  const uint16_t* h = (const uint16_t*)mdec.params;
  while (decoding()) {
    if (mdec.consumed == mdec.param_count) {
      if (mdec.param_count == mdec.param_capacity) finish_decode();
      return;
    }
    if (!at_once && mdec.out_pos < mdec.out_len) return;
    feed(h[mdec.consumed++]);
  }
}

static void execute_command() {
  const uint8_t* bytes = (const uint8_t*)mdec.params;  // little-endian host: low byte first
  switch (mdec.command >> 29) {
    case CMD_SET_QUANT:
      std::memcpy(mdec.quant_y, bytes, 64);
      std::memcpy(mdec.quant_c, (mdec.command & 1) ? bytes + 64 : bytes, 64);
      break;
    case CMD_SET_SCALE:
      for (int i = 0; i < 64; i++) mdec.scale[(i % 8) * 8 + i / 8] = (int16_t)(mdec.params[i] >> 3);
      break;
  }
  mdec.current_block = 4;
  mdec.param_capacity = mdec.param_count = 0;
  mdec.receiving = 0;
}

static void start_command(uint32_t word) {
  // The decode before has all its input but had not read it all (its output
  // waited): it ends first, its output kept in order.
  if (decoding()) pump(true);
  mdec.command = word;
  mdec.commanded = 1;
  mdec.current_block = 4;
  mdec.receiving = 1;
  mdec.param_count = 0;
  mdec.set_bit15 = (word >> 25) & 1;
  mdec.is_signed = (word >> 26) & 1;
  mdec.depth = (word >> 27) & 3;
  uint32_t cap = 0;
  switch (word >> 29) {
    case CMD_DECODE:
      cap = (word & 0xFFFFu) * 2;
      break;
    case CMD_SET_QUANT:
      cap = (word & 1) ? 64 : 32;
      break;
    case CMD_SET_SCALE:
      cap = 64;
      break;
  }
  mdec.param_capacity = cap;
  if (cap == 0 || !grow_params(cap)) {
    mdec.param_capacity = 0;
    mdec.receiving = 0;
    return;
  }
  if ((word >> 29) == CMD_DECODE) {
    g_mdec_decode_count++;
    mdec.macroblocks = mdec.blocks = mdec.end_state = mdec.consumed = mdec.provided = 0;
    mdec.out_words_read = mdec.empty_reads = 0;
    mdec.run = MdecRun{};
  }
}

static inline bool needs_params() { return mdec.receiving && mdec.param_count < mdec.param_capacity; }

static void took_params() {
  if (decoding())
    pump(false);
  else if (mdec.param_count == mdec.param_capacity)
    execute_command();
}

static void write_data(uint32_t word) {
  if (!needs_params()) {
    start_command(word);
    return;
  }
  mdec.params[mdec.param_count++] = (int16_t)(word & 0xFFFF);
  if (mdec.param_count < mdec.param_capacity) mdec.params[mdec.param_count++] = (int16_t)(word >> 16);
  took_params();
}

// ---- ports and DMA ------------------------------------------------------------------------------

void mdec_dma_write_word(uint32_t word) { write_data(word); }

uint32_t mdec_dma_write_words(const uint8_t* src, uint32_t n) {
  uint32_t taken = 0;
  while (taken < n) {
    if (!needs_params()) {
      if (decoding()) break;  // the next command waits until this decode has read its input
      uint32_t w;
      std::memcpy(&w, src + 4 * taken, 4);
      start_command(w);
      taken++;
      continue;
    }
    uint32_t want = (mdec.param_capacity - mdec.param_count + 1) / 2;
    if (decoding()) {
      if (fifo_full()) break;
      uint32_t room = (FIFO_HALVES - fifo_halves()) / 2;
      if (want > room) want = room;
    }
    uint32_t k = want < n - taken ? want : n - taken;
    uint32_t halves = k * 2;
    if (halves > mdec.param_capacity - mdec.param_count) halves = mdec.param_capacity - mdec.param_count;
    std::memcpy(mdec.params + mdec.param_count, src + 4 * taken, halves * 2);
    mdec.param_count += halves;
    taken += k;
    took_params();
  }
  return taken;
}

// Input is wanted: no command is receiving (the next word is one), or the
// one receiving still needs parameters and, for a decode, its input FIFO has
// room for a word.
int mdec_dma_write_ready() {
  if (!mdec.receiving) return 1;
  return needs_params() && !fifo_full();
}

int mdec_dma_read_ready() { return mdec.out_pos < mdec.out_len; }

static inline uint32_t take_output_word() {
  uint32_t w = 0;
  uint32_t left = mdec.out_len - mdec.out_pos;
  uint32_t k = left < 4 ? left : 4;
  std::memcpy(&w, mdec.out + mdec.out_pos, k);  // little-endian host; missing bytes stay 0
  mdec.out_pos += k;
  mdec.out_words_read++;
  if (mdec.out_pos >= mdec.out_len) {
    mdec.out_len = mdec.out_pos = 0;
    pump(false);  // the decode waiting for this read goes on
  }
  return w;
}

uint32_t mdec_dma_read_word() {
  if (mdec.out_pos >= mdec.out_len) {
    mdec.out_words_read++;
    mdec.empty_reads++;
    return 0;
  }
  return take_output_word();
}

uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t n) {
  uint32_t i = 0;
  while (i < n && mdec.out_pos < mdec.out_len) dst[i++] = take_output_word();
  return i;
}

uint32_t mdec_run_words(const uint32_t* words, uint32_t n, uint32_t* out, uint32_t cap) {
  uint32_t taken = 0, got = 0;
  for (;;) {
    uint32_t took = mdec_dma_write_words(reinterpret_cast<const uint8_t*>(words + taken), n - taken);
    taken += took;
    uint32_t read = 0;
    while (mdec.out_pos < mdec.out_len) {
      uint32_t w = take_output_word();
      if (got < cap) out[got] = w;
      got++;
      read++;
    }
    if (took == 0 && read == 0) return got;
  }
}

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { mdec.dma_in_words += words; }
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

static uint32_t status_word() {
  // The words still wanted, less one: 0xFFFF once a command has all of
  // them, 0 before the first command after power-on or a reset.
  uint32_t st = needs_params() ? ((mdec.param_capacity - mdec.param_count + 1) >> 1) - 1 : mdec.commanded ? 0xFFFFu : 0;
  st |= (uint32_t)(mdec.current_block & 7) << 16;
  st |= (uint32_t)mdec.set_bit15 << 23;
  st |= (uint32_t)mdec.is_signed << 24;
  st |= (uint32_t)(mdec.depth & 3) << 25;
  // Bit 31 the output is empty, 30 the input FIFO is full, 29 busy, 28 and
  // 27 the DMA requests for input and output.
  bool out_empty = mdec.out_pos >= mdec.out_len;
  if (out_empty) st |= 1u << 31;
  if (fifo_full()) st |= 1u << 30;
  if (mdec.receiving || (!out_empty && mdec.out_len - mdec.out_pos > 128)) st |= 1u << 29;
  if (mdec.in_enable && mdec_dma_write_ready()) st |= 1u << 28;
  if (mdec.out_enable && !out_empty) st |= 1u << 27;
  mdec.last_status = st;
  return st;
}

void mdec_write(uint32_t address, uint32_t value) {
  if ((address & 7) == 0) {
    write_data(value);
    return;
  }
  if (value & (1u << 31)) {
    MdecState keep = mdec;
    mdec = MdecState{};
    mdec.params = keep.params;
    mdec.params_cap = keep.params_cap;
    mdec.out = keep.out;
    mdec.out_cap = keep.out_cap;
    std::memcpy(mdec.quant_y, keep.quant_y, 64);
    std::memcpy(mdec.quant_c, keep.quant_c, 64);
    std::memcpy(mdec.scale, keep.scale, sizeof mdec.scale);
    mdec.current_block = 4;
  }
  mdec.out_enable = (value >> 29) & 1;
  mdec.in_enable = (value >> 30) & 1;
}

uint32_t mdec_read(uint32_t address) {
  if ((address & 7) == 0) return mdec_dma_read_word();
  return status_word();
}

// ---- movie detection -----------------------------------------------------------------------------

int mdec_recently_active(int frames) {
  if (mdec_last_color_decode_cycle == kNeverDecoded) return 0;
  int64_t age = (int64_t)psx_get_cycle_count() - mdec_last_color_decode_cycle;
  return age <= (int64_t)frames * kRecentStep + kRecentStep / 2;
}

int64_t mdec_color_age_cycles() {
  if (mdec_last_color_decode_cycle == kNeverDecoded) return -1;
  int64_t now = (int64_t)psx_get_cycle_count();
  return now < mdec_last_color_decode_cycle ? -1 : now - mdec_last_color_decode_cycle;
}

uint64_t mdec_get_decode_count() { return g_mdec_decode_count; }
uint64_t mdec_get_macroblock_total() { return g_mdec_macroblock_total; }

// ---- diagnostics ----------------------------------------------------------------------------------

void mdec_debug_get_state(MdecDebugState* o) {
  *o = MdecDebugState{mdec.command,        mdec.param_capacity, mdec.param_count, mdec.out_len,
                      mdec.out_pos,        mdec.depth,          mdec.is_signed,   mdec.set_bit15,
                      mdec.receiving,      mdec.commanded,       mdec.in_enable,   mdec.out_enable,
                      mdec.last_status,    mdec.macroblocks,    mdec.blocks,      mdec.end_state,
                      mdec.consumed,       mdec.provided,       mdec.dma_in_words, mdec.out_words_read,
                      mdec.empty_reads};
}

uint64_t mdec_debug_get_event_total() { return mdec_trace_seq; }

uint32_t mdec_debug_copy_events(uint64_t from, uint64_t to, MdecEvent* out, uint32_t max) {
  uint64_t total = mdec_trace_seq;
  uint64_t lo = total > MDEC_EVENT_RING_SIZE ? total - MDEC_EVENT_RING_SIZE : 0;
  if (from < lo) from = lo;
  if (to > total) to = total;
  uint32_t n = 0;
  for (uint64_t q = from; q < to && n < max; q++) out[n++] = mdec_trace[q % MDEC_EVENT_RING_SIZE];
  return n;
}

// The clear at every boot hands the pages back rather than touching them.
void mdec_debug_clear() {
  diag_ring_release(mdec_trace);
  mdec_trace_seq = 0;
}

// ---- state section ---------------------------------------------------------------------------------

// A decode that has read some of its input saves where it stands (version
// 3, the run after the output bytes); any other state is version 2.
static bool saves_run() { return decoding() && mdec.consumed > 0; }

uint32_t mdec_snapshot_bytes() {
  uint64_t n = MDEC_SNAPSHOT_HEADER + 2ull * mdec.param_count + mdec.out_len + (saves_run() ? MDEC_SNAPSHOT_RUN : 0);
  return n > 0xFFFFFFFFull ? 0 : (uint32_t)n;
}

uint32_t mdec_snapshot_write(uint8_t* dst) {
  PstWriter w = pst_writer(dst, mdec_snapshot_bytes());
  const bool run = saves_run();
  for (uint32_t v : {run ? (uint32_t)SNAP_VERSION_RUN : (uint32_t)SNAP_VERSION, mdec.command, mdec.param_capacity, mdec.last_status, mdec.macroblocks,
                     mdec.blocks, mdec.end_state, mdec.consumed, mdec.provided, mdec.dma_in_words,
                     mdec.out_words_read, mdec.empty_reads, mdec.out_pos, 0u, 0u})
    pst_w_u32(&w, v);
  for (uint8_t v : {mdec.set_bit15, mdec.is_signed, mdec.depth, mdec.current_block, mdec.receiving, mdec.commanded,
                    mdec.in_enable, mdec.out_enable})
    pst_w_u8(&w, v);
  pst_w_bytes(&w, mdec.quant_y, 64);
  pst_w_bytes(&w, mdec.quant_c, 64);
  for (int16_t v : mdec.scale) pst_w_u16(&w, (uint16_t)v);
  pst_w_u32(&w, mdec.param_count);
  pst_w_u32(&w, mdec.out_len);
  int64_t age = mdec_color_age_cycles();
  uint64_t a = age < 0 ? ~0ull : (uint64_t)age;
  pst_w_u32(&w, (uint32_t)a);
  pst_w_u32(&w, (uint32_t)(a >> 32));
  pst_w_bytes(&w, mdec.params, 2 * mdec.param_count);
  pst_w_bytes(&w, mdec.out, mdec.out_len);
  if (run) {
    const MdecRun& r = mdec.run;
    for (int16_t v : r.coef) pst_w_u16(&w, (uint16_t)v);
    pst_w_bytes(&w, r.px, sizeof r.px);
    for (uint8_t v : {r.in_block, r.pad_seen, r.pos, r.q, r.block, r.ac, (uint8_t)0, (uint8_t)0}) pst_w_u8(&w, v);
  }
  return w.count;
}

// The section parsed, without the two variable parts.
struct MdecSection {
  uint32_t version;
  MdecState st;
  uint64_t age;
  const uint8_t* params;
  const uint8_t* output;
};

static bool parse_section(const uint8_t* data, size_t size, MdecSection* sec) {
  if (!data || size < MDEC_SNAPSHOT_HEADER) return false;
  PstReader r{data, data + size};
  MdecState& m = sec->st;
  m = MdecState{};
  uint32_t zero[2];
  bool ok = pst_r_u32(&r, &sec->version);
  for (uint32_t* v : {&m.command, &m.param_capacity, &m.last_status, &m.macroblocks, &m.blocks, &m.end_state,
                      &m.consumed, &m.provided, &m.dma_in_words, &m.out_words_read, &m.empty_reads, &m.out_pos,
                      &zero[0], &zero[1]})
    ok = ok && pst_r_u32(&r, v);
  for (uint8_t* v : {&m.set_bit15, &m.is_signed, &m.depth, &m.current_block, &m.receiving, &m.commanded,
                     &m.in_enable, &m.out_enable})
    ok = ok && pst_r_u8(&r, v);
  ok = ok && pst_r_bytes(&r, m.quant_y, 64) && pst_r_bytes(&r, m.quant_c, 64);
  for (int16_t& v : m.scale) {
    uint16_t h = 0;
    ok = ok && pst_r_u16(&r, &h);
    v = (int16_t)h;
  }
  uint32_t lo = 0, hi = 0;
  ok = ok && pst_r_u32(&r, &m.param_count) && pst_r_u32(&r, &m.out_len) && pst_r_u32(&r, &lo) && pst_r_u32(&r, &hi);
  if (!ok) return false;
  sec->age = (uint64_t)hi << 32 | lo;
  if (sec->version < 1 || sec->version > SNAP_VERSION_RUN) return false;
  if (m.param_count > SNAP_MAX_PARAMS || m.param_capacity > SNAP_MAX_PARAMS) return false;
  if (m.receiving && m.param_count > m.param_capacity) return false;
  if (m.out_len > SNAP_MAX_OUTPUT || m.out_len < m.out_pos) return false;
  if (m.depth > 3 || m.current_block > 7) return false;
  const uint64_t body = 2ull * m.param_count + m.out_len;
  if (size - MDEC_SNAPSHOT_HEADER < body) return false;
  sec->params = data + MDEC_SNAPSHOT_HEADER;
  sec->output = sec->params + 2ull * m.param_count;
  const bool decode = m.receiving && (m.command >> 29) == CMD_DECODE;
  if (sec->version < SNAP_VERSION_RUN) {
    // No decode had read any input then: one receiving starts from its first
    // parameter, its counters new.
    if (decode) {
      m.macroblocks = m.blocks = m.end_state = m.consumed = m.provided = 0;
      m.out_words_read = m.empty_reads = 0;
    }
    return true;
  }
  if (!decode || m.consumed == 0 || m.consumed > m.param_count) return false;
  if (size - MDEC_SNAPSHOT_HEADER - body < MDEC_SNAPSHOT_RUN) return false;
  PstReader rr{sec->output + m.out_len, data + size};
  MdecRun& run = m.run;
  for (int16_t& v : run.coef) {
    uint16_t h = 0;
    ok = ok && pst_r_u16(&rr, &h);
    v = (int16_t)h;
  }
  ok = ok && pst_r_bytes(&rr, run.px, sizeof run.px);
  uint8_t pad[2];
  for (uint8_t* v : {&run.in_block, &run.pad_seen, &run.pos, &run.q, &run.block, &run.ac, &pad[0], &pad[1]})
    ok = ok && pst_r_u8(&rr, v);
  return ok && run.in_block <= 1 && run.pad_seen <= 1 && run.ac <= 1 && run.pos <= 63 && run.q <= 63 &&
         run.block < (m.depth >= 2 ? 6 : 1);
}

// The queues a section needs, made room for: when validation has passed,
// the read that follows can no longer fail for want of memory.
static bool reserve_for(const MdecState& m) {
  uint32_t need_params = m.param_count > m.param_capacity ? m.param_count : m.param_capacity;
  return grow_params(need_params) && grow_output(m.out_len);
}

int mdec_snapshot_validate(const uint8_t* data, size_t size) {
  MdecSection sec;
  return parse_section(data, size, &sec) && reserve_for(sec.st) ? 1 : 0;
}

int mdec_snapshot_read(const uint8_t* data, size_t size) {
  MdecSection sec;
  if (!parse_section(data, size, &sec)) return 0;
  const MdecState& m = sec.st;
  if (!reserve_for(m)) return 0;
  MdecState keep = mdec;
  mdec = m;
  mdec.params = keep.params;
  mdec.params_cap = keep.params_cap;
  mdec.out = keep.out;
  mdec.out_cap = keep.out_cap;
  if (m.param_count) std::memcpy(mdec.params, sec.params, 2ull * m.param_count);
  if (m.out_len) std::memcpy(mdec.out, sec.output, m.out_len);
  pump(false);  // an older state's decode reads what it holds
  uint64_t now = psx_get_cycle_count();
  if (sec.age == ~0ull || sec.age > now || (sec.version == 1 && sec.age == 1000))
    mdec_last_color_decode_cycle = kNeverDecoded;
  else
    mdec_last_color_decode_cycle = (int64_t)(now - sec.age);
  return 1;
}

// ---- start-up ----------------------------------------------------------------------------------------

static inline uint32_t lcg(uint32_t* x) { return *x = *x * 1664525u + 1013904223u; }

int mdec_selfcheck() {
  const uint8_t saved_signed = mdec.is_signed, saved_depth = mdec.depth;
  int16_t saved[64];
  std::memcpy(saved, mdec.scale, sizeof saved);
  for (int k = 0; k < 8; k++)
    for (int j = 0; j < 8; j++) mdec.scale[k * 8 + j] = (int16_t)(-1024 + 256 * (((j - k) % 9 + 9) % 9));
  int failed = 0;
  uint32_t x = 0xC0FFEEu;
  alignas(16) int16_t blk[64];
  int8_t a[64], b[64];
  for (int round = 0; round < 512 && !failed; round++) {
    bool dc_only = round < 8;
    for (int i = 0; i < 64; i++) {
      int16_t v = (int16_t)((int32_t)(lcg(&x) >> 16) - 32768);
      blk[i] = dc_only ? 0 : v;
    }
    if (dc_only) blk[0] = (int16_t)(100 * round);
    idct_dispatch(blk, !dc_only, a);
    mdec_idct_block_reference(blk, mdec.scale, b);
    if (std::memcmp(a, b, 64)) failed = 1;
  }
  std::memset(mdec.scale, 0, sizeof mdec.scale);
  x = 0xBADC0DEEu;
  for (int row = 0; row < 320 && !failed; row++) {
    int8_t y[8], cr[8], cb[8];
    for (int i = 0; i < 8; i++) {
      y[i] = (int8_t)(lcg(&x) >> 24);
      cr[i] = (int8_t)(lcg(&x) >> 24);
      cb[i] = (int8_t)(lcg(&x) >> 24);
    }
    int sgn = row >= 256;
    uint8_t p[24], q[24];
    mdec_encode_row24(y, cr, cb, sgn, p);
    mdec_encode_row24_reference(y, cr, cb, sgn, q);
    if (std::memcmp(p, q, 24)) failed = 2;
  }
  std::memcpy(mdec.scale, saved, sizeof saved);
  mdec.is_signed = saved_signed;
  mdec.depth = saved_depth;
  return failed;
}

void mdec_init() {
  int16_t* params = mdec.params;
  uint8_t* out = mdec.out;
  uint32_t pc = mdec.params_cap, oc = mdec.out_cap;
  mdec = MdecState{};
  mdec.params = params;
  mdec.params_cap = pc;
  mdec.out = out;
  mdec.out_cap = oc;
  std::memset(mdec.quant_y, 1, 64);
  std::memset(mdec.quant_c, 1, 64);
  mdec.current_block = 4;
  mdec_last_color_decode_cycle = kNeverDecoded;
  mdec_debug_clear();
  if (int stage = mdec_selfcheck()) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "MDEC self-check failed: vector and scalar %s differ",
                  stage == 1 ? "IDCT" : "colour conversion");
    std::fprintf(stderr, "kelvane: %s\n", msg);
    psx_fatal_halt(msg);
  }
}
