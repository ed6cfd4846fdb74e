// Catalogues held in memory for the plan tests: packages built as records
// (targeting every game, one feature "f" on by default), selections set
// directly, and resolve called on them.
#pragma once
#include <string>
#include <vector>

#include "mods/mod_packages.h"

namespace plan_test {

using namespace KelvaneV4;
using Bytes = std::vector<uint8_t>;

// The id doubles as the display name. The flag sets the default, which holds until a selection
// says otherwise.
inline ModFeature feat(const std::string& id, bool on = true) {
  ModFeature f;
  f.id = id;
  f.name = id;
  f.default_enabled = on;
  return f;
}

// The default is kept as text, as option values are, and nothing here checks it against min and
// max, so a test may pass one outside the range.
inline ModOption int_opt(const std::string& feature, const std::string& id, const std::string& def, int64_t min = 0,
                         int64_t max = 100000) {
  ModOption o;
  o.feature = feature;
  o.id = id;
  o.label = id;
  o.type = ModOptionType::integer;
  o.default_value = def;
  o.min = min;
  o.max = max;
  return o;
}

inline ModPatch literal(ModPatchTarget target, int64_t offset, Bytes expected, Bytes replace,
                        const std::string& feature = "f") {
  ModPatch p;
  p.feature = feature;
  p.target = target;
  p.offset = offset;
  p.expected = std::move(expected);
  p.replace = std::move(replace);
  return p;
}

// Tests fill the manager's catalogue and selections directly and then call run, so no manifest
// text is needed to describe a package.
struct Catalogue {
  ModPackageManager m{"/nonexistent-mods-root"};

  ModPackage& add(const std::string& id, const std::string& version = "1.0.0", bool on = true) {
    // Indexing creates the entry or reuses it. Adding the same id and version again resets the
    // fields set below but keeps others, such as options. Another version becomes a second entry.
    ModPackage& p = m.catalogue[id][version];
    p.format_version = 10;
    p.id = id;
    p.version = version;
    p.name = id;
    p.targets = {{"*", "", ""}};
    p.features = {feat("f", on)};
    return p;
  }
  // A package without [[feature]] tables: its one feature "legacy".
  ModPackage& add_legacy(const std::string& id, bool enabled) {
    ModPackage& p = add(id);
    p.features = {feat("legacy", false)};
    p.features[0].legacy = true;
    // A legacy package is switched by its package selection, so its feature stays off by default
    // and the flag goes here.
    m.selections[id].enabled = enabled;
    return p;
  }
  // Marks the choice as explicit and hands back the selection, so a caller can set option values
  // on it in the same statement.
  ModFeatureSelection& choose(const std::string& package, const std::string& feature, bool enabled) {
    ModFeatureSelection& f = m.selections[package].features[feature];
    f.enabled = enabled;
    f.enabled_explicit = true;
    return f;
  }
  ModResolution run(const std::string& disc = "disc", bool skip_prepared = false, const std::string& game = "zephrun",
                    const std::string& exe = "") const {
    return m.resolve(game, exe, disc, skip_prepared);
  }
};

}  // namespace plan_test
