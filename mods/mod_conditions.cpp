// Conditions and constraints judged against a selection (mod_conditions.h).
#include "mods/mod_conditions.h"

#include <cstdint>

#include "mods/mod_rules.h"

namespace KelvaneV4 {

namespace {

// A null place drops the message, so callers need not test for one.
void put(std::string* out, std::string text) {
  if (out) *out = std::move(text);
}

// An option named in a message: its label (even an empty one) when the
// feature has it, else the id as written.
std::string option_label(const ModPackage& package, const std::string& feature, const std::string& id) {
  const ModOption* o = find_option(package, feature, id);
  return o ? o->label : id;
}

}  // namespace

bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const std::map<std::string, std::string>& when) {
  // Stops at the first option that differs; with an empty map the loop never runs and the entry
  // matches.
  for (const auto& [option, value] : when)
    if (effective_option_value(package, selection, feature, option) != value) return false;
  return true;
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_of, std::string* explanation) {
  if (constraint.kind != ModConstraintKind::ordered_integer) return false;
  const auto& ids = constraint.options;
  // Comparing neighbours is enough, since order carries along the list. For nondecreasing values
  // 2, 5, 3 the pair 2, 5 passes and 5, 3 fails, so the message names the second and third
  // options. A single option is never even parsed.
  for (size_t i = 1; i < ids.size(); i++) {
    const std::string& a = ids[i - 1];
    const std::string& b = ids[i];
    int64_t va = 0, vb = 0;
    const std::string ta = value_of(a);
    const std::string tb = value_of(b);
    if (!parse_canonical_int64(ta, va) || !parse_canonical_int64(tb, vb)) {
      put(explanation, "constraint references a non-integer value");
      return false;
    }
    // Any direction other than nondecreasing is judged as nonincreasing. Equal values pass in
    // both.
    const bool up = constraint.direction == ModConstraintDirection::nondecreasing;
    if (up ? va <= vb : va >= vb) continue;
    put(explanation, option_label(package, constraint.feature, a) +
                         (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                         option_label(package, constraint.feature, b));
    return false;
  }
  return true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error) {
  const ModFeature* owner = find_feature(package, constraint.feature);
  // Tested before the kind, so even an unsupported kind passes while its feature is off.
  if (!owner || !is_feature_enabled(package, selection, *owner)) return true;
  switch (constraint.kind) {
    case ModConstraintKind::ordered_integer:
      return constraint_satisfied(
          package, constraint,
          [&](const std::string& id) { return effective_option_value(package, selection, constraint.feature, id); },
          error);
    case ModConstraintKind::requires_feature: {
      const ModFeature* needed = find_feature(package, constraint.requires_feature);
      // An empty name falls back to the id, and so does an empty option label further down, unlike
      // in option_label.
      const std::string named = needed && !needed->name.empty() ? needed->name : constraint.requires_feature;
      // The null test comes first because the call dereferences the feature. A required feature
      // the package does not have is reported just like a disabled one.
      if (!needed || !is_feature_enabled(package, selection, *needed)) {
        put(error, "requires " + named + " to be enabled");
        return false;
      }
      if (constraint.requires_option.empty()) return true;
      // Compared as exact text, not as a number: "04" does not meet a required "4".
      const std::string value =
          effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option);
      if (value == constraint.requires_value) return true;
      const ModOption* o = find_option(package, constraint.requires_feature, constraint.requires_option);
      const std::string option = o && !o->label.empty() ? o->label : constraint.requires_option;
      put(error, "requires " + named + " " + option + " = " + constraint.requires_value);
      return false;
    }
  }
  // Each case above returns, so only a kind outside them gets here; it is refused rather than
  // ignored.
  put(error, "unsupported constraint kind");
  return false;
}

bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* error) {
  for (const ModConstraint& c : package.constraints) {
    // Collected locally, so the caller's strings stay untouched when all constraints hold.
    std::string message;
    if (runtime_constraint_satisfied(package, selection, c, &message)) continue;
    put(failing_feature, c.feature);
    put(error, std::move(message));
    return false;
  }
  return true;
}

}  // namespace KelvaneV4
