// The parsed-manifest cache: a scan through it finds exactly what a plain
// scan finds (catalogue, messages, order); any change of a manifest or of a
// file its reader checked is read again; a damaged or foreign cache file is
// ignored and rebuilt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mods/mod_manifest_cache.h"
#include "mods/mod_packages.h"
#include "tests/mods/manifest_test_util.h"
#include "tests/mods/mod_store_util.h"

using namespace KelvaneV4;
using namespace store_test;
namespace fs = std::filesystem;

namespace {

// Files older than the cache's settling time, as installed packages are.
void age(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1)); }
void age_tree(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) age(e.path());
}

// A root with the fixtures that reach every record kind (payload and delta
// files beside them), a broken manifest and a misnamed one.
struct Root {
  ScratchDir dir;
  fs::path cache() const { return dir.root() / "cache" / "mod-manifests.bin"; }
  Root() {
    put(dir, "installed", "kx.tables", "2.0.0", manifest_test::fixture_text("tables.toml"));
    dir.write("installed/kx.tables/2.0.0/payload.bin", "overlay payload\n");
    put(dir, "bundled", "kx.widescreen", "1.2.0-rc.1", manifest_test::fixture_text("features.toml"));
    put(dir, "installed", "old.translation", "1.0.0", manifest_test::fixture_text("legacy_disc.toml"));
    dir.write("installed/old.translation/1.0.0/delta.vcdiff", "delta");
    put(dir, "installed", "old-speed", "0.3.1", manifest_test::fixture_text("legacy.toml"));
    put(dir, "installed", "broken", "1.0.0", "format_version = [\n");
    put(dir, "installed", "misnamed", "1.0.0", manifest("other", "1.0.0", feature("f")));
    age_tree(dir.root());
  }
  ModPackageManager scan(bool cached) const {
    ModPackageManager m(dir.root());
    if (cached) m.manifest_cache = cache();
    std::string error;
    EXPECT_TRUE(m.scan(&error)) << error;
    return m;
  }
};

void expect_same_scan(const ModPackageManager& a, const ModPackageManager& b) {
  EXPECT_EQ(a.catalogue, b.catalogue);
  EXPECT_EQ(a.scan_messages, b.scan_messages);
}

}  // namespace

TEST(ModManifestCache, ACachedScanFindsWhatAPlainScanFinds) {
  Root r;
  const ModPackageManager plain = r.scan(false);
  ASSERT_EQ(plain.catalogue.size(), 4u);
  ASSERT_EQ(plain.scan_messages.size(), 2u);
  EXPECT_FALSE(fs::exists(r.cache()));

  const ModPackageManager first = r.scan(true);  // parses and stores
  expect_same_scan(first, plain);
  ModManifestCache stored;
  ASSERT_TRUE(mod_manifest_cache_load(r.cache(), stored));
  // The broken manifest's failure is not kept; the misnamed one reads
  // fine and is refused by the scan, cached or not.
  EXPECT_EQ(stored.size(), 5u);

  const auto written = fs::last_write_time(r.cache());
  const ModPackageManager second = r.scan(true);  // from the cache
  expect_same_scan(second, plain);
  EXPECT_EQ(fs::last_write_time(r.cache()), written) << "an unchanged folder writes nothing";

  // Developer stripping still applies to cached packages.
  ModPackageManager stripped(r.dir.root());
  stripped.manifest_cache = r.cache();
  stripped.developer_features = false;
  ModPackageManager plain_stripped(r.dir.root());
  plain_stripped.developer_features = false;
  std::string error;
  ASSERT_TRUE(stripped.scan(&error) && plain_stripped.scan(&error)) << error;
  expect_same_scan(stripped, plain_stripped);
}

