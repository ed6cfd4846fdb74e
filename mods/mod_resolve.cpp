// Plan resolution (ModPackageManager::resolve): which package versions take
// part, their package checks, the dependency order, what each contributes
// (writes, derived disc, overlays, plugins, resources), the conflict passes
// and the fingerprint. Messages name the package, and the feature where one
// is concerned, as "<package>/<feature>: <reason>".
#include <algorithm>
#include <climits>

#include "mods/mod_conditions.h"
#include "mods/mod_media.h"
#include "mods/mod_packages.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_rules.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

using Write = ModResolution::Write;
using Enabled = std::map<std::string, const ModPackage*>;
using Selections = std::map<std::string, ModSelection>;

// A package without a stored selection gets one shared default object, so the reference stays
// valid, but the result alone cannot tell "nothing stored" from "stored with defaults". Callers
// that care look the id up in the map themselves.
const ModSelection& selection_of(const Selections& s, const std::string& id) {
  static const ModSelection none;
  auto it = s.find(id);
  return it == s.end() ? none : it->second;
}

// A "*" game id and an empty hash act as wildcards, and all three parts must match. A target with
// game "*" and just an exe hash accepts that executable under any game id and with any disc.
bool target_matches(const ModTarget& t, const std::string& game, const std::string& exe, const std::string& disc) {
  return (t.game_id == "*" || t.game_id == game) && (t.exe_sha256.empty() || t.exe_sha256 == exe) &&
         (t.disc_sha256.empty() || t.disc_sha256 == disc);
}

// The working state of one resolution.
struct Run {
  const ModPackageManager& manager;
  ModResolution& plan;
  // The selections in force for this run. It must stay in place until the fingerprint is computed,
  // since resolve moves it into the plan at the very end.
  Selections effective;
  Enabled enabled;
  // Depth-first marks for visit: 0 (absent) not reached, 1 on the current dependency path, 2
  // finished and already in plan.packages.
  std::map<std::string, int> visits;
  // When set, packages with a non-empty prepare list contribute no resources and no overlays that
  // take their bytes from a resource; their file-backed overlays, patches and plugins still count.
  bool skip_prepared_media = false;

  // One text here is enough to fail the whole resolution, yet callers carry on after it so that a
  // single run lists as many problems as it can.
  void error(std::string text) { plan.errors.push_back(std::move(text)); }
  // Records a conflict twice, as a structured diagnostic and as plain error text. The message is
  // copied into the diagnostic first because the error call then moves it away.
  void report(std::string message, std::string location, const std::string& package, const std::string& feature,
              const std::string& other_package, const std::string& other_feature) {
    plan.diagnostics.push_back({message, std::move(location), package, feature, other_package, other_feature});
    error(std::move(message));
  }
};

// ---------------------------------------------------------------- package checks

void check_package(Run& run, const ModPackage& p) {
  // Decides whether option values are checked below: with nothing stored there are no user values
  // to be invalid.
  const bool stored = run.effective.count(p.id) != 0;
  const ModSelection& sel = selection_of(run.effective, p.id);
  for (const ModRequirement& d : p.dependencies) {
    // Looks in the enabled set, not the catalogue, so an installed but disabled dependency counts
    // as missing. That set has to be complete before the first package is checked.
    auto it = run.enabled.find(d.id);
    if (it == run.enabled.end()) run.error(p.id + " requires enabled package " + d.id);
    else if (!version_satisfies(it->second->version, d.version)) run.error(p.id + " requires " + d.id + " " + d.version);
  }
  // Declaring the conflict on one side is enough. If both packages name each other, each one's
  // check adds its own error.
  for (const std::string& c : p.conflicts)
    if (run.enabled.count(c)) run.error(p.id + " conflicts with " + c);
  std::string feature, message;
  if (!package_constraints_satisfied(p, sel, &feature, &message)) run.error(p.id + "/" + feature + ": " + message);
  if (stored) {
    for (const ModOption& o : p.options) {
      const ModFeature* f = find_feature(p, o.feature);
      if (!f) continue;
      // Stays null while the option's feature is off, so leftover values of a disabled feature
      // raise no error. Legacy features keep their values on the selection itself, the others
      // under their feature id.
      const std::map<std::string, std::string>* values = nullptr;
      if (f->legacy) {
        if (sel.enabled) values = &sel.values;
      } else if (auto fs_it = sel.features.find(f->id);
                 fs_it != sel.features.end() && is_feature_enabled(p, sel, *f)) {
        values = &fs_it->second.values;
      }
      if (!values) continue;
      auto v = values->find(o.id);
      // An option with no stored value passes here; only a value that is present can be invalid.
      if (v != values->end() && !valid_option_value(o, v->second))
        run.error(p.id + "/" + f->id + ": invalid value for " + o.id);
    }
  }
  // rfind with position 0 is a prefix test, and 8 is the length of "builtin:", so "builtin:abc"
  // looks up "abc".
  if (p.resolver.rfind("builtin:", 0) == 0) {
    const std::string id = p.resolver.substr(8);
    if (!builtin_resolvers().count(id)) run.error(p.id + ": built-in resolver is unavailable: " + id);
  }
}

