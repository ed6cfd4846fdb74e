// The manifest's patches: what the three kinds fill in, the sector and
// address-space limits at their edges, the encodings' byte ranges and value
// ranges, the LUI/ORI pair rule, sparse fields and the bytes they own, and
// when_integer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "tests/mods/manifest_test_util.h"

using namespace KelvaneV4;
using manifest_test::Outcome;
using manifest_test::package_text;

namespace {

// lui t0, 0x8001 / ori t0, t0, 0x2340, and two pairs that are not linked:
// a LUI into r0, and an ORI into another register.
const char kLinked[] = "0180083C 40230835";
// Read as little-endian words, this is lui r0, 0x8001 and ori t0, t0, 0x2340. Register r0 is
// hardwired to zero on MIPS, so the upper half is lost and the pair cannot build an address.
const char kLuiR0[] = "0180003C 40230835";
// The second word is 0x35092340, ori t1, t0, 0x2340. It reads t0 but writes t1, so the complete
// value never ends up in the register that the LUI loaded.
const char kOriElsewhere[] = "0180083C 40230935";

// Feature f: integer n (0..1000), s (-1..100), full (0..255), g4 (0..100
// step 4), boolean on; feature g: integer x.
const char kTables[] =
    "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n"
    "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 1000\ndefault = 0\n"
    "[[option]]\nfeature = \"f\"\nid = \"s\"\nlabel = \"S\"\ntype = \"integer\"\nmin = -1\nmax = 100\ndefault = 0\n"
    "[[option]]\nfeature = \"f\"\nid = \"full\"\nlabel = \"Full\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n"
    "[[option]]\nfeature = \"f\"\nid = \"g4\"\nlabel = \"G4\"\ntype = \"integer\"\nmin = 0\nmax = 100\nstep = 4\n"
    "default = 0\n"
    "[[option]]\nfeature = \"f\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n"
    "[[option]]\nfeature = \"g\"\nid = \"x\"\nlabel = \"X\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 0\n";

// The patches follow the shared options, whose ids they name. Format 4 is the default because
// sparse fields and when_integer need it, and lower formats are asked for one case at a time.
std::string with(const std::string& patches, int format_version = 4) {
  return package_text(format_version, kTables + patches);
}

// Patch tables, read in the package above (at format_version 4 unless the
// case says otherwise), and the message they are refused with.
struct PatchCase {
  // Passed along with each comparison, so that a failure names the case and not just the loop that
  // ran it.
  const char* what;
  std::string patches;
  // Null means that the manifest must be accepted.
  const char* message;
  // The default lets most rows stop after the message. A row that tests a version rule adds the
  // number as a fourth value.
  int format_version = 4;
};

// N is deduced from the array, so adding a row to a table needs no count to be updated.
template <size_t N>
void expect_patch_messages(const PatchCase (&cases)[N]) {
  for (const PatchCase& c : cases) {
    // A new folder for each row keeps one case's manifest from being found by the next.
    ScratchDir dir;
    manifest_test::expect_outcome(manifest_test::read_text(dir, with(c.patches, c.format_version)), c.message, c.what);
  }
}

// A patch of feature f: target and position, guard, then the rest.
std::string at(const std::string& target_and_position, const std::string& expected, const std::string& rest) {
  // The position text has to bring its own newline, as the guard follows directly. The target is
  // the first key after the feature, and a case may leave the position out to see which check
  // comes first.
  return "[[patch]]\nfeature = \"f\"\n" + target_and_position + "expected = \"" + expected + "\"\n" + rest;
}
// The address is raw TOML text, so a case can write it in hex, as a negative number or even as a
// quoted string. The default is a multiple of four, which the LUI/ORI cases need and the byte
// cases do not mind.
std::string exe(const std::string& expected, const std::string& rest, const std::string& address = "0x80010000") {
  return at("target = \"main_exe\"\naddress = " + address + "\n", expected, rest);
}
// The target is an argument because raw and user sectors differ in length: the same offset can be
// inside one and past the end of the other.
std::string disc(const char* target, const std::string& offset, const std::string& expected, const std::string& rest) {
  return at(std::string("target = \"") + target + "\"\noffset = " + offset + "\n", expected, rest);
}
std::string replace(const std::string& bytes) { return "replace = \"" + bytes + "\"\n"; }
// The keys become an inline table on a single line, so they are separated by commas and not by
// newlines.
std::string from(const std::string& keys) { return "replace_from = { " + keys + " }\n"; }
// The list holds inline tables with their braces, such as { offset = 2, replace = "01" }. An empty
// list gives fields = [], which is a present but empty array and has a message of its own.
std::string fields(const std::string& list) { return "fields = [" + list + "]\n"; }
// Like from(), this writes an inline table. It is appended to a patch that already has its
// replacement, since a condition does not take the place of one.
std::string when_integer(const std::string& keys) { return "when_integer = { " + keys + " }\n"; }

}  // namespace

