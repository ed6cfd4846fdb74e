// The manifest's constraints, requirements and the condition keys shared by
// requirements, patches, overlays, plugins and derived discs: what they fill
// in, every refusal in its check order, and the owner word in the condition
// messages.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mods/mod_packages.h"
#include "tests/mods/manifest_test_util.h"

using namespace KelvaneV4;
using manifest_test::Outcome;
using manifest_test::package_text;

namespace {

// Features f (integer options a, b, c with defaults 5, 3, 5; boolean on;
// choice mode wide/tall) and g (integer a).
const char kTables[] =
    "[[feature]]\nid = \"f\"\nname = \"Eff\"\n"
    "[[feature]]\nid = \"g\"\nname = \"Gee\"\n"
    "[[option]]\nfeature = \"f\"\nid = \"a\"\nlabel = \"Low\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 5\n"
    "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"High\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 3\n"
    "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"Top\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 5\n"
    "[[option]]\nfeature = \"f\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n"
    "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"wide\"\n"
    "choice = [{ value = \"wide\", label = \"Wide\" }, { value = \"tall\", label = \"Tall\" }]\n"
    "[[option]]\nfeature = \"g\"\nid = \"a\"\nlabel = \"Other\"\ntype = \"integer\"\nmin = -4\nmax = 8\nstep = 2\n"
    "default = 0\n";

// The shared tables come first, so a case can refer to features f and g without declaring them.
// The default of 7 is the first format that takes requirements: the same requirement is refused at
// 6 below.
std::string with(const std::string& tables, int format_version = 7) {
  return package_text(format_version, kTables + tables);
}

// `options` is pasted in as raw TOML, brackets and quotes included, so a case can pass a list of
// one or with a repeat. It is read left to right: nondecreasing over ["a", "b"] means a must not
// exceed b.
std::string ordered(const std::string& options, const char* direction = "nondecreasing", const char* feature = "f") {
  return std::string("[[constraint]]\nfeature = \"") + feature + "\"\nkind = \"ordered_integer\"\ndirection = \"" +
         direction + "\"\noptions = " + options + "\n";
}

// `feature` is the side that requires. The required side comes in through `extra`,
// requires_feature included, so a case can leave out half of the option and value pair.
std::string requires_f(const std::string& extra, const char* feature = "f") {
  return std::string("[[constraint]]\nfeature = \"") + feature + "\"\nkind = \"requires_feature\"\n" + extra;
}

// Without `extra` the table has no version and no condition and is still accepted. The owning
// feature and requires_feature are fixed, so cases that need a bad one write the table out in
// full.
std::string requirement(const std::string& extra = "", const char* package = "kx.core") {
  return std::string("[[requirement]]\nfeature = \"f\"\npackage = \"") + package + "\"\nrequires_feature = \"base\"\n" +
         extra;
}

// A plugin of feature f with the condition keys given.
std::string plugin(const std::string& conditions) {
  // The cases built here all expect a refusal over the condition; accepted conditions are tried
  // through patch().
  return "[[plugin]]\nfeature = \"f\"\nid = \"p\"\n" + conditions;
}

// A literal patch of feature f with the condition keys given.
std::string patch(const std::string& conditions) {
  // The keys ahead of the conditions are enough for a patch to be accepted, as the cases without a
  // message show, so a refusal comes from the conditions.
  return "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\nreplace = "
         "\"01\"\n" +
         conditions;
}

}  // namespace

