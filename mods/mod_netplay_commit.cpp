// The netplay ways of committing mod content: lobby offer, direct, own view
// and title profile, with the parking of the player's own selections and
// their return when the match ends.
#include "mods/mod_netplay_commit.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "mods/mod_disc_digest.h"
#include "mods/mod_netplay.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_rules.h"
#include "mods/mod_runtime.h"
#include "mods/match_caps.h"
#include "runtime/devices/psx_hash.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

bool verified_resource(const ModResolution::Resource& r);

namespace {

const PsxLobbyMatchCaps* (*s_caps_source)() = nullptr;
bool s_negotiation = false;

// The domain tag of the settings fingerprint; every build that plays in
// one match must hash the same text.
constexpr char k_settings_tag[] = "kelvane.title-netplay.settings1\n";

// Sets the text when the caller gave a place for it and answers false, so a refusal is one return
// statement; in the functions that return int the same false becomes 0.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// A text of a peer's record, read only inside its array: a record without
// a terminator must not run into its neighbour.
template <size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

const PsxLobbyMatchCaps* current_caps() { return s_caps_source ? s_caps_source() : nullptr; }

// The count comes from a peer's record, so it is clamped before it bounds a loop over the entries:
// -3 gives 0, and a count above PSX_LOBBY_MODS_MAX gives PSX_LOBBY_MODS_MAX.
int offered_count(const PsxLobbyMatchCaps& caps) {
  return caps.mod_count < 0 ? 0 : caps.mod_count > PSX_LOBBY_MODS_MAX ? PSX_LOBBY_MODS_MAX : caps.mod_count;
}

// Empty text gives no pieces at all, but empty pieces inside a text are kept: "a,,b" gives "a", ""
// and "b", and "a," ends with an empty piece.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// Such a package is switched as a whole with set_enabled rather than feature by feature, so the
// loops below branch on this before they touch a feature.
bool is_legacy(const ModPackage& p) { return p.features.size() == 1 && p.features[0].legacy; }

// Parks the player's own selections for the match (the first commit only).
void park(ModPackageManager backup) {
  std::optional<ModPackageManager>& parked = mod_runtime_parked_manager();
  // A second commit in the same match brings a backup that already holds the first offer's edits.
  // Keeping the earlier one is what lets mod_runtime_end_netplay give back the player's own
  // selections.
  if (!parked) parked = std::move(backup);
}

}  // namespace

// Resolves the current selections afresh instead of reading the installed plan, so it also
// reflects edits not yet committed. Empty means "cannot be proven equal", and the callers here
// treat it as a refusal.
std::string netplay_portable_fingerprint() {
  const RuntimeMods& m = mod_runtime_state();
  if (!m.initialized) return {};
  const ModResolution r = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
  if (!r.ok) return {};
  // One resource without bytes or without a 64-digit hash empties the whole answer, since the
  // plan's fingerprint would then stand for content that was not checked.
  for (const ModResolution::Resource& res : r.resources)
    if (!res.bytes || res.sha256.size() != 64) return {};
  return r.fingerprint;
}

bool mod_runtime_prepare_netplay_resources(std::string* error) {
  const RuntimeMods& m = mod_runtime_state();
  return !m.initialized || mod_runtime_prepare_resources(m.source_disc, error);
}

