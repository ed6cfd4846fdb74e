// Feature resources: where a resource's path comes from (choice, shared
// source, the package's own default, a generated default), the setters'
// checks, and media preparation, which records its outputs all or nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/mod_packages.h"
#include "mods/mod_plugin_registry.h"
#include "tests/mods/mod_store_util.h"

using namespace KelvaneV4;
using namespace store_test;
namespace fs = std::filesystem;

namespace {

// The extra text goes straight after the label line, so it has to be whole TOML lines, each ending
// in a newline. The label becomes the id plus " label", which is why messages further down read
// "a: select disc label" for the resource "disc".
std::string res(const std::string& feature, const std::string& id, const std::string& extra = "") {
  return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id + " label\"\n" + extra;
}

// What the test preparer does on its next call.
struct PrepareScript {
  // Keyed by resource id. Each successful call hands out the same map, whichever package asks, so
  // one script serves packages a and b together.
  std::map<std::string, fs::path> outputs;
  bool fail = false;
  std::vector<std::string> seen;  // "<package>/<feature>" per call
  // A later call for the same package overwrites its entry, and nothing clears the map between
  // runs.
  std::map<std::string, std::map<std::string, fs::path>> inputs;  // by package
};
// The preparer is registered as a plain function and can't capture anything, so its script has to
// be global. What a test sets stays set until it is changed.
PrepareScript g_script;

// The call and its inputs are recorded before the failure check, so a scripted failure still shows
// up in seen. On failure outputs is left as it came and message carries the reason.
bool test_prepare(const ModPrepareContext& ctx, std::map<std::string, fs::path>& outputs, std::string& message) {
  g_script.seen.push_back(ctx.package->id + "/" + ctx.feature);
  g_script.inputs[ctx.package->id] = ctx.inputs;
  if (g_script.fail) {
    message = "the disc is not the one expected";
    return false;
  }
  outputs = g_script.outputs;
  return true;
}

// The function-local static makes registration happen once per process, however many tests call
// this. ASSERT_TRUE returns only from this helper, so a calling test would carry on after a failed
// registration.
void register_preparer() {
  static const bool done = mod_register_media_preparer("kx.test-prep", test_prepare);
  ASSERT_TRUE(done);
}

}  // namespace

