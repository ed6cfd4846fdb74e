// The launcher's provider table, driven only through its C slots over a
// scratch mods root: listings (order, chosen version, links, removable
// rules, disabled options, resources, diagnostics, cut texts), edits with
// their error text, and the commits.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_neighbours.h"
#include "launcher/api/vantro_mod_api.h"
#include "mods/mod_netplay_commit.h"
#include "mods/mod_runtime.h"
#include "tests/mods/mod_store_util.h"

using namespace KelvaneV4;
using namespace store_test;
namespace fs = std::filesystem;

namespace {

// The runtime owns one table for the whole process, so what a test changes through it or in the
// runtime state can outlast that test.
VantroCModProvider& table() { return *mod_runtime_launcher_provider(); }

// Tests must lay out packages and state.toml before calling this. Output is swallowed, and both
// captures end before the assertion so that a failure can still be printed. A failed assertion
// here leaves this helper, not the calling test.
void init(const ScratchDir& dir) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string error;
  const bool ok = mod_runtime_initialize(dir.root(), "zephrun", 0x80010000u, {}, &error, dir.root() / "bundled");
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << error;
}

int index_of(const char* id) {
  VantroCModProvider& t = table();
  for (int i = 0, n = t.package_count(t.user_data); i < n; ++i) {
    VantroCModPackage p = {};
    // A counted package may have no record, as when its pinned version is gone, so a failed get is
    // skipped instead of ending the search.
    if (t.package_get(t.user_data, i, &p) && std::strcmp(p.id, id) == 0) return i;
  }
  return -1;
}

VantroCModPackage package(const char* id) {
  VantroCModPackage p = {};
  const int i = index_of(id);
  // A missing package is a non-fatal failure, and the caller then gets a zeroed record, so its
  // later checks compare against empty fields.
  EXPECT_GE(i, 0) << id;
  if (i >= 0) table().package_get(nullptr, i, &p);
  return p;
}

// The provider lists the features of all packages in one run, and several tests use the id "f" in
// more than one package, so both ids must match. Calls such as feature("f") or feature("f", true)
// pick the store helper that makes manifest text instead.
VantroCModFeature feature(const char* package_id, const char* id) {
  VantroCModProvider& t = table();
  for (int i = 0, n = t.feature_count(t.user_data); i < n; ++i) {
    VantroCModFeature f = {};
    if (t.feature_get(t.user_data, i, &f) && std::strcmp(f.package_id, package_id) == 0 && std::strcmp(f.id, id) == 0)
      return f;
  }
  ADD_FAILURE() << "no feature " << package_id << "/" << id;
  return VantroCModFeature{};
}

// The labels run from l0 to l(n-1), so a test can tell which links were kept.
std::string links(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "[[author_link]]\nname = \"l" + std::to_string(i) + "\"\nurl = \"https://example.invalid/" +
         std::to_string(i) + "\"\n";
  return s;
}

// No default is written, and the provider then reports "false". The extra text comes last and so
// adds keys to this same option table.
std::string bool_option(const std::string& f, const std::string& id, const std::string& extra = "") {
  return "[[option]]\nfeature = \"" + f + "\"\nid = \"" + id + "\"\nlabel = \"" + id + "\"\ntype = \"boolean\"\n" + extra;
}

// The test framework builds a new fixture for every test, so each one starts with its own scratch
// directory.
class Provider : public testing::Test {
 protected:
  ScratchDir dir;
};

}  // namespace

