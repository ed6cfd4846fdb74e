// The plugin audit over the plugins of plugin_fixtures.cpp, which register
// themselves from a start-up constructor in a unit this file never refers
// to: they are there when main begins only because that unit is linked
// whole. Folders of manifests declare some of them; the rest are undeclared,
// in id order, and the audit mode prints and ends on that.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mods/mod_plugin_audit.h"
#include "mods/mod_plugin_registry.h"
#include "tests/mods/manifest_test_util.h"

using namespace KelvaneV4;

namespace {

// A manifest of package `id` declaring the plugins given.
std::string declaring(const std::string& id, const std::vector<std::string>& plugins) {
  std::string t = "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n"
                  "[[target]]\ngame_id = \"zephrun\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
  for (const std::string& p : plugins) t += "[[plugin]]\nfeature = \"f\"\nid = \"" + p + "\"\n";
  return t;
}

// What the audit mode prints, and its exit status.
struct Printed {
  int status = -1;
  std::string text;
};

Printed audit_mode(const std::vector<std::string>& folders) {
  Printed p;
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  p.status = mod_audit_mode_run(folders, out);
  std::rewind(out);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) p.text.append(buf, n);
  std::fclose(out);
  return p;
}

}  // namespace

TEST(PluginAudit, PluginsRegisteredByConstructorsAreThereFromTheStart) {
  EXPECT_EQ(mod_registered_plugin_ids(),
            (std::vector<std::string>{"test.fixture-aaa", "test.fixture-camera", "test.fixture-hud"}));
  EXPECT_TRUE(mod_plugin_registered("test.fixture-saves"));  // registered, never listed
  EXPECT_EQ(mod_function_entry_hooks("test.fixture-hud").size(), 1u);
}

TEST(PluginAudit, UndeclaredIdsInOrder) {
  ScratchDir dir;
  dir.write("mods/a/1.0.0/manifest.toml", declaring("a", {"test.fixture-camera", "kx.not-registered"}));
  // Nested at any depth; a second declaration of an id counts once.
  dir.write("mods/deep/er/still/manifest.toml", declaring("b", {"test.fixture-camera"}));
  dir.write("mods/b/manifest.toml.bak", declaring("c", {"test.fixture-hud"}));  // not a manifest's name
  const ModPluginAudit audit = mod_audit_registered_plugins({dir.root() / "mods"});
  EXPECT_EQ(audit.manifests, 2u);
  EXPECT_TRUE(audit.errors.empty());
  EXPECT_EQ(audit.declared, (std::vector<std::string>{"kx.not-registered", "test.fixture-camera"}));
  EXPECT_EQ(audit.undeclared, (std::vector<std::string>{"test.fixture-aaa", "test.fixture-hud"}));
}

TEST(PluginAudit, BadFoldersAndManifestsAreErrorLines) {
  ScratchDir dir;
  const auto broken = dir.write("mods/bad/manifest.toml", "format_version = [\n");
  dir.write("mods/good/manifest.toml",
            declaring("g", {"test.fixture-aaa", "test.fixture-camera", "test.fixture-hud"}));
  const auto file = dir.write("plain.txt", "not a folder");
  const ModPluginAudit audit =
      mod_audit_registered_plugins({dir.root() / "mods", file, dir.root() / "missing"});
  EXPECT_EQ(audit.manifests, 1u);
  ASSERT_EQ(audit.errors.size(), 3u);
  // The manifest's path once, though the reader's own message names it too.
  EXPECT_EQ(audit.errors[0].rfind(broken.string() + ": TOML syntax error: ", 0), 0u) << audit.errors[0];
  EXPECT_EQ(audit.errors[0].find(broken.string() + ": " + broken.string()), std::string::npos) << audit.errors[0];
  EXPECT_EQ(audit.errors[1], file.string() + ": not a directory");
  EXPECT_EQ(audit.errors[2], (dir.root() / "missing").string() + ": not a directory");
  EXPECT_TRUE(audit.undeclared.empty());
}

TEST(PluginAudit, TheModePrintsItsFindingsAndEndsOnThem) {
  ScratchDir dir;
  dir.write("all/manifest.toml", declaring("all", {"test.fixture-aaa", "test.fixture-camera", "test.fixture-hud"}));
  dir.write("some/manifest.toml", declaring("some", {"test.fixture-camera"}));
  const std::string all = (dir.root() / "all").string(), some = (dir.root() / "some").string();

  Printed pass = audit_mode({all});
  EXPECT_EQ(pass.status, 0);
  EXPECT_EQ(pass.text,
            "mod plugin audit: 1 manifest(s), 3 declared id(s), 3 registered id(s)\n"
            "mod plugin audit: PASS\n");

  Printed undeclared = audit_mode({some});
  EXPECT_EQ(undeclared.status, 1);
  EXPECT_EQ(undeclared.text,
            "mod plugin audit: 1 manifest(s), 1 declared id(s), 3 registered id(s)\n"
            "  UNDECLARED (can never run): test.fixture-aaa\n"
            "  UNDECLARED (can never run): test.fixture-hud\n"
            "mod plugin audit: FAIL\n");

  Printed none = audit_mode({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.text,
            "mod plugin audit: 0 manifest(s), 0 declared id(s), 3 registered id(s)\n"
            "  UNDECLARED (can never run): test.fixture-aaa\n"
            "  UNDECLARED (can never run): test.fixture-camera\n"
            "  UNDECLARED (can never run): test.fixture-hud\n"
            "mod plugin audit: FAIL\n");

  // Everything declared, but one folder is no folder.
  Printed error = audit_mode({all, all + "/manifest.toml"});
  EXPECT_EQ(error.status, 1);
  EXPECT_EQ(error.text,
            "mod plugin audit: 1 manifest(s), 3 declared id(s), 3 registered id(s)\n"
            "  manifest error: " + all + "/manifest.toml: not a directory\n"
            "mod plugin audit: FAIL\n");
}
