// The Shift-JIS codec: records read from a RAM image (ends, limits, the
// character rule), the capture heuristic, the record key, the three
// encoders and the hex decoders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mods/text_xlate_codec.h"
#include "runtime/core/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct RecordCase {
  const char* name;
  Bytes ram;  // at 0x80100000
  bool ok;
  Bytes rec;
  int32_t term;
};

TEST(TextXlateCodec, RecordReader) {
  Bytes long_rec(511, 'a');
  long_rec.push_back(0);
  Bytes too_long(512, 'a');
  too_long.push_back(0);
  const RecordCase cases[] = {
      {"two letters", {'a', 'b', 0}, false, {}, 0},
      {"three letters", {'a', 'b', 'c', 0}, true, {'a', 'b', 'c'}, XLATE_TERM_NUL},
      {"two pairs then ffff", {0x82, 0xA0, 0x82, 0xA2, 0xFF, 0xFF}, true, {0x82, 0xA0, 0x82, 0xA2}, XLATE_TERM_FFFF},
      {"lone ff is data", {'a', 0xFF, 'b', 'c', 0}, true, {'a', 0xFF, 'b', 'c'}, XLATE_TERM_NUL},
      {"lead before space counts nothing", {0x82, 0x20, 'a', 0}, false, {}, 0},
      {"lead before space, enough letters", {0x82, 0x20, 'a', 'b', 0}, true, {0x82, 0x20, 'a', 'b'}, XLATE_TERM_NUL},
      {"line feed stored, not counted", {'a', 0x0A, 'b', 0}, false, {}, 0},
      {"katakana count", {0xB1, 0xB2, 0xB3, 0}, true, {0xB1, 0xB2, 0xB3}, XLATE_TERM_NUL},
      {"control first byte", {0x05, 'a', 'b', 'c', 0}, false, {}, 0},
      {"511 bytes", long_rec, true, Bytes(511, 'a'), XLATE_TERM_NUL},
      {"terminator at 512", too_long, false, {}, 0},
  };
  uint8_t* ram = memory_get_ram_ptr();
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(ram + 0x100000, 0x55, 0x400);
    std::memcpy(ram + 0x100000, c.ram.data(), c.ram.size());
    uint8_t out[SJ_RECORD_MAX];
    uint32_t len = 0;
    int32_t term = 0;
    ASSERT_EQ(sj_read_record(ram, 0x80100000u, out, &len, &term), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(Bytes(out, out + len), c.rec);
    EXPECT_EQ(term, c.term);
  }
}

// The head the dispatch hook filters on: the record's first eight bytes cut
// at its terminator, so what follows a short record in RAM never changes it,
// and it equals the head of the table text the record would match.
TEST(TextXlateCodec, RecordHeadStopsAtTheTerminator) {
  const struct {
    const char* name;
    Bytes ram;
    size_t text;  // bytes of the record before its terminator (at most 8 count)
  } cases[] = {
      {"eight text bytes", {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0x82, 0xA8, 0}, 10},
      {"ended by 00", {'a', 'b', 'c', 0, 'x', 'y', 'z', 'w'}, 3},
      {"ended by ff ff", {0x82, 0xA0, 0x82, 0xA2, 0xFF, 0xFF, 'q', 'q'}, 4},
      {"a lone ff is text", {'a', 0xFF, 'b', 'c', 0, 0x11, 0x22, 0x33}, 4},
      {"ff ff right after a lead byte", {0xE0, 0xFF, 0xFF, 'x', 'x', 'x', 'x', 'x'}, 1},
      {"00 first", {0, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 0},
      {"ff ff first", {0xFF, 0xFF, 'a', 'b', 'c', 'd', 'e', 'f'}, 0},
      {"00 at the last byte", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}, 7},
      {"ff ff across the eighth byte", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xFF, 0xFF}, 7},
      {"a lone ff in the eighth byte", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xFF, 'h', 0}, 9},
  };
  uint8_t* ram = memory_get_ram_ptr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint8_t fill : {uint8_t(0x55), uint8_t(0xAA)}) {
      std::memset(ram + 0x100000, fill, 0x40);
      std::memcpy(ram + 0x100000, c.ram.data(), c.ram.size());
      EXPECT_EQ(sj_ram_record_head(ram, 0x80100000u), sj_text_head(c.ram.data(), uint32_t(c.text)));
    }
  }
  // Past the end of RAM reads as 00: a record there ends where RAM does.
  std::memcpy(ram + 0x1FFFFD, "abc", 3);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sj_ram_record_head(ram, 0x801FFFFDu), sj_text_head(abc, 3));
  // Texts that differ only after their eighth byte share a head.
  const uint8_t one[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}, two[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'j'};
  EXPECT_EQ(sj_text_head(one, 9), sj_text_head(two, 9));
  EXPECT_NE(sj_text_head(one, 8), sj_text_head(one, 7));
}

