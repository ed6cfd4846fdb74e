// Feature options for plugins: reads (a live override first, else the
// installed plan's value), the registry of plugins that take a new value
// while the game runs, live changes, and the in-game menu's selection edits
// with their save. Every edit goes through mutate, which refreshes the
// preview plan the launcher lists and keeps the last error text; a failure
// inside the package manager (memory exhaustion) becomes that text and a 0
// at the C entry points, never an exception across them.
//
// Main thread; neither map has a lock. Live overrides are keyed by
// package, feature and option joined with 0x1F, a byte no id may hold.
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "mods/mod_hooks.h"
#include "mods/mod_neighbours.h"
#include "mods/mod_rules.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/core/psx_match.h"

using KelvaneV4::ModResolution;
using KelvaneV4::RuntimeMods;

namespace {

using OptionChanged = int (*)(const char*, const char*);

// Ordered by key text; looked up by a view of a key built on the stack, so
// a plugin's read per frame costs no allocation.
using LiveValues = std::map<std::string, std::string, std::less<>>;

LiveValues& live_values() {
  static LiveValues values;
  return values;
}

// The key in `buf` when it fits (ids are at most 96 bytes each).
std::string_view live_key_view(char (&buf)[300], const char* package, const char* feature, const char* option) {
  size_t n = 0;
  for (const char* part : {package, feature, option}) {
    const size_t len = std::strlen(part);
    if (n + len + 1 > sizeof buf) return {};
    if (n) buf[n++] = '\x1f';
    std::memcpy(buf + n, part, len);
    n += len;
  }
  return std::string_view(buf, n);
}

std::map<std::string, OptionChanged>& option_changed_plugins() {
  static std::map<std::string, OptionChanged> plugins;
  return plugins;
}

bool usable(const RuntimeMods& m) { return m.initialized && m.plan.ok; }

bool belongs(const ModResolution::Plugin& p, const char* package, const char* feature) {
  return p.package == package && p.feature == feature;
}

int copy_out(const std::string& value, char* out, uint64_t size) {
  if (value.empty() || uint64_t(value.size()) + 1 > size) return 0;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return 1;
}

// The option's record in the version the selections choose; null when the
// package or option is unknown.
const KelvaneV4::ModOption* find_option(const RuntimeMods& m, const std::string& package, const std::string& feature,
                                        const std::string& option) {
  const KelvaneV4::ModPackage* p = m.manager.selected_package(package);
  if (!p) return nullptr;
  for (const KelvaneV4::ModOption& o : p->options)
    if (o.feature == feature && o.id == option) return &o;
  return nullptr;
}

// One edit of the selections; the preview plan follows a successful one.
int mutate(const std::function<bool(std::string*)>& edit) {
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  try {
    std::string error;
    if (!edit(&error)) {
      m.last_error = error;
      return 0;
    }
    m.last_resolution = m.source_disc.empty() ? ModResolution{}
                                              : m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, true);
    m.last_error.clear();
    return 1;
  } catch (const std::exception& e) {
    m.last_error = e.what();
    return 0;
  }
}

bool legacy_feature(const RuntimeMods& m, const char* package, const char* feature) {
  const KelvaneV4::ModFeature* f = m.manager.selected_feature(package, feature);
  return f && f->legacy;
}

}  // namespace

namespace KelvaneV4 {

std::string live_option_key(const std::string& package, const std::string& feature, const std::string& option) {
  return package + '\x1f' + feature + '\x1f' + option;
}

void mod_runtime_reset_live_overrides() { live_values().clear(); }

int mod_runtime_mutate(const std::function<bool(std::string*)>& edit) { return mutate(edit); }

}  // namespace KelvaneV4

