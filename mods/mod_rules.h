// The rules every part of the mod packages shares: ids, semantic versions and
// requirements, channel and other enumeration names, canonical integer text,
// hex text, the feature enablement rule, option values and their encodings,
// lookups by id, and SHA-256 hex texts.
//
// All of these are pure functions of their arguments: they keep no state,
// never throw for bad input and may run on any thread. Lookups walk the
// manifest lists in order and take the first match; ids and values compare
// byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_types.h"

namespace KelvaneV4 {

// ---------------------------------------------------------------- enumeration names

// One row of an enumeration's text table: the manifest's name for a value.
template <typename E>
struct ModEnumName {
  const char* name;
  E value;
};

inline constexpr ModEnumName<ModChannel> k_mod_channel_names[] = {
    {"stable", ModChannel::stable}, {"experimental", ModChannel::experimental}, {"developer", ModChannel::developer}};
inline constexpr ModEnumName<ModPatchTarget> k_mod_patch_target_names[] = {
    {"main_exe", ModPatchTarget::main_exe}, {"disc_raw", ModPatchTarget::disc_raw}, {"disc_user", ModPatchTarget::disc_user}};
inline constexpr ModEnumName<ModValueEncoding> k_mod_value_encoding_names[] = {
    {"u8", ModValueEncoding::u8},
    {"u16le", ModValueEncoding::u16le},
    {"u32le", ModValueEncoding::u32le},
    {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32}};
inline constexpr ModEnumName<ModOptionType> k_mod_option_type_names[] = {
    {"boolean", ModOptionType::boolean}, {"choice", ModOptionType::choice}, {"integer", ModOptionType::integer}};
inline constexpr ModEnumName<ModConstraintKind> k_mod_constraint_kind_names[] = {
    {"ordered_integer", ModConstraintKind::ordered_integer}, {"requires_feature", ModConstraintKind::requires_feature}};
inline constexpr ModEnumName<ModConstraintDirection> k_mod_constraint_direction_names[] = {
    {"nondecreasing", ModConstraintDirection::nondecreasing}, {"nonincreasing", ModConstraintDirection::nonincreasing}};
inline constexpr ModEnumName<ModIntegerPredicateOp> k_mod_predicate_op_names[] = {
    {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
    {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge}};

// The value named exactly (case-sensitive, no trimming) by `name` in `table`:
// true and `out` set, or false with `out` unchanged.
template <typename E, size_t N>
bool mod_enum_from_name(const ModEnumName<E> (&table)[N], std::string_view name, E& out) {
  for (const ModEnumName<E>& row : table)
    if (name == row.name) {
      out = row.value;
      return true;
    }
  return false;
}

// The name of `value` in `table`, or null for a value the table lacks.
template <typename E, size_t N>
const char* mod_enum_name(const ModEnumName<E> (&table)[N], E value) {
  for (const ModEnumName<E>& row : table)
    if (row.value == value) return row.name;
  return nullptr;
}

// "stable", "experimental" or "developer"; any value but 1 and 2 is "stable".
const char* mod_channel_name(ModChannel channel);
// Exactly "stable", "experimental" or "developer"; false leaves `out` alone.
bool mod_channel_from_name(const std::string& name, ModChannel& out);

// ---------------------------------------------------------------- ids and versions

// 1 to 96 bytes of a-z, 0-9, '.', '_' and '-', neither first nor last '.'.
bool valid_id(const std::string& id);

struct SemVer {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::string prerelease;  // everything after the first '-', unchecked
  bool valid = false;      // exactly three runs of digits before it, each fitting 64 bits
};
SemVer parse_semver(const std::string& text);

// Negative, zero or positive as `a` orders before, equal to or after `b`:
// numerically when both are valid (a pre-release before its release,
// pre-release texts compared whole, byte-wise), else the texts byte-wise.
int compare_semver(const std::string& a, const std::string& b);

// Empty or "*": any version; ">=", "<=", ">", "<" followed by a version (not
// trimmed) by version order; "^v": valid, same major and not below v; any
// other requirement only the identical version text.
bool version_satisfies(const std::string& version, const std::string& requirement);

// The catalogue version of `id` a selection designates: its pinned version
// exactly (none when that one is not installed), else, with no version
// pinned or no selection, the highest by version order, of equal ones the
// first in key order. Null when the id has no versions.
const ModPackage* find_selected(const ModCatalogue& catalogue, const std::string& id, const ModSelection* selection);

// ---------------------------------------------------------------- value texts

// The whole text is the canonical decimal form of a signed 64-bit value: a
// '-' only for negatives, no '+', no leading zeros, no blanks.
bool parse_canonical_int64(const std::string& text, int64_t& out);

// Hex digit pairs of either case, high digit first, with '_' and white space
// dropped. An odd digit count gives false with `out` unchanged; a non-hex
// character gives false with the bytes before it in `out`. Empty text: true,
// no bytes.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out);

// Two lower-case hex digits per byte, no separators.
std::string hex_bytes(const std::vector<uint8_t>& bytes);
// A 32-byte SHA-256 digest the same way.
std::string digest_hex(const uint8_t digest[32]);

// Well-formed UTF-8: no stray or missing continuation byte, no overlong
// form, no surrogate, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

// Exactly 64 lower-case hex digits: how every digest is written in
// manifests, plans and the runtime (upper-case digits are refused).
bool valid_sha256_hex(const std::string& text);

// SHA-256 of the bytes as 64 lower-case hex digits, no prefix.
std::string fingerprint_text(const void* data, size_t length);
inline std::string fingerprint_text(const std::vector<uint8_t>& bytes) {
  return fingerprint_text(bytes.data(), bytes.size());
}
inline std::string fingerprint_text(std::string_view text) { return fingerprint_text(text.data(), text.size()); }

// ---------------------------------------------------------------- features and options

const ModFeature* find_feature(const ModPackage& package, const std::string& id);
const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& id);
const ModResource* find_resource(const ModPackage& package, const std::string& feature, const std::string& id);

// The legacy feature follows the selection's `enabled`; any other feature
// the explicit choice of its feature selection, else its default_enabled.
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
// Whether any feature of the package is enabled under the selection.
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);

// The option's current text: the stored value (the selection's `values` for
// the legacy feature, the feature selection's otherwise), returned as stored,
// else the option's default; empty when the feature or option is unknown.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                   const std::string& option);

// Whether `value` lies on the grid min + k * step with k >= 0 and step > 0;
// the distance from min is taken in unsigned 64 bits, so the full signed
// range never overflows.
bool mod_on_step_grid(int64_t value, int64_t min, int64_t step);

// Boolean: "true" or "false"; choice: a declared value; integer: canonical
// decimal text within [min, max] on the step grid from min (step > 0).
bool valid_option_value(const ModOption& option, const std::string& value);

// The largest value an encoding carries (255, 65535, 4294967295 twice).
uint64_t mod_encoding_largest(ModValueEncoding encoding);
// Whether every value of the option's range plus `addend` is a value the
// encoding carries, the sum computed without overflow.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend);

}  // namespace KelvaneV4
