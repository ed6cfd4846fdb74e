// Mods roots for the package-manager tests: manifests written into the
// bundled/ and installed/ trees of a scratch root, and a manager scanned
// from it.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mods/mod_packages.h"
#include "tests/scratch_dir.h"

namespace store_test {

// A manifest of the newest format for one game.
inline std::string manifest(const std::string& id, const std::string& version, const std::string& tables,
                            const std::string& top = "", const std::string& game = "zephrun") {
  // In TOML a key belongs to the last table header above it. So top goes in before the first
  // header, where its keys stay at the root, and tables follows the target. The id doubles as the
  // name. Values are pasted in unescaped and must not contain quotes or backslashes.
  return "format_version = 10\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" + top +
         "[[target]]\ngame_id = \"" + game + "\"\n" + tables;
}

// Extra lands inside this feature's table, as with a channel line. It has to end in a newline,
// because callers join these pieces directly and the next header needs a line of its own.
inline std::string feature(const std::string& id, bool on = false, const std::string& extra = "") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") +
         "\n" + extra;
}

// The first id owns the constraint and the second is the feature it needs. Owner and target are
// not interchangeable: stripping a feature removes what it owns, not what points at it.
inline std::string requires_feature(const std::string& feature, const std::string& target,
                                    const std::string& extra = "") {
  return "[[constraint]]\nfeature = \"" + feature + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" + target +
         "\"\n" + extra;
}

// Unlike a constraint, this table also names a package beside the needed feature.
inline std::string requirement(const std::string& feature, const std::string& package, const std::string& needed,
                               const std::string& extra = "") {
  return "[[requirement]]\nfeature = \"" + feature + "\"\npackage = \"" + package + "\"\nrequires_feature = \"" +
         needed + "\"\n" + extra;
}

// The range is fixed at 0 to 10, so def should stay within it.
inline std::string int_option(const std::string& feature, const std::string& id, int def) {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = " + std::to_string(def) + "\n";
}

// <root>/<tree>/<id>/<version>/manifest.toml.
inline std::filesystem::path put(const ScratchDir& dir, const std::string& tree, const std::string& id,
                                 const std::string& version, const std::string& text) {
  // The returned path is what tests compare with the start of a scan message.
  return dir.write(std::filesystem::path(tree) / id / version / "manifest.toml", text);
}

// A feature-style package in installed/.
inline std::filesystem::path put_installed(const ScratchDir& dir, const std::string& id, const std::string& version,
                                           const std::string& tables, const std::string& top = "") {
  // Id and version go into both the folder names and the text, so the two always agree. A test
  // that wants a mismatch calls put directly.
  return put(dir, "installed", id, version, manifest(id, version, tables, top));
}

// A whole file's bytes as text.
inline std::string slurp(const std::filesystem::path& p) {
  // Binary mode keeps line endings as they are on every platform. A file that cannot be opened
  // gives an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The checks here do not stop the test: gtest's ASSERT macros need a function returning void, and
// this one returns the manager. Any scan message counts as a failure, so use it only for roots
// whose manifests should all load.
inline KelvaneV4::ModPackageManager scanned(const ScratchDir& dir) {
  KelvaneV4::ModPackageManager m(dir.root());
  std::string error;
  EXPECT_TRUE(m.scan(&error)) << error;
  for (const std::string& line : m.scan_messages) ADD_FAILURE() << "scan message: " << line;
  return m;
}

}  // namespace store_test
