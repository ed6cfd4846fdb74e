// The launcher's window onto the mods: one C table of callbacks that list
// the catalogue item by item into the launcher's flat records and edit the
// player's selections. Listings walk the live containers on every call and
// never change anything; edits go through mutate (selections and the
// preview plan only), and only a commit installs a plan and writes
// state.toml.
//
// Main thread only, like the launcher frame and the lobby code that call it.
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "diag/launch_timing.h"
#include "launcher/api/vantro_mod_api.h"
#include "mods/mod_files.h"
#include "mods/mod_netplay.h"
#include "mods/mod_netplay_commit.h"
#include "mods/mod_packages.h"
#include "mods/mod_provider.h"
#include "mods/psx_mod_plugin.h"
#include "mods/mod_rules.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;
using namespace KelvaneV4;

namespace {

// Translates between the mod manager's state and the launcher's fixed-size C records. A listing
// callback finds its item by id or by position, clears the caller's record, fills it and returns
// 1; on a null argument, unknown id or index out of range it returns 0 and leaves the record
// alone. Positions count only the items that pass a filter, so each count must use the same filter
// as its getter, and an edit can shift them. Edits reject null strings and then run inside the
// runtime's mutate step or a plugin API call. Commits turn exceptions into a failure whose text
// `error_text` returns.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
  vantro_text_copy(field, N, text.c_str());
}

// Later code leans on the zero fill: optional strings stay empty, flags stay off, and counters
// such as `link_count` and `option_count` are added to without being set first. Clear a record
// before filling it, never after. Use this only for plain C records.
template <typename R>
void zero(R* record) {
  std::memset(record, 0, sizeof *record);
}

// True when no pointer in the list is null. It says nothing about empty strings, which pass.
bool args(std::initializer_list<const void*> list) {
  for (const void* p : list)
    if (!p) return false;
  return true;
}

// The result points into the live catalogue (`version_get` compares it by address), so use it
// within the call and do not keep it across an edit that may rescan.
const ModPackage* chosen(const char* id) {
  return id ? mod_runtime_state().manager.selected_package(id) : nullptr;
}

// The catalogue entry at `index` in id order, with its chosen version.
const ModPackage* chosen_at(int index) {
  const ModCatalogue& c = mod_runtime_state().manager.catalogue;
  // The sign is tested before the cast to `size_t`. Positions count package ids, not versions, and
  // so match `package_count`.
  if (index < 0 || size_t(index) >= c.size()) return nullptr;
  auto it = c.begin();
  std::advance(it, index);
  return mod_runtime_state().manager.selected_package(it->first);
}

// Expects `links` and `count` already zeroed by the caller. The first link the launcher's helper
// refuses ends the loop, so the ones after it are left out too.
void put_links(VantroCModLink* links, int32_t* count, const ModPackage& p) {
  for (const ModAuthorLink& l : p.author_links)
    if (!vantro_mod_link_add(links, count, l.name.c_str(), l.url.c_str())) break;
}

// Counts features that are on implicitly as well as those the player switched on. It decides
// whether a version may be removed, so it must be the wider of the two tests here.
bool feature_in_use(const ModPackageManager& mgr, const ModPackage& p) {
  for (const ModFeature& f : p.features)
    if (mgr.feature_enabled(p.id, f.id) || mgr.feature_implicitly_enabled(p.id, f.id)) return true;
  return false;
}

// Explicit choices only, for the package's on/off mark. A package whose features are on only
// implicitly therefore shows as off and is still not removable.
bool any_enabled(const ModPackageManager& mgr, const ModPackage& p) {
  for (const ModFeature& f : p.features)
    if (mgr.feature_enabled(p.id, f.id)) return true;
  return false;
}

// The option at `index` among those `feature` owns (any feature when null).
const ModOption* option_at(const ModPackage& p, const char* feature, int index) {
  if (index < 0) return nullptr;
  // The index counts down on matching options only. With owners A, B, A, feature A and index 1,
  // the first A lowers it to 0, B is skipped, and the third option is returned.
  for (const ModOption& o : p.options) {
    if (feature && o.feature != feature) continue;
    if (index-- == 0) return &o;
  }
  return nullptr;
}

// With a null feature the first option of that id in the package wins, whichever feature owns it.
const ModOption* option_named(const ModPackage& p, const char* feature, const char* id) {
  for (const ModOption& o : p.options)
    if ((!feature || o.feature == feature) && o.id == id) return &o;
  return nullptr;
}

