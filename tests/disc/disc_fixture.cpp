// Test-time disc fixtures: see disc_fixture.h.
#include "tests/disc/disc_fixture.h"

#include "runtime/devices/chd_reader.h"

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <random>
#include <stdexcept>

namespace fixture {

TempDir::TempDir() {
  static int counter = 0;
  std::random_device rd;
  path = fs::temp_directory_path() /
         ("kelvane-disc-" + std::to_string(rd()) + "-" + std::to_string(++counter));
  fs::create_directories(path);
}
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void write_file(const fs::path& p, const Bytes& data) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write((const char*)data.data(), (std::streamsize)data.size());
  if (!o) throw std::runtime_error("cannot write " + p.string());
}
void write_text(const fs::path& p, const std::string& t) { write_file(p, Bytes(t.begin(), t.end())); }
Bytes read_file(const fs::path& p) {
  std::ifstream i(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(i), {});
}

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    b[i] = (uint8_t)(x >> 8);
  }
  return b;
}

// ---- ISO9660

static void both16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v; }
static void both32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
  for (int i = 0; i < 4; i++) p[4 + i] = (uint8_t)(v >> (24 - 8 * i));
}

static Bytes dir_record(const std::string& name, uint32_t lba, uint32_t size, bool dir) {
  size_t nl = name.size();
  size_t len = 33 + nl + ((nl % 2) == 0 ? 1 : 0);
  Bytes r(len, 0);
  r[0] = (uint8_t)len;
  both32(&r[2], lba);
  both32(&r[10], size);
  r[25] = dir ? 2 : 0;
  both16(&r[28], 1);
  r[32] = (uint8_t)nl;
  std::memcpy(&r[33], name.data(), nl);
  return r;
}

static uint32_t sectors_of(size_t n) { return (uint32_t)((n + 2047) / 2048); }

Bytes build_iso(const IsoLayout& layout) {
  const uint32_t root_lba = 18;
  const uint32_t root_size = 2048u * (uint32_t)layout.root_dir_sectors;
  uint32_t next = root_lba + (uint32_t)layout.root_dir_sectors;
  const uint32_t sub_lba = layout.subdir.empty() ? 0 : next;
  if (!layout.subdir.empty()) next++;
  std::vector<uint32_t> root_lbas, sub_lbas;
  for (const IsoFile& f : layout.root) { root_lbas.push_back(next); next += sectors_of(f.data.size()); }
  for (const IsoFile& f : layout.subdir_files) { sub_lbas.push_back(next); next += sectors_of(f.data.size()); }
  uint32_t total = std::max(next, layout.min_sectors);
  Bytes img((size_t)total * 2048, 0);

  uint8_t* pvd = &img[16 * 2048];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  std::memset(pvd + 8, ' ', 32);
  std::memset(pvd + 40, ' ', 32);
  std::memcpy(pvd + 40, layout.volume_id.data(), std::min<size_t>(32, layout.volume_id.size()));
  both32(pvd + 80, total);
  both16(pvd + 120, 1);
  both16(pvd + 124, 1);
  both16(pvd + 128, 2048);
  Bytes rootrec = dir_record(std::string(1, '\0'), root_lba, root_size, true);
  std::memcpy(pvd + 156, rootrec.data(), 34);
  uint8_t* term = &img[17 * 2048];
  term[0] = 255;
  std::memcpy(term + 1, "CD001", 5);
  term[6] = 1;

  auto write_dir = [&](uint32_t lba, int nsec, uint32_t self_size, const std::vector<IsoFile>& files,
                       const std::vector<uint32_t>& lbas, bool with_sub) {
    std::vector<Bytes> recs;
    recs.push_back(dir_record(std::string(1, '\0'), lba, self_size, true));
    recs.push_back(dir_record(std::string(1, '\1'), root_lba, root_size, true));
    for (size_t i = 0; i < files.size(); i++)
      recs.push_back(dir_record(files[i].name + ";1", lbas[i], (uint32_t)files[i].data.size(), false));
    if (with_sub) recs.push_back(dir_record(layout.subdir, sub_lba, 2048, true));
    size_t off = (size_t)lba * 2048, sector_end = off + 2048;
    for (size_t i = 0; i < recs.size(); i++) {
      // With several sectors, the first holds "." ".." and one entry; the
      // rest start in the next sector (zero padding in between).
      bool jump = nsec > 1 && i == 3;
      if (jump || off + recs[i].size() > sector_end) {
        off = sector_end;
        sector_end += 2048;
      }
      std::memcpy(&img[off], recs[i].data(), recs[i].size());
      off += recs[i].size();
    }
  };
  write_dir(root_lba, layout.root_dir_sectors, root_size, layout.root, root_lbas, !layout.subdir.empty());
  if (!layout.subdir.empty()) write_dir(sub_lba, 1, 2048, layout.subdir_files, sub_lbas, false);
  for (size_t i = 0; i < layout.root.size(); i++)
    std::memcpy(&img[(size_t)root_lbas[i] * 2048], layout.root[i].data.data(), layout.root[i].data.size());
  for (size_t i = 0; i < layout.subdir_files.size(); i++)
    std::memcpy(&img[(size_t)sub_lbas[i] * 2048], layout.subdir_files[i].data.data(), layout.subdir_files[i].data.size());
  return img;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) * 16 + v % 10); }