TEST_F(Provider, VersionsListInByteOrderAndTheChosenOneIsTheHighestBySemver) {
  put_installed(dir, "a.pkg", "1.9.0", feature("f"));
  put_installed(dir, "a.pkg", "1.10.0", feature("f"));
  put(dir, "bundled", "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0", feature("f")));
  init(dir);
  VantroCModProvider& t = table();
  ASSERT_EQ(t.package_count(nullptr), 2);
  ASSERT_EQ(t.version_count(nullptr, "a.pkg"), 2);
  VantroCModVersion v = {};
  ASSERT_EQ(t.version_get(nullptr, "a.pkg", 0, &v), 1);
  // Byte order puts "1.10.0" before "1.9.0" because '1' sorts below '9', so the highest version by
  // semver sits at index 0 here.
  EXPECT_STREQ(v.version, "1.10.0");
  EXPECT_EQ(v.selected, 1);
  EXPECT_STREQ(package("a.pkg").version, "1.10.0");
  // Out of range, unknown ids and null arguments fill nothing.
  std::memset(&v, 0x5A, sizeof v);
  EXPECT_EQ(t.version_get(nullptr, "a.pkg", 2, &v), 0);
  EXPECT_EQ(t.version_get(nullptr, "a.pkg", -1, &v), 0);
  EXPECT_EQ(t.version_get(nullptr, "nope", 0, &v), 0);
  EXPECT_EQ(t.version_get(nullptr, nullptr, 0, &v), 0);
  // The record was filled with 0x5A bytes beforehand, so this value shows that the failed calls
  // did not even clear it.
  EXPECT_EQ(v.selected, 0x5A5A5A5A);
  EXPECT_EQ(t.version_count(nullptr, nullptr), 0);
  EXPECT_EQ(t.package_get(nullptr, 2, nullptr), 0);
}

TEST_F(Provider, APinnedVersionThatIsGoneCountsButDoesNotList) {
  put_installed(dir, "a.pkg", "1.0.0", feature("f", true));
  // The state asks for 2.0.0 while 1.0.0 is the version on disk. The provider does not fall back
  // to 1.0.0: the package is counted, but has no record, features or options.
  dir.write("state.toml", "format_version = 2\n[[package]]\nid = \"a.pkg\"\nversion = \"2.0.0\"\n");
  init(dir);
  VantroCModProvider& t = table();
  EXPECT_EQ(t.package_count(nullptr), 1);
  VantroCModPackage p = {};
  EXPECT_EQ(t.package_get(nullptr, 0, &p), 0);
  EXPECT_EQ(t.feature_count(nullptr), 0);
  EXPECT_EQ(t.option_get(nullptr, "a.pkg", 0, nullptr), 0);
}

TEST_F(Provider, PackageRecordsCutTextsAndKeepEightLinks) {
  const std::string long_name(300, 'n');
  // Each of these inputs is over its limit: a 600-character description, nine links where eight
  // are kept, and a 300-character name put in below.
  put_installed(dir, "a.pkg", "1.0.0", feature("f"),
                "author = \"me\"\ndescription = \"" + std::string(600, 'd') + "\"\n" + links(9));
  // The name is set by the helper; replace it with a long one.
  fs::path m = dir.root() / "installed/a.pkg/1.0.0/manifest.toml";
  std::string text = slurp(m);
  // The replaced text carries the quotes and the key, so the id line, which also holds a.pkg, is
  // left alone.
  text.replace(text.find("name = \"a.pkg\""), std::strlen("name = \"a.pkg\""), "name = \"" + long_name + "\"");
  dir.write("installed/a.pkg/1.0.0/manifest.toml", text);
  init(dir);
  const VantroCModPackage p = package("a.pkg");
  EXPECT_EQ(p.link_count, 8);
  EXPECT_STREQ(p.links[7].link_label, "l7");
  // The cut leaves one byte for the terminator, so the name keeps sizeof minus one characters.
  EXPECT_EQ(std::string(p.name), long_name.substr(0, sizeof p.name - 1));
  EXPECT_EQ(std::strlen(p.description), sizeof p.description - 1);
  const VantroCModFeature f = feature("a.pkg", "f");
  EXPECT_EQ(f.link_count, 8);
  EXPECT_STREQ(f.extra, "me");  // the package's author stands in for the feature's
}

TEST_F(Provider, RemovableFollowsTreeChoiceAndUse) {
  put(dir, "bundled", "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0", feature("f")));
  put_installed(dir, "a.pkg", "1.0.0", feature("f", true));
  put_installed(dir, "a.pkg", "2.0.0", feature("f", true));
  put_installed(dir, "c.pkg", "1.0.0", feature("f", false));
  init(dir);
  VantroCModProvider& t = table();
  EXPECT_EQ(package("b.pkg").removable, 0);  // shipped with the game
  EXPECT_EQ(package("a.pkg").removable, 0);  // chosen, feature on
  EXPECT_EQ(package("a.pkg").feature_enabled, 1);
  // The single version of c.pkg can be removed because its feature is off; being installed and not
  // in use is enough.
  EXPECT_EQ(package("c.pkg").removable, 1);
  EXPECT_EQ(package("c.pkg").feature_enabled, 0);
  VantroCModVersion old = {}, chosen = {};
  // Index 0 is 1.0.0 and index 1 is 2.0.0. With no pin in the state, the higher one is chosen.
  ASSERT_EQ(t.version_get(nullptr, "a.pkg", 0, &old), 1);
  ASSERT_EQ(t.version_get(nullptr, "a.pkg", 1, &chosen), 1);
  EXPECT_EQ(old.selected, 0);
  EXPECT_EQ(old.removable, 1);  // not chosen, even while the chosen one is in use
  EXPECT_EQ(chosen.selected, 1);
  EXPECT_EQ(chosen.removable, 0);
  VantroCModVersion bundled = {};
  ASSERT_EQ(t.version_get(nullptr, "b.pkg", 0, &bundled), 1);
  EXPECT_EQ(bundled.removable, 0);
}

