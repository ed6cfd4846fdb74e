// CHD v5 container: header, metadata chain and hunk map (stored, or the
// Huffman/bit-packed compressed form), and the hunk read path that hands
// compressed hunks to chd_codec.cpp. Every entry of the map is checked at
// open: data lies inside the file, lengths fit the hunk, self references
// point at earlier hunks and the map CRC-16 matches. Multi-byte fields in the
// file are big-endian.
#include "runtime/devices/chd_reader.h"
#include "runtime/devices/chd_codec.h"

#include "platform/plat_file.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kMaxHunkBytes = 16u << 20;
constexpr uint32_t kMaxHunks = 1u << 22;
constexpr uint64_t kMaxLogicalBytes = 4ull << 30;  // far beyond any CD
constexpr uint32_t kMaxMetadataEntries = 65536;

// Values 0 to 13 are also symbols of the compressed map's Huffman code. Those from 7 to 13 are
// shorthand or parent references that load_compressed_map expands or rejects, so they do not reach
// a loaded map.
enum : uint8_t {
  MAP_CODEC0 = 0,  // 0..3: compressor slots
  MAP_NONE = 4,
  MAP_SELF = 5,
  MAP_PARENT = 6,
  MAP_RLE_SMALL = 7,
  MAP_RLE_LARGE = 8,
  MAP_SELF_0 = 9,
  MAP_SELF_1 = 10,
  MAP_PARENT_SELF = 11,
  MAP_PARENT_0 = 12,
  MAP_PARENT_1 = 13,
  MAP_ZERO = 14,  // stored map entry 0: reads as zeros
};

struct MapEntry {
  uint8_t type;     // MAP_CODEC0..3, MAP_NONE, MAP_SELF (resolved), MAP_ZERO
  uint32_t length;  // bytes in the file
  uint64_t offset;  // file offset, or the source hunk for MAP_SELF
  uint16_t crc;     // CRC-16 of the decoded hunk (compressed maps)
  bool has_crc;
};

uint32_t be32(const uint8_t* p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }
uint64_t be64(const uint8_t* p) { return ((uint64_t)be32(p) << 32) | be32(p + 4); }
uint64_t be48(const uint8_t* p) { return ((uint64_t)p[0] << 40) | ((uint64_t)p[1] << 32) | be32(p + 2); }

// MSB-first bit reader; reading past the end yields zeros and sets overflow.
struct BitReader {
  const uint8_t* data;
  size_t size;
  size_t bit = 0;
  bool overflow = false;
  uint32_t peek(int bits) const {
    uint32_t v = 0;
    for (int i = 0; i < bits; i++) {
      size_t b = bit + (size_t)i;
      uint32_t x = 0;
      if (b / 8 < size) x = (data[b / 8] >> (7 - (b % 8))) & 1;
      v = (v << 1) | x;
    }
    return v;
  }
  uint32_t read(int bits) {
    uint32_t v = peek(bits);
    bit += (size_t)bits;
    // Sticky: after 16 bits of a 2-byte buffer it is still false, from the 17th on it stays true.
    // Callers can therefore check once after a run of reads.
    if ((bit + 7) / 8 > size) overflow = true;
    return v;
  }
};

// The map's 16-symbol Huffman code, code lengths at most 8 bits.
struct Huffman16 {
  uint8_t len[16] = {};
  uint16_t lookup[256] = {};  // symbol << 4 | length; 0 = no code

