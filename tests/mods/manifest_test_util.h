// Reading manifests in the tests: from text written into a scratch folder or
// from the fixtures in data/manifests (which also seed the manifest fuzz
// target), with the outcome kept for the checks.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mods/mod_packages.h"
#include "tests/scratch_dir.h"

namespace manifest_test {

struct Outcome {
  bool ok = false;
  std::string error;
  KelvaneV4::ModPackage package;
  std::filesystem::path path;
};

inline Outcome read_path(const std::filesystem::path& path) {
  Outcome r;
  r.path = path;
  r.ok = KelvaneV4::ModPackageManager::read_manifest(path, r.package, &r.error);
  return r;
}

// <scratch>/pkg/1.0.0/manifest.toml holding `text`.
inline Outcome read_text(const ScratchDir& dir, const std::string& text) {
  return read_path(dir.write("pkg/1.0.0/manifest.toml", text));
}

inline std::filesystem::path fixture_path(const char* name) {
  return std::filesystem::path(KELVANE_TEST_DATA_DIR) / "manifests" / name;
}
inline Outcome read_fixture(const char* name) { return read_path(fixture_path(name)); }
inline std::string fixture_text(const char* name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Accepted when `message` is null; else refused with exactly
// "<path>: <message>".
inline void expect_outcome(const Outcome& r, const char* message, const char* what) {
  if (!message) {
    EXPECT_TRUE(r.ok) << what << ": " << r.error;
  } else {
    EXPECT_FALSE(r.ok) << what;
    EXPECT_EQ(r.error, r.path.string() + ": " + message) << what;
  }
}

}  // namespace manifest_test