TEST(TextXlateCodec, RecordAtTheEndOfRamEndsThere) {
  // 0x80800000 is the first address past the RAM window (mirrors included).
  uint8_t* ram = memory_get_ram_ptr();
  std::memcpy(ram + (0x7FFFFDu & g_psx_ram_mask), "abc", 3);
  uint8_t out[SJ_RECORD_MAX];
  uint32_t len = 0;
  int32_t term = 0;
  ASSERT_TRUE(sj_read_record(ram, 0x807FFFFDu, out, &len, &term));
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(term, XLATE_TERM_NUL);
  EXPECT_FALSE(sj_read_record(ram, 0x80800000u, out, &len, &term));
}

TEST(TextXlateCodec, CaptureWorthiness) {
  const struct {
    Bytes b;
    bool worthy;
  } cases[] = {
      {{'a', 'b', 'c', 'd', 'e'}, false},
      {{0x83, 0x41, 0x83}, false},                            // shorter than 4
      {{0x83, 0x41, 0x83, 0x43}, true},                       // two katakana
      {{0x82, 0xA0, 0x82, 0xA2}, true},                       // hiragana rows above 0x824E
      {{0x82, 0x4F, 0x82, 0x50}, true},                       // 0x824F digits count as kana by rule
      {{0x82, 0x40, 0x82, 0x41}, false},                      // row 82 below 0x824F
      {{0x83, 0x41, 0x83, 0x43, 'a', 'b', 'c', 'd', 'e'}, false},  // pairs under half the bytes
      {{0x83, 0x41, 0x83, 0x43, 0x84, 0x40, 0x84, 0x41}, false},   // common rows under 80%
  };
  for (const auto& c : cases) EXPECT_EQ(sj_capture_worthy(c.b.data(), uint32_t(c.b.size())), c.worthy);
}

TEST(TextXlateCodec, RecordKeyHasItsOwnBasis) {
  EXPECT_EQ(record_hash(nullptr, 0), 0x14650FB0739D0383ull);
  const uint8_t a = 'a';
  EXPECT_EQ(record_hash(&a, 1), (0x14650FB0739D0383ull ^ 'a') * 0x100000001B3ull);
}

Bytes transcode(const char* s) {
  Bytes out;
  sj_transcode(s, out);
  return out;
}

TEST(TextXlateCodec, DispatchEncoderAndByteOrder) {
  unsetenv("PSX_XLATE_LE");
  sj_transcode_reset_switch();
  EXPECT_EQ(transcode("Az9!"), (Bytes{0x82, 0x60, 0x82, 0x9A, 0x82, 0x58, 0x81, 0x49}));
  EXPECT_EQ(transcode("#"), (Bytes{0x81, 0x40}));
  EXPECT_EQ(transcode("\xC3\xA9"), (Bytes{0x81, 0x40}));              // U+00E9
  EXPECT_EQ(transcode("\xE3\x81"), (Bytes{0x81, 0x40, 0x81, 0x40}));  // cut three-byte sequence
  EXPECT_EQ(transcode("\xEF\xBC\xA1"), (Bytes{0x82, 0x60}));          // full-width A
  EXPECT_EQ(transcode("a\nb\x0C\r"), (Bytes{0x82, 0x81, 0x0A, 0x82, 0x82, 0x0C, 0x0D}));
  setenv("PSX_XLATE_LE", "1", 1);
  sj_transcode_reset_switch();
  EXPECT_EQ(transcode("Az9!"), (Bytes{0x60, 0x82, 0x9A, 0x82, 0x58, 0x82, 0x49, 0x81}));
  unsetenv("PSX_XLATE_LE");
  sj_transcode_reset_switch();
}

TEST(TextXlateCodec, HalfwordEncoders) {
  Bytes msg, label, cut;
  sj_encode_message("a\nb", msg);
  EXPECT_EQ(msg, (Bytes{0x81, 0x82, 0xFE, 0xFF, 0x82, 0x82}));
  sj_encode_label("a\nb", 100, label);
  EXPECT_EQ(label, (Bytes{0x81, 0x82, 0x40, 0x81, 0x82, 0x82}));
  sj_encode_label("abc", 5, cut);
  EXPECT_EQ(cut, (Bytes{0x81, 0x82, 0x82, 0x82}));
  Bytes ctl;
  sj_encode_message("\x0C\r", ctl);
  EXPECT_EQ(ctl, (Bytes{0x30, 0xFC, 0x10, 0xFC}));
}

TEST(TextXlateCodec, HexDecoders) {
  EXPECT_EQ(hex_to_bytes("0aFf"), (Bytes{0x0A, 0xFF}));
  EXPECT_EQ(hex_to_bytes("0a Ff"), Bytes{});
  EXPECT_EQ(hex_to_bytes("0af"), Bytes{0x0A});
  EXPECT_EQ(hex_to_bytes("0x0a"), Bytes{});
  EXPECT_EQ(hex_to_bytes(""), Bytes{});
  EXPECT_EQ(hex_to_halfwords("3412"), std::vector<uint16_t>{0x1234});
  EXPECT_EQ(hex_to_halfwords("341256"), std::vector<uint16_t>{});
  EXPECT_EQ(hex_to_halfwords("zz"), std::vector<uint16_t>{});
}

}  // namespace
