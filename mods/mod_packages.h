// The package manager: the catalogue of mod packages found under one mods
// root, the player's selections for them, the shared sources and the
// generated resource defaults. A value type, copied and moved member by
// member; the mod runtime keeps one in its state.
//
// Layout of a mods root: bundled/<id>/<version>/manifest.toml (shipped),
// installed/<id>/<version>/manifest.toml (installed by the player), the
// legacy packages/<id>/<version>/ tree, and state.toml (the selections).
// The shipped tree may live elsewhere (beside the program while the root is
// in the player's configuration folder): `bundled_root` says where.
//
// read_manifest is the one reader of manifest.toml; it uses no manager
// state, keeps none between calls and may run on any thread. Everything
// else runs on one thread at a time and takes no lock.
//
// Failures are a false (or empty) result with a short message in the
// optional `error`; editors change memory only and leave the selections as
// they were when they fail. Saving is the caller's.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_types.h"

namespace KelvaneV4 {

struct ModManifestCacheEntry;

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

  // ---------------------------------------------------------------- the store

  // A new root: catalogue, selections, sources and generated defaults are
  // emptied (scan messages, skipped ids, the developer switch and
  // `bundled_root` stay). Nothing on disk is touched.
  void set_root(std::filesystem::path new_root);
  std::filesystem::path installed_root() const { return root / "installed"; }
  std::filesystem::path bundled_tree() const { return bundled_root.empty() ? root / "bundled" : bundled_root; }

  // Rebuilds the catalogue and the scan messages: the legacy tree migrated
  // first, then the shipped tree, then the installed one (whose copy of an
  // id and version wins). An unusable manifest leaves one message; only a
  // tree that exists but cannot be listed fails ("cannot scan packages: ...").
  bool scan(std::string* error);
  // One tree's <id>/<version>/manifest.toml into the catalogue.
  bool scan_root(const std::filesystem::path& tree, ModPackageOrigin origin, std::string* error);
  // Moves packages/<id>/<version> into installed/ (deleting a version the
  // shipped or installed tree already has); on any failure one scan message
  // and packages/ stays for the next attempt.
  void migrate_legacy_root();

  // ---------------------------------------------------------------- state.toml

  // Replaces selections and sources with the file's content; true when it
  // is absent. A failure says "<state path>: <message>" and keeps what was
  // read before it.
  bool load_state(std::string* error);
  // Publishes the selections and sources (temporary file, flush, rename);
  // a failure leaves the old file as it was.
  bool save_state(std::string* error) const;
  // The text save_state writes.
  std::string state_text() const;

  // ---------------------------------------------------------------- queries

  const ModPackage* selected_package(const std::string& id) const;
  const ModFeature* selected_feature(const std::string& package, const std::string& feature) const;
  bool feature_enabled(const std::string& package, const std::string& feature) const;
  std::string feature_option_value(const std::string& package, const std::string& feature,
                                   const std::string& option) const;
  // The same under the resolution's effective selections.
  std::string feature_option_value(const ModResolution& resolution, const std::string& package,
                                   const std::string& feature, const std::string& option) const;
  // Selection ids (ascending) whose package has no version in the catalogue.
  std::vector<std::string> dormant_selections() const;

