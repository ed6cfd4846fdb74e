// CHD v5 CD images written by us (see chd_write.h). The map is the
// compressed v5 form: a flat 4-bit code for all 16 entry types, runs of a
// repeated type, then each hunk's length/CRC or self-reference fields.
#include "tools/chd_write.h"

#include "runtime/devices/chd_reader.h"
#include "runtime/devices/cue_sheet.h"

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unordered_map>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A mode word other than the two cooked ones, "AUDIO" included, counts as 2,352-byte sectors.
uint32_t chdw_sector_bytes(const ChdWriteTrack& t) {
  return t.mode == "MODE1/2048" ? 2048 : t.mode == "MODE2/2336" ? 2336 : 2352;
}
// Counts whole sectors only: the division drops a tail shorter than one sector.
static uint32_t track_frames(const ChdWriteTrack& t) { return (uint32_t)(t.sectors.size() / chdw_sector_bytes(t)); }

// Writes beside the target, then renames, so `out` is never seen half written. When either step
// fails the temporary file is removed, and the reason goes to *why.
static bool put_file(const fs::path& out, const Bytes& data, std::string* why) {
  const fs::path tmp = out.string() + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write((const char*)data.data(), (std::streamsize)data.size());
    // Buffered bytes may reach the disk only at the close, so the stream is tested after it; a
    // full disk could otherwise pass for success.
    o.close();
    if (!o) {
      std::error_code ec;
      fs::remove(tmp, ec);
      *why = "cannot write " + tmp.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, out, ec);
  if (ec) {
    fs::remove(tmp, ec);
    *why = "cannot rename " + tmp.string() + " to " + out.string();
    return false;
  }
  return true;
}

static uint32_t CC(const std::string& s) { return chd_fourcc(s.c_str()); }

static Bytes deflate_raw(const uint8_t* p, size_t n) {
  z_stream z{};
  // Negative window bits select raw deflate, without zlib's header and checksum.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Sized from deflateBound so that the single Z_FINISH call below can take all the input and end
  // the stream.
  Bytes out(deflateBound(&z, (uLong)n) + 16);
  z.next_in = const_cast<Bytef*>(p);
  z.avail_in = (uInt)n;
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Empty when the encoder cannot start (no memory).
static Bytes lzma_raw(const uint8_t* p, size_t n, uint32_t dict) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 9);
  // A raw stream has no header to carry these settings, so the reader must assume the same lc, lp,
  // pb and dictionary size. Changing them here breaks decoding.
  opt.lc = 3; opt.lp = 0; opt.pb = 2;
  opt.dict_size = std::max<uint32_t>(dict, LZMA_DICT_SIZE_MIN);
  lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, f) != LZMA_OK) return {};
  Bytes out(n + n / 2 + 4096);
  s.next_in = p; s.avail_in = n; s.next_out = out.data(); s.avail_out = out.size();
  // Runs until the encoder returns something other than LZMA_OK, normally LZMA_STREAM_END.
  while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {}
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

static Bytes zstd_c(const uint8_t* p, size_t n) {
  Bytes out(ZSTD_compressBound(n));
  out.resize(ZSTD_compress(out.data(), out.size(), p, n, 19));
  return out;
}