namespace {

// Steps 7-9 of applying an offer to the selections.
bool apply_offer(ModPackageManager& mgr, const PsxLobbyMatchCaps& caps, std::string* error) {
  const int n = offered_count(caps);
  std::map<std::string, std::string> offered;  // id -> feature list
  for (int i = 0; i < n; ++i) {
    const std::string id = field(caps.mods[i].id), ver = field(caps.mods[i].ver);
    // An entry with an id but no version still counts as offered; it only leaves the selected
    // version as it is. An entry without an id is skipped here and in the last pass.
    if (!id.empty()) offered.emplace(id, field(caps.mods[i].feats));
    if (id.empty() || ver.empty()) continue;
    // The manager's own text does not say which package the host wanted.
    if (!mgr.select_version(id, ver, nullptr)) return fail(error, id + " " + ver + " is not installed");
  }
  // Switching one feature can be refused while another is still on, so the catalogue is walked
  // again until a round changes nothing. The limit of eight matters because a refused switch-off
  // of a legacy package also counts as a change and could otherwise repeat forever.
  for (int round = 0; round < 8; ++round) {
    bool changed = false;
    for (const auto& [id, versions] : mgr.catalogue) {
      const ModPackage* p = mgr.selected_package(id);
      if (!p) continue;
      auto it = offered.find(id);
      const bool on = it != offered.end();
      std::string why;
      if (is_legacy(*p)) {
        if (mgr.feature_enabled(id, p->features[0].id) != on) {
          // Only a refused switch-on breaks the offer. A refused switch-off is passed over here
          // and tried again in the next round.
          if (!mgr.set_enabled(id, on, &why) && on) return fail(error, why);
          changed = true;
        }
        continue;
      }
      for (const ModFeature& f : p->features) {
        // A package the host did not offer gets false for each of its features. The test of `on`
        // must come first, because `it` is then the end of the map and has no list to read.
        const bool wanted = on && feat_csv_wants(it->second, f.id);
        if (wanted == mgr.feature_enabled(id, f.id)) continue;
        if (mgr.set_feature_enabled(id, f.id, wanted, &why))
          changed = true;
        else if (wanted)
          return fail(error, why);
      }
    }
    if (!changed) break;
  }
  // The versions and switches are settled now, so this pass can hold each offered package to its
  // list: it must be installed, its named features must exist, and the options are set last.
  for (int i = 0; i < n; ++i) {
    const std::string id = field(caps.mods[i].id), feats = field(caps.mods[i].feats);
    if (id.empty()) continue;
    const ModPackage* p = mgr.selected_package(id);
    if (!p) return fail(error, id + " is not installed");
    std::string why;
    if (is_legacy(*p)) {
      if (!mgr.set_enabled(id, true, &why)) return fail(error, why);
      continue;
    }
    // The loop below asks only about features the package has, so a name it lacks would go
    // unnoticed: for "hud,foo" with no feature foo, the offer is refused here instead of being
    // applied in part.
    for (const std::string& token : split(feats, ',')) {
      std::string name, rest;
      feat_token_split(token, name, rest);
      if (!find_feature(*p, name)) return fail(error, id + ": unknown netplay feature " + name);
    }
    const std::vector<ModFeature> features = p->features;  // the edits below may move the record
    for (const ModFeature& f : features) {
      const bool wanted = feat_csv_wants(feats, f.id);
      if (!mgr.set_feature_enabled(id, f.id, wanted, &why)) {
        if (wanted) return fail(error, why);
        continue;
      }
      // Options are set only for a feature that was just switched on; a value the manager refuses
      // ends the whole offer.
      if (wanted && !feat_csv_apply_options(mgr, id, f.id, feats, error)) return false;
    }
  }
  return true;
}

}  // namespace

void mod_runtime_set_match_caps_source(const PsxLobbyMatchCaps* (*source)()) { s_caps_source = source; }
void mod_runtime_set_netplay_content_negotiation(bool on) { s_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return s_negotiation; }
void mod_runtime_set_session_plan_fp(const std::string& fp) { mod_runtime_session_plan_fp() = fp; }

// ---- feature lists ---------------------------------------------------------------

void feat_token_split(const std::string& token, std::string& name, std::string& rest) {
  // Only the first '=' divides: "hud=size~2+tint~red" gives "hud" and "size~2+tint~red". Both
  // "hud" and "hud=" give an empty rest, which readers take as a feature without options.
  const size_t eq = token.find('=');
  name = token.substr(0, eq);
  rest = eq == std::string::npos ? std::string() : token.substr(eq + 1);
}

// Compares whole names, so a list holding "hud2=size~2" does not want "hud", which a plain text
// search would have claimed.
int feat_csv_wants(const std::string& list, const std::string& feature) {
  for (const std::string& token : split(list, ',')) {
    std::string name, rest;
    feat_token_split(token, name, rest);
    if (name == feature) return 1;
  }
  return 0;
}

