// The package store: scanning the shipped and installed trees into the
// catalogue with one message per unusable manifest, the legacy tree's
// migration, skipped ids and developer-feature stripping.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mods/mod_packages.h"
#include "tests/mods/mod_store_util.h"

using namespace KelvaneV4;
using namespace store_test;
namespace fs = std::filesystem;

namespace {

// The result is compared with npos, not with 0, so a match at the very start counts and an empty
// part is always found.
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

// Two managers read the same root. The first runs before anything is written and shows that absent
// trees are a success with nothing found, not an error. The second reads a mix of usable,
// mismatched, unparsable and stray entries.
TEST(ModStore, ScanBuildsTheCatalogueFromBothTrees) {
  ScratchDir dir;
  ModPackageManager empty(dir.root());
  std::string error;
  ASSERT_TRUE(empty.scan(&error)) << error;
  EXPECT_TRUE(empty.catalogue.empty());
  EXPECT_TRUE(empty.scan_messages.empty());

  // The same id and version goes into both trees. The catalogue must end up with one entry for it,
  // and the checks below pin that entry to the installed tree.
  put(dir, "bundled", "both", "1.0.0", manifest("both", "1.0.0", feature("f")));
  put_installed(dir, "both", "1.0.0", feature("f"));
  put(dir, "bundled", "shipped", "1.0.0", manifest("shipped", "1.0.0", feature("f")));
  put_installed(dir, "multi", "1.0.0", feature("f"));
  put_installed(dir, "multi", "1.2.0", feature("f"));
  // The id agrees with the folder but the version does not: 1.0.0 against 1.0.1. The next package
  // is the reverse case, with the right version under the wrong id, so both halves of the path
  // check are covered.
  const fs::path wrong = put(dir, "installed", "foo", "1.0.0", manifest("foo", "1.0.1", feature("f")));
  const fs::path renamed = put(dir, "installed", "bar", "1.0.0", manifest("baz", "1.0.0", feature("f")));
  // The array is never closed, so the text fails in the TOML parser, before any check of id or
  // version can apply.
  const fs::path broken = put(dir, "installed", "broken", "1.0.0", "format_version = [\n");
  // A version folder without a manifest and loose files at both folder levels must be passed over
  // in silence. The count of three messages further down fails if one of them starts to report.
  dir.mkdir("installed/nomanifest/1.0.0");
  dir.write("installed/stray.txt", "x");
  dir.write("installed/multi/notes.txt", "x");

  ModPackageManager m(dir.root());
  // A planted message stands in for the leftovers of an earlier scan. It must be gone afterwards,
  // or the count would be four.
  m.scan_messages.push_back("from an earlier scan");
  ASSERT_TRUE(m.scan(&error)) << error;
  // These are both, shipped and multi. The three rejected manifests must not leave an entry, not
  // even under the id their text claims, such as baz.
  ASSERT_EQ(m.catalogue.size(), 3u);
  ASSERT_EQ(m.catalogue["both"].size(), 1u);
  EXPECT_EQ(m.catalogue["both"]["1.0.0"].origin, ModPackageOrigin::installed);
  EXPECT_EQ(m.catalogue["both"]["1.0.0"].directory, dir.root() / "installed/both/1.0.0");
  EXPECT_EQ(m.catalogue["shipped"]["1.0.0"].origin, ModPackageOrigin::bundled);
  EXPECT_EQ(m.catalogue["multi"].size(), 2u);
  // Sorting frees the test from the order in which the directories are listed. All three messages
  // start with the same root, so the folder names decide the order.
  std::sort(m.scan_messages.begin(), m.scan_messages.end());
  ASSERT_EQ(m.scan_messages.size(), 3u) << ::testing::PrintToString(m.scan_messages);
  // In path order: bar, broken, foo.
  EXPECT_EQ(m.scan_messages[0], renamed.string() + ": package path does not match manifest id/version");
  EXPECT_EQ(m.scan_messages[2], wrong.string() + ": package path does not match manifest id/version");
  // The manifest named once, then the reader's reason.
  EXPECT_EQ(m.scan_messages[1].rfind(broken.string() + ": TOML syntax error", 0), 0u) << m.scan_messages[1];
  EXPECT_EQ(m.scan_messages[1].find(broken.string() + ": " + broken.string()), std::string::npos) << m.scan_messages[1];
  // Each unreadable folder is kept with its reason for the Mods page.
  ASSERT_EQ(m.broken.size(), 3u);
  for (const ModPackageManager::Broken& b : m.broken) EXPECT_FALSE(b.reason.empty()) << b.manifest;
}

TEST(ModStore, TheShippedTreeMayLiveElsewhere) {
  ScratchDir dir, program;
  program.write("mods/bundled/kept/1.0.0/manifest.toml", manifest("kept", "1.0.0", feature("f")));
  // This package sits where the shipped tree is by default. If the scan still read that place
  // after the override, the catalogue would hold two ids.
  put(dir, "bundled", "ignored", "1.0.0", manifest("ignored", "1.0.0", feature("f")));
  ModPackageManager m(dir.root());
  // The override has to be set before the scan, and it names the tree itself, not the root above
  // it.
  m.bundled_root = program.root() / "mods/bundled";
  // A null error pointer is accepted when the caller does not want the text.
  ASSERT_TRUE(m.scan(nullptr));
  ASSERT_EQ(m.catalogue.size(), 1u);
  EXPECT_EQ(m.catalogue.count("kept"), 1u);
}

TEST(ModStore, ATreeThatCannotBeListedFailsTheScan) {
  ScratchDir dir;
  // A regular file exists under the tree's name but cannot be listed. That is a failure, unlike a
  // tree that is simply absent.
  dir.write("bundled", "a file where the tree should be");
  // A valid installed package makes the empty catalogue below meaningful: it would appear if the
  // scan went on to the second tree.
  put_installed(dir, "a", "1.0.0", feature("f"));
  ModPackageManager m(dir.root());
  std::string error;
  EXPECT_FALSE(m.scan(&error));
  // With a start position of 0, rfind can match only at the beginning, so this is a starts-with
  // test. The next check then requires some reason after the prefix.
  EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("cannot scan packages: ").size());
  EXPECT_TRUE(m.catalogue.empty()) << "the installed tree is not scanned after the shipped one failed";
}

