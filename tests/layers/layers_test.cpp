// The program's folders reach only down (docs/layout.md). Each check runs
// over the whole tree and fails on a violation that allowed.txt does not
// name, and on a line of allowed.txt that no longer happens (it was mended:
// take the line out). The fixture tree plants one violation of each kind.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/layers/layer_check.h"

namespace {

const std::string kRoot = KELVANE_SOURCE_DIR;
const std::string kFixture = KELVANE_SOURCE_DIR "/tests/layers/fixture";
const std::string kCompileCommands = KELVANE_BUILD_DIR "/compile_commands.json";

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lines(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "  " + s + "\n";
  return out;
}

LayerTree load(const std::string& root) {
  LayerTree tree;
  std::string err;
  EXPECT_TRUE(layers_load(root, root == kRoot ? "docs/layout.md" : "layout.md", &tree, &err)) << err;
  return tree;
}

std::vector<LayerObject> objects(const LayerTree& tree) {
  std::vector<LayerObject> out;
  std::string err;
  EXPECT_TRUE(layers_objects(tree, kCompileCommands, &out, &err)) << err;
  return out;
}

// The tree's violations of one kind against the allowance.
void hold(const std::vector<std::string>& found, const std::string& kind) {
  const std::vector<std::string> allowed = layers_allowance(read_file(kRoot + "/tests/layers/allowed.txt"));
  const std::vector<std::string> fresh = layers_new(found, allowed);
  const std::vector<std::string> mended = layers_stale(found, allowed, kind);
  EXPECT_TRUE(fresh.empty()) << "reaching up (docs/layout.md says how to reach a higher layer: a table, a "
                                "callback list or a flag the lower layer owns, filled by host/):\n"
                             << lines(fresh);
  EXPECT_TRUE(mended.empty()) << "mended, so tests/layers/allowed.txt must lose these lines:\n" << lines(mended);
}

TEST(LayersFixture, EveryPlantedViolationIsFoundAndNothingElse) {
  const LayerTree tree = load(kFixture);
  ASSERT_EQ(tree.rows.size(), 2u);
  EXPECT_EQ(layers_of(tree.rows, "low/low.cpp"), 1);
  EXPECT_EQ(layers_of(tree.rows, "high/deeper/x.h"), 2);
  EXPECT_EQ(layers_of(tree.rows, "lowly/x.h"), -1) << "a folder is matched whole, not by its name's start";

  EXPECT_EQ(layers_check_includes(tree), std::vector<std::string>{"include: low/low.cpp -> high/high.h"});
  EXPECT_EQ(layers_check_posix(tree), std::vector<std::string>{"posix: low/low.cpp: <unistd.h>"});
  EXPECT_EQ(layers_check_declarations(tree),
            std::vector<std::string>{"declared twice: shared_twice: high/high.h, low/low.h"});

  const std::vector<LayerObject> objs = objects(tree);
  ASSERT_EQ(objs.size(), 2u) << "the fixture's objects are built with this test";
  std::vector<std::string> symbols, weak;
  std::string err;
  ASSERT_TRUE(layers_check_symbols(tree, objs, &symbols, &err)) << err;
  EXPECT_EQ(symbols, std::vector<std::string>{"symbol: low/low.cpp -> high/high.cpp: high_value()"});
  ASSERT_TRUE(layers_check_weak(tree, objs, &weak, &err)) << err;
  EXPECT_EQ(weak, std::vector<std::string>{"weak: low/low.cpp: low_standin()"})
      << "an inline function emitted in each object is no weak stand-in";
  std::vector<std::vector<std::string>> cycles;
  ASSERT_TRUE(layers_call_cycles(tree, objs, &cycles, &err)) << err;
  EXPECT_EQ(cycles, (std::vector<std::vector<std::string>>{{"high/high.cpp", "low/low.cpp"}}))
      << "the ground calling up closes a cycle with what calls it";
}

TEST(LayersFixture, TheAllowanceSilencesItsLinesAndNamesTheMendedOnes) {
  const std::vector<std::string> allowed =
      layers_allowance("# still to mend\n\ninclude: a.cpp -> b.h\ninclude: c.cpp -> d.h  \nposix: e.cpp: <poll.h>\n");
  ASSERT_EQ(allowed.size(), 3u) << "comments and blank lines are no entries; trailing blanks go";
  const std::vector<std::string> found = {"include: a.cpp -> b.h", "include: x.cpp -> y.h"};
  EXPECT_EQ(layers_new(found, allowed), std::vector<std::string>{"include: x.cpp -> y.h"});
  EXPECT_EQ(layers_stale(found, allowed, "include: "), std::vector<std::string>{"include: c.cpp -> d.h"});
  EXPECT_TRUE(layers_stale(found, allowed, "symbol: ").empty()) << "each check answers for its own kind";

  // A name declared in fewer headers than its allowed line names is mended
  // in part: no new violation, but the line must shrink to what is left.
  const std::vector<std::string> decl_allowed = {"declared twice: f: a.h, b.h, c.h"};
  EXPECT_TRUE(layers_new({"declared twice: f: a.h, c.h"}, decl_allowed).empty());
  EXPECT_EQ(layers_stale({"declared twice: f: a.h, c.h"}, decl_allowed, "declared twice: "), decl_allowed);
  EXPECT_EQ(layers_new({"declared twice: f: a.h, d.h"}, decl_allowed),
            std::vector<std::string>{"declared twice: f: a.h, d.h"})
      << "a header the line does not name is a new declaration";
}

TEST(Layers, NoFileIncludesAHeaderOfAHigherLayer) { hold(layers_check_includes(load(kRoot)), "include: "); }

TEST(Layers, NoFileAboveThePlatformIncludesAPosixHeader) { hold(layers_check_posix(load(kRoot)), "posix: "); }

TEST(Layers, NoFunctionOrVariableIsDeclaredInTwoHeaders) {
  hold(layers_check_declarations(load(kRoot)), "declared twice: ");
}

TEST(Layers, NoObjectUsesWhatAHigherLayerDefines) {
  const LayerTree tree = load(kRoot);
  const std::vector<LayerObject> objs = objects(tree);
  ASSERT_GT(objs.size(), 300u) << "the program's objects are read from " << kCompileCommands;
  std::vector<std::string> found;
  std::string err;
  ASSERT_TRUE(layers_check_symbols(tree, objs, &found, &err)) << err;
  hold(found, "symbol: ");
}

TEST(Layers, NoWeakDefinitionOutsideTheTests) {
  const LayerTree tree = load(kRoot);
  std::vector<std::string> found;
  std::string err;
  ASSERT_TRUE(layers_check_weak(tree, objects(tree), &found, &err)) << err;
  hold(found, "weak: ");
}

}  // namespace
