// The package store (mod_packages.h): the root, the scan of the shipped and
// installed trees, the legacy tree's migration and developer stripping.
#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "mods/mod_manifest_cache.h"
#include "mods/mod_packages.h"
#include "platform/plat_thread.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

// A reader's message as one line for the Mods page: the TOML library's
// messages run over several (a "[error] " head, the file, the source line
// with its number, a caret under the spot and a note), which become
// "<head> at line N (<source line>): <note>". Anything else stays as it is.
std::string one_line_reason(const std::string& reason) {
  std::vector<std::string> lines;
  for (size_t at = 0; at <= reason.size();) {
    const size_t end = std::min(reason.find('\n', at), reason.size());
    lines.push_back(reason.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 2) return reason;
  std::string head = lines[0];
  if (head.rfind("[error] ", 0) == 0) head.erase(0, 8);
  std::string number, source, note;
  for (const std::string& line : lines) {
    const size_t bar = line.find(" | ");
    const size_t digits = line.find_first_not_of(' ');
    if (number.empty() && bar != std::string::npos && digits < bar &&
        line.find_first_not_of("0123456789", digits) == bar) {
      number = line.substr(digits, bar - digits);
      source = line.substr(bar + 3);
    } else if (const size_t mark = line.find("^-"); !number.empty() && note.empty() && mark != std::string::npos) {
      const size_t text = line.find_first_not_of("-^ ", mark);
      if (text != std::string::npos) note = line.substr(text);
    }
  }
  if (number.empty()) return head;
  while (!source.empty() && (source.back() == ' ' || source.back() == '\r')) source.pop_back();
  return head + " at line " + number + " (" + source + ")" + (note.empty() ? "" : ": " + note);
}

void put(std::string* out, std::string text) {
  if (out) *out = std::move(text);
}

// A listing entry that is a folder, links followed; a link that leads
// nowhere is just not one.
bool entry_is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

// Calls visit(path, name) for every folder directly in `folder`; false when
// the listing cannot be opened or advanced (`ec` says why).
template <typename Visit>
bool each_folder(const fs::path& folder, std::error_code& ec, Visit&& visit) {
  fs::directory_iterator it(folder, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    if (entry_is_folder(*it) && !visit(it->path(), it->path().filename().string())) return true;
  }
  return !ec;
}

bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// One version folder's manifest, read off the scanning thread.
struct ManifestRead {
  fs::path manifest;
  std::string id_name, version_name;  // the folder names
  ModPackage package;
  std::string message;
  bool ok = false;
  bool cached = false;  // taken from the cache, unchanged on disk
  bool keep = false;    // `entry` is worth storing
  ModManifestCacheEntry entry;
};

struct ReadQueue {
  std::vector<ManifestRead>* reads;
  const ModManifestCache* cache;  // null: no cache
};

void read_one(void* arg, size_t i) {
  ReadQueue& q = *static_cast<ReadQueue*>(arg);
  ManifestRead& r = (*q.reads)[i];
  if (r.cached) return;
  r.ok = ModPackageManager::read_manifest(r.manifest, r.package, &r.message);
  // Only a successful read is kept: a failure's message may rest on files
  // the reader never got to.
  if (r.ok && q.cache) r.keep = mod_manifest_cache_entry(r.manifest.native(), r.package, r.entry);
}

// Reads every queued manifest: what the cache still holds first, on this
// thread; the rest on this thread alone for a few, else with helpers (a
// helper that cannot start leaves its share to the others).
void read_all(std::vector<ManifestRead>& reads, const ModManifestCache* cache) {
  constexpr size_t k_per_thread = 8;
  constexpr int k_max_threads = 8;
  size_t parse = reads.size();
  if (cache)
    for (ManifestRead& r : reads)
      if (const ModPackage* hit = mod_manifest_cache_find(*cache, r.manifest.native())) {
        r.package = *hit;
        r.ok = r.cached = true;
        parse--;
      }
  ReadQueue q{&reads, cache};
  plat_thread_run_each("mod-scan", reads.size(), std::min<int>(k_max_threads, int(parse / k_per_thread) + 1),
                       read_one, &q);
}

template <typename T, typename Owner>
void drop_owned(std::vector<T>& list, const std::set<std::string>& gone, Owner owner) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const T& e) { return gone.count(owner(e)) != 0; }),
             list.end());
}

}  // namespace

void ModPackageManager::set_root(fs::path new_root) {
  root = std::move(new_root);
  catalogue.clear();
  selections.clear();
  sources.clear();
  generated_defaults.clear();
}

