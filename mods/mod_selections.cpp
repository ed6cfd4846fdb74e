// Selections (mod_packages.h): the queries over the stored choices, the
// editors, and the effective selections that cross-package requirements
// switch on. Editors work on a copy of one package's selection and store it
// only when the package's constraints hold with it.
#include <set>
#include <system_error>
#include <tuple>

#include "mods/mod_conditions.h"
#include "mods/mod_packages.h"
#include "mods/mod_rules.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

// Callers that want no message pass null and the text is dropped. Success paths do not call this,
// so a caller's string keeps its earlier content then.
void put(std::string* out, std::string text) {
  if (out) *out = std::move(text);
}

bool is_legacy(const ModPackage& p) { return p.features.size() == 1 && p.features[0].legacy; }

// Lets readers treat a package without a record as one with default choices, without adding a
// record as operator[] would. The reference points into the map or at one shared constant, so
// editors must copy it before changing anything.
const ModSelection& selection_or_empty(const std::map<std::string, ModSelection>& map, const std::string& id) {
  static const ModSelection empty;
  auto it = map.find(id);
  return it == map.end() ? empty : it->second;
}

// The constraints of the package under `candidate`; the message names the
// failing feature (or `feature` when none is reported).
bool constraints_hold(const ModPackage& package, const ModSelection& candidate, const std::string& feature,
                      std::string* error) {
  std::string failing, message;
  if (package_constraints_satisfied(package, candidate, &failing, &message)) return true;
  put(error, package.id + "/" + (failing.empty() ? feature : failing) + ": " + message);
  return false;
}

using Edge = std::tuple<std::string, std::string, std::string, std::string>;

void report(const std::string& package, const ModFeatureRequirement& r, const std::string& reason,
            std::vector<ModResolution::Diagnostic>* diagnostics, std::vector<std::string>* errors) {
  ModResolution::Diagnostic d;
  d.message = package + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + reason;
  d.location = "requirement:" + r.package + "/" + r.requires_feature;
  d.package = package;
  d.feature = r.feature;
  d.other_package = r.package;
  d.other_feature = r.requires_feature;
  // The message is copied into errors first because the next line moves the whole diagnostic away.
  if (errors) errors->push_back(d.message);
  if (diagnostics) diagnostics->push_back(std::move(d));
}

// Whether `canonical_child` lies strictly inside `canonical_parent`.
bool inside(const fs::path& canonical_child, const fs::path& canonical_parent) {
  // A purely textual comparison, so both paths must already be canonical. With parent "/m/t",
  // "/m/t/a/1" gives "a/1" and passes; "/m/t" itself gives "." and "/m/u" gives "../u", and both
  // are refused. An empty result means that no relative path exists.
  const fs::path rel = canonical_child.lexically_relative(canonical_parent);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

}  // namespace

// ---------------------------------------------------------------- queries

const ModPackage* ModPackageManager::selected_package(const std::string& id) const {
  // Passing null for a missing record selects the highest version, so 1.10.0 is taken before
  // 1.2.0. Callers must handle a null result, which also comes from a pinned version that is not
  // installed.
  auto it = selections.find(id);
  return find_selected(catalogue, id, it == selections.end() ? nullptr : &it->second);
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package, const std::string& feature) const {
  const ModPackage* p = selected_package(package);
  return p ? find_feature(*p, feature) : nullptr;
}

// Answers from the stored choices alone. A feature that is on only because another package
// requires it counts as off here; feature_implicitly_enabled reports that case.
bool ModPackageManager::feature_enabled(const std::string& package, const std::string& feature) const {
  const ModPackage* p = selected_package(package);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  return f && is_feature_enabled(*p, selection_or_empty(selections, package), *f);
}

std::string ModPackageManager::feature_option_value(const std::string& package, const std::string& feature,
                                                    const std::string& option) const {
  const ModPackage* p = selected_package(package);
  return p ? effective_option_value(*p, selection_or_empty(selections, package), feature, option) : std::string();
}

std::string ModPackageManager::feature_option_value(const ModResolution& resolution, const std::string& package,
                                                    const std::string& feature, const std::string& option) const {
  // Only the values come from the resolution. The package, and with it the option defaults, is
  // still the one the manager's own selections pick; a package the resolution has no record of
  // reads as all defaults.
  const ModPackage* p = selected_package(package);
  return p ? effective_option_value(*p, selection_or_empty(resolution.selections, package), feature, option)
           : std::string();
}