int feat_csv_apply_options(ModPackageManager& mgr, const std::string& package, const std::string& feature,
                           const std::string& list, std::string* error) {
  // The first token that names the feature and carries options decides, and later ones are
  // ignored. A list without such a token succeeds and changes nothing.
  for (const std::string& token : split(list, ',')) {
    std::string name, rest;
    feat_token_split(token, name, rest);
    if (name != feature || rest.empty()) continue;
    for (const std::string& pair : split(rest, '+')) {
      // An option needs a name before the '~' but may have an empty value: "size~" passes "" on to
      // the manager, while "size" and "~2" are malformed. Pairs set before a bad one stay set, so
      // callers must drop the manager's edits on failure.
      const size_t tilde = pair.find('~');
      if (tilde == std::string::npos || tilde == 0)
        return fail(error, package + "/" + feature + ": malformed option in netplay mod plan");
      const std::string option = pair.substr(0, tilde), value = pair.substr(tilde + 1);
      std::string why;
      if (!mgr.set_feature_option(package, feature, option, value, &why))
        return fail(error, why.empty() ? package + "/" + feature + ": unsupported netplay option " + option : why);
    }
    return 1;
  }
  return 1;
}

// ---- fingerprints ----------------------------------------------------------------

int mod_runtime_verify_session_plan_fp(std::string* error) {
  const std::string& session = mod_runtime_session_plan_fp();
  // No session fingerprint means nothing was agreed to compare with, which passes. Once there is
  // one, an empty fingerprint on this machine fails just as a different one does.
  if (session.empty()) return 1;
  const std::string here = netplay_portable_fingerprint();
  if (!here.empty() && here == session) return 1;
  std::string text = "this machine resolves the session's mods differently from the host";
  if (!here.empty()) text += " (host " + session.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
  return fail(error, text);
}

// ---- lobby and direct --------------------------------------------------------------

bool mod_runtime_commit_for_netplay(const std::string& disc, std::string* error) {
  return mod_runtime_commit_netplay_caps(current_caps(), disc, error);
}

bool mod_runtime_commit_netplay_caps(const PsxLobbyMatchCaps* caps, const std::string& disc, std::string* error) {
  // A registered title profile overrides the lobby's offer here, as it does in the direct,
  // own-view and launcher commits, so it is asked before the capabilities are looked at.
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  if (!caps || !caps->valid) return mod_runtime_commit_for_direct_netplay(disc, error);
  // A valid offer without mods is a real answer, unlike missing capabilities: the host plays
  // vanilla, so this player does too instead of bringing their own selections.
  if (offered_count(*caps) <= 0) {
    mod_runtime_session_plan_fp().clear();
    return mod_runtime_clear_for_netplay(error);
  }
  const std::string offer_fp = field(caps->mod_plan_fp);
  // Refused before anything is edited, so there is nothing to undo yet.
  if (offer_fp.empty()) return fail(error, "Netplay mod plan is missing its fingerprint.");
  RuntimeMods& m = mod_runtime_state();
  // One copy serves two ends: undo puts it back when the commit fails, and park keeps it for the
  // end of the match when the commit succeeds.
  ModPackageManager backup = m.manager;
  const std::string remembered = mod_runtime_session_plan_fp();
  // mod_runtime_verify_session_plan_fp compares against this text, so the host's value must be in
  // place before the commit runs.
  mod_runtime_session_plan_fp() = offer_fp;
  auto undo = [&](const std::string& text) {
    m.manager = backup;
    mod_runtime_session_plan_fp() = remembered;
    return fail(error, text);
  };
  std::string why;
  if (m.initialized && !apply_offer(m.manager, *caps, &why)) return undo(why);
  if (!mod_runtime_commit(fs::path(disc), &why, false)) return undo(why);
  // Moves the backup away, so undo must not be called after this point.
  park(std::move(backup));
  if (error) error->clear();
  return true;
}