TEST(ModManifestCache, AnEntryStandsOnlyForTheFilesItWasReadFrom) {
  // Proof that the entry is used at all: the same bytes count, mtime and
  // inode with other text is (knowingly) not noticed.
  {
    Root r;
    r.scan(true);
    const fs::path m = r.dir.root() / "installed/old-speed/0.3.1/manifest.toml";
    const auto stamp = fs::last_write_time(m);
    std::string text = slurp(m);
    text.replace(text.find("Old speed"), 3, "New");
    {
      std::fstream f(m, std::ios::in | std::ios::out | std::ios::binary);
      f << text;
    }
    fs::last_write_time(m, stamp);
    EXPECT_EQ(r.scan(true).catalogue.at("old-speed").at("0.3.1").name, "Old speed fix");
    EXPECT_EQ(r.scan(false).catalogue.at("old-speed").at("0.3.1").name, "New speed fix");
  }

  struct Change {
    const char* what;
    void (*apply)(const Root&);
  };
  const Change changes[] = {
      {"manifest grows", [](const Root& r) {
         const fs::path m = r.dir.root() / "installed/old-speed/0.3.1/manifest.toml";
         std::ofstream(m, std::ios::app) << "\n# more\n";
         age(m);
       }},
      {"manifest touched", [](const Root& r) {
         fs::last_write_time(r.dir.root() / "installed/old-speed/0.3.1/manifest.toml",
                             fs::file_time_type::clock::now() - std::chrono::minutes(5));
       }},
      {"manifest replaced by another file", [](const Root& r) {
         const fs::path m = r.dir.root() / "installed/old-speed/0.3.1/manifest.toml";
         const auto stamp = fs::last_write_time(m);
         std::ofstream(m.string() + ".new", std::ios::binary) << slurp(m);
         fs::rename(m.string() + ".new", m);
         fs::last_write_time(m, stamp);
       }},
      {"overlay payload edited", [](const Root& r) {
         const fs::path p = r.dir.root() / "installed/kx.tables/2.0.0/payload.bin";
         const auto stamp = fs::last_write_time(p);
         std::ofstream(p, std::ios::binary) << "overlay pAyload\n";
         fs::last_write_time(p, stamp + std::chrono::seconds(1));
       }},
      {"derived-disc patch removed",
       [](const Root& r) { fs::remove(r.dir.root() / "installed/old.translation/1.0.0/delta.vcdiff"); }},
      {"manifest fixed", [](const Root& r) {
         const fs::path m = r.dir.root() / "installed/broken/1.0.0/manifest.toml";
         std::ofstream(m, std::ios::binary) << manifest("broken", "1.0.0", feature("f"));
         age(m);
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    Root r;
    r.scan(true);
    c.apply(r);
    const ModPackageManager plain = r.scan(false);
    expect_same_scan(r.scan(true), plain);
    expect_same_scan(r.scan(true), plain);  // and what was stored after the change
  }
}

TEST(ModManifestCache, ARecentlyModifiedManifestIsReadButNotKept) {
  Root r;
  const fs::path m = put_installed(r.dir, "fresh", "1.0.0", feature("f"));
  r.scan(true);
  ModManifestCache stored;
  ASSERT_TRUE(mod_manifest_cache_load(r.cache(), stored));
  EXPECT_EQ(stored.count(m.native()), 0u);
  EXPECT_EQ(stored.size(), 5u);
}

TEST(ModManifestCache, ADamagedOrForeignCacheIsIgnoredAndRebuilt) {
  Root r;
  const ModPackageManager plain = r.scan(false);
  r.scan(true);
  const std::string good = slurp(r.cache());
  ModManifestCache decoded;
  ASSERT_TRUE(mod_manifest_cache_decode(reinterpret_cast<const uint8_t*>(good.data()), good.size(), decoded));
  EXPECT_EQ(mod_manifest_cache_encode(decoded), good);

  struct Damage {
    const char* what;
    std::string bytes;
  };
  std::string flipped = good, version = good, layout = good, magic = good, tail = good;
  flipped[good.size() / 2] ^= 0x40;
  version[8] ^= 1;
  layout[12] ^= 1;
  magic[0] = 'X';
  tail += '\0';
  const Damage cases[] = {
      {"a payload byte", flipped},      {"format number", version}, {"layout probe", layout},
      {"magic", magic},                 {"a byte added", tail},     {"truncated", good.substr(0, good.size() - 3)},
      {"header only", good.substr(0, 60)}, {"empty", ""},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    EXPECT_FALSE(mod_manifest_cache_decode(reinterpret_cast<const uint8_t*>(d.bytes.data()), d.bytes.size(), decoded));
    EXPECT_TRUE(decoded.empty());
    std::ofstream(r.cache(), std::ios::binary) << d.bytes;
    expect_same_scan(r.scan(true), plain);
    EXPECT_EQ(slurp(r.cache()), good) << "rebuilt";
  }

  // A well-formed cache whose entry claims another package for a manifest
  // is only trusted while the stamps match; a stamp from elsewhere is not.
  ModManifestCache forged = decoded;
  ASSERT_TRUE(mod_manifest_cache_decode(reinterpret_cast<const uint8_t*>(good.data()), good.size(), forged));
  for (auto& [path, entry] : forged) entry.manifest.inode ^= 1;
  ASSERT_TRUE(mod_manifest_cache_save(r.cache(), forged));
  expect_same_scan(r.scan(true), plain);
}

TEST(ModManifestCache, TheStateFileIsKeptByItsStampToo) {
  ScratchDir dir;
  put_installed(dir, "kx.a", "1.0.0", feature("f") + int_option("f", "n", 1));
  const fs::path state = dir.write("state.toml",
                                   "format_version = 2\n[sources]\n\"src\" = \"/a\"\n[[package]]\nid = \"kx.a\"\n"
                                   "[[feature]]\npackage_id = \"kx.a\"\nid = \"f\"\nenabled = true\n"
                                   "[feature.values]\n\"n\" = \"2\"\n");
  age_tree(dir.root());
  const fs::path cache = dir.root() / "cache" / "mod-state.bin";
  auto load = [&](bool cached) {
    ModPackageManager m(dir.root());
    if (cached) m.state_cache = cache;
    std::string error;
    EXPECT_TRUE(m.load_state(&error)) << error;
    return m;
  };
  const ModPackageManager plain = load(false);
  ASSERT_EQ(plain.selections.at("kx.a").features.at("f").values.at("n"), "2");
  EXPECT_EQ(load(true).selections, plain.selections);
  ASSERT_TRUE(fs::exists(cache));
  ModPackageManager again = load(true);
  EXPECT_EQ(again.selections, plain.selections);
  EXPECT_EQ(again.sources, plain.sources);

  // A save publishes a new file: the next load reads it, not the cache.
  again.selections["kx.a"].features["f"].values["n"] = "3";
  std::string error;
  ASSERT_TRUE(again.save_state(&error)) << error;
  EXPECT_EQ(load(true).selections.at("kx.a").features.at("f").values.at("n"), "3");

  // A damaged cache is ignored.
  std::string bytes = slurp(cache);
  bytes[bytes.size() - 1] ^= 1;
  std::ofstream(cache, std::ios::binary) << bytes;
  EXPECT_EQ(load(true).selections.at("kx.a").features.at("f").values.at("n"), "3");
  // A broken state file fails as it does without the cache.
  dir.write("state.toml", "format_version = [\n");
  age(state);
  ModPackageManager broken(dir.root());
  broken.state_cache = cache;
  EXPECT_FALSE(broken.load_state(&error));
  EXPECT_EQ(error.rfind(state.string() + ": ", 0), 0u) << error;
}
