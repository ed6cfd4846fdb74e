// PNG encoding with stored deflate blocks (see psx_png.h). The filtered
// image (one 0 byte before every row) is never built on its own: the
// stored blocks copy it straight from the caller's rows, 65,535 bytes at a
// time, and the Adler-32 runs over the bytes as they land.
#include "runtime/devices/psx_png.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <zlib.h>

#include <string>

#include "platform/plat_file.h"
#include "platform/plat_process.h"
#include "platform/plat_thread.h"
#include "runtime/devices/psx_hash.h"

namespace {

constexpr uint32_t kStoredBlockMax = 65535;
constexpr uint32_t kAdlerMod = 65521;
// The most bytes the Adler sums take before b could overflow 32 bits.
constexpr size_t kAdlerRun = 5552;

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

void fail(char* err, size_t err_len, const char* why) {
  if (err && err_len) std::snprintf(err, err_len, "%s", why);
}

uint64_t filtered_bytes(uint32_t width, uint32_t height, int channels) {
  return uint64_t(height) * (uint64_t(width) * uint64_t(channels) + 1);
}

uint64_t idat_bytes(uint64_t filtered) {
  const uint64_t blocks = (filtered + kStoredBlockMax - 1) / kStoredBlockMax;
  return 2 + filtered + 5 * blocks + 4;
}

// The reason an image is refused, or null.
const char* refusal(uint32_t width, uint32_t height, int channels) {
  if (width == 0 || height == 0) return "empty image";
  if (width > kPngMaxChunkBytes || height > kPngMaxChunkBytes) return "image too large for PNG";
  if (channels != 3 && channels != 4) return "only RGB and RGBA images are written";
  if (idat_bytes(filtered_bytes(width, height, channels)) > kPngMaxChunkBytes)
    return "image too large for one PNG data chunk";
  return nullptr;
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Adler-32. With SSE2 a run of 16-byte chunks is summed at once: over m
// chunks (n = 16m bytes) a grows by the byte sum, b by n * a + 16 * (the
// chunk sums before each chunk, added up) + the bytes weighted 16..1 within
// their chunk; the sums stay well inside 32 bits for a run of 5,536 bytes.
struct Adler {
  uint32_t a = 1, b = 0;
  void add_scalar(const uint8_t* p, size_t n) {
    while (n) {
      size_t run = n < kAdlerRun ? n : kAdlerRun;
      n -= run;
      while (run--) {
        a += *p++;
        b += a;
      }
      a %= kAdlerMod;
      b %= kAdlerMod;
    }
  }
#if defined(__SSE2__)
  void add(const uint8_t* p, size_t n) {
    constexpr size_t kRun = kAdlerRun / 16 * 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
      const size_t run = (n < kRun ? n : kRun) & ~size_t(15);
      __m128i sums = zero, prior = zero, weighted = zero;
      for (size_t i = 0; i < run; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        prior = _mm_add_epi32(prior, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w_lo));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w_hi));
      }
      alignas(16) uint32_t s4[4], p4[4], w4[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(s4), sums);
      _mm_store_si128(reinterpret_cast<__m128i*>(p4), prior);
      _mm_store_si128(reinterpret_cast<__m128i*>(w4), weighted);
      // The chunk sums sit in lanes 0 and 2 (the SAD's two halves).
      const uint64_t sum = uint64_t(s4[0]) + s4[2];
      const uint64_t before = uint64_t(p4[0]) + p4[2];
      const uint64_t w = uint64_t(w4[0]) + w4[1] + w4[2] + w4[3];
      b = uint32_t((b + uint64_t(run) * a + 16 * before + w) % kAdlerMod);
      a = uint32_t((a + sum) % kAdlerMod);
      p += run;
      n -= run;
    }
    add_scalar(p, n);
  }
#else
  void add(const uint8_t* p, size_t n) { add_scalar(p, n); }
#endif
};

#if defined(__x86_64__)
#define KELVANE_ADLER_TARGET __attribute__((target("avx512f,avx512bw")))
// The Adler-32 sums 64 bytes a step, for CPUs with 512-bit byte arithmetic:
// the weights 64..1 multiply the bytes in pairs (at most 255 * 127, no
// saturation); over a run of 1,024 steps no lane passes 32 bits.
struct AdlerLanes {
  __m512i sums, prior, weighted;
};

