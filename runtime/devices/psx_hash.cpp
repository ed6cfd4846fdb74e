// CRC-32 and SHA-256. The CRC tables are built at compile time, so first use
// from two threads at once (main thread and overlay set-up worker) is race
// free and the hot loop never checks a ready flag. File hashing prefers the
// platform's provider (OpenSSL's libcrypto) and falls back to our own code;
// both give identical digests. On x86-64 CPUs with carry-less multiply, long
// CRC runs are folded 64 bytes at a time (256 where the multiply spans 512-bit
// registers); the table code handles the rest and every other CPU, with the
// same result. SHA-256 blocks go through the
// CPU's SHA instructions where it has them, the scalar rounds elsewhere.
// Both choices are made once, when the program is loaded.
#include "runtime/devices/psx_hash.h"

#include "platform/plat_file.h"

#include <openssl/evp.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

struct CrcTables {
  uint32_t t[8][256];
};

constexpr CrcTables make_crc_tables() {
  CrcTables tb{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    tb.t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t prev = tb.t[k - 1][i];
      tb.t[k][i] = (prev >> 8) ^ tb.t[0][prev & 0xFF];
    }
  return tb;
}

constexpr CrcTables s_crc = make_crc_tables();

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// One round with the working variables renamed instead of moved: eight
// consecutive rounds bring them back to their starting places. The schedule
// lives in a 16-word ring, expanded just ahead of its use.
#define SHA_SIG0(x) (rotr(x, 7) ^ rotr(x, 18) ^ ((x) >> 3))
#define SHA_SIG1(x) (rotr(x, 17) ^ rotr(x, 19) ^ ((x) >> 10))
#define SHA_ROUND(a, b, c, d, e, f, g, h, i, wi)                                           \
  do {                                                                                     \
    uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + K[i] + (wi); \
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));    \
    d += t1;                                                                               \
    h = t1 + t2;                                                                           \
  } while (0)
#define SHA_W(i) (w[(i) & 15] += SHA_SIG1(w[((i) - 2) & 15]) + w[((i) - 7) & 15] + SHA_SIG0(w[((i) - 15) & 15]))

// The rounds, inlined into one function per instruction set.
__attribute__((always_inline)) inline void sha256_compress_body(uint32_t st[8], const uint8_t* p) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
  for (int i = 0; i < 16; i += 8) {
    SHA_ROUND(a, b, c, d, e, f, g, h, i + 0, w[i + 0]);
    SHA_ROUND(h, a, b, c, d, e, f, g, i + 1, w[i + 1]);
    SHA_ROUND(g, h, a, b, c, d, e, f, i + 2, w[i + 2]);
    SHA_ROUND(f, g, h, a, b, c, d, e, i + 3, w[i + 3]);
    SHA_ROUND(e, f, g, h, a, b, c, d, i + 4, w[i + 4]);
    SHA_ROUND(d, e, f, g, h, a, b, c, i + 5, w[i + 5]);
    SHA_ROUND(c, d, e, f, g, h, a, b, i + 6, w[i + 6]);
    SHA_ROUND(b, c, d, e, f, g, h, a, i + 7, w[i + 7]);
  }
#pragma GCC unroll 6  // constant ring indices and round constants
  for (int i = 16; i < 64; i += 8) {
    SHA_ROUND(a, b, c, d, e, f, g, h, i + 0, SHA_W(i + 0));
    SHA_ROUND(h, a, b, c, d, e, f, g, i + 1, SHA_W(i + 1));
    SHA_ROUND(g, h, a, b, c, d, e, f, i + 2, SHA_W(i + 2));
    SHA_ROUND(f, g, h, a, b, c, d, e, i + 3, SHA_W(i + 3));
    SHA_ROUND(e, f, g, h, a, b, c, d, i + 4, SHA_W(i + 4));
    SHA_ROUND(d, e, f, g, h, a, b, c, i + 5, SHA_W(i + 5));
    SHA_ROUND(c, d, e, f, g, h, a, b, i + 6, SHA_W(i + 6));
    SHA_ROUND(b, c, d, e, f, g, h, a, i + 7, SHA_W(i + 7));
  }
  st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e; st[5] += f; st[6] += g; st[7] += h;
}

