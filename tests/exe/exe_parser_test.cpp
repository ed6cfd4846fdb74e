// The executable parser on programs our guest toolchain builds and on
// damaged images made in memory.
#include "config/ps1_exe_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

using Kelvane::PS1Executable;
using Kelvane::PS1ExeHeader;
using Kelvane::PS1ExeParser;

namespace {

// Payload bytes start at this offset; the 2052-byte minimum in the size errors below is this
// header plus one 4-byte instruction.
constexpr size_t kHeader = 2048;

// Stores the value low byte first, whatever the host's byte order. There is no bounds check, so
// `off + 4` must lie within the buffer.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// A well-formed image: `size` payload bytes of non-zero filler at `load`.
std::vector<uint8_t> make_image(uint32_t load = 0x80010000, uint32_t entry = 0x80010000, uint32_t size = 0x1000) {
  // The zeroed header means no BSS (size 0 at 0x2C) and no guard tag, so a test sees only the
  // fields it sets itself.
  std::vector<uint8_t> b(kHeader + size, 0);
  std::memcpy(b.data(), "PS-X EXE", 8);
  put32(b, 0x10, entry);
  put32(b, 0x18, load);
  put32(b, 0x1C, size);
  // `i | 1` makes every byte odd, hence never zero even where the low byte of `i` is 0 (2048 gives
  // 0x01). The BSS overlap cases depend on this.
  for (size_t i = kHeader; i < b.size(); ++i) b[i] = uint8_t(i | 1);
  return b;
}

void set_bss(std::vector<uint8_t>& b, uint32_t start, uint32_t size) {
  put32(b, 0x28, start);
  put32(b, 0x2C, size);
}

// Tag and count occupy 0x7E0 to 0x7EB, inside the 0x800-byte header, so the payload is not
// touched.
void set_guard(std::vector<uint8_t>& b, uint32_t count) {
  std::memcpy(&b[0x7E0], "KELVGRD1", 8);
  put32(b, 0x7E8, count);
}

std::string guest_path(const char* name) { return std::string(KELVANE_GUEST_DIR) + "/" + name; }

// Only builds a name and creates nothing. The token is drawn once per process, so the same name
// gives the same path on every call.
std::filesystem::path temp_file(const char* name) {
  // A per-process token keeps parallel runs (other build trees) apart.
  static const std::string token = std::to_string(std::random_device{}());
  return std::filesystem::temp_directory_path() / ("kelvane_exe_test_" + token + "_" + name);
}

}  // namespace

TEST(ExeParser, ReadsProgramsBuiltByTheGuestToolchain) {
  for (const char* name : {"hello.exe", "selftest_c.exe", "hello_guarded.exe"}) {
    SCOPED_TRACE(name);
    std::string error;
    auto exe = PS1ExeParser::parse_file(guest_path(name), error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(error, "");  // no overlay warning: the entry is the first word
    const PS1ExeHeader& h = exe->header;
    EXPECT_EQ(h.entry_pc, 0x80010000u);
    EXPECT_EQ(h.load_address, 0x80010000u);
    EXPECT_EQ(h.file_size % 2048, 0u);
    EXPECT_EQ(exe->code.size(), h.file_size);
    EXPECT_EQ(h.stack_base, 0x801FFF00u);
    // Reads the struct as raw bytes, which works only while PS1ExeHeader mirrors the file layout
    // byte for byte and the text at 0x4C is zero-terminated.
    EXPECT_STREQ(reinterpret_cast<const char*>(&h) + 0x4C, "Kelvane test program");
    // crt0's first instruction, "lui sp, 0x8020", proves the payload starts
    // at the load address.
    uint32_t first;
    std::memcpy(&first, exe->code.data(), 4);
    // 0x3C1D8020 splits into opcode 0x0F (lui), target register 29 (sp) and immediate 0x8020.
    EXPECT_EQ(first, 0x3C1D8020u);
    // `word` takes a byte offset into the header, not a word index: 0x10 is where the entry point
    // is stored.
    EXPECT_EQ(h.word(0x10), h.entry_pc);
  }

  std::string error;
  auto c = PS1ExeParser::parse_file(guest_path("selftest_c.exe"), error);
  ASSERT_TRUE(c);
  // gp sits 0x7FF0 past the start of small data, which follows the image.
  EXPECT_GT(c->header.initial_gp, 0x80010000u + 0x7FF0u);
  EXPECT_LT(c->header.initial_gp, 0x80010000u + c->header.file_size + 0x7FF0u);
  EXPECT_GE(c->header.bss_size, 256u);  // the 64-word array crt0 clears
  EXPECT_GE(c->header.bss_start, 0x80010000u);
  EXPECT_EQ(c->analysis_guard_bytes, 0u);

  auto g = PS1ExeParser::parse_file(guest_path("hello_guarded.exe"), error);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->analysis_guard_bytes, 8u);
}

