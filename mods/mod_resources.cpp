// Feature resources (mod_packages.h): which path a resource has now (the
// player's choice, a shared source, the package's own default, a generated
// default), the setters, and the media preparers run before a commit.
#include <system_error>

#include "diag/launch_timing.h"
#include "mods/mod_packages.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_rules.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

// The error pointer is optional throughout, so a caller that passes null gets just the bool
// result.
void put(std::string* out, std::string text) {
  if (out) *out = std::move(text);
}

// Two spellings mean a folder; any other format text, empty included, is treated as a regular file
// by the checks below.
bool folder_format(const std::string& format) { return format == "directory" || format == "folder"; }

// Returns a reference, so the fallback is a static object that outlives the call. Looking up with
// find also keeps an unknown id from gaining an entry, which operator[] would create.
const ModSelection& selection_or_empty(const std::map<std::string, ModSelection>& map, const std::string& id) {
  static const ModSelection empty;
  auto it = map.find(id);
  return it == map.end() ? empty : it->second;
}

// The package's default for the resource when it exists with the declared
// kind and stays inside the package folder, links resolved; else empty.
fs::path package_default_path(const ModPackage& package, const ModResource& resource) {
  // If default_path is absolute, the / operator drops the package folder and yields default_path
  // alone, so the containment test below is needed even for a path that exists.
  const fs::path joined = package.directory / fs::path(resource.default_path);
  std::error_code ec;
  const fs::file_status st = fs::status(joined, ec);
  // status follows links, so a link counts as whatever it points to, and a missing target fails
  // here.
  if (ec || (folder_format(resource.format) ? !fs::is_directory(st) : !fs::is_regular_file(st))) return {};
  // Both sides are made canonical before they are compared. Otherwise a link inside the package,
  // or a folder that is itself reached through a link, would make the text comparison meaningless.
  const fs::path target = fs::canonical(joined, ec);
  if (ec) return {};
  const fs::path base = fs::canonical(package.directory, ec);
  if (ec) return {};
  const fs::path rel = target.lexically_relative(base);
  // With base /mods/a and target /mods/b/x, rel is ../b/x and its first part gives it away. An
  // empty rel means there is no relative route, such as between two Windows drives, and testing it
  // first keeps *rel.begin() valid.
  if (rel.empty() || (rel.has_root_name() && rel.has_root_directory()) || *rel.begin() == "..") return {};
  return joined;
}

// Resolves one resource without regard to shared sources: the player's stored choice wins, then
// the package's default, then the generated path passed in. Unknown and legacy features have no
// resource path.
fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                 const std::string& resource, const fs::path& generated) {
  const ModFeature* f = find_feature(package, feature);
  if (!f || f->legacy) return {};
  if (auto fs_it = selection.features.find(feature); fs_it != selection.features.end()) {
    auto chosen = fs_it->second.resources.find(resource);
    // An empty stored text counts as no choice and falls through. A non-empty one is returned as
    // stored, without looking at the disk.
    if (chosen != fs_it->second.resources.end() && !chosen->second.empty()) return fs::path(chosen->second);
  }
  const ModResource* r = find_resource(package, feature, resource);
  // A declared default that fails its checks yields an empty path here; it does not fall back to
  // the generated one. That one serves resources that declare no default, or packages without a
  // folder.
  if (r && !r->default_path.empty() && !package.directory.empty()) return package_default_path(package, *r);
  return generated;
}

}  // namespace

// Returns an empty path when nothing was registered through set_generated_feature_resource_default
// for this key.
fs::path ModPackageManager::generated_resource_default(const std::string& package, const std::string& feature,
                                                       const std::string& resource) const {
  auto it = generated_defaults.find(ModResourceKey{package, feature, resource});
  return it == generated_defaults.end() ? fs::path() : it->second;
}

fs::path ModPackageManager::feature_resource_path(const std::string& package, const std::string& feature,
                                                  const std::string& resource) const {
  const ModPackage* p = selected_package(package);
  if (!p) return {};
  // A package without a stored selection still resolves, through the empty selection, so its
  // defaults apply.
  return resource_path_under(*p, selection_or_empty(selections, package), feature, resource);
}