  // Lengths are 4-bit values with 1 as an escape: 1 1 means a length of 1, and 1 n r means r + 3
  // symbols of length n, so 1 0 5 leaves eight symbols unused.
  bool import_rle(BitReader& br) {
    int node = 0;
    while (node < 16) {
      uint32_t bits = br.read(4);
      if (bits != 1) {
        len[node++] = (uint8_t)bits;
        continue;
      }
      bits = br.read(4);
      if (bits == 1) {
        len[node++] = 1;
        continue;
      }
      uint32_t rep = br.read(4) + 3;
      if (node + (int)rep > 16) return false;
      while (rep--) len[node++] = (uint8_t)bits;
    }
    // One check is enough: reads past the end give zeros, which still advance node, so the loop
    // above ends.
    if (br.overflow) return false;
    uint32_t histo[33] = {};
    for (int i = 0; i < 16; i++) {
      if (len[i] > 8) return false;
      histo[len[i]]++;
    }
    histo[0] = 0;
    uint32_t cur = 0;
    // Assigns canonical codes from the longest length to the shortest, leaving in histo[l] the
    // first code of length l. Lengths 1, 2, 2 give histo[2] = 0 and histo[1] = 1: codes 00 and 01,
    // then 1.
    for (int l = 32; l > 0; l--) {
      uint32_t next = (cur + histo[l]) >> 1;
      // Codes of one length must pair up into parents one bit shorter; an odd count forms no full
      // tree. Length 1 is exempt, so a table with a single used symbol loads.
      if (l != 1 && next * 2 != cur + histo[l]) return false;
      histo[l] = cur;
      cur = next;
    }
    for (int i = 0; i < 16; i++) {
      if (!len[i]) continue;
      uint32_t code = histo[len[i]]++;
      // Too many codes of a length would write past lookup: with three of length 1, the third gets
      // code 2 and is refused.
      if (code >= (1u << len[i])) return false;
      uint32_t shift = 8 - len[i];
      // A short code fills each slot that begins with it, so one 8-bit peek finds it: code 01
      // takes slots 64 to 127.
      for (uint32_t j = 0; j < (1u << shift); j++) lookup[(code << shift) | j] = (uint16_t)((i << 4) | len[i]);
    }
    return true;
  }
  // -1 on a bit pattern that has no code.
  int decode(BitReader& br) const {
    // The peek may look past the end near the last code; read then takes just the code's own bits,
    // so overflow is set if the code itself is cut off.
    uint16_t e = lookup[br.peek(8)];
    if (!e) return -1;
    br.read(e & 15);
    return e >> 4;
  }
};

}  // namespace

struct ChdFile {
  std::FILE* f = nullptr;
  std::string path;
  uint64_t file_size = 0;
  ChdHeader hdr{};
  std::vector<MapEntry> map;
  std::vector<uint8_t> comp;  // compressed bytes of one hunk
  ChdCodecState* codec = nullptr;
  // Text of the latest failure; a later success does not clear it.
  std::string err;
};

static int fail(ChdFile* c, int code, const std::string& what) {
  c->err = c->path + ": " + what;
  return code;
}

static bool read_at(ChdFile* c, uint64_t off, void* buf, size_t len) {
  // Compares by subtraction, because off + len could wrap for an offset taken from the file.
  if (off > c->file_size || len > c->file_size - off) return false;
  // The handle has a single position, so two threads must not read through the same ChdFile;
  // chd_file_twin opens another handle for that.
  if (std::fseek(c->f, (long)off, SEEK_SET) != 0) return false;
  return std::fread(buf, 1, len, c->f) == len;
}

// The map is one 32-bit number per hunk, counted in hunks from the start of the file: 3 with
// 19,584-byte hunks means offset 58,752. Zero marks a hunk without data. This form holds no
// checksums, so has_crc stays false.
static int load_stored_map(ChdFile* c) {
  const ChdHeader& h = c->hdr;
  if (h.map_offset > c->file_size || (uint64_t)h.hunk_count * 4 > c->file_size - h.map_offset)
    return fail(c, CHD_ERR_MAP, "hunk map lies outside the file");
  std::vector<uint8_t> raw((size_t)h.hunk_count * 4);
  if (!read_at(c, h.map_offset, raw.data(), raw.size())) return fail(c, CHD_ERR_MAP, "hunk map lies outside the file");
  c->map.resize(h.hunk_count);
  for (uint32_t i = 0; i < h.hunk_count; i++) {
    MapEntry& e = c->map[i];
    uint64_t off = (uint64_t)be32(&raw[i * 4]) * h.hunk_bytes;
    e = MapEntry{MAP_ZERO, 0, 0, 0, false};
    if (off == 0) continue;
    if (off > c->file_size || h.hunk_bytes > c->file_size - off)
      return fail(c, CHD_ERR_MAP, "hunk " + std::to_string(i) + " lies outside the file");
    e.type = MAP_NONE;
    e.offset = off;
    e.length = h.hunk_bytes;
  }
  return CHD_OK;
}

