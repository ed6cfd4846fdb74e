/*
 * Computes SHA-1 directly and HMAC-SHA256 on top of the shared SHA-256 code. rnet_sha1 feeds whole
 * 64-byte blocks to sha1_process, which folds each into five running words, then pads the rest and
 * stores the words big-endian. The rnet_sha256 functions only forward to their psx counterparts,
 * and hmac_sha256_hex runs init, update and final twice with one context.
 */
#include "net/transport/rnet_hash.h"

#include <cstring>

namespace {

// n must stay within 1 to 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

uint32_t load_be(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void store_be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void sha1_process(uint32_t h[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = load_be(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

void rnet_sha1(const void* data, size_t length, uint8_t out[20]) {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Null data hashes as the empty message whatever length says.
  size_t left = data ? length : 0;
  for (; left >= 64; left -= 64, p += 64) sha1_process(h, p);
  // The tail, 0x80, zeros and the 64-bit bit length: one or two blocks.
  uint8_t tail[128] = {};
  if (left) std::memcpy(tail, p, left);
  tail[left] = 0x80;
  // The 0x80 byte and the 8 length bytes must fit behind the tail: 55 bytes left fill one block
  // exactly (55 + 1 + 8 = 64), 56 need a second.
  const size_t blocks = left < 56 ? 1 : 2;
  const uint64_t bits = uint64_t(data ? length : 0) * 8;
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
  for (size_t b = 0; b < blocks; ++b) sha1_process(h, tail + 64 * b);
  for (int i = 0; i < 5; ++i) store_be(out + 4 * i, h[i]);
}

void rnet_sha256_init(RnetSha256Ctx* ctx) { psx_sha256_init(ctx); }
void rnet_sha256_update(RnetSha256Ctx* ctx, const void* data, size_t length) { psx_sha256_update(ctx, data, length); }
void rnet_sha256_final(RnetSha256Ctx* ctx, uint8_t out[32]) { psx_sha256_final(ctx, out); }
void rnet_sha256_compute(const void* data, size_t length, uint8_t out[32]) { psx_sha256_compute(data, length, out); }

void hmac_sha256_hex(const char* key, const char* message, char out[65]) {
  const char* k = key ? key : "";
  const char* m = message ? message : "";
  uint8_t block[64] = {};
  const size_t klen = std::strlen(k);
  // A key over 64 bytes is replaced by its 32-byte digest; a shorter one keeps the zeros behind
  // it.
  if (klen > 64)
    rnet_sha256_compute(k, klen, block);
  else
    std::memcpy(block, k, klen);
  uint8_t pad[64], inner[32], outer[32];
  RnetSha256Ctx c;
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  rnet_sha256_init(&c);
  rnet_sha256_update(&c, pad, 64);
  rnet_sha256_update(&c, m, std::strlen(m));
  rnet_sha256_final(&c, inner);
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  rnet_sha256_init(&c);
  rnet_sha256_update(&c, pad, 64);
  rnet_sha256_update(&c, inner, 32);
  rnet_sha256_final(&c, outer);
  psx_sha256_hex(outer, out);
}
