// state.toml: what the reader takes and refuses, what the writer writes, and
// that a save followed by a load gives back exactly the choices saved, also
// for ids and texts that TOML must quote or escape, and for a package this
// build does not have. A save that fails keeps the old file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mods/mod_packages.h"
#include "platform/plat_file.h"
#include "tests/mods/mod_store_util.h"

using namespace KelvaneV4;
using namespace store_test;
namespace fs = std::filesystem;

namespace {

// Keeps the manager beside the result, so that a test can look at what was read as well as at
// whether reading succeeded.
struct Loaded {
  bool ok = false;
  std::string error;
  ModPackageManager m;
};

// Each call overwrites state.toml and reads it with a new manager, so no selection carries over
// from one text to the next. No scan is made: loading does not need the named packages to be
// installed.
Loaded load(const ScratchDir& dir, const std::string& text) {
  dir.write("state.toml", text);
  Loaded r{false, "", ModPackageManager(dir.root())};
  r.ok = r.m.load_state(&r.error);
  return r;
}

// A choice as it comes from a feature table in the file. `enabled_explicit` is what separates a
// stored "off" from a feature nobody has touched, which follows its manifest's default.
ModFeatureSelection chosen(bool on, std::map<std::string, std::string> values = {},
                           std::map<std::string, std::string> resources = {}) {
  ModFeatureSelection f;
  f.enabled = on;
  f.enabled_explicit = true;
  f.values = std::move(values);
  f.resources = std::move(resources);
  return f;
}

}  // namespace

TEST(ModState, LoadReadsBothFormats) {
  ScratchDir dir;
  {
    ModPackageManager m(dir.root());
    // The entry must be gone after the load, which replaces the selections and does not merge into
    // them. The null error pointer on the next line is allowed as well.
    m.selections["stale"];
    EXPECT_TRUE(m.load_state(nullptr)) << "no state.toml: no selections";
    EXPECT_TRUE(m.selections.empty());
  }
  Loaded r = load(dir,
                  "format_version = 2\n[sources]\ndonor = \"/discs/a.bin\"\n"
                  "[[package]]\nid = \"kx.a\"\nenabled = true\nversion = \"1.2.0\"\n"
                  "[package.values]\nn = 3\ns = \"fast\"\nb = true\n"
                  "[[package]]\nid = \"dup\"\nenabled = true\n[package.values]\nx = \"1\"\n"
                  "[[package]]\nid = \"dup\"\nenabled = \"yes\"\nversion = 7\n"
                  "[[feature]]\npackage_id = \"kx.a\"\nid = \"f\"\nenabled = false\n"
                  "[feature.values]\n\"o.p\" = 2\n[feature.resources]\npack = \"/p\"\n"
                  "[[feature]]\npackage_id = \"kx.a\"\nid = \"f\"\nenabled = true\n"
                  "[[feature]]\npackage_id = \"alone\"\nid = \"g\"\nenabled = true\n"
                  "unknown = 1\n");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.m.sources, (std::map<std::string, fs::path>{{"donor", "/discs/a.bin"}}));
  const ModSelection& a = r.m.selections["kx.a"];
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.version, "1.2.0");
  // Values are held as text whatever their TOML type: the integer 3 becomes "3" and the boolean
  // becomes "true".
  EXPECT_EQ(a.values, (std::map<std::string, std::string>{{"b", "true"}, {"n", "3"}, {"s", "fast"}}));
  // The first table for `f` had a value and a resource. Neither survives, since a repeated table
  // replaces the earlier one and is not merged with it.
  EXPECT_EQ(a.features, (std::map<std::string, ModFeatureSelection>{{"f", chosen(true)}})) << "the second table wins";
  EXPECT_EQ(r.m.selections["dup"], ModSelection{}) << "the second table wins whole; wrong kinds give defaults";
  // A feature table needs no package table beside it: the package gets an entry with its own
  // switch off and no version.
  ModSelection alone;
  alone.features["g"] = chosen(true);
  EXPECT_EQ(r.m.selections["alone"], alone);

  // The feature table is well formed, but under format 1 it is passed over without an error.
  Loaded v1 = load(dir, "format_version = 1\n[[package]]\nid = \"a\"\nenabled = true\n"
                        "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n");
  ASSERT_TRUE(v1.ok) << v1.error;
  EXPECT_TRUE(v1.m.selections["a"].enabled);
  EXPECT_TRUE(v1.m.selections["a"].features.empty()) << "format 1 has no feature tables";
}

