// docs/QUALITY_PRESETS.md, which the loader's message for a refused preset
// key names: its key table is the loader's set, and its example loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_loader.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened yields an empty string rather than an error, so each test asserts on
// the text before relying on it.
std::string read_doc(const char* name) {
  std::ifstream in(fs::path(KELVANE_DOCS_DIR) / name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(QualityPresetsDoc, ItsKeyTableIsTheLoadersSet) {
  const std::string doc = read_doc("QUALITY_PRESETS.md");
  ASSERT_FALSE(doc.empty());
  std::istringstream lines(doc);
  std::string line;
  int listed = 0;
  while (std::getline(lines, line)) {
    // "| `key` | yes |"
    if (line.rfind("| `", 0) != 0) continue;
    // The search starts at 3, just past the opening backtick: for "| `key` | yes |" the closing
    // one is at 6, and substr(3, 3) gives "key".
    const size_t end = line.find('`', 3);
    const std::string key = line.substr(3, end - 3);
    // A row without a "yes" cell counts as not editable, and the comparison below then fails if
    // the loader disagrees in either direction.
    const bool editable = line.find("| yes |") != std::string::npos;
    SCOPED_TRACE(key);
    EXPECT_TRUE(KelvaneV4::quality_key_supported(key));
    EXPECT_EQ(KelvaneV4::quality_key_player_editable(key), editable);
    ++listed;
  }
  // The loop only proves that listed keys are supported; the count is what notices a row dropped
  // from the table.
  EXPECT_EQ(listed, 21) << "every key a preset may set is listed once";
  for (const char* refused : {"internal_resolution", "supersampling", "renderer", "vsync", "aspect_ratio", "crt_filter"})
    EXPECT_FALSE(KelvaneV4::quality_key_supported(refused)) << refused;
}

TEST(QualityPresetsDoc, ItsExampleLoadsAsAGamesPresets) {
  const std::string doc = read_doc("QUALITY_PRESETS.md");
  // The first indented block is the example.
  std::istringstream lines(doc);
  std::string line, example;
  bool in_block = false;
  while (std::getline(lines, line)) {
    if (line.rfind("    ", 0) == 0) {
      example += line.substr(4) + "\n";
      in_block = true;
    } else if (in_block && !line.empty()) {
      // Blank lines inside the block are kept, so only a non-empty unindented line ends it; text
      // before the block is skipped.
      break;
    } else if (in_block) {
      example += "\n";
    }
  }
  ASSERT_NE(example.find("[quality.low]"), std::string::npos) << example;
  const fs::path dir = fs::path(KELVANE_TEST_HOME) / "quality_presets_doc";
  fs::create_directories(dir);
  const fs::path file = dir / "game.toml";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded. The example follows [recompiler], so it has to open with its own table header.
  std::ofstream(file) << "[game]\nname = \"Doc\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
                         "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
                         "[recompiler]\nseeds = \"seeds.txt\"\n"
                      << example;
  const KelvaneV4::GameConfig cfg = KelvaneV4::load_game_config(file);
  // Stops the test here on a wrong count, since the checks below index both entries.
  ASSERT_EQ(cfg.quality_presets.size(), 2u);
  EXPECT_EQ(cfg.quality_presets[0].name, "low");
  EXPECT_EQ(cfg.quality_presets[1].name, "high");
  EXPECT_EQ(cfg.quality_presets[1].runtime.supersample_milli, 2000);
  EXPECT_EQ(cfg.quality_presets[0].runtime.texture_filtering, 0) << "the game's own [video] under the preset";
}