// Nothing here calls register_preparer: resolving paths and setting generated defaults work from
// the manifest and the selections, without running the preparer that the manifest names.
TEST(ModResources, PathsComeFromChoiceSourceDefaultOrGenerated) {
  ScratchDir dir, outside;
  // Each resource covers one way to resolve or fail. The helper's result lies directly inside the
  // version folder, so its parent, installed/p/1.0.0, is the folder that declared defaults are
  // relative to.
  const fs::path pkg = put_installed(
                           dir, "p", "1.0.0",
                           feature("f") + res("f", "file", "default = \"data/table.bin\"\n") +
                               res("f", "folder", "format = \"folder\"\ndefault = \"art\"\n") +
                               res("f", "wrongkind", "format = \"folder\"\ndefault = \"data/table.bin\"\n") +
                               res("f", "escapes", "default = \"out/x.bin\"\n") + res("f", "gen", "format = \"folder\"\n") +
                               res("f", "shared", "shared_source = \"donor\"\ninput_only = true\n"),
                           "prepare = \"kx.test-prep\"\n")
                           .parent_path();
  // Names the same shared source as package p, so that a path held by one package can be seen from
  // the other.
  put_installed(dir, "q", "1.0.0", feature("g") + res("g", "shared", "shared_source = \"donor\"\ninput_only = true\n"),
                "prepare = \"kx.test-prep\"\n");
  dir.write("installed/p/1.0.0/data/table.bin", "t");
  dir.mkdir("installed/p/1.0.0/art");
  outside.write("x.bin", "x");
  // The text "out/x.bin" looks as if it stays inside the package, and the file does exist. Only
  // following the link shows that it ends up elsewhere, so a check on the text alone would let it
  // through.
  fs::create_directory_symlink(outside.root(), pkg / "out");
  ModPackageManager m = scanned(dir);
  EXPECT_EQ(m.feature_resource_path("p", "f", "file"), pkg / "data/table.bin");
  EXPECT_EQ(m.feature_resource_path("p", "f", "folder"), pkg / "art");
  EXPECT_EQ(m.feature_resource_path("p", "f", "wrongkind"), fs::path()) << "a file where a folder is declared";
  EXPECT_EQ(m.feature_resource_path("p", "f", "escapes"), fs::path()) << "a link out of the package";
  EXPECT_EQ(m.feature_resource_path("p", "f", "gen"), fs::path());
  EXPECT_EQ(m.feature_resource_path("p", "f", "nope"), fs::path());

  std::string error;
  ASSERT_TRUE(m.set_generated_feature_resource_default("p", "f", "gen", "packs/a", &error)) << error;
  // A generated default is relative to the mods root, not to the package folder: "packs/a" gives
  // <root>/packs/a. The test never creates that folder, so the lookup doesn't depend on it
  // existing.
  EXPECT_EQ(m.feature_resource_path("p", "f", "gen"), fs::absolute(dir.root() / "packs/a"));
  // The setter accepts this although the manifest already declares a default. It is the lookup
  // that ignores the generated one.
  ASSERT_TRUE(m.set_generated_feature_resource_default("p", "f", "escapes", "x", &error)) << error;
  EXPECT_EQ(m.feature_resource_path("p", "f", "escapes"), fs::path())
      << "a declared default that fails is not replaced by a generated one";
  // The text is listed before the resource id here, while the setter takes the resource id first.
  struct Bad {
    const char* rel;
    const char* res;
    const char* message;
  } bad[] = {
      {"../x", "gen", "generated resource default must stay relative to mods root"},
      {"a/./b", "gen", "generated resource default must stay relative to mods root"},
      {"a/", "gen", "generated resource default must stay relative to mods root"},
      {"/x", "gen", "invalid generated resource default"},
      {"", "gen", "invalid generated resource default"},
      {"x", "shared", "invalid generated resource default"},
      {"x", "nope", "invalid generated resource default"},
  };
  // "a/./b" and "a/" would stay under the root once normalised, yet they are refused, so the text
  // must already be in its plain form. An absolute or empty text, an input-only resource and an
  // unknown one share the other message.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.rel);
    EXPECT_FALSE(m.set_generated_feature_resource_default("p", "f", b.res, b.rel, &error));
    EXPECT_EQ(error, b.message);
  }

  // The player's choice wins over the generated default.
  ASSERT_TRUE(m.set_feature_resource_path("p", "f", "gen", outside.root(), &error)) << error;
  EXPECT_EQ(m.feature_resource_path("p", "f", "gen"), outside.root());
  // A choice for an ordinary resource is kept as text in the package's own selection, under
  // feature and resource id.
  EXPECT_EQ(m.selections["p"].features["f"].resources["gen"], outside.root().string());

  // Shared sources: before a choice, the first package's path in id order
  // that has a selection; after one, that for all.
  EXPECT_EQ(m.feature_resource_path("q", "g", "shared"), fs::path());
  // Written straight into the map, past the setter's checks, so this path need not exist. Package
  // p comes first in id order but has no entry for "shared", so the lookup made for p goes on to
  // q's.
  m.selections["q"].features["g"].resources["shared"] = "/from/q";
  EXPECT_EQ(m.feature_resource_path("p", "f", "shared"), fs::path("/from/q"));
  ASSERT_TRUE(m.set_feature_resource_path("p", "f", "shared", outside.root() / "x.bin", &error)) << error;
  // A choice for a shared resource is filed under the source's name, not under p. From then on it
  // outranks the "/from/q" still stored for q.
  EXPECT_EQ(m.sources["donor"], outside.root() / "x.bin");
  EXPECT_EQ(m.feature_resource_path("q", "g", "shared"), outside.root() / "x.bin");
}