// The bit stream holds the types of all hunks first and their fields after that. So this decodes
// the types, reads the fields while rebuilding the raw map, verifies its CRC, and then resolves
// self references and checks ranges.
static int load_compressed_map(ChdFile* c) {
  const ChdHeader& h = c->hdr;
  uint8_t mh[16];
  if (!read_at(c, h.map_offset, mh, 16)) return fail(c, CHD_ERR_MAP, "hunk map header lies outside the file");
  const uint32_t map_bytes = be32(mh);
  const uint64_t first_offset = be48(mh + 4);
  const uint16_t map_crc = (uint16_t)((mh[10] << 8) | mh[11]);
  const int length_bits = mh[12], self_bits = mh[13];
  if (length_bits > 24 || self_bits > 32) return fail(c, CHD_ERR_MAP, "hunk map field widths are invalid");
  // The first test keeps the subtraction from wrapping; map_offset + 16 cannot wrap, because the
  // header read there succeeded.
  if (map_bytes > c->file_size || h.map_offset + 16 > c->file_size - map_bytes)
    return fail(c, CHD_ERR_MAP, "hunk map is truncated");
  std::vector<uint8_t> bits(map_bytes);
  if (!read_at(c, h.map_offset + 16, bits.data(), map_bytes))
    return fail(c, CHD_ERR_MAP, "hunk map is truncated");

  BitReader br{bits.data(), bits.size()};
  Huffman16 huff;
  if (!huff.import_rle(br)) return fail(c, CHD_ERR_MAP, "hunk map code table is damaged");

  std::vector<uint8_t> types(h.hunk_count);
  // A repeat code before the first type therefore stands for codec slot 0.
  uint8_t last = 0;
  uint32_t rep = 0;
  for (uint32_t i = 0; i < h.hunk_count; i++) {
    if (rep > 0) {
      types[i] = last;
      rep--;
      continue;
    }
    int v = huff.decode(br);
    if (v == MAP_RLE_SMALL || v == MAP_RLE_LARGE) {
      int a = huff.decode(br);
      int b = v == MAP_RLE_LARGE ? huff.decode(br) : 0;
      if (a < 0 || b < 0) return fail(c, CHD_ERR_MAP, "hunk map is damaged");
      types[i] = last;
      // Counts the hunks after this one. Small with a = 0 gives 2 more, a run of 3; large with a =
      // 1 and b = 4 gives 2 + 16 + 16 + 4 = 38 more, a run of 39. The loop cuts a run that passes
      // the last hunk.
      rep = v == MAP_RLE_SMALL ? 2u + (uint32_t)a : 2u + 16u + ((uint32_t)a << 4) + (uint32_t)b;
    } else if (v < 0) {
      return fail(c, CHD_ERR_MAP, "hunk map is damaged");
    } else {
      types[i] = last = (uint8_t)v;
    }
  }

  // The CRC covers the expanded 12-byte-per-hunk form of the map.
  std::vector<uint8_t> raw((size_t)h.hunk_count * 12);
  c->map.resize(h.hunk_count);
  // Offsets are not stored: data lies in hunk order, so each codec or plain entry moves cur on by
  // its length. From 200, lengths 9,000 and 8,000 give offsets 200 and 9,200. Self references
  // leave cur alone.
  uint64_t cur = first_offset;
  uint64_t last_self = 0;
  for (uint32_t i = 0; i < h.hunk_count; i++) {
    uint8_t t = types[i];
    uint64_t off = cur;
    uint32_t len = 0;
    uint16_t crc = 0;
    switch (t) {
      case 0: case 1: case 2: case 3:
        len = br.read(length_bits);
        cur += len;
        crc = (uint16_t)br.read(16);
        break;
      case MAP_NONE:
        len = h.hunk_bytes;
        cur += len;
        crc = (uint16_t)br.read(16);
        break;
      case MAP_SELF:
        last_self = off = br.read(self_bits);
        break;
      case MAP_SELF_1:
        // After a reference to hunk 40, MAP_SELF_1 means 41, and a MAP_SELF_0 behind it means 41
        // again.
        last_self++;
        [[fallthrough]];
      case MAP_SELF_0:
        // The CRC is taken over the plain form, so the shorthand must be replaced before the entry
        // goes into raw.
        t = MAP_SELF;
        off = last_self;
        break;
      case MAP_PARENT: case MAP_PARENT_SELF: case MAP_PARENT_0: case MAP_PARENT_1:
        return fail(c, CHD_ERR_PARENT, "image refers to a parent CHD, which is not supported");
      default:
        return fail(c, CHD_ERR_MAP, "hunk map has an unknown entry type " + std::to_string(t));
    }
    uint8_t* r = &raw[(size_t)i * 12];
    // The entry is type in 1 byte, length in 3, offset in 6 and CRC in 2. For a self reference the
    // offset is the hunk number.
    r[0] = t;
    r[1] = (uint8_t)(len >> 16); r[2] = (uint8_t)(len >> 8); r[3] = (uint8_t)len;
    for (int k = 0; k < 6; k++) r[4 + k] = (uint8_t)(off >> (40 - 8 * k));
    r[10] = (uint8_t)(crc >> 8); r[11] = (uint8_t)crc;
    c->map[i] = MapEntry{t, len, off, crc, true};
  }
  if (br.overflow) return fail(c, CHD_ERR_MAP, "hunk map is truncated");
  if (chd_crc16(raw.data(), raw.size()) != map_crc) return fail(c, CHD_ERR_MAP, "hunk map CRC does not match");

  for (uint32_t i = 0; i < h.hunk_count; i++) {
    MapEntry& e = c->map[i];
    if (e.type == MAP_SELF) {
      // Pointing strictly backwards rules out cycles, and hunk 0 can refer to nothing.
      if (e.offset >= i) return fail(c, CHD_ERR_MAP, "hunk " + std::to_string(i) + " refers to a later hunk");
      // The copy brings the source's codec, length, offset and CRC, so chd_file_read_hunk needs no
      // case for references.
      e = c->map[(size_t)e.offset];  // earlier entries are already resolved
      continue;
    }
    if (e.type <= 3 && e.length > h.hunk_bytes + 4096)
      return fail(c, CHD_ERR_MAP, "hunk " + std::to_string(i) + " has an impossible length");
    if (e.offset < kHeaderBytes || e.offset > c->file_size || e.length > c->file_size - e.offset)
      return fail(c, CHD_ERR_MAP, "hunk " + std::to_string(i) + " lies outside the file");
  }
  return CHD_OK;
}