KELVANE_ADLER_TARGET inline AdlerLanes adler_lanes_start() {
  return {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
}

KELVANE_ADLER_TARGET inline void adler_lanes_step(AdlerLanes& l, __m512i v) {
  const __m512i weights = _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                          22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
                                          41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
                                          60, 61, 62, 63, 64);
  l.prior = _mm512_add_epi32(l.prior, l.sums);
  l.sums = _mm512_add_epi32(l.sums, _mm512_sad_epu8(v, _mm512_setzero_si512()));
  l.weighted =
      _mm512_add_epi32(l.weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(v, weights), _mm512_set1_epi16(1)));
}

// The lanes' `bytes` (a multiple of 64) taken into the sums.
KELVANE_ADLER_TARGET inline void adler_lanes_finish(const AdlerLanes& l, uint64_t bytes, Adler& s) {
  // The byte sums sit in the low half of each 64-bit lane.
  alignas(64) uint64_t s8[8], p8[8];
  alignas(64) uint32_t w16[16];
  _mm512_store_si512(s8, l.sums);
  _mm512_store_si512(p8, l.prior);
  _mm512_store_si512(w16, l.weighted);
  uint64_t sum = 0, before = 0, w = 0;
  for (int i = 0; i < 8; ++i) sum += s8[i], before += p8[i];
  for (int i = 0; i < 16; ++i) w += w16[i];
  s.b = uint32_t((s.b + bytes * s.a + 64 * before + w) % kAdlerMod);
  s.a = uint32_t((s.a + sum) % kAdlerMod);
}

KELVANE_ADLER_TARGET void adler_add_wide(Adler& s, const uint8_t* p, size_t n) {
  constexpr size_t kRun = 64 * 1024;
  while (n >= 64) {
    const size_t run = (n < kRun ? n : kRun) & ~size_t(63);
    AdlerLanes l = adler_lanes_start();
    for (size_t i = 0; i < run; i += 64) adler_lanes_step(l, _mm512_loadu_si512(p + i));
    adler_lanes_finish(l, run, s);
    p += run;
    n -= run;
  }
  s.add(p, n);
}
#undef KELVANE_ADLER_TARGET

// Chosen once, when the program is loaded.
const bool s_adler_wide = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}();
#endif

void adler_add(Adler& s, const uint8_t* p, size_t n) {
#if defined(__x86_64__)
  if (s_adler_wide) return adler_add_wide(s, p, n);
#endif
  s.add(p, n);
}

// Walks the filtered image: a 0 byte, then the row's pixels, row after row.
struct FilteredRows {
  const uint8_t* pixels;
  size_t row_bytes;
  uint32_t height;
  uint32_t row = 0;
  size_t col = 0;  // 0: the filter byte is next

  // Copies the next n bytes to out.
  void copy(uint8_t* out, size_t n) {
    while (n) {
      if (col == 0) {
        *out++ = 0;
        --n;
        col = 1;
        continue;
      }
      size_t take = row_bytes + 1 - col;
      if (take > n) take = n;
      std::memcpy(out, pixels + size_t(row) * row_bytes + (col - 1), take);
      out += take;
      n -= take;
      col += take;
      if (col == row_bytes + 1) {
        col = 0;
        ++row;
      }
    }
  }
};

#if defined(__x86_64__)
// The next n bytes of the rows to `out`, summed and checked the plain way.
void copy_plain(FilteredRows& rows, uint8_t* out, size_t n, Adler& adler, uint32_t& crc) {
  rows.copy(out, n);
  adler_add(adler, out, n);
  crc = crc32_update(crc, out, n);
}