std::vector<std::string> ModPackageManager::dormant_selections() const {
  std::vector<std::string> out;
  // These records stay in selections, so the choices apply again once the package is back in the
  // catalogue.
  for (const auto& [id, sel] : selections) {
    auto it = catalogue.find(id);
    if (it == catalogue.end() || it->second.empty()) out.push_back(id);
  }
  return out;
}

// ---------------------------------------------------------------- effective selections

bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error) {
  // visiting holds the features on the current path, not all those seen: each exit takes its entry
  // out again. When A requires B and C, and both require D, D is therefore walked twice, and an
  // option value set on the second walk stands.
  if (!visiting.insert(feature).second) return true;  // a cycle inside the package
  for (const ModConstraint& c : package.constraints) {
    if (c.kind != ModConstraintKind::requires_feature || c.feature != feature) continue;
    const ModFeature* target = find_feature(package, c.requires_feature);
    // A legacy feature cannot be a target: its state follows the selection's `enabled`, so an
    // entry in the features map would not switch it on.
    if (!target || target->legacy) {
      put(error, feature + ": has an invalid feature requirement");
      visiting.erase(feature);
      return false;
    }
    // The local name fs hides the filesystem alias here. The target is changed before its own
    // requirements are walked, so a failure deeper down leaves the selection partly edited;
    // callers pass a copy and discard it on false.
    ModFeatureSelection& fs = selection.features[c.requires_feature];
    fs.enabled = true;
    // Without the explicit mark the feature's default_enabled would decide, and `enabled` would
    // have no effect.
    fs.enabled_explicit = true;
    if (!c.requires_option.empty()) fs.values[c.requires_option] = c.requires_value;
    if (!apply_feature_requirements(package, selection, c.requires_feature, visiting, error)) {
      visiting.erase(feature);
      return false;
    }
  }
  visiting.erase(feature);
  return true;
}

// Switches off features whose required feature no longer holds, and repeats until a pass changes
// nothing. Say A requires B, B requires C, and C was just turned off. If A's constraint is listed
// first, pass one finds A still satisfied and turns off B, pass two turns off A, and pass three
// ends the loop. It terminates because passes only ever disable features.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const ModConstraint& c : package.constraints) {
      if (c.kind != ModConstraintKind::requires_feature) continue;
      const ModFeature* owner = find_feature(package, c.feature);
      if (!owner || owner->legacy || !is_feature_enabled(package, selection, *owner)) continue;
      if (runtime_constraint_satisfied(package, selection, c, nullptr)) continue;
      ModFeatureSelection& fs = selection.features[c.feature];
      fs.enabled = false;
      fs.enabled_explicit = true;
      changed = true;
    }
  }
}

// Starts from a copy of the stored selections and switches on what enabled features require in
// other packages, until a pass adds nothing; the stored choices stay as they are. Say c requires b
// and b requires a, with only c enabled: pass one reaches b before it is on, then c enables it;
// pass two lets b enable a; pass three ends the loop. A requirement that fails is reported and
// skipped, so callers must look at the diagnostics or errors to learn of it.
std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* errors) const {
  std::map<std::string, ModSelection> result = selections;
  std::set<Edge> handled;
  for (bool changed = !catalogue.empty(); changed;) {
    changed = false;
    for (const auto& [a_id, versions] : catalogue) {
      const ModPackage* a = find_selected(catalogue, a_id, &selection_or_empty(result, a_id));
      if (!a) continue;
      for (const ModFeatureRequirement& r : a->requirements) {
        // Looked up again for each requirement, because an earlier one may have changed this
        // package's own record in result.
        const ModSelection& a_sel = selection_or_empty(result, a_id);
        const ModFeature* a_feature = find_feature(*a, r.feature);
        if (!a_feature || !is_feature_enabled(*a, a_sel, *a_feature)) continue;
        if (!conditions_match(*a, a_sel, r.feature, r.when)) continue;
        // The mark is set only once the requirement is active, so one skipped above is looked at
        // again in later passes. Handling each edge once keeps a failure from being reported in
        // every pass and bounds the loop, since a change needs a new edge.
        if (!handled.emplace(a_id, r.feature, r.package, r.requires_feature).second) continue;
        auto p_versions = catalogue.find(r.package);
        if (p_versions == catalogue.end() || p_versions->second.empty()) {
          report(a_id, r, "package " + r.package + " is not in this build's mod catalog", diagnostics, errors);
          continue;
        }
        const ModSelection& p_sel = selection_or_empty(result, r.package);
        const ModPackage* p = find_selected(catalogue, r.package, &p_sel);
        if (!p) {
          report(a_id, r, "the selected version of " + r.package + " is not installed", diagnostics, errors);
          continue;
        }
        if (!version_satisfies(p->version, r.version)) {
          report(a_id, r, r.package + " " + p->version + " does not satisfy " + r.version, diagnostics, errors);
          continue;
        }
        const ModFeature* f = find_feature(*p, r.requires_feature);
        if (!f || f->legacy) {
          report(a_id, r, r.package + " " + p->version + " has no feature " + r.requires_feature, diagnostics,
                 errors);
          continue;
        }
        // Nothing is recorded for a feature that is already on, so when several packages require
        // the same one, only the first to reach it is listed as its requirer.
        if (is_feature_enabled(*p, p_sel, *f)) continue;
        // Worked on as a copy, so that a failure inside the package leaves result unchanged. A
        // feature the player turned off explicitly is switched on here too, though only in the
        // result.
        ModSelection copy = p_sel;
        ModFeatureSelection& fs = copy.features[r.requires_feature];
        fs.enabled = true;
        fs.enabled_explicit = true;
        std::set<std::string> visiting;
        std::string why;
        if (!apply_feature_requirements(*p, copy, r.requires_feature, visiting, &why)) {
          report(a_id, r, why, diagnostics, errors);
          continue;
        }
        result[r.package] = std::move(copy);
        // Lists the enabled feature first, then the one requiring it. Features that
        // apply_feature_requirements switched on along with it get no entry of their own.
        if (implicit) implicit->push_back({r.package, r.requires_feature, a_id, r.feature});
        changed = true;
      }
    }
  }
  return result;
}

