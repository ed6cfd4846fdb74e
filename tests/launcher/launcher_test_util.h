// Shared by the launcher tests: JSON text into a tree, failing the test
// (with the reader's message) when it does not parse; a file's bytes.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher/kxl_json.h"

inline kxl::Json doc(const std::string& text) {
  kxl::Json v;
  std::string err;
  EXPECT_TRUE(kxl::parse_json(text, &v, &err)) << text << ": " << err;
  return v;
}

// The whole file, or "" when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