// One stored block's data in one pass, 64 bytes a step: each step is read
// from the rows (straight from the picture inside a row; built on the stack
// where a filter byte falls in it), summed into the Adler-32, folded into
// the CRC register and written to a whole cache line of `out`: past the
// caches for a large picture (whose lines would first be read from memory
// only to be overwritten, and would not stay cached for the file's write
// anyway), through them for one the caches hold. The bytes before the first
// whole line and after the last go the plain way. Folding keeps a 512-bit
// value whose CRC from register 0 is the CRC of what it took in, so its 64
// bytes, run through crc32_update, give the register. A block is at most
// 1,023 steps: the Adler lanes stay inside 32 bits.
template <bool kStream>
__attribute__((target("avx512f,avx512bw,vpclmulqdq"))) void copy_block_wide(FilteredRows& rows, uint8_t* out,
                                                                            size_t len, Adler& adler,
                                                                            uint32_t& crc) {
  const size_t head = std::min(len, size_t(-reinterpret_cast<uintptr_t>(out) & 63));
  copy_plain(rows, out, head, adler, crc);
  out += head;
  len -= head;
  const size_t steps = len / 64;
  if (steps) {
    // The reflected x^544 and x^480 mod P, shifted left once: a fold across 512 bits.
    const __m512i k512 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4, 0x1c6e41596,
                                          0x154442bd4, 0x1c6e41596, 0x154442bd4);
    const size_t rb = rows.row_bytes;
    AdlerLanes lanes = adler_lanes_start();
    __m512i fold = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc);
    alignas(64) uint8_t piece[64];
    for (size_t i = 0; i < steps; ++i) {
      __m512i v;
      const size_t col = rows.col;
      if (col != 0 && rb + 1 - col > 64) {
        v = _mm512_loadu_si512(rows.pixels + size_t(rows.row) * rb + (col - 1));
        rows.col = col + 64;
      } else {
        rows.copy(piece, 64);
        v = _mm512_load_si512(piece);
      }
      if (kStream) _mm512_stream_si512(reinterpret_cast<__m512i*>(out + 64 * i), v);
      else _mm512_store_si512(out + 64 * i, v);
      adler_lanes_step(lanes, v);
      fold = i == 0 ? _mm512_xor_si512(fold, v)
                    : _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(fold, k512, 0x00),
                                                _mm512_clmulepi64_epi128(fold, k512, 0x11), v, 0x96);
    }
    adler_lanes_finish(lanes, 64 * steps, adler);
    alignas(64) uint8_t folded[64];
    _mm512_store_si512(folded, fold);
    crc = crc32_update(0, folded, 64);
  }
  copy_plain(rows, out + 64 * steps, len - 64 * steps, adler, crc);
}

// Chosen once, when the program is loaded; the test seam turns it off.
// Pictures above this many bytes are written past the caches.
constexpr uint64_t kStreamBytes = 8u << 20;

const bool s_can_copy_wide = [] {
  __builtin_cpu_init();
  return s_adler_wide && __builtin_cpu_supports("vpclmulqdq");
}();
bool s_copy_wide = s_can_copy_wide;
#endif

}  // namespace

uint8_t* png_chunk(uint8_t* at, const char type[4], const uint8_t* data, uint32_t length) {
  // The data may already sit in place (the image data is built there).
  if (length && data && data != at + 8) std::memmove(at + 8, data, length);
  put32(at, length);
  std::memcpy(at + 4, type, 4);
  const uint32_t crc = ~crc32_update(0xFFFFFFFFu, at + 4, size_t(length) + 4);
  put32(at + 8 + length, crc);
  return at + 12 + length;
}

namespace {

// The signature and the IHDR chunk at `at`; returns the end.
uint8_t* put_head(uint8_t* at, uint32_t width, uint32_t height, int channels) {
  std::memcpy(at, kSignature, sizeof kSignature);
  uint8_t ihdr[13];
  put32(ihdr, width);
  put32(ihdr + 4, height);
  ihdr[8] = 8;                         // bit depth
  ihdr[9] = channels == 4 ? 6 : 2;     // truecolour with alpha, or without
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filters, no interlace
  return png_chunk(at + sizeof kSignature, "IHDR", ihdr, 13);
}

}  // namespace

uint64_t png_file_size(uint32_t width, uint32_t height, int channels) {
  if (refusal(width, height, channels)) return 0;
  // signature, IHDR (12 + 13), IDAT framing, IEND
  return 8 + 25 + 12 + idat_bytes(filtered_bytes(width, height, channels)) + 12;
}

void png_force_separate_passes(bool forced) {
#if defined(__x86_64__)
  s_copy_wide = !forced && s_can_copy_wide;
#else
  (void)forced;
#endif
}