static void header(uint8_t* s, uint32_t lba, uint8_t mode) {
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(s, sync, 12);
  uint32_t a = lba + 150;
  s[12] = bcd(a / 4500);
  s[13] = bcd((a / 75) % 60);
  s[14] = bcd(a % 75);
  s[15] = mode;
}

static Bytes to_raw(const Bytes& cooked, uint32_t first_lba, uint8_t mode) {
  size_t n = cooked.size() / 2048;
  Bytes out(n * 2352, 0);
  for (size_t i = 0; i < n; i++) {
    uint8_t* s = &out[i * 2352];
    header(s, first_lba + (uint32_t)i, mode);
    if (mode == 2) {
      s[18] = s[22] = 0x08;  // subheader: data
      std::memcpy(s + 24, &cooked[i * 2048], 2048);
    } else {
      std::memcpy(s + 16, &cooked[i * 2048], 2048);
      chd_cd_ecc_generate(s);
    }
  }
  return out;
}

Bytes to_raw_mode2(const Bytes& cooked, uint32_t first_lba) { return to_raw(cooked, first_lba, 2); }
Bytes to_raw_mode1(const Bytes& cooked, uint32_t first_lba) { return to_raw(cooked, first_lba, 1); }

// ---- BIN/CUE

static uint32_t sector_bytes(const Track& t) {
  return t.mode == "MODE1/2048" ? 2048 : t.mode == "MODE2/2336" ? 2336 : 2352;
}
static uint32_t track_frames(const Track& t) { return (uint32_t)(t.sectors.size() / sector_bytes(t)); }

static std::string msf(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", v / 4500, (v / 75) % 60, v % 75);
  return b;
}

fs::path write_bin_cue(const TempDir& dir, const std::string& name, const std::vector<Track>& tracks) {
  std::string cue;
  for (size_t i = 0; i < tracks.size(); i++) {
    const Track& t = tracks[i];
    char fn[128];
    std::snprintf(fn, sizeof fn, "%s_%02zu.bin", name.c_str(), i + 1);
    write_file(dir / fn, t.sectors);
    char line[256];
    std::snprintf(line, sizeof line, "FILE \"%s\" BINARY\n  TRACK %02zu %s\n", fn, i + 1,
                  t.audio ? "AUDIO" : t.mode.c_str());
    cue += line;
    if (t.pregap) cue += "    PREGAP " + msf(t.pregap) + "\n";
    if (t.index00) cue += "    INDEX 00 00:00:00\n";
    cue += "    INDEX 01 " + msf(t.index00) + "\n";
  }
  fs::path p = dir / (name + ".cue");
  write_text(p, cue);
  return p;
}

std::vector<Bytes> expected_sectors(const std::vector<Track>& tracks) {
  std::vector<Bytes> out;
  for (const Track& t : tracks) {
    for (uint32_t i = 0; i < t.pregap; i++) out.push_back(Bytes(2352, 0));
    uint32_t sb = sector_bytes(t);
    for (uint32_t i = 0; i < track_frames(t); i++) {
      Bytes s(2352, 0);
      std::memcpy(s.data(), &t.sectors[(size_t)i * sb], sb);
      out.push_back(s);
    }
  }
  return out;
}

// ---- CHD writer

static uint32_t CC(const std::string& s) { return chd_fourcc(s.c_str()); }

static Bytes deflate_raw(const uint8_t* p, size_t n) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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