int chd_file_open(const char* path, ChdFile** out, char* err, size_t err_len) {
  auto report = [&](ChdFile* c, int code) {
    // The text belongs to c, so it has to be copied before the close frees it.
    if (err && err_len) std::snprintf(err, err_len, "%s", c->err.c_str());
    chd_file_close(c);
    return code;
  };
  if (!out) return CHD_ERR_ARGUMENT;
  *out = nullptr;
  ChdFile* c = new ChdFile;
  c->path = path ? path : "";
  char why[512] = "no file named";
  // Only a regular file: a FIFO would block the open, a device is no image.
  c->f = path ? plat_file_open_regular(path, why, sizeof why) : nullptr;
  if (!c->f) {
    std::string what = why;
    const std::string prefix = c->path + ": ";
    // The opener's text may start with the path, which fail adds as well.
    if (what.compare(0, prefix.size(), prefix) == 0) what.erase(0, prefix.size());
    return report(c, fail(c, CHD_ERR_OPEN, "cannot open file: " + what));
  }
  if (std::fseek(c->f, 0, SEEK_END) != 0) return report(c, fail(c, CHD_ERR_OPEN, "cannot read file"));
  long sz = std::ftell(c->f);
  if (sz < 0) return report(c, fail(c, CHD_ERR_OPEN, "cannot read file"));
  c->file_size = (uint64_t)sz;

  uint8_t hb[kHeaderBytes];
  // These 16 bytes hold the tag, header length and version, so a short file of an older version
  // still gets the message about its version.
  if (!read_at(c, 0, hb, 16) || std::memcmp(hb, "MComprHD", 8) != 0)
    return report(c, fail(c, CHD_ERR_FORMAT, "not a CHD image"));
  ChdHeader& h = c->hdr;
  h.version = be32(hb + 12);
  if (h.version >= 1 && h.version <= 4)
    return report(c, fail(c, CHD_ERR_FORMAT, "CHD version " + std::to_string(h.version) +
                                                 " is not supported; only version 5 images are read"));
  if (h.version != 5 || be32(hb + 8) != kHeaderBytes)
    return report(c, fail(c, CHD_ERR_FORMAT, "unknown CHD version " + std::to_string(h.version)));
  if (!read_at(c, 0, hb, kHeaderBytes)) return report(c, fail(c, CHD_ERR_FORMAT, "CHD header is truncated"));
  for (int i = 0; i < 4; i++) h.compressors[i] = be32(hb + 16 + 4 * i);
  h.logical_bytes = be64(hb + 32);
  h.map_offset = be64(hb + 40);
  h.meta_offset = be64(hb + 48);
  h.hunk_bytes = be32(hb + 56);
  h.unit_bytes = be32(hb + 60);
  h.has_parent = false;
  for (int i = 0; i < 20; i++) h.has_parent |= hb[104 + i] != 0;
  if (h.has_parent) return report(c, fail(c, CHD_ERR_PARENT, "image needs a parent CHD, which is not supported"));
  if (h.hunk_bytes == 0 || h.hunk_bytes > kMaxHunkBytes || h.unit_bytes == 0 || h.hunk_bytes % h.unit_bytes)
    return report(c, fail(c, CHD_ERR_FORMAT, "CHD hunk size " + std::to_string(h.hunk_bytes) + " is invalid"));
  // Rounds up so that a partly filled last hunk counts: 100,000 bytes in hunks of 19,584 make 6.
  // If the sum wraps for a huge logical_bytes, the kMaxLogicalBytes test still refuses it.
  uint64_t hunks = (h.logical_bytes + h.hunk_bytes - 1) / h.hunk_bytes;
  if (hunks == 0 || hunks > kMaxHunks || h.logical_bytes > kMaxLogicalBytes)
    return report(c, fail(c, CHD_ERR_FORMAT, "CHD logical size is invalid"));
  h.hunk_count = (uint32_t)hunks;

  for (int i = 0; i < 4; i++) {
    // Empty slots are skipped. A map entry that picks one still loads, and reading its hunk then
    // fails in chd_codec_decode as an unsupported codec.
    if (h.compressors[i] && !chd_codec_supported(h.compressors[i])) {
      char cc[5] = {(char)(h.compressors[i] >> 24), (char)(h.compressors[i] >> 16), (char)(h.compressors[i] >> 8),
                    (char)h.compressors[i], 0};
      for (int k = 0; k < 4; k++)
        if ((unsigned char)cc[k] < 0x20 || (unsigned char)cc[k] > 0x7E) cc[k] = '?';
      return report(c, fail(c, CHD_ERR_CODEC, std::string("unsupported CHD codec '") + cc + "'"));
    }
  }
  int rc = h.compressors[0] == 0 ? load_stored_map(c) : load_compressed_map(c);
  if (rc != CHD_OK) return report(c, rc);
  c->codec = chd_codec_create(h.hunk_bytes);
  if (!c->codec) return report(c, fail(c, CHD_ERR_OPEN, "out of memory"));
  *out = c;
  return CHD_OK;
}

