// What the match settings and the mod commit ask of the mod runtime's
// netplay side: preparing the selected packages' resources, the plan
// fingerprints and the four commits of a match. Until that side lands, weak
// stand-ins (np_mod_standin.cpp) answer "nothing to prepare, nothing to
// commit" and refuse a plan that lists mods.
#pragma once
#include <string>

struct PsxLobbyMatchCaps;

namespace KelvaneV4 {
bool mod_runtime_prepare_netplay_resources(std::string* error);
std::string mod_runtime_portable_plan_fp();
std::string mod_runtime_netplay_settings_fp(const PsxLobbyMatchCaps& caps, std::string* error);
bool mod_runtime_commit_title_netplay_plan(const std::string& disc, std::string* error);
bool mod_runtime_commit_own_view_netplay(const std::string& disc, std::string* error);
bool mod_runtime_commit_netplay_plan(const PsxLobbyMatchCaps& caps, const std::string& disc, std::string* error);
bool mod_runtime_commit_direct_netplay(const std::string& disc, std::string* error);
}  // namespace KelvaneV4