TEST(ManifestConstraints, ConstraintsAndRequirementsFillTheirRecords) {
  ScratchDir dir;
  Outcome r = manifest_test::read_fixture_package(dir, "tables.toml");
  // A failed read has to end the test here, because the records are indexed below.
  ASSERT_TRUE(r.ok) << r.error;
  const ModPackage& p = r.package;
  ASSERT_EQ(p.constraints.size(), 2u);
  // The last three strings belong to the requires_feature kind and stay empty for an ordered one.
  EXPECT_EQ(p.constraints[0], (ModConstraint{"view", ModConstraintKind::ordered_integer,
                                             ModConstraintDirection::nondecreasing, {"near", "far"}, "", "", ""}));
  // The whole record is compared, so the fields this kind has no use for count too: the direction
  // stays nondecreasing and the option list empty.
  EXPECT_EQ(p.constraints[1], (ModConstraint{"donor", ModConstraintKind::requires_feature,
                                             ModConstraintDirection::nondecreasing, {}, "view", "mode", "wide"}));
  ASSERT_EQ(p.requirements.size(), 1u);
  EXPECT_EQ(p.requirements[0], (ModFeatureRequirement{"view", "kx.core", "^1.0.0", "base", {{"mode", "wide"}}}));

  Outcome any = manifest_test::read_text(dir, with(requirement()));
  ASSERT_TRUE(any.ok) << any.error;
  // A missing version key becomes "*", which differs from an empty version: that one is refused as
  // "requirement version is empty".
  EXPECT_EQ(any.package.requirements[0].version, "*");
}

// Several rows break two rules at once and so pin which check runs first. ["b", "a", "b"] as
// nonincreasing would also fail on its defaults, 3 against 5, yet the duplicate is what gets
// reported. The option a required feature is tested by is looked up in that feature: `on` exists
// in f but not in g, so it is unknown there.
TEST(ManifestConstraints, ConstraintChecksAndTheirMessages) {
  // A case is a name, the manifest text and the expected message, null when the package must be
  // accepted. Defaults are compared pair by pair, not just first with last: a, b, c as
  // nonincreasing gives 5 >= 3, then 3 >= 5, which fails and names High and Top by their labels.
  // For g.a the value 1 lies 5 above the minimum of -4 and misses the step of 2, while -2 lies 2
  // above it and fits.
  const manifest_test::MessageCase cases[] = {
      {"format 2", with(ordered("[\"b\", \"a\"]"), 2), "constraints require format_version 3"},
      {"ordered at format 3", with(ordered("[\"b\", \"a\"]"), 3), nullptr},
      {"requires_feature at format 3", with(requires_f("requires_feature = \"g\"\n"), 3),
       "requires_feature constraints require format_version 4"},
      {"unknown feature", with(ordered("[\"b\", \"a\"]", "nondecreasing", "x")), "constraint references unknown feature"},
      {"unknown kind", with("[[constraint]]\nfeature = \"f\"\nkind = \"sum\"\n"), "unknown constraint kind"},
      {"bad direction", with(ordered("[\"b\", \"a\"]", "up")),
       "ordered_integer direction must be nondecreasing or nonincreasing"},
      {"one option", with(ordered("[\"a\"]")), "ordered_integer requires at least two options"},
      {"boolean option", with(ordered("[\"a\", \"on\"]")), "ordered_integer must reference same-feature integer options"},
      {"another feature's option", with(ordered("[\"a\", \"b\"]", "nondecreasing", "g")),
       "ordered_integer must reference same-feature integer options"},
      {"missing option", with(ordered("[\"a\", \"zz\"]")), "ordered_integer must reference same-feature integer options"},
      {"option twice", with(ordered("[\"b\", \"a\", \"b\"]", "nonincreasing")), "ordered_integer contains a duplicate option"},
      // The defaults are 5 (a), 3 (b) and 5 (c).
      {"defaults out of order", with(ordered("[\"a\", \"b\"]")),
       "constraint defaults are invalid: Low must be less than or equal to High"},
      {"the later pair breaks", with(ordered("[\"a\", \"b\", \"c\"]", "nonincreasing")),
       "constraint defaults are invalid: High must be greater than or equal to Top"},
      {"equal defaults up", with(ordered("[\"a\", \"c\"]")), nullptr},
      {"equal defaults down", with(ordered("[\"a\", \"c\"]", "nonincreasing")), nullptr},
      // requires_feature.
      {"its own feature", with(requires_f("requires_feature = \"f\"\n")), nullptr},
      {"unknown required feature", with(requires_f("requires_feature = \"x\"\n")),
       "requires_feature references unknown feature"},
      {"option without value", with(requires_f("requires_feature = \"g\"\nrequires_option = \"a\"\n")),
       "requires_feature option constraint requires both requires_option and requires_value"},
      {"value without option", with(requires_f("requires_feature = \"g\"\nrequires_value = \"2\"\n")),
       "requires_feature option constraint requires both requires_option and requires_value"},
      {"an option of the requiring feature", with(requires_f("requires_feature = \"g\"\nrequires_option = \"on\"\n"
                                                             "requires_value = \"true\"\n")),
       "requires_feature references unknown option"},
      {"value below min", with(requires_f("requires_feature = \"g\"\nrequires_option = \"a\"\nrequires_value = \"-6\"\n")),
       "requires_feature references invalid option value"},
      // The grid of g.a starts at -4 with step 2: the distance is taken unsigned.
      {"value off the grid", with(requires_f("requires_feature = \"g\"\nrequires_option = \"a\"\nrequires_value = \"1\"\n")),
       "requires_feature references invalid option value"},
      {"value on the grid", with(requires_f("requires_feature = \"g\"\nrequires_option = \"a\"\nrequires_value = \"-2\"\n")),
       nullptr},
      {"value not canonical", with(requires_f("requires_feature = \"g\"\nrequires_option = \"a\"\nrequires_value = \"+2\"\n")),
       "requires_feature references invalid option value"},
      // Lenient: an integer is no value at all.
      {"option as an integer", with(requires_f("requires_feature = \"g\"\nrequires_option = 1\n")), nullptr},
  };
  manifest_test::expect_messages(cases);
}

