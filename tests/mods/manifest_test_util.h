// Reading manifests in the tests: from text written into a scratch folder or
// from the fixtures in data/manifests (which also seed the manifest fuzz
// target), with the outcome kept for the checks.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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

// A manifest and the message it is refused with (null: it is accepted).
struct MessageCase {
  const char* what;
  std::string text;
  const char* message;
};
// A manifest refused by the TOML library, and a piece of its wording.
struct LibraryCase {
  const char* what;
  std::string text;
  const char* library_text;
};

// Files of a package beside its manifest: (package-relative name, bytes).
using PackageFiles = std::vector<std::pair<std::string, std::string>>;

inline void write_files(const ScratchDir& dir, const PackageFiles& files) {
  for (const auto& [name, bytes] : files) dir.write(std::filesystem::path("pkg/1.0.0") / name, bytes);
}

// Reads each case's text from a fresh scratch folder, with `files` in the
// package folder.
template <size_t N>
void expect_messages(const MessageCase (&cases)[N], const PackageFiles& files = {}) {
  for (const MessageCase& c : cases) {
    ScratchDir dir;
    write_files(dir, files);
    expect_outcome(read_text(dir, c.text), c.message, c.what);
  }
}

template <size_t N>
void expect_library_errors(const LibraryCase (&cases)[N]) {
  for (const LibraryCase& c : cases) {
    ScratchDir dir;
    Outcome r = read_text(dir, c.text);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error.rfind(r.path.string() + ": ", 0), 0u) << c.what << ": " << r.error;
    EXPECT_NE(r.error.find(c.library_text), std::string::npos) << c.what << ": " << r.error;
  }
}

// A package "pkg" 1.0.0 at `format_version`: the top-level keys `top`, then
// `targets` (one target "zephrun" when empty), then `tables`.
inline std::string package_text(int format_version, const std::string& tables, const std::string& top = "",
                                const std::string& targets = "") {
  return "format_version = " + std::to_string(format_version) + "\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n" +
         top + (targets.empty() ? std::string("[[target]]\ngame_id = \"zephrun\"\n") : targets) + tables;
}

// The overlay payload the tables.toml fixture names, and its digest.
inline const char k_payload[] = "overlay payload\n";
inline const char k_payload_sha256[] = "688467f3a2a4f9f7606f41033329fdd57200dee97a5a812da1d8f32fdc12d587";

// tables.toml (or legacy_disc.toml) read from a scratch package folder that
// also holds the files it names.
inline Outcome read_fixture_package(const ScratchDir& dir, const char* name) {
  write_files(dir, {{"payload.bin", k_payload}, {"delta.vcdiff", "VCD"}});
  return read_text(dir, fixture_text(name));
}

}  // namespace manifest_test