// Gives another thread a reader of its own: separate file handle, codec state and buffer, with the
// checked header and map copied instead of parsed again. It reads fields of c that stay unchanged
// after open, so c can go on reading hunks meanwhile.
int chd_file_twin(const ChdFile* c, ChdFile** out) {
  if (!c || !out) return CHD_ERR_ARGUMENT;
  *out = nullptr;
  char why[512];
  std::FILE* f = plat_file_open_regular(c->path.c_str(), why, sizeof why);
  if (!f) return CHD_ERR_OPEN;
  ChdFile* t = new ChdFile;
  t->f = f;
  t->path = c->path;
  // A file replaced since the first open would not match the map.
  if (std::fseek(f, 0, SEEK_END) != 0 || std::ftell(f) != (long)c->file_size) {
    chd_file_close(t);
    return CHD_ERR_OPEN;
  }
  t->file_size = c->file_size;
  t->hdr = c->hdr;
  t->map = c->map;
  t->codec = chd_codec_create(c->hdr.hunk_bytes);
  if (!t->codec) {
    chd_file_close(t);
    return CHD_ERR_OPEN;
  }
  *out = t;
  return CHD_OK;
}

void chd_file_close(ChdFile* c) {
  if (!c) return;
  if (c->f) std::fclose(c->f);
  chd_codec_destroy(c->codec);
  delete c;
}

const ChdHeader* chd_file_header(const ChdFile* c) { return c ? &c->hdr : nullptr; }
// The pointer leads into c, so the next failure or a close can make it stale.
const char* chd_file_last_error(const ChdFile* c) { return c ? c->err.c_str() : ""; }