#undef SHA_W
#undef SHA_ROUND
#undef SHA_SIG1
#undef SHA_SIG0

void sha256_compress_default(uint32_t st[8], const uint8_t* p) { sha256_compress_body(st, p); }

#if defined(__x86_64__)
// BMI2's three-operand rotate is worth about a sixth here. The choice is
// made on first use rather than by a load-time resolver, which would run
// before a sanitizer's runtime is ready; both give the same digest.
__attribute__((target("bmi2"))) void sha256_compress_bmi2(uint32_t st[8], const uint8_t* p) {
  sha256_compress_body(st, p);
}

bool cpu_has_bmi2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") != 0;
  }();
  return has;
}
#endif

void sha256_blocks_scalar(uint32_t st[8], const uint8_t* p, size_t blocks) {
#if defined(__x86_64__)
  if (cpu_has_bmi2()) {
    for (; blocks; --blocks, p += 64) sha256_compress_bmi2(st, p);
    return;
  }
#endif
  for (; blocks; --blocks, p += 64) sha256_compress_default(st, p);
}

#if defined(__x86_64__)
// The CPU's SHA-256 instructions: two rounds per SHA256RNDS2 on the state
// held as the pairs ABEF and CDGH, the schedule four words at a time through
// SHA256MSG1/MSG2. Same digest as the scalar rounds.
#define KELVANE_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
KELVANE_SHA_TARGET void sha256_blocks_ni(uint32_t st[8], const uint8_t* p, size_t blocks) {
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks; --blocks, p += 64) {
    const __m128i abef0 = abef, cdgh0 = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), bswap);
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i& wg = w[g & 3];
      if (g >= 4) {
        // w[g] from w[g-4] (in place), w[g-3], w[g-2] and w[g-1].
        const __m128i w1 = w[(g - 1) & 3], w2 = w[(g - 2) & 3], w3 = w[(g - 3) & 3];
        wg = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(wg, w3), _mm_alignr_epi8(w1, w2, 4)), w1);
      }
      const __m128i msg = _mm_add_epi32(wg, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 4 * g)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(msg, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef0);
    cdgh = _mm_add_epi32(cdgh, cdgh0);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(st), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(st + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#undef KELVANE_SHA_TARGET

bool sha256_has_ni() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}
#endif

// Chosen during static initialisation, as the CRC's folding path is; only the
// test seam changes it afterwards.
#if defined(__x86_64__)
void (*s_sha256_blocks)(uint32_t*, const uint8_t*, size_t) = sha256_has_ni() ? sha256_blocks_ni : sha256_blocks_scalar;
#else
void (*s_sha256_blocks)(uint32_t*, const uint8_t*, size_t) = sha256_blocks_scalar;
#endif

bool s_platform_disabled = false;
constexpr size_t kFileBlock = 1 << 20;

}  // namespace

namespace {

// The slicing-by-8 table loop: 8 bytes per step, eight lookups, no
// per-byte branches; bytes are read one at a time so no alignment is needed.
uint32_t crc32_tables(uint32_t crc, const uint8_t* p, size_t length) {
  const auto& t = s_crc.t;
  while (length >= 8) {
    uint32_t v = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^ t[4][v >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    length -= 8;
  }
  while (length--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
// Carry-less multiply folding (reflected polynomial 0xEDB88320). Folds four
// 128-bit lanes by 512 bits, then into one lane, reduces 128 -> 64 -> 32
// bits and finishes with a Barrett reduction. Needs length >= 64 and a
// multiple of 16; takes and returns the raw register like crc32_update.
#define KELVANE_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))
KELVANE_FOLD_TARGET inline __m128i load(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}
// x * k (each 64-bit half by its own constant) folded onto the next lane.
KELVANE_FOLD_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// One folded 128-bit lane to the 32-bit register: 128 -> 64 bits, 64 -> 32
// bits (appending 32 zero bits), then a Barrett reduction.
KELVANE_FOLD_TARGET inline uint32_t fold_reduce(__m128i x, __m128i k3k4) {
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(k3k4, x, 0x01));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k5, 0x00), _mm_srli_si128(x, 4));
  const __m128i keep = x;
  x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
  x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, keep), 1));
}

