// The shared mod rules of mod_rules.h. Pure functions: no state, no
// allocation beyond their results, no exceptions for any input.
#include "mods/mod_rules.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/plat_text.h"
#include "runtime/devices/psx_hash.h"

namespace KelvaneV4 {

namespace {

const char k_hex_digits[] = "0123456789abcdef";

// Empty text is not a number here, which is what makes "1..2" and a trailing dot fail in
// parse_semver.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes two lowercase digits per byte, high half first, so 0xAF becomes "af". A length of zero
// never reads bytes.
std::string hex_of(const uint8_t* bytes, size_t length) {
  std::string s(length * 2, '0');
  for (size_t i = 0; i < length; i++) {
    s[2 * i] = k_hex_digits[bytes[i] >> 4];
    s[2 * i + 1] = k_hex_digits[bytes[i] & 15];
  }
  return s;
}

// std::string::compare promises only the sign of its result, not its size; this brings it to -1, 0
// or 1 like compare_numbers.
int sign_of(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

template <typename T>
int compare_numbers(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------- enumeration names

const char* mod_channel_name(ModChannel channel) {
  const char* name = mod_enum_name(k_mod_channel_names, channel);
  // A value missing from the table gets "stable", so callers never receive null.
  return name ? name : "stable";
}

bool mod_channel_from_name(const std::string& name, ModChannel& out) {
  return mod_enum_from_name(k_mod_channel_names, name, out);
}

// ---------------------------------------------------------------- ids and versions

bool valid_id(const std::string& id) {
  // Between 1 and 96 characters, with no dot at either end, which rules out "." and "..". As the
  // loop below admits no slash or backslash, an id can only be a single path component.
  if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Splits at the first dash, then reads exactly three dot-separated numbers. "1.2.3-rc.1" gives 1,
// 2, 3 and prerelease "rc.1". On failure valid stays false while the prerelease and earlier
// numbers may already be filled, so check valid before using the rest.
SemVer parse_semver(const std::string& text) {
  SemVer v;
  std::string_view core = text;
  size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    v.prerelease = text.substr(dash + 1);
    core = core.substr(0, dash);
  }
  int64_t* const fields[3] = {&v.major, &v.minor, &v.patch};
  size_t count = 0;
  for (size_t pos = 0;;) {
    size_t dot = core.find('.', pos);
    std::string_view piece = core.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (count == 3 || !all_digits(piece)) return v;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // The piece is known to be digits, so what remains to catch is a number too large for int64_t.
    if (ec != std::errc() || end != piece.data() + piece.size()) return v;
    *fields[count++] = n;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  // Too few numbers, as in "1.2", leave the loop normally and are caught here.
  v.valid = count == 3;
  return v;
}

int compare_semver(const std::string& a, const std::string& b) {
  SemVer x = parse_semver(a), y = parse_semver(b);
  // If either text is no valid version, both are compared as plain text, so the result is still
  // defined: "1.10" sorts before "1.9" that way, while 1.10.0 sorts after 1.9.0.
  if (!x.valid || !y.valid) return sign_of(a.compare(b));
  if (int c = compare_numbers(x.major, y.major)) return c;
  if (int c = compare_numbers(x.minor, y.minor)) return c;
  if (int c = compare_numbers(x.patch, y.patch)) return c;
  // A release orders after its own pre-releases.
  if (x.prerelease.empty() != y.prerelease.empty()) return x.prerelease.empty() ? 1 : -1;
  // Reached when both have a prerelease or neither has; two releases with equal numbers compare as
  // 0.
  return sign_of(x.prerelease.compare(y.prerelease));
}

bool version_satisfies(const std::string& version, const std::string& requirement) {
  auto starts = [&](const char* op) { return requirement.compare(0, std::strlen(op), op) == 0; };
  if (requirement.empty() || requirement == "*") return true;
  // The two-character operators must be tried before ">" and "<", or ">=1.2.0" would be read as
  // ">" with the version "=1.2.0".
  if (starts(">=")) return compare_semver(version, requirement.substr(2)) >= 0;
  if (starts("<=")) return compare_semver(version, requirement.substr(2)) <= 0;
  if (starts(">")) return compare_semver(version, requirement.substr(1)) > 0;
  if (starts("<")) return compare_semver(version, requirement.substr(1)) < 0;
  if (starts("^")) {
    // The caret pins the major number only, also for major 0.
    const std::string base = requirement.substr(1);
    SemVer v = parse_semver(version), r = parse_semver(base);
    // "^1.2.0" accepts 1.9.3 but refuses 2.0.0, and also 1.2.0-rc, which orders before the base.
    // Unlike the plain comparisons, it needs both sides to be valid versions.
    return v.valid && r.valid && v.major == r.major && compare_semver(version, base) >= 0;
  }
  // Without an operator the texts must be identical, so "1.0.0" does not match "01.0.0" though
  // both parse to the same numbers.
  return version == requirement;
}

// The result points into the catalogue, so it must not be kept past a change that removes the
// entry.
const ModPackage* find_selected(const ModCatalogue& catalogue, const std::string& id, const ModSelection* selection) {
  auto pkg = catalogue.find(id);
  if (pkg == catalogue.end() || pkg->second.empty()) return nullptr;
  const auto& versions = pkg->second;
  if (selection && !selection->version.empty()) {
    auto it = versions.find(selection->version);
    // A version that was chosen but is not in the catalogue gives null, not the newest one
    // instead.
    return it == versions.end() ? nullptr : &it->second;
  }
  auto best = versions.begin();
  for (auto it = std::next(best); it != versions.end(); ++it)
    if (compare_semver(it->first, best->first) > 0) best = it;
  return &best->second;
}

// ---------------------------------------------------------------- value texts

bool parse_canonical_int64(const std::string& text, int64_t& out) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, v);
  // Trailing characters, empty text and values outside int64_t all fail, and out keeps its old
  // value.
  if (ec != std::errc() || stop != end) return false;
  // One written form per value: no '+', no leading zeros, no "-0".
  char buf[24];
  // The longest text, that of the lowest int64_t, takes 20 characters, so buf has room. "007"
  // parses to 7 but is written back as "7" and so refused.
  auto [put, ec2] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec2 != std::errc() || std::string_view(buf, size_t(put - buf)) != text) return false;
  out = v;
  return true;
}

// Separators are dropped before pairing, so "DE AD_be" gives DE, AD, BE and "D E" is a single
// byte. Empty text succeeds with no bytes.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (c != '_' && c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') digits.push_back(c);
  if (digits.size() % 2) return false;
  out.clear();
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
    // By now out has been cleared and may hold the bytes before the bad digit, so its content
    // counts only when the result is true. An odd digit count, by contrast, leaves it untouched.
    if (hi < 0 || lo < 0) return false;
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return true;
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) { return hex_of(bytes.data(), bytes.size()); }
std::string digest_hex(const uint8_t digest[32]) { return hex_of(digest, 32); }

// Uppercase is refused, which matches the lowercase that hex_of writes, so digests can be compared
// as plain text.
bool valid_sha256_hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string fingerprint_text(const void* data, size_t length) {
  uint8_t digest[32];
  psx_sha256_compute(data, length, digest);
  return hex_of(digest, sizeof digest);
}

// ---------------------------------------------------------------- features and options

const ModFeature* find_feature(const ModPackage& package, const std::string& id) {
  // Returns the first match as a pointer into the package's own list, valid only while that list
  // is unchanged. find_option and find_resource work alike, but match on the feature as well as
  // the id.
  for (const ModFeature& f : package.features)
    if (f.id == id) return &f;
  return nullptr;
}

const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& id) {
  for (const ModOption& o : package.options)
    if (o.feature == feature && o.id == id) return &o;
  return nullptr;
}