// Walks the chain from meta_offset and counts just the entries with this tag, so index 2 is the
// third of its kind.
int chd_file_metadata(ChdFile* c, uint32_t tag, uint32_t index, void* out, uint32_t out_len, uint32_t* result_len) {
  if (!c) return CHD_ERR_ARGUMENT;
  uint64_t off = c->hdr.meta_offset;
  uint32_t seen = 0;
  for (uint32_t n = 0; off != 0; n++) {
    if (n >= kMaxMetadataEntries) return fail(c, CHD_ERR_METADATA, "metadata chain loops");
    uint8_t e[16];
    if (!read_at(c, off, e, 16)) return fail(c, CHD_ERR_METADATA, "metadata entry lies outside the file");
    uint32_t etag = be32(e);
    uint32_t len = ((uint32_t)e[5] << 16) | ((uint32_t)e[6] << 8) | e[7];
    uint64_t next = be64(e + 8);
    if (len > c->file_size - off - 16) return fail(c, CHD_ERR_METADATA, "metadata entry lies outside the file");
    if (etag == tag && seen++ == index) {
      // Reports the full length even if out_len is smaller; a call with out_len 0 asks for the
      // size alone.
      if (result_len) *result_len = len;
      uint32_t n_copy = len < out_len ? len : out_len;
      if (n_copy && !read_at(c, off + 16, out, n_copy))
        return fail(c, CHD_ERR_METADATA, "metadata entry cannot be read");
      return CHD_OK;
    }
    // Offsets must rise, so the walk ends even in a damaged file.
    if (next != 0 && next <= off) return fail(c, CHD_ERR_METADATA, "metadata chain loops");
    off = next;
  }
  return CHD_ERR_METADATA_NOT_FOUND;
}

int chd_file_read_hunk(ChdFile* c, uint32_t hunk, void* buf) {
  if (!c || !buf) return CHD_ERR_ARGUMENT;
  if (hunk >= c->hdr.hunk_count) return fail(c, CHD_ERR_ARGUMENT, "hunk " + std::to_string(hunk) + " is out of range");
  const MapEntry& e = c->map[hunk];
  uint8_t* dst = (uint8_t*)buf;
  const uint32_t hb = c->hdr.hunk_bytes;
  auto where = [hunk] { return "hunk " + std::to_string(hunk); };
  switch (e.type) {
    case MAP_ZERO:
      std::memset(dst, 0, hb);
      return CHD_OK;
    case MAP_NONE:
      if (!read_at(c, e.offset, dst, hb)) return fail(c, CHD_ERR_OPEN, where() + " cannot be read");
      break;
    default: {
      if (c->comp.size() < e.length) c->comp.resize(e.length);
      if (!read_at(c, e.offset, c->comp.data(), e.length)) return fail(c, CHD_ERR_OPEN, where() + " cannot be read");
      std::string why;
      // Types 0 to 3 index the compressor slots directly. On failure buf may already be partly
      // overwritten.
      if (!chd_codec_decode(c->codec, c->hdr.compressors[e.type], c->comp.data(), e.length, dst, hb, &why))
        return fail(c, CHD_ERR_DECOMPRESS, where() + " is damaged (" + why + ")");
      break;
    }
  }
  // Runs over the final bytes, so it also covers the sync and parity the codec rebuilt.
  if (e.has_crc && chd_crc16(dst, hb) != e.crc) return fail(c, CHD_ERR_CRC, where() + " fails its CRC check");
  return CHD_OK;
}

// Slicing by 8: table k holds the CRC of a byte followed by k zero bytes.
using Crc16Tables = std::array<std::array<uint16_t, 256>, 8>;

