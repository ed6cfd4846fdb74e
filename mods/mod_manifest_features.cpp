// The manifest's [[feature]] and [[option]] tables. A package whose top
// level has the key `feature` offers features the player enables one by one;
// one without it gets the implicit feature "legacy", which follows the
// package's own switch, and its options belong to that feature. Every later
// table names an owning feature, so these are read before any of them.
//
// Options are checked one by one in file order; only disabled_by is checked
// in a second pass, so it may name an option further down the file.
#include <string>

#include "mods/mod_manifest_reader.h"
#include "mods/mod_rules.h"

namespace KelvaneV4::manifest {

namespace {

void read_feature(Reader& r, const toml::value& entry) {
  ModPackage& p = r.package;
  ModFeature f;
  f.id = required<std::string>(entry, "id");
  f.name = required<std::string>(entry, "name");
  f.author = optional<std::string>(entry, "author", {});
  f.description = optional<std::string>(entry, "description", {});
  f.group = optional<std::string>(entry, "group", "General");
  f.default_enabled = lenient<bool>(entry, "default_enabled", false);
  f.hidden = lenient<bool>(entry, "hidden", false);
  f.channel = p.channel;
  if (const toml::value* channel = find_key(entry, "channel")) {
    require_gate(p.format_version, Gate::per_feature_channel);
    if (!mod_channel_from_name(toml::get<std::string>(*channel), f.channel))
      fail("channel must be stable, experimental or developer");
  }
  if (!valid_id(f.id) || find_feature(p, f.id)) fail("invalid or duplicate feature id");
  if (f.name.empty()) fail("feature name is empty");
  p.features.push_back(std::move(f));
}

// The one feature of a package without [[feature]] tables.
ModFeature legacy_feature(const ModPackage& p) {
  ModFeature f;
  f.id = "legacy";
  f.name = p.name;
  f.author = p.author;
  f.description = p.description;
  f.channel = p.channel;
  f.legacy = true;
  return f;
}

void read_choice_values(ModOption& o, const toml::value& entry) {
  o.default_value = required<std::string>(entry, "default");
  const toml::value& choices = toml::find(entry, "choice");
  for (const toml::value& c : choices.as_array())
    o.choices.push_back(ModChoice{required<std::string>(c, "value"), required<std::string>(c, "label")});
  for (const ModChoice& c : o.choices)
    if (c.value == o.default_value) return;
  fail("choice default is not declared");
}

void read_integer_values(ModOption& o, const toml::value& entry) {
  o.min = required<int64_t>(entry, "min");
  o.max = required<int64_t>(entry, "max");
  o.step = lenient<int64_t>(entry, "step", 1);
  const int64_t def = required<int64_t>(entry, "default");
  // max need not lie on the grid; the default must.
  if (o.min > o.max || def > o.max || !mod_on_step_grid(def, o.min, o.step)) fail("invalid integer bounds/default");
  o.default_value = std::to_string(def);
}

void read_option(Reader& r, const toml::value& entry) {
  ModPackage& p = r.package;
  ModOption o;
  o.feature = owning_feature(r, entry);
  o.id = required<std::string>(entry, "id");
  o.label = required<std::string>(entry, "label");
  o.description = optional<std::string>(entry, "description", {});
  o.group = optional<std::string>(entry, "group", "General");
  o.disabled_by = optional<std::string>(entry, "disabled_by", {});
  const std::string type = required<std::string>(entry, "type");

  if (!find_feature(p, o.feature)) fail("option references unknown feature");
  if (!valid_id(o.id) || find_option(p, o.feature, o.id)) fail("invalid or duplicate option id");
  if (!mod_enum_from_name(k_mod_option_type_names, type, o.type)) fail("unknown option type");
  switch (o.type) {
    case ModOptionType::boolean:
      // A `default` written as the TOML boolean true is not a string, so it
      // falls back to "false" like a missing one.
      o.default_value = lenient<std::string>(entry, "default", "false");
      if (o.default_value != "true" && o.default_value != "false") fail("boolean default must be true or false");
      break;
    case ModOptionType::choice:
      read_choice_values(o, entry);
      break;
    case ModOptionType::integer:
      read_integer_values(o, entry);
      break;
  }
  p.options.push_back(std::move(o));
}

void check_disabled_by(const ModPackage& p) {
  for (const ModOption& o : p.options) {
    if (o.disabled_by.empty()) continue;
    if (o.disabled_by == o.id) fail("option disabled_by references itself");
    const ModOption* by = find_option(p, o.feature, o.disabled_by);
    if (!by || by->type != ModOptionType::boolean)
      fail("option disabled_by must name a boolean option in the same feature");
  }
}

}  // namespace

void read_features(Reader& r) {
  r.feature_style = find_key(r.root, "feature") != nullptr;
  if (!r.feature_style) {
    r.package.features.push_back(legacy_feature(r.package));
    return;
  }
  for (const toml::value& entry : toml::find(r.root, "feature").as_array()) read_feature(r, entry);
  if (r.package.features.empty()) fail("package has no [[feature]] entries");
}

void read_options(Reader& r) {
  const toml::array* options = table_array(r.root, "option");
  if (!options) return;
  for (const toml::value& entry : *options) read_option(r, entry);
  check_disabled_by(r.package);
}

}  // namespace KelvaneV4::manifest
