// CRC-32 and SHA-256. The CRC tables are built at compile time, so first use
// from two threads at once (main thread and overlay set-up worker) is race
// free and the hot loop never checks a ready flag. File hashing prefers the
// platform's provider (OpenSSL's libcrypto) and falls back to our own code;
// both give identical digests.
#include "runtime/devices/psx_hash.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstring>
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

void sha256_compress(uint32_t st[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e; st[5] += f; st[6] += g; st[7] += h;
}

bool s_platform_disabled = false;
constexpr size_t kFileBlock = 1 << 20;

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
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

uint32_t crc32_compute(const void* data, size_t length) { return ~crc32_update(0xFFFFFFFFu, data, length); }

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
    sha256_compress(ctx->state, ctx->block);
    ctx->buffered = 0;
  }
  for (; length >= 64; p += 64, length -= 64) sha256_compress(ctx->state, p);
  if (length) std::memcpy(ctx->block, p, length);
  ctx->buffered = length;
}

void psx_sha256_final(PsxSha256Ctx* ctx, uint8_t out[32]) {
  uint64_t bits = ctx->total * 8;
  size_t n = ctx->buffered;
  ctx->block[n++] = 0x80;
  if (n > 56) {
    std::memset(ctx->block + n, 0, 64 - n);
    sha256_compress(ctx->state, ctx->block);
    n = 0;
  }
  std::memset(ctx->block + n, 0, 56 - n);
  for (int i = 0; i < 8; ++i) ctx->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  sha256_compress(ctx->state, ctx->block);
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

void psx_sha256_file_disable_platform(bool disabled) { s_platform_disabled = disabled; }

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct MdCloser {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Reads the stream to its end through `sink`; false on a hard read error.
template <class Sink>
bool read_all(FILE* f, std::vector<uint8_t>& buf, Sink&& sink) {
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n && !sink(buf.data(), n)) return false;
    if (n < buf.size()) return !std::ferror(f) && std::feof(f);
  }
}

}  // namespace

PsxFileHashResult psx_sha256_file(const char* path, uint8_t out[32]) {
  // The stream buffer must outlive the stream, so it is declared first.
  std::vector<uint8_t> stream_buf(kFileBlock), buf(kFileBlock);
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path, "rb"));
  if (!f) return PSX_FILE_HASH_OPEN_FAILED;
  std::setvbuf(f.get(), reinterpret_cast<char*>(stream_buf.data()), _IOFBF, stream_buf.size());

  if (!s_platform_disabled) {
    std::unique_ptr<EVP_MD_CTX, MdCloser> md(EVP_MD_CTX_new());
    if (md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1) {
      bool ok = read_all(f.get(), buf, [&](const uint8_t* p, size_t n) {
        return EVP_DigestUpdate(md.get(), p, n) == 1;
      });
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
  }

  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  bool ok = read_all(f.get(), buf, [&](const uint8_t* p, size_t n) {
    psx_sha256_update(&ctx, p, n);
    return true;
  });
  if (!ok) return PSX_FILE_HASH_READ_FAILED;
  psx_sha256_final(&ctx, out);
  return PSX_FILE_HASH_OK;
}
