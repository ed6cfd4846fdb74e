// The launcher's mod catalogue: plain copies of the packages, versions,
// options, choices, features, problems and resources the host's mod
// provider lists, for the screens to draw, and the one road by which the
// launcher changes them. Each edit goes to the provider (or, inside a
// running game, to the live-change hook) and only the touched field of the
// copies is updated; anything the provider derives from an edit shows after
// the next refresh(). Every provider operation may be absent: the catalogue
// tests each before calling it.
//
// It also checks a mod archive before the provider installs it, turns the
// provider's archive extension into a file-dialog pattern list, and commits
// the selection for the disc when the player presses Play.
//
// UI thread only; provider calls and the live hook are synchronous.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "launcher/api/vantro_mod_api.h"

namespace kxl {

struct ModOption {
  VantroCModOption info;
  std::vector<VantroCModChoice> choices;
};

struct ModFeature {
  VantroCModFeature info;
  std::vector<ModOption> options;
  std::vector<VantroCModDiagnostic> diagnostics;
  std::vector<VantroCModResource> resources;
};

struct ModPackageView {
  VantroCModPackage info;
  std::vector<VantroCModVersion> versions;
  std::vector<ModOption> options;  // package-level options
};

struct ModGroup {
  std::string name;
  std::vector<int> feature_indices;  // into ModCatalog::features
};

// (package id, feature id, option id or null, value) -> non-zero when the
// change took effect in the running game.
using ModLiveApply = std::function<int(const char*, const char*, const char*, const char*)>;

struct ModCatalog {
  std::vector<ModFeature> features;               // provider order, less those refresh() filters out
  std::vector<ModGroup> groups;                   // order of first appearance; "General" for no group
  std::vector<VantroCModPackage> packages;        // as the provider filled them
  std::vector<ModPackageView> views;              // one per package, same order
  std::vector<VantroCModDiagnostic> diagnostics;  // catalogue-wide problems
  ModLiveApply live_apply;                        // set by the in-game menu only
  std::set<std::string> restart_keys;             // "<package>/<feature>" the hook could not apply live
  VantroCModProvider* provider = nullptr;
  bool dirty = false;    // an edit since the last successful commit
  int64_t revision = 0;  // the provider's revision at that commit

  // The first feature with exactly these ids (case matters); null when
  // either is null or nothing matches.
  ModFeature* find(const char* package_id, const char* feature_id);

  // Feature edits: to the provider, or to live_apply when it is set (which
  // always answers true and records what needs a restart).
  bool set_enabled(ModFeature& feature, bool on);
  bool set_option(ModFeature& feature, const ModOption& option, const char* value);
  // Turns every enabled feature off; answers how many were turned off.
  int disable_all();

  // Package edits: always to the provider; false when it lacks the
  // operation or refuses.
  bool select_version(const VantroCModPackage& package, const char* version);
  bool set_package_enabled(ModPackageView& view, bool on);
  bool set_package_option(ModPackageView& view, ModOption& option, const char* value);
  bool set_resource(ModFeature& feature, const VantroCModResource& resource, const char* path);

  // The provider's last error; "" without one.
  std::string last_error() const;
  // Commits the selection for the disc; true without a provider or commit.
  // With `progress`, through the provider's progress commit when it has
  // one: each step's text and share done (below 0: untold) go to it, and
  // its 0 cancels ("Preparation canceled." as the error). Either thread,
  // while nothing else uses the catalogue.
  using Progress = int (*)(void* ctx, float fraction, const char* text);
  bool commit(const char* disc_path, std::string* error, Progress progress = nullptr, void* ctx = nullptr);
  // Whether commits can report progress (and be canceled).
  bool commit_reports_progress() const { return provider && provider->commit_progress; }
  bool install(const char* archive_path, std::string* error);
  bool remove(const VantroCModPackage& package, std::string* error);
  // The file-dialog patterns for mod archives, such as "psxmod;zip".
  std::string archive_patterns() const;
  // Rebuilds every list from the provider; developer-channel features only
  // with `show_developer`. dirty, revision and restart_keys are kept.
  void refresh(bool show_developer);

 private:
  // The live-mode half of a feature edit: tell the hook, remember a refusal.
  void apply_live(const ModFeature& feature, const char* option_id, const char* value);
};

// Whether the file is a ZIP archive holding a manifest.toml at its root or
// one folder below ("manifest.toml" or ".../manifest.toml", case and "/"
// exact). The central directory is read first; an archive whose directory
// cannot be found or read is walked through its local headers. Nothing is
// decompressed. On false *error (when given) says why.
bool zip_has_manifest(const std::string& path, std::string* error);

// The same test over any random-access bytes (a file, or memory for the
// fuzzer): 1 found, 0 no manifest, -1 not a ZIP archive.
struct ZipSource {
  uint64_t size;
  // Reads exactly n bytes at `offset`; false when they are not all there.
  bool (*read)(void* ctx, uint64_t offset, void* out, size_t n);
  void* ctx;
};
int zip_find_manifest(const ZipSource& source);

}  // namespace kxl
