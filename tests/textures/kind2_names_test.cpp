// Kind-2 replacement names, keys, the text readers they share and the
// hashes: the grammar's accept and refuse cases, keys surviving a format
// and parse, and hashes equal to libxxhash over the whole buffer at once.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "textures/kind2_texture_pack_internal.h"

namespace {

// 64 source words of four P4 texels each make 256 texels, so the 256x256 rectangle at 0-0 fills
// the source exactly. Cases below shift the offset or the size by small amounts to step just
// outside it.
const char* const kP4 = "texupload-P4-0123456789ABCDEF-00000000000000FF-64x256-0-0-256x256-P0-15";
// "ST" in front of the format marks a semi-transparent key. C16 has no palette, so neither the
// palette hash nor the P range appears in the name.
const char* const kC16Page = "texpage-STC16-0123456789ABCDEF-256x256-32-64-16x16";

// Compares field by field rather than by bytes, because padding inside the struct may differ
// between two equal keys. A field added to the key has to be added here too, or the round-trip
// tests would not notice that it gets lost.
bool same_key(const Kind2TextureKey& a, const Kind2TextureKey& b) {
  return a.hash == b.hash && a.palette_hash == b.palette_hash && a.source_width == b.source_width &&
         a.source_height == b.source_height && a.offset_x == b.offset_x && a.offset_y == b.offset_y &&
         a.width == b.width && a.height == b.height && a.kind == b.kind && a.format == b.format &&
         a.semi_transparent == b.semi_transparent && a.palette_min == b.palette_min &&
         a.palette_max == b.palette_max;
}

// `name` with the decimal field after its `dashes`-th dash padded with
// leading zeros until the whole name is `length` bytes.
std::string padded(const std::string& name, size_t length, int dashes) {
  // Each pass moves `at` just past the next dash. With kP4 and 6 dashes it ends on the y offset,
  // the second "0" of "-0-0-". The name must hold at least that many dashes, since a failed find
  // plus one wraps to 0 and starts over.
  size_t at = 0;
  for (int i = 0; i < dashes; ++i) at = name.find('-', at) + 1;
  // `length` must not be below the name's own size: the subtraction is unsigned and would wrap to
  // a huge count of zeros.
  return name.substr(0, at) + std::string(length - name.size(), '0') + name.substr(at);
}

TEST(Kind2Names, ReadsTheLayoutsExamples) {
  Kind2TextureKey k{};
  ASSERT_EQ(kind2_parse_name(kP4, &k), 1);
  EXPECT_EQ(k.kind, KIND2_TEXUPLOAD);
  EXPECT_EQ(k.format, KIND2_P4);
  EXPECT_EQ(k.semi_transparent, 0);
  EXPECT_EQ(k.hash, 0x0123456789ABCDEFull);
  EXPECT_EQ(k.palette_hash, 0xFFull);
  EXPECT_EQ(k.source_width, 64);
  EXPECT_EQ(k.source_height, 256);
  EXPECT_EQ(k.offset_x, 0);
  EXPECT_EQ(k.width, 256);
  EXPECT_EQ(k.height, 256);
  EXPECT_EQ(k.palette_min, 0);
  EXPECT_EQ(k.palette_max, 15);
  // The stem is the name without an extension. Getting kP4 back shows that the example is already
  // in canonical spelling.
  EXPECT_EQ(kind2_stem(k), kP4);

  // The same key object is parsed into again, so this also covers leftovers from the P4 name.
  ASSERT_EQ(kind2_parse_name(kC16Page, &k), 1);
  EXPECT_EQ(k.kind, KIND2_TEXPAGE);
  EXPECT_EQ(k.format, KIND2_C16);
  EXPECT_EQ(k.semi_transparent, 1);
  EXPECT_EQ(k.offset_x, 32);
  EXPECT_EQ(k.offset_y, 64);
  EXPECT_EQ(k.width, 16);
  // A palette hash or range left over from kP4 would make this C16 key invalid, and an invalid key
  // has an empty stem. The comparison therefore also proves that the palette fields were cleared.
  EXPECT_EQ(kind2_stem(k), kC16Page);
}

TEST(Kind2Names, AcceptsAndRefusesByTheGrammar) {
  const std::string p4 = kP4;
  const std::string c16 = "texupload-C16-0123456789ABCDEF-64x64-0-0-64x64";
  // The range P0-16 is one index beyond what P4 can hold but fits P8, whose limit is 255. 64 words
  // of two texels give the 128 texels of width.
  const std::string p8 = "texupload-P8-0123456789ABCDEF-00000000000000FF-64x64-0-0-128x64-P0-16";
  // The zeros go into the y offset, so the value stays 0 and only the length changes. 192 bytes is
  // the longest name accepted; the 193-byte twin in the table differs by a single zero.
  const std::string valid192 = padded(p4, 192, 6);
  ASSERT_EQ(valid192.size(), 192u);
  // Most refused names differ from an accepted one in a single detail, so a failure points at one
  // rule. The edges work out as follows: a page at x 240 with width 16 ends at 256 and is taken,
  // while 241 ends at 257; a P4 upload at x 4 with width 256 ends at 260, past its 64 * 4 = 256
  // texels; and 2 is no multiple of the four texels in a P4 word.
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {p4, true},
      {"texupload-STP4-0123456789ABCDEF-00000000000000FF-64x256-0-0-256x256-P0-15", true},
      {"texupload-ST-0123456789ABCDEF-00000000000000FF-64x256-0-0-256x256-P0-15", false},   // "ST" alone
      {"texupload-stP4-0123456789ABCDEF-00000000000000FF-64x256-0-0-256x256-P0-15", false}, // lower-case marker
      {"texupload-P4-0123456789ABCDEF-00000000000000FF-64x256-0-0-256x256-P0-16", false},   // P4 index 16
      {p8, true},                                                                            // same with P8
      {"texpage-P8-0123456789ABCDEF-00000000000000FF-128x256-0-0-16x16-P0-255", true},
      {"texpage-P8-0123456789ABCDEF-00000000000000FF-64x256-0-0-16x16-P0-255", false},      // page of P4 size
      {"texpage-P8-0123456789ABCDEF-00000000000000FF-256x256-0-0-16x16-P0-255", false},
      {"texpage-C16-0123456789ABCDEF-256x256-240-0-16x16", true},
      {"texpage-C16-0123456789ABCDEF-256x256-241-0-16x16", false},                            // leaves the page
      {valid192, true},
      {padded(p4, 193, 6), false},
      {"texupload-C16-0123456789ABCDEF-64x64--0-64x64", false},                                // empty field
      {"texupload-C16-0123456789ABCDE-64x64-0-0-64x64", false},                                // 15 digits
      {"texupload-C16-0123456789ABCDEF0-64x64-0-0-64x64", false},                              // 17 digits
      {"texupload-C16-0123456789abcdef-64x64-0-0-64x64", true},
      {"texupload-C16-0123456789ABCDEF-64X64-0-0-64x64", false},                               // upper-case X
      {"texupload-C16-0123456789ABCDEF-64x64-0-0-64x0", false},
      {"texupload-C16-0123456789ABCDEF-1025x64-0-0-64x64", false},
      {"texupload-C16-0123456789ABCDEF-64x513-0-0-64x64", false},
      {"texupload-C16-0123456789ABCDEF-64x64-+0-0-64x64", false},
      {"texupload-C16-0123456789ABCDEF-64x64-0-0-64x64-P0-0", false},                          // C16 with a palette
      {"texupload-C16-0123456789ABCDEF-0000000000000001-64x64-0-0-64x64-P0-0", false},
      {"texupload-P4-0123456789ABCDEF-00000000000000FF-64x256-2-0-252x256-P0-15", false},      // x not a word edge
      {"texupload-P4-0123456789ABCDEF-00000000000000FF-64x256-4-0-256x256-P0-15", false},      // past the area
      {"texupload-P4-0123456789ABCDEF-00000000000000FF-64x256-0-0-256x256-P5-4", false},       // range reversed
      {"texupload-P4-0123456789ABCDEF-00000000000000FF-64x256-0-0-256x256-0-15", false},       // no "P"
      {"sub/" + c16, false},
      {"sub\\" + c16, false},
      {c16 + ".png", true},
      {c16 + ".PNG", true},
      {c16 + ".JpEg", true},
      {c16 + ".webp", true},
      {c16 + ".txt", false},
      {c16 + ".png.txt", false},
      {c16 + ".b.png", true},  // read up to the first dot
      {"vram-write-0123456789ABCDEF-64x64-0-0-64x64.png", false},
      {"texture-C16-0123456789ABCDEF-64x64-0-0-64x64", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Kind2TextureKey k{};
    // A marker value that no case name contains, so a write to the key during a refused parse
    // shows up.
    k.hash = 42;
    EXPECT_EQ(kind2_parse_name(c.name.c_str(), &k), c.accepted ? 1 : 0) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(k.hash, 42u) << c.name << ": a refused name leaves the key";
    }
  }
  // Null arguments are refused instead of crashing, and a valid name without a place for the key
  // counts as a failure too.
  EXPECT_EQ(kind2_parse_name(nullptr, nullptr), 0);
  EXPECT_EQ(kind2_parse_name(kP4, nullptr), 0);
  // Bytes a C string cannot carry are still part of the name.
  Kind2TextureKey k;
  // The text reader takes a string with its length. A reader that stopped at the zero byte would
  // see only the valid C16 name in front of it and accept.
  EXPECT_FALSE(kind2_parse_name_text(std::string(c16 + std::string(1, '\0') + "x"), &k));
}

