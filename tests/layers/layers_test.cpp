// The program's folders reach only down (docs/layout.md). Each check runs
// over the whole tree and fails on any violation; the fixture tree plants
// one of each kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/layers/layer_check.h"

namespace {

const std::string kRoot = KELVANE_SOURCE_DIR;
const std::string kFixture = KELVANE_SOURCE_DIR "/tests/layers/fixture";
const std::string kCompileCommands = KELVANE_BUILD_DIR "/compile_commands.json";
// Every test program of the sanitizer build pays for its zero-initialized
// data at exit (the leak checker reads all of it, page by page). The two
// largest that stay there (the interpreter's block cache, 14 MB, and the
// dispatch table of RAM code, 10 MB) are read on the hot path, where a
// mapping's binding would cost a load at every block.
constexpr uint64_t kDataLimit = 16u << 20;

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

// The tree's violations of one kind: none.
void hold(const std::vector<std::string>& found) {
  EXPECT_TRUE(found.empty()) << "reaching up (docs/layout.md says how to reach a higher layer: a table, a "
                                "callback list or a flag the lower layer owns, filled by host/):\n"
                             << lines(found);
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
  std::vector<std::string> data;
  ASSERT_TRUE(layers_check_large_data(objs, kDataLimit, &data, &err)) << err;
  EXPECT_EQ(data, std::vector<std::string>{"data: low/low.cpp: g_low_table (17825792 bytes)"});
}

TEST(Layers, NoFileIncludesAHeaderOfAHigherLayer) { hold(layers_check_includes(load(kRoot))); }

TEST(Layers, NoFileAboveThePlatformIncludesAPosixHeader) { hold(layers_check_posix(load(kRoot))); }

TEST(Layers, NoFunctionOrVariableIsDeclaredInTwoHeaders) {
  hold(layers_check_declarations(load(kRoot)));
}

TEST(Layers, NoObjectUsesWhatAHigherLayerDefines) {
  const LayerTree tree = load(kRoot);
  const std::vector<LayerObject> objs = objects(tree);
  ASSERT_GT(objs.size(), 300u) << "the program's objects are read from " << kCompileCommands;
  std::vector<std::string> found;
  std::string err;
  ASSERT_TRUE(layers_check_symbols(tree, objs, &found, &err)) << err;
  hold(found);
}

TEST(Layers, NoWeakDefinitionOutsideTheTests) {
  const LayerTree tree = load(kRoot);
  std::vector<std::string> found;
  std::string err;
  ASSERT_TRUE(layers_check_weak(tree, objects(tree), &found, &err)) << err;
  hold(found);
}

TEST(ProgramData, NoZeroInitializedTableOverSixteenMiB) {
  const LayerTree tree = load(kRoot);
  std::vector<std::string> found;
  std::string err;
  ASSERT_TRUE(layers_check_large_data(objects(tree), kDataLimit, &found, &err)) << err;
  EXPECT_TRUE(found.empty()) << "tables this large map their storage (plat_mem_table, platform/plat_memory.h):\n"
                             << lines(found);
}

// Files of one layer may call each other in a circle (the machine's own
// wiring: bus, device deadlines, interpreter sites); once a cycle reaches
// past the runtime, a lower folder depends on a higher one again.
TEST(Layers, TheLargestCallCycleLiesInsideTheRuntime) {
  const LayerTree tree = load(kRoot);
  std::vector<std::vector<std::string>> cycles;
  std::string err;
  ASSERT_TRUE(layers_call_cycles(tree, objects(tree), &cycles, &err)) << err;
  ASSERT_FALSE(cycles.empty());
  std::vector<std::string> outside;
  for (const std::string& f : cycles.front())
    if (f.rfind("runtime/", 0) != 0) outside.push_back(f);
  EXPECT_TRUE(outside.empty()) << "the largest call cycle (" << cycles.front().size()
                               << " files) reaches past runtime/:\n" << lines(outside);
  std::printf("largest call cycle: %zu files, all in runtime/\n", cycles.front().size());
  for (size_t i = 1; i < cycles.size() && i < 6; ++i)
    std::printf("call cycle %zu: %zu files, from %s\n", i + 1, cycles[i].size(), cycles[i].front().c_str());
}

}  // namespace
