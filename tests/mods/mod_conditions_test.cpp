// Conditions and constraints judged against a selection: effective option
// values (stored, else the default; the legacy feature's at package level),
// constraints of disabled features, the labels and names in the messages,
// and which constraint of a package speaks first.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mods/mod_conditions.h"

using namespace KelvaneV4;

namespace {

// The bounds of -100 to 100 play no part in the ordering check: a case below passes 64-bit
// extremes for these same options and still expects the order to hold.
ModOption integer(const char* feature, const char* id, const char* label, const char* def) {
  ModOption o;
  o.feature = feature;
  o.id = id;
  o.label = label;
  o.type = ModOptionType::integer;
  o.min = -100;
  o.max = 100;
  o.default_value = def;
  return o;
}

// Features "cam" (Camera, on by default) and "hud" (no name, off), with
// integer options of "cam": a (A) 1, b (B) 3, c (no label) 2, and of "hud":
// mode (Mode) 0; the legacy package's feature with option speed 2.
struct Fixture {
  ModPackage package;
  ModPackage legacy;
  Fixture() {
    ModFeature cam;
    cam.id = "cam";
    cam.name = "Camera";
    cam.default_enabled = true;
    ModFeature hud;
    hud.id = "hud";
    package.features = {cam, hud};
    package.options = {integer("cam", "a", "A", "1"), integer("cam", "b", "B", "3"), integer("cam", "c", "", "2"),
                       integer("hud", "mode", "Mode", "0")};
    // No name is set, and the legacy flag moves the stored values: they are read from the
    // selection's own values map, not from an entry under features.
    ModFeature l;
    l.id = "legacy";
    l.legacy = true;
    legacy.features = {l};
    legacy.options = {integer("legacy", "speed", "Speed", "2")};
  }
};

// Leaves kind at its default, so the ordering cases below depend on that default being the
// ordering kind.
ModConstraint ordered(const char* feature, std::vector<std::string> options,
                      ModConstraintDirection direction = ModConstraintDirection::nondecreasing) {
  ModConstraint c;
  c.feature = feature;
  c.options = std::move(options);
  c.direction = direction;
  return c;
}

// With option left empty the constraint asks just that the required feature be enabled; with an
// option it also compares that option's effective value with value.
ModConstraint needs(const char* feature, const char* required, const char* option = "", const char* value = "") {
  ModConstraint c;
  c.feature = feature;
  c.kind = ModConstraintKind::requires_feature;
  c.requires_feature = required;
  c.requires_option = option;
  c.requires_value = value;
  return c;
}

// Both fields matter: enabled counts as a choice once enabled_explicit is set, and without it the
// feature's default_enabled decides. So enabling("cam", false) turns off a feature that is on by
// default.
ModSelection enabling(const char* feature, bool on = true) {
  ModSelection s;
  s.features[feature].enabled = on;
  s.features[feature].enabled_explicit = true;
  return s;
}

}  // namespace