TEST(ModState, LoadRefusesWithThePathAndTheReason) {
  ScratchDir dir;
  const std::string path = (dir.root() / "state.toml").string();
  // One table row per refusal. A row sets either `message`, compared in full, or `part`, which is
  // searched for where the parser's wording is not fixed here.
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // after "<path>: "; null: the parser's, checked by part
    const char* part;
  } cases[] = {
      {"format 3", "format_version = 3\n", "unsupported state format_version", nullptr},
      {"no format", "[[package]]\nid = \"a\"\n", nullptr, "format_version"},
      {"bad source id", "format_version = 2\n[sources]\n\"A\" = \"/x\"\n", "invalid shared source binding", nullptr},
      {"source not text", "format_version = 2\n[sources]\na = 1\n", "invalid shared source binding", nullptr},
      {"bad package id", "format_version = 2\n[[package]]\nid = \".a\"\n", "invalid state package id", nullptr},
      {"float value", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n",
       "state option values must be scalar", nullptr},
      {"bad feature id", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"F\"\nenabled = true\n",
       "invalid state feature identity", nullptr},
      {"feature value array",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\nx = [1]\n",
       "state feature option values must be scalar", nullptr},
      {"bad resource id",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\n\"R\" = "
       "\"/x\"\n",
       "invalid state feature resource id", nullptr},
      {"resource not text",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nr = 1\n",
       "state feature resource paths must be strings", nullptr},
      {"feature without enabled", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", nullptr,
       "enabled"},
      {"syntax", "format_version = 2\n[[package]\n", nullptr, "[error]"},
      {"cut UTF-8 in a literal", "\x27\xE8\x26\x27", "TOML syntax error: line 1 is not valid UTF-8 text", nullptr},
  };
  for (const Case& c : cases) {
    // Names the row in a failure. The ASSERT in the loop leaves the whole test, so the rows after
    // a wrong prefix are not run.
    SCOPED_TRACE(c.what);
    Loaded r = load(dir, c.text);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.error.rfind(path + ": ", 0), 0u) << r.error;
    if (c.message) EXPECT_EQ(r.error, path + ": " + c.message);
    else EXPECT_NE(r.error.find(c.part), std::string::npos) << r.error;
  }
  // A folder in the file's place is refused, not parsed.
  fs::remove(dir.root() / "state.toml");
  // The helper `load` would write a file at this path, so the manager is built by hand for this
  // case.
  dir.mkdir("state.toml");
  ModPackageManager m(dir.root());
  std::string error;
  EXPECT_FALSE(m.load_state(&error));
  EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
}