TEST(ModStore, SkippedIdsAndDeveloperFeatures) {
  ScratchDir dir;
  put_installed(dir, "skip", "1.0.0", feature("f"));
  // The experimental channel is the control: it must survive the switch that removes developer
  // features.
  put_installed(dir, "exp", "1.0.0", feature("f", false, "channel = \"experimental\"\n"));
  put_installed(dir, "dev", "1.0.0", feature("d", false, "channel = \"developer\"\n"));
  // Feature f stays and d goes. Option b of d lies between a and c, so removal from the middle
  // must keep the order of the rest. The two constraints point at each other's feature, which
  // tells the owner apart from the target. The only resource belongs to d, and d's plugin comes
  // before f's.
  put_installed(dir, "mixed", "1.0.0",
                feature("f") + feature("d", false, "channel = \"developer\"\n") + int_option("f", "a", 1) +
                    int_option("d", "b", 2) + int_option("f", "c", 3) + requires_feature("f", "d") +
                    requires_feature("d", "f") +
                    "[[resource]]\nfeature = \"d\"\nid = \"r\"\nlabel = \"R\"\n"
                    "[[plugin]]\nfeature = \"d\"\nid = \"kx.p\"\n[[plugin]]\nfeature = \"f\"\nid = \"kx.q\"\n");
  {
    // The first manager leaves developer_features at its default, which shows that the features
    // are offered unless someone turns them off.
    ModPackageManager m(dir.root());
    m.skipped_ids = {"skip"};
    ASSERT_TRUE(m.scan(nullptr));
    EXPECT_EQ(m.catalogue.count("skip"), 0u);
    EXPECT_TRUE(m.scan_messages.empty());
    // Kept whole while developer features are offered.
    EXPECT_EQ(m.catalogue["mixed"]["1.0.0"].features.size(), 2u);
    EXPECT_EQ(m.catalogue.count("dev"), 1u);
  }
  ModPackageManager m(dir.root());
  // The switch acts while scanning, so it is set first. This manager has no skipped ids; the two
  // settings are tested apart.
  m.developer_features = false;
  ASSERT_TRUE(m.scan(nullptr));
  EXPECT_TRUE(m.scan_messages.empty());
  EXPECT_EQ(m.catalogue.count("dev"), 0u) << "nothing but developer features: left out silently";
  EXPECT_EQ(m.catalogue["exp"]["1.0.0"].features.size(), 1u);
  const ModPackage& p = m.catalogue["mixed"]["1.0.0"];
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].id, "f");
  ASSERT_EQ(p.options.size(), 2u);
  EXPECT_EQ(p.options[0].id, "a");
  EXPECT_EQ(p.options[1].id, "c");
  // f's constraint on the removed feature stays: only ownership counts.
  ASSERT_EQ(p.constraints.size(), 1u);
  EXPECT_EQ(p.constraints[0].feature, "f");
  EXPECT_TRUE(p.resources.empty());
  ASSERT_EQ(p.plugins.size(), 1u);
  EXPECT_EQ(p.plugins[0].id, "kx.q");
}

