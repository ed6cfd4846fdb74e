// The mod records as values: what a fresh record holds, and that copies and
// moves carry every member (a member left out of a copy shows as a
// difference against the original).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_types.h"

using namespace KelvaneV4;

namespace {

// A package with every member away from its default, each vector holding a
// record whose own members are away from theirs.
ModPackage full_package() {
  // The record lists below are filled by position, not by member name, so a member inserted in the
  // middle of a record shifts the values after it. When a record type changes, its line here must
  // change in step, or the copy test stops covering the new member.
  ModPackage p;
  p.format_version = 10;
  p.id = "kx.full";
  p.version = "2.0.0-rc.1";
  p.name = "Full";
  p.author = "a";
  p.author_links = {{"home", "https://example.invalid/"}};
  p.description = "d";
  p.license = "MIT";
  p.source_name = "src";
  p.source_url = "http://example.invalid/src";
  p.resolver = "builtin:full";
  p.prepare = "prep";
  p.save_compatibility = "isolated";
  p.channel = ModChannel::developer;
  p.origin = ModPackageOrigin::bundled;
  p.directory = "/mods/bundled/kx.full/2.0.0-rc.1";
  // The two 64-character texts differ, so a copy that swapped them would compare unequal. The same
  // holds for the repeated letters used as digests further down: c and d in the overlay, f and 0
  // in the derived disc.
  p.targets = {{"zephrun", std::string(64, 'a'), std::string(64, 'b')}};
  p.dependencies = {{"kx.core", "^1.0.0"}};
  p.conflicts = {"kx.other"};
  p.features = {{"f", "F", "au", "de", "G", ModChannel::experimental, true, true, false}};
  p.options = {{"f", "o", "O", "de", "G", ModOptionType::integer, "4", -8, 8, 4, {{"v", "V"}}, "b"}};
  p.constraints = {{"f", ModConstraintKind::requires_feature, ModConstraintDirection::nonincreasing, {"o", "p"}, "g",
                    "o", "4"}};
  p.requirements = {{"f", "kx.core", ">=1.0.0", "base", {{"o", "4"}}}};
  // The patch and the overlay are filled by name and then placed in their vectors by copy, so
  // their values must be complete before the assignment to p.patches or p.overlays.
  ModPatch patch;
  patch.feature = "f";
  patch.target = ModPatchTarget::disc_user;
  patch.offset = 0x1234;
  patch.expected = {1, 2};
  patch.replace = {3, 4};
  patch.replace_from_option = "o";
  patch.replace_from_encoding = ModValueEncoding::mips_lui_ori_u32;
  patch.replace_from_offset = 1;
  patch.replace_from_addend = -1;
  patch.omit_when_default = true;
  patch.when_option = "a";
  patch.when_value = "2";
  patch.when = {{"a", "2"}, {"b", "1"}};
  // The flag and the three members after it describe one integer condition. They are set together,
  // so a copy that loses the flag alone still differs from the original.
  patch.has_when_integer = true;
  patch.when_integer_option = "o";
  patch.when_integer_op = ModIntegerPredicateOp::gt;
  patch.when_integer_value = 3;
  patch.fields = {{2, {9}, "o", ModValueEncoding::u16le, 5}};
  patch.order = 7;
  p.patches = {patch};
  ModOverlay overlay;
  overlay.feature = "f";
  overlay.target = ModPatchTarget::disc_user;
  overlay.offset = 2048;
  overlay.file = "data/a.bin";
  overlay.resource = "r";
  overlay.resource_offset = 16;
  overlay.sha256 = std::string(64, 'c');
  overlay.expected_sha256 = std::string(64, 'd');
  overlay.size = 32;
  overlay.when = {{"o", "4"}};
  overlay.has_when_feature = true;
  overlay.when_feature_package = "kx.core";
  overlay.when_feature_feature = "base";
  // A fresh overlay holds true here, so false is the value that reveals a copy which left the
  // member out.
  overlay.when_feature_enabled = false;
  overlay.order = 3;
  p.overlays = {overlay};
  p.plugins = {{"f", "kx.plugin", {{"o", "4"}}, 2, false, true, false}};
  p.resources = {{"f", "r", "R", "de", "*.bin", "Binary", "psx-disc", true, 1024, std::string(64, 'e'), "disc", true,
                  true, "media/r.bin"}};
  p.derived_discs = {{"xdelta", "disc.vcdiff", std::string(64, 'f'), 4096, std::string(64, '0'), "o", "4", {{"o", "4"}}}};
  return p;
}

}  // namespace