KELVANE_FOLD_TARGET uint32_t crc32_fold(uint32_t crc, const uint8_t* p, size_t length) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);

  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  length -= 64;
  for (; length >= 64; p += 64, length -= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  for (; length >= 16; p += 16, length -= 16) x1 = fold(x1, k3k4, load(p));
  return fold_reduce(x1, k3k4);
}

// crc32_fold(0, p[j], 128) for four blocks at once. One block's fold is a
// chain of dependent multiplies; four chains side by side hide each other's
// latency, the same steps in the same order for each.
KELVANE_FOLD_TARGET void crc32_fold_128x4(const uint8_t* const p[4], uint32_t out[4]) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  __m128i x1[4], x2[4], x3[4], x4[4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    x1[j] = fold(load(p[j]), k1k2, load(p[j] + 64));
    x2[j] = fold(load(p[j] + 16), k1k2, load(p[j] + 80));
    x3[j] = fold(load(p[j] + 32), k1k2, load(p[j] + 96));
    x4[j] = fold(load(p[j] + 48), k1k2, load(p[j] + 112));
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) x1[j] = fold(x1[j], k3k4, x2[j]);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) x1[j] = fold(x1[j], k3k4, x3[j]);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) x1[j] = fold(x1[j], k3k4, x4[j]);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) out[j] = fold_reduce(x1[j], k3k4);
}

// The same folding four 512-bit registers at a time (256 bytes a step, so
// four chains of multiplies run side by side), for CPUs that multiply
// carry-less across a whole 512-bit register. The registers are folded into
// one, its four lanes into one 128-bit lane, which the 16-byte steps and
// the reduction above finish. Needs length >= 256 and a multiple of 16.
// Each constant pair folds across a distance of d bits: the reflected
// x^(d+32) and x^(d-32) mod P, shifted left once.
#define KELVANE_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))
KELVANE_WIDE_TARGET inline __m512i load512(const uint8_t* q) { return _mm512_loadu_si512(q); }
KELVANE_WIDE_TARGET inline __m512i fold512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                   0x96);
}

KELVANE_WIDE_TARGET uint32_t crc32_fold_wide(uint32_t crc, const uint8_t* p, size_t length) {
  const __m512i k2048 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a, 0x1322d1430,
                                         0x11542778a, 0x1322d1430, 0x11542778a);
  const __m512i k512 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4, 0x1c6e41596,
                                        0x154442bd4, 0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);

  __m512i x0 = _mm512_xor_si512(load512(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc));
  __m512i x1 = load512(p + 64), x2 = load512(p + 128), x3 = load512(p + 192);
  p += 256;
  length -= 256;
  for (; length >= 256; p += 256, length -= 256) {
    x0 = fold512(x0, k2048, load512(p));
    x1 = fold512(x1, k2048, load512(p + 64));
    x2 = fold512(x2, k2048, load512(p + 128));
    x3 = fold512(x3, k2048, load512(p + 192));
  }
  x0 = fold512(x0, k512, x1);
  x0 = fold512(x0, k512, x2);
  x0 = fold512(x0, k512, x3);
  for (; length >= 64; p += 64, length -= 64) x0 = fold512(x0, k512, load512(p));
  // Lanes 0, 1 and 2 folded across 384, 256 and 128 bits onto lane 3.
  const __m512i k_lanes = _mm512_set_epi64(0, 0, 0xccaa009e, 0x1751997d0, 0x15a546366, 0xf1da05aa, 0x174359406,
                                           0x3db1ecdc);
  alignas(64) __m128i lane[4], t[4];
  _mm512_store_si512(lane, x0);
  _mm512_store_si512(t, _mm512_xor_si512(_mm512_clmulepi64_epi128(x0, k_lanes, 0x00),
                                         _mm512_clmulepi64_epi128(x0, k_lanes, 0x11)));
  __m128i x = _mm_xor_si128(_mm_xor_si128(lane[3], t[0]), _mm_xor_si128(t[1], t[2]));
  for (; length >= 16; p += 16, length -= 16) x = fold(x, k3k4, load(p));
  return fold_reduce(x, k3k4);
}
#undef KELVANE_WIDE_TARGET
#undef KELVANE_FOLD_TARGET

