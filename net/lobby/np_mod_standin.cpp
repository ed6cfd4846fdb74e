// STAND-INS (weak) for the mod runtime's netplay commits, which are not
// built yet: nothing is prepared or committed, and a plan that needs mods
// is refused rather than started without them. The mod runtime's strong
// definitions replace these; delete them then.
#include "net/lobby/match_caps.h"
#include "net/lobby/np_mod_neighbours.h"

#define WEAK __attribute__((weak))

namespace KelvaneV4 {
WEAK bool mod_runtime_prepare_netplay_resources(std::string*) { return true; }
WEAK std::string mod_runtime_portable_plan_fp() { return {}; }
WEAK std::string mod_runtime_netplay_settings_fp(const PsxLobbyMatchCaps&, std::string* error) {
  if (error) *error = "netplay settings packages are not supported by this build";
  return {};
}
WEAK bool mod_runtime_commit_title_netplay_plan(const std::string&, std::string*) { return true; }
WEAK bool mod_runtime_commit_own_view_netplay(const std::string&, std::string*) { return true; }
WEAK bool mod_runtime_commit_netplay_plan(const PsxLobbyMatchCaps& caps, const std::string&, std::string* error) {
  if (caps.mod_count <= 0) return true;
  if (error) *error = "this build cannot run the match's mods";
  return false;
}
WEAK bool mod_runtime_commit_direct_netplay(const std::string&, std::string*) { return true; }
}  // namespace KelvaneV4