TEST(ModRecords, FreshRecordsHoldTheirDefaults) {
  // Declared without an initialiser, so the values checked next come from the record's own member
  // defaults and not from anything this test supplies.
  ModPackage p;
  EXPECT_EQ(p.format_version, 0);
  EXPECT_EQ(p.resolver, "declarative");
  EXPECT_EQ(p.save_compatibility, "shared");
  EXPECT_EQ(p.channel, ModChannel::stable);
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  EXPECT_TRUE(p.id.empty() && p.version.empty() && p.name.empty() && p.directory.empty());
  EXPECT_TRUE(p.author_links.empty() && p.targets.empty() && p.dependencies.empty() && p.conflicts.empty() &&
              p.features.empty() && p.options.empty() && p.constraints.empty() && p.requirements.empty() &&
              p.patches.empty() && p.overlays.empty() && p.plugins.empty() && p.resources.empty() &&
              p.derived_discs.empty());

  EXPECT_EQ(ModRequirement{}.version, "*");
  EXPECT_EQ(ModFeatureRequirement{}.version, "*");
  EXPECT_EQ(ModFeature{}.group, "General");
  // The option is a named object because five of its members are read. The default step is 1 while
  // both bounds are 0, so a fresh option has no usable range until min and max are set.
  ModOption o;
  EXPECT_EQ(o.group, "General");
  EXPECT_EQ(o.default_value, "false");
  EXPECT_EQ(o.min, 0);
  EXPECT_EQ(o.max, 0);
  EXPECT_EQ(o.step, 1);
  EXPECT_EQ(ModResource{}.format, "file");
  EXPECT_EQ(ModPatch{}.target, ModPatchTarget::main_exe);
  EXPECT_EQ(ModOverlay{}.target, ModPatchTarget::disc_raw);
  EXPECT_TRUE(ModOverlay{}.when_feature_enabled);
  EXPECT_EQ(ModDerivedDisc{}.kind, "vcdiff");
  ModPlugin plugin;
  // The three flags are joined with "or", so one of them starting as true is enough to fail the
  // line.
  EXPECT_FALSE(plugin.netplay_local_view || plugin.netplay_input || plugin.netplay_host_output);
  ModFeatureSelection fs;
  EXPECT_FALSE(fs.enabled || fs.enabled_explicit);

  // A plan that is not ok has no fingerprint and no plan contents.
  ModResolution failed;
  // Adding an error is the one change made to this record. The checks that follow therefore show
  // that a message alone leaves ok false and the plan lists empty.
  failed.errors.push_back("kx.a/f: something failed");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.fingerprint.empty());
  EXPECT_TRUE(failed.packages.empty() && failed.writes.empty() && failed.overlays.empty() &&
              failed.derived_discs.empty() && failed.plugins.empty() && failed.resources.empty());
  EXPECT_FALSE(failed.errors.empty());

  ModPackageManager m("/mods");
  EXPECT_EQ(m.root, "/mods");
  // This flag starts as true, which is why the copy test below sets it to false before it copies a
  // manager.
  EXPECT_TRUE(m.developer_features);
  EXPECT_TRUE(m.generated_defaults.empty() && m.scan_messages.empty() && m.catalogue.empty() &&
              m.skipped_ids.empty() && m.selections.empty() && m.sources.empty());
}

