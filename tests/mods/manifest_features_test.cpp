// The manifest's features and options: what they fill in, the implicit
// feature of a package without features, every refusal in its check order,
// the integer grid over the whole 64-bit range and the disabled_by pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "mods/mod_packages.h"
#include "mods/mod_rules.h"
#include "tests/mods/manifest_test_util.h"

using namespace KelvaneV4;
using manifest_test::Outcome;

namespace {

// A feature-style package at `format_version` with the given tables after
// its head and target.
// (`top` holds further top-level keys, which must come before any table).
std::string package(const std::string& tables, int format_version = 6, const char* channel = nullptr,
                    const std::string& top = "") {
  // The keys of the package itself have to be written before [[target]], since TOML assigns a key
  // to the table header above it.
  std::string s = "format_version = " + std::to_string(format_version) +
                  "\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n";
  // A null channel leaves the key out altogether, which is not the same as writing an empty one.
  if (channel) s += std::string("channel = \"") + channel + "\"\n";
  // `top` goes ahead of the target so that a line such as feature = [] sets the package's own key
  // and not one of the target.
  return s + top + "[[target]]\ngame_id = \"zephrun\"\n" + tables;
}

// The name is made from the id and is never empty, so the cases about a missing or empty name
// write their table by hand. Keys in `extra` become keys of this feature.
std::string feature(const std::string& id, const std::string& extra = "") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + " name\"\n" + extra;
}

// An option of feature `f` with id `id`, type and further keys.
std::string option(const std::string& f, const std::string& id, const std::string& type, const std::string& extra = "") {
  // No default, bounds or choices are written unless `extra` brings them; a boolean is accepted
  // without, while the other types need more keys.
  return "[[option]]\nfeature = \"" + f + "\"\nid = \"" + id + "\"\nlabel = \"" + id + " label\"\ntype = \"" + type +
         "\"\n" + extra;
}

// The numbers are passed as text so that a case can write the lowest 64-bit value,
// -9223372036854775808, which C++ has no plain literal for.
std::string integer(const std::string& min, const std::string& max, const std::string& step, const std::string& def) {
  std::string s = "min = " + min + "\nmax = " + max + "\n";
  // An empty step leaves the key out, and the option is then read with a step of 1.
  if (!step.empty()) s += "step = " + step + "\n";
  return s + "default = " + def + "\n";
}

}  // namespace

TEST(ManifestFeatures, FeaturesAndOptionsFillTheirRecords) {
  Outcome r = manifest_test::read_fixture("features.toml");
  ASSERT_TRUE(r.ok) << r.error;
  const ModPackage& p = r.package;
  ASSERT_EQ(p.features.size(), 2u);
  // Whole records are compared by position. The last flag marks the implicit feature of a legacy
  // package, so it is false for both declared features.
  EXPECT_EQ(p.features[0], (ModFeature{"wide", "Wide view", "", "Renders the race 16:9.", "General",
                                       ModChannel::experimental, true, false, false}));
  EXPECT_EQ(p.features[1], (ModFeature{"menus", "Wide menus", "", "", "Interface", ModChannel::developer, false, true,
                                       false}));
  ASSERT_EQ(p.options.size(), 5u);
  // Defaults are kept as text whatever the type, here "true". An option that is not an integer
  // keeps the bounds 0 and 0 and the step 1.
  EXPECT_EQ(p.options[0], (ModOption{"wide", "hud_follow", "Keep the HUD at the edges", "", "General",
                                     ModOptionType::boolean, "true", 0, 0, 1, {}, "stretch"}));
  EXPECT_EQ(p.options[1].default_value, "false");  // no default
  EXPECT_EQ(p.options[2], (ModOption{"wide", "ratio", "Aspect ratio", "", "View", ModOptionType::choice, "16:9", 0, 0,
                                     1, {{"16:9", "16:9"}, {"21:9", "21:9"}}, ""}));
  // The default of -10 lies 20 above the minimum of -30, four steps of 5, so it is on the grid.
  EXPECT_EQ(p.options[3], (ModOption{"wide", "fov", "Field of view", "Degrees added to the view.", "General",
                                     ModOptionType::integer, "-10", -30, 30, 5, {}, ""}));
  // The same option id in another feature is another option.
  EXPECT_EQ(p.options[4].feature, "menus");
  EXPECT_EQ(p.options[4].id, "ratio");
  EXPECT_EQ(p.options[4].step, 1);
}