bool mod_runtime_commit_for_direct_netplay(const std::string& disc, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  RuntimeMods& m = mod_runtime_state();
  if (!m.initialized) {
    mod_runtime_session_plan_fp().clear();
    return true;
  }
  ModPackageManager backup = m.manager;
  const std::string remembered = mod_runtime_session_plan_fp();
  // This player's fingerprint is not known until the plan is committed. Left in place, a value
  // from an earlier session would be what mod_runtime_verify_session_plan_fp compares with; empty,
  // it has nothing to object to.
  mod_runtime_session_plan_fp().clear();
  std::string why;
  if (!mod_runtime_commit(fs::path(disc), &why, false)) {
    m.manager = std::move(backup);
    mod_runtime_session_plan_fp() = remembered;
    return fail(error, why);
  }
  const std::string fp = netplay_portable_fingerprint();
  // An empty fingerprint, from a plan that does not resolve or a resource without a full hash,
  // ends here: the other players could not compare such content, so the selections and the former
  // session fingerprint come back.
  if (fp.size() != 64) {
    m.manager = std::move(backup);
    mod_runtime_session_plan_fp() = remembered;
    return fail(error, "LAN mods did not produce a verified content fingerprint.");
  }
  mod_runtime_session_plan_fp() = fp;
  park(std::move(backup));
  return true;
}

bool mod_runtime_clear_for_netplay(std::string* error) {
  // These three resets stand before the initialized test, so plugin sessions and the profile's
  // match state are dropped even when the mod runtime never started.
  mod_reset_plugin_sessions();
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_options_identity("");
  RuntimeMods& m = mod_runtime_state();
  if (error) error->clear();
  if (!m.initialized) return true;
  mod_runtime_clear_hook_tables();
  m.disc_extents.clear();
  m.cdda_tracks.clear();
  m.extent_start_lba = 0;
  m.plan = ModResolution{};
  // The empty plan counts as installed. The manager and its selections are not touched here, so
  // clearing never loses what the player chose.
  m.plan_installed = true;
  // psx_mod_option_value reads a live override before the plan's own value, so one left over from
  // the former plan would win over the next plan's value for the same option.
  mod_runtime_reset_live_overrides();
  m.last_resolution = ModResolution{};
  m.disc_raw_writes.clear();
  m.disc_user_writes.clear();
  m.disc_raw_overlays.clear();
  m.disc_user_overlays.clear();
  m.effective_disc.clear();
  m.main_writes_done = m.disc_patches_armed = m.disc_plan_rejected = m.local_view_plan = false;
  m.last_error.clear();
  std::fputs("kelvane: mods cleared for netplay (vanilla session)\n", stdout);
  return true;
}

void mod_runtime_end_netplay() {
  // A title profile match parks nothing and would leave at the test below, so its active state is
  // the sign that there is something to clear.
  if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(nullptr);
  std::optional<ModPackageManager>& parked = mod_runtime_parked_manager();
  if (!parked) return;
  mod_runtime_clear_for_netplay(nullptr);
  RuntimeMods& m = mod_runtime_state();
  m.manager = std::move(*parked);
  // Moving the value out leaves the optional filled. Without this reset, park would take the next
  // match's backup for a later commit and drop it.
  parked.reset();
  mod_runtime_session_plan_fp().clear();
  // The clear emptied this preview, so it is resolved again from the selections that just came
  // back.
  m.last_resolution = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, true);
}

// ---- own view ----------------------------------------------------------------------

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
  // Maps "package/feature" to whether it may stay. Plugins are entered first and the writes,
  // overlays and derived discs after them, so that their plain false overrides whatever the
  // plugins earned.
  std::map<std::string, bool> keys;
  for (const ModResolution::Plugin& p : plan.plugins) {
    const std::string key = p.package + "/" + p.feature;
    // The first plugin sets the answer and later ones can only lower it: a local view plugin gives
    // true, a second one without any role turns it false, and a third with a role leaves it false.
    auto it = keys.find(key);
    if (it == keys.end())
      keys[key] = p.netplay_local_view || p.netplay_input || p.netplay_host_output;
    else if (!p.netplay_local_view && !p.netplay_input)
      it->second = p.netplay_host_output && it->second;
  }
  for (const ModResolution::Write& w : plan.writes) keys[w.package + "/" + w.feature] = false;
  for (const ModResolution::Overlay& o : plan.overlays) keys[o.package + "/" + o.feature] = false;
  for (const ModResolution::DerivedDisc& d : plan.derived_discs) keys[d.package + "/*"] = false;
  std::vector<std::string> out;
  for (const auto& [key, keep] : keys) {
    if (!keep) continue;
    if (keys.count(key.substr(0, key.find('/')) + "/*")) continue;
    out.push_back(key);
  }
  return out;
}

