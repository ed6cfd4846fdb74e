// Inside the manifest reader (ModPackageManager::read_manifest): the state of
// one read, the three ways a key is read, the format_version gates and the
// table steps, one file per group of tables.
//
// A step stops the read at its first problem by throwing: our own checks
// throw ManifestError with the exact message, the TOML library its own
// errors (missing key, wrong type). read_manifest catches both and reports
// "<manifest path>: <message>"; nothing here is seen outside the reader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/config_toml.h"
#include "mods/mod_types.h"

namespace KelvaneV4::manifest {

struct ManifestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] inline void fail(const char* message) { throw ManifestError(message); }
[[noreturn]] inline void fail(const std::string& message) { throw ManifestError(message); }

// ---------------------------------------------------------------- format_version gates

constexpr int64_t k_lowest_format_version = 1;
constexpr int64_t k_highest_format_version = 10;

// What a manifest may use only from some format_version on; everything not
// listed works from version 1.
enum class Gate {
  replace_from,
  constraints,
  typed_encodings,
  requires_feature_constraints,
  sparse_fields,
  when_integer,
  overlay_when_feature,
  resources,
  plugins,
  per_feature_channel,
  requirements,
  verified_media,
  prepare,
  source_bindings,
  resource_overlays,
};

struct GateRow {
  Gate gate;
  int32_t from_version;
  const char* message;  // the refusal when the manifest's version is lower
};

inline constexpr GateRow k_gates[] = {
    {Gate::replace_from, 2, "replace_from requires format_version 2"},
    {Gate::constraints, 3, "constraints require format_version 3"},
    {Gate::typed_encodings, 3, "typed MIPS encodings and omit_when_default require format_version 3"},
    {Gate::requires_feature_constraints, 4, "requires_feature constraints require format_version 4"},
    {Gate::sparse_fields, 4, "sparse patch fields require format_version 4"},
    {Gate::when_integer, 4, "when_integer requires format_version 4"},
    {Gate::overlay_when_feature, 4, "overlay when_feature requires format_version 4"},
    {Gate::resources, 5, "resources require format_version 5"},
    {Gate::plugins, 5, "plugins require format_version 5"},
    {Gate::per_feature_channel, 6, "per-feature channel requires format_version 6"},
    {Gate::requirements, 7, "requirements require format_version 7"},
    {Gate::verified_media, 8, "verified media requires format_version 8"},
    {Gate::prepare, 9, "media preparation requires format_version 9 and a valid provider id"},
    {Gate::source_bindings, 9, "source bindings require format_version 9"},
    {Gate::resource_overlays, 10, "resource overlays require format_version 10"},
};

constexpr bool gates_in_enum_order() {
  for (size_t i = 0; i < std::size(k_gates); i++)
    if (static_cast<size_t>(k_gates[i].gate) != i) return false;
  return true;
}
static_assert(gates_in_enum_order(), "k_gates is indexed by Gate");

inline const GateRow& gate_row(Gate gate) { return k_gates[static_cast<int>(gate)]; }
inline bool gate_open(int32_t format_version, Gate gate) { return format_version >= gate_row(gate).from_version; }
// Fails with the gate's message unless the manifest's version admits it.
inline void require_gate(int32_t format_version, Gate gate) {
  if (!gate_open(format_version, gate)) fail(gate_row(gate).message);
}

// ---------------------------------------------------------------- reading modes

// `table` must be a TOML table; anything else (an array element of another
// kind) throws the library's type error, which points at it in the file.
inline const toml::value* find_key(const toml::value& table, const char* key) {
  const toml::table& t = table.as_table();
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

template <typename T>
bool holds(const toml::value& v) {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, int64_t>);
  if constexpr (std::is_same_v<T, std::string>) return v.is_string();
  else if constexpr (std::is_same_v<T, bool>) return v.is_boolean();
  else return v.is_integer();
}