TEST(ManifestFeatures, ALegacyPackageGetsOneImplicitFeature) {
  Outcome r = manifest_test::read_fixture("legacy.toml");
  ASSERT_TRUE(r.ok) << r.error;
  const ModPackage& p = r.package;
  ASSERT_EQ(p.features.size(), 1u);
  // The final true is the legacy flag, which sets this feature apart from one that a manifest
  // declares under its own id.
  EXPECT_EQ(p.features[0], (ModFeature{"legacy", "Old speed fix", "someone", "Runs the race clock at the right speed.",
                                       "General", ModChannel::developer, false, false, true}));
  ASSERT_EQ(p.options.size(), 2u);
  // The `feature` key is not read here; a TOML true default is no string.
  EXPECT_EQ(p.options[0].feature, "legacy");
  EXPECT_EQ(p.options[0].default_value, "false");
  EXPECT_EQ(p.options[1].feature, "legacy");
  // The integer default is stored as the text "3", like the defaults of the other types.
  EXPECT_EQ(p.options[1].default_value, "3");
}

TEST(ManifestFeatures, FeatureChecksAndTheirMessages) {
  // A present but empty feature array is an error, whereas a package without the key is a legacy
  // one and passes, even with no options. Duplicates are found at a distance: the second `a` comes
  // after `b`. An upper-case id with an empty name reports the id, so the id is checked first. The
  // flags default_enabled and hidden tolerate values of other types.
  const manifest_test::MessageCase cases[] = {
      {"empty feature array", package("", 6, nullptr, "feature = []\n"), "package has no [[feature]] entries"},
      {"legacy package without options", package(""), nullptr},
      {"per-feature channel at 5", package(feature("a", "channel = \"stable\"\n"), 5),
       "per-feature channel requires format_version 6"},
      // The version gate comes before the channel's type.
      {"non-text channel at 5", package(feature("a", "channel = 1\n"), 5),
       "per-feature channel requires format_version 6"},
      {"per-feature channel at 6", package(feature("a", "channel = \"experimental\"\n")), nullptr},
      {"unknown feature channel", package(feature("a", "channel = \"nightly\"\n")),
       "channel must be stable, experimental or developer"},
      {"duplicate feature ids", package(feature("a") + feature("b") + feature("a")), "invalid or duplicate feature id"},
      {"upper-case feature id", package(feature("A")), "invalid or duplicate feature id"},
      {"empty feature name", package("[[feature]]\nid = \"a\"\nname = \"\"\n"), "feature name is empty"},
      {"bad id before empty name", package("[[feature]]\nid = \"A\"\nname = \"\"\n"),
       "invalid or duplicate feature id"},
      {"lenient flags of other types", package(feature("a", "default_enabled = \"yes\"\nhidden = 1\n")), nullptr},
  };
  manifest_test::expect_messages(cases);
}

TEST(ManifestFeatures, FeaturesInheritThePackageChannel) {
  ScratchDir dir;
  // The package channel is developer; only `b` sets its own, and `c` gives default_enabled a
  // number in place of a boolean.
  Outcome r = manifest_test::read_text(
      dir, package(feature("a") + feature("b", "channel = \"stable\"\n") + feature("c", "default_enabled = 1\n"), 6,
                   "developer"));
  ASSERT_TRUE(r.ok) << r.error;
  // Without a channel key of its own the feature takes the package's.
  EXPECT_EQ(r.package.features[0].channel, ModChannel::developer);
  EXPECT_EQ(r.package.features[1].channel, ModChannel::stable);
  // The integer 1 is not taken as true: a flag of the wrong type leaves the feature disabled,
  // without an error.
  EXPECT_FALSE(r.package.features[2].default_enabled);
  EXPECT_FALSE(r.package.features[0].legacy);
}