TEST_F(Provider, FeatureOptionsReportValuesChoicesAndDisabled) {
  // The manifest order fixes the indexes used below: off is 0, x is 1, mode is 2 and n is 3.
  put_installed(dir, "a.pkg", "1.0.0",
                feature("f") + bool_option("f", "off") +
                    bool_option("f", "x", "disabled_by = \"off\"\n") +
                    "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"b\"\n"
                    "choice = [{ value = \"a\", label = \"A\" }, { value = \"b\", label = \"\" }]\n" +
                    int_option("f", "n", 3));
  init(dir);
  VantroCModProvider& t = table();
  EXPECT_EQ(feature("a.pkg", "f").option_count, 4);
  VantroCModOption x = {};
  ASSERT_EQ(t.feature_option_get(nullptr, "a.pkg", "f", 1, &x), 1);
  EXPECT_STREQ(x.id, "x");
  EXPECT_STREQ(x.feature_id, "f");
  EXPECT_EQ(x.disabled, 0);
  // Option x names "off" in disabled_by, so giving "off" the value true disables x. The listing
  // works this out on each read, which is why x is fetched again.
  ASSERT_EQ(t.feature_set_option(nullptr, "a.pkg", "f", "off", "true"), 1);
  ASSERT_EQ(t.feature_option_get(nullptr, "a.pkg", "f", 1, &x), 1);
  EXPECT_EQ(x.disabled, 1);
  VantroCModOption off = {};
  ASSERT_EQ(t.feature_option_get(nullptr, "a.pkg", "f", 0, &off), 1);
  EXPECT_STREQ(off.value, "true");
  EXPECT_STREQ(off.default_value, "false");

  VantroCModOption mode = {};
  ASSERT_EQ(t.feature_option_get(nullptr, "a.pkg", "f", 2, &mode), 1);
  EXPECT_EQ(mode.type, VANTRO_MOD_OPTION_CHOICE);
  EXPECT_EQ(mode.choice_count, 2);
  VantroCModChoice c = {};
  ASSERT_EQ(t.feature_choice_get(nullptr, "a.pkg", "f", "mode", 0, &c), 1);
  EXPECT_STREQ(c.value, "a");
  EXPECT_STREQ(c.label, "A");
  // The package-level slot finds the choice by option id alone, without a feature name.
  ASSERT_EQ(t.choice_get(nullptr, "a.pkg", "mode", 1, &c), 1);
  EXPECT_STREQ(c.value, "b");
  // Choices a and b take indexes 0 and 1, so 2 is past the end. The next check asks with a feature
  // the package does not have.
  EXPECT_EQ(t.feature_choice_get(nullptr, "a.pkg", "f", "mode", 2, &c), 0);
  EXPECT_EQ(t.feature_choice_get(nullptr, "a.pkg", "g", "mode", 0, &c), 0);

  VantroCModOption n = {};
  ASSERT_EQ(t.feature_option_get(nullptr, "a.pkg", "f", 3, &n), 1);
  EXPECT_EQ(n.type, VANTRO_MOD_OPTION_INT);
  EXPECT_EQ(n.max, 10);
  EXPECT_STREQ(n.value, "3");
  EXPECT_EQ(t.feature_option_get(nullptr, "a.pkg", "f", 4, &n), 0);
  // The package-level listing runs over every option too.
  ASSERT_EQ(t.option_get(nullptr, "a.pkg", 3, &n), 1);
  // Index 3 is option n again, but through this listing its record does not name the feature.
  EXPECT_STREQ(n.feature_id, "");
}

