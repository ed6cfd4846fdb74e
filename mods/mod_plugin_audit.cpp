// The plugin audit over folders of manifests (mod_plugin_audit.h).
#include "mods/mod_plugin_audit.h"

#include <set>
#include <system_error>

#include "mods/mod_packages.h"
#include "mods/mod_plugin_registry.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

// Reads every manifest.toml below `folder` into the audit.
void audit_folder(const fs::path& folder, ModPluginAudit& audit, std::set<std::string>& declared) {
  // A problem with one folder or manifest becomes an entry in `audit.errors` and the audit goes
  // on, so one run reports them all.
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    audit.errors.push_back(folder.string() + ": not a directory");
    return;
  }
  ec.clear();
  // Links to folders are not followed, so a link cycle cannot trap the walk.
  fs::recursive_directory_iterator it(folder, ec), end;
  // The error-code form of increment reports a listing failure through `ec` instead of throwing.
  // That ends the walk of this folder, but manifests already read still count.
  for (; !ec && it != end; it.increment(ec)) {
    // A separate code keeps a failed type check from ending the walk; only that entry is skipped.
    std::error_code type_ec;
    if (it->path().filename() != "manifest.toml" || !it->is_regular_file(type_ec)) continue;
    // A fresh record for each manifest, since a failed read leaves the record partly filled.
    ModPackage package;
    std::string message;
    if (!ModPackageManager::read_manifest(it->path(), package, &message)) {
      // The reader's message may name the file already: the path once.
      const std::string named = it->path().string() + ": ";
      // rfind with position 0 can match only at the start, so this is a prefix test and not a
      // search through the message.
      audit.errors.push_back(message.rfind(named, 0) == 0 ? message : named + message);
      continue;
    }
    audit.manifests++;
    for (const ModPlugin& p : package.plugins) declared.insert(p.id);
  }
  if (ec) audit.errors.push_back(folder.string() + ": " + ec.message());
}

}  // namespace

// One set is shared by all folders, so a registered id is covered when any folder declares it, and
// an id declared by several manifests counts once. `declared` comes out in ascending order,
// `undeclared` in the registry's order.
ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& folders) {
  ModPluginAudit audit;
  std::set<std::string> declared;
  for (const fs::path& folder : folders) audit_folder(folder, audit, declared);
  audit.declared.assign(declared.begin(), declared.end());
  for (const std::string& id : mod_registered_plugin_ids())
    if (!declared.count(id)) audit.undeclared.push_back(id);
  return audit;
}

int mod_audit_mode_run(const std::vector<std::string>& folders, std::FILE* out) {
  const ModPluginAudit audit = mod_audit_registered_plugins(std::vector<fs::path>(folders.begin(), folders.end()));
  const size_t registered = mod_registered_plugin_ids().size();
  std::fprintf(out, "mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", audit.manifests,
               audit.declared.size(), registered);
  for (const std::string& e : audit.errors) std::fprintf(out, "  manifest error: %s\n", e.c_str());
  for (const std::string& id : audit.undeclared) std::fprintf(out, "  UNDECLARED (can never run): %s\n", id.c_str());
  // An empty folder list fails even though it yields no manifest errors, so a run that checked
  // nothing can't pass. The result is also the return value, 0 for pass and 1 for fail.
  const bool pass = !folders.empty() && audit.errors.empty() && audit.undeclared.empty();
  std::fprintf(out, "mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
  std::fflush(out);
  return pass ? 0 : 1;
}

}  // namespace KelvaneV4
