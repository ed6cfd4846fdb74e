// The game's text in guest RAM and the byte forms it draws: a reader of
// Shift-JIS text records (ended by 00, FF FF or the end of RAM), the test a
// record's first byte must pass, the capture heuristic that tells Japanese
// text from other data, the record key, three encoders that share one
// UTF-8 to full-width Shift-JIS mapping, and the hex decoders of the
// translation tables. Pure functions but for the RAM the reader reads and
// the byte-order switch PSX_XLATE_LE, read once. Any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Terminator kind of a guest record: 1 a 00 byte (or the end of RAM), 2 the
// bytes FF FF. Table entries also use 0: none.
enum : int32_t { XLATE_TERM_NONE = 0, XLATE_TERM_NUL = 1, XLATE_TERM_FFFF = 2 };

enum : uint32_t { SJ_RECORD_MAX = 512 };

// Guest RAM as this module sees it: an address outside RAM reads as 0 and
// is never written.
static inline bool xlate_in_ram(uint32_t a) { return (a & 0x1F800000u) == 0; }
extern uint32_t g_psx_ram_mask;
static inline uint32_t xlate_ram_off(uint32_t a) { return a & g_psx_ram_mask & 0x1FFFFFFFu; }

static inline bool sj_lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
static inline bool sj_trail(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
static inline bool sj_first_byte_textish(uint8_t c) {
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
