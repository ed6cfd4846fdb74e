// Hunk codecs for CHD CD images. The CD codecs split a hunk of 2,448-byte
// frames into a sector stream (frames x 2,352) and a subcode stream
// (frames x 96), compressed separately:
//   cdlz: LZMA1 sectors + deflate subcode   cdzl: deflate both
//   cdzs: zstd both                         cdfl: FLAC sectors + deflate subcode
// cdlz/cdzl/cdzs start with an ECC bitmap (one bit per frame: sync and P/Q
// parity were dropped and must be rebuilt) and the sector stream's length.
// The generic zlib, lzma and zstd codecs compress the whole hunk.
#include "runtime/devices/chd_codec.h"
#include "runtime/devices/chd_reader.h"

#include <FLAC/stream_decoder.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kFrame = 2448, kSector = 2352, kSub = 96;

// Packs the first character highest, as be32 does with the codec fields of a CHD header, so "zlib"
// is 0x7A6C6962. The array bound of 5 rejects a literal of another length at compile time.
constexpr uint32_t CC(const char (&s)[5]) {
  return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) | ((uint32_t)(uint8_t)s[2] << 8) |
         (uint32_t)(uint8_t)s[3];
}
constexpr uint32_t kZlib = CC("zlib"), kLzma = CC("lzma"), kZstd = CC("zstd"), kCdzl = CC("cdzl"),
                   kCdlz = CC("cdlz"), kCdzs = CC("cdzs"), kCdfl = CC("cdfl");

struct FlacFeed {
  uint8_t header[42];
  const uint8_t* src = nullptr;
  size_t src_len = 0;
  size_t pos = 0;  // over header + src
  uint8_t* out = nullptr;
  size_t samples_wanted = 0;  // stereo sample pairs
  size_t samples_done = 0;
  // Set by the write and error callbacks. libFLAC can resynchronise after an error and go on, so
  // its return values alone would not show the damage.
  bool bad = false;
};

}  // namespace

struct ChdCodecState {
  uint32_t hunk_bytes = 0;
  // Holds a CD hunk's two streams end to end before they are interleaved; they fill it exactly, as
  // 2,352 + 96 = 2,448.
  std::vector<uint8_t> scratch;
  libdeflate_decompressor* ld = nullptr;
  z_stream zs{};
  bool zs_ready = false;
  lzma_stream lz = LZMA_STREAM_INIT;
  ZSTD_DCtx* zd = nullptr;
  FLAC__StreamDecoder* flac = nullptr;
  FlacFeed feed;
};

bool chd_codec_supported(uint32_t f) {
  return f == kZlib || f == kLzma || f == kZstd || f == kCdzl || f == kCdlz || f == kCdzs || f == kCdfl;
}

ChdCodecState* chd_codec_create(uint32_t hunk_bytes) {
  ChdCodecState* s = new ChdCodecState;
  s->hunk_bytes = hunk_bytes;
  s->scratch.resize(hunk_bytes);
  // Negative window bits mean raw deflate with a 32 KiB window: no zlib header and no checksum.
  if (inflateInit2(&s->zs, -15) != Z_OK) {
    delete s;
    return nullptr;
  }
  s->zs_ready = true;
  s->zd = ZSTD_createDCtx();
  s->flac = FLAC__stream_decoder_new();
  s->ld = libdeflate_alloc_decompressor();
  if (!s->zd || !s->flac || !s->ld) {
    chd_codec_destroy(s);
    return nullptr;
  }
  return s;
}

void chd_codec_destroy(ChdCodecState* s) {
  if (!s) return;
  if (s->zs_ready) inflateEnd(&s->zs);
  lzma_end(&s->lz);
  if (s->zd) ZSTD_freeDCtx(s->zd);
  if (s->flac) FLAC__stream_decoder_delete(s->flac);
  if (s->ld) libdeflate_free_decompressor(s->ld);
  delete s;
}