static Bytes lzma_raw(const uint8_t* p, size_t n, uint32_t dict) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 9);
  opt.lc = 3; opt.lp = 0; opt.pb = 2;
  opt.dict_size = std::max<uint32_t>(dict, LZMA_DICT_SIZE_MIN);
  lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, f) != LZMA_OK) throw std::runtime_error("lzma encoder");
  Bytes out(n + n / 2 + 4096);
  s.next_in = p; s.avail_in = n; s.next_out = out.data(); s.avail_out = out.size();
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
static FLAC__StreamEncoderWriteStatus flac_w(const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n, uint32_t samples,
                                             uint32_t, void* d) {
  if (samples > 0) ((FlacOut*)d)->bytes.insert(((FlacOut*)d)->bytes.end(), b, b + n);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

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

static Bytes compress_hunk(const std::string& codec, const Bytes& hunk, const ChdOptions& opt) {
  const size_t hb = hunk.size();
  if (codec == "zlib") return deflate_raw(hunk.data(), hb);
  if (codec == "lzma") return lzma_raw(hunk.data(), hb, (uint32_t)hb);
  if (codec == "zstd") return zstd_c(hunk.data(), hb);
  const size_t frames = hb / 2448;
  Bytes base(frames * 2352), sub(frames * 96);
  Bytes ecc((frames + 7) / 8, 0);
  for (size_t i = 0; i < frames; i++) {
    uint8_t* b = &base[i * 2352];
    std::memcpy(b, &hunk[i * 2448], 2352);
    std::memcpy(&sub[i * 96], &hunk[i * 2448 + 2352], 96);
    if (opt.ecc_bitmap && codec != "cdfl") {
      uint8_t chk[2352];
      std::memcpy(chk, b, 2352);
      chd_cd_ecc_generate(chk);
      if (std::memcmp(chk, b, 2352) == 0) {
        ecc[i / 8] |= (uint8_t)(1 << (i % 8));
        std::memset(b, 0, 12);
        std::memset(b + 0x81C, 0, 0x930 - 0x81C);
      }
    }
  }
  if (codec == "cdfl") {
    Bytes out = flac_c(base.data(), base.size());
    Bytes s = deflate_raw(sub.data(), sub.size());
    out.insert(out.end(), s.begin(), s.end());
    return out;
  }
  Bytes bc, sc;
  if (codec == "cdlz") { bc = lzma_raw(base.data(), base.size(), (uint32_t)hb); sc = deflate_raw(sub.data(), sub.size()); }
  else if (codec == "cdzl") { bc = deflate_raw(base.data(), base.size()); sc = deflate_raw(sub.data(), sub.size()); }
  else if (codec == "cdzs") { bc = zstd_c(base.data(), base.size()); sc = zstd_c(sub.data(), sub.size()); }
  else throw std::runtime_error("writer has no codec " + codec);
  Bytes out = ecc;
  if (hb >= 65536) out.push_back((uint8_t)(bc.size() >> 16));
  out.push_back((uint8_t)(bc.size() >> 8));
  out.push_back((uint8_t)bc.size());
  out.insert(out.end(), bc.begin(), bc.end());
  out.insert(out.end(), sc.begin(), sc.end());
  return out;
}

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

static int bits_for(uint64_t v) {
  int b = 0;
  while (v >> b) b++;
  return b;
}

static void be(Bytes& b, size_t off, uint64_t v, int n) {
  for (int i = 0; i < n; i++) b[off + i] = (uint8_t)(v >> (8 * (n - 1 - i)));
}

void write_chd(const fs::path& out, const std::vector<Track>& tracks, const ChdOptions& opt) {
  // Frames: sector (audio big-endian) + zero subcode, tracks padded to 4.
  Bytes frames;
  std::vector<std::string> meta;
  for (size_t i = 0; i < tracks.size(); i++) {
    const Track& t = tracks[i];
    uint32_t sb = sector_bytes(t), n = track_frames(t);
    for (uint32_t f = 0; f < n; f++) {
      Bytes fr(2448, 0);
      std::memcpy(fr.data(), &t.sectors[(size_t)f * sb], sb);
      if (t.audio)
        for (int k = 0; k < 2352; k += 2) std::swap(fr[k], fr[k + 1]);
      frames.insert(frames.end(), fr.begin(), fr.end());
    }
    uint32_t padded = (n + 3) & ~3u;
    frames.resize(frames.size() + (size_t)(padded - n) * 2448, 0);
    std::string type = t.audio                   ? "AUDIO"
                       : t.mode == "MODE1/2048" ? "MODE1"
                       : t.mode == "MODE2/2336" ? "MODE2"
                       : t.mode == "MODE1/2352" ? "MODE1_RAW"
                                                : "MODE2_RAW";
    uint32_t pregap = t.index00 ? t.index00 : t.pregap;
    std::string pgtype = t.index00 ? (t.audio ? "VAUDIO" : "V" + type) : "MODE1";
    char m[256];
    std::snprintf(m, sizeof m, "TRACK:%zu TYPE:%s SUBTYPE:NONE FRAMES:%u PREGAP:%u PGTYPE:%s PGSUB:NONE POSTGAP:0",
                  i + 1, type.c_str(), n, pregap, pgtype.c_str());
    meta.push_back(m);
  }
  const uint32_t hb = opt.hunk_frames * 2448;
  const uint64_t logical = frames.size();
  const uint32_t hunks = (uint32_t)((logical + hb - 1) / hb);
  frames.resize((size_t)hunks * hb, 0);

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
    uint32_t len = (uint32_t)meta[i].size() + 1;
    file.resize(at + 16 + len, 0);
    be(file, at, CC("CHT2"), 4);
    file[at + 4] = 1;
    be(file, at + 5, len, 3);
    std::memcpy(&file[at + 16], meta[i].c_str(), len);
    if (i + 1 < meta.size()) be(file, at + 8, file.size(), 8);
  }

  if (opt.stored_map) {
    std::vector<uint32_t> entries(hunks);
    for (uint32_t h = 0; h < hunks; h++) {
      const uint8_t* src = &frames[(size_t)h * hb];
      bool zero = std::all_of(src, src + hb, [](uint8_t b) { return b == 0; });
      if (zero) continue;  // entry 0 reads as zeros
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
    write_file(out, file);
    return;
  }

  struct Entry { uint8_t type; uint32_t len; uint64_t off; uint16_t crc; };
  std::vector<Entry> map(hunks);
  std::unordered_map<std::string, uint32_t> seen;
  const uint64_t first = file.size();
  for (uint32_t h = 0; h < hunks; h++) {
    Bytes hunk(frames.begin() + (size_t)h * hb, frames.begin() + (size_t)(h + 1) * hb);
    uint16_t crc = chd_crc16(hunk.data(), hb);
    if (opt.dedupe) {
      std::string key(hunk.begin(), hunk.end());
      auto it = seen.find(key);
      if (it != seen.end()) { map[h] = Entry{5, 0, it->second, 0}; continue; }
      seen.emplace(std::move(key), h);
    }
    int best = -1;
    Bytes best_data;
    for (size_t c = 0; c < opt.codecs.size(); c++) {
      Bytes d = compress_hunk(opt.codecs[c], hunk, opt);
      if ((opt.force_first_codec && c == 0) || (!opt.force_first_codec && d.size() < hb &&
                                                 (best < 0 || d.size() < best_data.size()))) {
        best = (int)c;
        best_data = d;
      }
      if (opt.force_first_codec) break;
    }
    if (best < 0) { best = 4; best_data = hunk; }
    map[h] = Entry{(uint8_t)best, (uint32_t)best_data.size(), file.size(), crc};
    file.insert(file.end(), best_data.begin(), best_data.end());
  }

  // Map: a flat 4-bit code for all 16 types, RLE of repeated types, then
  // per-hunk fields. Self references use the short forms when they can.
  uint32_t max_len = 0;
  uint64_t max_self = 0;
  for (const Entry& e : map) {
    if (e.type <= 3) max_len = std::max(max_len, e.len);
    if (e.type == 5) max_self = std::max(max_self, e.off);
  }
  const int length_bits = bits_for(max_len), self_bits = bits_for(max_self);
  std::vector<uint8_t> sym(hunks);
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
  for (int i = 0; i < 16; i++) bw.put(4, 4);
  for (uint32_t h = 0; h < hunks;) {
    uint32_t run = 1;
    while (h + run < hunks && sym[h + run] == sym[h]) run++;
    bw.put(sym[h], 4);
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
  Bytes raw((size_t)hunks * 12, 0);
  for (uint32_t h = 0; h < hunks; h++) {
    const Entry& e = map[h];
    uint8_t* r = &raw[(size_t)h * 12];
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
  Bytes mh(16, 0);
  be(mh, 0, bw.out.size(), 4);
  be(mh, 4, first, 6);
  be(mh, 10, chd_crc16(raw.data(), raw.size()), 2);
  mh[12] = (uint8_t)length_bits;
  mh[13] = (uint8_t)self_bits;
  file.insert(file.end(), mh.begin(), mh.end());
  file.insert(file.end(), bw.out.begin(), bw.out.end());
  be(file, 40, map_off, 8);
  write_file(out, file);
}

static std::string find_tool(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/usr/games/"}) {
    std::string p = std::string(dir) + name;
    if (fs::exists(p)) return p;
  }
  return {};
}
std::string chdman_path() { return find_tool("chdman"); }
std::string genisoimage_path() { return find_tool("genisoimage"); }
int run_tool(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

fs::path write_cdread_disc(const TempDir& dir) {
  Bytes cooked(size_t(16) * 2048);
  for (size_t s = 1; s < 16; ++s) {
    Bytes p = pattern(2048, uint32_t(77 + s));
    std::memcpy(&cooked[s * 2048], p.data(), 2048);
  }
  for (uint32_t i = 0; i < 512; ++i) {
    const uint32_t w = 0x5EED0000u + i * 0x01000193u;
    std::memcpy(&cooked[i * 4], &w, 4);
  }
  Track t;
  t.sectors = to_raw_mode2(cooked, 0);
  return write_bin_cue(dir, "acc2", {t});
}

}  // namespace fixture