TEST(ModState, TheWriterQuotesAndEscapes) {
  // Quote, backslash, line feed and carriage return get short escapes, while a tab is written as
  // it is, which TOML allows inside a basic string.
  EXPECT_EQ(quote_toml("a\"b\\c\nd\re\tf"), "\"a\\\"b\\\\c\\nd\\re\tf\"");
  EXPECT_EQ(quote_toml(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001F\\u007F\"");
  // Bytes of a multi-byte UTF-8 character pass through unescaped.
  EXPECT_EQ(quote_toml("\xc3\xa9"), "\"\xc3\xa9\"");

  ScratchDir dir;
  ModPackageManager m(dir.root());
  // The format line is written even when there is nothing to save, because the reader refuses a
  // file without it.
  EXPECT_EQ(m.state_text(), "format_version = 2\n");
  put_installed(dir, "feat", "1.0.0", feature("f", true) + feature("g"));
  put(dir, "installed", "old", "1.0.0", manifest("old", "1.0.0", ""));
  // The scan tells the writer which package is feature-style and what each feature's default is.
  // It replaces the whole manager, so the selections have to be set after it.
  m = scanned(dir);
  m.selections["feat"].enabled = true;  // never written for a feature-style package
  m.selections["feat"].values["x"] = "1";
  // Only a value is stored for `f`, no on or off. The writer takes the manifest's default, which
  // is on, and so writes `enabled = true`.
  m.selections["feat"].features["f"].values["o"] = "2";  // no choice made: the default
  m.selections["feat"].features["g"] = chosen(false);
  m.selections["old"].enabled = true;
  m.selections["old"].version = "1.0.0";
  // All package tables come before the feature tables, each group in id order. feat's table holds
  // the id alone: its switch and its value "x" are dropped, because a feature-style package keeps
  // such things per feature.
  EXPECT_EQ(m.state_text(),
            "format_version = 2\n"
            "\n[[package]]\nid = \"feat\"\n"
            "\n[[package]]\nid = \"old\"\nversion = \"1.0.0\"\nenabled = true\n"
            "\n[[feature]]\npackage_id = \"feat\"\nid = \"f\"\nenabled = true\n[feature.values]\n\"o\" = \"2\"\n"
            "\n[[feature]]\npackage_id = \"feat\"\nid = \"g\"\nenabled = false\n");
}

TEST(ModState, SaveThenLoadGivesTheSameChoices) {
  ScratchDir dir;
  put(dir, "installed", "old", "1.0.0", manifest("old", "1.0.0", ""));
  ModPackageManager m = scanned(dir);
  // One text with a quote, a backslash, a line break, a tab, control characters and a non-ASCII
  // character. It is used as an option value and inside paths, so each place that writes text has
  // to escape it.
  const std::string awkward = std::string("q\"b\\s\nl\tt\x01\x1b\x7f\r", 11) + "\xe2\x9c\x93";
  m.sources["src.a"] = "/discs/" + awkward;
  m.selections["old"].enabled = true;
  m.selections["old"].values["o.x"] = awkward;
  // Not in this build: a legacy package's switch and values survive anyway.
  ModSelection& gone = m.selections["gone.pkg"];
  gone.enabled = true;
  gone.version = "2.0.0";
  gone.values["speed.x"] = "3";
  // Also not installed, but chosen by feature. The ids and keys with dots must be quoted in the
  // file, as TOML would otherwise read "o.p" as a table `o` with a key `p`.
  ModSelection& feat = m.selections["kx.feat"];
  feat.features["f.1"] = chosen(true, {{"o.p", awkward}, {"plain", "1"}}, {{"r.x", "/p/" + awkward}});
  feat.features["g"] = chosen(false);
  // Copies of the original choices. `m` is replaced in the loop, so comparing with it would let an
  // error of the first round pass in the second.
  const auto selections = m.selections;
  const auto sources = m.sources;
  std::string error;
  // The second round saves what the first one loaded, which catches a choice that survives one
  // trip but is changed by being written again.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(m.save_state(&error)) << error;
    ModPackageManager back = scanned(dir);
    ASSERT_TRUE(back.load_state(&error)) << error << "\n" << slurp(dir.root() / "state.toml");
    EXPECT_EQ(back.selections, selections);
    EXPECT_EQ(back.sources, sources);
    m = back;
  }
}

TEST(ModState, AFailedSaveKeepsTheOldFile) {
  ScratchDir dir;
  // The folder "made" does not exist yet, so the first save has to create it.
  ModPackageManager m(dir.root() / "made");
  m.selections["a"].enabled = true;
  std::string error;
  ASSERT_TRUE(m.save_state(&error)) << error << ": the root is made when missing";
  const fs::path file = dir.root() / "made/state.toml";
  const std::string before = slurp(file);
  // Changes what would be written, so a save that got through despite the fault would show up as
  // different bytes in the file.
  m.selections["b"].enabled = true;
  // One fault for each step of the save. The new text goes to a temporary file that takes the old
  // one's place only by the rename, so up to that point the old file has not been touched.
  for (PlatFileFault step : {PLAT_FAULT_CREATE, PLAT_FAULT_WRITE, PLAT_FAULT_FSYNC, PLAT_FAULT_RENAME}) {
    SCOPED_TRACE(int(step));
    plat_file_inject_fault(step);
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_EQ(error.rfind("cannot write " + file.string(), 0), 0u) << error;
    EXPECT_EQ(slurp(file), before);
    // Exactly one entry may remain in the folder, state.toml itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.root() / "made"), fs::directory_iterator()), 1)
        << "no temporary file left";
  }
  // The parent of this root is a regular file, so the folder cannot be created and the save fails
  // before it gets to writing.
  ModPackageManager blocked(dir.write("file", "x") / "mods");
  EXPECT_FALSE(blocked.save_state(&error));
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}
