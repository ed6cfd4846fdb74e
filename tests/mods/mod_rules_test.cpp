// The mod rules every reader, editor and resolver shares: ids, versions and
// requirements, the version a selection picks, value texts, enablement,
// option values and encoded ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "mods/mod_rules.h"

using namespace KelvaneV4;

namespace {

// The ends of the signed 64-bit range, for cases where a careless sum, difference or negation
// would overflow.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// With only an id given, the result is an ordinary feature that is off by default. Tests turn on
// just the flag they are about.
ModFeature feature(const char* id, const char* name = "", bool default_enabled = false, bool legacy = false) {
  ModFeature f;
  f.id = id;
  f.name = name;
  f.default_enabled = default_enabled;
  f.legacy = legacy;
  return f;
}

// The type and default value go together: the boolean "false" pair is valid as it stands, so a
// caller that changes the type should pass a matching default too.
ModOption option(const char* feature, const char* id, const char* label, ModOptionType type = ModOptionType::boolean,
                 const char* default_value = "false") {
  ModOption o;
  o.feature = feature;
  o.id = id;
  o.label = label;
  o.type = type;
  o.default_value = default_value;
  return o;
}

ModResource resource(const char* feature, const char* id, const char* label) {
  ModResource r;
  r.feature = feature;
  r.id = id;
  r.label = label;
  return r;
}

// Two flags, because a stored enabled value counts only when it is marked explicit.
// choice_of(true, false) is therefore no choice at all.
ModFeatureSelection choice_of(bool enabled, bool explicit_choice) {
  ModFeatureSelection fs;
  fs.enabled = enabled;
  fs.enabled_explicit = explicit_choice;
  return fs;
}

// Feature, id and label stay unset. The value and range checks below get by with the type and the
// three numbers.
ModOption integer_option(int64_t min, int64_t max, int64_t step) {
  ModOption o;
  o.type = ModOptionType::integer;
  o.min = min;
  o.max = max;
  o.step = step;
  return o;
}

}  // namespace

// An id has 1 to 96 characters, taken from lowercase ASCII letters, digits, '.', '_' and '-'. A
// dot may not come first or last, while a dash or underscore may. The 96 and 97 letter cases pin
// the upper limit from both sides.
TEST(ModIds, LengthCharactersAndDots) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"a", true},          {"kx.widescreen", true}, {"x_-1", true},    {"-lead_", true},
      {std::string(96, 'a'), true}, {std::string(97, 'a'), false},   {"", false},
      {".hidden", false},   {"name.", false},        {"Name", false},   {"a b", false},
      {"a/b", false},       {"caf\xc3\xa9", false},  {".", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_id(c.id), c.ok) << c.id;
}

// Exactly three runs of digits, each of which must fit in a signed 64-bit number; leading zeros
// are dropped. Everything after the first dash is the pre-release, so "1.2.3-a-b.c" gives "a-b.c".
// A dash with nothing after it leaves it empty, the same as a plain release. Build metadata after
// '+' makes the version invalid.
TEST(ModSemver, ParsesThreeRunsAndAPrerelease) {
  struct Case {
    const char* text;
    bool valid;
    int64_t major, minor, patch;
    const char* prerelease;
  } cases[] = {
      {"1.2.3", true, 1, 2, 3, ""},
      {"1.2.3-rc.1", true, 1, 2, 3, "rc.1"},
      {"1.2.3-", true, 1, 2, 3, ""},
      {"1.2.3-a-b.c", true, 1, 2, 3, "a-b.c"},
      {"01.002.3", true, 1, 2, 3, ""},
      {"9223372036854775807.0.0", true, kMax, 0, 0, ""},
      {"1.2", false, 0, 0, 0, ""},
      {"1.2.3.4", false, 0, 0, 0, ""},
      {"1..3", false, 0, 0, 0, ""},
      {"v1.2.3", false, 0, 0, 0, ""},
      {"1.2.3+build.5", false, 0, 0, 0, ""},
      {"1.2. 3", false, 0, 0, 0, ""},
      {"9223372036854775808.0.0", false, 0, 0, 0, ""},
      {"", false, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SemVer v = parse_semver(c.text);
    EXPECT_EQ(v.valid, c.valid) << c.text;
    // For a text that doesn't parse, the number columns are only filler, and the test makes no
    // promise about what the fields hold.
    if (!c.valid) continue;
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
    EXPECT_EQ(v.prerelease, c.prerelease) << c.text;
  }
}

// Numbers decide only when both texts are valid versions; one invalid side is enough to compare
// the raw texts. So 1.10.0 is above 1.9.0, but "1.10" is below "1.9" because '1' sorts before '9'.
// With equal numbers, a pre-release ranks below the release, and two pre-releases compare as text,
// which puts "rc.10" below "rc.2".
TEST(ModSemver, OrdersNumericallyAndFallsBackToText) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // sign of compare_semver(a, b)
  } cases[] = {
      {"1.10.0", "1.9.0", 1},          {"1.10", "1.9", -1},  // not valid: text order
      {"1.0.0-rc.10", "1.0.0-rc.2", -1},                      // pre-releases compared whole
      {"1.0.0-beta", "1.0.0-alpha", 1}, {"2.0.0-rc.1", "2.0.0", -1}, {"2.0.0-rc.1", "1.99.99", 1},
      {"1.2.3-", "1.2.3", 0},          {"01.0.0", "1.0.0", 0},      {"1.0.0", "1.0.0", 0},
      {"99999999999999999999.0.0", "100000000000000000000.0.0", 1},  // overflow: not valid, text order
      {"1.0.0", "1.0", 1},             {"", "0.0.0", -1},
  };
  for (const Case& c : cases) {
    int got = compare_semver(c.a, c.b);
    // Reduced to a sign first, because callers may rely only on whether the result is below, equal
    // to or above zero, not on its size.
    EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.want) << c.a << " vs " << c.b;
  }
}