static Crc16Tables make_crc16_tables() {
  Crc16Tables t{};
  for (int i = 0; i < 256; i++) {
    uint16_t r = (uint16_t)(i << 8);
    // Divides by the polynomial bit by bit, highest first: t[0][1] is 0x1021.
    for (int k = 0; k < 8; k++) r = (uint16_t)((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
    t[0][i] = r;
  }
  for (int k = 1; k < 8; k++)
    for (int i = 0; i < 256; i++) t[k][i] = (uint16_t)((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
  return t;
}

static const Crc16Tables& crc16_tables() {
  static const Crc16Tables t = make_crc16_tables();
  return t;
}

static uint16_t crc16_update(uint16_t crc, const uint8_t* p, size_t len) {
  const Crc16Tables& t = crc16_tables();
  // Each byte uses the table for the number of bytes behind it in the group: p[0] table 7, p[7]
  // table 0. The old CRC's two bytes line up with the first two message bytes, so they are XORed
  // in there.
  for (; len >= 8; len -= 8, p += 8)
    crc = (uint16_t)(t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xFF)] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
                     t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
  for (; len; len--, p++) crc = (uint16_t)((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xFF]);
  return crc;
}

#if defined(__x86_64__)
#include <immintrin.h>

// x^n mod the CRC polynomial x^16 + x^12 + x^5 + 1.
static uint64_t crc16_xpow(uint32_t n) {
  // Multiplies by x n times and reduces whenever bit 16 appears: n = 16 gives 0x1021.
  uint32_t r = 1;
  while (n--) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x11021;
  }
  return r;
}

// Folds 16-byte blocks with carry-less multiplies, four lanes of them so
// the multiplies overlap: with the tables a hunk's CRC cost a tenth of its
// read. The message is taken as one polynomial, first byte highest; each
// accumulator stays congruent to its blocks so far, so the last one's own
// CRC from a zero start is the message's. The start value 0xFFFF is the same
// as those bits added to the first two bytes.
__attribute__((target("pclmul,ssse3"))) static inline __m128i crc16_fold_step(__m128i a, __m128i k, __m128i b) {
  // Moves a forward by the fold distance and adds b. The upper half of a stands 64 bits higher, so
  // it is multiplied by a power 64 greater (0x11) than the lower half (0x00).
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00)), b);
}

// Block i of p, first byte highest.
__attribute__((target("pclmul,ssse3"))) static inline __m128i crc16_block(const uint8_t* p, size_t i) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 16 * i)), reverse);
}

__attribute__((target("pclmul,ssse3"))) static uint16_t crc16_fold(const uint8_t* p, size_t blocks) {
  // The distances are 512 bits for four blocks and 128 for one; the other two constants are those
  // plus 64 for the upper halves.
  static const uint64_t k576 = crc16_xpow(576), k512 = crc16_xpow(512), k192 = crc16_xpow(192),
                        k128 = crc16_xpow(128);
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i k4 = _mm_set_epi64x((long long)k576, (long long)k512);
  const __m128i k1 = _mm_set_epi64x((long long)k192, (long long)k128);
  __m128i a = _mm_xor_si128(crc16_block(p, 0), _mm_set_epi64x((long long)0xFFFF000000000000ull, 0));
  size_t i = 1;
  if (blocks >= 8) {
    __m128i b = crc16_block(p, 1), c = crc16_block(p, 2), d = crc16_block(p, 3);
    for (i = 4; i + 4 <= blocks; i += 4) {
      a = crc16_fold_step(a, k4, crc16_block(p, i));
      b = crc16_fold_step(b, k4, crc16_block(p, i + 1));
      c = crc16_fold_step(c, k4, crc16_block(p, i + 2));
      d = crc16_fold_step(d, k4, crc16_block(p, i + 3));
    }
    // Joins the lanes in block order, since each stands one block, 128 bits, ahead of the next.
    a = crc16_fold_step(crc16_fold_step(crc16_fold_step(a, k1, b), k1, c), k1, d);
  }
  // With 10 blocks the lanes take 0 to 7 and this loop 8 and 9; below 8 blocks it takes all but
  // the first.
  for (; i < blocks; i++) a = crc16_fold_step(a, k1, crc16_block(p, i));
  uint8_t bytes[16];
  _mm_storeu_si128((__m128i*)bytes, _mm_shuffle_epi8(a, reverse));
  // Starts from 0 because 0xFFFF is already folded in.
  return crc16_update(0, bytes, 16);
}

static bool crc16_can_fold() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return yes;
}
#endif

uint16_t chd_crc16(const void* data, size_t len) {
  const uint8_t* p = (const uint8_t*)data;
#if defined(__x86_64__)
  // The length test also guarantees the one block that crc16_fold loads unconditionally.
  if (len >= 64 && crc16_can_fold()) {
    const size_t blocks = len / 16;
    // For 100 bytes, 6 blocks are folded and the last 4 bytes go through the tables, carrying on
    // from the folded CRC. The result equals that of the table path below.
    return crc16_update(crc16_fold(p, blocks), p + blocks * 16, len % 16);
  }
#endif
  return crc16_update(0xFFFF, p, len);
}