// Post-order walk: a package is appended after everything it depends on, so plan.packages lists
// dependencies first. Callers pass enabled ids only, which the at() below relies on.
void visit(Run& run, const std::string& id) {
  int& state = run.visits[id];
  if (state == 2) return;
  // Reaching a package still on the path means it depends on itself. With A requiring B and B
  // requiring A, visiting A enters B, which finds A at state 1 and reports the cycle instead of
  // recursing forever.
  if (state == 1) {
    run.error("dependency cycle includes " + id);
    return;
  }
  state = 1;
  const ModPackage* p = run.enabled.at(id);
  // Dependencies that are not enabled are left out, since check_package has already reported them
  // and at() would throw on them.
  std::vector<std::string> deps;
  for (const ModRequirement& d : p->dependencies)
    if (run.enabled.count(d.id)) deps.push_back(d.id);
  // Sorting makes the package order, and with it which of two identical contributions survives,
  // independent of the order in which a package lists its dependencies.
  std::sort(deps.begin(), deps.end());
  for (const std::string& d : deps) visit(run, d);
  run.visits[id] = 2;
  run.plan.packages.push_back(p);
}

// ---------------------------------------------------------------- value encodings

// v = value + addend in the encoding's bytes, little-endian; LUI/ORI gives
// the upper half then the lower half, two bytes each.
bool encode(const std::string& text, int64_t addend, ModValueEncoding encoding, std::vector<uint8_t>& out) {
  int64_t value = 0, v = 0;
  // The addition is checked for overflow because both the option value and the addend may lie
  // anywhere in the 64-bit range.
  if (!parse_canonical_int64(text, value) || __builtin_add_overflow(value, addend, &v)) return false;
  // The range test applies to the sum, not to the option value: -1 with an addend of 1 encodes as
  // 0, while 255 with an addend of 1 is refused for u8.
  if (v < 0 || uint64_t(v) > mod_encoding_largest(encoding)) return false;
  const uint64_t u = uint64_t(v);
  switch (encoding) {
    case ModValueEncoding::u8: out = {uint8_t(u)}; return true;
    case ModValueEncoding::u16le: out = {uint8_t(u), uint8_t(u >> 8)}; return true;
    case ModValueEncoding::u32le: out = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)}; return true;
    // For 0x80123456 the bytes are 12 80 56 34: the upper half 0x8012 and then the lower half
    // 0x3456, each little-endian. Callers place the two pairs four bytes apart.
    case ModValueEncoding::mips_lui_ori_u32:
      out = {uint8_t(u >> 16), uint8_t(u >> 24), uint8_t(u), uint8_t(u >> 8)};
      return true;
  }
  return false;
}

bool same_as_guard(const std::vector<uint8_t>& guard, int64_t offset, const std::vector<uint8_t>& bytes) {
  // A field outside the guard counts as different, so it is kept and later rejected by well_formed
  // rather than silently dropped here.
  if (offset < 0 || uint64_t(offset) + bytes.size() > guard.size()) return false;
  return std::equal(bytes.begin(), bytes.end(), guard.begin() + offset);
}

