// The game's text in guest RAM and the byte forms it draws: a reader of
// Shift-JIS text records (ended by 00, FF FF or the end of RAM), the test a
// record's first byte must pass, the capture heuristic that tells Japanese
// text from other data, the record key, three encoders that share one
// UTF-8 to full-width Shift-JIS mapping, and the hex decoders of the
// translation tables. Pure functions but for the RAM the reader reads and
// the byte-order switch PSX_XLATE_LE, read once. Any thread.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/memory.h"  // g_psx_ram_mask

// Terminator kind of a guest record: 1 a 00 byte (or the end of RAM), 2 the
// bytes FF FF. Table entries also use 0: none.
enum : int32_t { XLATE_TERM_NONE = 0, XLATE_TERM_NUL = 1, XLATE_TERM_FFFF = 2 };

enum : uint32_t { SJ_RECORD_MAX = 512 };

// Guest RAM as this module sees it: an address outside RAM reads as 0 and
// is never written.
static inline bool xlate_in_ram(uint32_t a) { return (a & 0x1F800000u) == 0; }
static inline uint32_t xlate_ram_off(uint32_t a) { return a & g_psx_ram_mask & 0x1FFFFFFFu; }

static inline bool sj_lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
static inline bool sj_trail(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
static constexpr inline bool sj_first_byte_textish(uint8_t c) {
  return (c >= 0x20 && c <= 0x7E) || (c >= 0x81 && c <= 0x9F) || (c >= 0xA1 && c <= 0xFC);
}

// The record at guest address `addr` into `out` (SJ_RECORD_MAX bytes),
// without its terminator. False when it does not read as text: a bad first
// byte, no end within 512 bytes, or fewer than 2 double-byte and 3 single
// characters.
bool sj_read_record(const uint8_t* ram, uint32_t addr, uint8_t* out, uint32_t* len, int32_t* term);
// The same walk without the copy: the record's length, terminator and key
// (record_hash of its bytes), for the dispatch hook's look-up.
bool sj_scan_record(const uint8_t* ram, uint32_t addr, uint32_t* len, int32_t* term, uint64_t* key);
// Whether a record looks like Japanese text worth showing translators.
bool sj_capture_worthy(const uint8_t* bytes, uint32_t len);
// FNV-1a with this module's own starting value.
uint64_t record_hash(const uint8_t* bytes, uint32_t len);
// A record's head: its first eight bytes as a little-endian word, cut at
// its terminator (the first 00 byte or FF FF pair: neither byte can be the
// second half of a double-byte character) or at an FF in the eighth byte,
// which may begin one; so a record and the table text it equals have the
// same head whatever follows them in RAM.
static inline uint64_t sj_record_head(uint64_t w) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  // Exact per-byte zero test (no borrow between bytes): high bit set in
  // each byte of `w` that is 00.
  auto zero_bytes = [](uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHigh; };
  const uint64_t nul = zero_bytes(w), ff = zero_bytes(~w);
  // Byte i and byte i+1 are FF; an FF in the last byte may begin a pair
  // this word cannot see, so it cuts as well (a table text's head gets the
  // same cut, so the two still agree).
  const uint64_t ffff = (ff & (ff >> 8)) | (ff & (0x80ull << 56));
  const uint64_t end = nul | ffff;
  if (!end) return w;
  const int cut = __builtin_ctzll(end) / 8;  // first terminator byte
  return cut == 0 ? 0 : w & (~0ull >> (64 - 8 * cut));
}
// The eight bytes at `addr` as a little-endian word; false (nothing read)
// where they cross the end of RAM, whose bytes sj_ram_edge_word reads.
static inline bool sj_ram_word_inside(const uint8_t* ram, uint32_t addr, uint64_t* w) {
  const uint32_t mask = g_psx_ram_mask & 0x1FFFFFFFu, off = addr & mask;
  if (!xlate_in_ram(addr + 7) || off + 8 > mask + 1) return false;
  std::memcpy(w, ram + off, 8);
  return true;
}
uint64_t sj_ram_edge_word(const uint8_t* ram, uint32_t addr);
// The head of the record at a RAM address (bytes past the end of RAM read
// as 00; inline: the dispatch hook asks it for every argument), and of a
// table text.
static inline uint64_t sj_ram_record_head(const uint8_t* ram, uint32_t addr) {
  uint64_t w;
  if (!sj_ram_word_inside(ram, addr, &w)) w = sj_ram_edge_word(ram, addr);
  return sj_record_head(w);
}
uint64_t sj_text_head(const uint8_t* bytes, uint32_t len);
// The head's bit in a 65,536-bit set.
static inline uint32_t sj_head_bit(uint64_t head) { return uint32_t((head * 0x9E3779B97F4A7C15ull) >> 48); }

// Dispatch-time form: lead byte first (trail first with PSX_XLATE_LE=1);
// 0x0A, 0x0C and 0x0D pass through as single bytes for the caller.
void sj_transcode(const std::string& utf8, std::vector<uint8_t>& out);
// In-place message form: little-endian halfwords, line feed FE FF, U+000C
// 30 FC, carriage return 10 FC.
void sj_encode_message(const std::string& utf8, std::vector<uint8_t>& out);
// Glyph-label form: little-endian halfwords, controls as full-width spaces,
// characters taken while two more bytes fit in `limit`.
void sj_encode_label(const std::string& utf8, uint32_t limit, std::vector<uint8_t>& out);
// Re-reads PSX_XLATE_LE at the next sj_transcode (tests change it).
void sj_transcode_reset_switch();

// Pairs of hex digits, high first; any other character gives nothing and a
// final lone digit is ignored.
std::vector<uint8_t> hex_to_bytes(const std::string& hex);
// Little-endian u16 values; an odd byte count gives nothing.
std::vector<uint16_t> hex_to_halfwords(const std::string& hex);
