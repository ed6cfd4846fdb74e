// game.toml's code-site tables: [[draw_distance.clamp]] and
// [[mod_immediate.sites]] into their members, the instruction rules each
// site must satisfy, every refusal with its exact message and the place of
// the value, and where the two tables stand in the loader's order.
#include <cstdio>

#include "config/code_sites.h"
#include "config_test_util.h"

using namespace KelvaneV4;

namespace {

// Encodes to 0x2C410100: opcode 11 in the top six bits, then rs 2, rt 1 and the 16-bit immediate.
// The hand-written bodies in ClampRefusals spell out the same word.
const uint32_t kSltiu = itype(11, 2, 1, 0x0100);  // sltiu at, v0, 256: reads v0 (2) as rs

// One clamp entry as TOML text. reg and max come in as strings and are pasted unquoted, so a case
// can write numbers that no 32-bit member could hold, such as -4294967294. The address is quoted
// here, so it can also be text that is not hex.
std::string clamp(const std::string& address, uint32_t expected, const std::string& reg, const std::string& max) {
  return "[[draw_distance.clamp]]\naddress = \"" + address + "\"\nexpected = " + hex(expected) + "\nreg = " + reg +
         "\nmax = " + max + "\n";
}

// The same for an immediate site. group and values are pasted as they stand, values with its
// brackets, so a case can give an empty list, a number beyond 16 bits or a fraction.
std::string imm_site(const std::string& address, uint32_t expected, const std::string& group,
                     const std::string& values) {
  return "[[mod_immediate.sites]]\naddress = \"" + address + "\"\nexpected = " + hex(expected) + "\ngroup = " +
         group + "\nvalues = " + values + "\n";
}

// The case tables carry a six-character token where a message names the file, and it is swapped
// for the project's path here. The search starts over after each swap, so path must not contain
// the token itself. Messages without the token come back unchanged.
std::string with_path(std::string msg, const std::string& path) {
  for (size_t at; (at = msg.find("{path}")) != std::string::npos;) msg.replace(at, 6, path);
  return msg;
}

// A faulty document and the message it must give; expect_refusals passes body through game_doc
// before loading it.
struct ErrorCase {
  std::string body;
  std::string want;  // first line; "{path}" stands for the file
};

// Each case is checked twice: the first line of the error must match exactly, and a later line
// must point into the project's file. The second check matters for the "config field" messages,
// whose first line names no file.
void expect_refusals(const GameProject& p, const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    const std::string full = p.full_error(game_doc(c.body));
    EXPECT_EQ(first_line(full), with_path(c.want, p.path_text())) << c.body;
    // The text looked for ends at the colon after the path, so the line number that follows is not
    // pinned.
    EXPECT_NE(full.find("\n  --> " + p.path_text() + ":"), std::string::npos) << "no file and line:\n" << full;
  }
}

}  // namespace

