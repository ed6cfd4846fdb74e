// The two small rule languages by which parts of a package depend on the
// player's option values, judged against a selection:
// - conditions: an entry (patch, overlay, plugin, derived disc, requirement)
//   takes part only while every option its `when` map names has exactly the
//   text given (an empty map always matches);
// - constraints: ordered_integer keeps integer options of one feature in
//   order, requires_feature makes a feature need another feature of the same
//   package (optionally with one of its options at a value). A constraint of
//   a disabled feature does not apply.
//
// Pure functions: no state, no exceptions, any thread. Messages are written
// only where the caller passed a place for them. The manifest reader checks
// a package's declared defaults with constraint_satisfied; plan resolution
// and selection editing use the rest.
#pragma once
#include <functional>
#include <map>
#include <string>

#include "mods/mod_types.h"

namespace KelvaneV4 {

// Every (option id, text) of `when` equals the option's effective value for
// `feature` under the selection, byte for byte.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const std::map<std::string, std::string>& when);

// The ordering check of an ordered_integer constraint over the texts that
// `value_of` gives for its options: false (no message) for any other kind;
// true for fewer than two options; else each adjacent pair must hold
// canonical integers ("constraint references a non-integer value") in the
// constraint's direction ("<label a> must be less than or equal to <label b>",
// or "... greater than ...", each option by its label, or by its id when the
// feature has no such option).
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string& option_id)>& value_of,
                          std::string* explanation);

// One constraint under a selection: true when its feature is missing or not
// enabled; ordered_integer over the effective option values;
// requires_feature: "requires <feature> to be enabled", or, with an option,
// "requires <feature> <option> = <value>" (names, else ids); any other kind
// "unsupported constraint kind".
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error);

// The package's constraints in manifest order; the first that fails gives
// its feature and its message, and false.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* error);

}  // namespace KelvaneV4