TEST_F(Provider, ResourcesSayWhetherTheirPathIsThere) {
  const fs::path file = dir.write("media/file.bin", "x");
  put_installed(dir, "a.pkg", "1.0.0",
                feature("f") +
                    "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n"
                    "file_patterns = \"*\"\nfile_description = \"Folder\"\n"
                    "[[resource]]\nfeature = \"f\"\nid = \"file\"\nlabel = \"F\"\nrequired = true\n"
                    "[[resource]]\nfeature = \"f\"\nid = \"secret\"\nlabel = \"S\"\nhidden = true\n");
  init(dir);
  VantroCModProvider& t = table();
  EXPECT_EQ(t.feature_resource_count(nullptr, "a.pkg", "f"), 2);  // the hidden one is not listed
  VantroCModResource r = {};
  ASSERT_EQ(t.feature_resource_get(nullptr, "a.pkg", "f", 0, &r), 1);
  // No path was set yet, which gets its own status, apart from the one for a path that has gone.
  EXPECT_STREQ(r.status, "Not selected");
  EXPECT_STREQ(r.text_c, "folder");
  EXPECT_STREQ(r.text_a, "*");
  EXPECT_STREQ(r.text_b, "Folder");
  // The manager refuses a file for a folder when it is chosen...
  EXPECT_EQ(t.feature_resource_set_path(nullptr, "a.pkg", "f", "dir", file.c_str()), 0);
  const fs::path folder = dir.mkdir("media/pack");
  ASSERT_EQ(t.feature_resource_set_path(nullptr, "a.pkg", "f", "dir", folder.c_str()), 1) << t.error(nullptr);
  ASSERT_EQ(t.feature_resource_get(nullptr, "a.pkg", "f", 0, &r), 1);
  EXPECT_EQ(r.present, 1);
  EXPECT_STREQ(r.status, "Selected");
  // ...but the listing sees what is there now: a file in the folder's place.
  fs::remove(folder);
  // The stored path now leads to a plain file. Existing is not enough for a folder resource, so it
  // counts as missing although the selection itself is unchanged.
  dir.write("media/pack", "not a folder");
  ASSERT_EQ(t.feature_resource_get(nullptr, "a.pkg", "f", 0, &r), 1);
  EXPECT_EQ(r.present, 0);
  EXPECT_STREQ(r.status, "Selected path is missing");
  ASSERT_EQ(t.feature_resource_set_path(nullptr, "a.pkg", "f", "file", file.c_str()), 1);
  ASSERT_EQ(t.feature_resource_get(nullptr, "a.pkg", "f", 1, &r), 1);
  EXPECT_EQ(r.required, 1);
  EXPECT_EQ(r.present, 1);
  EXPECT_EQ(std::string(r.path), file.string());
  // Two resources are listed, so index 2 is past the end and the hidden one cannot be reached by
  // index either.
  EXPECT_EQ(t.feature_resource_get(nullptr, "a.pkg", "f", 2, &r), 0);
}

TEST_F(Provider, ADiagnosticIsListedForBothParties) {
  put_installed(dir, "a.pkg", "1.0.0", feature("f"));
  put_installed(dir, "b.pkg", "1.0.0", feature("g"));
  init(dir);
  ModResolution::Diagnostic d;
  d.message = "both patch 0x80010000";
  d.location = "plugin:psx.x";
  d.package = "a.pkg";
  d.feature = "f";
  d.other_package = "b.pkg";
  d.other_feature = "g";
  // The conflict is put straight into the runtime state after initialisation, so the listing is
  // tested without having to build two packages that really clash.
  mod_runtime_state().last_resolution.diagnostics = {d};
  VantroCModProvider& t = table();
  ASSERT_EQ(t.diagnostic_count(nullptr, "a.pkg", "f"), 1);
  ASSERT_EQ(t.diagnostic_count(nullptr, "b.pkg", "g"), 1);
  // Package and feature have to match as a pair: a.pkg is a party and so is a feature g, but not
  // together.
  EXPECT_EQ(t.diagnostic_count(nullptr, "a.pkg", "g"), 0);
  VantroCModDiagnostic ra = {}, rb = {};
  ASSERT_EQ(t.diagnostic_get(nullptr, "a.pkg", "f", 0, &ra), 1);
  ASSERT_EQ(t.diagnostic_get(nullptr, "b.pkg", "g", 0, &rb), 1);
  EXPECT_EQ(ra.severity, 2);
  // The diagnostic's location is what the launcher sees as its kind.
  EXPECT_STREQ(ra.kind, "plugin:psx.x");
  EXPECT_STREQ(ra.other_package, "b.pkg");
  EXPECT_STREQ(ra.other_feature, "g");
  // Seen from b.pkg the sides are swapped, so each party reads the opposite one as the other.
  EXPECT_STREQ(rb.other_package, "a.pkg");
  EXPECT_STREQ(rb.other_feature, "f");
  const VantroCModFeature f = feature("b.pkg", "g");
  EXPECT_EQ(f.has_notice, 1);
  EXPECT_STREQ(f.notice, "both patch 0x80010000");
  EXPECT_EQ(t.diagnostic_get(nullptr, "a.pkg", "f", 1, &ra), 0);
  // The runtime state is shared by the whole process, so the made-up conflict is taken out before
  // other tests read it.
  mod_runtime_state().last_resolution = ModResolution{};
}