int png_encode_channels(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                        std::vector<uint8_t>* out, char* err, size_t err_len) {
  if (!out) return fail(err, err_len, "no output buffer"), 0;
  if (const char* why = refusal(width, height, channels)) return out->clear(), fail(err, err_len, why), 0;
  if (!pixels) return out->clear(), fail(err, err_len, "no pixels"), 0;
  const uint64_t filtered = filtered_bytes(width, height, channels);
  const uint64_t idat = idat_bytes(filtered);
  try {
    // Every byte is written below: a buffer of the right size is reused as it is.
    const size_t size = size_t(png_file_size(width, height, channels));
    if (out->size() != size) {
      out->clear();
      out->resize(size);
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    out->shrink_to_fit();
    return fail(err, err_len, "out of memory"), 0;
  }

  uint8_t* p = put_head(out->data(), width, height, channels);

  // The IDAT chunk is framed here rather than by png_chunk: its CRC runs
  // block by block while each block is still in the cache.
  uint8_t* z = p + 8;
  z[0] = 0x78;  // deflate, 32 KiB window
  z[1] = 0x01;  // fastest level, no dictionary; 0x7801 is a multiple of 31
  uint32_t crc = crc32_update(0xFFFFFFFFu, "IDAT", 4);
  crc = crc32_update(crc, z, 2);
  z += 2;
  FilteredRows rows{pixels, size_t(width) * size_t(channels), height};
  Adler adler;
#if defined(__x86_64__)
  const bool stream = s_copy_wide && filtered > kStreamBytes;
#endif
  for (uint64_t left = filtered; left;) {
    const uint32_t len = left > kStoredBlockMax ? kStoredBlockMax : uint32_t(left);
    left -= len;
    z[0] = left ? 0x00 : 0x01;  // final bit on the last block; type 00 = stored
    z[1] = uint8_t(len);
    z[2] = uint8_t(len >> 8);
    z[3] = uint8_t(~len);
    z[4] = uint8_t(~len >> 8);
#if defined(__x86_64__)
    if (s_copy_wide) {
      crc = crc32_update(crc, z, 5);
      if (stream) copy_block_wide<true>(rows, z + 5, len, adler, crc);
      else copy_block_wide<false>(rows, z + 5, len, adler, crc);
      z += 5 + len;
      continue;
    }
#endif
    rows.copy(z + 5, len);
    adler_add(adler, z + 5, len);
    crc = crc32_update(crc, z, size_t(len) + 5);
    z += 5 + len;
  }
#if defined(__x86_64__)
  if (stream) _mm_sfence();  // the streamed lines before anything that follows
#endif
  put32(z, (adler.b << 16) | adler.a);
  crc = crc32_update(crc, z, 4);
  put32(p, uint32_t(idat));
  std::memcpy(p + 4, "IDAT", 4);
  put32(p + 8 + idat, ~crc);
  p += 12 + idat;

  png_chunk(p, "IEND", nullptr, 0);
  return 1;
}

namespace {

using PngEncoder = int (*)(const uint8_t*, uint32_t, uint32_t, int, std::vector<uint8_t>*, char*, size_t);

// The file's bytes for `path`; false with "cannot write <path>: <reason>".
bool encode_for_file(PngEncoder encode, const char* path, const uint8_t* pixels, uint32_t width, uint32_t height,
                     int channels, std::vector<uint8_t>* png, char* err, size_t err_len) {
  const char* shown = path ? path : "(no path)";
  if (!path || !*path) {
    if (err && err_len) std::snprintf(err, err_len, "cannot write %s: no file name", shown);
    return false;
  }
  char why[160];
  if (!encode(pixels, width, height, channels, png, why, sizeof why)) {
    if (err && err_len) std::snprintf(err, err_len, "cannot write %s: %s", shown, why);
    return false;
  }
  return true;
}

}  // namespace

int png_write_channels(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                       char* err, size_t err_len) {
  std::vector<uint8_t> png;
  if (!encode_for_file(png_encode_channels, path, pixels, width, height, channels, &png, err, err_len)) return 0;
  return plat_file_replace_atomic(path, png.data(), png.size(), err, err_len) == 0 ? 1 : 0;
}

namespace {

// The image is deflated in bands of rows at once when it is large: each band
// is a raw deflate segment of its own, flushed to a byte boundary and not
// marked last (only the final band is), so the bands laid end to end are
// one valid deflate stream, which any PNG reader takes as it would a
// single-threaded encoder's. A band starts without the history of the one
// before, which costs a few hundred bytes per band.
constexpr int kMaxBands = 4;
constexpr size_t kBandBytes = 768u << 10;  // below this a second thread does not pay for itself

// One deflater and its output per band, kept from one shot to the next by
// the writing thread: fresh buffers cost more in page faults than the
// compression itself.
struct Deflater {
  z_stream zs{};
  bool ready = false;
  std::vector<uint8_t> out;
  ~Deflater() {
    if (ready) deflateEnd(&zs);
  }
};

struct ShotScratch {
  Deflater bands[kMaxBands];
  std::vector<uint8_t> filtered;
};

struct Band {
  const uint8_t* pixels;  // the whole image
  uint8_t* filtered;      // the whole filtered image
  size_t row_bytes;
  int channels;
  uint32_t first, rows;
  bool last;
  Deflater* d;
  size_t out_len = 0;
  uint32_t adler = 1;
  bool ok = false;
};

// Each row is filtered by its left neighbour (Sub), except a row equal to
// the one above (a picture drawn at a whole scale repeats each row), which
// becomes zeros (Up): zlib passes over those fastest.
void filter_rows(const Band& b) {
  const size_t rb = b.row_bytes, ch = size_t(b.channels);
  for (uint32_t y = b.first; y < b.first + b.rows; ++y) {
    const uint8_t* in = b.pixels + size_t(y) * rb;
    uint8_t* o = b.filtered + size_t(y) * (rb + 1);
    if (y > 0 && std::memcmp(in, in - rb, rb) == 0) {
      o[0] = 2;
      std::memset(o + 1, 0, rb);
      continue;
    }
    o[0] = 1;
    for (size_t c = 0; c < ch; ++c) o[1 + c] = in[c];
    for (size_t i = ch; i < rb; ++i) o[1 + i] = uint8_t(in[i] - in[i - ch]);
  }
}

void run_band(void* arg) {
  Band& b = *static_cast<Band*>(arg);
  filter_rows(b);
  uint8_t* data = b.filtered + size_t(b.first) * (b.row_bytes + 1);
  const size_t len = size_t(b.rows) * (b.row_bytes + 1);
  Adler adler;
  adler_add(adler, data, len);
  b.adler = (adler.b << 16) | adler.a;
  z_stream& zs = b.d->zs;
  zs.next_in = data;
  zs.avail_in = uInt(len);
  zs.next_out = b.d->out.data();
  zs.avail_out = uInt(b.d->out.size());
  const int rc = deflate(&zs, b.last ? Z_FINISH : Z_SYNC_FLUSH);
  b.ok = (b.last ? rc == Z_STREAM_END : rc == Z_OK && zs.avail_out != 0) && zs.avail_in == 0;
  b.out_len = size_t(zs.next_out - b.d->out.data());
}

}  // namespace

int png_encode_compressed(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                          std::vector<uint8_t>* out, char* err, size_t err_len) {
  if (!out) return fail(err, err_len, "no output buffer"), 0;
  out->clear();
  if (const char* why = refusal(width, height, channels)) return fail(err, err_len, why), 0;
  if (!pixels) return fail(err, err_len, "no pixels"), 0;
  thread_local ShotScratch t;
  const size_t row_bytes = size_t(width) * size_t(channels);
  const size_t filtered_len = (row_bytes + 1) * height;
  int n = int(std::min<size_t>(filtered_len / kBandBytes, size_t(kMaxBands)));
  n = std::max(1, std::min({n, plat_cpu_count(), int(height)}));
  Band bands[kMaxBands];
  uint64_t bound = 0;
  for (int i = 0; i < n; ++i) {
    Deflater& d = t.bands[i];
    if (!d.ready) {
      // Raw deflate: the zlib framing (and its Adler-32, done here with the
      // vector sum) is written below.
      if (deflateInit2(&d.zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(err, err_len, "deflate would not start"), 0;
      d.ready = true;
    } else if (deflateReset(&d.zs) != Z_OK) {
      return fail(err, err_len, "deflate would not restart"), 0;
    }
    const uint32_t first = uint32_t(uint64_t(height) * uint32_t(i) / uint32_t(n));
    const uint32_t next = uint32_t(uint64_t(height) * uint32_t(i + 1) / uint32_t(n));
    bands[i] = Band{pixels, nullptr, row_bytes, channels, first, next - first, i == n - 1, &d};
    // The flush marker of a band that is not the last is 5 bytes more.
    const uint64_t b = uint64_t(deflateBound(&d.zs, uLong(size_t(next - first) * (row_bytes + 1)))) + 16;
    bound += b;
    if (bound + 6 > kPngMaxChunkBytes) return fail(err, err_len, "image too large for one PNG chunk"), 0;
    try {
      if (d.out.size() < b) d.out.resize(size_t(b));
    } catch (const std::bad_alloc&) {
      d.out = {};
      return fail(err, err_len, "out of memory"), 0;
    }
  }
  try {
    if (t.filtered.size() < filtered_len) t.filtered.resize(filtered_len);
  } catch (const std::bad_alloc&) {
    t.filtered = {};
    return fail(err, err_len, "out of memory"), 0;
  }
  PlatThread* workers[kMaxBands] = {};
  for (int i = 0; i < n; ++i) {
    bands[i].filtered = t.filtered.data();
    if (i > 0) workers[i] = plat_thread_start("kv-png-band", 0, run_band, &bands[i]);
  }
  run_band(&bands[0]);
  for (int i = 1; i < n; ++i) {
    if (workers[i]) plat_thread_join(workers[i]);
    else run_band(&bands[i]);  // no thread to be had: this one does it
  }
  size_t deflated_len = 0;
  uLong adler = 1;
  for (int i = 0; i < n; ++i) {
    if (!bands[i].ok) return fail(err, err_len, "deflate failed"), 0;
    deflated_len += bands[i].out_len;
    adler = adler32_combine(adler, bands[i].adler, z_off_t(size_t(bands[i].rows) * (row_bytes + 1)));
  }
  const uint32_t idat = uint32_t(2 + deflated_len + 4);
  try {
    out->resize(8 + 25 + 12 + size_t(idat) + 12);
  } catch (const std::bad_alloc&) {
    out->clear();
    return fail(err, err_len, "out of memory"), 0;
  }
  uint8_t* p = put_head(out->data(), width, height, channels);
  uint8_t* z = p + 8;
  z[0] = 0x78;  // deflate, 32 KiB window
  z[1] = 0x01;  // fastest level; 0x7801 is a multiple of 31
  uint8_t* at = z + 2;
  for (int i = 0; i < n; ++i) {
    std::memcpy(at, t.bands[i].out.data(), bands[i].out_len);
    at += bands[i].out_len;
  }
  put32(at, uint32_t(adler));
  p = png_chunk(p, "IDAT", z, idat);
  png_chunk(p, "IEND", nullptr, 0);
  return 1;
}

int png_write_new(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, int channels, char* err,
                  size_t err_len) {
  std::vector<uint8_t> png;
  if (!encode_for_file(png_encode_compressed, path, pixels, width, height, channels, &png, err, err_len)) return 0;
  // Written whole under a name of its own, then moved to `path` only while
  // that name is free. Not flushed to the disk first: the shot replaces
  // nothing, so a power cut can cost only this new picture, while a flush
  // would hold the thread that writes (the one that draws, with OpenGL) for
  // as long as a busy disk takes.
  const std::string tmp = std::string(path) + ".part" + std::to_string(plat_process_self_id());
  int made = plat_file_write_new(tmp.c_str(), png.data(), png.size(), err, err_len);
  if (made == 1) {  // left by a run of this process id that died: not a picture anyone has
    std::remove(tmp.c_str());
    made = plat_file_write_new(tmp.c_str(), png.data(), png.size(), err, err_len);
  }
  if (made != 0) {
    if (made == 1 && err && err_len) std::snprintf(err, err_len, "cannot write %s: %s is in the way", path, tmp.c_str());
    return 0;
  }
  const int moved = plat_file_move_noreplace(tmp.c_str(), path, err, err_len);
  if (moved == 0) return 1;
  std::remove(tmp.c_str());
  if (moved == 1 && err && err_len) std::snprintf(err, err_len, "cannot write %s: already exists", path);
  return 0;
}