// A true result needs three things together: an ALU form the rule knows, the register in a field
// which that form takes as a source, and a register number from 1 to 31.
TEST(CodeSitesConfig, ClampRuleAcceptsTheAluFormsThatReadTheRegister) {
  struct Case {
    uint32_t word, reg;
    bool reads;
    const char* what;
  };
  // In the immediate forms rs is the source and rt the destination, so SLTIU with 5 in rt alone
  // fails. LUI fails even with 5 in both fields. Constant shifts read rt, so 5 in the rs field of
  // SLL does not count, while variable shifts accept either field. LW, JR and MULT do use register
  // 5 but are not accepted forms. Register 32 is paired with a word whose rs is 0, the value 32
  // would become if cut to five bits.
  const Case cases[] = {
      {itype(8, 5, 1, 3), 5, true, "ADDI rs"},       {itype(9, 5, 1, 3), 5, true, "ADDIU rs"},
      {itype(10, 5, 1, 3), 5, true, "SLTI rs"},      {itype(11, 5, 1, 3), 5, true, "SLTIU rs"},
      {itype(12, 5, 1, 3), 5, true, "ANDI rs"},      {itype(13, 5, 1, 3), 5, true, "ORI rs"},
      {itype(14, 5, 1, 3), 5, true, "XORI rs"},      {itype(11, 1, 5, 3), 5, false, "SLTIU rt only"},
      {itype(15, 5, 5, 3), 5, false, "LUI"},         {itype(35, 5, 1, 3), 5, false, "LW base"},
      {special(0, 5, 1, 2, 0), 5, true, "SLL rt"},   {special(0, 5, 1, 2, 2), 5, true, "SRL rt"},
      {special(0, 5, 1, 2, 3), 5, true, "SRA rt"},   {special(5, 1, 1, 2, 0), 5, false, "SLL rs field"},
      {special(5, 1, 2, 0, 4), 5, true, "SLLV rs"},  {special(1, 5, 2, 0, 6), 5, true, "SRLV rt"},
      {special(5, 1, 2, 0, 7), 5, true, "SRAV rs"},  {special(5, 1, 2, 0, 32), 5, true, "ADD rs"},
      {special(1, 5, 2, 0, 35), 5, true, "SUBU rt"}, {special(1, 5, 2, 0, 39), 5, true, "NOR rt"},
      {special(5, 1, 2, 0, 42), 5, true, "SLT rs"},  {special(1, 5, 2, 0, 43), 5, true, "SLTU rt"},
      {special(1, 2, 3, 0, 42), 5, false, "SLT others"}, {special(5, 1, 2, 0, 8), 5, false, "JR"},
      {special(5, 1, 2, 0, 24), 5, false, "MULT"},   {special(5, 1, 2, 0, 40), 5, false, "function 40"},
      {special(0, 0, 1, 0, 32), 0, false, "register 0"}, {itype(8, 0, 1, 3), 0, false, "ADDI r0"},
      {itype(8, 31, 1, 3), 31, true, "ADDI ra"},     {itype(8, 0, 1, 3), 32, false, "register 32"},
  };
  for (const Case& c : cases) EXPECT_EQ(draw_distance_clamp_reads(c.word, c.reg), c.reads) << c.what;
}

// The three entries differ in how the address is written (with 0x, without it, and in different
// segments), in which field reads the register, and in max, which reaches both ends of the signed
// 32-bit range.
TEST(CodeSitesConfig, ClampSitesLoadInFileOrder) {
  GameProject p;
  // A document without the table is valid and gives an empty list.
  EXPECT_TRUE(p.load(game_doc()).draw_distance_clamps.empty());
  GameConfig c = p.load(game_doc(clamp("0x80012340", kSltiu, "2", "1000") +
                                 clamp("A0012000", special(2, 7, 8, 0, 42), "7", "-2147483648") +
                                 clamp("0x00013000", special(0, 3, 4, 2, 3), "3", "2147483647")));
  // Fatal on purpose: the lines below index the list, which would run past its end if an entry
  // were lost.
  ASSERT_EQ(c.draw_distance_clamps.size(), 3u);
  const DrawDistanceClampSite& a = c.draw_distance_clamps[0];
  EXPECT_EQ(a.address, 0x80012340u);
  EXPECT_EQ(a.expected, kSltiu);
  EXPECT_EQ(a.reg, 2u);
  EXPECT_EQ(a.max, 1000);
  EXPECT_EQ(c.draw_distance_clamps[1].address, 0xA0012000u);  // as written
  EXPECT_EQ(c.draw_distance_clamps[1].max, INT32_MIN);
  EXPECT_EQ(c.draw_distance_clamps[2].max, INT32_MAX);
}