// Package-level values (legacy packages) or the feature's own.
std::string value_of(const ModPackage& p, const ModOption& o, bool package_level) {
  const ModPackageManager& mgr = mod_runtime_state().manager;
  // A feature's value is resolved by the manager. The package-level path below does its own
  // lookup: the stored selection if there is one, else the option's default, so an unknown package
  // or option id there still gives a value.
  if (!package_level) return mgr.feature_option_value(p.id, o.feature, o.id);
  auto sel = mgr.selections.find(p.id);
  if (sel != mgr.selections.end()) {
    auto v = sel->second.values.find(o.id);
    if (v != sel->second.values.end()) return v->second;
  }
  return o.default_value;
}

void fill_option(const ModPackage& p, const ModOption& o, bool package_level, VantroCModOption* out) {
  zero(out);
  put(out->id, o.id);
  put(out->label, o.label);
  put(out->description, o.description);
  // Left empty in the package-level view, where the option is addressed by package and id alone.
  if (!package_level) put(out->feature_id, o.feature);
  put(out->value, value_of(p, o, package_level));
  put(out->default_value, o.default_value);
  out->type = int32_t(o.type);
  out->min = o.min;
  out->max = o.max;
  out->step = o.step;
  out->choice_count = int32_t(o.choices.size());
  // `disabled_by` names another option of the same feature, and this one is greyed out while that
  // option's value is exactly the text "true". A value of "1" does not count, and a name that
  // matches no option leaves `disabled` at 0. Both values are read at the same level, package or
  // feature.
  if (!o.disabled_by.empty()) {
    const ModOption* by = option_named(p, o.feature.c_str(), o.disabled_by.c_str());
    out->disabled = by && value_of(p, *by, package_level) == "true";
  }
}

// Accepts a null option so callers can pass a failed lookup straight in. `out` must already be
// checked, as both callers do.
int fill_choice(const ModOption* o, int index, VantroCModChoice* out) {
  if (!o || index < 0 || size_t(index) >= o->choices.size()) return 0;
  zero(out);
  put(out->value, o->choices[size_t(index)].value);
  put(out->label, o->choices[size_t(index)].label);
  return 1;
}

const ModResource* resource_at(const ModPackage& p, const char* feature, int index) {
  if (index < 0) return nullptr;
  for (const ModResource& r : p.resources) {
    // The same filter as `feature_resource_count`; if the two differ, the launcher asks for
    // positions that do not exist or misses some resources.
    if (r.feature != feature || r.hidden) continue;
    if (index-- == 0) return &r;
  }
  return nullptr;
}

// A conflict names two features and belongs to both, so it is listed under either one. The test is
// a single yes or no, so a diagnostic counts once even when both sides match.
bool involves(const ModResolution::Diagnostic& d, const char* package, const char* feature) {
  return (d.package == package && d.feature == feature) || (d.other_package == package && d.other_feature == feature);
}

const ModResolution::Diagnostic* diagnostic_at(const char* package, const char* feature, int index) {
  if (index < 0) return nullptr;
  // Reads the latest resolution directly. The pointer is meant for immediate use, since a new
  // resolution replaces the diagnostics.
  for (const ModResolution::Diagnostic& d : mod_runtime_state().last_resolution.diagnostics) {
    if (!involves(d, package, feature)) continue;
    if (index-- == 0) return &d;
  }
  return nullptr;
}

// ---- listings ------------------------------------------------------------------

// Empty when the package targets the running game (or any game), or no
// game is known yet; else the mark the Mods page shows: the games it was
// made for.
std::string other_game_mark(const ModPackage& p) {
  const std::string& game = mod_runtime_state().game_id;
  // Without a known game nothing can be called foreign, so no mark is given.
  if (game.empty()) return {};
  std::string ids;
  for (const ModTarget& t : p.targets) {
    // One matching target is enough and drops the ids gathered so far. For targets X and Y with
    // game Z running, the loop finishes and the mark lists "X, Y".
    if (t.game_id == "*" || t.game_id == game) return {};
    ids += (ids.empty() ? "" : ", ") + t.game_id;
  }
  return "Made for another game (" + ids + "): it changes nothing here.";
}

int package_count(void*) { return int(mod_runtime_state().manager.catalogue.size()); }