bool integer_condition(const ModPackage& p, const ModSelection& sel, const ModPatch& patch) {
  int64_t v = 0;
  // An option text that is not a canonical integer makes the condition false for every operator,
  // "ne" included.
  if (!parse_canonical_int64(effective_option_value(p, sel, patch.feature, patch.when_integer_option), v)) return false;
  const int64_t w = patch.when_integer_value;
  switch (patch.when_integer_op) {
    case ModIntegerPredicateOp::eq: return v == w;
    case ModIntegerPredicateOp::ne: return v != w;
    case ModIntegerPredicateOp::lt: return v < w;
    case ModIntegerPredicateOp::le: return v <= w;
    case ModIntegerPredicateOp::gt: return v > w;
    case ModIntegerPredicateOp::ge: return v >= w;
  }
  return false;
}

// An entry's feature exists, is enabled, and its conditions hold.
bool feature_filter(const ModPackage& p, const ModSelection& sel, const std::string& feature,
                    const std::map<std::string, std::string>& when) {
  const ModFeature* f = find_feature(p, feature);
  return f && is_feature_enabled(p, sel, *f) && conditions_match(p, sel, feature, when);
}

// Stable, so entries of equal order keep the sequence in which the package lists them. The order
// value ranks entries within one package; between packages the dependency order decides.
template <typename T>
void sort_by_order(std::vector<const T*>& list) {
  std::stable_sort(list.begin(), list.end(), [](const T* a, const T* b) { return a->order < b->order; });
}

// ---------------------------------------------------------------- writes

void sparse_write(Run& run, const ModPackage& p, const ModSelection& sel, const ModPatch& patch, Write& w) {
  for (const ModPatchField& f : patch.fields) {
    if (!f.replace.empty()) {
      w.fields.push_back({f.offset, f.replace});
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!encode(effective_option_value(p, sel, patch.feature, f.option), f.addend, f.encoding, bytes)) {
      run.error(p.id + "/" + patch.feature + ": could not encode sparse field option " + f.option);
      // Emptying the list discards the fields encoded so far, which makes collect_patches skip the
      // write instead of emitting half a patch.
      w.fields.clear();
      return;
    }
    // A LUI/ORI pair holds its immediates in the low two bytes of two adjacent 4-byte
    // instructions. A field at offset 16 therefore becomes two bytes at 16 and two at 20, and the
    // opcode halves at 18 and 22 are not claimed.
    if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
      w.fields.push_back({f.offset, {bytes[0], bytes[1]}});
      w.fields.push_back({f.offset + 4, {bytes[2], bytes[3]}});
    } else {
      w.fields.push_back({f.offset, std::move(bytes)});
    }
  }
  // Fields that would write what the guard already holds are dropped, so they claim no bytes and
  // cannot collide with another package's change to the same place.
  w.fields.erase(std::remove_if(w.fields.begin(), w.fields.end(),
                                [&](const Write::Field& f) { return same_as_guard(patch.expected, f.offset, f.bytes); }),
                 w.fields.end());
  // well_formed requires ascending fields that do not overlap. The unsigned comparison sorts a
  // negative offset to the end, where that check refuses it.
  std::sort(w.fields.begin(), w.fields.end(),
            [](const Write::Field& a, const Write::Field& b) { return uint64_t(a.offset) < uint64_t(b.offset); });
}

