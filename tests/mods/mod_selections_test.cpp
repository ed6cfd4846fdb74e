// Selections: the queries, the editors (each failure leaves the selections
// as they were), the in-package requirement cascades, the effective
// selections across packages, and removing installed versions.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/mod_packages.h"
#include "tests/mods/mod_store_util.h"

using namespace KelvaneV4;
using namespace store_test;
namespace fs = std::filesystem;

namespace {

// Fails unless the edit is refused with `message` and changes nothing.
template <typename Edit>
void expect_refused(ModPackageManager& m, const std::string& message, Edit edit, const char* what) {
  // The whole map is compared, so a refused edit that merely added an empty entry for an unknown
  // id, as `operator[]` does, would fail too.
  const auto before = m.selections;
  std::string error;
  EXPECT_FALSE(edit(&error)) << what;
  EXPECT_EQ(error, message) << what;
  EXPECT_EQ(m.selections, before) << what;
}

// An option that names no feature makes this a legacy package: it is switched as a whole and
// edited through `set_option`. The range 0 to 4 lets "3" through and refuses "9".
std::string legacy_with_option() {
  return "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 4\ndefault = 1\n";
}

}  // namespace

TEST(ModSelections, QueriesFollowTheChosenVersion) {
  ScratchDir dir;
  // The two versions differ on purpose: `f` is on by default only in 1.0.0, `g` exists only in
  // 1.10.0, and option `a` defaults to 2 or 7. Each answer below therefore shows which version was
  // asked.
  put_installed(dir, "p", "1.0.0", feature("f", true) + int_option("f", "a", 2));
  put_installed(dir, "p", "1.10.0", feature("f", false) + feature("g", true) + int_option("f", "a", 7));
  put_installed(dir, "lonely", "1.0.0", feature("f"));
  ModPackageManager m = scanned(dir);
  EXPECT_EQ(m.selected_package("p")->version, "1.10.0") << "newest by version order, not by text";
  EXPECT_FALSE(m.feature_enabled("p", "f"));
  EXPECT_TRUE(m.feature_enabled("p", "g"));
  EXPECT_EQ(m.feature_option_value("p", "f", "a"), "7");
  // Writing the version pins the package. From here the defaults of 1.0.0 apply, and `g`, which
  // that version lacks, has no record to return.
  m.selections["p"].version = "1.0.0";
  EXPECT_TRUE(m.feature_enabled("p", "f"));
  EXPECT_EQ(m.selected_feature("p", "g"), nullptr);
  m.selections["p"].features["f"].values["a"] = "4";
  EXPECT_EQ(m.feature_option_value("p", "f", "a"), "4");
  // An empty resolution holds no stored values, so the "4" set above is not seen. The version
  // still comes from the manager's pin: the answer is 1.0.0's default 2, where the newest version
  // would have given 7.
  ModResolution r;
  EXPECT_EQ(m.feature_option_value(r, "p", "f", "a"), "2") << "the resolution's selections, the stored version";
  // A pinned version that is not installed is not replaced by the newest one. The package has no
  // record then, and the queries fall back to off and to an empty value.
  m.selections["p"].version = "3.0.0";
  EXPECT_EQ(m.selected_package("p"), nullptr);
  EXPECT_FALSE(m.feature_enabled("p", "f"));
  EXPECT_EQ(m.feature_option_value("p", "f", "a"), "");
  // The subscript alone creates an entry, and that is enough to be listed. The result is in id
  // order although "zz.gone" went in first. `p` is absent from it: its pinned version is missing,
  // but its id is still in the catalogue.
  m.selections["zz.gone"];
  m.selections["aa.gone"];
  EXPECT_EQ(m.dormant_selections(), (std::vector<std::string>{"aa.gone", "zz.gone"}));
}