// The two-character operators have to be recognised ahead of the one-character ones. If ">=1.9.0"
// were read as '>' followed by "=1.9.0", text order would decide, and "1.10.0" would fail because
// '1' sorts before '='. A caret means the same major number and not lower, even at major 0, so
// "^0.2.0" accepts 0.9.1. It also needs valid versions on both sides, with no fallback to text
// order.
TEST(ModSemver, RequirementsInTheirTestOrder) {
  struct Case {
    const char* version;
    const char* requirement;
    bool ok;
  } cases[] = {
      {"1.2.3", "", true},        {"1.2.3", "*", true},        {"1.2.3", "**", false},
      {"1.2.3", "1.2.3", true},   {"1.2.3", "=1.2.3", false},  {"1.2.4", "1.2.3", false},
      {"1.10.0", ">=1.9.0", true}, {"1.2.0", ">=1.2.0", true}, {"1.2.0", "<=1.2.0", true},
      {"1.2.0", ">1.2.0", false}, {"1.2.1", ">1.2.0", true},   {"1.9.9", "<2.0.0", true},
      {"2.0.0", "<2.0.0", false}, {"1.5.0", "^1.2.0", true},   {"2.0.0", "^1.2.0", false},
      {"1.1.9", "^1.2.0", false}, {"0.9.1", "^0.2.0", true},   {"1.0.0", "^0.2.0", false},
      {"1.5", "^1.2.0", false},   {"1.5.0", "^1.2", false},
      // The text after the operator is not trimmed: " 1.2.0" is no version,
      // so text order decides ('0' after ' '), against the numbers.
      {"0.9.0", ">= 1.2.0", true},
  };
  for (const Case& c : cases) EXPECT_EQ(version_satisfies(c.version, c.requirement), c.ok) << c.version << " " << c.requirement;
}