bool mod_runtime_netplay_view_active() {
  const RuntimeMods& m = mod_runtime_state();
  return m.local_view_plan && m.plan.ok && !m.plan.plugins.empty();
}

bool mod_runtime_netplay_input_active() {
  const RuntimeMods& m = mod_runtime_state();
  if (!m.local_view_plan || !m.plan.ok) return false;
  for (const ModResolution::Plugin& p : m.plan.plugins)
    if (p.netplay_input) return true;
  return false;
}

// What a plan keeps for this player's own view must be exactly what the
// log line names: a plan that still writes guest memory or the disc, or runs
// a plugin without a netplay role, would change the shared simulation.
static bool own_view_only(const ModResolution& plan) {
  // Needed beside mod_runtime_netplay_view_features because that one judges the plan before the
  // other features are switched off, while this one judges the plan that results.
  if (!plan.writes.empty() || !plan.overlays.empty() || !plan.derived_discs.empty()) return false;
  for (const ModResolution::Plugin& p : plan.plugins)
    if (!p.netplay_local_view && !p.netplay_input && !p.netplay_host_output) return false;
  return true;
}

bool mod_runtime_commit_netplay_view(const std::string& disc, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  std::string scratch;
  // Clearing comes first, so each early return below leaves a vanilla session, which this function
  // reports as success.
  mod_runtime_clear_for_netplay(&scratch);
  RuntimeMods& m = mod_runtime_state();
  if (error) error->clear();
  if (!m.initialized) return true;
  // The disc is hashed only when it differs from the last one. If hashing fails the digest is
  // emptied, so the former disc's digest is not kept for a new path.
  if (fs::path(disc) != m.source_disc) {
    std::string digest;
    if (!sha256_file(disc, digest, nullptr)) digest.clear();
    m.source_disc = disc;
    m.disc_sha256 = digest;
  }
  const ModResolution first = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
  if (!first.ok) return true;
  const std::vector<std::string> view = mod_runtime_netplay_view_features(first);
  if (view.empty()) return true;
  const std::set<std::string> keep(view.begin(), view.end());
  // The switch-offs go into a copy, so the player's selections need no parking for this kind of
  // match.
  std::map<std::string, ModSelection> selections = m.manager.selections;
  for (const auto& [id, versions] : m.manager.catalogue) {
    const ModPackage* p = m.manager.selected_package(id);
    if (!p) continue;
    // Creates an entry where the player had none, so a package never selected by hand gets its
    // switch-offs written down as well.
    ModSelection& sel = selections[id];
    // A package without features has no plugins, so none of it is view
    // content: switched off, so the plan holds only what the log names.
    if (is_legacy(*p)) sel.enabled = false;
    for (const ModFeature& f : p->features) {
      if (f.legacy || keep.count(id + "/" + f.id)) continue;
      ModFeatureSelection& fs_ = sel.features[f.id];
      fs_.enabled = false;
      fs_.enabled_explicit = true;
    }
  }
  // The resolver reads the manager's own selections, so the reduced set is swapped in for one call
  // and swapped out right after it. Both swaps must stay around the resolve, or the player's
  // choices would be lost.
  std::swap(m.manager.selections, selections);
  ModResolution second = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
  std::swap(m.manager.selections, selections);
  std::string why;
  if (!second.ok)
    why = second.errors.empty() ? "the own-view plan does not resolve" : second.errors.front();
  else if (!own_view_only(second))
    why = "features other packages require would change the shared game";
  else if (!install_plan(m, std::move(second), false, false, &why) && why.empty())
    why = "the plan could not be installed";
  else
    why.clear();
  if (!why.empty()) {
    std::fprintf(stderr, "kelvane: netplay own-view mods unavailable (%s)\n", why.c_str());
    mod_runtime_clear_for_netplay(error);
    return true;
  }
  // The clear at the top dropped this flag. The view and input queries answer yes only while it is
  // set, which tells this plan from one shared by the match.
  m.local_view_plan = true;
  for (const std::string& key : view)
    std::fprintf(stdout, "kelvane: netplay keeps %s for this player's own view only\n", key.c_str());
  if (error) error->clear();
  return true;
}