// False when the patch yields no write.
bool option_write(Run& run, const ModPackage& p, const ModSelection& sel, const ModPatch& patch, Write& w) {
  const std::string text = effective_option_value(p, sel, patch.feature, patch.replace_from_option);
  const ModOption* option = find_option(p, patch.feature, patch.replace_from_option);
  // The default value asks for no change, so leaving out the write is no error and the bytes stay
  // free for other packages.
  if (patch.omit_when_default && option && text == option->default_value) return false;
  std::vector<uint8_t> bytes;
  const bool lui = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
  const uint64_t at = uint64_t(patch.replace_from_offset);
  // The LUI/ORI form takes the pair from the start of the guard and needs all 8 bytes; the other
  // encodings start at replace_from_offset.
  const bool fits = lui ? patch.expected.size() >= 8 : patch.replace_from_offset >= 0 && at <= patch.expected.size();
  // The fit test comes before the subtraction, which would wrap if the offset lay past the guard.
  // With a 4-byte guard and offset 3, a u16 needs 2 bytes where 1 is left and fails.
  if (!encode(text, patch.replace_from_addend, patch.replace_from_encoding, bytes) || !fits ||
      (!lui && bytes.size() > patch.expected.size() - at)) {
    run.error(p.id + "/" + patch.feature + ": could not encode replace_from option " + patch.replace_from_option);
    return false;
  }
  // Starting from the guard keeps every byte the option does not set at its expected value, and
  // gives the replacement the length well_formed demands.
  w.replace = patch.expected;
  if (lui) {
    std::copy(bytes.begin(), bytes.begin() + 2, w.replace.begin());
    std::copy(bytes.begin() + 2, bytes.end(), w.replace.begin() + 4);
  } else {
    std::copy(bytes.begin(), bytes.end(), w.replace.begin() + at);
  }
  // A replacement equal to the guard normally yields no write. With omit_when_default, a value
  // other than the default is still emitted in that case, so it takes part in the conflict passes.
  // The caller must have filled w.expected by now.
  return w.replace != w.expected || patch.omit_when_default;
}

void collect_patches(Run& run, const ModPackage& p, const ModSelection& sel) {
  std::vector<const ModPatch*> active;
  for (const ModPatch& patch : p.patches)
    if (feature_filter(p, sel, patch.feature, patch.when) && (!patch.has_when_integer || integer_condition(p, sel, patch)))
      active.push_back(&patch);
  sort_by_order(active);
  for (const ModPatch* patch : active) {
    Write w;
    w.target = patch->target;
    w.offset = patch->offset;
    w.expected = patch->expected;
    w.package = p.id;
    w.feature = patch->feature;
    if (!patch->fields.empty()) {
      sparse_write(run, p, sel, *patch, w);
      // A write without fields is read as a full replacement, and its replace bytes are empty
      // here, so passing it on would fail as an invalid write.
      if (w.fields.empty()) continue;
    } else if (!patch->replace_from_option.empty()) {
      if (!option_write(run, p, sel, *patch, w)) continue;
    } else {
      w.replace = patch->replace;
    }
    run.plan.writes.push_back(std::move(w));
  }
}

void call_builtin(Run& run, const ModPackage& p, const ModSelection& sel) {
  auto it = builtin_resolvers().find(p.resolver.substr(8));
  // check_package reports an unknown built-in as an error, and resolve collects nothing once there
  // is one.
  if (it == builtin_resolvers().end()) return;
  const ModBuiltinResolverContext context{&run.enabled, &run.effective};
  // The general message is added only when no error exists yet, so a resolver that explained its
  // own failure is not reported twice.
  if (!it->second(p, sel, context, run.plan.writes, run.plan.errors) && run.plan.errors.empty())
    run.error(p.id + ": built-in resolver failed");
}

// ---------------------------------------------------------------- discs, overlays, plugins, resources

// One package's verified resource bytes, each (feature, resource) loaded at
// most once; a failure is not remembered, so the next use tries again.
struct ResourceLoader {
  const ModPackageManager& manager;
  const ModPackage& package;
  const ModSelection& selection;
  std::map<std::pair<std::string, std::string>, ModBytes> loaded;

  bool load(const ModResource& r, ModBytes& out, std::string& error) {
    // The key needs no package id because resolve builds one loader per package. Overlays and
    // resources share that loader, so a resource used by both is loaded once.
    const auto key = std::make_pair(r.feature, r.id);
    if (auto it = loaded.find(key); it != loaded.end()) {
      out = it->second;
      return true;
    }
    const fs::path path = manager.resource_path_under(package, selection, r.feature, r.id);
    if (!load_mod_media_kept(path, r.format, uint64_t(std::max<int64_t>(r.size, 0)), r.sha256, out, &error))
      return false;
    loaded[key] = out;
    return true;
  }
};

