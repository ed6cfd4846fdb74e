// The mod content of a netplay match. Rollback needs every player to run
// the same content or none, so before a match the selections are made equal
// to the host's offer (lobby), or each player's own plan is fingerprinted
// into the session's content identity (direct), or only what changes this
// player's own view survives (no negotiation), or a title's trusted profile
// decides (title). None of these writes state.toml: the player's own
// selections are parked for the match and come back at its end.
//
// Main thread only, before a session starts and after it ends.
#pragma once
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_types.h"

struct PsxLobbyMatchCaps;
struct PSXModNetplayProfile;

namespace KelvaneV4 {

// Where the match's capabilities come from (the lobby's current room);
// until set, and while it answers null, there are none.
void mod_runtime_set_match_caps_source(const PsxLobbyMatchCaps* (*source)());

// Set once at start-up: matches negotiate content.
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();

void mod_runtime_set_session_plan_fp(const std::string& fp);

// The fingerprint of the current selections' plan when it names only
// content every player can verify (64 hex digits), else empty.
std::string mod_runtime_plan_fingerprint_portable();
std::string netplay_portable_fingerprint();  // the same; what this module itself asks
// The selected packages' media, prepared for the disc last committed, so
// that the host's offer fingerprints verified content.
bool mod_runtime_prepare_netplay_resources(std::string* error);

// The host's offer, applied to the selections and committed; the resolved
// plan must have the offer's fingerprint. Without valid capabilities: the
// direct commit.
bool mod_runtime_commit_for_netplay(const std::string& disc, std::string* error);
bool mod_runtime_commit_netplay_caps(const PsxLobbyMatchCaps* caps, const std::string& disc, std::string* error);
// The player's own selections; their portable fingerprint becomes the
// session's plan fingerprint.
bool mod_runtime_commit_for_direct_netplay(const std::string& disc, std::string* error);
// A vanilla session: the empty plan installed, nothing saved. Always 1.
bool mod_runtime_clear_for_netplay(std::string* error);
// Back from a match: the player's own selections and an empty plan.
void mod_runtime_end_netplay();

// "package/feature" of every feature of `plan` whose plugins all carry a
// netplay role and that brings no writes, overlays or derived disc; sorted.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
// Only those features, for this player alone; anything else degrades to a
// vanilla session. Always 1.
bool mod_runtime_commit_netplay_view(const std::string& disc, std::string* error);
bool mod_runtime_netplay_view_active();

// The title profile's settings: the values that count for the match in
// `plan`'s effective selection and their fingerprint.
bool prepare_profile_settings(const PSXModNetplayProfile& profile, const PsxLobbyMatchCaps* caps,
                              ModResolution& plan, std::string& fingerprint, std::string* error);
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& caps, std::string& fingerprint,
                                              std::string* error);
// The title's plan (only its plugins); 1 without a profile.
bool mod_runtime_commit_netplay(const std::string& disc, std::string* error);

// The launcher's netplay commit: the title profile, else vanilla without
// negotiation, else the lobby way.
bool mod_runtime_commit_netplay_for_launcher(const std::string& disc, std::string* error);

// The offer's feature list: "feature[=option~value+option~value],...".
void feat_token_split(const std::string& token, std::string& name, std::string& rest);
int feat_csv_wants(const std::string& list, const std::string& feature);
int feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                           const std::string& list, std::string* error);

}  // namespace KelvaneV4