TEST(ModSelections, EditorsCheckBeforeTheyChange) {
  ScratchDir dir;
  put(dir, "installed", "old", "1.0.0", manifest("old", "1.0.0", legacy_with_option()));
  // Both options have valid defaults, 2 and 5, and the constraint ties them together as lo <= hi.
  // This allows an edit whose value is fine alone but wrong beside the other option.
  put_installed(dir, "feat", "1.0.0",
                feature("f") + int_option("f", "lo", 2) + int_option("f", "hi", 5) +
                    "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                    "options = [\"lo\", \"hi\"]\n");
  ModPackageManager m = scanned(dir);
  std::string error;
  // The accepted edits come first, so the refusals further down cannot be blamed on packages that
  // refuse everything. They also leave `hi` at 9 for the constraint case.
  ASSERT_TRUE(m.set_enabled("old", true, &error)) << error;
  ASSERT_TRUE(m.set_option("old", "speed", "3", &error)) << error;
  ASSERT_TRUE(m.select_version("old", "1.0.0", &error)) << error;
  EXPECT_TRUE(m.selections["old"].enabled);
  EXPECT_EQ(m.selections["old"].values["speed"], "3");
  ASSERT_TRUE(m.set_feature_option("feat", "f", "hi", "9", &error)) << error;
  ASSERT_TRUE(m.set_feature_enabled("feat", "f", true, &error)) << error;

  // Builds the edit for one package. `pkg` and `v` are captured by value because the returned
  // lambda runs after this call has ended, while `m` outlives them both and is held by reference.
  auto on = [&](const char* pkg, bool v) { return [&m, pkg, v](std::string* e) { return m.set_enabled(pkg, v, e); }; };
  expect_refused(m, "package is not installed", on("nope", true), "unknown package");
  expect_refused(m, "feature-style packages must be enabled per feature", on("feat", true), "feature-style");
  expect_refused(m, "package version is not installed",
                 [&](std::string* e) { return m.select_version("old", "9.9.9", e); }, "version not there");
  expect_refused(m, "package version is not installed",
                 [&](std::string* e) { return m.select_version("old", "", e); }, "empty version");
  expect_refused(m, "feature-style package options must name a feature",
                 [&](std::string* e) { return m.set_option("feat", "lo", "1", e); }, "feature-style option");
  expect_refused(m, "unknown package option",
                 [&](std::string* e) { return m.set_option("old", "nope", "1", e); }, "unknown option");
  expect_refused(m, "invalid option value",
                 [&](std::string* e) { return m.set_option("old", "speed", "9", e); }, "out of range");
  expect_refused(m, "unknown feature option",
                 [&](std::string* e) { return m.set_feature_option("feat", "f", "nope", "1", e); }, "no option");
  // A package without features is shown as having one called "legacy", but its options are not
  // reachable through the feature editor.
  expect_refused(m, "unknown feature option",
                 [&](std::string* e) { return m.set_feature_option("old", "legacy", "speed", "1", e); },
                 "the legacy feature");
  expect_refused(m, "invalid feature option value",
                 [&](std::string* e) { return m.set_feature_option("feat", "f", "lo", "x", e); }, "bad value");
  // `hi` was raised to 9 above, so lo = 10 passes the check of the value itself and fails only the
  // order check, 10 <= 9.
  expect_refused(m, "feat/f: lo must be less than or equal to hi",
                 [&](std::string* e) { return m.set_feature_option("feat", "f", "lo", "10", e); }, "constraint");
  expect_refused(m, "unknown package feature",
                 [&](std::string* e) { return m.set_feature_enabled("feat", "x", true, e); }, "no feature");
  // The pin is written directly because `select_version` would refuse it. With no record for the
  // chosen version, even switching the package off is refused.
  m.selections["old"].version = "2.0.0";
  expect_refused(m, "package/version is not installed", on("old", false), "pinned version gone");
  expect_refused(m, "package/version is not installed",
                 [&](std::string* e) { return m.set_option("old", "speed", "1", e); }, "pinned version gone");
}

TEST(ModSelections, InPackageRequirementsCascade) {
  ScratchDir dir;
  // c needs b, b needs a; d needs a's option m at 3; e needs itself through f.
  put_installed(dir, "p", "1.0.0",
                feature("a") + feature("b") + feature("c") + feature("d") + feature("e") + feature("f") +
                    int_option("a", "m", 1) + requires_feature("c", "b") + requires_feature("b", "a") +
                    requires_feature("d", "a", "requires_option = \"m\"\nrequires_value = \"3\"\n") +
                    requires_feature("e", "f") + requires_feature("f", "e"));
  ModPackageManager m = scanned(dir);
  std::string error;
  // Switching on `c` walks its requirements: c needs b, b needs a, so all three are on after a
  // single call.
  ASSERT_TRUE(m.set_feature_enabled("p", "c", true, &error)) << error;
  EXPECT_TRUE(m.feature_enabled("p", "a") && m.feature_enabled("p", "b") && m.feature_enabled("p", "c"));
  // A requirement may carry an option value as well. Enabling `d` raises a's option `m` from its
  // default 1 to 3.
  ASSERT_TRUE(m.set_feature_enabled("p", "d", true, &error)) << error;
  EXPECT_EQ(m.feature_option_value("p", "a", "m"), "3");
  // The way back runs through dependents: b and d need a directly, c only through b. One pass over
  // a's direct dependents would leave c on without its requirement.
  ASSERT_TRUE(m.set_feature_enabled("p", "a", false, &error)) << error;
  for (const char* f : {"a", "b", "c", "d"}) EXPECT_FALSE(m.feature_enabled("p", f)) << f << ": off in one call";
  // Enabling `d` brings `a` back with m at 3. Moving m to 2 then breaks d's condition, but `a`
  // stays on, because the requirement points from d to a and not the other way.
  ASSERT_TRUE(m.set_feature_enabled("p", "d", true, &error)) << error;
  ASSERT_TRUE(m.set_feature_option("p", "a", "m", "2", &error)) << error;
  EXPECT_FALSE(m.feature_enabled("p", "d")) << "the option it needed changed";
  EXPECT_TRUE(m.feature_enabled("p", "a"));
  // e and f require each other. The walk has to remember which features it is already working on,
  // or it would never finish.
  ASSERT_TRUE(m.set_feature_enabled("p", "e", true, &error)) << error << ": a cycle ends";
  EXPECT_TRUE(m.feature_enabled("p", "f"));

  // Works on a copy, so the scanned catalogue stays intact. The bad constraint belongs to `a`
  // while `c` is requested; the walk meets it two steps down, and the error names `a`, where the
  // constraint sits.
  ModPackage bad = m.catalogue["p"]["1.0.0"];
  bad.constraints.push_back({"a", ModConstraintKind::requires_feature, {}, {}, "missing", "", ""});
  ModSelection sel;
  std::set<std::string> visiting;
  EXPECT_FALSE(apply_feature_requirements(bad, sel, "c", visiting, &error));
  EXPECT_EQ(error, "a: has an invalid feature requirement");
  // The set of features in progress has to be emptied on the failing path too, as a caller that
  // passes it again would otherwise find features wrongly marked as being visited.
  EXPECT_TRUE(visiting.empty());
}

TEST(ModSelections, EffectiveSelectionsFollowRequirementsAcrossPackages) {
  ScratchDir dir;
  // `main` is on by default and carries six edges: lib/core can be met, lib/extra waits for mode 2
  // while the default is 1, and absent/x, lib/nope and old/f must fail in three different ways.
  // `quiet` is off, so its edge is not followed and adds no second record for core.
  put_installed(dir, "app", "1.0.0",
                feature("main", true) + feature("quiet") + int_option("main", "mode", 1) +
                    requirement("main", "lib", "core") +
                    requirement("main", "lib", "extra", "when = { mode = \"2\" }\n") +
                    requirement("quiet", "lib", "core") + requirement("main", "absent", "x") +
                    requirement("main", "lib", "nope") + requirement("main", "old", "f", "version = \">=2.0.0\"\n"));
  // `core` needs `dep` beside it and app/main in return, which closes a cycle between the two
  // packages that the passes have to settle.
  put_installed(dir, "lib", "1.0.0",
                feature("core", false) + feature("extra") + feature("dep") + requires_feature("core", "dep") +
                    requirement("core", "app", "main"));
  put_installed(dir, "old", "1.0.0", feature("f"));
  ModPackageManager m = scanned(dir);
  m.selections["untouched.gone"].enabled = true;
  const auto stored = m.selections;
  std::vector<ModResolution::ImplicitFeature> implicit;
  std::vector<ModResolution::Diagnostic> diagnostics;
  std::vector<std::string> errors;
  auto eff = m.effective_selections(&implicit, &diagnostics, &errors);
  EXPECT_EQ(m.selections, stored) << "the stored selections are never changed";
  EXPECT_EQ(eff.count("untouched.gone"), 1u);
  // One record, though two features of lib were switched on: records are kept for requirements
  // between packages, and app/main, which core asks for, was already on.
  ASSERT_EQ(implicit.size(), 1u);
  EXPECT_EQ(implicit[0], (ModResolution::ImplicitFeature{"lib", "core", "app", "main"}));
  const ModSelection& lib = eff["lib"];
  // The package switch stays off. In a feature-style package the features alone say what runs.
  EXPECT_FALSE(lib.enabled);
  EXPECT_TRUE(lib.features.at("core").enabled);
  EXPECT_TRUE(lib.features.at("dep").enabled) << "what the required feature needs in its own package";
  EXPECT_EQ(lib.features.count("extra"), 0u) << "its condition does not hold";
  // The errors keep the order in which the manifest lists the requirements, and each diagnostic
  // below has the same index as its error.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "app/main requires absent/x, but package absent is not in this build's mod catalog",
                        "app/main requires lib/nope, but lib 1.0.0 has no feature nope",
                        "app/main requires old/f, but old 1.0.0 does not satisfy >=2.0.0"}))
      << "each failing edge once, however many passes ran";
  ASSERT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics[0], (ModResolution::Diagnostic{errors[0], "requirement:absent/x", "app", "main", "absent", "x"}));
  EXPECT_TRUE(m.feature_implicitly_enabled("lib", "core"));
  EXPECT_FALSE(m.feature_implicitly_enabled("lib", "dep")) << "switched on inside its package: no record";
  EXPECT_FALSE(m.feature_implicitly_enabled("app", "main")) << "on by its default";

  // A condition that holds after an edit; an explicit "off" is overruled.
  std::string error;
  // With mode at 2 the `when` clause holds and the edge to lib/extra becomes live. The next line
  // stores an explicit off for that feature, and the requirement still wins in the effective
  // result.
  ASSERT_TRUE(m.set_feature_option("app", "main", "mode", "2", &error)) << error;
  ASSERT_TRUE(m.set_feature_enabled("lib", "extra", false, &error)) << error;
  implicit.clear();
  // The three output pointers are optional, each on its own. `implicit` is cleared before the call
  // so that the count covers this run only: core and extra.
  eff = m.effective_selections(&implicit, nullptr, nullptr);
  EXPECT_TRUE(eff["lib"].features.at("extra").enabled);
  EXPECT_EQ(implicit.size(), 2u);

  // lib is in the catalogue but its pin is not, which gets its own wording, apart from that for a
  // package that is absent altogether. It is read at index 0 because lib/core is main's first
  // requirement.
  m.selections["lib"].version = "0.9.0";
  errors.clear();
  m.effective_selections(nullptr, nullptr, &errors);
  EXPECT_EQ(errors.at(0), "app/main requires lib/core, but the selected version of lib is not installed");

  // A manager that was never scanned has an empty catalogue. Its selections come back unchanged
  // and no requirement is looked at.
  ModPackageManager nothing(dir.root() / "none");
  nothing.selections["x"].enabled = true;
  EXPECT_EQ(nothing.effective_selections(nullptr, nullptr, nullptr), nothing.selections);
}