void collect_derived_discs(Run& run, const ModPackage& p, const ModSelection& sel) {
  // Derived discs come from a package whose first feature is the legacy one, switched on through
  // the selection's own flag; other packages contribute none.
  if (p.features.empty() || !p.features[0].legacy || !sel.enabled) return;
  for (const ModDerivedDisc& d : p.derived_discs)
    if (conditions_match(p, sel, "legacy", d.when))
      run.plan.derived_discs.push_back({d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, p.id});
}

// A package that is not enabled counts as "feature off", so an overlay that requires the feature
// to be disabled also applies when the other package is absent.
bool when_feature_state(const Run& run, const ModOverlay& o) {
  auto it = run.enabled.find(o.when_feature_package);
  if (it == run.enabled.end()) return false;
  const ModFeature* f = find_feature(*it->second, o.when_feature_feature);
  return f && is_feature_enabled(*it->second, selection_of(run.effective, o.when_feature_package), *f);
}

void collect_overlays(Run& run, const ModPackage& p, const ModSelection& sel, ResourceLoader& loader) {
  const bool skip_resources = run.skip_prepared_media && !p.prepare.empty();
  std::vector<const ModOverlay*> active;
  for (const ModOverlay& o : p.overlays) {
    if (skip_resources && !o.resource.empty()) continue;
    if (!feature_filter(p, sel, o.feature, o.when)) continue;
    if (o.has_when_feature && when_feature_state(run, o) != o.when_feature_enabled) continue;
    active.push_back(&o);
  }
  sort_by_order(active);
  for (const ModOverlay* o : active) {
    const std::string who = p.id + "/" + o->feature + ": ";
    std::vector<uint8_t> payload;
    bool matches = false;
    if (!o->resource.empty()) {
      const ModResource* r = find_resource(p, o->feature, o->resource);
      ModBytes bytes;
      std::string reason;
      const uint64_t from = uint64_t(o->resource_offset), size = uint64_t(o->size);
      // The load runs before any use of bytes, which is empty until it succeeds. Comparing by
      // subtraction avoids overflow in from + size: for a 100-byte resource, offset 90 and size 20
      // leave 10 bytes and fail.
      if (!r || !loader.load(*r, bytes, reason) || o->resource_offset < 0 || o->size < 0 ||
          bytes->size() < from || bytes->size() - from < size) {
        run.error(who + (reason.empty() ? "overlay resource is unavailable or out of bounds" : reason));
        continue;
      }
      payload.assign(bytes->begin() + from, bytes->begin() + from + size);
      // The overlay's hash covers the slice cut out here, not the whole resource.
      matches = fingerprint_text(payload) == o->sha256;
    } else {
      ModBytes bytes;
      std::string reason;
      if (!read_overlay_payload_kept(o->file, o->sha256, bytes, matches, &reason)) {
        run.error(who + reason);
        continue;
      }
      payload = *bytes;
    }
    // Both sources end in the same test: the payload must have the declared size and hash, or the
    // overlay stays out of the plan.
    if (payload.size() != uint64_t(o->size) || !matches) {
      run.error(who + "overlay payload changed after installation");
      continue;
    }
    run.plan.overlays.push_back({o->target, o->offset, std::move(payload), o->sha256, o->expected_sha256, p.id,
                                 o->feature});
  }
}

void collect_plugins(Run& run, const ModPackage& p, const ModSelection& sel) {
  std::vector<const ModPlugin*> active;
  for (const ModPlugin& plugin : p.plugins)
    if (feature_filter(p, sel, plugin.feature, plugin.when)) active.push_back(&plugin);
  sort_by_order(active);
  for (const ModPlugin* plugin : active) {
    if (!mod_plugin_registered(plugin->id)) {
      run.error(p.id + "/" + plugin->feature + ": trusted plugin is unavailable: " + plugin->id);
      continue;
    }
    run.plan.plugins.push_back({plugin->id, p.id, plugin->feature, plugin->netplay_local_view, plugin->netplay_input,
                                plugin->netplay_host_output});
  }
}

