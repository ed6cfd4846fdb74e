// Skin folders on disk: "extends" chains, all-or-nothing loads and their
// error texts, asset references, the change stamp and the path helpers.
#include "launcher/kxl_skin_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "launcher/kxl_paths.h"
#include "tests/scratch_dir.h"

using kxl::SkinModel;

namespace {

// Writes small skin folders into a scratch directory, loads them with load_skin_model and checks
// the model, the error text and the warnings that come back. The fixture's skin() writes a
// skin.json and returns the folder path the loader takes, while folder() gives the same path
// without touching the disk. gtest builds a new fixture for each test, so folders do not carry
// over between tests. Inside a test one SkinModel often goes through several loads, so the order
// of the loads matters. The plain tests at the end cover asset references and path helpers.
class SkinLoad : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string skin(const std::string& name, const std::string& json) {
    dir.write(fs::path("skins") / name / "skin.json", json);
    return folder(name);
  }
  // Also used for folders that must stay missing, such as "none", and for building the expected
  // error texts.
  std::string folder(const std::string& name) const { return (dir.root() / "skins" / name).string(); }
};

TEST_F(SkinLoad, ChainOfSixLoadsRootFirstAndASeventhIsTooDeep) {
  // s0 extends s1 ... extends s5: the asked-for skin and five ancestors.
  for (int i = 0; i < 6; ++i) {
    // For i = 0 the file reads {"extends": "../s1", "name": "s0", "metrics": {"m0": 0}}. s5 gets
    // no "extends" and so ends the chain. The path is relative to the folder of the skin that
    // names it, hence the "..".
    std::string ext = i < 5 ? "\"extends\": \"../s" + std::to_string(i + 1) + "\", " : "";
    skin("s" + std::to_string(i), "{" + ext + "\"name\": \"s" + std::to_string(i) + "\", \"metrics\": {\"m" +
                                      std::to_string(i) + "\": " + std::to_string(i) + "}}");
  }
  SkinModel m;
  std::string err;
  ASSERT_TRUE(kxl::load_skin_model(folder("s0"), &m, &err)) << err;
  EXPECT_EQ(m.name, "s0");  // the asked-for skin is applied last
  // Each file brings one metric of its own, m0 to m5, so six entries show that no ancestor was
  // skipped.
  EXPECT_EQ(m.metrics.size(), 6u);
  EXPECT_EQ(m.dir, folder("s0"));

  // Rewriting the root to extend s6 makes the chain seven long. s6 is a valid empty skin, so depth
  // is the one thing left to fail on.
  skin("s5", "{\"extends\": \"../s6\"}");
  skin("s6", "{}");
  err.clear();
  EXPECT_FALSE(kxl::load_skin_model(folder("s0"), &m, &err));
  EXPECT_EQ(err, "extends chain too deep");
  EXPECT_EQ(m.name, "s0");  // the model loaded before is kept

  // "." leads back to the same folder. A cycle therefore ends at the depth limit and reports the
  // same text as a chain that is too long.
  skin("self", "{\"extends\": \".\"}");
  EXPECT_FALSE(kxl::load_skin_model(folder("self"), &m, &err));
  EXPECT_EQ(err, "extends chain too deep");
}

