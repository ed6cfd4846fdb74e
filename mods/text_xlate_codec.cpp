// Shift-JIS text codec of guest text translation (see text_xlate_codec.h).
#include "mods/text_xlate_codec.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/core/memory.h"


namespace {

// Finds text records in guest RAM, gives them the keys and heads used for look-up, and turns UTF-8
// table text into the bytes the guest draws. walk_record finds a record's end and hashes it in one
// pass; sj_scan_record chooses how bytes reach that walk, and sj_read_record copies only what the
// scan accepted. The three encoders share next_code_point and sj_code but differ in byte order,
// control characters and length limit. walk_record and record_hash must hash alike, or records in
// RAM would miss their table keys.
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull, kFnvPrime = 0x100000001B3ull;

// The record walk shared by the reader and the scan: `at(i)` is the i-th
// byte from the start, or -1 outside RAM. The key is record_hash of the
// record's bytes, taken as they pass.
template <class At>
bool walk_record(At at, uint32_t* len, int32_t* term, uint64_t* key) {
  if (!sj_first_byte_textish(uint8_t(at(0)))) return false;
  uint64_t h = kFnvBasis;
  uint32_t i = 0, chars = 0, pairs = 0;
  int32_t t = 0;
  for (; i < SJ_RECORD_MAX; ++i) {
    const int c = at(i);
    if (c <= 0) { t = XLATE_TERM_NUL; break; }  // 00, or the end of RAM
    const int d = at(i + 1);
    if (c == 0xFF && d == 0xFF) { t = XLATE_TERM_FFFF; break; }
    // Both bytes of a pair are consumed here, so a trail byte is not counted as a character of its
    // own. The two hash steps equal two rounds of record_hash.
    if (sj_lead(uint8_t(c)) && d >= 0 && sj_trail(uint8_t(d))) {
      if (i + 2 > SJ_RECORD_MAX) return false;
      h = (((h ^ uint64_t(c)) * kFnvPrime) ^ uint64_t(d)) * kFnvPrime;
      ++chars, ++pairs, ++i;
      continue;
    }
    h = (h ^ uint64_t(c)) * kFnvPrime;
    if (!sj_lead(uint8_t(c)) && c != 0xFF && ((c >= 0xA1 && c <= 0xDF) || (c >= 0x20 && c <= 0x7E))) ++chars;
  }
  // The terminator must start at index 511 or lower: 511 bytes and a 00 pass, 512 bytes and a 00
  // do not.
  if (t == 0) return false;
  // A pair also counts in chars: two pairs pass, one pair with two ASCII letters passes (3 chars),
  // one pair with one letter fails.
  if (pairs < 2 && chars < 3) return false;
  *len = i;
  *term = t;
  *key = h;
  return true;
}

}  // namespace

bool sj_scan_record(const uint8_t* ram, uint32_t addr, uint32_t* len, int32_t* term, uint64_t* key) {
  if (!xlate_in_ram(addr)) return false;
  const uint32_t mask = g_psx_ram_mask & 0x1FFFFFFFu, off = addr & mask;
  // Most records lie whole in one stretch of RAM, their longest reach
  // (512 bytes and a terminator pair) included: read them straight.
  if (xlate_in_ram(addr + SJ_RECORD_MAX + 1) && off + SJ_RECORD_MAX + 1 <= mask) {
    const uint8_t* p = ram + off;
    return walk_record([p](uint32_t i) { return int(p[i]); }, len, term, key);
  }
  // Each address is checked and masked by itself, so a record that crosses the end of a mirror
  // goes on at the start of RAM.
  return walk_record([=](uint32_t i) { return xlate_in_ram(addr + i) ? int(ram[(addr + i) & mask]) : -1; }, len,
                     term, key);
}

// The eight bytes from `addr` where they cross the end of RAM (or of its
// mirror): a byte outside RAM reads as 00. Out of line: rare.
uint64_t sj_ram_edge_word(const uint8_t* ram, uint32_t addr) {
  const uint32_t mask = g_psx_ram_mask & 0x1FFFFFFFu;
  uint64_t w = 0;
  for (uint32_t i = 0; i < 8; ++i)
    if (xlate_in_ram(addr + i)) w |= uint64_t(ram[(addr + i) & mask]) << (8 * i);
  return w;
}

// Bytes past a short text stay 00, which sj_record_head takes as a terminator. The text 82 A0 thus
// has the head 0xA082, as it has in RAM before either a 00 or FF FF.
uint64_t sj_text_head(const uint8_t* bytes, uint32_t len) {
  uint64_t w = 0;
  for (uint32_t i = 0; i < len && i < 8; ++i) w |= uint64_t(bytes[i]) << (8 * i);
  return sj_record_head(w);
}

bool sj_read_record(const uint8_t* ram, uint32_t addr, uint8_t* out, uint32_t* len, int32_t* term) {
  uint64_t key = 0;
  // A refused record leaves `out` untouched; an accepted one has at most 511 bytes, so
  // SJ_RECORD_MAX bytes hold it.
  if (!sj_scan_record(ram, addr, len, term, &key)) return false;
  const uint32_t mask = g_psx_ram_mask & 0x1FFFFFFFu;
  for (uint32_t i = 0; i < *len; ++i) out[i] = ram[(addr + i) & mask];
  return true;
}