// ---- title profile ---------------------------------------------------------------

bool prepare_profile_settings(const PSXModNetplayProfile& profile, const PsxLobbyMatchCaps* caps,
                              ModResolution& plan, std::string& fingerprint, std::string* error) {
  const RuntimeMods& m = mod_runtime_state();
  if (!m.initialized) return fail(error, "Title netplay settings catalog is not initialized");
  fingerprint.clear();
  // A profile without a settings package succeeds with an empty fingerprint, which the title
  // commit reads as "no settings".
  if (!profile.settings_package) return true;
  const std::string package = profile.settings_package, feature = profile.settings_feature;
  const ModPackage* p = m.manager.selected_package(package);
  if (!p || !find_feature(*p, feature)) return fail(error, "Title netplay settings feature is not installed");
  // Values are tried on a copy, so the manager checks them while the player's own selections stay
  // as they are.
  ModPackageManager copy = m.manager;
  std::string why;
  if (!copy.set_feature_enabled(package, feature, true, &why)) return fail(error, why);
  std::vector<const ModOption*> options;
  for (const ModOption& o : p->options)
    if (o.feature == feature) options.push_back(&o);
  const int n = caps && caps->valid ? offered_count(*caps) : 0;
  // Without an offer this player's own values count, set again one by one so that a value the
  // option does not accept is refused.
  if (n == 0) {
    for (const ModOption* o : options)
      if (!copy.set_feature_option(package, feature, o->id, m.manager.feature_option_value(package, feature, o->id),
                                   &why))
        return fail(error, why);
  } else if (n == 1) {
    if (field(caps->mods[0].id) != package || field(caps->mods[0].ver) != p->version)
      return fail(error, "Title netplay profile accepts only its declared settings package");
    const std::string feats = field(caps->mods[0].feats);
    std::string name, rest;
    feat_token_split(feats, name, rest);
    // Both tests are needed: "f=a~1,g" splits at '=' into the right name "f", and only the comma
    // shows that a second feature follows.
    if (name != feature || feats.find(',') != std::string::npos)
      return fail(error, "Title netplay profile accepts only its declared settings feature");
    // Starts from the defaults, not from this player's values. If the host names one option of
    // three, the other two are the defaults on each machine, so the fingerprints can agree.
    for (const ModOption* o : options)
      if (!copy.set_feature_option(package, feature, o->id, o->default_value, &why)) return fail(error, why);
    if (!feat_csv_apply_options(copy, package, feature, feats, error)) return false;
  } else {
    return fail(error, "Title netplay profile accepts only its declared settings package");
  }
  ModSelection sel;
  sel.version = p->version;
  ModFeatureSelection& fsel = sel.features[feature];
  fsel.enabled = fsel.enabled_explicit = true;
  for (const ModOption* o : options) fsel.values[o->id] = copy.feature_option_value(package, feature, o->id);
  plan.selections[package] = sel;
  // Each part takes its own line. Package "p", version "1.2", feature "f" and option "speed" at
  // "2" add the lines p, 1.2, f and speed=2 after the tag. A change to this layout changes the
  // fingerprint and parts this build from its peers.
  std::string text = std::string(k_settings_tag) + package + "\n" + p->version + "\n" + feature + "\n";
  for (const auto& [id, value] : fsel.values) text += id + "=" + value + "\n";
  fingerprint += fingerprint_text(std::vector<uint8_t>(text.begin(), text.end()));
  return true;
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& caps, std::string& fingerprint,
                                              std::string* error) {
  fingerprint.clear();
  const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
  if (!profile || !profile->settings_package || !caps.valid || offered_count(caps) != 1)
    return fail(error, "Title netplay settings offer is missing");
  // The plan is thrown away; only the fingerprint is wanted, so an offer can be fingerprinted
  // without touching the session.
  ModResolution scratch;
  return prepare_profile_settings(*profile, &caps, scratch, fingerprint, error);
}