// Covers the checks on a single entry, the duplicate check across entries and faults found while
// the text is still being converted.
TEST(CodeSitesConfig, ClampRefusals) {
  GameProject p;
  // The duplicate pair differs in segment alone: 0x80012340 and 0x00012340 are the same physical
  // address, and the message names the second as written. For reg, -4294967294 plus 2^32 is 2, so
  // the range must be tested before narrowing or the entry would pass as a valid reg 2. The two
  // max values lie one step outside the signed 32-bit range.
  expect_refusals(
      p, {
             {clamp("0x80012342", kSltiu, "2", "1"),
              "{path}: draw-distance clamp address 0x80012342 is not instruction-aligned"},
             {clamp("0x80012340", kSltiu, "2", "1") + clamp("0x00012340", kSltiu, "2", "1"),
              "{path}: duplicate draw-distance clamp address 0x00012340"},
             {clamp("0x80012340", kSltiu, "0", "1"), "{path}: draw-distance clamp at 0x80012340: reg must be 1..31"},
             {clamp("0x80012340", kSltiu, "32", "1"), "{path}: draw-distance clamp at 0x80012340: reg must be 1..31"},
             {clamp("0x80012340", kSltiu, "-4294967294", "1"),
              "{path}: draw-distance clamp at 0x80012340: reg must be 1..31"},
             {clamp("0x80012340", kSltiu, "2", "2147483648"),
              "{path}: draw-distance clamp at 0x80012340: max is not a signed 32-bit value"},
             {clamp("0x80012340", kSltiu, "2", "-2147483649"),
              "{path}: draw-distance clamp at 0x80012340: max is not a signed 32-bit value"},
             {clamp("0x80012340", itype(11, 1, 2, 0x100), "2", "1"),
              "{path}: draw-distance clamp at 0x80012340: expected 0x2C220100 must be an ALU instruction that reads "
              "reg 2"},
             {clamp("0x80012340", itype(15, 2, 2, 0x100), "2", "1"),
              "{path}: draw-distance clamp at 0x80012340: expected 0x3C420100 must be an ALU instruction that reads "
              "reg 2"},
             {clamp("zz", kSltiu, "2", "1"),
              "config field 'draw_distance.clamp.address': expected hex string, got 'zz' (stoul)"},
             {clamp("0x80012340", kSltiu, "2", "1") + "[[draw_distance.clamp]]\naddress = \"0x80012344\"\n"
                                                       "expected = \"q\"\nreg = 2\nmax = 1\n",
              "config field 'draw_distance.clamp.expected': expected hex string, got 'q' (stoul)"},
             // Entries are checked one by one: the first one's fault is reported.
             {clamp("0x80012340", kSltiu, "0", "1") + clamp("0x80012341", kSltiu, "0", "1"),
              "{path}: draw-distance clamp at 0x80012340: reg must be 1..31"},
         });
  // A missing key or a wrong TOML type is the library's error.
  for (const char* body : {"[[draw_distance.clamp]]\naddress = \"0x80012340\"\nexpected = \"0x2C410100\"\nreg = 2\n",
                           "[[draw_distance.clamp]]\naddress = \"0x80012340\"\nexpected = \"0x2C410100\"\nreg = \"2\"\n"
                           "max = 1\n",
                           "[[draw_distance.clamp]]\naddress = 0x80012340\nexpected = \"0x2C410100\"\nreg = 2\n"
                           "max = 1\n"}) {
    // The three bodies leave out max, quote reg, and give the address as a bare integer. The
    // wording belongs to the TOML library, so the checks ask just for its error mark and the
    // file's path.
    const std::string e = p.full_error(game_doc(body));
    EXPECT_NE(e.find("[error]"), std::string::npos) << e;
    EXPECT_NE(e.find(p.path_text()), std::string::npos) << e;
  }
}

