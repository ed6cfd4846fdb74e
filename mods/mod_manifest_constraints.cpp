// The manifest's [[constraint]] and [[requirement]] tables and the condition
// keys five tables share. A constraint ties options or features of one
// package together (and the manifest's own defaults must already obey an
// ordering); a requirement makes a feature need a feature of another
// package; conditions make an entry depend on option values of its feature.
// Enforcing them on the player's selections is plan resolution's work
// (mod_conditions.h); here they are only read and checked.
#include <string>
#include <vector>

#include "mods/mod_conditions.h"
#include "mods/mod_manifest_reader.h"
#include "mods/mod_rules.h"

namespace KelvaneV4::manifest {

namespace {

// c.feature must be set before this call, because every option is looked up in that feature. The
// package's options must be in place too, since both their types and their defaults are read here.
void read_ordered_integer(Reader& r, const toml::value& entry, ModConstraint& c) {
  const ModPackage& p = r.package;
  const std::string direction = required<std::string>(entry, "direction");
  c.options = toml::find<std::vector<std::string>>(entry, "options");
  if (!mod_enum_from_name(k_mod_constraint_direction_names, direction, c.direction))
    fail("ordered_integer direction must be nondecreasing or nonincreasing");
  // An ordering says something only about a pair, so an empty list or a single option is refused
  // rather than accepted as trivially true.
  if (c.options.size() < 2) fail("ordered_integer requires at least two options");
  for (size_t i = 0; i < c.options.size(); i++) {
    const ModOption* o = find_option(p, c.feature, c.options[i]);
    if (!o || o->type != ModOptionType::integer) fail("ordered_integer must reference same-feature integer options");
    // Comparing with the earlier entries only is enough to meet every pair once: for a, b, a the
    // repeat is found at i = 2, j = 0.
    for (size_t j = 0; j < i; j++)
      if (c.options[j] == c.options[i]) fail("ordered_integer contains a duplicate option");
  }
  // The package as shipped must already be a valid selection.
  std::string explanation;
  // Answers with declared defaults where a player's selections would otherwise be asked for. For
  // the ids in c.options the empty fallback is not reached, as the loop above has found each one.
  auto default_of = [&](const std::string& id) {
    const ModOption* o = find_option(p, c.feature, id);
    return o ? o->default_value : std::string();
  };
  if (!constraint_satisfied(p, c, default_of, &explanation)) fail("constraint defaults are invalid: " + explanation);
}

void read_requires_feature(Reader& r, const toml::value& entry, ModConstraint& c) {
  const ModPackage& p = r.package;
  require_gate(p.format_version, Gate::requires_feature_constraints);
  c.requires_feature = required<std::string>(entry, "requires_feature");
  if (!find_feature(p, c.requires_feature)) fail("requires_feature references unknown feature");
  // A missing key reads as the empty string, and so does one whose value is not a string. The
  // emptiness tests below treat both alike.
  c.requires_option = lenient<std::string>(entry, "requires_option", {});
  c.requires_value = lenient<std::string>(entry, "requires_value", {});
  // The two sides differ when exactly one of the pair is given. Both or neither passes.
  if (c.requires_option.empty() != c.requires_value.empty())
    fail("requires_feature option constraint requires both requires_option and requires_value");
  if (c.requires_option.empty()) return;
  // The lookup is in the required feature, not in c.feature. The next two lines rely on fail not
  // returning, because o is dereferenced right after the null test.
  const ModOption* o = find_option(p, c.requires_feature, c.requires_option);
  if (!o) fail("requires_feature references unknown option");
  if (!valid_option_value(*o, c.requires_value)) fail("requires_feature references invalid option value");
}

void read_constraint(Reader& r, const toml::value& entry) {
  ModConstraint c;
  c.feature = required<std::string>(entry, "feature");
  const std::string kind = required<std::string>(entry, "kind");
  if (!find_feature(r.package, c.feature)) fail("constraint references unknown feature");
  if (!mod_enum_from_name(k_mod_constraint_kind_names, kind, c.kind)) fail("unknown constraint kind");
  // Any kind other than ordered_integer goes to the else branch, so a kind added to the name table
  // needs a branch of its own here.
  if (c.kind == ModConstraintKind::ordered_integer) read_ordered_integer(r, entry, c);
  else read_requires_feature(r, entry, c);
  r.package.constraints.push_back(std::move(c));
}

void read_requirement(Reader& r, const toml::value& entry) {
  ModPackage& p = r.package;
  // Without this check a misspelled version key would look like a missing one and quietly become
  // "*". A key newly read below must also be added to this list.
  refuse_unknown_keys(entry, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                      "requirement has unknown field: ");
  ModFeatureRequirement q;
  q.feature = required<std::string>(entry, "feature");
  if (!find_feature(p, q.feature)) fail("requirement references unknown feature");
  q.package = required<std::string>(entry, "package");
  q.requires_feature = required<std::string>(entry, "requires_feature");
  q.version = lenient<std::string>(entry, "version", "*");
  // Only the form of these ids is tested. They name another package, whose features are not looked
  // up while this manifest is read.
  if (!valid_id(q.package) || !valid_id(q.requires_feature)) fail("requirement references an invalid id");
  if (q.package == p.id) fail("requirement names its own package; use a requires_feature [[constraint]] instead");
  // Matched against installed versions when a plan is resolved.
  if (q.version.empty()) fail("requirement version is empty");
  read_conditions(entry, p.options, q.feature, q.when, "requirement");
  p.requirements.push_back(std::move(q));
}

}  // namespace

// Merges the two spellings, the when_option/when_value pair and the `when` table, into one map and
// then checks the result. Callers pass an empty map and must have read the options first; `owner`
// only prefixes the messages.
void read_conditions(const toml::value& entry, const std::vector<ModOption>& options, const std::string& feature,
                     std::map<std::string, std::string>& conditions, const char* owner) {
  const std::string who = owner;
  const std::string option = optional<std::string>(entry, "when_option", {});
  const std::string value = optional<std::string>(entry, "when_value", {});
  if (option.empty() != value.empty()) fail(who + " condition requires both when_option and when_value");
  if (!option.empty()) conditions[option] = value;
  if (const toml::value* when = find_key(entry, "when")) {
    for (const auto& [id, text] : toml::get<std::map<std::string, std::string>>(*when)) {
      // emplace leaves an existing entry alone. With when_option "mode" and when_value "fast", a
      // `when` table giving mode = "slow" finds "fast" in place and fails, while repeating "fast"
      // is accepted.
      auto [it, added] = conditions.emplace(id, text);
      if (!added && it->second != text) fail(who + " has conflicting conditions for " + id);
    }
  }
  for (const auto& [id, text] : conditions) {
    const ModOption* o = nullptr;
    // Both feature and id must match, because option ids are unique only within a feature.
    for (const ModOption& candidate : options)
      if (candidate.feature == feature && candidate.id == id) {
        o = &candidate;
        break;
      }
    if (!o) fail(who + " references unknown option");
    if (!valid_option_value(*o, text)) fail(who + " condition has invalid option value");
  }
}

void read_constraints(Reader& r) {
  // Returning here keeps packages without the table clear of the format gate, and means
  // table_array below is dereferenced only when the key exists.
  if (!find_key(r.root, "constraint")) return;
  require_gate(r.package.format_version, Gate::constraints);
  for (const toml::value& entry : *table_array(r.root, "constraint")) read_constraint(r, entry);
}

void read_requirements(Reader& r) {
  if (!find_key(r.root, "requirement")) return;
  // feature_style is set by read_features, which must therefore have run. Testing it before the
  // gate gives a package without features this message whatever its format version.
  if (!r.feature_style) fail("requirements require explicit [[feature]] ownership");
  require_gate(r.package.format_version, Gate::requirements);
  for (const toml::value& entry : *table_array(r.root, "requirement")) read_requirement(r, entry);
}

}  // namespace KelvaneV4::manifest