extern "C" {

int psx_mod_register_option_changed_plugin(const char* id, int (*fn)(const char*, const char*)) {
  if (!id || !*id || !fn) return 0;
  try {
    option_changed_plugins()[id] = fn;
  } catch (const std::exception&) {
    return 0;
  }
  return 1;
}

int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out,
                         uint32_t out_size) {
  if (out && out_size) out[0] = 0;
  if (!package || !feature || !option || !out || !out_size) return 0;
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!usable(m)) return 0;
  try {
    const LiveValues& live = live_values();
    char buf[300];
    const std::string_view key = live_key_view(buf, package, feature, option);
    auto it = key.empty() ? live.end() : live.find(key);
    if (it != live.end()) return copy_out(it->second, out, out_size);
    return copy_out(m.manager.feature_option_value(m.plan, package, feature, option), out, out_size);
  } catch (const std::exception&) {
    return 0;
  }
}

int psx_mod_current_option_value(const char* option, char* out, int out_size) {
  if (out && out_size > 0) out[0] = 0;
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.current_plugin || out_size <= 0) return 0;
  // Copies: the callback may install another plan under our feet.
  const std::string package = m.current_plugin->package, feature = m.current_plugin->feature;
  return psx_mod_option_value(package.c_str(), feature.c_str(), option, out, uint32_t(out_size));
}

int psx_mod_option_live_capable(const char* package, const char* feature) {
  if (!package || !feature) return 0;
  const RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!usable(m)) return 0;
  const std::map<std::string, OptionChanged>& registered = option_changed_plugins();
  for (const ModResolution::Plugin& p : m.plan.plugins)
    if (belongs(p, package, feature) && registered.count(p.id)) return 1;
  return 0;
}

int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value) {
  if (!package || !feature || !option || !value) return 0;
  if (psx_match_active()) return -1;
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!usable(m) || !psx_mod_option_live_capable(package, feature)) return 0;
  try {
    // The menu applies a change here even after its selection edit was
    // refused: a value the option does not allow must not become live.
    const KelvaneV4::ModOption* o = find_option(m, package, feature, option);
    if (!o || !KelvaneV4::valid_option_value(*o, value)) return 0;
    LiveValues& live = live_values();
    const std::string key = KelvaneV4::live_option_key(package, feature, option);
    auto before = live.find(key);
    const bool had = before != live.end();
    const std::string previous = had ? before->second : std::string();
    live[key] = value;
    bool accepted = false;
    const std::map<std::string, OptionChanged>& registered = option_changed_plugins();
    for (const ModResolution::Plugin& p : m.plan.plugins) {
      if (!belongs(p, package, feature)) continue;
      auto cb = registered.find(p.id);
      if (cb == registered.end()) continue;
      const auto* plugin = m.current_plugin;
      CPUState* cpu = m.current_cpu;
      const bool finish = m.current_finish;
      m.current_plugin = &p;
      m.current_cpu = nullptr;
      m.current_finish = false;
      const int r = cb->second(option, value);
      m.current_plugin = plugin;
      m.current_cpu = cpu;
      m.current_finish = finish;
      accepted = accepted || r != 0;
    }
    if (accepted) return 1;
    if (had)
      live[key] = previous;
    else
      live.erase(key);
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int psx_mod_feature_enable(const char* package, const char* feature, int enabled) {
  if (!package || !feature) return 0;
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.initialized) return 0;
  const std::string pkg = package, feat = feature;
  return mutate([&](std::string* error) {
    if (legacy_feature(m, package, feature)) return m.manager.set_enabled(pkg, enabled != 0, error);
    return m.manager.set_feature_enabled(pkg, feat, enabled != 0, error);
  });
}

int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value) {
  if (!package || !feature || !option || !value) return 0;
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.initialized) return 0;
  const std::string pkg = package, feat = feature, opt = option, val = value;
  return mutate([&](std::string* error) {
    if (legacy_feature(m, package, feature)) return m.manager.set_option(pkg, opt, val, error);
    return m.manager.set_feature_option(pkg, feat, opt, val, error);
  });
}

int psx_mod_save_selection(void) {
  RuntimeMods& m = KelvaneV4::mod_runtime_state();
  if (!m.initialized) return 0;
  std::string error;
  bool ok = false;
  try {
    ok = m.manager.save_state(&error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (ok) return 1;
  std::fprintf(stderr, "kelvane: mods: could not save state.toml: %s\n", error.c_str());
  return 0;
}

}  // extern "C"