// A package made for other games is listed with a mark that says so, in
// its record and on each of its features; one for this game or for any
// game is not marked.
TEST_F(Provider, APackageForAnotherGameIsMarkedSo) {
  put_installed(dir, "here.pkg", "1.0.0", feature("f"));
  // The "*" target stands for any game. The package below names quell first and norv in a second
  // target table, and the mark lists them in that order.
  put(dir, "installed", "any.pkg", "1.0.0", manifest("any.pkg", "1.0.0", feature("f"), "", "*"));
  put(dir, "installed", "away.pkg", "1.0.0",
      manifest("away.pkg", "1.0.0", "[[target]]\ngame_id = \"norv\"\n" + feature("f"), "", "quell"));
  init(dir);
  const std::string mark = "Made for another game (quell, norv): it changes nothing here.";
  EXPECT_EQ(package("away.pkg").notice, mark);
  EXPECT_EQ(package("away.pkg").notice_ok, 0);
  const VantroCModFeature away = feature("away.pkg", "f");
  EXPECT_EQ(away.has_notice, 1);
  EXPECT_EQ(std::string(away.notice), mark);
  for (const char* id : {"here.pkg", "any.pkg"}) {
    EXPECT_STREQ(package(id).notice, "") << id;
    EXPECT_EQ(feature(id, "f").has_notice, 0) << id;
  }
}

// A package folder that cannot be read is the catalogue's problem: one
// record naming its folders, its manifest once and the reason.
TEST_F(Provider, AnUnreadablePackageIsACatalogueProblem) {
  put_installed(dir, "good.pkg", "1.0.0", feature("f"));
  // The channel key is given a number where the reader wants another type, which makes the whole
  // manifest unreadable.
  const fs::path bad = put(dir, "installed", "bad.pkg", "2.0.0", manifest("bad.pkg", "2.0.0", "", "channel = 3\n"));
  init(dir);
  VantroCModProvider& t = table();
  ASSERT_EQ(t.global_diagnostic_count(nullptr), 1);
  VantroCModDiagnostic d = {};
  ASSERT_EQ(t.global_diagnostic_get(nullptr, 0, &d), 1);
  EXPECT_EQ(d.severity, 2);
  EXPECT_STREQ(d.kind, "package_unreadable");
  // The package has no readable manifest, so the record carries the id and version its folder was
  // stored under.
  EXPECT_STREQ(d.other_package, "bad.pkg 2.0.0");
  const std::string message = d.message;
  // Searching backwards from position 0 can match just at the start, so this checks how the
  // message begins.
  EXPECT_EQ(message.rfind("not read: " + bad.string() + ": ", 0), 0u) << message;
  // The prefix "not read: " is 10 characters long, so this search begins right after the first
  // path and would find a second one.
  EXPECT_EQ(message.find(bad.string(), 10 + bad.string().size()), std::string::npos) << "the path once: " << message;
  // One line, with the spot in the file and what is wrong there.
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_NE(message.find(" at line 5 (channel = 3): the actual type is integer"), std::string::npos) << message;
  EXPECT_EQ(t.global_diagnostic_get(nullptr, 1, &d), 0);
  EXPECT_GE(index_of("good.pkg"), 0);
  // The broken package is left out of the listing and does not keep the good one from loading.
  EXPECT_LT(index_of("bad.pkg"), 0);
}