TEST(ModSemver, FindSelectedPicksTheHighestOrThePinnedVersion) {
  ModCatalogue catalogue;
  // As text, "1.2.0" is the last of these keys, so taking the last map entry would give the wrong
  // answer. Numeric order makes 1.10.0 the highest.
  for (const char* v : {"1.0.0", "1.10.0", "1.2.0"}) catalogue["pkg"][v].version = v;
  // The two versions compare equal since leading zeros don't count, but as a key "01.0.0" sorts
  // first. Replacing the best candidate on a tie would return the other one. The names are there
  // to tell them apart.
  catalogue["twins"]["1.0.0"].name = "second by key";
  catalogue["twins"]["01.0.0"].name = "first by key";
  // This bare lookup inserts a package with no versions. It differs from "absent", which has no
  // entry at all; both must give null.
  catalogue["empty"];

  // An empty version in a selection means that nothing is pinned, so it behaves the same as
  // passing no selection.
  ModSelection none, pinned, missing;
  pinned.version = "1.2.0";
  missing.version = "3.0.0";
  const ModPackage* p = find_selected(catalogue, "pkg", &none);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->version, "1.10.0");
  p = find_selected(catalogue, "pkg", nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->version, "1.10.0");
  p = find_selected(catalogue, "pkg", &pinned);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->version, "1.2.0");
  // A pinned version that is not installed never falls back to another.
  EXPECT_EQ(find_selected(catalogue, "pkg", &missing), nullptr);
  // Of versions that order equal the first by key stays.
  p = find_selected(catalogue, "twins", nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "first by key");
  EXPECT_EQ(find_selected(catalogue, "empty", nullptr), nullptr);
  EXPECT_EQ(find_selected(catalogue, "absent", nullptr), nullptr);
}

