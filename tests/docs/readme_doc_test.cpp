// README.md's picture and sound settings, as a player copies them into
// settings.toml: each one is a setting, and its value reads without a word.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "config/user_settings.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which the heading search in the test then
// reports as a failure.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(ReadmeDoc, EverySettingOfPictureAndSoundReadsWithoutAWord) {
  const std::string readme = read_file(fs::path(KELVANE_DOCS_DIR).parent_path() / "README.md");
  const size_t from = readme.find("\n## Picture and sound");
  ASSERT_NE(from, std::string::npos);
  // With no later heading, find returns npos and the huge count is clamped, so the section runs to
  // the end of the text.
  const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);
  const size_t audio_from = section.find("Under `[audio]`");
  ASSERT_NE(audio_from, std::string::npos);

  // The process id keeps test processes running side by side out of each other's settings.toml.
  const fs::path dir = fs::temp_directory_path() / ("readme_doc_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::regex span("`([^`]+)`");
  const std::regex setting(R"(^(?:\[(\w+)\] )?(\w+) = (.+)$)");
  int checked = 0;
  for (auto it = std::sregex_iterator(section.begin(), section.end(), span); it != std::sregex_iterator(); ++it) {
    // Offset of the opening backtick, in the same coordinates as audio_from.
    const size_t at = size_t(it->position());
    // game.toml's keys are named there too, as what a game says.
    if (section.substr(at < 120 ? 0 : at - 120, at < 120 ? at : 120).find("`game.toml`") != std::string::npos) continue;
    std::string text = (*it)[1];
    // A span wrapped over two lines must be joined first, since the dot in the setting pattern
    // does not match a newline.
    text = std::regex_replace(text, std::regex(R"(\s+)"), " ");
    std::smatch m;
    if (!std::regex_match(text, m, setting)) continue;
    // An explicit table prefix wins; otherwise position decides, audio after the `[audio]` mention
    // and video before it.
    const std::string table = m[1].matched ? m[1].str() : at > audio_from ? "audio" : "video";
    SCOPED_TRACE("[" + table + "] " + text);
    const fs::path file = dir / "settings.toml";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // settings_startup reads it.
    std::ofstream(file) << "[" << table << "]\n" << m[2] << " = " << m[3] << "\n";
    testing::internal::CaptureStderr();
    const KelvaneV4::StartupSettings st = KelvaneV4::settings_startup(KelvaneV4::RuntimeConfig{}, file, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(st.stored.parse_failed);
    ++checked;
  }
  // Without this floor, a README whose spans stopped matching would pass with nothing checked.
  EXPECT_GE(checked, 10) << "the section's settings were not found";
  fs::remove_all(dir);
}