TEST_F(SkinLoad, FailuresNameTheirCauseAndKeepThePreviousModel) {
  SkinModel m;
  ASSERT_TRUE(kxl::load_skin_model(skin("good", "{\"name\": \"Good\", \"palette\": {\"a\": \"#f00\"}}"), &m, nullptr));
  // One byte over the limit here and exactly at it in the next file: limit - 2 spaces plus the two
  // characters of "{}". The limit itself is still accepted.
  dir.write("skins/big/skin.json", std::string(kxl::kSkinJsonMaxBytes + 1, ' '));
  dir.write("skins/exact/skin.json", std::string(kxl::kSkinJsonMaxBytes - 2, ' ') + "{}");
  dir.mkdir("skins/empty_dir");
  // A directory called skin.json: the path exists but cannot be read as a file, and the error is
  // the same as for a missing one.
  dir.mkdir("skins/dir_json/skin.json");
  struct Case {
    std::string folder, error;
  } cases[] = {
      {folder("none"), "cannot read " + folder("none") + "/skin.json"},
      {folder("dir_json"), "cannot read " + folder("dir_json") + "/skin.json"},
      {skin("blank", ""), "skin.json line 1: unexpected end"},
      {skin("broken", "{\n\"name\": \"x\",\n}"), "skin.json line 3: expected string"},
      {skin("child", "{\"extends\": \"../bad_parent\", \"name\": \"Child\"}"), "skin.json line 2: expected string"},
      {skin("missing_parent", "{\"extends\": \"../gone\"}"),
       "cannot read " + folder("missing_parent") + "/../gone/skin.json"},
      {skin("ext_empty", "{\"extends\": \"\"}"), "bad extends"},
      {skin("ext_number", "{\"extends\": 3}"), "bad extends"},
      {skin("ext_null", "{\"extends\": null}"), "bad extends"},
      {folder("big"), "skin.json too large"},
  };
  skin("bad_parent", "{\n  oops\n}");
  for (const Case& c : cases) {
    // A marker text, so the comparison below also proves that a failure replaces the old text and
    // does not append to it.
    std::string err = "before";
    EXPECT_FALSE(kxl::load_skin_model(c.folder, &m, &err)) << c.folder;
    EXPECT_EQ(err, c.error) << c.folder;
    EXPECT_EQ(m.name, "Good");
    EXPECT_EQ(m.dir, folder("good"));
    EXPECT_EQ(m.palette.size(), 1u);
  }
  EXPECT_FALSE(kxl::load_skin_model(folder("none"), &m, nullptr));  // no error text asked for

  std::string err = "kept";
  ASSERT_TRUE(kxl::load_skin_model(folder("exact"), &m, &err));
  EXPECT_EQ(err, "kept");  // success leaves the error text alone
  EXPECT_EQ(m.name, "Default");
  EXPECT_TRUE(m.palette.empty());  // replaced whole, not merged
}

TEST_F(SkinLoad, ChildOverridesParentEntriesAndWarnsParentsFirst) {
  // None of the "#x." colours can be read, so each file leaves one warning with its own palette
  // key. The order of the warnings then shows the order in which the files were applied.
  skin("base", R"({"name": "Base", "palette": {"p": "#xp"},
                   "layout": {"rail": {"x": 1, "w": 200}, "footer": {"h": 40}},
                   "background": {"layers": [{"file": "bg.png"}]}})");
  skin("mid", R"({"extends": "../base", "palette": {"m": "#xm"}})");
  std::string leaf = skin("leaf", R"({"extends": "../mid", "name": "Leaf", "palette": {"l": "#xl"},
                                      "layout": {"rail": {"w": 300}}})");
  SkinModel m;
  std::string err;
  ASSERT_TRUE(kxl::load_skin_model(leaf, &m, &err)) << err;
  EXPECT_EQ(m.name, "Leaf");
  EXPECT_EQ(m.layout.at("rail").w.value, 300);
  EXPECT_EQ(m.layout.at("rail").x.value, 0);  // the entry is replaced, not merged
  EXPECT_EQ(m.layout.at("footer").h.value, 40);
  EXPECT_EQ(m.warnings, (kxl::Warnings{"bad colour in p", "bad colour in m", "bad colour in l"}));
  // Relative references of every file resolve against the asked-for skin.
  ASSERT_EQ(m.layers.size(), 1u);
  EXPECT_EQ(kxl::resolve_asset(m, m.layers[0].file), leaf + "/bg.png");

  // An absolute "extends" is used as written.
  std::string abs = skin("abs", "{\"extends\": \"" + folder("base") + "\"}");
  ASSERT_TRUE(kxl::load_skin_model(abs, &m, &err)) << err;
  // "abs" sets no name of its own, so the parent's name stays.
  EXPECT_EQ(m.name, "Base");
  EXPECT_EQ(m.warnings, (kxl::Warnings{"bad colour in p"}));  // one load's warnings only
}