TEST(ManifestPatches, PatchesFillTheirRecords) {
  ScratchDir dir;
  Outcome r = manifest_test::read_fixture_package(dir, "tables.toml");
  ASSERT_TRUE(r.ok) << r.error;
  const auto& ps = r.package.patches;
  // Asserted before ps is indexed, as a missing patch would otherwise be read past the end.
  ASSERT_EQ(ps.size(), 3u);

  ModPatch typed;
  typed.feature = "view";
  typed.target = ModPatchTarget::main_exe;
  typed.offset = 0x80012340;
  // These are the eight bytes of kLinked in file order. A patch with the LUI/ORI encoding must
  // have this kind of guard, because the registers to keep are taken from it.
  typed.expected = {0x01, 0x80, 0x08, 0x3C, 0x40, 0x23, 0x08, 0x35};
  // The new value comes from the option, so the literal replace stays empty. A patch has exactly
  // one source for its bytes, and the record shows which by what is filled in.
  typed.replace_from_option = "far";
  typed.replace_from_encoding = ModValueEncoding::mips_lui_ori_u32;
  typed.order = 5;
  EXPECT_EQ(ps[0], typed);

  // "disc" is disc_raw; separators and the case of digits do not matter.
  ModPatch literal;
  literal.feature = "view";
  literal.target = ModPatchTarget::disc_raw;
  literal.offset = 24;
  literal.expected = {0x00, 0x11, 0x22, 0x33};
  literal.replace = {0xAA, 0xBB, 0xCC, 0xDD};
  // The condition is expected in two forms, the list of pairs here and the single option and value
  // below. Both must be kept in step, as the comparison covers the whole record.
  literal.when = {{"mode", "tall"}};
  literal.when_option = "mode";
  literal.when_value = "tall";
  literal.order = 1;
  EXPECT_EQ(ps[1], literal);

  // The target is not set here, so the fixture's third patch has to match the target of a default
  // ModPatch.
  ModPatch sparse;
  sparse.feature = "view";
  sparse.offset = 0x80020000;
  // The parentheses make this eight zero bytes. With braces it would be a single byte of value 8.
  sparse.expected = std::vector<uint8_t>(8);
  // One field carries literal bytes and no option, the other an option and no bytes. The encoding
  // u8 in the literal field is just the value expected when no encoding applies.
  sparse.fields = {ModPatchField{0, {0xFF, 0xFF}, "", ModValueEncoding::u8, 0},
                   ModPatchField{4, {}, "near", ModValueEncoding::u8, 1}};
  // The flag tells a real condition from none, since an integer value of 0 could be a valid
  // comparison. This one holds when "near" is at least 8.
  sparse.has_when_integer = true;
  sparse.when_integer_option = "near";
  sparse.when_integer_op = ModIntegerPredicateOp::ge;
  sparse.when_integer_value = 8;
  sparse.order = 2;  // its position
  EXPECT_EQ(ps[2], sparse);
}