static bool inflate_exact(ChdCodecState* s, const uint8_t* src, size_t n, uint8_t* dst, size_t dn) {
  // A whole stream that fills the hunk decodes in one call at about twice
  // zlib's speed. Anything else (a stream without its final block, one with
  // more than the hunk holds, damage) goes to zlib, whose rules decide.
  size_t got = 0;
  // Given a place for the count, libdeflate also reports success for a stream that ends early,
  // hence the test of got.
  if (libdeflate_deflate_decompress(s->ld, src, n, dst, dn, &got) == LIBDEFLATE_SUCCESS && got == dn) return true;
  if (inflateReset(&s->zs) != Z_OK) return false;
  s->zs.next_in = const_cast<Bytef*>(src);
  s->zs.avail_in = (uInt)n;
  s->zs.next_out = dst;
  s->zs.avail_out = (uInt)dn;
  int rc = inflate(&s->zs, Z_FINISH);
  // Streams are written without a final flush marker, so a full output
  // buffer is the success condition.
  return (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR) && s->zs.avail_out == 0;
}

static bool lzma_exact(ChdCodecState* s, const uint8_t* src, size_t n, uint8_t* dst, size_t dn) {
  lzma_options_lzma opt{};
  // No match can reach back further than the hunk's own output, so its size is dictionary enough.
  // A 2,448-byte hunk gets the minimum of 4,096; one of 19,584 keeps its own size.
  opt.dict_size = s->hunk_bytes < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : s->hunk_bytes;
  // Raw LZMA1 carries no properties, so these must equal the encoder's or the data will not
  // decode.
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Initialising again reuses the stream's memory, so lzma_end can wait until chd_codec_destroy.
  if (lzma_raw_decoder(&s->lz, filters) != LZMA_OK) return false;
  s->lz.next_in = src;
  s->lz.avail_in = n;
  s->lz.next_out = dst;
  s->lz.avail_out = dn;
  // The stream has no end marker: stop when the output is full.
  while (s->lz.avail_out > 0) {
    lzma_ret rc = lzma_code(&s->lz, LZMA_RUN);
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) return false;
    if (s->lz.avail_in == 0 && s->lz.avail_out > 0) {
      // All input is taken but output is still missing: one last call lets the decoder emit what
      // it holds, and anything short after that is damage.
      rc = lzma_code(&s->lz, LZMA_FINISH);
      if (s->lz.avail_out == 0) break;
      return false;
    }
  }
  return s->lz.avail_out == 0;
}

static bool zstd_exact(ChdCodecState* s, const uint8_t* src, size_t n, uint8_t* dst, size_t dn) {
  size_t r = ZSTD_decompressDCtx(s->zd, dst, dn, src, n);
  return !ZSTD_isError(r) && r == dn;
}

// ---- FLAC: frames arrive without a stream header, so a synthetic one is fed
// first. Samples are 16-bit stereo at 44.1 kHz, stored big-endian.

static FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* data) {
  FlacFeed* f = (FlacFeed*)data;
  size_t total = 42 + f->src_len;
  size_t n = 0;
  while (n < *bytes && f->pos < total) {
    // Each turn copies from one side of the seam at byte 42. With pos at 40 and room for 100, the
    // first turn takes 2 header bytes and the second up to 98 from src.
    const uint8_t* from = f->pos < 42 ? f->header + f->pos : f->src + (f->pos - 42);
    size_t avail = f->pos < 42 ? 42 - f->pos : total - f->pos;
    size_t take = std::min(avail, *bytes - n);
    std::memcpy(buffer + n, from, take);
    n += take;
    f->pos += take;
  }
  *bytes = n;
  return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// Without a tell callback libFLAC gives no decode position, and flac_decode could not find where
// the FLAC data ends and the subcode begins.
static FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* off, void* data) {
  *off = ((FlacFeed*)data)->pos;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

static FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data) {
  FlacFeed* f = (FlacFeed*)data;
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
    f->bad = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // The second condition cuts a block that runs past the hunk, so out is not overrun.
  for (unsigned i = 0; i < frame->header.blocksize && f->samples_done < f->samples_wanted; i++) {
    uint8_t* o = f->out + f->samples_done * 4;
    for (int ch = 0; ch < 2; ch++) {
      uint16_t v = (uint16_t)(int16_t)buffer[ch][i];
      o[ch * 2] = (uint8_t)(v >> 8);
      o[ch * 2 + 1] = (uint8_t)v;
    }
    f->samples_done++;
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

static void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
  ((FlacFeed*)data)->bad = true;
}

// Counts 4-byte stereo samples and halves them until at most 2,048 are left: 8 frames are 18,816
// bytes, so 4,704, then 2,352, then 1,176.
static uint32_t cdfl_block_size(uint32_t bytes) {
  uint32_t b = bytes / 4;
  while (b > 2048) b /= 2;
  return b;
}

// Decodes frames x 588 stereo samples; *consumed = bytes of src used.
static bool flac_decode(ChdCodecState* s, const uint8_t* src, size_t n, uint8_t* dst, uint32_t frames,
                        size_t* consumed) {
  FlacFeed& f = s->feed;
  f = FlacFeed{};
  uint32_t bs = cdfl_block_size(frames * kSector);
  uint8_t* h = f.header;
  std::memcpy(h, "fLaC", 4);
  h[4] = 0x80;  // last metadata block, STREAMINFO
  h[5] = 0; h[6] = 0; h[7] = 34;
  uint8_t* si = h + 8;
  // Frame sizes, sample count and MD5 stay zero, which FLAC defines as unknown.
  std::memset(si, 0, 34);
  si[0] = (uint8_t)(bs >> 8); si[1] = (uint8_t)bs;  // min block size
  si[2] = (uint8_t)(bs >> 8); si[3] = (uint8_t)bs;  // max block size
  const uint32_t rate = 44100, channels = 2, bps = 16;
  // Packs 20 bits of rate, 3 of channels less one and 5 of sample size less one across byte
  // borders; the bytes come out as 0A C4 42 F0.
  si[10] = (uint8_t)(rate >> 12);
  si[11] = (uint8_t)(rate >> 4);
  si[12] = (uint8_t)(((rate & 0xF) << 4) | ((channels - 1) << 1) | ((bps - 1) >> 4));
  si[13] = (uint8_t)(((bps - 1) & 0xF) << 4);
  f.src = src;
  f.src_len = n;
  f.out = dst;
  f.samples_wanted = (size_t)frames * kSector / 4;

  FLAC__StreamDecoder* d = s->flac;
  if (FLAC__stream_decoder_init_stream(d, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                       flac_error, &f) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return false;
  bool ok = FLAC__stream_decoder_process_until_end_of_metadata(d);
  while (ok && !f.bad && f.samples_done < f.samples_wanted) {
    if (!FLAC__stream_decoder_process_single(d)) ok = false;
    else if (FLAC__stream_decoder_get_state(d) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
  }
  FLAC__uint64 pos = 0;
  // Has to come before finish, which drops the buffered input and returns the decoder to the state
  // the next hunk's init needs.
  bool have_pos = FLAC__stream_decoder_get_decode_position(d, &pos);
  FLAC__stream_decoder_finish(d);
  // The position counts the 42 synthetic bytes as well: 10,042 means 10,000 bytes of src were
  // used.
  if (!ok || f.bad || f.samples_done != f.samples_wanted || !have_pos || pos < 42 || pos - 42 > n) return false;
  *consumed = (size_t)(pos - 42);
  return true;
}

// ---- CD sector parity (ECMA-130): P over 86 columns of 24 bytes, then Q
// over 52 diagonals of 43 bytes, both from byte 12 of the sector.

struct EccTables {
  // f doubles a byte in the 256-element field with polynomial 0x11D; b undoes i ^ f[i], which is a
  // division by 3. For 0x80, f gives 0x1D, so b[0x9D] is 0x80.
  uint8_t f[256], b[256];
};

static EccTables make_ecc() {
  EccTables t{};
  for (int i = 0; i < 256; i++) {
    int j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
    t.f[i] = (uint8_t)j;
    t.b[i ^ j] = (uint8_t)i;
  }
  return t;
}

// For each column, a gathers the bytes weighted by powers of two and b their plain XOR. From these
// come two parity bytes, stored major_count apart, that XOR with the column to zero.
static void ecc_block(const EccTables& t, const uint8_t* src, uint32_t major_count, uint32_t minor_count,
                      uint32_t major_mult, uint32_t minor_inc, uint8_t* dest) {
  const uint32_t size = major_count * minor_count;
  for (uint32_t major = 0; major < major_count; major++) {
    // Start bytes come in pairs: column 5 starts at 2 * 2 + 1 = 5 for P and at 2 * 86 + 1 = 173
    // for Q.
    uint32_t index = (major >> 1) * major_mult + (major & 1);
    uint8_t a = 0, b = 0;
    for (uint32_t minor = 0; minor < minor_count; minor++) {
      uint8_t v = src[index];
      index += minor_inc;
      // One subtraction is enough, as both callers step by less than size. Q's diagonals need the
      // wrap part way down.
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.f[a];
    }
    a = t.b[t.f[a] ^ b];
    dest[major] = a;
    dest[major + major_count] = a ^ b;
  }
}

void chd_cd_ecc_generate(uint8_t* sector) {
  static const EccTables t = make_ecc();
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(sector, sync, 12);
  ecc_block(t, sector + 0xC, 86, 24, 2, 86, sector + 0x81C);
  // Must follow P: the 2,236 bytes read here are the 2,064 that P covers plus the 172 P has just
  // written.
  ecc_block(t, sector + 0xC, 52, 43, 86, 88, sector + 0x8C8);
}

// ---- The CD codecs.

bool chd_codec_decode(ChdCodecState* s, uint32_t fourcc, const uint8_t* src, size_t n, uint8_t* dst, size_t dn,
                      std::string* why) {
  auto bad = [&](const char* w) {
    if (why) *why = w;
    return false;
  };
  if (fourcc == kZlib) return inflate_exact(s, src, n, dst, dn) || bad("deflate stream is damaged");
  if (fourcc == kLzma) return lzma_exact(s, src, n, dst, dn) || bad("LZMA stream is damaged");
  if (fourcc == kZstd) return zstd_exact(s, src, n, dst, dn) || bad("zstd stream is damaged");
  if (fourcc != kCdzl && fourcc != kCdlz && fourcc != kCdzs && fourcc != kCdfl) return bad("unsupported codec");
  if (dn % kFrame) return bad("hunk is not whole CD frames");

  const uint32_t frames = (uint32_t)(dn / kFrame);
  // scratch was sized by chd_codec_create, so dn must not exceed the hunk size given there.
  uint8_t* base = s->scratch.data();
  uint8_t* sub = base + (size_t)frames * kSector;
  const uint8_t* ecc = nullptr;
  if (fourcc == kCdfl) {
    size_t used = 0;
    if (!flac_decode(s, src, n, base, frames, &used)) return bad("FLAC stream is damaged");
    // The FLAC part has no stored length: the subcode starts where the decoder stopped.
    if (!inflate_exact(s, src + used, n - used, sub, (size_t)frames * kSub)) return bad("subcode stream is damaged");
  } else {
    const size_t ecc_bytes = (frames + 7) / 8;
    // The width of the length field follows the hunk size. A hunk of 8 frames is 19,584 bytes: 1
    // bitmap byte and 2 length bytes, so the sector stream starts at byte 3.
    const size_t len_bytes = dn < 65536 ? 2 : 3;
    const size_t hdr = ecc_bytes + len_bytes;
    if (n < hdr) return bad("hunk is truncated");
    size_t base_len = ((size_t)src[ecc_bytes] << 8) | src[ecc_bytes + 1];
    if (len_bytes == 3) base_len = (base_len << 8) | src[ecc_bytes + 2];
    // The truncation test above keeps n - hdr from wrapping, and this one does the same for
    // sub_len.
    if (base_len > n - hdr) return bad("sector stream length is out of range");
    const uint8_t* b = src + hdr;
    const uint8_t* sb = b + base_len;
    const size_t sub_len = n - hdr - base_len;
    bool ok;
    if (fourcc == kCdlz) ok = lzma_exact(s, b, base_len, base, (size_t)frames * kSector);
    else if (fourcc == kCdzl) ok = inflate_exact(s, b, base_len, base, (size_t)frames * kSector);
    else ok = zstd_exact(s, b, base_len, base, (size_t)frames * kSector);
    if (!ok) return bad("sector stream is damaged");
    if (fourcc == kCdzs) ok = zstd_exact(s, sb, sub_len, sub, (size_t)frames * kSub);
    else ok = inflate_exact(s, sb, sub_len, sub, (size_t)frames * kSub);
    if (!ok) return bad("subcode stream is damaged");
    ecc = src;
  }
  for (uint32_t i = 0; i < frames; i++) {
    uint8_t* fr = dst + (size_t)i * kFrame;
    std::memcpy(fr, base + (size_t)i * kSector, kSector);
    std::memcpy(fr + kSector, sub + (size_t)i * kSub, kSub);
    // Bits run from the lowest up: frame 10 is bit 2 of byte 1. The sector has to be in place
    // first, since parity is computed from it. ecc is null for cdfl, which has no bitmap.
    if (ecc && (ecc[i / 8] & (1 << (i % 8)))) chd_cd_ecc_generate(fr);
  }
  return true;
}