bool sj_capture_worthy(const uint8_t* b, uint32_t len) {
  if (len < 4) return false;
  uint32_t pairs = 0, common = 0, common_bytes = 0, kana = 0;
  for (uint32_t i = 0; i + 1 < len;) {
    const uint8_t c = b[i], t = b[i + 1];
    if (!sj_lead(c) || !sj_trail(t)) { ++i; continue; }
    ++pairs;
    if ((c >= 0x81 && c <= 0x83) || (c >= 0x88 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEA)) ++common, common_bytes += 2;
    // Lead 82 with a trail from 4F up takes in full-width digits and Latin letters as well as
    // hiragana.
    if (c == 0x83 || (c == 0x82 && t > 0x4E)) ++kana;
    i += 2;
  }
  // Four fifths of the pairs must be common, and those must fill half the record: 4 of 5 pass (20
  // >= 20), 3 of 4 fail (15 < 16).
  return kana >= 2 && pairs >= 1 && 5 * common >= 4 * pairs && 2 * common_bytes >= len;
}

uint64_t record_hash(const uint8_t* bytes, uint32_t len) {
  uint64_t h = kFnvBasis;
  for (uint32_t i = 0; i < len; ++i) h = (h ^ bytes[i]) * kFnvPrime;
  return h;
}

// Index c - 0x21 for '!' to '_'; digits and capitals are mapped before.
static const uint16_t k_punct[63] = {
    0x8149, 0x8168, 0x8140, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B, 0x8143,
    0x817C, 0x8144, 0x815E, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140,
    0x8140, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197, 0x8140, 0x8140, 0x8140, 0x8140,
    0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140,
    0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x816D, 0x8140,
    0x816E, 0x8140, 0x8151};

// Full-width ASCII is folded to plain ASCII first, so both forms give one code: 'A' is 0x41 +
// 0x821F = 0x8260, 'a' is 0x61 + 0x8220 = 0x8281. Whatever has no mapping, kana included, becomes
// the space 0x8140.
static uint16_t sj_code(uint32_t p) {
  if (p >= 0xFF01 && p <= 0xFF5E) p -= 0xFEE0;
  if (p >= 'A' && p <= 'Z') return uint16_t(p + 0x821F);
  if (p >= 'a' && p <= 'z') return uint16_t(p + 0x8220);
  if (p >= '0' && p <= '9') return uint16_t(p + 0x821F);
  if (p >= 0x21 && p <= 0x5F) return k_punct[p - 0x21];
  return 0x8140;
}

// One code point from s at i (advanced); a malformed byte is one full-width
// space, consumed alone.
static uint32_t next_code_point(const std::string& s, size_t& i) {
  const uint8_t b0 = uint8_t(s[i]);
  // Counts the bytes after b0, so a sequence cut off by the end of the string is not read past it.
  const size_t left = s.size() - i - 1;
  if (b0 < 0x80) { ++i; return b0; }
  if ((b0 & 0xE0) == 0xC0 && left >= 1) {
    const uint32_t p = ((b0 & 0x1Fu) << 6) | (uint8_t(s[i + 1]) & 0x3Fu);
    i += 2;
    return p;
  }
  if ((b0 & 0xF0) == 0xE0 && left >= 2) {
    const uint32_t p = ((b0 & 0x0Fu) << 12) | ((uint8_t(s[i + 1]) & 0x3Fu) << 6) | (uint8_t(s[i + 2]) & 0x3Fu);
    i += 3;
    return p;
  }
  // Four-byte sequences end here too, one byte per call: F0 9F 98 80 comes out as four spaces.
  ++i;
  return 0x3000;  // maps to the full-width space like every code point above 0x7E
}

// -1 means the environment is not read yet, 0 lead byte first, 1 trail byte first.
static std::atomic<int> s_le{-1};

void sj_transcode_reset_switch() { s_le.store(-1); }

void sj_transcode(const std::string& utf8, std::vector<uint8_t>& out) {
  int le = s_le.load(std::memory_order_relaxed);
  if (le < 0) {
    const char* v = std::getenv("PSX_XLATE_LE");
    le = v && v[0] == '1';
    s_le.store(le);
  }
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t p = next_code_point(utf8, i);
    if (p == 0x0A || p == 0x0C || p == 0x0D) { out.push_back(uint8_t(p)); continue; }
    const uint16_t c = sj_code(p);
    // 'A' (0x8260) goes out as 60 82 here and as 82 60 below.
    if (le) out.push_back(uint8_t(c)), out.push_back(uint8_t(c >> 8));
    else out.push_back(uint8_t(c >> 8)), out.push_back(uint8_t(c));
  }
}

static void push_le(std::vector<uint8_t>& out, uint16_t c) {
  out.push_back(uint8_t(c));
  out.push_back(uint8_t(c >> 8));
}

void sj_encode_message(const std::string& utf8, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t p = next_code_point(utf8, i);
    // Every code point adds exactly two bytes, so xlate_message_pass can drop a whole character by
    // cutting two.
    push_le(out, p == 0x0A ? 0xFFFE : p == 0x0C ? 0xFC30 : p == 0x0D ? 0xFC10 : sj_code(p));
  }
}

void sj_encode_label(const std::string& utf8, uint32_t limit, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  // The limit counts only bytes added by this call; a limit of 5 admits two characters.
  for (size_t i = 0; i < utf8.size() && out.size() - start + 2 <= limit;) push_le(out, sj_code(next_code_point(utf8, i)));
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<uint8_t> hex_to_bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    // One bad digit discards the bytes already decoded, so no partial result gets out.
    if (hi < 0 || lo < 0) return {};
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return out;
}

std::vector<uint16_t> hex_to_halfwords(const std::string& hex) {
  const std::vector<uint8_t> b = hex_to_bytes(hex);
  if (b.empty() || b.size() % 2) return {};
  std::vector<uint16_t> out(b.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
  return out;
}