TEST(ManifestPatches, ALegacyPatchBelongsToLegacy) {
  ScratchDir dir;
  // The manifest has no [[feature]] table, and the patch names a feature that does not exist. In a
  // package with features the same key is an error, as the first case of the next test shows.
  Outcome r = manifest_test::read_text(
      dir, package_text(1, "[[patch]]\nfeature = \"nowhere\"\ntarget = \"disc_user\"\noffset = 0\nexpected = \"00\"\n"
                           "replace = \"01\"\n"));
  ASSERT_TRUE(r.ok) << r.error;
  // The name written in the manifest is ignored and replaced, so the code that applies patches can
  // look up a feature for legacy packages too.
  EXPECT_EQ(r.package.patches[0].feature, "legacy");
  EXPECT_EQ(r.package.patches[0].target, ModPatchTarget::disc_user);
}

TEST(ManifestPatches, TargetsPositionsAndTheirLimits) {
  // Two bytes are the smallest length that can straddle a sector end, so the boundary cases share
  // this replacement.
  const std::string two = replace("ffff");
  // A patch may end on a boundary but not pass it. In a raw sector of 2,352 bytes, 2350 + 2 fits
  // and 2350 + 3 does not, and in a user sector of 2,048 bytes, 2046 + 2 fits and 2047 + 2 does
  // not. On the executable, 0xFFFFFFFC plus four bytes ends exactly at 2^32 and is accepted, while
  // a fifth byte is refused. The guard "_ _" consists of separators alone, so nothing is left of
  // it and it counts as empty.
  const PatchCase cases[] = {
      {"unknown feature", "[[patch]]\nfeature = \"zz\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n" + replace("01"),
       "patch references unknown feature"},
      // Refused before any position key is looked for.
      {"unknown target", at("target = \"ram\"\n", "00", replace("01")),
       "patch target must be main_exe, disc_raw, or disc_user"},
      {"negative address", exe("00", replace("01"), "-1"), "patch address is negative"},
      {"negative offset", disc("disc_user", "-1", "00", replace("01")), "patch offset is negative"},
      {"raw sector end", disc("disc_raw", "2350", "0000", two), nullptr},
      {"raw sector crossed", disc("disc_raw", "2350", "000000", replace("ffffff")),
       "disc patch may not cross a sector boundary"},
      {"user sector end", disc("disc_user", "2046", "0000", two), nullptr},
      {"user sector crossed", disc("disc_user", "2047", "0000", two), "disc patch may not cross a sector boundary"},
      {"last user sector", disc("disc_user", "8796093020160", "0000", two), nullptr},  // 2048 * (2^32 - 1)
      {"user sector 2^32", disc("disc_user", "8796093022208", "0000", two), "disc patch LBA exceeds runtime index range"},
      {"raw sector 2^32", disc("disc", "10101763883008", "0000", two), "disc patch LBA exceeds runtime index range"},
      {"top of the address space", exe("00000000", replace("ffffffff"), "0xFFFFFFFC"), nullptr},
      {"a byte past it", exe("0000000000", replace("ffffffffff"), "0xFFFFFFFC"),
       "main_exe patch exceeds 32-bit guest address space"},
      {"address 2^32", exe("00", replace("01"), "4294967296"), "main_exe patch exceeds 32-bit guest address space"},
      // Guard and replacement.
      {"odd digit count", exe("000", replace("010")), "patch expected must be non-empty hex"},
      {"empty guard", exe("_ _", replace("")), "patch expected must be non-empty hex"},
      {"not hex", exe("zz", replace("01")), "patch expected must be non-empty hex"},
      {"replace and fields", exe("00", replace("01") + fields("{ replace = \"01\" }")),
       "patch requires exactly one of replace, replace_from, or fields"},
      {"no replacement", exe("00", ""), "patch requires exactly one of replace, replace_from, or fields"},
      {"shorter replacement", exe("0000", replace("01")), "patch expected/replace must be equal-length non-empty hex"},
      {"bad replacement", exe("0000", replace("01x0")), "patch expected/replace must be equal-length non-empty hex"},
  };
  expect_patch_messages(cases);
  // Here a key is missing or has the wrong TOML type, so the expected text is a word such as the
  // key or the type wanted, not a sentence of the manifest's own checks.
  const manifest_test::LibraryCase library[] = {
      {"address as text", with(exe("00", replace("01"), "\"0x10\"")), "address"},
      {"disc without offset", with(at("target = \"disc_raw\"\n", "00", replace("01"))), "offset"},
      {"replace_from as text", with(exe("00", "replace_from = \"n\"\n")), "table"},
      {"fields as a table", with(exe("00", "fields = { offset = 0 }\n")), "array"},
  };
  manifest_test::expect_library_errors(library);
}