int package_get(void*, int index, VantroCModPackage* out) {
  const ModPackage* p = out ? chosen_at(index) : nullptr;
  if (!p) return 0;
  const ModPackageManager& mgr = mod_runtime_state().manager;
  zero(out);
  put(out->id, p->id);
  put(out->version, p->version);
  put(out->name, p->name);
  put(out->author, p->author);
  put_links(out->links, &out->link_count, *p);
  put(out->description, p->description);
  put(out->license, p->license);
  put(out->source_name, p->source_name);
  put(out->source_url, p->source_url);
  out->feature_enabled = any_enabled(mgr, *p);
  out->option_count = int32_t(p->options.size());
  // Only installed packages can be removed, and only while none of their features is on,
  // explicitly or implicitly.
  out->removable = !feature_in_use(mgr, *p) && p->origin == ModPackageOrigin::installed;
  const std::string other = other_game_mark(*p);
  if (!other.empty()) put(out->notice, other);  // notice_ok stays 0: shown as a problem
  return 1;
}

// Positions run over all options of the package, whichever feature owns them, to match
// `option_count` in the package record.
int option_get(void*, const char* package, int index, VantroCModOption* out) {
  const ModPackage* p = out ? chosen(package) : nullptr;
  const ModOption* o = p ? option_at(*p, nullptr, index) : nullptr;
  if (!o) return 0;
  fill_option(*p, *o, true, out);
  return 1;
}

int choice_get(void*, const char* package, const char* option, int index, VantroCModChoice* out) {
  const ModPackage* p = out && option ? chosen(package) : nullptr;
  return p ? fill_choice(option_named(*p, nullptr, option), index, out) : 0;
}

int version_count(void*, const char* package) {
  if (!package) return 0;
  const ModCatalogue& c = mod_runtime_state().manager.catalogue;
  auto it = c.find(package);
  return it == c.end() ? 0 : int(it->second.size());
}

int version_get(void*, const char* package, int index, VantroCModVersion* out) {
  if (!package || !out || index < 0) return 0;
  const ModPackageManager& mgr = mod_runtime_state().manager;
  auto it = mgr.catalogue.find(package);
  if (it == mgr.catalogue.end() || size_t(index) >= it->second.size()) return 0;
  auto v = it->second.begin();
  std::advance(v, index);
  const ModPackage* pick = mgr.selected_package(package);
  // Compares addresses, which works because the manager hands out pointers into this same
  // catalogue. With no chosen version `pick` is null and nothing is marked selected.
  const bool selected = pick == &v->second;
  zero(out);
  put(out->version, v->first);
  out->selected = selected;
  // Use is tied to the chosen version: another installed version can be removed while the package
  // is in use, but the chosen one only once its features are off.
  out->removable = !(selected && feature_in_use(mgr, v->second)) && v->second.origin == ModPackageOrigin::installed;
  return 1;
}

// Sums the features of each package's chosen version, hidden ones included, with the same walk as
// `feature_get`, so positions 0 to count - 1 all resolve.
int feature_count(void*) {
  const ModPackageManager& mgr = mod_runtime_state().manager;
  int n = 0;
  for (const auto& [id, versions] : mgr.catalogue)
    if (const ModPackage* p = mgr.selected_package(id)) n += int(p->features.size());
  return n;
}

int feature_get(void*, int index, VantroCModFeature* out) {
  if (!out || index < 0) return 0;
  const ModPackageManager& mgr = mod_runtime_state().manager;
  for (const auto& [id, versions] : mgr.catalogue) {
    const ModPackage* p = mgr.selected_package(id);
    if (!p) continue;
    // Turns one flat position into a package and a feature. With packages of 3 and 2 features,
    // index 4 skips the first package, becomes 1, and picks the second feature of the next. A
    // package without features is passed over with the index unchanged.
    if (size_t(index) >= p->features.size()) {
      index -= int(p->features.size());
      continue;
    }
    const ModFeature& f = p->features[size_t(index)];
    zero(out);
    put(out->id, f.id);
    put(out->package_id, p->id);
    put(out->package_version, p->version);
    put(out->package_name, p->name);
    put(out->name, f.name);
    put(out->group, f.group);
    // A feature's own author takes precedence; the package's author fills in when it has none.
    put(out->extra, f.author.empty() ? p->author : f.author);
    put_links(out->links, &out->link_count, *p);
    put(out->description, f.description);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    out->enabled = mgr.feature_enabled(p->id, f.id);
    // Adds the comparison result, 0 or 1, to a counter that starts at zero from the clear above.
    // The sum is the number of positions `feature_option_get` accepts.
    for (const ModOption& o : p->options) out->option_count += o.feature == f.id;
    // There is room for one notice, so the first diagnostic wins and the other-game mark appears
    // only when there is none. The remaining diagnostics are reached through `diagnostic_get`.
    if (const ModResolution::Diagnostic* d = diagnostic_at(p->id.c_str(), f.id.c_str(), 0)) {
      out->has_notice = 1;
      put(out->notice, d->message);
    } else if (const std::string other = other_game_mark(*p); !other.empty()) {
      out->has_notice = 1;
      put(out->notice, other);
    }
    // Hidden features are still returned, with this flag set, so the launcher can filter them
    // without the positions changing.
    out->hidden = f.hidden;
    out->channel = int32_t(f.channel);
    return 1;
  }
  return 0;
}