bool mod_runtime_commit_netplay(const std::string& disc, std::string* error) {
  // Runs before any check, so a refusal below leaves a vanilla session with the profile inactive
  // rather than the plan of an earlier match.
  mod_runtime_clear_for_netplay(error);
  const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
  if (!profile) return true;
  RuntimeMods& m = mod_runtime_state();
  if (!m.initialized || !mod_plugin_registered(profile->simulation_plugin))
    return fail(error, "Title netplay simulation plugin is not registered");
  ModResolution plan;
  std::string settings_fp;
  const PsxLobbyMatchCaps* caps = current_caps();
  if (!prepare_profile_settings(*profile, caps, plan, settings_fp, error)) return false;
  const bool offer = caps && caps->valid && offered_count(*caps) > 0;
  // Compared only when there is an offer. Without one the settings are this player's own and there
  // is no host value to hold them to.
  if (profile->settings_package && offer && settings_fp != field(caps->mod_plan_fp))
    return fail(error, "Title netplay settings fingerprint does not match the host offer");
  bool fired = false;
  if (profile->renderer_option && profile->settings_package)
    fired = m.manager.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                           profile->renderer_option) == profile->renderer_option_value;
  // The renderer plugin joins for an aspect other than 4:3, or when the chosen value of the
  // profile's renderer option is the one it names. At 4:3 with another value the plan holds the
  // simulation plugin alone.
  const bool renderer = psx_mod_netplay_aspect() != 0 || fired;
  if (renderer && profile->renderer_plugin && !mod_plugin_registered(profile->renderer_plugin))
    return fail(error, "Title netplay renderer plugin is not registered");
  if (!profile->settings_package && offer)
    return fail(error, "Title netplay profile does not accept package mod plans");
  if (!psx_mod_netplay_set_options_identity(settings_fp.c_str()))
    return fail(error, "Title netplay settings identity is invalid");
  plan.ok = true;
  // The version identifies a profile without settings. With settings, two players on one version
  // could still differ, so the content identity replaces it below.
  plan.fingerprint = profile->version;
  if (!settings_fp.empty()) {
    char identity[65] = {};
    if (!psx_mod_netplay_content_identity("", identity, sizeof identity)) return false;
    plan.fingerprint = identity;
  }
  ModResolution::Plugin sim;
  sim.id = profile->simulation_plugin;
  // psx_mod_current_option_value looks options up by the running plugin's package and feature, so
  // the simulation plugin needs both to read its settings. The renderer plugin is given neither.
  if (profile->settings_package) {
    sim.package = profile->settings_package;
    sim.feature = profile->settings_feature;
  }
  plan.plugins.push_back(sim);
  if (renderer && profile->renderer_plugin) {
    ModResolution::Plugin r;
    r.id = profile->renderer_plugin;
    plan.plugins.push_back(r);
  }
  m.source_disc = disc;
  m.plan = std::move(plan);
  m.plan_installed = true;
  mod_runtime_reset_live_overrides();
  mod_runtime_session_plan_fp().clear();
  // Comes after the last check that can refuse, so the profile governs only once its plan is in
  // place.
  psx_mod_netplay_set_active(1);
  std::fprintf(stdout, "kelvane: title netplay profile %s (%s)\n", profile->version, profile->simulation_plugin);
  return true;
}

bool mod_runtime_commit_netplay_for_launcher(const std::string& disc, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  if (!s_negotiation) {
    // Without negotiation the players have agreed on no content, so an old session fingerprint is
    // dropped along with the plan.
    mod_runtime_session_plan_fp().clear();
    return mod_runtime_clear_for_netplay(error);
  }
  return mod_runtime_commit_for_netplay(disc, error);
}

}  // namespace KelvaneV4