// Hex digits in either case, leading zeros in decimal fields and the extension do not change the
// key. The stem therefore serves as one lookup name for these spellings: upper-case hex, no
// padding, no extension.
TEST(Kind2Names, SpellingsOfOneKeyShareItsCanonicalName) {
  Kind2TextureKey a, b, c;
  ASSERT_EQ(kind2_parse_name("texupload-P8-ABCDEF0123456789-abcdef0123456789-064x0064-00-000-128x64-P003-010.png",
                             &a), 1);
  ASSERT_EQ(kind2_parse_name("texupload-P8-abcdef0123456789-ABCDEF0123456789-64x64-0-0-128x64-P3-10.webp", &b), 1);
  EXPECT_TRUE(same_key(a, b));
  EXPECT_EQ(kind2_stem(a), "texupload-P8-ABCDEF0123456789-ABCDEF0123456789-64x64-0-0-128x64-P3-10");
  ASSERT_EQ(kind2_parse_name(kind2_stem(a).c_str(), &c), 1);
  EXPECT_TRUE(same_key(a, c));
}

// A random key that meets the rules, over every kind and format.
Kind2TextureKey random_valid_key(std::mt19937_64& rng) {
  // Both ends are included, so `lo` must not exceed `hi`. The slight bias of the modulo does not
  // matter for test data.
  auto pick = [&](uint32_t lo, uint32_t hi) { return lo + uint32_t(rng() % (hi - lo + 1)); };
  Kind2TextureKey k{};
  k.kind = uint8_t(pick(0, 1));
  k.format = uint8_t(pick(0, 2));
  k.semi_transparent = uint8_t(pick(0, 1));
  k.hash = rng();
  // Texels per 16-bit word: four for P4, two for P8, one for C16. Source widths count words while
  // offsets and widths count texels, so `t` converts between them.
  const uint32_t t = k.format == KIND2_P4 ? 4 : k.format == KIND2_P8 ? 2 : 1;
  // A page is always 256 texels wide, which is 64, 128 or 256 words depending on the format, and
  // 256 rows high.
  if (k.kind == KIND2_TEXPAGE) {
    k.source_width = uint16_t(256 / t);
    k.source_height = 256;
  } else {
    k.source_width = uint16_t(pick(1, 1024));
    k.source_height = uint16_t(pick(1, 512));
  }
  // An upload reaches at most 1024 * 4 = 4096 texels, so the offsets and widths computed from this
  // fit their 16-bit fields.
  const uint32_t texels = std::min<uint32_t>(k.source_width * t, k.kind == KIND2_TEXPAGE ? 256 : 65535);
  const uint32_t words = texels / t;
  // Picking in whole words and multiplying by `t` afterwards keeps both edges on word boundaries.
  // `x` stops at words - 1 so that at least one word is left for `w`. For P4 with 64 words, x = 60
  // allows w up to 4: offset 240, width up to 16, ending at 256 at most.
  uint32_t x = pick(0, words - 1), w = pick(1, words - x);
  k.offset_x = uint16_t(x * t);
  k.width = uint16_t(w * t);
  k.offset_y = uint16_t(pick(0, k.source_height - 1));
  k.height = uint16_t(pick(1, k.source_height - k.offset_y));
  // For C16 the palette hash and range stay zero from the initialiser, as a valid C16 key
  // requires.
  if (k.format != KIND2_C16) {
    k.palette_hash = rng();
    const uint32_t top = k.format == KIND2_P4 ? 15 : 255;
    k.palette_min = uint8_t(pick(0, top));
    // Starting from palette_min keeps the range from being reversed; a range of a single index is
    // allowed.
    k.palette_max = uint8_t(pick(k.palette_min, top));
  }
  return k;
}