TEST(ManifestConstraints, ALegacyPackagesConstraintsBelongToLegacy) {
  // These options name no feature and the package declares none, so they fall to the implicit
  // feature `legacy`. The defaults 1 and 2 satisfy a <= b, which leaves the feature name as the
  // one thing that differs between the two cases.
  const std::string options =
      "[[option]]\nid = \"a\"\nlabel = \"A\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
      "[[option]]\nid = \"b\"\nlabel = \"B\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 2\n";
  // package_text is called directly because with() would add [[feature]] tables, and the package
  // would no longer be a legacy one.
  const manifest_test::MessageCase cases[] = {
      {"legacy", package_text(3, options + ordered("[\"a\", \"b\"]", "nondecreasing", "legacy")), nullptr},
      {"another feature", package_text(3, options + ordered("[\"a\", \"b\"]", "nondecreasing", "main")),
       "constraint references unknown feature"},
  };
  manifest_test::expect_messages(cases);
}

TEST(ManifestConstraints, RequirementChecksAndTheirMessages) {
  // In the legacy package f is also an unknown feature, but the missing [[feature]] ownership is
  // reported first. Requirements refuse keys they do not know, yet a known key of the wrong type
  // passes: version = 2 is accepted, note = "why" is not. The own-package case relies on
  // package_text giving the package the id `pkg`.
  const manifest_test::MessageCase cases[] = {
      {"a requirement", with(requirement()), nullptr},
      {"legacy package", package_text(7, requirement()), "requirements require explicit [[feature]] ownership"},
      {"format 6", with(requirement(), 6), "requirements require format_version 7"},
      {"an extra key", with(requirement("note = \"why\"\n")), "requirement has unknown field: note"},
      {"unknown feature", with("[[requirement]]\nfeature = \"x\"\npackage = \"kx.core\"\nrequires_feature = \"b\"\n"),
       "requirement references unknown feature"},
      {"bad package id", with(requirement("", "Kx")), "requirement references an invalid id"},
      {"bad feature id", with("[[requirement]]\nfeature = \"f\"\npackage = \"kx\"\nrequires_feature = \".b\"\n"),
       "requirement references an invalid id"},
      {"its own package", with(requirement("", "pkg")),
       "requirement names its own package; use a requires_feature [[constraint]] instead"},
      {"empty version", with(requirement("version = \"\"\n")), "requirement version is empty"},
      {"version as an integer", with(requirement("version = 2\n")), nullptr},
      {"half a condition", with(requirement("when_option = \"on\"\n")),
       "requirement condition requires both when_option and when_value"},
  };
  manifest_test::expect_messages(cases);
}