void collect_resources(Run& run, const ModPackage& p, const ModSelection& sel, ResourceLoader& loader) {
  if (run.skip_prepared_media && !p.prepare.empty()) return;
  for (const ModResource& r : p.resources) {
    // Resources marked input_only take part in neither the plan nor the required check below.
    if (r.input_only || !feature_filter(p, sel, r.feature, {})) continue;
    const fs::path path = run.manager.resource_path_under(p, sel, r.feature, r.id);
    // An empty path means no file is chosen, which is an error for a required resource only; an
    // optional one is skipped silently.
    if (path.empty()) {
      if (r.required) run.error(p.id + "/" + r.feature + ": required resource not selected: " + r.id);
      continue;
    }
    ModResolution::Resource out{p.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
    // Without a hash the plan carries just the path and bytes stays null, so a reader of the plan
    // must allow for that.
    if (!r.sha256.empty()) {
      std::string reason;
      if (!loader.load(r, out.bytes, reason)) {
        run.error(p.id + "/" + r.feature + ": " + r.id + ": " + reason);
        continue;
      }
    }
    run.plan.resources.push_back(std::move(out));
  }
}

// ---------------------------------------------------------------- conflict passes

void plugin_pass(Run& run) {
  // The first entry for a plugin id wins. A repeat from the same package and feature is dropped
  // quietly, while one from anywhere else is a conflict.
  std::vector<ModResolution::Plugin> kept;
  for (ModResolution::Plugin& p : run.plan.plugins) {
    auto q = std::find_if(kept.begin(), kept.end(), [&](const ModResolution::Plugin& k) { return k.id == p.id; });
    if (q == kept.end()) {
      kept.push_back(std::move(p));
    } else if (q->package != p.package || q->feature != p.feature) {
      const std::string location = "plugin:" + p.id;
      run.report(p.package + "/" + p.feature + " collides at " + location + " with " + q->package + "/" + q->feature,
                 location, p.package, p.feature, q->package, q->feature);
    }
  }
  run.plan.plugins = std::move(kept);
}

bool well_formed(const Write& w) {
  // An empty guard is refused because the later passes use the guard's range as the write's
  // extent. Built-in resolvers append to the plan directly, so their output is checked here as
  // well.
  if (w.expected.empty()) return false;
  if (w.fields.empty()) return w.replace.size() == w.expected.size();
  if (!w.replace.empty()) return false;
  // End of the previous field. In an 8-byte guard, two-byte fields at 0 and 4 pass, with end going
  // 2 then 6; a second field at 1 would start before 2 and fail.
  uint64_t end = 0;
  for (const Write::Field& f : w.fields) {
    if (f.bytes.empty() || f.offset < 0 || uint64_t(f.offset) < end) return false;
    end = uint64_t(f.offset) + f.bytes.size();
    if (end > w.expected.size()) return false;
  }
  return true;
}

// Package and feature are left out on purpose of the comparison's result: two packages making the
// identical change agree. The caller has already compared the targets.
bool same_write(const Write& a, const Write& b) {
  return a.offset == b.offset && a.expected == b.expected && a.replace == b.replace && a.fields == b.fields;
}

// The first address of both guards where they differ.
bool guard_mismatch(const Write& a, const Write& b, uint64_t& at) {
  const uint64_t as = uint64_t(a.offset), bs = uint64_t(b.offset);
  // Just the shared addresses are compared. Guards of 8 bytes at 100 and 104 share 104 to 107, so
  // bytes 4 to 7 of the first are held against bytes 0 to 3 of the second.
  const uint64_t from = std::max(as, bs), to = std::min(as + a.expected.size(), bs + b.expected.size());
  for (uint64_t x = from; x < to; x++)
    if (a.expected[x - as] != b.expected[x - bs]) {
      at = x;
      return true;
    }
  return false;
}

// Whether two byte ranges [a, a + n) and [b, b + m) meet.
bool ranges_meet(uint64_t a, uint64_t n, uint64_t b, uint64_t m) { return n && m && a < b + m && b < a + n; }

void write_pass(Run& run) {
  std::vector<Write> kept;
  for (Write& w : run.plan.writes) {
    if (!well_formed(w)) {
      run.error(w.package + "/" + w.feature + ": resolver emitted invalid write");
      continue;
    }
    // Each write is compared with those kept so far, so on a conflict the earlier one stays and
    // the later one is reported. The first conflict ends the search, giving at most one report per
    // write.
    bool keep = true;
    for (const Write& k : kept) {
      // A well-formed write owns bytes of its guard only: writes whose
      // guards do not meet can neither disagree nor collide.
      if (k.target != w.target ||
          !ranges_meet(uint64_t(k.offset), k.expected.size(), uint64_t(w.offset), w.expected.size()))
        continue;
      uint64_t at = 0;
      // An exact repeat is dropped without an error. Overlapping writes that differ in extent but
      // agree on the shared guard and new bytes are both kept.
      if (same_write(k, w)) {
        keep = false;
      } else if (guard_mismatch(w, k, at)) {
        run.report(w.package + "/" + w.feature + " has an incompatible guard at " + overlap_resource(w.target, at) +
                       " with " + k.package + "/" + k.feature,
                   overlap_resource(w.target, at), w.package, w.feature, k.package, k.feature);
        keep = false;
      } else if (writes_overlap(k, w) && write_overlap_mismatch(k, w, at)) {
        run.report(w.package + "/" + w.feature + " collides at " + overlap_resource(w.target, at) + " with " +
                       k.package + "/" + k.feature,
                   overlap_resource(w.target, at), w.package, w.feature, k.package, k.feature);
        keep = false;
      }
      if (!keep) break;
    }
    if (keep) kept.push_back(std::move(w));
  }
  run.plan.writes = std::move(kept);
}

// The first address of the overlay's range where a write's new byte
// differs from the payload.
bool overlay_write_mismatch(const ModResolution::Overlay& o, const Write& w, uint64_t& at) {
  const uint64_t os = uint64_t(o.offset), oe = os + o.payload.size();
  bool found = false;
  // Only bytes the write owns are compared, so guard bytes it leaves alone cannot conflict. The
  // callback cannot end the walk over the spans, so found keeps later spans from overwriting the
  // address.
  for_each_owned_span(w, [&](const ModOwnedSpan& s) {
    for (uint64_t x = std::max(os, s.start); x < std::min(oe, s.start + s.length) && !found; x++)
      if (o.payload[x - os] != s.bytes[x - s.start]) {
        at = x;
        found = true;
      }
  });
  return found;
}

void overlay_pass(Run& run) {
  std::vector<ModResolution::Overlay> kept;
  for (ModResolution::Overlay& o : run.plan.overlays) {
    const uint64_t os = uint64_t(o.offset), oe = os + o.payload.size();
    bool keep = true;
    uint64_t at = 0;
    // Compares against the writes that survived, so write_pass must have run first. A write whose
    // new bytes equal the payload does not conflict.
    for (const Write& w : run.plan.writes) {
      if (w.target != o.target || !ranges_meet(uint64_t(w.offset), w.expected.size(), os, o.payload.size()) ||
          !overlay_write_mismatch(o, w, at))
        continue;
      run.report(o.package + "/" + o.feature + " collides at " + overlap_resource(o.target, at) + " with " + w.package +
                     "/" + w.feature,
                 overlap_resource(o.target, at), o.package, o.feature, w.package, w.feature);
      keep = false;
      break;
    }
    for (size_t i = 0; keep && i < kept.size(); i++) {
      const ModResolution::Overlay& q = kept[i];
      const uint64_t qs = uint64_t(q.offset), qe = qs + q.payload.size();
      if (q.target != o.target || !(qs < oe && os < qe)) continue;
      // The same payload at the same place under the same expected hash is a duplicate and is
      // dropped silently. If any of these differ, the overlap is compared byte by byte and
      // agreeing overlays are both kept.
      if (q.offset == o.offset && q.payload == o.payload && q.expected_sha256 == o.expected_sha256) {
        keep = false;
        break;
      }
      for (uint64_t x = std::max(os, qs); x < std::min(oe, qe); x++)
        if (o.payload[x - os] != q.payload[x - qs]) {
          run.report(o.package + "/" + o.feature + " collides at " + overlap_resource(o.target, x) + " with " +
                         q.package + "/" + q.feature,
                     overlap_resource(o.target, x), o.package, o.feature, q.package, q.feature);
          keep = false;
          break;
        }
    }
    if (keep) kept.push_back(std::move(o));
  }
  run.plan.overlays = std::move(kept);
}

}  // namespace

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool skip_prepared_media) const {
  ModResolution plan;
  // Holds a reference to plan, so errors recorded through run land directly in the result.
  Run run{*this, plan, {}, {}, {}, skip_prepared_media};
  run.effective = effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);

  for (const auto& [id, versions] : catalogue) {
    auto stored = run.effective.find(id);
    const ModSelection& sel = selection_of(run.effective, id);
    // A null selection tells find_selected that nothing is stored; sel itself would be the shared
    // default here and hide the difference.
    const ModPackage* p = find_selected(catalogue, id, stored == run.effective.end() ? nullptr : &sel);
    if (!p) {
      if (stored != run.effective.end()) run.error("selected package/version is not installed: " + id);
      continue;
    }
    if (!has_enabled_feature(*p, sel)) continue;
    const bool targeted = std::any_of(p->targets.begin(), p->targets.end(), [&](const ModTarget& t) {
      return target_matches(t, game_id, exe_sha256, disc_sha256);
    });
    // The set is filled completely before the loops below, because dependency, conflict and
    // when-feature checks look at other packages whatever their position in the catalogue.
    if (targeted) run.enabled[id] = p;
    else run.error("package does not target this game/image: " + id);
  }
  for (const auto& [id, p] : run.enabled) check_package(run, *p);
  for (const auto& [id, p] : run.enabled) visit(run, id);

  // Contributions are gathered only from a sound set of packages: a missing dependency, a cycle or
  // an unknown built-in resolver stops here, before any resource is loaded.
  if (plan.errors.empty()) {
    // Dependencies come first, so their writes and overlays reach the conflict passes earlier and
    // a clash is reported against the dependent package.
    for (const ModPackage* p : plan.packages) {
      const ModSelection& sel = selection_of(run.effective, p->id);
      ResourceLoader loader{*this, *p, sel, {}};
      if (p->resolver == "declarative") {
        collect_derived_discs(run, *p, sel);
        collect_patches(run, *p, sel);
      } else {
        call_builtin(run, *p, sel);
      }
      collect_overlays(run, *p, sel, loader);
      collect_plugins(run, *p, sel);
      collect_resources(run, *p, sel, loader);
    }
    if (plan.derived_discs.size() > 1) {
      std::string ids;
      for (const ModResolution::DerivedDisc& d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package;
      run.error("more than one derived-disc provider is active: " + ids);
    }
    plugin_pass(run);
    write_pass(run);
    overlay_pass(run);
  }

  if (plan.errors.empty()) {
    // The fingerprint covers what the passes kept, together with the selections, so it has to be
    // computed after them and before run.effective is moved away.
    plan.fingerprint = fingerprint_text(canonical_resolution(plan.packages, run.effective, plan.writes, plan.overlays,
                                                             plan.derived_discs, plan.plugins, plan.resources,
                                                             disc_sha256));
    plan.selections = std::move(run.effective);
    plan.ok = true;
  } else {
    // A failed plan carries no contributions that a caller could apply by mistake; the errors,
    // diagnostics and implicit features remain to explain it.
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
  }
  return plan;
}

}  // namespace KelvaneV4