bool ModPackageManager::feature_implicitly_enabled(const std::string& package, const std::string& feature) const {
  if (feature_enabled(package, feature)) return false;
  std::vector<ModResolution::ImplicitFeature> implicit;
  // Recomputes the effective selections of the whole catalogue on each call, so repeated queries
  // are better served by one call to effective_selections.
  effective_selections(&implicit, nullptr, nullptr);
  for (const auto& i : implicit)
    if (i.package == package && i.feature == feature) return true;
  return false;
}

// ---------------------------------------------------------------- editors

bool ModPackageManager::set_enabled(const std::string& package, bool enabled, std::string* error) {
  if (!catalogue.count(package)) {
    put(error, "package is not installed");
    return false;
  }
  const ModPackage* p = selected_package(package);
  if (!p) {
    put(error, "package/version is not installed");
    return false;
  }
  // Only a legacy package follows this package-wide flag; its other features would be governed by
  // their own records in the features map.
  if (!is_legacy(*p)) {
    put(error, "feature-style packages must be enabled per feature");
    return false;
  }
  selections[package].enabled = enabled;
  return true;
}

bool ModPackageManager::select_version(const std::string& package, const std::string& version, std::string* error) {
  auto it = catalogue.find(package);
  // An empty version is refused before the lookup, so this editor can move a pin but not clear
  // one. Only the pin changes: feature choices and option values in the record carry over to the
  // new version.
  if (version.empty() || it == catalogue.end() || !it->second.count(version)) {
    put(error, "package version is not installed");
    return false;
  }
  selections[package].version = version;
  return true;
}

bool ModPackageManager::set_option(const std::string& package, const std::string& option, const std::string& value,
                                   std::string* error) {
  const ModPackage* p = selected_package(package);
  if (!p) {
    put(error, "package/version is not installed");
    return false;
  }
  if (!is_legacy(*p)) {
    put(error, "feature-style package options must name a feature");
    return false;
  }
  // Options of a legacy package are looked up under the feature id "legacy", but their values are
  // stored in the selection's own `values` instead of a feature record.
  const ModOption* o = find_option(*p, "legacy", option);
  if (!o) {
    put(error, "unknown package option");
    return false;
  }
  if (!valid_option_value(*o, value)) {
    put(error, "invalid option value");
    return false;
  }
  selections[package].values[option] = value;
  return true;
}