bool ModPackageManager::scan(std::string* error) {
  catalogue.clear();
  scan_messages.clear();
  broken.clear();
  migrate_legacy_root();
  if (manifest_cache.empty()) {
    if (!scan_root(bundled_tree(), ModPackageOrigin::bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::installed, error);
  }
  // The cache is rewritten only when this scan's usable entries differ from
  // what it held: a scan of an unchanged folder writes nothing.
  ModManifestCache before, after;
  mod_manifest_cache_load(manifest_cache, before);
  bool changed = false;
  const bool ok = scan_tree(bundled_tree(), ModPackageOrigin::bundled, error, &before, &after, &changed) &&
                  scan_tree(installed_root(), ModPackageOrigin::installed, error, &before, &after, &changed);
  if (ok && (changed || after.size() != before.size())) mod_manifest_cache_save(manifest_cache, after);
  return ok;
}

bool ModPackageManager::scan_root(const fs::path& tree, ModPackageOrigin origin, std::string* error) {
  return scan_tree(tree, origin, error, nullptr, nullptr, nullptr);
}

bool ModPackageManager::scan_tree(const fs::path& tree, ModPackageOrigin origin, std::string* error,
                                  const ModManifestCache* cache, ModManifestCache* kept, bool* changed) {
  std::error_code ec;
  const fs::file_status st = fs::status(tree, ec);
  if (ec || !fs::exists(st)) return true;
  // The folders first, in listing order; then every manifest read, on a few
  // threads (parsing dominates start-up with many packages); then the
  // results taken in listing order, so the catalogue and the messages are
  // the same as a one-by-one scan's.
  std::vector<ManifestRead> reads;
  bool ok = each_folder(tree, ec, [&](const fs::path& id_folder, const std::string& id_name) {
    if (std::find(skipped_ids.begin(), skipped_ids.end(), id_name) != skipped_ids.end()) return true;
    each_folder(id_folder, ec, [&](const fs::path& version_folder, const std::string& version_name) {
      fs::path manifest = version_folder / "manifest.toml";
      if (!exists_any(manifest)) return true;
      ManifestRead& r = reads.emplace_back();
      r.manifest = std::move(manifest);
      r.id_name = id_name;
      r.version_name = version_name;
      return true;
    });
    return !ec;  // an id folder that cannot be listed stops the walk
  });
  read_all(reads, cache);
  for (ManifestRead& r : reads) {
    if (kept && r.cached) kept->emplace(r.manifest.native(), cache->at(r.manifest.native()));
    if (kept && r.keep) {
      kept->emplace(r.manifest.native(), std::move(r.entry));
      *changed = true;
    }
    if (!r.ok) {
      // The reader's message names the file already.
      const std::string named = r.manifest.string() + ": ";
      const std::string reason = r.message.rfind(named, 0) == 0 ? r.message.substr(named.size()) : r.message;
      scan_messages.push_back(named + reason);
      broken.push_back({r.id_name, r.version_name, r.manifest, one_line_reason(reason)});
      continue;
    }
    ModPackage& package = r.package;
    if (package.id != r.id_name || package.version != r.version_name) {
      scan_messages.push_back(r.manifest.string() + ": package path does not match manifest id/version");
      broken.push_back({r.id_name, r.version_name, r.manifest, "package path does not match manifest id/version"});
      continue;
    }
    if (!developer_features && !strip_developer_features(package)) continue;
    package.origin = origin;
    std::string id = package.id, version = package.version;
    catalogue[id][version] = std::move(package);
  }
  if (!ok || ec) {
    put(error, "cannot scan packages: " + (ec ? ec.message() : std::string("listing failed")));
    return false;
  }
  return true;
}

void ModPackageManager::migrate_legacy_root() {
  const fs::path legacy = root / "packages";
  std::error_code ec;
  const fs::file_status st = fs::status(legacy, ec);
  if (ec || !fs::exists(st)) return;
  const fs::path installed = installed_root();
  const fs::path bundled = bundled_tree();
  int failures = 0;
  bool listed = each_folder(legacy, ec, [&](const fs::path& id_folder, const std::string& id) {
    return each_folder(id_folder, ec, [&](const fs::path& from, const std::string& version) {
      std::error_code ignored;
      if (exists_any(bundled / id / version) || exists_any(installed / id / version)) {
        fs::remove_all(from, ignored);
        return true;
      }
      const fs::path to = installed / id / version;
      std::error_code step;
      fs::create_directories(to.parent_path(), step);
      if (step) {
        failures++;
        return true;
      }
      fs::rename(from, to, step);
      if (!step) return true;
      step.clear();
      fs::copy(from, to, fs::copy_options::recursive, step);
      if (step) {
        // A half copy would count as installed next time, and the legacy
        // copy, the only whole one, would be deleted then.
        fs::remove_all(to, ignored);
        failures++;
        return true;
      }
      fs::remove_all(from, ignored);
      return true;
    });
  });
  if (!listed || ec || failures) {
    scan_messages.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                            " package version(s) to " + installed.string() + "; the old catalog was left in place");
    return;
  }
  fs::remove_all(legacy, ec);
}

bool strip_developer_features(ModPackage& package) {
  if (package.features.empty()) return false;
  std::set<std::string> gone;
  for (const ModFeature& f : package.features)
    if (f.channel == ModChannel::developer) gone.insert(f.id);
  if (gone.empty()) return true;
  drop_owned(package.features, gone, [](const ModFeature& e) { return e.id; });
  drop_owned(package.options, gone, [](const ModOption& e) { return e.feature; });
  drop_owned(package.constraints, gone, [](const ModConstraint& e) { return e.feature; });
  drop_owned(package.requirements, gone, [](const ModFeatureRequirement& e) { return e.feature; });
  drop_owned(package.patches, gone, [](const ModPatch& e) { return e.feature; });
  drop_owned(package.overlays, gone, [](const ModOverlay& e) { return e.feature; });
  drop_owned(package.plugins, gone, [](const ModPlugin& e) { return e.feature; });
  drop_owned(package.resources, gone, [](const ModResource& e) { return e.feature; });
  return !package.features.empty();
}

}  // namespace KelvaneV4
