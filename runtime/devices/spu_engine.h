// The sound processor's signal arithmetic as pure helpers: ADPCM block
// decode, the envelope step rule shared by ADSR and volume sweeps, and the
// 4-point Gaussian interpolation. All integer and exact; every clamp, shift
// and rounding here is what the guest hears. The mixer in spu.cpp calls
// these once per 44,100 Hz output frame, so they stay inline.
#pragma once
#include <cstdint>

#include <emmintrin.h>

extern const int16_t spu_gauss_table[512];
// The same weights by position: for i in 0..255 the four taps' weights
// (entries 255-i, 511-i, 256+i and i) side by side, so that one
// multiply-add of two lanes each forms the interpolation's sum.
struct SpuGaussTaps {
  alignas(8) int16_t w[256][4];
};
extern const SpuGaussTaps spu_gauss_taps;

struct SpuSweep {
  int16_t level;
  uint32_t counter;
};

static inline int32_t spu_clamp16(int32_t v) {
  return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v);
}

// Decodes one 16-byte block into 28 samples, carrying the predictor state
// (newest, previous). Returns the block's flags byte.
static inline uint8_t spu_adpcm_decode(const uint8_t* block, int16_t* out, int16_t* newest, int16_t* previous) {
  static const int32_t f0_table[5] = {0, 60, 115, 98, 122};
  static const int32_t f1_table[5] = {0, 0, -52, -55, -60};
  int shift = block[0] & 0x0F;
  if (shift > 12) shift = 12;
  int filter = block[0] >> 4;
  int32_t f0 = filter < 5 ? f0_table[filter] : 0;
  int32_t f1 = filter < 5 ? f1_table[filter] : 0;
  // The nibbles first (no dependency between them), then the prediction,
  // which runs from sample to sample; filter 0 predicts nothing.
  int32_t raw[28];
  for (int k = 0; k < 14; k++) {
    const uint32_t b = block[2 + k];  // low nibble first
    raw[2 * k] = (int32_t)(int16_t)(uint16_t)(b << 12) >> shift;
    raw[2 * k + 1] = (int32_t)(int16_t)(uint16_t)((b & 0xF0u) << 8) >> shift;
  }
  int32_t n = *newest, p = *previous;
  if (f0 == 0 && f1 == 0) {
    for (int i = 0; i < 28; i++) out[i] = (int16_t)raw[i];  // a nibble shifted stays within 16 bits
    n = out[27];
    p = out[26];
  } else {
    for (int i = 0; i < 28; i++) {
      int32_t s = spu_clamp16(raw[i] + ((n * f0 + p * f1 + 32) >> 6));
      p = n;
      n = s;
      out[i] = (int16_t)s;
    }
  }
  *newest = (int16_t)n;
  *previous = (int16_t)p;
  return block[1];
}

// The envelope rule for one rate, direction and mode, decoded: the step
// and counter increment at levels where an exponential increase has not
// slowed down yet, and from its threshold (0x6000) on. rate is 7 bits;
// top_rate is the phase's highest rate (0x7F, or 0x7C for release), which
// never advances.
struct SpuEnvRule {
  int32_t step, inc;
  int32_t step_hi, inc_hi;
  bool exp_inc, exp_dec;
};

static inline SpuEnvRule spu_env_rule(int rate, bool decrease, bool exponential, int top_rate) {
  const int s = rate >> 2, t = rate & 3;
  int32_t step = decrease ? t - 8 : 7 - t;
  int32_t inc;
  if (rate < 44) {
    step = step * (1 << (11 - s));
    inc = 0x8000;
  } else if (rate < 48) {
    inc = 0x8000;
  } else {
    inc = 0x8000 >> (s - 11);
  }
  SpuEnvRule e;
  e.exp_inc = exponential && !decrease;
  e.exp_dec = exponential && decrease;
  e.step = e.step_hi = step;
  e.inc = e.inc_hi = inc;
  if (e.exp_inc) {
    if (rate < 40) {
      e.step_hi = step >> 2;
    } else if (rate < 44) {
      e.step_hi = step >> 1;
      e.inc_hi = 0x4000;
    } else if (rate < 48) {
      e.inc_hi = 0x2000;
    } else {
      e.inc_hi = inc >> 2;
    }
  }
  if (e.inc == 0 && rate != top_rate) e.inc = 1;
  if (e.inc_hi == 0 && rate != top_rate) e.inc_hi = 1;
  return e;
}

// One step of a decoded rule. threshold_level is the value the
// exponential-increase threshold looks at (the level itself for ADSR; the
// unclamped magnitude for sweeps); an exponential decrease scales its step
// by the level.
static inline void spu_env_apply(const SpuEnvRule& e, int32_t threshold_level, int16_t* level, uint32_t* counter) {
  int32_t lvl = *level, step = e.step, inc = e.inc;
  if (e.exp_inc && threshold_level >= 0x6000) {
    step = e.step_hi;
    inc = e.inc_hi;
  }
  if (e.exp_dec) step = (step * lvl) >> 15;
  const uint32_t c = *counter + (uint32_t)inc;
  if (!(c & 0x8000)) {
    *counter = c;
    return;
  }
  *counter = 0;
  lvl += step;
  *level = (int16_t)(lvl < 0 ? 0 : (lvl > 0x7FFF ? 0x7FFF : lvl));
}

// One step of the envelope rule (decoded afresh: mixers that step the same
// rule for many frames decode it once with spu_env_rule).
static inline void spu_env_step(int rate, bool decrease, bool exponential, int top_rate, int32_t threshold_level,
                                int16_t* level, uint32_t* counter) {
  spu_env_apply(spu_env_rule(rate, decrease, exponential, top_rate), threshold_level, level, counter);
}

// One step of a volume register in sweep mode (bit 15 set); fixed-mode
// registers hold their level and are left alone.
static inline void spu_sweep_step(SpuSweep* sw, uint16_t reg) {
  if (!(reg & 0x8000)) return;
  bool exponential = reg & 0x4000, decrease = reg & 0x2000, negative = reg & 0x1000;
  int32_t raw = negative ? -(int32_t)sw->level : sw->level;
  int16_t m = (int16_t)(raw < 0 ? 0 : (raw > 0x7FFF ? 0x7FFF : raw));
  spu_env_step(reg & 0x7F, decrease, exponential, 0x7F, raw > 0x5FFF ? 0x6000 : 0, &m, &sw->counter);
  sw->level = negative ? (int16_t)-m : m;
}

// Gaussian interpolation between s[-3..0] (s points at the newest of the
// four) at the 8-bit position i, truncated to 16 bits.
// The products and their sums stay far inside 32 bits (every weight is
// below 0x6000), so the paired sums are the plain sum's.
static inline int16_t spu_gauss_interp(const int16_t* s, int i) {
  const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(spu_gauss_taps.w[i]));
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s - 3));
  const __m128i p = _mm_madd_epi16(w, x);
  const int32_t v = (_mm_cvtsi128_si32(p) + _mm_cvtsi128_si32(_mm_srli_epi64(p, 32))) >> 15;
  return (int16_t)(uint16_t)(uint32_t)v;
}