TEST_F(Provider, EditsKeepTheLastErrorUntilTheNextEdit) {
  put_installed(dir, "a.pkg", "1.0.0", feature("f") + int_option("f", "n", 1));
  init(dir);
  VantroCModProvider& t = table();
  // This package has features, so switching it on as a whole is refused; the package-level option
  // call below is refused for the same reason.
  EXPECT_EQ(t.enable(nullptr, "a.pkg", 1), 0);
  EXPECT_STREQ(t.error(nullptr), "feature-style packages must be enabled per feature");
  EXPECT_EQ(t.set_option(nullptr, "a.pkg", "n", "2"), 0);
  EXPECT_STREQ(t.error(nullptr), "feature-style package options must name a feature");
  // A null argument changes nothing, not even the error text.
  EXPECT_EQ(t.feature_enable(nullptr, "a.pkg", nullptr, 1), 0);
  EXPECT_STREQ(t.error(nullptr), "feature-style package options must name a feature");
  EXPECT_EQ(t.select(nullptr, "a.pkg", "9.9.9"), 0);
  EXPECT_STREQ(t.error(nullptr), "package version is not installed");
  EXPECT_EQ(t.feature_enable(nullptr, "a.pkg", "f", 1), 1);
  // A successful edit empties the error text, so the launcher does not show an old failure.
  EXPECT_STREQ(t.error(nullptr), "");
  EXPECT_EQ(feature("a.pkg", "f").enabled, 1);
  // The helper's option has a maximum of 10, so 11 is refused and 7 is accepted.
  EXPECT_EQ(t.feature_set_option(nullptr, "a.pkg", "f", "n", "11"), 0);
  EXPECT_STRNE(t.error(nullptr), "");
  EXPECT_EQ(t.feature_set_option(nullptr, "a.pkg", "f", "n", "7"), 1);
  EXPECT_STREQ(t.error(nullptr), "");
  // Edits are not saved: only a commit writes state.toml.
  EXPECT_FALSE(fs::exists(dir.root() / "state.toml"));
}

TEST_F(Provider, CommitsWriteStateOnlyForALocalGame) {
  put_installed(dir, "a.pkg", "1.0.0", feature("f"));
  init(dir);
  VantroCModProvider& t = table();
  ASSERT_EQ(t.feature_enable(nullptr, "a.pkg", "f", 1), 1);
  // With negotiation off and no netplay profile registered, the commit below has no agreed content
  // to run with and clears the mods.
  mod_runtime_set_netplay_content_negotiation(false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(t.commit_netplay(nullptr, nullptr), 1);  // no negotiation, no profile: vanilla
  EXPECT_NE(testing::internal::GetCapturedStdout().find("mods cleared for netplay"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.root() / "state.toml"));
  // Clearing the mods still counts as installing a plan; it is the plan's ok flag that shows no
  // mods are in effect.
  EXPECT_TRUE(mod_runtime_state().plan_installed);
  EXPECT_FALSE(mod_runtime_state().plan.ok);
  ASSERT_EQ(t.commit(nullptr, nullptr), 1) << t.error(nullptr);  // a null disc commits with an empty path
  EXPECT_STREQ(t.error(nullptr), "");
  EXPECT_TRUE(mod_runtime_state().source_disc.empty());
  // The netplay commit did not drop the edit made before it: the local commit still writes a.pkg
  // to state.toml.
  EXPECT_NE(slurp(dir.root() / "state.toml").find("package_id = \"a.pkg\""), std::string::npos);
}

TEST_F(Provider, HiddenFeaturesFlagIsSetFromTheSettings) {
  // The table can be used without initialising the runtime, as this test does. The flag lives in
  // the shared table, so the second call also puts it back to 0.
  mod_runtime_set_hide_hidden_features(1);
  EXPECT_EQ(table().hide_hidden_features, 1);
  mod_runtime_set_hide_hidden_features(0);
  EXPECT_EQ(table().hide_hidden_features, 0);
  // These two slots are null, so code using the table has to check them before use.
  EXPECT_EQ(table().archive_patterns, nullptr);
  EXPECT_EQ(table().commit_live, nullptr);
}