// Calls the rule directly on a struct, without a file, so the messages come without the path and
// site prefix seen in ImmediateSiteRefusals. An empty string means the site is accepted.
TEST(CodeSitesConfig, ImmediateSiteRule) {
  ModImmediateSite ok;
  ok.address = 0x80012340;
  ok.expected = itype(9, 2, 2, 5);
  ok.values = {1};
  EXPECT_EQ(mod_immediate_site_error(ok), "");
  // values is a count here, not a list: the loop below fills the site with that many copies of one
  // immediate.
  struct Case {
    uint32_t address, expected, group;
    size_t values;
    const char* want;
  };
  // The first row breaks every rule at once and must report alignment; the row with group 64 and
  // no values shows that group is tested before the list. The address limit is 8 MB: 0xA07FFFFC is
  // the last word inside and 0x80800000 the first outside. 0xC0001000 would mask down to 0x1000,
  // so the segment has to be checked as well. Opcodes 7, 0x27 and 0x2C sit just outside the
  // accepted groups.
  const Case cases[] = {
      {0x80012342, 0xFC000000u, 99, 0, "address is not instruction-aligned"},  // alignment first
      {0x80012341, itype(9, 0, 0, 0), 0, 1, "address is not instruction-aligned"},
      {0x80800000, itype(9, 0, 0, 0), 0, 1, "address is not main RAM"},
      {0x00800000, itype(9, 0, 0, 0), 0, 1, "address is not main RAM"},
      {0xC0001000, itype(9, 0, 0, 0), 0, 1, "address is not main RAM"},
      {0xA07FFFFC, itype(9, 0, 0, 0), 0, 1, ""},
      {0x80010000, itype(7, 0, 0, 0), 0, 1, "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
      {0x80010000, itype(0x27, 0, 0, 0), 0, 1,
       "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
      {0x80010000, itype(0x2C, 0, 0, 0), 0, 1,
       "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
      {0x80010000, itype(8, 0, 0, 0), 63, 15, ""},
      {0x80010000, itype(15, 0, 0, 0), 0, 1, ""},     // LUI
      {0x80010000, itype(0x2B, 0, 0, 0), 0, 1, ""},   // SW
      {0x80010000, itype(0x20, 0, 0, 0), 0, 1, ""},   // LB
      {0x80010000, itype(9, 0, 0, 0), 64, 0, "group must be 0..63"},
      {0x80010000, itype(9, 0, 0, 0), 0, 0, "values must list at least one immediate"},
      {0x80010000, itype(9, 0, 0, 0), 0, 16, "at most 15 values"},
  };
  for (const Case& c : cases) {
    ModImmediateSite s;
    s.address = c.address;
    s.expected = c.expected;
    s.group = c.group;
    // The value 7 is arbitrary, because this rule looks at how many immediates there are; their
    // 16-bit range is checked when the file is loaded.
    s.values.assign(c.values, 7);
    EXPECT_EQ(mod_immediate_site_error(s), c.want) << std::hex << c.address << " " << c.expected;
  }
}

TEST(CodeSitesConfig, ImmediateSitesLoadInFileOrder) {
  GameProject p;
  EXPECT_TRUE(p.load(game_doc()).mod_immediate_sites.empty());
  const uint32_t addiu = itype(9, 2, 2, 5);
  // Immediates may be written signed or unsigned and are kept as their low 16 bits, so -1 and
  // 65535 both become 0xFFFF and -32768 becomes 0x8000. List order and repeated values are
  // preserved.
  GameConfig c = p.load(game_doc(imm_site("0x80012340", addiu, "3", "[7, -1, 65535, -32768]") +
                                 // The same address with another word is another site.
                                 imm_site("0x00012340", itype(9, 2, 2, 6), "0", "[0]") +
                                 imm_site("0xA0012344", itype(0x2B, 29, 2, 16), "63", "[1]")));
  ASSERT_EQ(c.mod_immediate_sites.size(), 3u);
  EXPECT_EQ(c.mod_immediate_sites[0].address, 0x80012340u);
  EXPECT_EQ(c.mod_immediate_sites[0].expected, addiu);
  EXPECT_EQ(c.mod_immediate_sites[0].group, 3u);
  EXPECT_EQ(c.mod_immediate_sites[0].values, (std::vector<uint16_t>{7, 0xFFFF, 0xFFFF, 0x8000}));
  // The address is stored as written, not moved into KSEG0, although it names the same memory as
  // the first entry.
  EXPECT_EQ(c.mod_immediate_sites[1].address, 0x00012340u);
  EXPECT_EQ(c.mod_immediate_sites[2].group, 63u);
}

TEST(CodeSitesConfig, ImmediateSiteRefusals) {
  GameProject p;
  const uint32_t addiu = itype(9, 2, 2, 5);
  // 4294967296 is 2^32 and would turn into the valid group 0 if narrowed before the range test; -1
  // must fail likewise. The duplicate pair shares its physical address and instruction word, and
  // is refused although group and values differ.
  expect_refusals(
      p, {
             {imm_site("0x80012340", addiu, "0", "[70000]"),
              "{path}: mod_immediate site 0x80012340: value 70000 does not fit 16 bits"},
             {imm_site("0x80012340", addiu, "0", "[1, -32769]"),
              "{path}: mod_immediate site 0x80012340: value -32769 does not fit 16 bits"},
             {imm_site("0x80012342", addiu, "0", "[1]"),
              "{path}: mod_immediate site 0x80012342: address is not instruction-aligned"},
             {imm_site("0x80800000", addiu, "0", "[1]"), "{path}: mod_immediate site 0x80800000: address is not main RAM"},
             {imm_site("0x80012340", itype(0x27, 0, 0, 0), "0", "[1]"),
              "{path}: mod_immediate site 0x80012340: expected is not an I-type ALU/load/store instruction (ADDI..LUI "
              "or LB..SW)"},
             {imm_site("0x80012340", addiu, "64", "[1]"), "{path}: mod_immediate site 0x80012340: group must be 0..63"},
             {imm_site("0x80012340", addiu, "-1", "[1]"), "{path}: mod_immediate site 0x80012340: group must be 0..63"},
             {imm_site("0x80012340", addiu, "4294967296", "[1]"),
              "{path}: mod_immediate site 0x80012340: group must be 0..63"},
             {imm_site("0x80012340", addiu, "0", "[]"),
              "{path}: mod_immediate site 0x80012340: values must list at least one immediate"},
             {imm_site("0x80012340", addiu, "0", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]"),
              "{path}: mod_immediate site 0x80012340: at most 15 values"},
             {imm_site("0x80012340", addiu, "0", "[1]") + imm_site("0xA0012340", addiu, "1", "[2]"),
              "{path}: duplicate mod_immediate site 0xA0012340"},
             {imm_site("q", addiu, "0", "[1]"),
              "config field 'mod_immediate.sites.address': expected hex string, got 'q' (stoul)"},
         });
  // A value that is no integer is the library's type error.
  const std::string e = p.full_error(game_doc(imm_site("0x80012340", addiu, "0", "[1.5]")));
  // As with the clamps, just the library's error mark is looked for, not its wording.
  EXPECT_NE(e.find("[error]"), std::string::npos) << e;
}

// Loading reports one fault, so putting two or more broken tables into a document shows which is
// examined first. Moving a check in the loader changes the message a user sees and fails here.
TEST(CodeSitesConfig, TheTablesComeAfterTheRuntimeBlockAndLast) {
  GameProject p;
  // Each of these fragments carries one fault of its own: a misaligned address here and in the
  // next line, then a port above 65535, a misaligned root and an out-of-range quality setting.
  const std::string bad_clamp = clamp("0x80012342", kSltiu, "2", "1");
  const std::string bad_imm = imm_site("0x80012342", itype(9, 0, 0, 0), "0", "[1]");
  const std::string bad_runtime = "[runtime]\ndebug_port = 70000\n";
  const std::string bad_threaded = "[threaded_draw]\nroots = [\"0x80010002\"]\n";
  const std::string bad_quality = "[quality.low]\nsupersampling = 99\n";
  // A broken runtime block is met before the clamps; the clamps before the
  // threaded-draw table, the quality presets and the immediate sites.
  EXPECT_EQ(p.error(game_doc(bad_runtime + bad_clamp)), "[runtime] debug_port out of range (0..65535): 70000");
  // Three faults are present and the clamp's is reported, which puts it ahead of both others in
  // one check.
  EXPECT_NE(p.error(game_doc(bad_clamp + bad_threaded + bad_imm)).find("draw-distance clamp"), std::string::npos);
  EXPECT_NE(p.error(game_doc(bad_threaded + bad_imm)).find("threaded_draw"), std::string::npos);
  // Asks just that the immediate site is not the one blamed, leaving the wording of the quality
  // error open.
  EXPECT_EQ(p.error(game_doc(bad_quality + bad_imm)).find("mod_immediate"), std::string::npos)
      << p.error(game_doc(bad_quality + bad_imm));
  // Shows that the broken immediate site is refused when alone. Without this, the checks above
  // could pass because its fault went unnoticed.
  EXPECT_NE(p.error(game_doc(bad_imm)).find("mod_immediate"), std::string::npos);
}

// The runtime record holds its values in an indexed array with a separate count, so the conversion
// has to set count to the list's length and leave the next slot at zero: three values give count 3
// and values[3] of 0.
TEST(CodeSitesConfig, RuntimeRecordsCarryTheValuesInOrder) {
  ModImmediateSite s;
  s.address = 0x80012340;
  s.expected = itype(9, 2, 2, 5);
  s.group = 9;
  s.values = {1, 0xFFFF, 3};
  const std::vector<PsxModImmediateSite> r = mod_immediate_runtime_sites({s});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].address, 0x80012340u);
  EXPECT_EQ(r[0].expected, s.expected);
  EXPECT_EQ(r[0].group, 9u);
  EXPECT_EQ(r[0].count, 3u);
  EXPECT_EQ(r[0].values[0], 1);
  EXPECT_EQ(r[0].values[1], 0xFFFF);
  EXPECT_EQ(r[0].values[2], 3);
  EXPECT_EQ(r[0].values[3], 0);
}