fs::path ModPackageManager::resource_path_under(const ModPackage& p, const ModSelection& selection,
                                                const std::string& feature, const std::string& resource) const {
  const ModResource* r = find_resource(p, feature, resource);
  if (r && !r->shared_source.empty()) {
    // A path set for the source beats the choices and defaults of the packages that share it,
    // including this one.
    if (auto it = sources.find(r->shared_source); it != sources.end()) return it->second;
    // Another package's choice or default for the same source serves too.
    for (const auto& [id, versions] : catalogue) {
      const ModPackage* other = selected_package(id);
      auto sel = selections.find(id);
      // Packages with no entry in selections lend nothing. The package being resolved is itself
      // part of this walk, so its own choice or default is found here too, under the same
      // condition.
      if (!other || sel == selections.end()) continue;
      for (const ModResource& o : other->resources) {
        if (o.shared_source != r->shared_source) continue;
        fs::path found = effective_resource_path(*other, sel->second, o.feature, o.id,
                                                 generated_resource_default(id, o.feature, o.id));
        // The first non-empty path in catalogue order wins; later packages with the same source
        // are not consulted.
        if (!found.empty()) return found;
      }
    }
    return {};
  }
  return effective_resource_path(p, selection, feature, resource, generated_resource_default(p.id, feature, resource));
}

bool ModPackageManager::set_feature_resource_path(const std::string& package, const std::string& feature,
                                                  const std::string& resource, const fs::path& path,
                                                  std::string* error) {
  const ModPackage* p = selected_package(package);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  // The chain passes null along, so p and f are dereferenced only once found. A non-null r
  // therefore implies a non-null f, which the next test relies on.
  const ModResource* r = f ? find_resource(*p, feature, resource) : nullptr;
  if (!r || f->legacy) {
    put(error, "unknown feature resource");
    return false;
  }
  if (path.empty()) {
    put(error, "resource path is empty");
    return false;
  }
  // state.toml holds text: a name it cannot write would be lost there.
  if (!valid_utf8(path.native())) {
    put(error, "resource path is not valid UTF-8");
    return false;
  }
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // ec needs no separate test: after an error the status is neither a directory nor a regular
  // file, so a missing path is refused by the same check.
  if (folder_format(r->format) ? !fs::is_directory(st) : !fs::is_regular_file(st)) {
    put(error, folder_format(r->format) ? "selected resource path is not a directory"
                                        : "selected resource path is not a file");
    return false;
  }
  // A shared source is stored once under its own name, so one call changes the path for the other
  // packages that use it. Other resources are stored under this package and feature, creating
  // those entries if needed.
  if (!r->shared_source.empty()) sources[r->shared_source] = path;
  else selections[package].features[feature].resources[resource] = path.string();
  return true;
}

bool ModPackageManager::set_generated_feature_resource_default(const std::string& package, const std::string& feature,
                                                               const std::string& resource, const fs::path& relative,
                                                               std::string* error) {
  const ModPackage* p = selected_package(package);
  const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
  // Resources with a shared source are refused. The root name and root directory are tested
  // separately because on Windows C:x has just the first and \x just the second.
  if (!r || !r->shared_source.empty() || relative.empty() || relative.has_root_name() ||
      relative.has_root_directory()) {
    put(error, "invalid generated resource default");
    return false;
  }
  // Refusing dot parts outright means that pack/../x is rejected even though it would end up
  // inside the root.
  for (const fs::path& part : relative)
    if (part.empty() || part == "." || part == "..") {
      put(error, "generated resource default must stay relative to mods root");
      return false;
    }
  // A trailing separator leaves an empty last part that the walk above
  // does not see.
  if (!relative.has_filename()) {
    put(error, "generated resource default must stay relative to mods root");
    return false;
  }
  std::error_code ec;
  // absolute does not need the file to exist, so a default may be registered before its content is
  // produced.
  const fs::path absolute = fs::absolute(root / relative, ec);
  if (ec) {
    put(error, ec.message());
    return false;
  }
  // The key carries no version, so the default holds for whichever version of the package is
  // selected. Setting it again replaces the earlier path.
  generated_defaults[ModResourceKey{package, feature, resource}] = absolute;
  return true;
}

bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& disc, const fs::path& imports,
                                          std::string* error, bool alternate,
                                          const std::function<bool(float, const std::string&)>& progress) {
  try {
    const auto effective = effective_selections(nullptr, nullptr, nullptr);
    // New paths go into this copy and replace selections only at the very end, so a failure or
    // cancel halfway leaves the current choices as they were.
    std::map<std::string, ModSelection> staged = selections;
    for (const auto& [id, versions] : catalogue) {
      const ModPackage* p = selected_package(id);
      if (!p || p->prepare.empty()) continue;
      bool targeted = false;
      // One matching target is enough, and "*" matches any game id.
      for (const ModTarget& t : p->targets) targeted = targeted || t.game_id == "*" || t.game_id == game_id;
      if (!targeted) continue;
      const ModSelection& sel = selection_or_empty(effective, id);
      for (const ModFeature& f : p->features) {
        if (!is_feature_enabled(*p, sel, f)) continue;
        // Looked up only once an enabled feature is found, so a package whose features are all off
        // does not fail for lack of its preparer. The preparer runs once per enabled feature.
        auto preparer = media_preparers().find(p->prepare);
        if (preparer == media_preparers().end()) {
          put(error, p->name + ": media preparer is not installed");
          return false;
        }
        if (imports.empty()) {
          put(error, p->name + ": cannot create the imports folder for prepared media");
          return false;
        }
        // A progress callback is optional; when present, returning false cancels the whole
        // preparation, not just this feature.
        if (progress && !progress(-1.0f, "Preparing " + f.name)) {
          put(error, "Preparation canceled.");
          return false;
        }
        ModPrepareContext ctx;
        ctx.package = p;
        ctx.feature = f.id;
        ctx.source_path = disc;
        ctx.import_directory = imports;
        ctx.base_directory = root.parent_path();
        ctx.progress = progress;
        for (const ModResource& r : p->resources) {
          if (r.feature != f.id || !r.input_only) continue;
          fs::path input = feature_resource_path(id, f.id, r.id);
          if (input.empty() && r.required) {
            put(error, p->name + ": select " + r.label);
            return false;
          }
          // An optional input without a path is still handed over, as an empty path under its id,
          // so the preparer has to test for that.
          ctx.inputs[r.id] = std::move(input);
        }
        const ModMediaPrepare& run = alternate ? preparer->second.alternate : preparer->second.primary;
        std::map<std::string, fs::path> outputs;
        std::string message;
        bool prepared = false;
        {
          // A preparer that fails or throws still leaves its timing.
          HostLaunchTimingScope timing(HOST_LAUNCH_MEDIA_PROVIDER, id.c_str(), f.id.c_str());
          // An empty run counts as a failure instead of being called.
          prepared = run && run(ctx, outputs, message);
          timing.set_ok(prepared);
        }
        if (!prepared) {
          put(error, p->name + ": " + message);
          return false;
        }
        for (const auto& [out_id, out_path] : outputs) {
          const ModResource* r = find_resource(*p, f.id, out_id);
          // An output is accepted only if this feature declares it, it is not an input, and the
          // declaration carries a sha256.
          if (!r || r->input_only || r->sha256.empty()) {
            put(error, "preparer returned an undeclared or unverified output");
            return false;
          }
          staged[id].features[f.id].resources[out_id] = out_path.string();
        }
        // Optional outputs may be left out, but a missing required one fails the run even though
        // the preparer reported success.
        for (const ModResource& r : p->resources)
          if (r.feature == f.id && !r.input_only && r.required && !outputs.count(r.id)) {
            put(error, p->name + ": preparer omitted " + r.label);
            return false;
          }
      }
    }
    if (progress && !progress(-1.0f, "Verifying prepared content")) {
      put(error, "Preparation canceled.");
      return false;
    }
    // The one place where this method changes selections; nothing after it can fail.
    selections = std::move(staged);
    return true;
  } catch (const std::exception& e) {
    // An exception from a preparer ends up here as error text, with the staged copy discarded.
    // Only types derived from std::exception are caught.
    put(error, e.what());
    return false;
  }
}

}  // namespace KelvaneV4