// Accepts a number only in the one form it would be printed in: no plus sign, spaces, leading
// zeros or "-0". The lowest value, -9223372036854775808, has no positive counterpart in 64 bits,
// so reading the digits as a positive signed number and negating afterwards would lose it.
TEST(ModValueText, CanonicalIntegersOnly) {
  struct Case {
    const char* text;
    bool ok;
    int64_t want;
  } cases[] = {
      {"0", true, 0},
      {"12", true, 12},
      {"-7", true, -7},
      {"9223372036854775807", true, kMax},
      {"-9223372036854775808", true, kMin},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"-0", false, 0},
      {"012", false, 0},
      {"+5", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1e3", false, 0},
      {"", false, 0},
      {"-", false, 0},
  };
  for (const Case& c : cases) {
    // No valid case expects 42, so finding it afterwards proves that a failed parse left the
    // output alone.
    int64_t out = 42;
    EXPECT_EQ(parse_canonical_int64(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.want : 42) << c.text;
  }
}

TEST(ModValueText, HexBytesAreLenientOnSeparatorsAndCase) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(parse_hex_bytes("DE AD_be ef", out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  // The result replaces the four bytes from the previous call and isn't added to them. Tabs, line
  // ends and the other ASCII whitespace are skipped like spaces and underscores.
  EXPECT_TRUE(parse_hex_bytes("\t0a\n\v\f\rFF", out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x0A, 0xFF}));
  // Separators alone count as valid input for zero bytes, so success doesn't mean that there is
  // any data.
  EXPECT_TRUE(parse_hex_bytes(" _ ", out));
  EXPECT_TRUE(out.empty());

  // An odd digit count leaves the bytes alone; a bad digit stops after the
  // pairs before it.
  out = {1, 2};
  EXPECT_FALSE(parse_hex_bytes("abc", out));
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
  // Four characters pass the check for an even count, so the output has already been cleared and
  // 0x12 stored when 'G' turns up. After a failure the bytes may be the old ones or only part of
  // the new ones, so a caller must not use them.
  EXPECT_FALSE(parse_hex_bytes("12G4", out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x12}));

  EXPECT_EQ(hex_bytes({}), "");
  // Writing is stricter than reading: lowercase, no separators, and two digits for each byte, so
  // 0x0A becomes "0a".
  EXPECT_EQ(hex_bytes({0x0A, 0xFF, 0x00}), "0aff00");
  // Both overloads give the SHA-256 digest as 64 lowercase hex digits. Empty input is not a
  // special case and has a digest of its own.
  EXPECT_EQ(fingerprint_text(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(fingerprint_text(std::vector<uint8_t>{}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ModNames, ChannelsAndTablesAreExactTexts) {
  EXPECT_STREQ(mod_channel_name(ModChannel::stable), "stable");
  EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
  EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
  // Numbers outside the enum, above or below, fall back to "stable", so the result can be printed
  // without a null check.
  EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
  EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(-1)), "stable");

  // Starts from a value that neither rejected text stands for, to show that a failed lookup
  // doesn't touch it. Case and surrounding spaces both count.
  ModChannel c = ModChannel::experimental;
  EXPECT_FALSE(mod_channel_from_name("Developer", c));
  EXPECT_FALSE(mod_channel_from_name(" stable", c));
  EXPECT_EQ(c, ModChannel::experimental);
  EXPECT_TRUE(mod_channel_from_name("developer", c));
  EXPECT_EQ(c, ModChannel::developer);

  ModValueEncoding e = ModValueEncoding::u8;
  EXPECT_TRUE(mod_enum_from_name(k_mod_value_encoding_names, "mips_lui_ori_u32", e));
  EXPECT_EQ(e, ModValueEncoding::mips_lui_ori_u32);
  EXPECT_FALSE(mod_enum_from_name(k_mod_value_encoding_names, "U8", e));
  EXPECT_STREQ(mod_enum_name(k_mod_predicate_op_names, ModIntegerPredicateOp::ge), "ge");
  // Unlike the channel lookup, the general one returns null for a value outside its table, so its
  // callers have to check before using the text.
  EXPECT_EQ(mod_enum_name(k_mod_patch_target_names, static_cast<ModPatchTarget>(3)), nullptr);
}

// Option and resource ids are unique at most within their feature, so both parts of the key
// matter. The resource of feature b is listed first on purpose: a search by id alone would find
// "b.r" when asked for a's.
TEST(ModFeatures, LookupsTakeTheFirstMatchOfFeatureAndId) {
  ModPackage p;
  p.features = {feature("a"), feature("b"), feature("a", "second a")};
  p.options = {option("a", "x", "a.x"), option("b", "x", "b.x"), option("b", "x", "b.x again")};
  p.resources = {resource("b", "r", "b.r"), resource("a", "r", "a.r")};
  ASSERT_NE(find_feature(p, "a"), nullptr);
  EXPECT_EQ(find_feature(p, "a")->name, "");
  EXPECT_EQ(find_feature(p, "c"), nullptr);
  EXPECT_EQ(find_option(p, "b", "x")->label, "b.x");
  EXPECT_EQ(find_option(p, "a", "x")->label, "a.x");
  EXPECT_EQ(find_option(p, "c", "x"), nullptr);
  EXPECT_EQ(find_resource(p, "a", "r")->label, "a.r");
  EXPECT_EQ(find_resource(p, "a", "s"), nullptr);
}

// An ordinary feature follows its explicit choice if there is one, otherwise its default. The
// legacy feature ignores both and follows the package's own switch.
TEST(ModFeatures, EnablementRule) {
  ModPackage p;
  p.features = {feature("legacy", "", false, true), feature("on", "", true), feature("off")};
  ModSelection s;
  // An explicit "off" against a default of "on", so the choice has to win.
  s.features["on"] = choice_of(false, true);
  s.features["off"] = choice_of(true, false);  // not a choice: the default decides
  EXPECT_FALSE(is_feature_enabled(p, s, p.features[0]));
  EXPECT_FALSE(is_feature_enabled(p, s, p.features[1]));
  EXPECT_FALSE(is_feature_enabled(p, s, p.features[2]));
  EXPECT_FALSE(has_enabled_feature(p, s));

  s.enabled = true;  // the package switch drives only the legacy feature
  EXPECT_TRUE(is_feature_enabled(p, s, p.features[0]));
  EXPECT_FALSE(is_feature_enabled(p, s, p.features[1]));
  EXPECT_TRUE(has_enabled_feature(p, s));

  // With no stored entries the defaults apply: "on" is enabled without the player having chosen
  // anything.
  ModSelection fresh;
  EXPECT_TRUE(is_feature_enabled(p, fresh, p.features[1]));
  EXPECT_FALSE(has_enabled_feature(ModPackage{}, fresh));
}

// Values for the legacy feature sit directly in the selection, those for other features under the
// feature's entry. If nothing is stored, the option's default is returned, and if the option
// itself doesn't exist the result is empty text.
TEST(ModFeatures, EffectiveOptionValues) {
  ModPackage p;
  p.features = {feature("legacy", "", false, true), feature("f")};
  p.options = {option("legacy", "laps", "", ModOptionType::integer, "3"), option("f", "laps", "", ModOptionType::integer, "5"),
               option("f", "mode", "", ModOptionType::choice, "a")};
  ModSelection s;
  // The same option id is stored in three places with different values, so reading the wrong one
  // shows up at once.
  s.values["laps"] = "7";
  s.features["legacy"].values["laps"] = "99";  // never read for the legacy feature
  s.features["f"].values["laps"] = "not a number";
  EXPECT_EQ(effective_option_value(p, s, "legacy", "laps"), "7");
  // A stored value is returned as stored, even when no longer valid.
  EXPECT_EQ(effective_option_value(p, s, "f", "laps"), "not a number");
  EXPECT_EQ(effective_option_value(p, s, "f", "mode"), "a");
  EXPECT_EQ(effective_option_value(p, s, "f", "none"), "");
  EXPECT_EQ(effective_option_value(p, s, "g", "laps"), "");
  EXPECT_EQ(effective_option_value(p, ModSelection{}, "legacy", "laps"), "3");
}

TEST(ModOptionValues, ValidityByType) {
  // Left as constructed, since a new option is already boolean. Only the exact texts "true" and
  // "false" pass.
  ModOption boolean;
  ModOption choice = option("f", "c", "", ModOptionType::choice, "a");
  // Each entry pairs a stored value with its label. Only the value is valid, so "b" passes and the
  // label "B" doesn't.
  choice.choices = {{"a", "A"}, {"b", "B"}};
  // A valid integer is min plus a whole number of steps and not above max: 55 is 11 steps of 5,
  // while 7 falls between two. The text must also be canonical, which rules out "05" and "+5".
  ModOption grid = integer_option(0, 100, 5);
  // A step of 0 makes even "0" invalid, although it lies in the range. It has to be ruled out
  // before any remainder is taken, as dividing by zero is undefined.
  ModOption no_step = integer_option(0, 100, 0);
  // Steps count from min, not from zero. From min to 0 is 2^63, which is even, so 0 passes; -1 is
  // one less and fails. The distance to the highest value, 2^64 - 1, fits only in an unsigned
  // 64-bit number.
  ModOption full = integer_option(kMin, kMax, 2);
  struct Case {
    const ModOption* option;
    const char* value;
    bool ok;
  } cases[] = {
      {&boolean, "true", true},  {&boolean, "false", true}, {&boolean, "True", false},
      {&boolean, "1", false},    {&boolean, "yes", false},  {&choice, "b", true},
      {&choice, "B", false},     {&choice, "", false},      {&grid, "0", true},
      {&grid, "55", true},       {&grid, "100", true},      {&grid, "-5", false},
      {&grid, "101", false},     {&grid, "7", false},       {&grid, "05", false},
      {&grid, "+5", false},      {&no_step, "0", false},
      // The distance from min spans the whole 64-bit range.
      {&full, "9223372036854775806", true}, {&full, "9223372036854775807", false},
      {&full, "-9223372036854775808", true}, {&full, "0", true}, {&full, "-1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_option_value(*c.option, c.value), c.ok) << c.value;
}

TEST(ModOptionValues, RangeFitsEncoding) {
  struct Case {
    int64_t min, max;
    ModValueEncoding encoding;
    int64_t addend;
    bool ok;
  } cases[] = {
      {0, 255, ModValueEncoding::u8, 0, true},
      {0, 255, ModValueEncoding::u8, 1, false},
      {-1, 10, ModValueEncoding::u8, 1, true},
      {-1, 10, ModValueEncoding::u8, 0, false},
      {5, 260, ModValueEncoding::u8, -5, true},
      {0, 65535, ModValueEncoding::u16le, 0, true},
      {0, 65536, ModValueEncoding::u16le, 0, false},
      {0, 4294967295, ModValueEncoding::u32le, 0, true},
      {0, 4294967296, ModValueEncoding::u32le, 0, false},
      {1, 4294967296, ModValueEncoding::mips_lui_ori_u32, -1, true},
      {0, kMax, ModValueEncoding::u32le, 1, false},   // the sum would overflow
      {kMin, 0, ModValueEncoding::u32le, -1, false},  // so would this one
      {kMax, kMax, ModValueEncoding::u32le, kMin, false},
  };
  // Both ends must fit the unsigned encoding after the addend is applied: 5..260 with -5 becomes
  // 0..255 and fits u8, while -1..10 with 0 starts below zero. The sums need an overflow check
  // before they are made, since signed overflow is undefined. The last case doesn't overflow: the
  // highest plus the lowest value is -1, which is simply negative.
  for (const Case& c : cases) {
    ModOption o = integer_option(c.min, c.max, 1);
    EXPECT_EQ(option_range_fits_encoding(o, c.encoding, c.addend), c.ok) << c.min << ".." << c.max << " + " << c.addend;
  }
}