// A refused path must leave no trace, in the packages' own selections or in the shared sources.
TEST(ModResources, ChoosingAPathChecksItFirst) {
  ScratchDir dir;
  // "directory" asks for a folder, just as "folder" does in the test above. A resource with no
  // format expects a file.
  put_installed(dir, "p", "1.0.0", feature("f") + res("f", "dir", "format = \"directory\"\n") + res("f", "file"));
  put(dir, "installed", "old", "1.0.0", manifest("old", "1.0.0", ""));
  // The file really exists, so the "file for a folder" case fails because of its kind and not
  // because something is missing.
  const fs::path file = dir.write("a.bin", "a");
  ModPackageManager m = scanned(dir);
  struct Case {
    const char* what;
    const char* package;
    const char* feature;
    const char* resource;
    fs::path path;
    const char* message;
  } cases[] = {
      {"unknown", "p", "f", "nope", file, "unknown feature resource"},
      {"legacy", "old", "legacy", "x", file, "unknown feature resource"},
      {"empty", "p", "f", "file", "", "resource path is empty"},
      {"file for a folder", "p", "f", "dir", file, "selected resource path is not a directory"},
      {"folder for a file", "p", "f", "file", dir.root(), "selected resource path is not a file"},
      {"missing", "p", "f", "file", dir.root() / "none", "selected resource path is not a file"},
      {"not UTF-8", "p", "f", "file", dir.root() / "bad\xff.bin", "resource path is not valid UTF-8"},
  };
  // All cases share one manager, so an entry left behind by one would also fail those after it.
  // The error text is new each time, so a message from an earlier case can't satisfy the check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(m.set_feature_resource_path(c.package, c.feature, c.resource, c.path, &error));
    EXPECT_EQ(error, c.message);
    // Being empty is stricter than holding no path: even a blank package entry, such as operator[]
    // inserts when it is used for a lookup, would fail this.
    EXPECT_TRUE(m.selections.empty());
    EXPECT_TRUE(m.sources.empty());
  }
}