TEST(Kind2Names, RandomValidKeysSurviveFormatAndParse) {
  // The fixed seed makes a failing index `i` name the same key on the next run, as long as the
  // order of the random draws in random_valid_key does not change.
  std::mt19937_64 rng(88);
  for (int i = 0; i < 20000; ++i) {
    Kind2TextureKey k = random_valid_key(rng);
    ASSERT_TRUE(kind2_valid_key(k)) << i;
    char buf[192];
    ASSERT_EQ(kind2_format_name(&k, buf, sizeof buf), 1);
    EXPECT_EQ(kind2_stem(k), buf);
    // Left uninitialised on purpose of the check: the parser has to set the fields that same_key
    // reads, including the palette fields of C16 keys.
    Kind2TextureKey back;
    ASSERT_EQ(kind2_parse_name((std::string(buf) + ".png").c_str(), &back), 1) << buf;
    EXPECT_TRUE(same_key(k, back)) << buf;
  }
}

TEST(Kind2Names, InvalidKeysHaveNoNameAndShortBuffersFail) {
  // Starts from a key known to be valid, so each change below is the sole reason for the refusal.
  Kind2TextureKey c16;
  ASSERT_EQ(kind2_parse_name("texupload-C16-0123456789ABCDEF-64x64-0-0-64x64", &c16), 1);
  struct Case {
    const char* what;
    // Lambdas without captures convert to plain function pointers, so the table needs no
    // std::function.
    void (*spoil)(Kind2TextureKey&);
  } spoiled[] = {
      {"palette hash on C16", [](Kind2TextureKey& k) { k.palette_hash = 1; }},
      {"palette range on C16", [](Kind2TextureKey& k) { k.palette_max = 1; }},
      {"kind 2", [](Kind2TextureKey& k) { k.kind = 2; }},
      {"format 3", [](Kind2TextureKey& k) { k.format = 3; }},
      {"semi-transparent 2", [](Kind2TextureKey& k) { k.semi_transparent = 2; }},
      {"zero height", [](Kind2TextureKey& k) { k.height = 0; }},
      {"P4 palette 16", [](Kind2TextureKey& k) { k.format = KIND2_P4, k.width = 64, k.palette_max = 16; }},
  };
  // The check, the stem and the formatter have to agree on what is valid: false, an empty string
  // and 0.
  for (const Case& c : spoiled) {
    Kind2TextureKey k = c16;
    c.spoil(k);
    EXPECT_FALSE(kind2_valid_key(k)) << c.what;
    EXPECT_EQ(kind2_stem(k), "") << c.what;
    char buf[192];
    EXPECT_EQ(kind2_format_name(&k, buf, sizeof buf), 0) << c.what;
  }
  Kind2TextureKey p8 = c16;
  // The same range of 0 to 16 that P4 was just refused for, on an otherwise similar key.
  p8.format = KIND2_P8, p8.width = 64, p8.palette_max = 16;
  EXPECT_TRUE(kind2_valid_key(p8)) << "the P4 range limit is P4's alone";

  const std::string name = kind2_stem(c16);
  // Room for exactly the name and its terminating zero, the smallest buffer that may succeed. One
  // byte less has to fail rather than return a shortened name.
  std::vector<char> buf(name.size() + 1);
  EXPECT_EQ(kind2_format_name(&c16, buf.data(), buf.size()), 1);
  EXPECT_EQ(std::string(buf.data()), name);
  EXPECT_EQ(kind2_format_name(&c16, buf.data(), buf.size() - 1), 0) << "no room for the terminating zero";
  EXPECT_EQ(kind2_format_name(&c16, buf.data(), 0), 0);
  EXPECT_EQ(kind2_format_name(nullptr, buf.data(), buf.size()), 0);
  EXPECT_EQ(kind2_format_name(&c16, nullptr, 10), 0);
}