struct FlacOut { Bytes bytes; };
// libFLAC passes samples == 0 for the stream marker and metadata blocks. Those are dropped, so the
// sink holds bare audio frames.
static FLAC__StreamEncoderWriteStatus flac_w(const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n, uint32_t samples,
                                             uint32_t, void* d) {
  if (samples > 0) ((FlacOut*)d)->bytes.insert(((FlacOut*)d)->bytes.end(), b, b + n);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Takes the bytes as big-endian 16-bit stereo, 4 bytes to a sample pair. The block size is halved
// until it is at most 2,048: eight 2,352-byte sectors are 18,816 bytes, so 4,704 pairs become
// 2,352 and then 1,176.
static Bytes flac_c(const uint8_t* p, size_t n) {
  uint32_t bs = (uint32_t)(n / 4);
  while (bs > 2048) bs /= 2;
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(e, 2);
  FLAC__stream_encoder_set_bits_per_sample(e, 16);
  FLAC__stream_encoder_set_sample_rate(e, 44100);
  FLAC__stream_encoder_set_compression_level(e, 8);
  FLAC__stream_encoder_set_blocksize(e, bs);
  FlacOut o;
  FLAC__stream_encoder_init_stream(e, flac_w, nullptr, nullptr, nullptr, &o);
  size_t samples = n / 4;
  std::vector<FLAC__int32> s(samples * 2);
  for (size_t i = 0; i < samples * 2; i++) s[i] = (int16_t)((p[2 * i] << 8) | p[2 * i + 1]);
  FLAC__stream_encoder_process_interleaved(e, s.data(), (uint32_t)samples);
  FLAC__stream_encoder_finish(e);
  FLAC__stream_encoder_delete(e);
  return o.bytes;
}

// Keep this list in step with compress_hunk, whose last branch codes every name it has not matched
// as cdzs.
static bool is_known_codec(const std::string& c) {
  for (const char* k : {"zlib", "lzma", "zstd", "cdlz", "cdzl", "cdzs", "cdfl"})
    if (c == k) return true;
  return false;
}

// The hunk coded with `codec` (one is_known_codec accepts); empty when the
// codec failed, which the caller takes as "not smaller".
static Bytes compress_hunk(const std::string& codec, const Bytes& hunk, const ChdWriteOptions& opt) {
  const size_t hb = hunk.size();
  if (codec == "zlib") return deflate_raw(hunk.data(), hb);
  if (codec == "lzma") return lzma_raw(hunk.data(), hb, (uint32_t)hb);
  if (codec == "zstd") return zstd_c(hunk.data(), hb);
  // The CD codecs split each 2,448-byte frame into two streams, all sectors first and all subcode
  // after, and code them separately.
  const size_t frames = hb / 2448;
  Bytes base(frames * 2352), sub(frames * 96);
  // One flag bit per frame, lowest bit first: 8 frames need 1 byte, 9 need 2.
  Bytes ecc((frames + 7) / 8, 0);
  for (size_t i = 0; i < frames; i++) {
    uint8_t* b = &base[i * 2352];
    std::memcpy(b, &hunk[i * 2448], 2352);
    std::memcpy(&sub[i * 96], &hunk[i * 2448 + 2352], 96);
    // A sector's parity is dropped only if regenerating it on a copy gives back the identical
    // 2,352 bytes, so nothing is lost when the reader rebuilds it. The cdfl output has no bitmap
    // to carry the flag, so its sectors must stay whole.
    if (opt.ecc_bitmap && codec != "cdfl") {
      uint8_t chk[2352];
      std::memcpy(chk, b, 2352);
      chd_cd_ecc_generate(chk);
      if (std::memcmp(chk, b, 2352) == 0) {
        ecc[i / 8] |= (uint8_t)(1 << (i % 8));
        // The sync bytes and the 276 bytes from 0x81C on become zeros, which cost next to nothing
        // once compressed.
        std::memset(b, 0, 12);
        std::memset(b + 0x81C, 0, 0x930 - 0x81C);
      }
    }
  }
  // Layout for cdfl: FLAC frames, then the deflated subcode, with no length field between them.
  if (codec == "cdfl") {
    Bytes out = flac_c(base.data(), base.size());
    Bytes s = deflate_raw(sub.data(), sub.size());
    out.insert(out.end(), s.begin(), s.end());
    return out;
  }
  Bytes bc, sc;
  if (codec == "cdlz") { bc = lzma_raw(base.data(), base.size(), (uint32_t)hb); sc = deflate_raw(sub.data(), sub.size()); }
  else if (codec == "cdzl") { bc = deflate_raw(base.data(), base.size()); sc = deflate_raw(sub.data(), sub.size()); }
  else { bc = zstd_c(base.data(), base.size()); sc = zstd_c(sub.data(), sub.size()); }
  if (bc.empty()) return {};
  // Layout for the other CD codecs: flag bitmap, big-endian length of the sector stream, sector
  // stream, subcode stream. The length takes 3 bytes once the hunk reaches 65,536 bytes: 8 frames
  // (19,584 bytes) use 2, 27 frames (66,096) use 3.
  Bytes out = ecc;
  if (hb >= 65536) out.push_back((uint8_t)(bc.size() >> 16));
  out.push_back((uint8_t)(bc.size() >> 8));
  out.push_back((uint8_t)bc.size());
  out.insert(out.end(), bc.begin(), bc.end());
  out.insert(out.end(), sc.begin(), sc.end());
  return out;
}

// Packs values highest bit first, opening a zero byte every 8 bits, so unused bits at the end stay
// 0. put(5, 4) then put(1, 4) gives 0x51; a width of 0 writes nothing.
struct BitWriter {
  Bytes out;
  int bits = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (bits % 8 == 0) out.push_back(0);
      if ((v >> i) & 1) out.back() |= (uint8_t)(0x80 >> (bits % 8));
      bits++;
    }
  }
};