// One manager goes through a series of failing runs, then one that succeeds. The order matters,
// since later steps rely on the disc chosen and the script set by earlier ones.
TEST(ModResources, PreparationRecordsVerifiedOutputsAllOrNothing) {
  register_preparer();
  ScratchDir dir;
  const std::string sha(64, 'a');
  const std::string prep = "prepare = \"kx.test-prep\"\n";
  // Package a has one resource of each sort: a required input, an optional input, a required
  // output with a digest, and "raw", which declares no digest and so can't be accepted as an
  // output.
  put_installed(dir, "a", "1.0.0",
                feature("f", true) + res("f", "disc", "input_only = true\nrequired = true\n") +
                    res("f", "opt", "input_only = true\n") +
                    res("f", "out", "required = true\nsha256 = \"" + sha + "\"\nsize = 4\n") +
                    res("f", "raw", "required = false\n"),
                prep);
  put_installed(dir, "b", "1.0.0", feature("f", true) + res("f", "out", "sha256 = \"" + sha + "\"\nsize = 4\n"), prep);
  // Its preparer is never registered, but the feature is off by default, so the runs pass it by
  // until the end of the test turns it on.
  put_installed(dir, "off", "1.0.0", feature("f", false), "prepare = \"kx.not-registered\"\n");
  // Enabled and also without a preparer, but it belongs to another game, so runs for "zephrun"
  // must leave it alone.
  put(dir, "installed", "other", "1.0.0",
      manifest("other", "1.0.0", feature("f", true), "prepare = \"kx.not-registered\"\n", "another-game"));
  const fs::path disc = dir.write("disc.bin", "d");
  ModPackageManager m = scanned(dir);
  std::string error;

  // Runs a preparation that has to fail with the given message and compares the selections with a
  // copy taken just before. Clearing seen first means that later checks on it cover the latest
  // attempt only.
  auto attempt = [&](const char* what, const std::string& message,
                     const std::function<bool(float, const std::string&)>& progress = {}) {
    SCOPED_TRACE(what);
    const auto before = m.selections;
    g_script.seen.clear();
    EXPECT_FALSE(m.prepare_resources("zephrun", disc, dir.root() / "imports", &error, false, progress));
    EXPECT_EQ(error, message);
    EXPECT_EQ(m.selections, before) << "nothing recorded";
  };
  attempt("no input chosen", "a: select disc label");
  ASSERT_TRUE(m.set_feature_resource_path("a", "f", "disc", disc, &error)) << error;

  // "out" on its own would be accepted. Returned together with "raw" it is lost as well, because
  // one bad output rejects the whole result.
  g_script.outputs = {{"out", "/prepared/out.bin"}, {"raw", "/prepared/raw.bin"}};
  attempt("an output without a digest", "preparer returned an undeclared or unverified output");
  g_script.outputs = {{"disc", "/prepared/disc.bin"}};
  attempt("an input returned", "preparer returned an undeclared or unverified output");
  g_script.outputs = {{"made.up", "/x"}};
  attempt("an undeclared output", "preparer returned an undeclared or unverified output");
  g_script.outputs = {};
  attempt("a required output omitted", "a: preparer omitted out label");
  // The preparer's own message is passed on with the package id in front.
  g_script.fail = true;
  attempt("the preparer fails", "a: the disc is not the one expected");
  g_script.fail = false;
  g_script.outputs = {{"out", "/prepared/out.bin"}};
  std::vector<std::string> said;
  // Progress is reported before each package's feature and once more before anything is recorded.
  // Refusing only that last call shows that outputs are held back until both packages are done.
  // "Preparing f" appears twice because a and b each have a feature f.
  attempt("cancelled at the end", "Preparation canceled.", [&](float f, const std::string& text) {
    EXPECT_EQ(f, -1.0f);
    said.push_back(text);
    return text != "Verifying prepared content";
  });
  EXPECT_EQ(said, (std::vector<std::string>{"Preparing f", "Preparing f", "Verifying prepared content"}));
  EXPECT_EQ(g_script.seen, (std::vector<std::string>{"a/f", "b/f"})) << "the second package's outputs too";
  attempt("cancelled at the start", "Preparation canceled.", [](float, const std::string&) { return false; });

  // The script still returns only "out", so this run differs from the cancelled ones just in
  // having no progress callback. Both packages get their entry in the same place as a player's
  // choice.
  ASSERT_TRUE(m.prepare_resources("zephrun", disc, dir.root() / "imports", &error, false, {})) << error;
  EXPECT_EQ(m.selections["a"].features["f"].resources["out"], "/prepared/out.bin");
  EXPECT_EQ(m.selections["b"].features["f"].resources["out"], "/prepared/out.bin");
  EXPECT_EQ(g_script.inputs["a"], (std::map<std::string, fs::path>{{"disc", disc}, {"opt", ""}})) << "per input, empty when optional";

  // Without an imports folder (it could not be made) only a game with a
  // package that prepares media fails; another game goes on.
  EXPECT_FALSE(m.prepare_resources("zephrun", disc, fs::path(), &error, false, {}));
  EXPECT_EQ(error, "a: cannot create the imports folder for prepared media");
  EXPECT_TRUE(m.prepare_resources("no-such-game", disc, fs::path(), &error, false, {})) << error;

  // A preparer that is not there fails once its package has an enabled
  // feature for this game.
  std::string on_error;
  // Turning the feature on changes the selections, so it has to come before the attempt, which
  // takes its copy for comparison at the start. "off" sorts after a and b, so both have run by the
  // time it fails.
  ASSERT_TRUE(m.set_feature_enabled("off", "f", true, &on_error)) << on_error;
  attempt("preparer missing", "off: media preparer is not installed");
  EXPECT_EQ(g_script.seen, (std::vector<std::string>{"a/f", "b/f"})) << "earlier packages ran, and are dropped";
}