// Unquoting trims first, then cuts a comment that starts at a '#' after white space, and strips
// quotes only if the same mark stands at both ends of the original text. Hence "a#b" stays whole,
// a lone quote is not taken as a pair, and "'a' # c" loses its comment but keeps its quotes.
TEST(Kind2Text, TrimAndUnquote) {
  struct Case {
    const char* in;
    const char* trimmed;
    const char* unquoted;
  } cases[] = {
      {"  a b \t\r\n", "a b", "a b"},
      {" \t\r\n", "", ""},
      {"' a b ' ", "' a b '", " a b "},
      {"\"x\"", "\"x\"", "x"},
      {"'x\"", "'x\"", "'x\""},
      {"12 # comment", "12 # comment", "12"},
      {"a#b", "a#b", "a#b"},
      {"'", "'", "'"},
      {"''", "''", ""},
      {"'a' # c", "'a' # c", "'a'"},
      {"yes  #  and more # words", "yes  #  and more # words", "yes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind2_trim(c.in), c.trimmed) << '[' << c.in << ']';
    EXPECT_EQ(kind2_unquote(c.in), c.unquoted) << '[' << c.in << ']';
  }
}

// The readers take the whole text or nothing: signs, spaces and trailing characters are refused.
// The limit is on the value and not on the digit count, so 21 hex digits that spell 1 pass while
// 17 digits that need 65 bits do not.
TEST(Kind2Text, NumbersAndDimensions) {
  struct Hex {
    const char* text;
    bool ok;
    uint64_t value;
  } hex[] = {
      {"0", true, 0},
      {"fFfFfFfFfFfFfFfF", true, ~0ull},
      {"000000000000000000001", true, 1},  // leading zeros do not count
      {"10000000000000000", false, 0},     // 65 bits
      {"", false, 0},
      {"-1", false, 0},
      {" 1", false, 0},
      {"1g", false, 0},
  };
  for (const Hex& c : hex) {
    uint64_t v = 7;
    EXPECT_EQ(kind2_hex_number(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  struct Dec {
    const char* text;
    bool ok16;
    bool ok32;
    uint32_t value;
  } dec[] = {
      {"007", true, true, 7},         {"65535", true, true, 65535},   {"65536", false, true, 65536},
      {"4294967295", false, true, ~0u}, {"4294967296", false, false, 0}, {"", false, false, 0},
      {"+1", false, false, 0},        {"-1", false, false, 0},         {"1 ", false, false, 0},
      {"99999999999999999999999", false, false, 0},
  };
  // Runs the same text through both widths, because the range check depends on the output type:
  // 65536 fits 32 bits but would wrap to 0 in 16.
  for (const Dec& c : dec) {
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    EXPECT_EQ(kind2_decimal_number(c.text, v16), c.ok16) << c.text;
    EXPECT_EQ(kind2_decimal_number(c.text, v32), c.ok32) << c.text;
    if (c.ok32) {
      EXPECT_EQ(v32, c.value) << c.text;
    }
  }
  struct Dim {
    const char* text;
    bool ok;
    uint16_t w, h;
  } dims[] = {
      {"64x32", true, 64, 32}, {"64X32", false, 0, 0}, {"0x32", false, 0, 0}, {"64x", false, 0, 0},
      {"64x32x2", false, 0, 0}, {"x32", false, 0, 0}, {"64 x 32", false, 0, 0}, {"65536x1", false, 0, 0},
  };
  // Both sides must be from 1 to 65535 and joined by a single lower-case 'x'.
  for (const Dim& c : dims) {
    uint16_t w = 0, h = 0;
    EXPECT_EQ(kind2_dimensions(c.text, w, h), c.ok) << c.text;
    if (c.ok) {
      EXPECT_TRUE(w == c.w && h == c.h) << c.text;
    }
  }
}

// Only the last dot of the last path component counts, in either case of letters. A name that
// merely starts with its one dot, such as ".png", has no extension, while "..png" does.
TEST(Kind2Text, ImageExtensions) {
  struct Case {
    const char* path;
    bool image;
  } cases[] = {
      {"a.PNG", true},     {"a.JpEg", true},   {"a.jpg", true},      {"dir/a.webp", true},  {"a.bmp", false},
      {"a", false},        {".png", false},    {"dir/.png", false},  {"a.png.txt", false},  {"a.txt.png", true},
      {"d.png/a", false},  {"..png", true},    {"a.pngx", false},    {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kind2_image_extension(c.path), c.image) << c.path;
}

TEST(Kind2Hash, EqualsXxh3OverTheWholeBuffer) {
  std::mt19937_64 rng(7);
  // 0x80000 words are 1024 * 512, the full area that the rectangles below address with 1024 words
  // to a row.
  std::vector<uint16_t> vram(0x80000);
  for (uint16_t& w : vram) w = uint16_t(rng());
  std::vector<uint8_t> bytes(vram.size() * 2);
  // The low byte is written first by hand, so the expected hashes do not depend on the byte order
  // of the machine.
  for (size_t i = 0; i < vram.size(); ++i) bytes[2 * i] = uint8_t(vram[i]), bytes[2 * i + 1] = uint8_t(vram[i] >> 8);

  EXPECT_EQ(kind2_hash_words_le(vram.data(), 0), XXH3_64bits("", 0));
  // With zero words the pointer does not matter, and the result is the hash of empty input. A null
  // pointer with words to read, or more words than the full area holds, gives 0 instead.
  EXPECT_EQ(kind2_hash_words_le(nullptr, 0), XXH3_64bits("", 0));
  EXPECT_EQ(kind2_hash_words_le(nullptr, 5), 0u);
  EXPECT_EQ(kind2_hash_words_le(vram.data(), 0x80001), 0u);
  // Runs from a single word to the whole area, with lengths that are not multiples of the
  // 1024-word row, so a partial end is covered.
  for (size_t n : {size_t(1), size_t(1023), size_t(1025), size_t(4096 + 7), size_t(0x80000)})
    EXPECT_EQ(kind2_hash_words_le(vram.data(), n), XXH3_64bits(bytes.data(), n * 2)) << n;

  // Rectangles: the rows joined, top to bottom.
  struct Rect {
    // These touch the edges: 999 + 25 ends exactly at column 1024, the second is the full area,
    // and the third lies in the last row, 511.
    uint16_t x, y, w, h;
  } rects[] = {{999, 3, 25, 7}, {0, 0, 1024, 512}, {5, 511, 17, 1}, {1000, 0, 24, 300}};
  for (const Rect& r : rects) {
    std::vector<uint8_t> joined;
    for (uint32_t row = r.y; row < uint32_t(r.y) + r.h; ++row)
      joined.insert(joined.end(), bytes.begin() + (row * 1024 + r.x) * 2, bytes.begin() + (row * 1024 + r.x + r.w) * 2);
    EXPECT_EQ(kind2_hash_rect(vram.data(), vram.size(), r.x, r.y, r.w, r.h), XXH3_64bits(joined.data(), joined.size()))
        << r.x << ',' << r.y << ' ' << r.w << 'x' << r.h;
  }
  // A one-row rectangle is a plain run of words, so both functions must give the same value for
  // it.
  EXPECT_EQ(kind2_hash_rect(vram.data(), vram.size(), 40, 9, 300, 1), kind2_hash_words_le(&vram[9 * 1024 + 40], 300));
  // Each row breaks one condition: 1000 + 25 = 1025 passes the right edge, 500 + 13 = 513 passes
  // the bottom, a side is zero, the buffer is one word short of the full area, or the pointer is
  // null. A short buffer is refused even though the rectangle asked for lies inside it.
  struct Refused {
    const uint16_t* vram;
    size_t words;
    uint16_t x, y, w, h;
  } refused[] = {
      {vram.data(), vram.size(), 1000, 0, 25, 1}, {vram.data(), vram.size(), 0, 500, 1, 13},
      {vram.data(), vram.size(), 0, 0, 0, 1},     {vram.data(), vram.size(), 0, 0, 1, 0},
      {vram.data(), 0x7FFFF, 0, 0, 1, 1},         {nullptr, vram.size(), 0, 0, 1, 1},
  };
  for (const Refused& r : refused) EXPECT_EQ(kind2_hash_rect(r.vram, r.words, r.x, r.y, r.w, r.h), 0u);
}

}  // namespace