bool crc32_has_fold() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
bool crc32_has_wide_fold() {
  return crc32_has_fold() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
}
// Decided during static initialisation, before any thread can call in; only
// the test seams change them afterwards.
bool s_crc_fold = crc32_has_fold();
bool s_crc_wide = crc32_has_wide_fold();
#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (length >= 64 && s_crc_fold) {
    size_t bulk = length & ~size_t(15);
    crc = bulk >= 256 && s_crc_wide ? crc32_fold_wide(crc, p, bulk) : crc32_fold(crc, p, bulk);
    p += bulk;
    length -= bulk;
  }
#endif
  return crc32_tables(crc, p, length);
}

void crc32_update_128x4(const void* const blocks[4], uint32_t out[4]) {
#if defined(__x86_64__)
  if (s_crc_fold) {
    const uint8_t* const p[4] = {static_cast<const uint8_t*>(blocks[0]), static_cast<const uint8_t*>(blocks[1]),
                                 static_cast<const uint8_t*>(blocks[2]), static_cast<const uint8_t*>(blocks[3])};
    crc32_fold_128x4(p, out);
    return;
  }
#endif
  for (int j = 0; j < 4; ++j) out[j] = crc32_tables(0, static_cast<const uint8_t*>(blocks[j]), 128);
}

void crc32_force_tables(bool forced) {
#if defined(__x86_64__)
  s_crc_fold = !forced && crc32_has_fold();
#else
  (void)forced;
#endif
}

void crc32_force_narrow_fold(bool forced) {
#if defined(__x86_64__)
  s_crc_wide = !forced && crc32_has_wide_fold();
#else
  (void)forced;
#endif
}

uint32_t crc32_compute(const void* data, size_t length) { return ~crc32_update(0xFFFFFFFFu, data, length); }

void psx_sha256_force_scalar(bool forced) {
#if defined(__x86_64__)
  s_sha256_blocks = !forced && sha256_has_ni() ? sha256_blocks_ni : sha256_blocks_scalar;
#else
  (void)forced;
#endif
}

bool psx_sha256_uses_cpu_extensions() { return s_sha256_blocks != sha256_blocks_scalar; }

void psx_sha256_init(PsxSha256Ctx* ctx) {
  std::memcpy(ctx->state, kInit, sizeof kInit);
  ctx->total = 0;
  ctx->buffered = 0;
}

void psx_sha256_update(PsxSha256Ctx* ctx, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->total += length;
  if (ctx->buffered) {
    size_t take = 64 - ctx->buffered;
    if (take > length) take = length;
    std::memcpy(ctx->block + ctx->buffered, p, take);
    ctx->buffered += take;
    p += take;
    length -= take;
    if (ctx->buffered < 64) return;
    s_sha256_blocks(ctx->state, ctx->block, 1);
    ctx->buffered = 0;
  }
  if (length >= 64) {
    s_sha256_blocks(ctx->state, p, length / 64);
    p += length & ~size_t(63);
    length &= 63;
  }
  if (length) std::memcpy(ctx->block, p, length);
  ctx->buffered = length;
}

void psx_sha256_final(PsxSha256Ctx* ctx, uint8_t out[32]) {
  uint64_t bits = ctx->total * 8;
  size_t n = ctx->buffered;
  ctx->block[n++] = 0x80;
  if (n > 56) {
    std::memset(ctx->block + n, 0, 64 - n);
    s_sha256_blocks(ctx->state, ctx->block, 1);
    n = 0;
  }
  std::memset(ctx->block + n, 0, 56 - n);
  for (int i = 0; i < 8; ++i) ctx->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  s_sha256_blocks(ctx->state, ctx->block, 1);
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = uint8_t(ctx->state[i] >> 24);
    out[4 * i + 1] = uint8_t(ctx->state[i] >> 16);
    out[4 * i + 2] = uint8_t(ctx->state[i] >> 8);
    out[4 * i + 3] = uint8_t(ctx->state[i]);
  }
  std::memset(ctx, 0, sizeof *ctx);
}