TEST(ModStore, LegacyTreeMigration) {
  ScratchDir dir;
  const std::string text = manifest("a", "1.0.0", feature("f"));
  put(dir, "packages", "a", "1.0.0", text);         // moves
  // This text and the next are not valid TOML. If either old copy were moved into the installed
  // tree and read, it would leave a message, so the empty message list also proves that both were
  // dropped.
  put(dir, "packages", "b", "1.0.0", "legacy b");   // bundled has it: deleted
  put(dir, "packages", "c", "2.0.0", "legacy c");   // installed has it: deleted
  // A loose file is no package version. It must neither count as a failed migration nor keep the
  // old tree from being removed.
  dir.write("packages/loose.txt", "x");
  put(dir, "bundled", "b", "1.0.0", manifest("b", "1.0.0", feature("f")));
  put_installed(dir, "c", "2.0.0", feature("f"));
  ModPackageManager m(dir.root());
  ASSERT_TRUE(m.scan(nullptr));
  EXPECT_TRUE(m.scan_messages.empty()) << ::testing::PrintToString(m.scan_messages);
  EXPECT_FALSE(fs::exists(dir.root() / "packages")) << "a fully migrated legacy tree goes";
  EXPECT_EQ(m.catalogue["a"]["1.0.0"].origin, ModPackageOrigin::installed);
  EXPECT_EQ(m.catalogue["c"]["2.0.0"].id, "c") << "the installed copy stays untouched";
  EXPECT_FALSE(fs::exists(dir.root() / "installed/b")) << "the shipped copy wins and nothing is copied";
}

TEST(ModStore, AFailedMigrationWarnsOnceAndKeepsTheLegacyTree) {
  ScratchDir dir;
  put(dir, "packages", "a", "1.0.0", manifest("a", "1.0.0", feature("f")));
  put(dir, "packages", "z", "1.0.0", manifest("z", "1.0.0", feature("f")));
  dir.mkdir("installed");
  // The file occupies the name of the folder that package a needs, so a cannot be moved, while z
  // has nothing in its way.
  dir.write("installed/a", "a file where the id folder would go");
  ModPackageManager m(dir.root());
  ASSERT_TRUE(m.scan(nullptr));
  // Only the migration reports. The blocking file is itself a stray entry in the installed tree
  // and adds no message of its own.
  ASSERT_EQ(m.scan_messages.size(), 1u);
  EXPECT_EQ(m.scan_messages[0], (dir.root() / "packages").string() + ": could not migrate 1 package version(s) to " +
                                    (dir.root() / "installed").string() + "; the old catalog was left in place");
  EXPECT_TRUE(fs::exists(dir.root() / "packages/a/1.0.0/manifest.toml"));
  EXPECT_EQ(m.catalogue.count("z"), 1u) << "what could move, moved";
  // The next scan tries again, and the warning survives set_root.
  m.set_root(dir.root());
  EXPECT_EQ(m.scan_messages.size(), 1u);
  // set_root drops the catalogue even when the root is the same, so a caller has to scan again
  // before looking anything up.
  EXPECT_TRUE(m.catalogue.empty());
  // With the blocking file gone, the retry can finish. It clears the warning and removes the old
  // tree.
  fs::remove(dir.root() / "installed/a");
  ASSERT_TRUE(m.scan(nullptr));
  EXPECT_TRUE(m.scan_messages.empty());
  EXPECT_FALSE(fs::exists(dir.root() / "packages"));
  EXPECT_EQ(m.catalogue.count("a"), 1u);
  EXPECT_TRUE(has(m.catalogue["a"]["1.0.0"].directory.string(), "installed"));
}