TEST(ModConditions, ConditionsCompareEffectiveValues) {
  Fixture f;
  ModSelection s;
  s.features["cam"].values["a"] = "7";
  ModSelection legacy;
  legacy.values["speed"] = "4";
  // The reference members need selections that outlive the loop. s and legacy are locals, and the
  // ModSelection{} in the last row is bound by brace initialization of an aggregate, which extends
  // its life to that of the array.
  struct Case {
    const ModPackage& package;
    const ModSelection& selection;
    const char* feature;
    std::map<std::string, std::string> when;
    bool match;
  } cases[] = {
      {f.package, s, "cam", {}, true},
      {f.package, s, "cam", {{"a", "7"}, {"b", "3"}}, true},  // stored, and the default
      {f.package, s, "cam", {{"a", "1"}}, false},
      {f.package, s, "cam", {{"a", "07"}}, false},  // byte for byte
      {f.package, s, "hud", {{"a", "7"}}, false},   // another feature's option has no value here
      {f.legacy, legacy, "legacy", {{"speed", "4"}}, true},
      {f.legacy, ModSelection{}, "legacy", {{"speed", "2"}}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(conditions_match(c.package, c.selection, c.feature, c.when), c.match)
        << c.feature << " " << (c.when.empty() ? "" : c.when.begin()->first);
}

TEST(ModConditions, TheOrderingCheckNamesThePairThatBreaks) {
  Fixture f;
  // The returned lambda keeps its own copy of the map, as the parameter is gone by the time it is
  // called. An id with no value yields "x", which is no integer, so a wrongly looked-up option
  // would surface as the non-integer message.
  auto values = [](std::map<std::string, std::string> m) {
    return [m](const std::string& id) { return m.count(id) ? m.at(id) : std::string("x"); };
  };
  // Neighbours are compared in list order. In the first row a=1, b=3 passes and b=3, c=2 breaks,
  // so the message names B and then c's empty label. An id the package doesn't declare, zz, stands
  // in for its label. "03" is refused although it would parse as 3, and the last ordering spans
  // the whole signed 64-bit range, where comparing by subtraction would overflow.
  struct Case {
    ModConstraint constraint;
    std::map<std::string, std::string> values;
    bool holds;
    const char* explanation;
  } cases[] = {
      {ordered("cam", {"a", "b", "c"}), {{"a", "1"}, {"b", "3"}, {"c", "2"}}, false, "B must be less than or equal to "},
      {ordered("cam", {"c", "a"}, ModConstraintDirection::nonincreasing), {{"a", "5"}, {"c", "2"}}, false,
       " must be greater than or equal to A"},  // an empty label stays empty
      {ordered("cam", {"a", "zz"}), {{"a", "5"}, {"zz", "1"}}, false, "A must be less than or equal to zz"},
      {ordered("cam", {"a", "b"}), {{"a", "3"}, {"b", "3"}}, true, ""},
      {ordered("cam", {"a"}), {}, true, ""},
      {ordered("cam", {"a", "b"}), {{"a", "1"}, {"b", "03"}}, false, "constraint references a non-integer value"},
      {ordered("cam", {"a", "b"}), {{"a", "-9223372036854775808"}, {"b", "9223372036854775807"}}, true, ""},
      {needs("cam", "hud"), {}, false, ""},  // not an ordering: false, nothing said
  };
  for (const Case& c : cases) {
    std::string explanation;
    EXPECT_EQ(constraint_satisfied(f.package, c.constraint, values(c.values), &explanation), c.holds) << c.explanation;
    EXPECT_EQ(explanation, c.explanation);
  }
  // The explanation is optional: a failing constraint must give the same verdict with a null
  // pointer.
  EXPECT_FALSE(constraint_satisfied(f.package, cases[0].constraint, values(cases[0].values), nullptr));
}

TEST(ModConditions, RuntimeConstraintsUnderASelection) {
  Fixture f;
  ModSelection defaults;  // cam on by default, hud off
  ModSelection cam_off = enabling("cam", false);
  ModSelection hud_on = enabling("hud");
  ModSelection hud_mode = hud_on;
  hud_mode.features["hud"].values["mode"] = "5";
  ModSelection hud_only = enabling("hud");
  // The entry created here has enabled false, and the explicit flag makes that override cam's
  // default of on.
  hud_only.features["cam"].enabled_explicit = true;  // and switched off
  ModSelection out_of_order;
  // Storing a value creates the cam entry without enabled_explicit, so cam stays on by default and
  // its ordering is judged: a=9 against b's default 3.
  out_of_order.features["cam"].values["a"] = "9";
  ModConstraint unsupported = needs("cam", "hud");
  // A value outside the known kinds. The last two rows use it to fix the order of checks: a
  // disabled owner is settled before the kind is looked at.
  unsupported.kind = static_cast<ModConstraintKind>(7);
  struct Case {
    const char* what;
    ModConstraint constraint;
    const ModSelection& selection;
    const char* error;  // null: holds
  } cases[] = {
      {"ordered by default", ordered("cam", {"a", "b"}), defaults, nullptr},
      {"ordered broken", ordered("cam", {"a", "b"}), out_of_order, "A must be less than or equal to B"},
      {"a disabled owner holds", ordered("cam", {"a", "b"}), cam_off, nullptr},
      {"an unknown owner holds", ordered("zz", {"a", "b"}), out_of_order, nullptr},
      {"required feature off", needs("cam", "hud"), defaults, "requires hud to be enabled"},  // no name: the id
      {"required feature on", needs("hud", "cam"), hud_on, nullptr},
      {"required feature switched off", needs("hud", "cam"), hud_only, "requires Camera to be enabled"},
      {"required feature undeclared", needs("cam", "map"), defaults, "requires map to be enabled"},
      {"required value held", needs("cam", "hud", "mode", "5"), hud_mode, nullptr},
      {"required value not held", needs("cam", "hud", "mode", "5"), hud_on, "requires hud Mode = 5"},
      {"required option unknown", needs("cam", "hud", "zoom", "1"), hud_on, "requires hud zoom = 1"},
      {"an unknown kind", unsupported, defaults, "unsupported constraint kind"},
      {"an unknown kind of a disabled feature", unsupported, cam_off, nullptr},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so a constraint that holds must also leave the error empty.
    std::string error;
    EXPECT_EQ(runtime_constraint_satisfied(f.package, c.selection, c.constraint, &error), c.error == nullptr) << c.what;
    EXPECT_EQ(error, c.error ? c.error : "") << c.what;
  }
}

TEST(ModConditions, ThePackagesFirstFailingConstraintSpeaks) {
  Fixture f;
  // By default the third and the fourth fail; the third speaks.
  f.package.constraints = {ordered("cam", {"a", "b"}), needs("hud", "cam"), needs("cam", "hud"),
                           ordered("cam", {"b", "c"})};
  // Satisfies all four: hud on meets the third, and b=2 fits between a=1 and c=2, the one integer
  // besides 1 that keeps both orderings.
  ModSelection all_hold = enabling("hud");
  all_hold.features["cam"].values["b"] = "2";
  // Marker texts show that success writes to neither output.
  std::string feature = "untouched", error = "untouched";
  EXPECT_TRUE(package_constraints_satisfied(f.package, all_hold, &feature, &error));
  EXPECT_EQ(feature, "untouched");
  EXPECT_EQ(error, "untouched");
  EXPECT_FALSE(package_constraints_satisfied(f.package, ModSelection{}, &feature, &error));
  // The feature reported is the constraint's owner, cam, not the missing hud.
  EXPECT_EQ(feature, "cam");
  EXPECT_EQ(error, "requires hud to be enabled");
  EXPECT_FALSE(package_constraints_satisfied(f.package, ModSelection{}, nullptr, nullptr));
  // With no constraints left, the selection that just failed is accepted.
  f.package.constraints.clear();
  EXPECT_TRUE(package_constraints_satisfied(f.package, ModSelection{}, nullptr, nullptr));
}