TEST(ManifestFeatures, OptionChecksAndTheirMessages) {
  // Two features are declared so that the cases can tell a clash within one feature from the same
  // id used in both.
  const std::string fa = feature("a") + feature("b");
  // On 0 to 10 with step 3 the default 9 fits and 10 does not, so the maximum itself need not be
  // on the grid. Over the full range the top value lies 2^64 - 1 above the minimum, an odd
  // distance that step 2 must refuse and that signed arithmetic cannot hold. A step given as text
  // falls back to 1: with a real step of 2 the default 3 would be refused. A repeated id is
  // reported before the second option's missing bounds matter.
  const manifest_test::MessageCase cases[] = {
      {"same id in two features", package(fa + option("a", "x", "boolean") + option("b", "x", "boolean")), nullptr},
      {"same id twice in a feature", package(fa + option("a", "x", "boolean") + option("a", "x", "integer")),
       "invalid or duplicate option id"},
      {"upper-case option id", package(fa + option("a", "X", "boolean")), "invalid or duplicate option id"},
      {"unknown feature", package(fa + option("c", "x", "boolean")), "option references unknown feature"},
      {"unknown feature before bad id", package(fa + option("c", "X", "boolean")),
       "option references unknown feature"},
      {"unknown type", package(fa + option("a", "x", "float")), "unknown option type"},
      {"bad id before unknown type", package(fa + option("a", "X", "float")), "invalid or duplicate option id"},
      {"boolean default true as text", package(fa + option("a", "x", "boolean", "default = \"true\"\n")), nullptr},
      {"boolean default of other text", package(fa + option("a", "x", "boolean", "default = \"yes\"\n")),
       "boolean default must be true or false"},
      {"choice default declared", package(fa + option("a", "x", "choice", "default = \"b\"\nchoice = [{ value = \"a\", label = \"A\" }, { value = \"b\", label = \"B\" }]\n")), nullptr},
      {"choice default undeclared", package(fa + option("a", "x", "choice", "default = \"c\"\nchoice = [{ value = \"a\", label = \"A\" }]\n")),
       "choice default is not declared"},
      {"choice default in another case", package(fa + option("a", "x", "choice", "default = \"A\"\nchoice = [{ value = \"a\", label = \"A\" }]\n")),
       "choice default is not declared"},
      {"empty choice array", package(fa + option("a", "x", "choice", "default = \"\"\nchoice = []\n")),
       "choice default is not declared"},
      {"repeated choices", package(fa + option("a", "x", "choice", "default = \"a\"\nchoice = [{ value = \"a\", label = \"\" }, { value = \"a\", label = \"\" }]\n")), nullptr},
      {"integer default 0 on step 3", package(fa + option("a", "x", "integer", integer("0", "10", "3", "0"))), nullptr},
      {"integer default 3 on step 3", package(fa + option("a", "x", "integer", integer("0", "10", "3", "3"))), nullptr},
      {"integer default 6 on step 3", package(fa + option("a", "x", "integer", integer("0", "10", "3", "6"))), nullptr},
      {"integer default 9 on step 3", package(fa + option("a", "x", "integer", integer("0", "10", "3", "9"))), nullptr},
      {"integer default 10 off step 3", package(fa + option("a", "x", "integer", integer("0", "10", "3", "10"))),
       "invalid integer bounds/default"},
      {"integer step 0", package(fa + option("a", "x", "integer", integer("0", "10", "0", "0"))),
       "invalid integer bounds/default"},
      {"integer step negative", package(fa + option("a", "x", "integer", integer("0", "10", "-1", "0"))),
       "invalid integer bounds/default"},
      {"integer min = max = default", package(fa + option("a", "x", "integer", integer("7", "7", "", "7"))), nullptr},
      {"integer min above max", package(fa + option("a", "x", "integer", integer("8", "7", "", "7"))),
       "invalid integer bounds/default"},
      {"integer default below min", package(fa + option("a", "x", "integer", integer("0", "7", "", "-1"))),
       "invalid integer bounds/default"},
      {"integer default above max", package(fa + option("a", "x", "integer", integer("0", "7", "", "8"))),
       "invalid integer bounds/default"},
      {"integer full range", package(fa + option("a", "x", "integer", integer("-9223372036854775808", "9223372036854775807", "1", "5"))), nullptr},
      // The distance from min is 2^64 - 2: on the grid, without overflow.
      {"integer full range on step 2", package(fa + option("a", "x", "integer", integer("-9223372036854775808", "9223372036854775807", "2", "9223372036854775806"))), nullptr},
      {"integer full range off step 2", package(fa + option("a", "x", "integer", integer("-9223372036854775808", "9223372036854775807", "2", "9223372036854775807"))),
       "invalid integer bounds/default"},
      {"integer step of another type", package(fa + option("a", "x", "integer", "min = 0\nmax = 4\nstep = \"2\"\ndefault = 3\n")), nullptr},
      {"bounds on a boolean ignored", package(fa + option("a", "x", "boolean", "min = \"no\"\nmax = 9\n")), nullptr},
      {"choices on an integer ignored", package(fa + option("a", "x", "integer", integer("0", "1", "", "1") + "choice = 5\n")), nullptr},
      {"disabled_by later option", package(fa + option("a", "x", "integer", integer("0", "1", "", "1") + "disabled_by = \"y\"\n") + option("a", "y", "boolean")), nullptr},
      {"disabled_by itself", package(fa + option("a", "x", "boolean", "disabled_by = \"x\"\n")),
       "option disabled_by references itself"},
      {"disabled_by another feature", package(fa + option("a", "x", "boolean", "disabled_by = \"y\"\n") + option("b", "y", "boolean")),
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by a choice", package(fa + option("a", "x", "boolean", "disabled_by = \"y\"\n") + option("a", "y", "choice", "default = \"a\"\nchoice = [{ value = \"a\", label = \"A\" }]\n")),
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by missing", package(fa + option("a", "x", "boolean", "disabled_by = \"z\"\n")),
       "option disabled_by must name a boolean option in the same feature"},
      // The pass runs after every option: a later bad option decides first.
      {"bad option before the disabled_by pass", package(fa + option("a", "x", "boolean", "disabled_by = \"x\"\n") + option("a", "y", "float")),
       "unknown option type"},
  };
  // The disabled_by cases depend on a separate pass after the options are read: x may name y,
  // declared later, but not itself, a choice, or an option of another feature.
  manifest_test::expect_messages(cases);
}