TEST(SkinAssets, ReferencesResolveByPrefix) {
  const std::string exe = kxl::current_exe_dir();
  // "$skins/" means the folder that holds the skin folder, which for a bare "neo" is ".". Prefixes
  // are case-sensitive and need their slash, so "$exe" alone is an ordinary file name.
  struct Case {
    std::string dir, ref, want;
  } cases[] = {
      {"skins/neo", "bg.png", "skins/neo/bg.png"},
      {"skins/neo", "img/bg.png", "skins/neo/img/bg.png"},
      {"skins/neo", "$skins/base/bg.png", "skins/base/bg.png"},
      {"skins/neo", "$disc/cover.png", exe + "/disc-assets/cover.png"},
      {"skins/neo", "$exe/fonts/a.ttf", exe + "/fonts/a.ttf"},
      {"skins/neo", "/data/a.png", "/data/a.png"},
      {"skins/neo", "", ""},
      {"skins/neo", "$exe", "skins/neo/$exe"},
      {"skins/neo", "$EXE/a.png", "skins/neo/$EXE/a.png"},
      {"skins/neo", "C:\\a.png", "skins/neo/C:\\a.png"},
      {"skins\\neo\\", "bg.png", "skins\\neo\\bg.png"},
      {"skins\\neo", "$skins/base/bg.png", "skins/base/bg.png"},
      {"", "bg.png", "bg.png"},
      {"neo", "$skins/base/bg.png", "./base/bg.png"},
  };
  for (const Case& c : cases) {
    SkinModel m;
    m.dir = c.dir;
    EXPECT_EQ(kxl::resolve_asset(m, c.ref), c.want) << c.dir << " + " << c.ref;
  }
}

TEST_F(SkinLoad, ChangeStampIsTheSkinJsonTime) {
  SkinModel m;
  ASSERT_TRUE(kxl::load_skin_model(skin("t", "{}"), &m, nullptr));
  const fs::path file = dir.root() / "skins/t/skin.json";
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24));
  const int64_t before = kxl::skin_mtime(m);
  EXPECT_GT(before, 0);
  fs::last_write_time(file, fs::file_time_type::clock::now());
  // The stamp counts in seconds: a day is 86400, less 2 for file systems that store times
  // coarsely.
  EXPECT_GE(kxl::skin_mtime(m) - before, 24 * 3600 - 2);
  fs::remove(file);
  EXPECT_EQ(kxl::skin_mtime(m), 0);
}

TEST(SkinPaths, JoinAndDirOf) {
  EXPECT_EQ(kxl::join_path("", "a"), "a");
  EXPECT_EQ(kxl::join_path("d", "a"), "d/a");
  // A separator already at the end, of either kind, is kept and no second one is added.
  EXPECT_EQ(kxl::join_path("d/", "a"), "d/a");
  EXPECT_EQ(kxl::join_path("d\\", "a"), "d\\a");
  // Without a separator the result is ".", so it still names a folder; a leading slash alone gives
  // the empty string.
  EXPECT_EQ(kxl::dir_of("a.png"), ".");
  EXPECT_EQ(kxl::dir_of("/a.png"), "");
  EXPECT_EQ(kxl::dir_of("x/y/z"), "x/y");
  EXPECT_EQ(kxl::dir_of("x\\y"), "x");
  EXPECT_EQ(kxl::dir_of("x/y/"), "x/y");
  EXPECT_FALSE(kxl::current_exe_dir().empty());
}

TEST(SkinPaths, AssetsFolderIsTheFirstHoldingFontsOrSkins) {
  ScratchDir d;
  const std::string root = d.root().string();
  d.mkdir("plain");
  d.mkdir("outer/assets/skins");
  d.mkdir("direct/fonts");
  EXPECT_EQ(kxl::resolve_assets_dir((root + "/direct").c_str()), root + "/direct");
  // "outer" has neither folder itself, so its "assets" subfolder is tried next.
  EXPECT_EQ(kxl::resolve_assets_dir((root + "/outer").c_str()), root + "/outer/assets");
  // Neither has fonts or skins: beside the program when that has them, else
  // the folder asked for.
  const std::string beside = kxl::join_path(kxl::current_exe_dir(), "assets");
  const bool beside_ok = fs::exists(beside + "/skins") || fs::exists(beside + "/fonts");
  EXPECT_EQ(kxl::resolve_assets_dir((root + "/plain").c_str()), beside_ok ? beside : root + "/plain");
}

}  // namespace