// Here the index counts only this feature's options, and the value is the feature's own, unlike
// `option_get`.
int feature_option_get(void*, const char* package, const char* feature, int index, VantroCModOption* out) {
  const ModPackage* p = out && feature ? chosen(package) : nullptr;
  const ModOption* o = p ? option_at(*p, feature, index) : nullptr;
  if (!o) return 0;
  fill_option(*p, *o, false, out);
  return 1;
}

int feature_choice_get(void*, const char* package, const char* feature, const char* option, int index,
                       VantroCModChoice* out) {
  const ModPackage* p = out && feature && option ? chosen(package) : nullptr;
  return p ? fill_choice(option_named(*p, feature, option), index, out) : 0;
}

int diagnostic_count(void*, const char* package, const char* feature) {
  if (!package || !feature) return 0;
  int n = 0;
  for (const ModResolution::Diagnostic& d : mod_runtime_state().last_resolution.diagnostics)
    n += involves(d, package, feature);
  return n;
}

int diagnostic_get(void*, const char* package, const char* feature, int index, VantroCModDiagnostic* out) {
  const ModResolution::Diagnostic* d = out && package && feature ? diagnostic_at(package, feature, index) : nullptr;
  if (!d) return 0;
  // Tells which side of the conflict is being shown, so that the "other" fields below name the
  // opposite one. For a diagnostic between A and B, asking for A reports B and asking for B
  // reports A.
  const bool first = d->package == package && d->feature == feature;
  zero(out);
  out->severity = 2;
  put(out->kind, d->location);
  put(out->message, d->message);
  put(out->other_package, first ? d->other_package : d->package);
  put(out->other_feature, first ? d->other_feature : d->feature);
  return 1;
}

int feature_resource_count(void*, const char* package, const char* feature) {
  const ModPackage* p = feature ? chosen(package) : nullptr;
  if (!p) return 0;
  int n = 0;
  for (const ModResource& r : p->resources) n += r.feature == feature && !r.hidden;
  return n;
}

int feature_resource_get(void*, const char* package, const char* feature, int index, VantroCModResource* out) {
  const ModPackage* p = out && feature ? chosen(package) : nullptr;
  const ModResource* r = p ? resource_at(*p, feature, index) : nullptr;
  if (!r) return 0;
  const fs::path path = mod_runtime_state().manager.feature_resource_path(p->id, r->feature, r->id);
  std::error_code ec;
  bool exists = false;
  // An empty path means nothing was chosen and is not looked up on disk. The two folder formats
  // need a directory, the rest a regular file, so a file chosen for a folder resource counts as
  // missing. With `ec`, a failing lookup yields false instead of throwing.
  if (!path.empty())
    exists = r->format == "directory" || r->format == "folder" ? fs::is_directory(path, ec)
                                                               : fs::is_regular_file(path, ec);
  zero(out);
  put(out->id, r->id);
  put(out->label, r->label);
  put(out->description, r->description);
  put(out->path, path.string());
  put(out->status, path.empty() ? "Not selected" : exists ? "Selected" : "Selected path is missing");
  put(out->text_a, r->file_patterns);
  put(out->text_b, r->file_description);
  out->required = r->required;
  out->present = exists;
  put(out->text_c, r->format);
  return 1;
}

// ---- edits ---------------------------------------------------------------------

