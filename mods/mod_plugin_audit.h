// The plugin audit: a plugin built into the program runs only when an
// enabled feature of some manifest declares it, so a registered plugin that
// no manifest declares can never run. Given folders of manifests, the audit
// reads every manifest.toml under them (at any depth) and names each
// registered plugin id that none of them declares. Only that direction is
// checked: a declared id nobody registered is refused when a plan is
// resolved.
//
// `kelvane --audit-mod-plugins DIR...` runs it as a mode of its own at
// start-up and ends the program with its result.
#pragma once
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvaneV4 {

struct ModPluginAudit {
  std::vector<std::string> undeclared;  // registered, declared nowhere; ascending
  std::vector<std::string> declared;    // by the manifests read; ascending, each once
  std::vector<std::string> errors;      // one line per unusable folder or manifest
  size_t manifests = 0;                 // read successfully
};

// Never fails as a whole: a folder that is not a directory ("<folder>: not a
// directory"), a manifest the reader refuses ("<manifest>: <reader's
// message>", which itself starts with the manifest's path) and a walk that
// fails ("<folder>: <system text>") each become an `errors` line.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& folders);

// The audit mode: audits the folders and prints to `out` the summary line,
// one "  manifest error: " line per error, one
// "  UNDECLARED (can never run): " line per undeclared id, and
// "mod plugin audit: PASS" (at least one folder, no error, nothing
// undeclared) or "...: FAIL". The exit status: 0 on PASS, 1 on FAIL.
int mod_audit_mode_run(const std::vector<std::string>& folders, std::FILE* out);

}  // namespace KelvaneV4