  // The stored selections with what enabled features require of other
  // packages switched on. Each out-list (may be null) is appended to.
  std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                           std::vector<ModResolution::Diagnostic>* diagnostics,
                                                           std::vector<std::string>* errors) const;
  // On only because another package's enabled feature requires it.
  bool feature_implicitly_enabled(const std::string& package, const std::string& feature) const;

  // ---------------------------------------------------------------- plans

  // The plan for this game, main program and disc image from the catalogue
  // and the effective selections: the enabled packages in dependency order,
  // their writes, overlays, at most one derived disc, plugins and
  // resources, conflict-checked, and the fingerprint of its canonical text
  // (mod_plan.h). Any problem fails the whole plan: `errors` says all of
  // them, `diagnostics` and `implicit_features` stay, the plan lists are
  // empty. Changes nothing; equal inputs give an equal plan. With
  // `skip_prepared_media` packages with a media preparer bring no resources
  // and no resource-backed overlays (previews that must not wait on media).
  ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                        bool skip_prepared_media) const;

  // ---------------------------------------------------------------- editors

  bool set_enabled(const std::string& package, bool enabled, std::string* error);
  bool select_version(const std::string& package, const std::string& version, std::string* error);
  bool set_option(const std::string& package, const std::string& option, const std::string& value,
                  std::string* error);
  bool set_feature_option(const std::string& package, const std::string& feature, const std::string& option,
                          const std::string& value, std::string* error);
  bool set_feature_enabled(const std::string& package, const std::string& feature, bool enabled, std::string* error);
  // Expands a ZIP archive into root/.staging, reads its manifest there and
  // publishes it as installed/<id>/<version> (never over anything), then
  // catalogues it; false with the reason, and nothing left but the empty
  // staging root.
  bool install_archive(const std::filesystem::path& archive, std::string* installed_id,
                       std::string* installed_version, std::string* error);
  // The same for a package folder (a manifest.toml and its files), copied in.
  bool install_folder(const std::filesystem::path& folder, std::string* installed_id,
                      std::string* installed_version, std::string* error);
  // Removes the staging folders of installs whose process is gone (a kill or
  // a crash mid-install); how many.
  int sweep_install_staging() const;
  // Deletes an installed, inactive, unneeded version from disk and the
  // catalogue; only a folder inside the installed tree is ever deleted.
  bool remove_version(const std::string& package, const std::string& version, std::string* error);

  // ---------------------------------------------------------------- feature resources

  std::filesystem::path generated_resource_default(const std::string& package, const std::string& feature,
                                                   const std::string& resource) const;
  // The player's path, a shared source, the package's default or the
  // generated default; empty when none applies.
  std::filesystem::path feature_resource_path(const std::string& package, const std::string& feature,
                                              const std::string& resource) const;
  // The same for a given package version under a given selection (plan
  // resolution's effective one); shared sources as the manager holds them.
  std::filesystem::path resource_path_under(const ModPackage& package, const ModSelection& selection,
                                            const std::string& feature, const std::string& resource) const;
  bool set_feature_resource_path(const std::string& package, const std::string& feature, const std::string& resource,
                                 const std::filesystem::path& path, std::string* error);
  // `relative` to the mods root, without "." or ".." parts.
  bool set_generated_feature_resource_default(const std::string& package, const std::string& feature,
                                              const std::string& resource, const std::filesystem::path& relative,
                                              std::string* error);
  // Runs the media preparers of the enabled features of the selected
  // packages for `game_id`, recording their outputs in the selections; all
  // or nothing. `progress` (may be empty) gets -1 and a text; false cancels.
  // An empty `imports` (its folder could not be made) fails only when some
  // preparer would run.
  bool prepare_resources(const std::string& game_id, const std::filesystem::path& disc,
                         const std::filesystem::path& imports, std::string* error, bool alternate,
                         const std::function<bool(float, const std::string&)>& progress);

  // Generated default paths of feature resources.
  std::map<ModResourceKey, std::filesystem::path> generated_defaults;
  std::filesystem::path root;
  // While false, scanned and installed packages lose their developer-channel
  // features first.
  bool developer_features = true;
  std::vector<std::string> scan_messages;  // gathered by the last scan
  // Package folders the last scan could not read, with the one-line reason.
  struct Broken {
    std::string id, version;  // the folder names
    std::filesystem::path manifest;
    std::string reason;
  };
  std::vector<Broken> broken;
  ModCatalogue catalogue;
  std::vector<std::string> skipped_ids;  // ids a scan passes over silently
  std::map<std::string, ModSelection> selections;
  std::map<std::string, std::filesystem::path> sources;  // shared-source id -> chosen path
  std::filesystem::path bundled_root;  // the shipped tree; empty: root / "bundled"
  // Where scan keeps parsed manifests between runs (mod_manifest_cache.h);
  // empty: every manifest is parsed. The results are the same either way.
  std::filesystem::path manifest_cache;
  // The same for the parsed state.toml; empty: parsed every time.
  std::filesystem::path state_cache;
  // Where derived discs are built; empty: root / "cache".
  std::filesystem::path disc_cache;

 private:
  // Moves a staged package folder into place under installed/<id>/<version>.
  bool publish_staged(const std::filesystem::path& staging, std::string* installed_id,
                      std::string* installed_version, std::string* error);
  bool scan_tree(const std::filesystem::path& tree, ModPackageOrigin origin, std::string* error,
                 const std::map<std::string, ModManifestCacheEntry>* cache,
                 std::map<std::string, ModManifestCacheEntry>* kept, bool* changed);
};

// A TOML basic string: quote, backslash, line feed and carriage return
// escaped, every other control byte as \uXXXX; other bytes as they are.
std::string quote_toml(const std::string& text);

// Switches on, in `selection`, what `feature` requires inside its package
// (requires_feature constraints, transitively); `visiting` is the caller's
// empty set. False with "<feature>: has an invalid feature requirement"
// when a target is missing or the legacy feature (changes made stay).
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error);
// Switches off every enabled feature whose requires_feature constraint no
// longer holds, until nothing changes.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);
// Removes developer-channel features and what they own; false when the
// package has no feature left (or had none).
bool strip_developer_features(ModPackage& package);

}  // namespace KelvaneV4