int edit(const std::function<bool(ModPackageManager&, std::string*)>& fn) {
  // The manager is changed only inside the mutate call, which also supplies the error string that
  // the step writes its reason to.
  RuntimeMods& m = mod_runtime_state();
  return mod_runtime_mutate([&](std::string* error) { return fn(m.manager, error); });
}

static_assert(VANTRO_MOD_ARCHIVE_MAX_BYTES == k_mod_file_limit, "the launcher checks the archive limit the store keeps");

int install(void*, const char* archive) {
  if (!archive) return 0;
  // An archive, a package folder, or the manifest.toml of one.
  fs::path path = archive;
  std::error_code ec;
  // Only a real file of that name is replaced by its parent; a folder that happens to be called
  // manifest.toml is kept as the package folder.
  if (path.filename() == "manifest.toml" && fs::is_regular_file(path, ec)) path = path.parent_path();
  const bool folder = fs::is_directory(path, ec);
  return edit([&](ModPackageManager& mgr, std::string* error) {
    // The installer fills these in, and the selection below uses them, so the version just
    // installed becomes the chosen one. The scan sits between the two so that the catalogue holds
    // the new version before it is selected. Each step runs only if the one before succeeded, and
    // its failure is the result.
    std::string id, version;
    const bool installed = folder ? mgr.install_folder(path, &id, &version, error)
                                  : mgr.install_archive(path, &id, &version, error);
    return installed && mgr.scan(error) && mgr.select_version(id, version, error);
  });
}

int remove_version(void*, const char* package, const char* version) {
  if (!package || !version) return 0;
  return edit([&](ModPackageManager& mgr, std::string* e) { return mgr.remove_version(package, version, e); });
}

int enable(void*, const char* package, int on) {
  if (!package) return 0;
  return edit([&](ModPackageManager& mgr, std::string* e) { return mgr.set_enabled(package, on != 0, e); });
}

int select(void*, const char* package, const char* version) {
  if (!package || !version) return 0;
  return edit([&](ModPackageManager& mgr, std::string* e) { return mgr.select_version(package, version, e); });
}

int set_option(void*, const char* package, const char* option, const char* value) {
  if (!package || !option || !value) return 0;
  return edit([&](ModPackageManager& mgr, std::string* e) { return mgr.set_option(package, option, value, e); });
}

// Goes through the plugin API instead of `edit`, so the launcher and plugins switch features by
// the same route; its result is passed on unchanged.
int feature_enable(void*, const char* package, const char* feature, int on) {
  if (!package || !feature) return 0;
  return psx_mod_feature_enable(package, feature, on);
}

int feature_set_option(void*, const char* package, const char* feature, const char* option, const char* value) {
  if (!package || !feature || !option || !value) return 0;
  return psx_mod_feature_set_option(package, feature, option, value);
}

int feature_resource_set_path(void*, const char* package, const char* feature, const char* resource,
                              const char* path) {
  if (!args({package, feature, resource, path})) return 0;
  return edit([&](ModPackageManager& mgr, std::string* e) {
    // The launcher's text is read as UTF-8, whatever the platform's own narrow encoding is.
    return mgr.set_feature_resource_path(package, feature, resource, fs::u8path(path), e);
  });
}

// Points into the live string, so the launcher must copy the text before the next call that
// changes it.
const char* error_text(void*) { return mod_runtime_state().last_error.c_str(); }

// Package folders the last scan could not read: the Mods page lists each
// with its reason, as the terminal does.
int global_diagnostic_count(void*) { return int(mod_runtime_state().manager.broken.size()); }

// These entries belong to no readable package, so the message carries both the manifest path and
// the reason, and id and version share the one `other_package` field, as in "some_mod 1.2".
int global_diagnostic_get(void*, int index, VantroCModDiagnostic* out) {
  const auto& broken = mod_runtime_state().manager.broken;
  if (!out || index < 0 || size_t(index) >= broken.size()) return 0;
  const ModPackageManager::Broken& b = broken[size_t(index)];
  zero(out);
  out->severity = 2;
  put(out->kind, "package_unreadable");
  put(out->message, "not read: " + b.manifest.string() + ": " + b.reason);
  put(out->other_package, b.id + " " + b.version);
  return 1;
}

// ---- commits -------------------------------------------------------------------