TEST(ModRecords, CopiesAndMovesCarryEveryMember) {
  // The original is const, so the copies, the move and the lambda below can't alter the value they
  // are compared with.
  const ModPackage original = full_package();
  ModPackage copy = original;
  EXPECT_EQ(copy, original);
  // The move consumes the copy, not the original. The moved-from record has no promised contents,
  // so it is not read again.
  ModPackage moved = std::move(copy);
  EXPECT_EQ(moved, original);
  ModPackage assigned;
  // Assignment into an existing record is a different operation from construction, and it has to
  // replace the defaults already there, so it gets its own check.
  assigned = original;
  EXPECT_EQ(assigned, original);

  // Every member takes part in the comparison: a change anywhere shows.
  auto differs = [&](auto&& change) {
    // Starting from a new copy on each call keeps the changes apart: a difference seen in one
    // check can't be left over from the check before it.
    ModPackage p = original;
    change(p);
    return !(p == original);
  };
  EXPECT_TRUE(differs([](ModPackage& p) { p.patches[0].when_integer_value++; }));
  EXPECT_TRUE(differs([](ModPackage& p) { p.overlays[0].when_feature_enabled = true; }));
  EXPECT_TRUE(differs([](ModPackage& p) { p.resources[0].default_path.clear(); }));
  // The key "o" is already present with the value "4", so this overwrites one value inside a
  // nested map and leaves the number of entries as it was. The comparison has to look at the
  // values to notice.
  EXPECT_TRUE(differs([](ModPackage& p) { p.derived_discs[0].when["o"] = "5"; }));
  EXPECT_TRUE(differs([](ModPackage& p) { p.directory = "/elsewhere"; }));

  ModResolution plan;
  plan.ok = true;
  plan.fingerprint = std::string(64, 'a');
  // The plan stores the address of the package, not the package. The original must therefore
  // outlive both the plan and its copy, which it does as a local declared earlier in this test.
  plan.packages = {&original};
  plan.writes = {{ModPatchTarget::main_exe, 0x80010000, {0, 0}, {}, {{0, {1}}, {1, {2}}}, "kx.full", "f"}};
  plan.overlays = {{ModPatchTarget::disc_raw, 0, {7, 7}, "s", "e", "kx.full", "f"}};
  plan.derived_discs = {{"vcdiff", "p.vcdiff", "ps", 10, "os", "kx.full"}};
  plan.plugins = {{"kx.plugin", "kx.full", "f", true, false, false}};
  plan.resources = {{"kx.full", "f", "r", "/media/r.bin", "psx-disc", "s",
                     std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3})}};
  plan.diagnostics = {{"collides", "plugin:kx.plugin", "kx.full", "f", "kx.other", "g"}};
  plan.implicit_features = {{"kx.core", "base", "kx.full", "f"}};
  // Each step creates the missing entry on the way down, so one statement builds a package
  // selection, a feature selection and a value.
  plan.selections["kx.full"].features["f"].values["o"] = "4";
  plan.errors = {};
  ModResolution plan_copy = plan;
  EXPECT_EQ(plan_copy, plan);
  // Copies share the verified media bytes and point into the same catalogue.
  EXPECT_EQ(plan_copy.resources[0].bytes.get(), plan.resources[0].bytes.get());
  EXPECT_EQ(plan_copy.packages[0], &original);
  // The diagnostics belong to the copy, unlike the shared media bytes, so this edit leaves the
  // plan as it was and the two stop being equal.
  plan_copy.diagnostics[0].other_feature = "h";
  EXPECT_FALSE(plan_copy == plan);

  ModPackageManager m("/mods");
  // The catalogue is keyed by package id and then by version, so several versions of one package
  // can stand side by side.
  m.catalogue["kx.full"]["2.0.0-rc.1"] = original;
  m.selections["kx.full"].version = "2.0.0-rc.1";
  m.sources["disc"] = "/media/disc.bin";
  m.generated_defaults[{"kx.full", "f", "r"}] = "/gen/r.bin";
  m.developer_features = false;
  // The manager is compared member by member below, and each of those members was given a value
  // that an empty manager does not have.
  ModPackageManager m2 = m;
  EXPECT_EQ(m2.catalogue, m.catalogue);
  EXPECT_EQ(m2.selections, m.selections);
  EXPECT_EQ(m2.sources, m.sources);
  EXPECT_EQ(m2.generated_defaults, m.generated_defaults);
  EXPECT_FALSE(m2.developer_features);
}
