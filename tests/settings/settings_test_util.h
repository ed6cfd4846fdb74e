// Fixtures for the settings tests: a scratch folder (shared with the
// configuration tests), whole-file reads, and a readable print of a settings
// record (its settings.toml text) for failure messages.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "config/user_settings.h"
#include "tests/config/config_test_util.h"

namespace KelvaneV4 {
inline void PrintTo(const UserSettings& s, std::ostream* os) {
  *os << "\n" << (s.parse_failed ? "(parse_failed)\n" : "") << user_settings_to_toml(s, {})
      << "(frame_interpolation_fps value " << s.frame_interpolation_fps << ")\n";
}
}  // namespace KelvaneV4

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Names in a folder, sorted, for checking that nothing was left behind.
inline std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