TEST(ManifestPatches, ReplaceFromChecks) {
  // The option's whole range is tested, not its default: -1..100 fails in u8 because of -1, an
  // addend of 1 turns it into 0..101 and it fits, and 0..255 with the same addend reaches 256 and
  // fails. With an addend of 2^63 - 1 the sum for n leaves the signed 64-bit range, so it must be
  // refused without trusting a wrapped result. Positions work alike: a u16le at 2 of 4 ends at 4,
  // at 3 it would end at 5. Half a pair gets the byte-range message because eight bytes are
  // needed.
  const PatchCase cases[] = {
      {"format 1", exe("00", from("option = \"full\", encoding = \"u8\"")), "replace_from requires format_version 2", 1},
      {"an unknown key", exe("00", from("option = \"full\", encoding = \"u8\", shift = 1")),
       "replace_from has unknown field: shift"},
      {"negative offset", exe("00", from("option = \"full\", encoding = \"u8\", offset = -1")),
       "replace_from offset must not be negative"},
      {"unknown encoding", exe("00", from("option = \"full\", encoding = \"u24\"")), "replace_from encoding is unsupported"},
      {"typed at format 2", exe(kLinked, from("option = \"n\", encoding = \"mips_lui_ori_u32\"")),
       "typed MIPS encodings and omit_when_default require format_version 3", 2},
      {"omit at format 2", exe("00", from("option = \"full\", encoding = \"u8\", omit_when_default = true")),
       "typed MIPS encodings and omit_when_default require format_version 3", 2},
      {"omit at format 3", exe("00", from("option = \"full\", encoding = \"u8\", omit_when_default = true")),
       nullptr, 3},
      {"boolean option", exe("00", from("option = \"on\", encoding = \"u8\"")),
       "replace_from must reference a same-feature integer option"},
      {"another feature's option", exe("00", from("option = \"x\", encoding = \"u8\"")),
       "replace_from must reference a same-feature integer option"},
      {"u16le at 2 of 4", exe("00000000", from("option = \"n\", encoding = \"u16le\", offset = 2")), nullptr},
      {"u16le at 3 of 4", exe("00000000", from("option = \"n\", encoding = \"u16le\", offset = 3")),
       "replace_from value exceeds expected byte range"},
      {"u32le in 3 bytes", exe("000000", from("option = \"n\", encoding = \"u32le\"")),
       "replace_from value exceeds expected byte range"},
      // Ranges with their addend.
      {"-1..100 into u8", exe("00", from("option = \"s\", encoding = \"u8\"")),
       "replace_from option range/addend does not fit encoding"},
      {"-1..100 + 1 into u8", exe("00", from("option = \"s\", encoding = \"u8\", addend = 1")), nullptr},
      {"0..255 + 1 into u8", exe("00", from("option = \"full\", encoding = \"u8\", addend = 1")),
       "replace_from option range/addend does not fit encoding"},
      {"0..255 into u8", exe("00", from("option = \"full\", encoding = \"u8\"")), nullptr},
      {"an addend that overflows", exe("00000000", from("option = \"n\", encoding = \"u32le\", addend = 9223372036854775807")),
       "replace_from option range/addend does not fit encoding"},
      // The LUI/ORI pair.
      {"a linked pair", exe(kLinked, from("option = \"n\", encoding = \"mips_lui_ori_u32\"")), nullptr},
      {"LUI into r0", exe(kLuiR0, from("option = \"n\", encoding = \"mips_lui_ori_u32\"")),
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"ORI into another register", exe(kOriElsewhere, from("option = \"n\", encoding = \"mips_lui_ori_u32\"")),
       "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"a pair on the disc", disc("disc_user", "0", kLinked, from("option = \"n\", encoding = \"mips_lui_ori_u32\"")),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
       "addend"},
      {"an unaligned pair", exe(kLinked, from("option = \"n\", encoding = \"mips_lui_ori_u32\""), "0x80010002"),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
       "addend"},
      {"a pair with an addend", exe(kLinked, from("option = \"n\", encoding = \"mips_lui_ori_u32\", addend = 1")),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
       "addend"},
      {"a pair in a longer guard", exe(std::string(kLinked) + "00000000",
                                       from("option = \"n\", encoding = \"mips_lui_ori_u32\"")),
       "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
       "addend"},
      {"half a pair", exe("0180083C", from("option = \"n\", encoding = \"mips_lui_ori_u32\"")),
       "replace_from value exceeds expected byte range"},
  };
  // The rows for formats 1, 2 and 3 carry their own version, and the rest are read at format 4.
  expect_patch_messages(cases);
}

