// The mod catalogue over a fake provider: what refresh() copies and leaves
// out, feature edits in provider and live mode, package edits, and commit,
// install and remove with their messages.
#include <gtest/gtest.h>

#include <string>

#include "launcher/kxl_mods.h"
#include "tests/launcher/launcher_fakes.h"
#include "tests/scratch_dir.h"

namespace {

using kxl::ModCatalog;

struct Catalog : ::testing::Test {
  FakeMods host;
  ModCatalog cat;
  void SetUp() override { cat.provider = &host.table; }
  // Features a (with option o), b and c of package kx, copied.
  void three_features() {
    host.add_feature("kx", "a", "").options = {FakeMods::option("o", "1")};
    host.add_feature("kx", "b", "");
    host.add_feature("kx", "c", "");
    cat.refresh(true);
  }
};

TEST_F(Catalog, RefreshCopiesAndGroups) {
  auto& wide = host.add_feature("kx.wide", "widescreen", "Display");
  wide.options = {FakeMods::option("mode", "16:9", 2), FakeMods::option("hud", "true")};
  wide.diagnostics.resize(2);
  wide.resources.resize(1);
  VANTRO_TEXT_SET(wide.resources[0].id, "pack");
  host.add_feature("kx.hud", "hud", "");  // no group
  host.add_feature("kx.dev", "trace", "Display", 2);
  host.add_feature("kx.exp", "fast", "Speed", 1);
  host.add_feature("kx.hid", "secret", "", 0, true);
  host.add_feature("kx.misc", "misc", "");
  auto& p = host.add_package("kx.wide", "1.0");
  p.rec.option_count = 1;
  p.options = {FakeMods::option("pack", "a", 3)};
  p.versions.resize(2);
  host.global.resize(1);

  cat.refresh(true);
  ASSERT_EQ(cat.features.size(), 6u);
  EXPECT_EQ(cat.features[0].options.size(), 2u);
  EXPECT_EQ(cat.features[0].options[0].choices.size(), 2u);
  EXPECT_STREQ(cat.features[0].options[0].choices[1].value, "mode-1");
  EXPECT_EQ(cat.features[0].diagnostics.size(), 2u);
  EXPECT_EQ(cat.features[0].resources.size(), 1u);
  ASSERT_EQ(cat.views.size(), 1u);
  EXPECT_EQ(cat.views[0].versions.size(), 2u);
  ASSERT_EQ(cat.views[0].options.size(), 1u);
  EXPECT_EQ(cat.views[0].options[0].choices.size(), 3u);
  EXPECT_EQ(cat.diagnostics.size(), 1u);

  // Groups in order of their first feature; no group is "General".
  ASSERT_EQ(cat.groups.size(), 3u);
  EXPECT_EQ(cat.groups[0].name, "Display");
  EXPECT_EQ(cat.groups[0].feature_indices, (std::vector<int>{0, 2}));
  EXPECT_EQ(cat.groups[1].name, "General");
  EXPECT_EQ(cat.groups[1].feature_indices, (std::vector<int>{1, 4, 5}));
  EXPECT_EQ(cat.groups[2].name, "Speed");

  // Developer features only when asked; hidden ones when the provider hides
  // them. A package of developer features alone leaves the package list with
  // them, unless the player has one of them on.
  host.add_package("kx.dev", "1.0");
  host.add_package("kx.dev.on", "1.0").rec.feature_enabled = 1;
  host.add_feature("kx.dev.on", "probe", "", 2);
  cat.refresh(true);
  ASSERT_EQ(cat.views.size(), 3u);
  cat.refresh(false);
  EXPECT_EQ(cat.find("kx.dev", "trace"), nullptr);
  EXPECT_NE(cat.find("kx.exp", "fast"), nullptr);  // experimental stays
  ASSERT_EQ(cat.views.size(), 2u);
  EXPECT_STREQ(cat.views[0].info.id, "kx.wide");
  EXPECT_STREQ(cat.views[1].info.id, "kx.dev.on");
  host.table.hide_hidden_features = 1;
  cat.refresh(false);
  EXPECT_EQ(cat.find("kx.hid", "secret"), nullptr);
  EXPECT_EQ(cat.features.size(), 4u);

  // find(): exact ids only.
  EXPECT_NE(cat.find("kx.wide", "widescreen"), nullptr);
  EXPECT_EQ(cat.find("KX.wide", "widescreen"), nullptr);
  EXPECT_EQ(cat.find("kx.wide", "Widescreen"), nullptr);
  EXPECT_EQ(cat.find(nullptr, "widescreen"), nullptr);
  EXPECT_EQ(cat.find("kx.wide", nullptr), nullptr);
}

TEST_F(Catalog, RefreshWithMissingOperations) {
  host.add_feature("a", "f", "");
  for (int i = 0; i < 4; ++i) host.add_package(("p" + std::to_string(i)).c_str(), "1");
  host.packages[2].get_fails = true;
  cat.dirty = true;
  cat.revision = 5;
  cat.restart_keys.insert("a/f");

  host.table.feature_get = nullptr;  // no features at all
  cat.refresh(true);
  EXPECT_TRUE(cat.features.empty());
  EXPECT_TRUE(cat.groups.empty());
  ASSERT_EQ(cat.packages.size(), 3u);  // the one that failed is dropped
  EXPECT_EQ(cat.views.size(), 3u);
  EXPECT_STREQ(cat.views[2].info.id, "p3");
  EXPECT_TRUE(cat.dirty);  // kept by refresh
  EXPECT_EQ(cat.revision, 5);
  EXPECT_EQ(cat.restart_keys.size(), 1u);

  cat.provider = nullptr;
  cat.refresh(true);
  EXPECT_TRUE(cat.packages.empty());
}

TEST_F(Catalog, ProviderModeEdits) {
  three_features();

  kxl::ModFeature* a = cat.find("kx", "a");
  ASSERT_TRUE(cat.set_enabled(*a, true));
  EXPECT_EQ(a->info.enabled, 1);
  EXPECT_TRUE(cat.dirty);
  ASSERT_TRUE(cat.set_option(*a, a->options[0], a->options[0].info.value));  // the value may be the field itself
  ASSERT_TRUE(cat.set_option(*a, a->options[0], "7"));
  EXPECT_STREQ(a->options[0].info.value, "7");
  EXPECT_EQ(host.last_value, "7");

  // Three enabled, the provider refuses one: two turned off, one stays on.
  for (auto& x : cat.features) ASSERT_TRUE(cat.set_enabled(x, true));
  host.feature("kx", "b")->refuse = true;
  EXPECT_EQ(cat.disable_all(), 2);
  EXPECT_EQ(cat.find("kx", "b")->info.enabled, 1);
  EXPECT_EQ(cat.find("kx", "a")->info.enabled, 0);

  // A refused or missing operation changes nothing.
  cat.dirty = false;
  EXPECT_FALSE(cat.set_enabled(*cat.find("kx", "b"), false));
  host.table.feature_set_option = nullptr;
  EXPECT_FALSE(cat.set_option(*a, a->options[0], "9"));
  EXPECT_STREQ(a->options[0].info.value, "7");
  EXPECT_FALSE(cat.dirty);
}

TEST_F(Catalog, LiveModeEdits) {
  three_features();
  for (auto& x : cat.features) ASSERT_TRUE(cat.set_enabled(x, true));
  const int provider_calls = host.enables;

  std::vector<std::string> seen;
  int answer = 0;
  cat.live_apply = [&](const char* pkg, const char* feat, const char* opt, const char* value) {
    seen.push_back(std::string(pkg) + "/" + feat + "/" + (opt ? opt : "-") + "=" + value);
    return answer;
  };
  kxl::ModFeature* a = cat.find("kx", "a");
  EXPECT_TRUE(cat.set_enabled(*a, true));
  EXPECT_TRUE(cat.set_enabled(*a, true));
  EXPECT_EQ(cat.restart_keys, (std::set<std::string>{"kx/a"}));  // once, however often
  EXPECT_TRUE(cat.set_option(*a, a->options[0], "5"));
  EXPECT_STREQ(a->options[0].info.value, "5");
  EXPECT_EQ(seen.back(), "kx/a/o=5");
  EXPECT_EQ(seen.front(), "kx/a/-=true");

  // Every enabled feature is turned off whatever the hook answers.
  EXPECT_EQ(cat.disable_all(), 3);
  EXPECT_EQ(seen.back(), "kx/c/-=false");
  EXPECT_EQ(host.enables, provider_calls);  // the provider was never asked
  EXPECT_EQ(cat.restart_keys.size(), 3u);
  answer = 1;
  cat.restart_keys.clear();
  EXPECT_TRUE(cat.set_enabled(*a, true));
  EXPECT_TRUE(cat.restart_keys.empty());
}

TEST_F(Catalog, PackageEdits) {
  auto& p = host.add_package("kx.pack", "1.0", true);
  p.rec.option_count = 1;
  p.options = {FakeMods::option("o", "x")};
  auto& f = host.add_feature("kx.pack", "f", "");
  f.resources.resize(2);
  VANTRO_TEXT_SET(f.resources[0].id, "r");
  VANTRO_TEXT_SET(f.resources[1].id, "r");
  cat.refresh(true);
  cat.live_apply = [](const char*, const char*, const char*, const char*) {
    return 1;
  };  // packages still go to the provider

  kxl::ModPackageView& v = cat.views[0];
  EXPECT_TRUE(cat.set_package_enabled(v, true));
  EXPECT_EQ(v.info.feature_enabled, 1);
  EXPECT_TRUE(cat.set_package_option(v, v.options[0], "y"));
  EXPECT_STREQ(v.options[0].info.value, "y");
  EXPECT_TRUE(cat.select_version(v.info, "2.0"));
  kxl::ModFeature* feat = cat.find("kx.pack", "f");
  const VantroCModResource r = feat->resources[0];
  EXPECT_TRUE(cat.set_resource(*feat, r, "/data/pack"));
  EXPECT_STREQ(feat->resources[0].path, "/data/pack");
  EXPECT_STREQ(feat->resources[1].path, "/data/pack");

  // Missing operations and refusals: false, nothing changed.
  cat.dirty = false;
  host.table.enable = nullptr;
  EXPECT_FALSE(cat.set_package_enabled(v, false));
  EXPECT_EQ(v.info.feature_enabled, 1);
  VantroCModPackage unknown = v.info;
  VANTRO_TEXT_SET(unknown.id, "nope");
  EXPECT_FALSE(cat.select_version(unknown, "1"));
  host.table.feature_resource_set_path = nullptr;
  EXPECT_FALSE(cat.set_resource(*feat, r, "/other"));
  EXPECT_FALSE(cat.dirty);
  cat.provider = nullptr;
  EXPECT_FALSE(cat.set_package_option(v, v.options[0], "z"));
  EXPECT_STREQ(v.options[0].info.value, "y");
}

TEST_F(Catalog, Commit) {
  cat.dirty = true;
  host.error = "plan does not resolve";
  host.commit_answer = 0;
  std::string err = "untouched";
  EXPECT_FALSE(cat.commit("/d.cue", &err));
  EXPECT_EQ(err, "plan does not resolve");
  EXPECT_TRUE(cat.dirty);  // a failed commit keeps the edits marked

  host.commit_answer = 1;
  host.table.generation = [](void* ud) { return FakeMods::of(ud)->gen; };
  err = "untouched";
  EXPECT_TRUE(cat.commit("/d.cue", &err));
  EXPECT_EQ(err, "untouched");  // left alone on success
  EXPECT_FALSE(cat.dirty);
  EXPECT_EQ(cat.revision, 7);
  EXPECT_EQ(host.last_disc, "/d.cue");

  // Fast path: nothing changed and the revision matches.
  host.table.live_commit_supported = 1;
  host.table.commit_live = [](void* ud, const char*) {
    ++FakeMods::of(ud)->live_commits;
    return FakeMods::of(ud)->live_answer;
  };
  const int full = host.commits;
  EXPECT_TRUE(cat.commit("/d.cue", nullptr));
  EXPECT_EQ(host.live_commits, 1);
  EXPECT_EQ(host.commits, full);
  host.live_answer = 0;  // the fast path declines: a full commit
  EXPECT_TRUE(cat.commit("/d.cue", nullptr));
  EXPECT_EQ(host.commits, full + 1);
  host.live_answer = 1;
  host.gen = 8;  // the provider's plan moved on
  EXPECT_TRUE(cat.commit("/d.cue", nullptr));
  EXPECT_EQ(host.commits, full + 2);
  EXPECT_EQ(cat.revision, 8);
  cat.dirty = true;
  EXPECT_TRUE(cat.commit("/d.cue", nullptr));
  EXPECT_EQ(host.commits, full + 3);
  EXPECT_EQ(host.live_commits, 2);

  // No provider or no commit: true, dirty as it was.
  cat.dirty = true;
  host.table.commit = nullptr;
  EXPECT_TRUE(cat.commit("/d.cue", nullptr));
  cat.provider = nullptr;
  EXPECT_TRUE(cat.commit("/d.cue", nullptr));
  EXPECT_TRUE(cat.dirty);
}

TEST_F(Catalog, InstallAndRemove) {
  ScratchDir dir;
  // A stored archive with a manifest at its root (hand-made: name at 30).
  std::string zip("PK\3\4", 4);
  zip += std::string(22, '\0');
  zip += std::string("\x0d\x00\x00\x00", 4) + "manifest.toml";
  const std::string good = dir.write("good.zip", zip).string();
  const std::string notzip = dir.write("x.zip", "abc").string();

  std::string err;
  EXPECT_TRUE(cat.install(good.c_str(), &err));
  EXPECT_TRUE(cat.dirty);
  EXPECT_FALSE(cat.install(notzip.c_str(), &err));
  EXPECT_EQ(err, "Not a mod archive (expected a .zip / .psxmod file)");
  host.install_answer = 0;
  EXPECT_FALSE(cat.install(good.c_str(), &err));
  EXPECT_EQ(err, "The mod was rejected");
  host.error = "manifest id clashes";
  EXPECT_FALSE(cat.install(good.c_str(), &err));
  EXPECT_EQ(err, "manifest id clashes");
  host.table.install = nullptr;
  EXPECT_FALSE(cat.install(good.c_str(), &err));
  EXPECT_EQ(err, "This build cannot install mods");
  EXPECT_EQ(host.installs, 3);

  VantroCModPackage bundled = host.add_package("kx.base", "1").rec;
  VantroCModPackage mine = host.add_package("kx.mine", "2", true).rec;
  const int removes = host.removes;
  EXPECT_FALSE(cat.remove(bundled, &err));
  EXPECT_EQ(err, "Bundled mods cannot be removed");
  EXPECT_EQ(host.removes, removes);  // never asked
  host.error.clear();
  host.remove_answer = 0;
  EXPECT_FALSE(cat.remove(mine, &err));
  EXPECT_EQ(err, "Could not remove the mod");
  host.remove_answer = 1;
  cat.dirty = false;
  EXPECT_TRUE(cat.remove(mine, &err));
  EXPECT_TRUE(cat.dirty);
  host.table.remove = nullptr;
  EXPECT_FALSE(cat.remove(mine, &err));
  EXPECT_EQ(err, "Bundled mods cannot be removed");
}

TEST_F(Catalog, ArchivePatternsAndLastError) {
  const struct {
    const char* ext;  // null: no text
    const char* want;
  } cases[] = {{nullptr, "psxmod;zip"}, {"", "psxmod;zip"},  {".zip", "zip"},
               {"zip", "zip"},          {".pak", "pak;zip"}, {"..x", ".x;zip"}};
  for (const auto& c : cases) {
    host.table.archive_patterns = c.ext;
    EXPECT_EQ(cat.archive_patterns(), c.want) << (c.ext ? c.ext : "(none)");
  }
  EXPECT_EQ(ModCatalog().archive_patterns(), "psxmod;zip");

  host.error = "oops";
  EXPECT_EQ(cat.last_error(), "oops");
  host.table.error = [](void*) -> const char* { return nullptr; };
  EXPECT_EQ(cat.last_error(), "");
  host.table.error = nullptr;
  EXPECT_EQ(cat.last_error(), "");
  EXPECT_EQ(ModCatalog().last_error(), "");
}

}  // namespace