int finish(bool ok, const std::string& error) {
  // Success clears the old text, so a stale failure is not shown after a good commit. A failure
  // without a reason gets a general one, so the launcher has something to display.
  RuntimeMods& m = mod_runtime_state();
  if (ok)
    m.last_error.clear();
  else
    m.last_error = error.empty() ? "the mods could not be committed" : error;
  return ok;
}

int commit(void*, const char* disc) {
  HostLaunchTimingScope timing(HOST_LAUNCH_PROVIDER_COMMIT);
  // The launcher shows no preparation progress through this path and never
  // cancels it.
  const std::function<bool(float, const std::string&)> quiet = [](float, const std::string&) { return true; };
  // Installs a pointer to the local `quiet`, so the previous callback must be put back before this
  // function returns; otherwise the runtime would keep a pointer to a dead object.
  const auto* previous = mod_runtime_swap_progress(&quiet);
  std::string error;
  bool ok = false;
  // Keeps a `std::exception` from crossing the launcher's C callback. It also lets control reach
  // the lines below, which restore the progress callback and record the outcome; `ok` is still
  // false by then.
  try {
    ok = mod_runtime_commit(disc ? fs::path(disc) : fs::path(), &error, true);
  } catch (const std::exception& e) {
    error = e.what();
  }
  mod_runtime_swap_progress(previous);
  timing.set_ok(ok);
  return finish(ok, error);
}

// The launcher's Play: the same commit with its progress shown and a
// Cancel that stops it between (or inside) its steps.
int commit_progress(void*, const char* disc, int (*progress)(void*, float, const char*), void* ctx) {
  HostLaunchTimingScope timing(HOST_LAUNCH_PROVIDER_COMMIT);
  // A zero from the launcher's callback asks for cancellation, and any other value goes on. With a
  // null callback the commit simply runs. `ctx` is handed back untouched.
  const std::function<bool(float, const std::string&)> report = [&](float f, const std::string& text) {
    return !progress || progress(ctx, f, text.c_str()) != 0;
  };
  std::string error;
  bool ok = false;
  try {
    // The callback travels as an argument here, so nothing has to be swapped and restored as in
    // `commit`.
    ok = mod_runtime_prepare_for_launcher(disc ? fs::path(disc) : fs::path(), &error, report);
  } catch (const std::exception& e) {
    error = e.what();
  }
  timing.set_ok(ok);
  return finish(ok, error);
}

// Timed under its own label and given no progress callback. A null disc becomes an empty string,
// and the outcome goes through `finish` like the other commits.
int commit_netplay(void*, const char* disc) {
  HostLaunchTimingScope timing(HOST_LAUNCH_PROVIDER_NETPLAY_COMMIT);
  std::string error;
  bool ok = false;
  try {
    ok = mod_runtime_commit_netplay_for_launcher(disc ? std::string(disc) : std::string(), &error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  timing.set_ok(ok);
  return finish(ok, error);
}

// Filled by position, so the entries must follow the field order of the launcher's header. The
// compiler will not catch every slip: `remove_version` and `select` have the same signature and
// could trade places unnoticed. The callbacks ignore their first argument and use the runtime
// state instead.
VantroCModProvider s_provider = {
    nullptr,          package_count,      package_get,          option_get,
    choice_get,       version_count,      version_get,          install,
    remove_version,   enable,             select,               set_option,
    commit,           error_text,         feature_count,        feature_get,
    feature_option_get, feature_choice_get, feature_enable,     feature_set_option,
    diagnostic_count, diagnostic_get,     nullptr,              commit_progress,
    commit_netplay,   feature_resource_count, feature_resource_get, feature_resource_set_path,
    nullptr,          nullptr,            0,                    0,
    nullptr,          nullptr,
};

}  // namespace

namespace KelvaneV4 {

// Sets the two slots for unreadable packages by name on top of the positional table, so callers
// should take the table from here. Repeated calls return the same object and write the same
// values.
VantroCModProvider* mod_runtime_launcher_provider() {
  s_provider.global_diagnostic_count = global_diagnostic_count;
  s_provider.global_diagnostic_get = global_diagnostic_get;
  return &s_provider;
}

}  // namespace KelvaneV4

// Writes to the one shared table, so it works before or after the launcher has fetched the
// pointer. Any non-zero value is stored as 1. Only the flag changes; the feature listings still
// return hidden features.
extern "C" void mod_runtime_set_hide_hidden_features(int hide) { s_provider.hide_hidden_features = hide != 0; }