const ModResource* find_resource(const ModPackage& package, const std::string& feature, const std::string& id) {
  for (const ModResource& r : package.resources)
    if (r.feature == feature && r.id == id) return &r;
  return nullptr;
}

bool is_feature_enabled(const ModPackage&, const ModSelection& selection, const ModFeature& feature) {
  // A legacy feature has no switch of its own and follows the package's.
  if (feature.legacy) return selection.enabled;
  auto it = selection.features.find(feature.id);
  // An entry may exist just because a resource path was stored for the feature, so only
  // enabled_explicit marks a real on or off choice.
  if (it != selection.features.end() && it->second.enabled_explicit) return it->second.enabled;
  return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
  for (const ModFeature& f : package.features)
    if (is_feature_enabled(package, selection, f)) return true;
  return false;
}

std::string effective_option_value(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                   const std::string& option) {
  const ModFeature* f = find_feature(package, feature);
  if (!f) return {};
  const std::map<std::string, std::string>* stored = nullptr;
  if (f->legacy) {
    stored = &selection.values;
  } else if (auto fs = selection.features.find(feature); fs != selection.features.end()) {
    stored = &fs->second.values;
  }
  if (stored) {
    auto it = stored->find(option);
    // A stored value is returned as it is, without a check against valid_option_value, even if the
    // package declares no such option.
    if (it != stored->end()) return it->second;
  }
  const ModOption* o = find_option(package, feature, option);
  return o ? o->default_value : std::string();
}