// Smallest width that holds v: 0 needs 0 bits, 255 needs 8, 256 needs 9.
static int bits_for(uint64_t v) {
  int b = 0;
  while (v >> b) b++;
  return b;
}

// Stores the low n bytes of v big-endian over bytes that must already exist; it does not grow the
// buffer.
static void be(Bytes& b, size_t off, uint64_t v, int n) {
  for (int i = 0; i < n; i++) b[off + i] = (uint8_t)(v >> (8 * (n - 1 - i)));
}

bool chdw_write(const fs::path& out, const std::vector<ChdWriteTrack>& tracks, const ChdWriteOptions& opt,
                std::string* why) {
  if (tracks.empty() || tracks.size() > 99) {
    *why = out.string() + ": a CD holds 1 to 99 tracks, not " + std::to_string(tracks.size());
    return false;
  }
  // The header has four codec slots, hence the limit. A stored map uses no codecs, so the list is
  // then neither checked nor written.
  if (opt.hunk_frames == 0 || (!opt.stored_map && (opt.codecs.empty() || opt.codecs.size() > 4))) {
    *why = out.string() + ": needs a hunk of at least one frame and 1 to 4 codecs";
    return false;
  }
  for (const std::string& c : opt.codecs)
    if (!opt.stored_map && !is_known_codec(c)) {
      *why = out.string() + ": no CHD codec '" + c + "'";
      return false;
    }
  // Frames: sector (audio big-endian) + zero subcode, tracks padded to 4.
  Bytes frames;
  std::vector<std::string> meta;
  for (size_t i = 0; i < tracks.size(); i++) {
    const ChdWriteTrack& t = tracks[i];
    uint32_t sb = chdw_sector_bytes(t), n = track_frames(t);
    for (uint32_t f = 0; f < n; f++) {
      Bytes fr(2448, 0);
      // A cooked sector fills only the first 2,048 or 2,336 bytes of its frame; the rest stays
      // zero.
      std::memcpy(fr.data(), &t.sectors[(size_t)f * sb], sb);
      if (t.audio)
        for (int k = 0; k < 2352; k += 2) std::swap(fr[k], fr[k + 1]);
      frames.insert(frames.end(), fr.begin(), fr.end());
    }
    // Rounds up to a multiple of 4: 5 frames become 8, and 8 stay 8. The metadata below still
    // gives the unpadded n.
    uint32_t padded = (n + 3) & ~3u;
    frames.resize(frames.size() + (size_t)(padded - n) * 2448, 0);
    std::string type = t.audio                   ? "AUDIO"
                       : t.mode == "MODE1/2048" ? "MODE1"
                       : t.mode == "MODE2/2336" ? "MODE2"
                       : t.mode == "MODE1/2352" ? "MODE1_RAW"
                                                : "MODE2_RAW";
    // A stored INDEX 00 area wins over a PREGAP command. The "V" prefix appears only in that case
    // and marks the pregap as present in the track's own frames.
    uint32_t pregap = t.index00 ? t.index00 : t.pregap;
    std::string pgtype = t.index00 ? (t.audio ? "VAUDIO" : "V" + type) : "MODE1";
    char m[256];
    std::snprintf(m, sizeof m, "TRACK:%zu TYPE:%s SUBTYPE:NONE FRAMES:%u PREGAP:%u PGTYPE:%s PGSUB:NONE POSTGAP:0",
                  i + 1, type.c_str(), n, pregap, pgtype.c_str());
    meta.push_back(m);
  }
  const uint32_t hb = opt.hunk_frames * 2448;
  const uint64_t logical = frames.size();
  // The last hunk is filled up with zeros, while the header keeps the size before that filling.
  // With 8-frame hunks, 12 frames are 29,376 logical bytes in 2 hunks, 39,168 bytes.
  const uint32_t hunks = (uint32_t)((logical + hb - 1) / hb);
  frames.resize((size_t)hunks * hb, 0);

  // The map offset at byte 40 stays zero here and is filled in once the hunk data has been placed.
  Bytes file(124, 0);
  std::memcpy(file.data(), "MComprHD", 8);
  be(file, 8, 124, 4);
  be(file, 12, 5, 4);
  if (!opt.stored_map)
    for (size_t i = 0; i < opt.codecs.size() && i < 4; i++) be(file, 16 + 4 * i, CC(opt.codecs[i]), 4);
  be(file, 32, logical, 8);
  be(file, 56, hb, 4);
  be(file, 60, 2448, 4);
  // Metadata chain right after the header.
  be(file, 48, file.size(), 8);
  for (size_t i = 0; i < meta.size(); i++) {
    size_t at = file.size();
    // The length counts the text's closing NUL, which the copy below includes.
    uint32_t len = (uint32_t)meta[i].size() + 1;
    file.resize(at + 16 + len, 0);
    be(file, at, CC("CHT2"), 4);
    file[at + 4] = 1;
    be(file, at + 5, len, 3);
    std::memcpy(&file[at + 16], meta[i].c_str(), len);
    // The next entry starts exactly where this one ends, so the file size is its offset. The last
    // entry keeps 0, which ends the chain.
    if (i + 1 < meta.size()) be(file, at + 8, file.size(), 8);
  }

  if (opt.stored_map) {
    std::vector<uint32_t> entries(hunks);
    for (uint32_t h = 0; h < hunks; h++) {
      const uint8_t* src = &frames[(size_t)h * hb];
      bool zero = std::all_of(src, src + hb, [](uint8_t b) { return b == 0; });
      if (zero) continue;  // entry 0 reads as zeros
      // Map entries count in whole hunks, so data must start on a multiple of hb. After a 500-byte
      // file with hb 19,584 the first stored hunk goes to 19,584 and gets entry 1. The header
      // already takes up the start, so no stored hunk can get entry 0.
      size_t at = ((file.size() + hb - 1) / hb) * hb;
      file.resize(at + hb, 0);
      std::memcpy(&file[at], src, hb);
      entries[h] = (uint32_t)(at / hb);
    }
    be(file, 40, file.size(), 8);
    for (uint32_t e : entries) {
      file.resize(file.size() + 4);
      be(file, file.size() - 4, e, 4);
    }
    return put_file(out, file, why);
  }

  // Types 0 to 3 are the index of the codec used, 4 is a hunk stored as it is, 5 a self reference.
  // `off` is a file offset, except for type 5, where it is the number of the hunk referred to.
  struct Entry { uint8_t type; uint32_t len; uint64_t off; uint16_t crc; };
  std::vector<Entry> map(hunks);
  // Keyed by the full hunk bytes, so a match is exact, at the price of holding a copy of every
  // distinct hunk in memory.
  std::unordered_map<std::string, uint32_t> seen;
  // The compressed map stores lengths but no file offsets; a reader adds the lengths up from here.
  // Hunk data must therefore be appended in hunk order with no gaps.
  const uint64_t first = file.size();
  for (uint32_t h = 0; h < hunks; h++) {
    Bytes hunk(frames.begin() + (size_t)h * hb, frames.begin() + (size_t)(h + 1) * hb);
    uint16_t crc = chd_crc16(hunk.data(), hb);
    if (opt.dedupe) {
      std::string key(hunk.begin(), hunk.end());
      auto it = seen.find(key);
      // Only hunks with data of their own enter `seen`, so a reference points to an earlier such
      // hunk and never to another reference.
      if (it != seen.end()) { map[h] = Entry{5, 0, it->second, 0}; continue; }
      seen.emplace(std::move(key), h);
    }
    int best = -1;
    Bytes best_data;
    for (size_t c = 0; c < opt.codecs.size(); c++) {
      Bytes d = compress_hunk(opt.codecs[c], hunk, opt);
      if (d.empty()) {
        if (!opt.force_first_codec) continue;
        *why = out.string() + ": codec " + opt.codecs[c] + " failed on hunk " + std::to_string(h);
        return false;
      }
      // Normally a result must be smaller than the hunk and strictly smaller than the best so far,
      // so on a tie the codec listed first wins. A forced first codec is taken even when its
      // result is larger than the hunk.
      if ((opt.force_first_codec && c == 0) || (!opt.force_first_codec && d.size() < hb &&
                                                 (best < 0 || d.size() < best_data.size()))) {
        best = (int)c;
        best_data = d;
      }
      if (opt.force_first_codec) break;
    }
    if (best < 0) { best = 4; best_data = hunk; }
    // The offset is the file size before the data is appended, so this must precede the insert.
    // The CRC covers the uncompressed hunk.
    map[h] = Entry{(uint8_t)best, (uint32_t)best_data.size(), file.size(), crc};
    file.insert(file.end(), best_data.begin(), best_data.end());
  }

  // Map: a flat 4-bit code for all 16 types, RLE of repeated types, then
  // per-hunk fields. Self references use the short forms when they can.
  uint32_t max_len = 0;
  uint64_t max_self = 0;
  for (const Entry& e : map) {
    // Only codec-compressed hunks write a length; a stored hunk's is known to be hb.
    if (e.type <= 3) max_len = std::max(max_len, e.len);
    if (e.type == 5) max_self = std::max(max_self, e.off);
  }
  const int length_bits = bits_for(max_len), self_bits = bits_for(max_self);
  std::vector<uint8_t> sym(hunks);
  // Starting from 0 lets even the first reference use a short form. References to hunks 0, 1, 1
  // and 7 become 9 (same as the last), 10 (one further), 9 and 5 (written in full).
  uint64_t last_self = 0;
  for (uint32_t h = 0; h < hunks; h++) {
    sym[h] = map[h].type;
    if (map[h].type == 5) {
      if (map[h].off == last_self) sym[h] = 9;
      else if (map[h].off == last_self + 1) sym[h] = 10;
      last_self = map[h].off;
    }
  }
  BitWriter bw;
  // Sixteen code lengths of 4. With all lengths equal, each symbol's canonical code is its own
  // value, which is why symbols can be written below as plain 4-bit numbers.
  for (int i = 0; i < 16; i++) bw.put(4, 4);
  for (uint32_t h = 0; h < hunks;) {
    uint32_t run = 1;
    while (h + run < hunks && sym[h + run] == sym[h]) run++;
    bw.put(sym[h], 4);
    // The symbol is written once, then its repeats: code 8 covers 19 to 274 of them, code 7 covers
    // 3 to 18, and one or two are written out. A run of 300 leaves 299: code 8 with 15, 15 takes
    // 274, then code 8 with 0, 6 takes the last 25.
    uint32_t r = run - 1;
    while (r > 0) {
      if (r >= 19) {
        uint32_t n = std::min<uint32_t>(r, 274);
        bw.put(8, 4); bw.put((n - 19) >> 4, 4); bw.put((n - 19) & 15, 4);
        r -= n;
      } else if (r >= 3) {
        bw.put(7, 4); bw.put(r - 3, 4);
        r = 0;
      } else {
        bw.put(sym[h], 4);
        r--;
      }
    }
    h += run;
  }
  // The expanded map, 12 bytes a hunk, is never written out; it exists for the CRC in the map
  // header. It holds type 5 for the short reference forms too, and the implied length of stored
  // hunks.
  Bytes raw((size_t)hunks * 12, 0);
  for (uint32_t h = 0; h < hunks; h++) {
    const Entry& e = map[h];
    uint8_t* r = &raw[(size_t)h * 12];
    // These fields follow all the symbols in the same bit stream, in hunk order. Symbols 9 and 10
    // add no bits, since the reader works out their target from the reference before.
    if (sym[h] <= 3) { bw.put(e.len, length_bits); bw.put(e.crc, 16); }
    else if (sym[h] == 4) bw.put(e.crc, 16);
    else if (sym[h] == 5) bw.put((uint32_t)e.off, self_bits);
    uint32_t len = e.type == 4 ? hb : e.len;
    r[0] = e.type;
    r[1] = (uint8_t)(len >> 16); r[2] = (uint8_t)(len >> 8); r[3] = (uint8_t)len;
    for (int k = 0; k < 6; k++) r[4 + k] = (uint8_t)(e.off >> (40 - 8 * k));
    r[10] = (uint8_t)(e.crc >> 8); r[11] = (uint8_t)e.crc;
  }
  uint64_t map_off = file.size();
  // The map header: bit stream length, offset of the first hunk's data, CRC of the expanded map,
  // then the two field widths needed to read the stream.
  Bytes mh(16, 0);
  be(mh, 0, bw.out.size(), 4);
  be(mh, 4, first, 6);
  be(mh, 10, chd_crc16(raw.data(), raw.size()), 2);
  mh[12] = (uint8_t)length_bits;
  mh[13] = (uint8_t)self_bits;
  file.insert(file.end(), mh.begin(), mh.end());
  file.insert(file.end(), bw.out.begin(), bw.out.end());
  be(file, 40, map_off, 8);
  return put_file(out, file, why);
}