TEST(ManifestConstraints, ConditionsNameTheirOwnersInTheirMessages) {
  // The when_option and when_value pair and the `when` table feed one set of conditions, so naming
  // an option in both is fine while the values agree. Two empty strings count as no condition.
  // Integer values are judged as text: 5 is within the range of a, but "05" and "+5" are refused.
  // With `on` and `aa` both wrong, the unknown `aa` is reported, although it is written second.
  const manifest_test::MessageCase cases[] = {
      {"one condition", with(patch("when_option = \"on\"\nwhen_value = \"true\"\n")), nullptr},
      {"both keys empty", with(patch("when_option = \"\"\nwhen_value = \"\"\n")), nullptr},
      {"option only", with(patch("when_option = \"on\"\n")), "patch condition requires both when_option and when_value"},
      {"value only", with(plugin("when_value = \"true\"\n")), "plugin condition requires both when_option and when_value"},
      {"the same value twice", with(patch("when_option = \"mode\"\nwhen_value = \"tall\"\nwhen = { mode = \"tall\" }\n")),
       nullptr},
      {"conflicting values", with(patch("when_option = \"mode\"\nwhen_value = \"tall\"\nwhen = { mode = \"wide\" }\n")),
       "patch has conflicting conditions for mode"},
      {"an option of another feature", with(plugin("when = { zz = \"1\" }\n")), "plugin references unknown option"},
      {"unknown before invalid, by id", with(plugin("when = { on = \"maybe\", aa = \"1\" }\n")),
       "plugin references unknown option"},
      {"invalid boolean", with(plugin("when = { on = \"yes\" }\n")), "plugin condition has invalid option value"},
      {"integer with a leading zero", with(patch("when = { a = \"05\" }\n")), "patch condition has invalid option value"},
      {"integer with a plus", with(patch("when = { a = \"+5\" }\n")), "patch condition has invalid option value"},
      {"undeclared choice", with(patch("when = { mode = \"square\" }\n")), "patch condition has invalid option value"},
  };
  manifest_test::expect_messages(cases);
  // Condition keys are strict about type: a number ends in the TOML library's error, not in one of
  // the manifest's own messages. requires_option = 1 in a constraint, by contrast, is treated as
  // absent.
  const manifest_test::LibraryCase library[] = {
      {"when with a number", with(patch("when = { a = 5 }\n")), "string"},
      {"when_option as a number", with(patch("when_option = 1\nwhen_value = \"1\"\n")), "string"},
  };
  manifest_test::expect_library_errors(library);
}

TEST(ManifestConstraints, ConditionMapsKeepTheirEntries) {
  ScratchDir dir;
  // The conditions are spread over both spellings and out of id order, so the checks below show
  // the merge as well as the sorting.
  Outcome r = manifest_test::read_text(
      dir, with(patch("when_option = \"on\"\nwhen_value = \"true\"\nwhen = { mode = \"tall\", a = \"5\" }\n")));
  ASSERT_TRUE(r.ok) << r.error;
  const ModPatch& p = r.package.patches[0];
  EXPECT_EQ(p.when, (std::map<std::string, std::string>{{"a", "5"}, {"mode", "tall"}, {"on", "true"}}));
  // The first condition by option id.
  EXPECT_EQ(p.when_option, "a");
  // The pair no longer holds what the manifest wrote there, on = true, but the first entry of the
  // merged map. Option and value have to move together, and code that reads just this pair sees
  // one condition of the three.
  EXPECT_EQ(p.when_value, "5");
}