// One mutation of a good image and its outcome. `ok` with a non-empty `message` is a warning: the
// image is still returned. An empty `message` means the parser must not write to the error string
// at all.
struct BufferCase {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> damage;
  bool ok;
  std::string message;  // the exact error text afterwards
};

// The exact messages also pin the order of the checks. Most header cases leave the buffer at 6144
// bytes, so a changed size field would also fail the length comparison. Size 0x7F0800 must instead
// report the region overflow, 0x80010000 + 0x7F0800 = 0x80800800, which shows that the range
// checks run before the length check.
TEST(ExeParser, BufferCases) {
  const BufferCase cases[] = {
      {"well formed", [](auto&) {}, true, ""},
      {"KSEG1 image", [](auto& b) { put32(b, 0x10, 0xA0010000); put32(b, 0x18, 0xA0010000); }, true, ""},
      {"KUSEG image", [](auto& b) { put32(b, 0x10, 0x00010000); put32(b, 0x18, 0x00010000); }, true, ""},
      {"one byte short of a header and an instruction", [](auto& b) { b.resize(2051); }, false,
       "Buffer too small: 2051 bytes (minimum 2052 bytes)"},
      {"empty", [](auto& b) { b.clear(); }, false, "Buffer too small: 0 bytes (minimum 2052 bytes)"},
      {"wrong magic", [](auto& b) { b[7] = 'F'; }, false,
       "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
      {"magic cut by a terminator", [](auto& b) { b[2] = 0; }, false,
       "Invalid magic identifier. Expected 'PS-X EXE', got 'PS'"},
      {"load address with top bits 000 but outside RAM", [](auto& b) { put32(b, 0x18, 0x1F000000); }, false,
       "Invalid load address 0x1F000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
       "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {"load address just past KSEG0 RAM", [](auto& b) { put32(b, 0x18, 0x80800000); }, false,
       "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
       "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {"load address in KSEG2", [](auto& b) { put32(b, 0x18, 0xC0010000); }, false,
       "Invalid load address 0xC0010000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
       "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {"zero payload size", [](auto& b) { put32(b, 0x1C, 0); }, false, "Invalid file size: 0 bytes"},
      {"payload larger than RAM", [](auto& b) { put32(b, 0x1C, 0x800001); }, false,
       "Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)"},
      {"load region one page past the end of RAM", [](auto& b) { put32(b, 0x1C, 0x7F0800); }, false,
       "Load region overflows RAM: 0x80010000-0x80800800 (beyond 0x80800000)"},
      {"entry outside RAM", [](auto& b) { put32(b, 0x10, 0x1F000000); }, false,
       "Invalid entry point 0x1F000000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
      {"entry and load in different segments", [](auto& b) { put32(b, 0x18, 0x00010000); }, false,
       "Entry point 0x80010000 (KSEG0) and load address 0x00010000 (KUSEG) are in different segments; "
       "an image has one link segment"},
      {"payload shorter than the header says", [](auto& b) { b.resize(b.size() - 4); }, false,
       "File size mismatch: header specifies 6144 bytes total (2048 + 4096), got 6140"},
      {"payload longer than the header says", [](auto& b) { b.resize(b.size() + 1); }, false,
       "File size mismatch: header specifies 6144 bytes total (2048 + 4096), got 6145"},
      {"entry one byte past the payload", [](auto& b) { put32(b, 0x10, 0x80011000); }, true,
       "Warning: Entry point 0x80011000 is outside loaded range [0x80010000, 0x80011000). "
       "This may indicate overlay-based loading."},
      {"entry below the load address", [](auto& b) { put32(b, 0x10, 0x8000FFFC); }, true,
       "Warning: Entry point 0x8000FFFC is outside loaded range [0x80010000, 0x80011000). "
       "This may indicate overlay-based loading."},
      {"BSS after the payload", [](auto& b) { set_bss(b, 0x80011000, 0x100); }, true, ""},
      {"BSS over a zero tail of the payload",
       [](auto& b) {
         // Clears payload addresses 0x80010F00 to 0x80010FFF, exactly the part the BSS will cover.
         // With the usual filler there the overlap would be refused.
         std::fill(b.end() - 0x100, b.end(), 0);
         // Of the 0x200 BSS bytes, the first 0x100 lie over the zeroed tail and the rest follow
         // the payload's end at 0x80011000.
         set_bss(b, 0x80010F00, 0x200);
       },
       true, ""},
      {"BSS over a tail with one non-zero byte",
       [](auto& b) {
         std::fill(b.end() - 0x100, b.end(), 0);
         // This byte loads at 0x80010FFF, the last address shared by payload and BSS, so a scan
         // that stops one byte early would miss it.
         b.back() = 1;
         set_bss(b, 0x80010F00, 0x200);
       },
       false,
       "BSS section [0x80010F00, 0x80011100) overlaps non-zero code/data [0x80010000, 0x80011000)"},
      {"BSS before the code", [](auto& b) { set_bss(b, 0x80000000, 0x100); }, false,
       "BSS section [0x80000000, 0x80000100) begins before code [0x80010000, 0x80011000)"},
      {"BSS size zero ignores its start", [](auto& b) { set_bss(b, 0x80000000, 0); }, true, ""},
      {"BSS running past the end of RAM", [](auto& b) { set_bss(b, 0x80011000, 0x800000); }, false,
       "BSS section [0x80011000, 0x80811000) lies outside main RAM"},
      {"BSS start outside RAM", [](auto& b) { set_bss(b, 0x1F800000, 0x10); }, false,
       "BSS section [0x1F800000, 0x1F800010) lies outside main RAM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh image, so one case's damage cannot reach the next.
    auto b = make_image();
    c.damage(b);
    // A sentinel rather than an empty string, to tell an error string left alone from one that was
    // cleared.
    std::string error = "untouched";
    auto exe = PS1ExeParser::parse_buffer(b, error);
    EXPECT_EQ(bool(exe), c.ok);
    EXPECT_EQ(error, c.message.empty() ? "untouched" : c.message);
    if (exe) {
      EXPECT_EQ(exe->code, std::vector<uint8_t>(b.begin() + kHeader, b.end()));
      EXPECT_EQ(std::memcmp(&exe->header, b.data(), kHeader), 0);  // header kept whole
    }
  }
}

// 0x80010000 + 0x7F0000 = 0x80800000, the exclusive end of the RAM window. An end equal to the
// limit is legal; the overflow case in the table above goes past it.
TEST(ExeParser, PayloadEndingExactlyAtTheEndOfRamIsAccepted) {
  auto b = make_image(0x80010000, 0x80010000, 0x7F0000);
  std::string error;
  auto exe = PS1ExeParser::parse_buffer(b, error);
  ASSERT_TRUE(exe) << error;
  EXPECT_EQ(exe->code.size(), 0x7F0000u);
}

// `validate` is called again on an already parsed object, since callers can change `code` and
// `header` after parsing. Removing one byte leaves 4095 against the header's 4096.
TEST(ExeParser, ValidateChecksTheCodeAgainstTheHeader) {
  std::string error;
  auto exe = PS1ExeParser::parse_buffer(make_image(), error);
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->validate(error));
  exe->code.pop_back();
  EXPECT_FALSE(exe->validate(error));
  EXPECT_EQ(error, "Code data size mismatch: header specifies 4096 bytes, got 4095");
  // Copies eight bytes without a terminator, filling the magic field exactly. `validate_header`
  // looks at the header alone, so the short `code` from above does not matter here.
  std::memcpy(exe->header.magic, "PS-X EXX", 8);
  EXPECT_FALSE(PS1ExeParser::validate_header(exe->header, error));
  EXPECT_EQ(error, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXX'");
}

// A count is accepted only if the tag matches, it is a non-zero multiple of 4 no larger than 4096,
// and at least 4 payload bytes remain beside it. So 4096 fits in 4100 but not in 4099, and 8 fits
// in 12. 4100 is refused even with 8192 bytes of payload. 0xFFFFFFFC would wrap to 0 if 4 were
// added in 32 bits, and must still decode to 0.
TEST(ExeParser, AnalysisGuardDecoding) {
  struct Case {
    bool tag;
    uint32_t count, payload, expected;
  } cases[] = {
      {true, 4096, 4100, 4096}, {true, 4096, 4099, 0}, {true, 6, 4096, 0},  {true, 0, 4096, 0},
      {true, 4100, 8192, 0},    {true, 8, 12, 8},      {false, 8, 4096, 0}, {true, 0xFFFFFFFC, 4096, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " payload " << c.payload);
    auto b = make_image();
    set_guard(b, c.count);
    // Changes the tag's last character, turning KELVGRD1 into KELVGRD2, so a near match must not
    // count as a guard.
    if (!c.tag) b[0x7E7] = '2';
    PS1ExeHeader h;
    std::memcpy(&h, b.data(), kHeader);
    // The payload size is passed separately, so the 0x1000 bytes made by `make_image` play no part
    // in the result.
    EXPECT_EQ(Kelvane::decode_analysis_guard_bytes(h, c.payload), c.expected);
  }
  auto b = make_image(0x80010000, 0x80010000, 4100 + 0);  // unaligned payloads are allowed
  set_guard(b, 4096);
  std::string error;
  auto exe = PS1ExeParser::parse_buffer(b, error);
  ASSERT_TRUE(exe) << error;
  EXPECT_EQ(exe->analysis_guard_bytes, 4096u);
}

// The payload is 0x1800 bytes, which rounds up to 0x2000 at 4 KiB pages. That one larger value is
// accepted and changes nothing, while a smaller one must be page-aligned and keep the entry
// inside. 0x7F0004 also exceeds the payload but is reported as leaving RAM, so that check comes
// first.
TEST(ExeParser, StaticAnalysisBound) {
  struct Case {
    const char* what;
    uint32_t entry, text_size;
    bool ok;
    std::string message;
    uint32_t size_after;
  } cases[] = {
      {"page-rounded reservation", 0x80010100, 0x2000, true, "", 0x1800},
      {"exactly the payload", 0x80010100, 0x1800, true, "", 0x1800},
      {"page-aligned truncation", 0x80010100, 0x1000, true, "", 0x1000},
      {"larger than the reservation", 0x80010100, 0x3000, false,
       "game.text_size 0x3000 exceeds PS-X EXE size 0x1800 and is not its canonical page-rounded reservation",
       0x1800},
      {"zero", 0x80010100, 0, false, "game.text_size must be nonzero", 0x1800},
      {"unaligned", 0x80010100, 0x1002, false, "game.text_size 0x1002 is not instruction-aligned", 0x1800},
      {"past the end of RAM", 0x80010100, 0x7F0004, false, "game.text_size 0x7F0004 extends past PS1 RAM", 0x1800},
      {"truncation cutting off the entry", 0x80011000, 0x1000, false,
       "game.text_size 0x1000 excludes entry_pc 0x80011000", 0x1800},
      {"entry below the load address", 0x8000FFFC, 0x1800, false,
       "game.text_size 0x1800 excludes entry_pc 0x8000FFFC", 0x1800},
      {"truncation not page-aligned", 0x80010100, 0x1400, false,
       "truncated game.text_size 0x1400 must be 4 KiB page-aligned", 0x1800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Entry 0x80011000 is inside this payload, which ends at 0x80011800, but is the first address
    // cut off by a 0x1000-byte bound.
    auto b = make_image(0x80010000, c.entry, 0x1800);
    set_guard(b, 8);
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(b, error);
    ASSERT_TRUE(exe);
    ASSERT_EQ(exe->analysis_guard_bytes, 8u);
    // Parsing with entry 0x8000FFFC leaves the overlay warning here; clearing it makes the
    // comparison below see only the bound's own text.
    error.clear();
    EXPECT_EQ(Kelvane::apply_static_analysis_bound(*exe, c.text_size, error), c.ok);
    EXPECT_EQ(error, c.message);
    // A refused bound must leave the header size, code and guard as they were; only the accepted
    // 0x1000 case shrinks them, and it also resets the guard count to 0.
    EXPECT_EQ(exe->header.file_size, c.size_after);
    EXPECT_EQ(exe->code.size(), c.size_after);
    EXPECT_EQ(exe->analysis_guard_bytes, c.size_after == 0x1800 ? 8u : 0u);
    EXPECT_EQ(std::memcmp(exe->code.data(), b.data() + kHeader, exe->code.size()), 0);
  }

  std::string error;
  auto exe = PS1ExeParser::parse_buffer(make_image(0x80010000, 0x80010000, 0x1800), error);
  ASSERT_TRUE(exe);
  // Header and code now disagree (6144 against 5120), which must be refused even though 0x1000
  // would be a valid truncation.
  exe->code.resize(0x1400);
  EXPECT_FALSE(Kelvane::apply_static_analysis_bound(*exe, 0x1000, error));
  EXPECT_EQ(error, "cannot apply analysis bound: EXE payload is 5120 bytes, header is 6144");
}

TEST(ExeParser, FileErrors) {
  std::string error;
  auto missing = temp_file("missing.exe");
  // Makes sure the path is absent; removing a file that does not exist is not an error.
  std::filesystem::remove(missing);
  EXPECT_FALSE(PS1ExeParser::parse_file(missing, error));
  EXPECT_EQ(error, "Failed to open file: " + missing.string());

  // A directory exists but is not a readable image, and must give the same error as a missing
  // file.
  EXPECT_FALSE(PS1ExeParser::parse_file(std::filesystem::temp_directory_path(), error));
  EXPECT_EQ(error, "Failed to open file: " + std::filesystem::temp_directory_path().string());

  auto small = temp_file("small.exe");
  {
    auto b = make_image();
    b.resize(2051);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the parser opens it.
    std::ofstream(small, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  EXPECT_FALSE(PS1ExeParser::parse_file(small, error));
  EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");
  std::filesystem::remove(small);

  // A header claiming all of RAM, then a sparse tail: the largest file is
  // read and accepted, one byte more is refused before anything is read.
  auto big = temp_file("big.exe");
  auto header = make_image(0x80000000, 0x80000000, 0x800000);
  // Keeps only the header, which still claims 0x800000 bytes from 0x80000000, up to the end of RAM
  // at 0x80800000.
  header.resize(kHeader);
  {
    std::ofstream o(big, std::ios::binary);
    o.write(reinterpret_cast<const char*>(header.data()), kHeader);
  }
  // Extending a file this way fills it with zeros: 2048 + 8388608 = 8390656 bytes, the maximum.
  // The stream above must be closed first, so that its buffered header is already in the file.
  std::filesystem::resize_file(big, kHeader + 0x800000);
  auto exe = PS1ExeParser::parse_file(big, error);
  ASSERT_TRUE(exe) << error;
  EXPECT_EQ(exe->code.size(), 0x800000u);
  std::filesystem::resize_file(big, kHeader + 0x800000 + 1);
  EXPECT_FALSE(PS1ExeParser::parse_file(big, error));
  EXPECT_EQ(error, "File too large: 8390657 bytes (maximum 8390656 bytes)");
  std::filesystem::remove(big);
}

// The guest's C header and the host reader must agree on the block's layout.
extern "C" {
#include "guest/lib/kelvane_test.h"
}
#include "guest/guest_result.h"

TEST(GuestResult, HostReaderMatchesTheGuestLayout) {
  static_assert(KT_RESULT_ADDR == guest_result::kAddress && KT_MAGIC == guest_result::kMagic);
  static_assert(sizeof(kt_result) == sizeof(guest_result::Block));
  static_assert(offsetof(kt_result, first_fail) == offsetof(guest_result::Block, first_fail));
  static_assert(offsetof(kt_result, done) == 0x10 && offsetof(kt_result, exit_code) == 0x14);  // crt0's stores

  std::vector<uint8_t> ram(0x1000, 0);
  guest_result::Block b{};
  // Zeroed RAM holds no magic, which is how the reader recognises a program that never wrote its
  // block.
  EXPECT_FALSE(guest_result::read(ram.data(), ram.size(), &b));  // never started
  kt_result k = {KT_MAGIC, 17, 0, 0, 1, 0};
  std::memcpy(&ram[0xF00], &k, sizeof k);
  ASSERT_TRUE(guest_result::read(ram.data(), ram.size(), &b));
  EXPECT_TRUE(guest_result::passed(b));
  // 0xF10 bytes end 16 bytes into the block at 0xF00, just before `done` at offset 0x10, so a
  // partly covered block must be refused.
  EXPECT_FALSE(guest_result::read(ram.data(), 0xF10, &b));  // RAM copy too short
  // Passing needs at least one passed check, no failures and `done` set. The last row finished
  // without running a check and therefore does not pass.
  struct Case {
    uint32_t pass, fail, done;
    bool passed;
  } cases[] = {{17, 0, 1, true}, {17, 1, 1, false}, {17, 0, 0, false}, {0, 0, 1, false}};
  for (const auto& c : cases) {
    b = {guest_result::kMagic, c.pass, c.fail, c.fail ? 3u : 0u, c.done, 0};
    EXPECT_EQ(guest_result::passed(b), c.passed) << c.pass << "/" << c.fail << "/" << c.done;
  }
}