// Mode word of a 2,352-byte data track, from its first sector's header (the
// sheet's parser keeps only the sector size).
static std::string raw_mode(const Bytes& sectors, uint32_t index00) {
  // A raw sector's mode byte follows 12 sync and 3 address bytes. The stored pregap is skipped, so
  // the sector at INDEX 01 decides: with 150 pregap sectors the byte read is 352,815. A position
  // past the end gives MODE2.
  const size_t at = (size_t)index00 * 2352 + 15;
  return at < sectors.size() && sectors[at] == 1 ? "MODE1/2352" : "MODE2/2352";
}

bool chdw_tracks_from_cue(const fs::path& cue, std::vector<ChdWriteTrack>* tracks, std::string* why) {
  using namespace KelvaneV4;
  const CueSheet sheet = parse_cue_sheet(cue);
  if (!sheet.ok) {
    *why = cue.string() + ": cannot read the cue sheet";
    return false;
  }
  for (const CueFileRef& f : sheet.files)
    if (!f.exists || !f.binary) {
      *why = f.path.string() + (f.exists ? ": not a BINARY file" : ": missing") + " (named by " + cue.string() + ")";
      return false;
    }
  if (!sheet.usable() || sheet.tracks.empty()) {
    *why = cue.string() + ": names no track or too many files";
    return false;
  }
  // Each BIN is read once and kept, as several tracks can share it.
  std::vector<Bytes> files(sheet.files.size());
  std::vector<bool> loaded(sheet.files.size(), false);
  // On a later failure the tracks finished so far remain in the list, so callers must go by the
  // return value.
  tracks->clear();
  for (size_t i = 0; i < sheet.tracks.size(); i++) {
    const CueTrack& ct = sheet.tracks[i];
    const uint32_t ss = ct.audio ? 2352 : (uint32_t)ct.sector_size;
    if (ss != 2048 && ss != 2336 && ss != 2352) {
      *why = cue.string() + ": track " + std::to_string(ct.number) + " has no sector size this writer knows";
      return false;
    }
    if (ct.postgap != 0) {
      *why = cue.string() + ": track " + std::to_string(ct.number) + " has a POSTGAP, which this writer does not keep";
      return false;
    }
    const CueFileRef& ref = sheet.files[ct.file_index];
    if (!loaded[ct.file_index]) {
      std::ifstream in(ref.path, std::ios::binary);
      files[ct.file_index] = Bytes(std::istreambuf_iterator<char>(in), {});
      if (!in.good() && !in.eof()) {
        *why = ref.path.string() + ": cannot read";
        return false;
      }
      loaded[ct.file_index] = true;
    }
    const Bytes& bin = files[ct.file_index];
    // Checked with each track's own sector size, so a BIN shared by tracks of different sizes must
    // divide evenly by all of them.
    if (bin.size() % ss != 0) {
      *why = ref.path.string() + ": ends inside a sector (" + std::to_string(bin.size()) + " bytes, " +
             std::to_string(ss) + "-byte sectors)";
      return false;
    }
    // A track runs from its INDEX 00, if it has one, to the start of the next track in the same
    // BIN, or else to the end of the file. If track 2 has INDEX 00 at 1000 and INDEX 01 at 1150,
    // track 1 ends at 1000 and track 2 gets 150 pregap sectors.
    const int64_t first = ct.has_index00 ? ct.index00 : ct.index01;
    int64_t end = (int64_t)(bin.size() / ss);
    if (i + 1 < sheet.tracks.size() && sheet.tracks[i + 1].file_index == ct.file_index) {
      const CueTrack& next = sheet.tracks[i + 1];
      end = next.has_index00 ? next.index00 : next.index01;
    }
    // Requires at least one sector from INDEX 01 on and keeps the copy below within the BIN.
    if (first < 0 || ct.index01 < first || end <= ct.index01 || end > (int64_t)(bin.size() / ss)) {
      *why = cue.string() + ": track " + std::to_string(ct.number) + " lies outside " + ref.path.filename().string();
      return false;
    }
    ChdWriteTrack t;
    t.audio = ct.audio;
    t.index00 = (uint32_t)(ct.index01 - first);
    t.pregap = (uint32_t)ct.pregap;
    t.sectors.assign(bin.begin() + first * ss, bin.begin() + end * ss);
    // raw_mode looks into the sectors just copied, so `sectors` and `index00` must be set first.
    t.mode = ct.audio ? "AUDIO" : ss == 2048 ? "MODE1/2048" : ss == 2336 ? "MODE2/2336" : raw_mode(t.sectors, t.index00);
    tracks->push_back(std::move(t));
  }
  return true;
}