bool ModPackageManager::set_feature_option(const std::string& package, const std::string& feature,
                                           const std::string& option, const std::string& value, std::string* error) {
  const ModPackage* p = selected_package(package);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  const ModOption* o = f ? find_option(*p, feature, option) : nullptr;
  if (!o || f->legacy) {
    put(error, "unknown feature option");
    return false;
  }
  if (!valid_option_value(*o, value)) {
    put(error, "invalid feature option value");
    return false;
  }
  ModSelection candidate = selection_or_empty(selections, package);
  candidate.features[feature].values[option] = value;
  // A new value may break a requires_feature constraint of another feature. That feature is turned
  // off in the same edit, before the check below judges the result; constraints of other kinds are
  // not repaired and are left to that check.
  cascade_unsatisfied_feature_requirements(*p, candidate);
  if (!constraints_hold(*p, candidate, feature, error)) return false;
  selections[package] = std::move(candidate);
  return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& package, const std::string& feature, bool enabled,
                                            std::string* error) {
  const ModPackage* p = selected_package(package);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  if (!f || f->legacy) {
    put(error, "unknown package feature");
    return false;
  }
  ModSelection candidate = selection_or_empty(selections, package);
  // Enabling pulls in what the feature requires before its own flag is set. Disabling works the
  // other way round: the flag must be cleared first, because the cascade looks for features whose
  // requirement has just stopped holding.
  if (enabled) {
    std::set<std::string> visiting;
    if (!apply_feature_requirements(*p, candidate, feature, visiting, error)) return false;
  }
  ModFeatureSelection& fs = candidate.features[feature];
  fs.enabled = enabled;
  fs.enabled_explicit = true;
  if (!enabled) cascade_unsatisfied_feature_requirements(*p, candidate);
  if (!constraints_hold(*p, candidate, feature, error)) return false;
  selections[package] = std::move(candidate);
  return true;
}

// Every refusal comes before the first deletion, so a refused removal changes neither disk nor
// catalogue. The stored selection is not touched: if the last version goes, its record becomes one
// that dormant_selections lists.
bool ModPackageManager::remove_version(const std::string& package, const std::string& version, std::string* error) {
  std::vector<ModResolution::ImplicitFeature> implicit;
  // Uses the effective selections, so a package that is on only because another requires it is
  // protected as well.
  const auto effective = effective_selections(&implicit, nullptr, nullptr);
  const ModSelection& own = selection_or_empty(effective, package);
  const ModPackage* chosen = find_selected(catalogue, package, &own);
  // An inactive version passes even when the package is in use: with 1.0.0 and 2.0.0 installed and
  // 2.0.0 active, 1.0.0 gets past this test.
  if (chosen && chosen->version == version && has_enabled_feature(*chosen, own)) {
    for (const auto& i : implicit)
      if (i.package == package) {
        put(error, "cannot remove a version required by " + i.required_by_package + "/" + i.required_by_feature);
        return false;
      }
    put(error, "cannot remove an active package version");
    return false;
  }
  for (const auto& [other, versions] : catalogue) {
    if (other == package) continue;
    const ModSelection& sel = selection_or_empty(effective, other);
    const ModPackage* p = find_selected(catalogue, other, &sel);
    if (!p || !has_enabled_feature(*p, sel)) continue;
    // Dependencies are tested against the version to be removed alone; another installed version
    // that would also satisfy them does not lift the refusal.
    for (const ModRequirement& d : p->dependencies)
      if (d.id == package && version_satisfies(version, d.version)) {
        put(error, "cannot remove a version required by " + other);
        return false;
      }
  }
  auto ids = catalogue.find(package);
  if (ids == catalogue.end() || !ids->second.count(version)) {
    put(error, "package version is not installed");
    return false;
  }
  auto it = ids->second.find(version);
  if (it->second.origin == ModPackageOrigin::bundled) {
    put(error, "cannot remove a bundled package; it ships with the game");
    return false;
  }
  // Only a folder of the installed tree is deleted: through a linked id or
  // version folder the recorded path may lead anywhere.
  std::error_code ec;
  const fs::path folder = fs::canonical(it->second.directory, ec);
  // A second error code is needed because a successful canonical call clears the one it is given,
  // which would hide a failure of the first.
  std::error_code ec2;
  const fs::path tree = fs::canonical(installed_root(), ec2);
  if (ec || ec2 || !inside(folder, tree)) {
    put(error, "cannot remove package version: its folder is not inside " + installed_root().string());
    return false;
  }
  fs::remove_all(folder, ec);
  // On failure the catalogue entry stays, so the version remains listed.
  if (ec) {
    put(error, "cannot remove package version: " + ec.message());
    return false;
  }
  // This destroys the package record, so pointers to it from selected_package or find_selected
  // must not be used afterwards. An id left without versions is dropped too, as set_enabled takes
  // the presence of an id to mean installed.
  ids->second.erase(it);
  if (ids->second.empty()) catalogue.erase(ids);
  return true;
}

}  // namespace KelvaneV4