void psx_sha256_compute(const void* data, size_t length, uint8_t out[32]) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, data, length);
  psx_sha256_final(&ctx, out);
}

void psx_sha256_hex(const uint8_t digest[32], char out[65]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  out[64] = 0;
}

void psx_sha256_file_disable_platform(bool disabled) { s_platform_disabled = disabled; }

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct MdCloser {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Who is told how far a file's hash is, and when they were told last.
struct Watch {
  int (*go_on)(void*, uint64_t, uint64_t);
  void* ctx;
  uint64_t total;
  uint64_t done = 0, told = 0;
  bool canceled = false;
  bool step(size_t n) {
    if (go_on && (done == 0 || done - told >= kWatchBytes)) {
      told = done;
      if (!go_on(ctx, done, total)) return !(canceled = true);
    }
    done += n;
    return true;
  }
  static constexpr uint64_t kWatchBytes = uint64_t(16) << 20;
};

// Reads the stream to its end through `sink`; false on a hard read error
// or when the watcher stops it.
template <class Sink>
bool read_all(FILE* f, std::vector<uint8_t>& buf, Watch& watch, Sink&& sink) {
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n && !watch.step(n)) return false;
    if (n && !sink(buf.data(), n)) return false;
    if (n < buf.size()) return !std::ferror(f) && std::feof(f);
  }
}

}  // namespace

PsxFileHashResult psx_sha256_file(const char* path, uint8_t out[32]) {
  return psx_sha256_file_watched(path, out, nullptr, nullptr);
}

PsxFileHashResult psx_sha256_file_watched(const char* path, uint8_t out[32],
                                          int (*go_on)(void* ctx, uint64_t done, uint64_t total), void* watch_ctx) {
  // The stream buffer must outlive the stream, so it is declared first.
  if (!path) return PSX_FILE_HASH_OPEN_FAILED;
  std::vector<uint8_t> stream_buf(kFileBlock), buf(kFileBlock);
  // Only a regular file is read (a FIFO would block, a device never ends); a
  // folder counts as opened and unreadable, as a stream on it would be.
  std::unique_ptr<FILE, FileCloser> f(plat_file_open_regular(path, nullptr, 0));
  if (!f) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) ? PSX_FILE_HASH_READ_FAILED : PSX_FILE_HASH_OPEN_FAILED;
  }
  std::setvbuf(f.get(), reinterpret_cast<char*>(stream_buf.data()), _IOFBF, stream_buf.size());
  std::error_code size_ec;
  const uint64_t total = std::filesystem::file_size(path, size_ec);
  Watch watch{go_on, watch_ctx, size_ec ? 0 : total};

  if (!s_platform_disabled) {
    std::unique_ptr<EVP_MD_CTX, MdCloser> md(EVP_MD_CTX_new());
    if (md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1) {
      bool ok = read_all(f.get(), buf, watch, [&](const uint8_t* p, size_t n) {
        return EVP_DigestUpdate(md.get(), p, n) == 1;
      });
      if (watch.canceled) return PSX_FILE_HASH_CANCELED;
      unsigned int len = 0;
      uint8_t digest[EVP_MAX_MD_SIZE];
      if (ok && EVP_DigestFinal_ex(md.get(), digest, &len) == 1 && len == 32) {
        std::memcpy(out, digest, 32);
        return PSX_FILE_HASH_OK;
      }
    }
    // A provider failure or an unclean stop: start over with our own code,
    // unless the stream itself is broken.
    if (std::ferror(f.get())) return PSX_FILE_HASH_READ_FAILED;
    std::clearerr(f.get());
    if (std::fseek(f.get(), 0, SEEK_SET) != 0) return PSX_FILE_HASH_READ_FAILED;
    watch.done = watch.told = 0;
  }

  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  bool ok = read_all(f.get(), buf, watch, [&](const uint8_t* p, size_t n) {
    psx_sha256_update(&ctx, p, n);
    return true;
  });
  if (watch.canceled) return PSX_FILE_HASH_CANCELED;
  if (!ok) return PSX_FILE_HASH_READ_FAILED;
  psx_sha256_final(&ctx, out);
  return PSX_FILE_HASH_OK;
}