bool mod_on_step_grid(int64_t value, int64_t min, int64_t step) {
  if (step <= 0 || value < min) return false;
  // Subtracting as unsigned avoids signed overflow when min is very low and value very high. With
  // min -5 and step 5, the value 10 is 15 above min and on the grid; 12 is not.
  return (uint64_t(value) - uint64_t(min)) % uint64_t(step) == 0;
}

bool valid_option_value(const ModOption& option, const std::string& value) {
  switch (option.type) {
    case ModOptionType::boolean:
      return value == "true" || value == "false";
    case ModOptionType::choice:
      for (const ModChoice& c : option.choices)
        if (c.value == value) return true;
      return false;
    case ModOptionType::integer: {
      int64_t v = 0;
      // The grid test covers the lower bound and a step of zero or less, so only the maximum is
      // compared here.
      return parse_canonical_int64(value, v) && v <= option.max && mod_on_step_grid(v, option.min, option.step);
    }
  }
  return false;
}

uint64_t mod_encoding_largest(ModValueEncoding encoding) {
  switch (encoding) {
    case ModValueEncoding::u8: return 0xFFu;
    case ModValueEncoding::u16le: return 0xFFFFu;
    case ModValueEncoding::u32le:
    // A MIPS lui/ori pair loads the upper and lower 16 bits of a register, so together it holds
    // the same range as a plain 32-bit word.
    case ModValueEncoding::mips_lui_ori_u32: return 0xFFFFFFFFu;
  }
  return 0;
}

bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend) {
  constexpr int64_t hi = std::numeric_limits<int64_t>::max(), lo = std::numeric_limits<int64_t>::min();
  // The sums below are signed, where overflow is undefined, so both ends are tested first by
  // moving addend to the other side.
  if (addend > 0 && (option.min > hi - addend || option.max > hi - addend)) return false;
  if (addend < 0 && (option.min < lo - addend || option.max < lo - addend)) return false;
  // For u8 with options from -1 to 254, an addend of 1 gives 0 to 255 and fits, while 2 would
  // reach 256 and does not.
  return option.min + addend >= 0 && option.max + addend <= int64_t(mod_encoding_largest(encoding));
}

bool valid_utf8(std::string_view text) { return plat_utf8_valid(text.data(), text.size(), nullptr); }

}  // namespace KelvaneV4