TEST(ModSelections, AnInvalidRequirementInsideTheRequiredPackageIsReported) {
  ScratchDir dir;
  put_installed(dir, "a", "1.0.0", feature("f", true) + requirement("f", "p", "g"));
  put_installed(dir, "p", "1.0.0", feature("g") + feature("h") + requires_feature("g", "h"));
  ModPackageManager m = scanned(dir);
  // The manifest reader refuses an unknown target; a package record can
  // still carry one (a stripped developer feature).
  m.catalogue["p"]["1.0.0"].constraints[0].requires_feature = "gone";
  std::vector<std::string> errors;
  // p has no stored selection, so working on g starts from a fresh one. The failure is found while
  // adding what g needs, and that half-made selection must not reach the result.
  auto eff = m.effective_selections(nullptr, nullptr, &errors);
  EXPECT_EQ(errors, (std::vector<std::string>{"a/f requires p/g, but g: has an invalid feature requirement"}));
  EXPECT_EQ(eff.count("p"), 0u) << "the failed copy is dropped";
}

TEST(ModSelections, RemoveVersionRefusesWhatIsNeededAndStaysInsideTheInstalledTree) {
  ScratchDir dir, elsewhere;
  put(dir, "bundled", "ship", "1.0.0", manifest("ship", "1.0.0", feature("f")));
  put_installed(dir, "lib", "1.0.0", feature("core"));
  put_installed(dir, "lib", "2.0.0", feature("core"));
  // "^1.0.0" takes lib 1.0.0 but not 2.0.0, so one version of lib is held by this dependency and
  // the other is free to go.
  put_installed(dir, "user", "1.0.0", feature("f", true), "[[dependency]]\nid = \"lib\"\nversion = \"^1.0.0\"\n");
  // `needed` has no selection of its own and is kept only by this cross-package requirement from a
  // feature that is on by default.
  put_installed(dir, "req", "1.0.0", feature("f", true) + requirement("f", "needed", "g"));
  put_installed(dir, "needed", "1.0.0", feature("g"));
  put_installed(dir, "active", "1.0.0", feature("f", true));
  put_installed(dir, "spare", "1.0.0", feature("f"));
  // The real folder lives in another scratch directory and is reached through a symbolic link. The
  // scan follows the link and lists the package; removal must not follow it.
  elsewhere.write("linked/1.0.0/manifest.toml", manifest("linked", "1.0.0", feature("f")));
  fs::create_directory_symlink(elsewhere.root() / "linked", dir.root() / "installed/linked");
  ModPackageManager m = scanned(dir);
  ASSERT_EQ(m.catalogue.count("linked"), 1u);
  // Choosing 2.0.0 takes 1.0.0 out of use, so that the refusal to remove 1.0.0 can come only from
  // user's dependency on it.
  m.selections["lib"].version = "2.0.0";
  auto remove = [&](const char* id, const char* v) { return [&m, id, v](std::string* e) { return m.remove_version(id, v, e); }; };
  expect_refused(m, "cannot remove an active package version", remove("active", "1.0.0"), "active");
  expect_refused(m, "cannot remove a version required by req/f", remove("needed", "1.0.0"), "implicit");
  expect_refused(m, "cannot remove a version required by user", remove("lib", "1.0.0"), "dependency");
  expect_refused(m, "package version is not installed", remove("spare", "9.0.0"), "absent");
  expect_refused(m, "cannot remove a bundled package; it ships with the game", remove("ship", "1.0.0"), "bundled");
  std::string error;
  // `expect_refused` wants the full message, and only the beginning of this one is fixed, so the
  // result and the catalogue are checked by hand.
  EXPECT_FALSE(m.remove_version("linked", "1.0.0", &error));
  EXPECT_EQ(error.rfind("cannot remove package version: ", 0), 0u) << error;
  EXPECT_TRUE(fs::exists(elsewhere.root() / "linked/1.0.0/manifest.toml")) << "a linked folder is never deleted";
  EXPECT_EQ(m.catalogue.count("linked"), 1u);

  // The pin creates a selection without switching anything on. Removal is therefore allowed, and
  // the entry must outlive the package it names.
  m.selections["spare"].version = "1.0.0";
  ASSERT_TRUE(m.remove_version("spare", "1.0.0", &error)) << error;
  EXPECT_FALSE(fs::exists(dir.root() / "installed/spare/1.0.0"));
  EXPECT_EQ(m.catalogue.count("spare"), 0u);
  EXPECT_EQ(m.selections.count("spare"), 1u) << "the selection stays, dormant now";
  // lib is pinned to 2.0.0, but none of its features is on, so the pin alone does not hold the
  // version. 1.0.0 keeps lib in the catalogue, whereas spare lost its only version and its entry
  // with it.
  ASSERT_TRUE(m.remove_version("lib", "2.0.0", &error)) << error << ": ^1.0.0 does not need 2.0.0";
  EXPECT_EQ(m.catalogue["lib"].count("1.0.0"), 1u);
}
