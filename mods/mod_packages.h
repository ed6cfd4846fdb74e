// The package manager: the catalogue of mod packages found under one mods
// root, the player's selections for them, the shared sources and the
// generated resource defaults. A value type, copied and moved member by
// member; the mod runtime keeps one in its state.
//
// Layout of a mods root: bundled/<id>/<version>/manifest.toml (shipped),
// installed/<id>/<version>/manifest.toml (installed by the player), the
// legacy packages/<id>/<version>/ tree, and state.toml (the selections).
//
// read_manifest is the one reader of manifest.toml; it uses no manager
// state, keeps none between calls and may run on any thread.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_types.h"

namespace KelvaneV4 {

class ModPackageManager {
 public:
  ModPackageManager() = default;
  explicit ModPackageManager(std::filesystem::path root) : root(std::move(root)) {}

  // Reads the manifest.toml at `manifest_path` into `package`: true with a
  // complete, checked record, or false with "<manifest path>: <message>" in
  // *error (when not null) for the first problem found, the TOML library's
  // own wording for syntax errors, wrong types and missing keys. After false
  // `package` holds a mixture of defaults and values read and must not be
  // used. Never throws.
  static bool read_manifest(const std::filesystem::path& manifest_path, ModPackage& package, std::string* error);

  // Generated default paths of feature resources.
  std::map<ModResourceKey, std::filesystem::path> generated_defaults;
  std::filesystem::path root;
  // While false, scanned and installed packages lose their developer-channel
  // features first.
  bool developer_features = true;
  std::vector<std::string> scan_messages;  // gathered by the last scan
  ModCatalogue catalogue;
  std::vector<std::string> skipped_ids;  // ids a scan passes over silently
  std::map<std::string, ModSelection> selections;
  std::map<std::string, std::filesystem::path> sources;  // shared-source id -> chosen path
};

}  // namespace KelvaneV4