// Sparse fields change parts of a guard and leave the other bytes as they were, so a field has to
// fit inside the guard and may not share a byte with another.
TEST(ManifestPatches, SparseFieldChecks) {
  // Literals at bytes 0-1 and 1 collide, at 0-1 and 2 they do not. A pair may sit anywhere aligned
  // in a longer guard, unlike in replace_from: offset 4 of 12 puts it at 0x80010004 and ends at
  // 12. With a guard of 10 bytes the same offset runs out, and the pair's own message comes
  // instead of the general one. A field with just an encoding already counts as the option form,
  // so it is told what that form lacks.
  const PatchCase cases[] = {
      {"format 3", exe("00", fields("{ replace = \"01\" }")), "sparse patch fields require format_version 4", 3},
      {"no fields", exe("00", fields("")), "sparse patch fields must not be empty"},
      {"an unknown key", exe("00", fields("{ option = \"full\", encoding = \"u8\", omit_when_default = true }")),
       "sparse patch field has unknown field: omit_when_default"},
      {"negative offset", exe("00", fields("{ offset = -1, replace = \"01\" }")),
       "sparse patch field offset must not be negative"},
      {"literal and option", exe("00", fields("{ replace = \"01\", option = \"full\" }")),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"neither", exe("00", fields("{ offset = 0 }")),
       "sparse patch field requires exactly one of literal replace or option encoding"},
      {"encoding without option", exe("00", fields("{ encoding = \"u8\" }")),
       "sparse dynamic field requires option and encoding"},
      {"empty literal", exe("00", fields("{ replace = \"\" }")), "sparse patch literal field must be non-empty hex"},
      {"bad literal", exe("00", fields("{ replace = \"0\" }")), "sparse patch literal field must be non-empty hex"},
      {"unknown encoding", exe("00", fields("{ option = \"full\", encoding = \"u4\" }")),
       "sparse dynamic field encoding is unsupported"},
      {"boolean option", exe("00", fields("{ option = \"on\", encoding = \"u8\" }")),
       "sparse dynamic field must reference a same-feature integer option"},
      {"range does not fit", exe("00", fields("{ option = \"s\", encoding = \"u8\" }")),
       "sparse dynamic field option range/addend does not fit encoding"},
      {"past the guard", exe("0000", fields("{ offset = 1, option = \"n\", encoding = \"u16le\" }")),
       "sparse patch field exceeds expected guard"},
      {"literal past the guard", exe("0000", fields("{ offset = 1, replace = \"0101\" }")),
       "sparse patch field exceeds expected guard"},
      {"literals overlapping", exe("000000", fields("{ offset = 0, replace = \"0101\" }, { offset = 1, replace = \"01\" }")),
       "sparse patch fields overlap"},
      {"literals side by side", exe("000000", fields("{ offset = 0, replace = \"0101\" }, { offset = 2, replace = \"01\" }")),
       nullptr},
      // A pair owns only the immediates: bytes 0-1 and 4-5.
      {"a pair and a u16le between its immediates",
       exe(kLinked, fields("{ option = \"n\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, option = \"n\", "
                           "encoding = \"u16le\" }")),
       nullptr},
      {"a pair and a u16le on its immediate",
       exe(kLinked, fields("{ option = \"n\", encoding = \"mips_lui_ori_u32\" }, { offset = 4, option = \"n\", "
                           "encoding = \"u16le\" }")),
       "sparse patch fields overlap"},
      {"a pair at 4 of 12", exe(std::string("00000000") + kLinked, fields("{ offset = 4, option = \"n\", encoding = "
                                                                          "\"mips_lui_ori_u32\" }")),
       nullptr},
      {"a pair on the disc", disc("disc_user", "0", kLinked, fields("{ option = \"n\", encoding = \"mips_lui_ori_u32\" }")),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"an unaligned pair", exe(std::string("00") + kLinked, fields("{ offset = 1, option = \"n\", encoding = "
                                                                    "\"mips_lui_ori_u32\" }")),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"a pair past the guard", exe("0000" + std::string(kLinked), fields("{ offset = 4, option = \"n\", encoding = "
                                                                          "\"mips_lui_ori_u32\" }")),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
      {"an unlinked pair", exe(kLuiR0, fields("{ option = \"n\", encoding = \"mips_lui_ori_u32\" }")),
       "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
  };
  // All these rows must reach the field checks, so the ones that do not test the version keep the
  // default format 4.
  expect_patch_messages(cases);
}

TEST(ManifestPatches, WhenIntegerChecks) {
  // Each patch gets this valid replacement, which matches the one-byte guard. The condition is
  // then the one thing left that can be refused.
  const std::string lit = replace("01");
  // The option g4 takes 0, 4, 8 and so on up to 100. Equality with 9 could never be true, and
  // inequality never false, so both are refused, while "less than 9" still divides the values into
  // 0, 4, 8 and the rest. The bounds apply to all the operators: 101 is refused for lt, and -2 for
  // gt on s, whose minimum is -1. The operator must be one of the six words, so "==" is unknown.
  const PatchCase cases[] = {
      {"format 3", exe("00", lit + when_integer("option = \"g4\", op = \"eq\", value = 8")),
       "when_integer requires format_version 4", 3},
      {"on the grid", exe("00", lit + when_integer("option = \"g4\", op = \"eq\", value = 8")), nullptr},
      {"an unknown key", exe("00", lit + when_integer("option = \"g4\", op = \"eq\", value = 8, step = 1")),
       "when_integer has unknown field: step"},
      {"unknown op", exe("00", lit + when_integer("option = \"g4\", op = \"==\", value = 8")),
       "when_integer op must be eq, ne, lt, le, gt, or ge"},
      {"boolean option", exe("00", lit + when_integer("option = \"on\", op = \"eq\", value = 1")),
       "when_integer must reference a same-feature integer option"},
      {"below min", exe("00", lit + when_integer("option = \"s\", op = \"gt\", value = -2")),
       "when_integer value is outside option bounds"},
      {"above max", exe("00", lit + when_integer("option = \"g4\", op = \"lt\", value = 101")),
       "when_integer value is outside option bounds"},
      {"eq off the grid", exe("00", lit + when_integer("option = \"g4\", op = \"eq\", value = 9")),
       "when_integer equality value is not selectable"},
      {"ne off the grid", exe("00", lit + when_integer("option = \"g4\", op = \"ne\", value = 9")),
       "when_integer equality value is not selectable"},
      {"lt off the grid", exe("00", lit + when_integer("option = \"g4\", op = \"lt\", value = 9")), nullptr},
      // max need not lie on the grid, and a comparison may name it.
      {"ge at max", exe("00", lit + when_integer("option = \"g4\", op = \"ge\", value = 100")), nullptr},
  };
  // The format 3 row matters as much as the others: the condition has to be refused there, because
  // ignoring it would apply the patch unconditionally.
  expect_patch_messages(cases);
}