TEST(ManifestFeatures, OptionValuesAsRead) {
  ScratchDir dir;
  // Option `t` carries bounds that its type has no use for, and `n` spans the whole 64-bit range
  // with no step given.
  Outcome r = manifest_test::read_text(
      dir, package(feature("a") + option("a", "t", "boolean", "default = true\nmin = 3\nmax = 9\n") +
                   option("a", "n", "integer", integer("-9223372036854775808", "9223372036854775807", "", "-42"))));
  ASSERT_TRUE(r.ok) << r.error;
  const ModOption& t = r.package.options[0];
  EXPECT_EQ(t.default_value, "false");  // the TOML boolean true is no text
  // The min = 3 and max = 9 of a boolean are dropped and not stored, so its bounds stay 0.
  EXPECT_EQ(t.min, 0);
  EXPECT_EQ(t.max, 0);
  EXPECT_EQ(t.step, 1);
  const ModOption& n = r.package.options[1];
  // The sign survives the conversion of the default to text.
  EXPECT_EQ(n.default_value, "-42");
  // Both ends must come through exactly; a detour through a floating-point type would lose the
  // last digits of the maximum.
  EXPECT_EQ(n.min, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(n.max, std::numeric_limits<int64_t>::max());
  // The stored text goes back through valid_option_value, so the form in which the reader writes a
  // default has to be one the option rules accept.
  EXPECT_TRUE(valid_option_value(n, n.default_value));
}

TEST(ManifestFeatures, TomlErrorsInFeaturesAndOptions) {
  // These faults surface as the TOML library's own errors, and the third field is text expected in
  // them. An absent key differs from an empty one: a missing name fails here, while name = "" has
  // its own message, and a missing choice key fails here, while an empty choice array is reported
  // as an undeclared default. Types are strict for min and an integer's default but not for step.
  // A channel that is not text reaches the library at format 6; at 5 the version gate stops it
  // earlier.
  const manifest_test::LibraryCase cases[] = {
      {"feature without name", package("[[feature]]\nid = \"a\"\n"), "\"name\" not found"},
      {"feature not an array", package("", 6, nullptr, "feature = \"a\"\n"), "bad_cast to array"},
      {"feature channel not text", package(feature("a", "channel = 1\n")), "bad_cast to string"},
      {"option without feature", package(feature("a") + "[[option]]\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"),
       "\"feature\" not found"},
      {"min as text", package(feature("a") + option("a", "x", "integer", "min = \"0\"\nmax = 1\ndefault = 0\n")),
       "bad_cast to integer"},
      {"choice without label", package(feature("a") + option("a", "x", "choice", "default = \"a\"\nchoice = [{ value = \"a\" }]\n")),
       "\"label\" not found"},
      {"choice key missing", package(feature("a") + option("a", "x", "choice", "default = \"a\"\n")),
       "\"choice\" not found"},
      {"choice default not text", package(feature("a") + option("a", "x", "choice", "default = 1\nchoice = []\n")),
       "bad_cast to string"},
      {"integer default as text", package(feature("a") + option("a", "x", "integer", "min = 0\nmax = 1\ndefault = \"0\"\n")),
       "bad_cast to integer"},
  };
  manifest_test::expect_library_errors(cases);
}