// Required: present with the type, else the library's error.
template <typename T>
T required(const toml::value& table, const char* key) {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, int64_t>);
  return toml::find<T>(table, key);
}

// Optional: the fallback when absent; present with another type, the
// library's error.
template <typename T>
T optional(const toml::value& table, const char* key, T fallback) {
  const toml::value* v = find_key(table, key);
  return v ? toml::get<T>(*v) : std::move(fallback);
}

// Lenient: the value only when present with the type; otherwise, silently,
// the fallback.
template <typename T>
T lenient(const toml::value& table, const char* key, T fallback) {
  const toml::value* v = find_key(table, key);
  return v && holds<T>(*v) ? toml::get<T>(*v) : std::move(fallback);
}

// The entries of an array-of-tables key, written as headers or as an inline
// array alike; null when absent. Elements are checked as tables when read.
inline const toml::array* table_array(const toml::value& table, const char* key) {
  const toml::value* v = find_key(table, key);
  return v ? &v->as_array() : nullptr;
}

// Five tables admit only the keys they define (a [[requirement]] entry,
// `replace_from`, a sparse field, `when_integer`, `when_feature`): the first
// other key found fails with `message` followed by that key. Which one is
// first among several is the library's table order.
inline void refuse_unknown_keys(const toml::value& table, std::initializer_list<std::string_view> allowed,
                                const char* message) {
  for (const auto& [key, value] : table.as_table()) {
    bool known = false;
    for (std::string_view a : allowed) known = known || key == a;
    if (!known) fail(message + key);
  }
}

// An entry's `order`: the integer written, else (absent or of another type)
// its position among the entries of its table.
inline int64_t entry_order(const toml::value& entry, size_t position) {
  return lenient<int64_t>(entry, "order", int64_t(position));
}

// The condition keys of an entry (`when_option` with `when_value`, and the
// `when` table) into `conditions`, each naming an option of `feature` among
// `options` with a valid value. Fails with `owner` ("patch", "overlay", ...)
// followed by " condition requires both when_option and when_value",
// " has conflicting conditions for <option>", " references unknown option" or
// " condition has invalid option value".
void read_conditions(const toml::value& entry, const std::vector<ModOption>& options, const std::string& feature,
                     std::map<std::string, std::string>& conditions, const char* owner);

// ---------------------------------------------------------------- steps

// One read in progress: the parsed document and the record being filled.
struct Reader {
  const toml::value& root;
  ModPackage& package;
  bool feature_style = false;  // the top level has the key `feature`
};

// The feature an option, resource or patch belongs to: its required
// `feature` key in a feature-style package; in a legacy package the key is
// not read and the owner is "legacy".
inline std::string owning_feature(const Reader& r, const toml::value& entry) {
  return r.feature_style ? required<std::string>(entry, "feature") : std::string("legacy");
}

// The first condition by option id, kept beside the map for readers of the
// single-condition form; both empty without conditions.
inline void first_condition(const std::map<std::string, std::string>& when, std::string& option, std::string& value) {
  if (when.empty()) return;
  option = when.begin()->first;
  value = when.begin()->second;
}

// Package keys, [[target]], [[dependency]] and `conflicts`.
void read_package_keys(Reader& r, const std::filesystem::path& manifest_path);
// [[feature]] (or the implicit "legacy" feature), then [[option]] and the
// disabled_by pass.
void read_features(Reader& r);
void read_options(Reader& r);
// [[resource]].
void read_resources(Reader& r);
// [[constraint]], then [[requirement]], and read_conditions.
void read_constraints(Reader& r);
void read_requirements(Reader& r);
// [[patch]].
void read_patches(Reader& r);
// [[overlay]] with the rule on the targets' disc digests, [[plugin]] and
// [[derived_disc]].
void read_overlays(Reader& r);
void read_plugins(Reader& r);
void read_derived_discs(Reader& r);

}  // namespace KelvaneV4::manifest
